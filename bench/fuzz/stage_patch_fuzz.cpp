// The staging patch builder over any one-file diff that git could write (the
// input's first file as the diff parser reads it, its hunks complete and in
// order, written out again), with
// lines picked by the input's hash: the picks are found, and the patch holds
// complete hunks whose changes are the picked lines and whose side the patch
// applies to is the original's, line for line.

#include <string>
#include <vector>

#include "diff/parser.h"
#include "diff_checks.h"
#include "stage/patch.h"
#include "support.h"
#include "targets.h"

namespace fuzz {

namespace {

using diff::LineKind;

std::uint64_t fnv1a(std::string_view s) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

// A mode line that names a link or a submodule (git's own lines hold just the
// mode; the builder reads the mode at the line's end).
bool link_or_submodule(const std::optional<std::string>& mode) {
  return mode && (mode->ends_with("120000") || mode->ends_with("160000"));
}

// The lines of one side of a hunk (context and that side's changes).
std::vector<std::string> side_lines(const diff::Hunk& h, bool old_side) {
  std::vector<std::string> out;
  for (const auto& l : h.lines)
    if (l.kind == LineKind::context || l.kind == (old_side ? LineKind::del : LineKind::add)) out.push_back(l.text);
  return out;
}

// Hunks as git writes them: each side's ranges one after the other, never
// overlapping, no line numbered 0, and the two sides apart by what the
// earlier hunks added less what they removed.
bool in_order(const std::vector<diff::Hunk>& hunks) {
  std::uint64_t old_next = 1, new_next = 1;
  std::int64_t offset = 0;
  for (const auto& h : hunks) {
    const std::uint64_t old_first = h.old_count == 0 ? std::uint64_t{h.old_start} + 1 : h.old_start;
    const std::uint64_t new_first = h.new_count == 0 ? std::uint64_t{h.new_start} + 1 : h.new_start;
    if (old_first < old_next || new_first < new_next) return false;
    if (static_cast<std::int64_t>(new_first) - static_cast<std::int64_t>(old_first) != offset) return false;
    old_next = old_first + h.old_count;
    new_next = new_first + h.new_count;
    offset += std::int64_t{h.new_count} - h.old_count;
  }
  return true;
}

}  // namespace

int stage_patch(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = text(data, size);
  const std::vector<diff::FileDiff> files = diff::parse_all(bytes);
  if (files.empty() || !diff_rewritable(files[0]) || !in_order(files[0].hunks)) return 0;
  const diff::FileDiff& file = files[0];
  const std::string written = write_diff_hunks(file);

  const std::uint64_t seed = fnv1a(bytes);
  const bool reverse = seed >> 63;
  std::vector<stage::PickedLine> picks;
  std::vector<std::pair<LineKind, std::string>> picked;  // in diff order
  std::size_t changes = 0;
  for (const auto& h : file.hunks) {
    for (const auto& l : h.lines) {
      if (l.kind == LineKind::context) continue;
      if ((seed >> (changes++ % 63)) & 1) {
        picks.push_back({l.text, l.kind == LineKind::add ? *l.new_no : *l.old_no, l.kind});
        picked.emplace_back(l.kind, l.text);
      }
    }
  }

  const auto patch = stage::build_patch(written, picks, reverse);
  if (!patch) {
    // Only part of a link's or a submodule's change can't be staged.
    const bool partial = picks.size() != changes;
    check(partial && (link_or_submodule(file.old_mode) || link_or_submodule(file.new_mode)),
          "lines picked as the diff shows them make a patch");
    return 0;
  }
  check(patch->has_value() == !picks.empty(), "a patch exactly when a change is picked");
  if (!patch->has_value()) return 0;

  const std::vector<diff::FileDiff> out = diff::parse_all(**patch);
  check(out.size() == 1, "the patch is of one file");
  // (Picked lines can form a Git LFS pointer, which the diff view shows without hunks.)
  if (out.size() != 1 || out[0].lfs) return 0;
  std::vector<std::pair<LineKind, std::string>> changed;
  for (const auto& h : out[0].hunks) {
    std::uint64_t old_lines = 0, new_lines = 0;
    for (const auto& l : h.lines) {
      old_lines += l.kind != LineKind::add;
      new_lines += l.kind != LineKind::del;
    }
    check(old_lines == h.old_count && new_lines == h.new_count, "every hunk of the patch holds what its header says");
  }
  // Git looks for a hunk from its position on the side it makes (shifted by
  // the earlier hunks' changes), so that side's positions are carried on
  // through the patch: lines before a hunk on the made side = lines before it
  // on the applied side + what the earlier hunks added less what they removed.
  std::int64_t offset = 0;
  for (const auto& h : out[0].hunks) {
    const std::int64_t old_before = h.old_count == 0 ? h.old_start : std::int64_t{h.old_start} - 1;
    const std::int64_t new_before = h.new_count == 0 ? h.new_start : std::int64_t{h.new_start} - 1;
    check(new_before - old_before == offset, "each hunk's position carries the earlier hunks' changes");
    offset += std::int64_t{h.new_count} - h.old_count;
  }
  for (std::size_t i = 0; i < out[0].hunks.size(); ++i) {
    const diff::Hunk& h = out[0].hunks[i];
    // The side the patch is applied to (old going forward, new in reverse)
    // is the original hunk's side, from the same line.
    const diff::Hunk* from = nullptr;
    for (const auto& o : file.hunks)
      if ((reverse ? o.new_start == h.new_start : o.old_start == h.old_start) && !from) from = &o;
    check(from != nullptr, "each patch hunk starts where a hunk of the diff starts");
    if (from) check(side_lines(h, !reverse) == side_lines(*from, !reverse), "a patch hunk applies to the diff's side");
  }
  // The changes of the patch are the picked lines, in order; a context line
  // split by the end-of-file rule shows up as a removal and an addition of the
  // same text, which are left out of the comparison.
  for (const auto& h : out[0].hunks) {
    for (std::size_t i = 0; i < h.lines.size(); ++i) {
      const auto& l = h.lines[i];
      if (l.kind == LineKind::context) continue;
      changed.emplace_back(l.kind, l.text);
    }
  }
  std::size_t j = 0;
  for (const auto& c : changed) {
    if (j < picked.size() && picked[j] == c) ++j;
  }
  check(j == picked.size(), "every picked line is a change of the patch, in order");
  return 0;
}

}  // namespace fuzz
