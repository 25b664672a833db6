/*
 * Builds, orders and queries the models of a review's file list. A model is changed while it is
 * being built, or later by the blob size pass, which skips models held elsewhere; the queries read
 * through const references and tolerate null entries. Path order works in layers: files compare by
 * source, then by path component, then by character or digit run, with the raw bytes as the last
 * tie-break.
 */
#include "model/file_lists.h"

#include <algorithm>
#include <unordered_set>

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include "diff/untracked.h"
#include "file_tree/natural_key.h"
#include "git/objects.h"
#include "git/runner.h"
#include "highlight/languages.h"

namespace model {

FileModel build_file_for_source(const git::Repo& repo, DiffSource source, diff::FileDiff file,
                                std::uint64_t content_key, std::uint64_t tab_width, std::uint32_t context) {
  // `build_file` takes the context before the tab width, the reverse of this function's order.
  // Both are integers, so swapping them would still compile.
  FileModel m = build_file(std::move(file), content_key, context, tab_width);
  // Other sources keep the key that `build_file` set. The path is read from `m` because `file` has
  // been moved from by now.
  if (source.tag == DiffSource::Tag::Staged || source.tag == DiffSource::Tag::Working)
    m.key = SharedText(file_key(source, m.path));
  m.source = source;
  if (auto* sub = m.special.submodule()) {
    for (std::optional<SubmoduleSide>* side : {&sub->old_side, &sub->new_side})
      if (*side) (*side)->subject = git::nested_repo_subject(repo, m.path.view(), (*side)->commit);
  }
  return m;
}

std::string file_key(DiffSource source, std::string_view path) {
  std::string key;
  switch (source.tag) {
    // The explicit length is needed: the literal starts with a NUL, so an append without it would
    // add nothing. Here 8 is six letters and two NULs.
    case DiffSource::Tag::Staged: key.append("\0staged\0", 8); break;
    case DiffSource::Tag::Working: key.append("\0working\0", 9); break;
    default: break;
  }
  key.append(path);
  return key;
}

void fill_blob_sizes(const git::Repo& repo, const diff::SideSource& new_side, std::span<const FileModelPtr> models,
                     std::span<const std::size_t> indexes) {
  std::vector<diff::BlobSizeRequest> requests;
  // Answers are matched to requests by position, and `asked[k]` tells which model request k was
  // for. With indexes {4, 9, 7} and a null model 9, `asked` is {4, 7}, so answer 1 goes to model
  // 7.
  std::vector<std::size_t> asked;
  requests.reserve(indexes.size());
  for (std::size_t i : indexes) {
    if (i >= models.size() || !models[i]) continue;
    const FileModel& m = *models[i];
    diff::BlobSizeRequest r{m.old_oid, m.new_oid, std::nullopt};
    if (m.status != diff::FileStatus::deleted) r.path = m.path.str();
    requests.push_back(std::move(r));
    asked.push_back(i);
  }
  if (requests.empty()) return;
  const std::vector<diff::BlobSizes> answers = diff::blob_sizes(repo, new_side, requests);
  for (std::size_t k = 0; k < answers.size() && k < asked.size(); ++k) {
    // Bound by reference: a copy of the pointer would itself raise the use count to 2, and the
    // check below would then skip every model.
    const FileModelPtr& m = models[asked[k]];
    if (m.use_count() != 1) continue;  // someone else holds it: never change a shared model
    if (!m->old_size) m->old_size = answers[k].first;
    if (!m->new_size) m->new_size = answers[k].second;
  }
}

bool FileList::line_actions(std::span<const FileModelPtr> files, std::size_t i) {
  if (i >= files.size() || !files[i]) return false;
  const FileModel& m = *files[i];
  if (m.source.tag != DiffSource::Tag::Staged && m.source.tag != DiffSource::Tag::Unstaged) return false;
  if (m.binary || m.too_large || m.lfs || !m.special.is_plain() || m.lines.empty()) return false;
  if (m.status != diff::FileStatus::added && m.status != diff::FileStatus::deleted &&
      m.status != diff::FileStatus::modified)
    return false;
  auto same = [&](std::size_t j) {
    return j < files.size() && files[j] && files[j]->source == m.source && files[j]->path == m.path;
  };
  // Testing `i > 0` first keeps `i - 1` from wrapping, and `same` rejects an `i + 1` past the end.
  // Just the direct neighbours are compared, so two entries for one file are noticed when they are
  // adjacent, as sorting by `compare_files` leaves them.
  return !(i > 0 && same(i - 1)) && !same(i + 1);
}

std::vector<std::size_t> files_to_highlight(std::span<const FileModelPtr> files) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!files[i]) continue;
    const FileModel& m = *files[i];
    if (m.highlights.is_set() || m.binary || !m.special.is_plain() || m.lines.empty()) continue;
    const std::string_view path = m.path.view();
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // A name without a dot passes even when its language is unknown. The dot is sought in the last
    // component alone, so `v.d/script` passes although its folder has one.
    if (highlight::language_for_path(path) || name.find('.') == std::string_view::npos) out.push_back(i);
  }
  return out;
}

std::size_t memory_footprint(std::span<const FileModelPtr> files) {
  // The set lives for one call, unlike the caller's set in `estimated_size`, and buffers count by
  // capacity, so two models with equal contents can give different totals.
  std::unordered_set<const FileModel*> seen;
  std::size_t total = 0;
  for (const FileModelPtr& p : files) {
    if (!p || !seen.insert(p.get()).second) continue;
    const FileModel& m = *p;
    total += sizeof(FileModel);
    if (const HighlightPair* h = m.highlights.get()) {
      for (const auto* side : {&h->old_side, &h->new_side})
        if (*side) total += (*side)->spans.capacity() + 4 * (*side)->line_offsets.capacity();
    }
    total += m.text.capacity() + m.tab_table.capacity();
    total += m.lines.capacity() * sizeof(ModelLine) + m.hunks.capacity() * sizeof(HunkEntry) +
             m.word_ranges.capacity() * sizeof(m.word_ranges[0]) +
             (m.word_lines.capacity() + m.tab_lines.capacity() + m.tab_starts.capacity()) * sizeof(std::uint32_t);
    for (const HunkEntry& h : m.hunks) total += h.section.size();
  }
  return total;
}

namespace {

// The full lower-case mapping of one character, as code points.
void lower_of(char32_t c, std::u32string& out) {
  out.clear();
  if (c < 0x80) {
    out.push_back(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return;
  }
  // ICU works in UTF-16: a character above U+FFFF takes two units, and a lower-case form can be
  // longer than its source, so `out` may receive several code points.
  UChar src[2];
  int32_t src_len = 0;
  UBool error = false;
  U16_APPEND(src, src_len, 2, static_cast<UChar32>(c), error);
  UChar dst[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = u_strToLower(dst, 8, src, src_len, "", &status);
  // A character that can't be converted stands for itself, so the comparison still has a value to
  // order by.
  if (error || U_FAILURE(status) || n > 8) {
    out.push_back(c);
    return;
  }
  for (int32_t i = 0; i < n;) {
    UChar32 cp;
    U16_NEXT(dst, i, n, cp);
    out.push_back(static_cast<char32_t>(cp));
  }
}

bool ascii_digit(std::optional<char32_t> c) { return c && *c >= U'0' && *c <= U'9'; }

std::strong_ordering compare_component(std::string_view a, std::string_view b) {
  file_tree::CharCursor ca(a), cb(b);
  std::u32string la, lb;
  while (true) {
    const auto x = ca.peek();
    const auto y = cb.peek();
    // The component that ends first is less: "abc" comes before "abcd".
    if (!x || !y) return !x && !y ? std::strong_ordering::equal : !x ? std::strong_ordering::less
                                                                      : std::strong_ordering::greater;
    if (ascii_digit(x) && ascii_digit(y)) {
      // These calls consume the runs from the cursors, which is why the `continue` below skips the
      // advances.
      std::string da = file_tree::natural_key_digits(ca);
      std::string db = file_tree::natural_key_digits(cb);
      std::string_view va = da, vb = db;
      while (!va.empty() && va.front() == '0') va.remove_prefix(1);
      while (!vb.empty() && vb.front() == '0') vb.remove_prefix(1);
      // Without leading zeros the longer run is the larger number, and runs of equal length order
      // as text. No integer is formed, so a run of any length works: "2" is less than "10" by
      // size, while "007" and "7" tie here.
      if (va.size() != vb.size()) return va.size() <=> vb.size();
      if (const auto c = va <=> vb; c != 0) return c;
      continue;
    }
    // Case folding is needed just for characters that differ; 'A' and 'a' fold alike and the walk
    // goes on.
    if (*x != *y) {
      lower_of(*x, la);
      lower_of(*y, lb);
      if (const auto c = la <=> lb; c != 0) return c;
    }
    ca.advance();
    cb.advance();
  }
}

}  // namespace

// Splitting at slashes first keeps a folder's files together: "a/z" precedes "a-b/a" because "a"
// ends first, although '-' is a smaller byte than '/'.
std::strong_ordering compare_paths(std::string_view a, std::string_view b) {
  std::string_view ra = a, rb = b;
  while (true) {
    const std::size_t sa = ra.find('/'), sb = rb.find('/');
    const std::string_view ca = ra.substr(0, sa), cb = rb.substr(0, sb);
    if (const auto c = compare_component(ca, cb); c != 0) return c;
    const bool more_a = sa != std::string_view::npos, more_b = sb != std::string_view::npos;
    if (!more_a || !more_b) {
      // With all shared components equal, the path that has more of them comes later: "a/b" before
      // "a/b/c".
      if (more_a != more_b) return more_a ? std::strong_ordering::greater : std::strong_ordering::less;
      break;
    }
    ra.remove_prefix(sa + 1);
    rb.remove_prefix(sb + 1);
  }
  return a <=> b;  // equal by value: the bytes decide
}

std::strong_ordering compare_files(const FileModel& a, const FileModel& b) {
  if (const auto c = a.source <=> b.source; c != 0) return c;
  return compare_paths(a.path.view(), b.path.view());
}

std::string group_heading(DiffSource source, const MessageLookup& message) {
  switch (source.tag) {
    case DiffSource::Tag::None: return message("group-conflicted");
    case DiffSource::Tag::Staged: return message("group-staged");
    case DiffSource::Tag::Unstaged: return message("group-unstaged");
    case DiffSource::Tag::Working: return message("uncommitted-changes");
    case DiffSource::Tag::Commit: return {};
  }
  return {};
}

Sides group_sides(const Sides& review, DiffSource source) {
  Sides out = review;
  if (source.tag == DiffSource::Tag::Staged) out.new_side = diff::SideSource::index();
  if (source.tag == DiffSource::Tag::Unstaged) out.old_side = diff::SideSource::index();
  return out;
}

}  // namespace model
