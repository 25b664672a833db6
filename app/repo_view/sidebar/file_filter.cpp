#include "repo_view/sidebar/file_filter.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "base/utf8.h"

namespace sidebar {

namespace {

// Lower-cases into `out`. Each character maps on its own except capital sigma,
// whose form depends on its neighbours: text holding one goes through ICU's
// whole-string mapping. U+0130 is the one character whose full lower case is
// longer than its simple one.
void lower_into(std::string_view text, std::string& out) {
  // The ASCII start of the text, lowered in one pass; most paths are ASCII
  // throughout and end here.
  out.resize(text.size());
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) break;
    out[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c);
  }
  if (i == text.size()) return;
  out.resize(i);
  if (text.find("\u03a3", i) != std::string_view::npos) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    u.toLower(icu::Locale::getRoot());
    out.clear();
    u.toUTF8String(out);
    return;
  }
  out.reserve(text.size() + 8);
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c));
      ++i;
      continue;
    }
    char32_t cp = 0;
    std::size_t bad = 0;
    const std::size_t n = utf8::decode(text, i, cp, bad);
    if (bad > 0 || n == 0) {
      const std::size_t skip = bad > 0 ? bad : 1;
      out.append(text.substr(i, skip));
      i += skip;
      continue;
    }
    if (cp == 0x130)
      out += "i\u0307";
    else
      utf8::append(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp))));
    i += n;
  }
}

}  // namespace

std::string lower(std::string_view text) {
  std::string out;
  lower_into(text, out);
  return out;
}

std::vector<std::string> filter_words(std::string_view query) {
  std::vector<std::string> words;
  for (std::string_view w : utf8::split_white_space(query)) words.push_back(lower(w));
  return words;
}

bool path_matches(std::string_view path, const std::vector<std::string>& words) {
  if (words.empty()) return true;
  thread_local std::string low;
  lower_into(path, low);
  for (const std::string& w : words)
    if (low.find(w) == std::string::npos) return false;
  return true;
}

bool is_history_model(const model::DiffModel& m) { return m.commits != nullptr; }

namespace {
constexpr std::size_t FETCH_AHEAD = 16;
}  // namespace

std::vector<FileRow> filter_file_rows(const model::DiffModel& m, std::string_view query) {
  const std::vector<std::string> words = filter_words(query);
  const bool headings = m.worktree_target && !is_history_model(m);
  std::vector<FileRow> rows;
  rows.reserve(m.files.size() + (headings ? 4 : 0));
  std::optional<model::DiffSource> last;
  // The walk is bound by memory: each file record and each path's text lie
  // apart on the heap. Fetch the records two steps ahead and their paths one
  // step ahead, so that the loads of several files overlap.
  const std::size_t n = m.files.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i + 2 * FETCH_AHEAD < n) {
      const model::FileModel* ahead = m.files[i + 2 * FETCH_AHEAD].get();
      __builtin_prefetch(&ahead->path);
      if (headings) __builtin_prefetch(&ahead->source);
    }
    if (!words.empty() && i + FETCH_AHEAD < n) __builtin_prefetch(m.files[i + FETCH_AHEAD]->path.view().data());
    const model::FileModel& f = *m.files[i];
    if (!path_matches(f.path.view(), words)) continue;
    if (headings && (!last || *last != f.source)) rows.push_back(FileRow::heading(f.source));
    last = f.source;
    rows.push_back(FileRow::of_file(i));
  }
  return rows;
}

std::vector<std::uint32_t> open_comment_counts(std::size_t file_count,
                                               std::span<const model::PlacedComment> comments) {
  std::vector<std::uint32_t> counts(file_count, 0);
  for (const model::PlacedComment& p : comments)
    if (p.file && *p.file < file_count && p.comment.status == review::Status::Open && p.comment.id != "+draft")
      ++counts[*p.file];
  return counts;
}

std::uint64_t open_comment_badge(std::span<const model::PlacedComment> comments) {
  std::uint64_t n = 0;
  for (const model::PlacedComment& p : comments)
    if (p.comment.status == review::Status::Open && p.comment.id != "+draft") ++n;
  return n;
}

namespace {

// What the pane works out of one model, kept while that model lives: the
// distinct-path count, the line totals and the rows of the last query. The
// model is immutable, so each is computed once; an entry is dropped when its
// model is gone (the weak pointer expires) at the next lookup of another model.
struct ModelFacts {
  std::weak_ptr<const model::DiffModel> model;
  std::optional<std::uint64_t> distinct;
  std::optional<LineTotals> totals;
  std::optional<std::string> query;
  std::shared_ptr<const std::vector<FileRow>> rows;
};

std::mutex facts_lock;

// The entry of a live model; facts_lock is held.
ModelFacts& facts_of(const std::shared_ptr<const model::DiffModel>& m) {
  static std::unordered_map<const model::DiffModel*, ModelFacts> cache;
  auto it = cache.find(m.get());
  if (it != cache.end() && it->second.model.lock() == m) return it->second;
  for (auto e = cache.begin(); e != cache.end();) e = e->second.model.expired() ? cache.erase(e) : std::next(e);
  ModelFacts& f = cache[m.get()];
  f = ModelFacts{};
  f.model = m;
  return f;
}

}  // namespace

std::uint64_t distinct_paths(const std::shared_ptr<const model::DiffModel>& m) {
  if (!m) return 0;
  std::lock_guard guard(facts_lock);
  ModelFacts& facts = facts_of(m);
  if (facts.distinct) return *facts.distinct;
  std::unordered_set<std::string_view> paths;
  paths.reserve(m->files.size());
  for (const auto& f : m->files) paths.insert(f->path.view());
  facts.distinct = paths.size();
  return paths.size();
}

LineTotals model_line_totals(const std::shared_ptr<const model::DiffModel>& m) {
  if (!m) return {};
  std::lock_guard guard(facts_lock);
  ModelFacts& facts = facts_of(m);
  if (!facts.totals) facts.totals = line_totals(*m);
  return *facts.totals;
}

std::shared_ptr<const std::vector<FileRow>> model_file_rows(const std::shared_ptr<const model::DiffModel>& m,
                                                            std::string_view query) {
  if (!m) return std::make_shared<const std::vector<FileRow>>();
  std::lock_guard guard(facts_lock);
  ModelFacts& facts = facts_of(m);
  if (!facts.rows || facts.query != query) {
    facts.rows = std::make_shared<const std::vector<FileRow>>(filter_file_rows(*m, query));
    facts.query = std::string(query);
  }
  return facts.rows;
}

LineTotals line_totals(const model::DiffModel& m) {
  LineTotals t;
  for (const auto& f : m.files) {
    t.additions += f->additions;
    t.deletions += f->deletions;
  }
  return t;
}

}  // namespace sidebar
