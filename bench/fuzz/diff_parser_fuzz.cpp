// The unified diff parser over any bytes: the records it makes are sound, a
// byte limit only turns whole files into too-large records, and what it read
// as complete hunks, written out again in git's form, reads back the same.

#include <fmt/format.h>

#include <limits>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "diff/parser.h"
#include "diff_checks.h"
#include "support.h"
#include "targets.h"

namespace fuzz {

namespace {

using diff::FileDiff;
using diff::Hunk;
using diff::LineKind;

std::vector<FileDiff> parse_limited(std::string_view bytes, std::uint64_t limit) {
  std::vector<FileDiff> files;
  diff::Parser p([&](FileDiff f) { files.push_back(std::move(f)); }, limit);
  p.feed_all(bytes);
  return files;
}

bool complete(const Hunk& h) {
  std::uint64_t old_lines = 0, new_lines = 0;
  for (const auto& l : h.lines) {
    old_lines += l.kind != LineKind::add;
    new_lines += l.kind != LineKind::del;
  }
  return old_lines == h.old_count && new_lines == h.new_count;
}

void check_file(const FileDiff& f) {
  check(!f.too_large || f.hunks.empty(), "a too-large file keeps no hunks");
  std::uint64_t adds = 0, dels = 0;
  for (const Hunk& h : f.hunks) {
    check(utf8::valid(h.section), "hunk section is UTF-8");
    for (const auto& l : h.lines) {
      check(utf8::valid(l.text), "line text is UTF-8");
      check(l.old_no.has_value() == (l.kind != LineKind::add), "old number exactly on old-side lines");
      check(l.new_no.has_value() == (l.kind != LineKind::del), "new number exactly on new-side lines");
      adds += l.kind == LineKind::add;
      dels += l.kind == LineKind::del;
    }
    // The lines of a hunk that holds what its header announces are numbered
    // on from the header's starts.
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
    if (complete(h) && std::uint64_t{h.old_start} + h.old_count <= kMax &&
        std::uint64_t{h.new_start} + h.new_count <= kMax) {
      std::uint32_t o = h.old_start, n = h.new_start;
      for (const auto& l : h.lines) {
        if (l.old_no) check(*l.old_no == o++, "old-side lines numbered on from the hunk's start");
        if (l.new_no) check(*l.new_no == n++, "new-side lines numbered on from the hunk's start");
      }
    }
  }
  if (!f.too_large && !f.lfs) {
    check(adds == f.additions, "additions count the added lines");
    check(dels == f.deletions, "deletions count the removed lines");
  }
}

// The file's hunks as git writes them, under a plain header with the file's
// modes (the last pass over a file treats links and submodules apart).
std::string write_hunks(const FileDiff& f) {
  std::string out = "diff --git a/f b/f\n";
  if (f.old_mode) out += "old mode " + *f.old_mode + "\n";
  if (f.new_mode) out += "new mode " + *f.new_mode + "\n";
  out += "--- a/f\n+++ b/f\n";
  for (const Hunk& h : f.hunks) {
    out += fmt::format("@@ -{},{} +{},{} @@", h.old_start, h.old_count, h.new_start, h.new_count);
    if (!h.section.empty()) out += " " + h.section;
    out += '\n';
    for (const auto& l : h.lines) {
      out += l.kind == LineKind::add ? '+' : l.kind == LineKind::del ? '-' : ' ';
      out += l.text;
      out += '\n';
      if (l.no_newline) out += "\\ No newline at end of file\n";
    }
  }
  return out;
}

// Files whose hunks can be written again: every hunk complete, no text that
// decoding changes on a second read (a final CR is dropped each time).
bool rewritable(const FileDiff& f) {
  if (f.too_large || f.lfs || f.binary || f.hunks.empty()) return false;
  for (const Hunk& h : f.hunks) {
    if (!complete(h) || h.section.find('\n') != std::string::npos) return false;
    for (const auto& l : h.lines)
      if (l.text.ends_with('\r')) return false;
  }
  return true;
}

}  // namespace

void check_diff_file(const FileDiff& f) { check_file(f); }

std::string write_diff_hunks(const FileDiff& f) { return write_hunks(f); }

bool diff_rewritable(const FileDiff& f) { return rewritable(f); }

int diff_parser(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = text(data, size);
  const std::vector<FileDiff> files = diff::parse_all(bytes);
  for (const FileDiff& f : files) check_file(f);

  // A byte limit keeps the same files; those past it lose only their hunks.
  const std::uint64_t limit = size == 0 ? 0 : data[0];
  const std::vector<FileDiff> limited = parse_limited(bytes, limit);
  check(limited.size() == files.size(), "a byte limit keeps every file");
  for (std::size_t i = 0; i < files.size() && i < limited.size(); ++i) {
    const FileDiff& a = files[i];
    const FileDiff& b = limited[i];
    check_file(b);
    if (!b.too_large) {
      check(a == b, "a file within the limit reads the same");
      continue;
    }
    check(a.old_path == b.old_path && a.new_path == b.new_path && a.status == b.status,
          "a too-large file keeps its paths and status");
    // (An LFS pointer is a few lines: within any real limit.)
    if (!a.lfs) check(a.additions == b.additions && a.deletions == b.deletions, "a too-large file keeps its counts");
  }

  for (const FileDiff& f : files) {
    if (!rewritable(f)) continue;
    const std::vector<FileDiff> again = diff::parse_all(write_hunks(f));
    check(again.size() == 1, "written hunks read back as one file");
    if (again.size() == 1) check(again[0].hunks == f.hunks, "written hunks read back the same");
  }
  return 0;
}

}  // namespace fuzz
