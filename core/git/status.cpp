#include "git/status.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "base/utf8.h"

namespace git {

namespace {

// Walks NUL-ended fields; the last one may lack its NUL.
class FieldReader {
 public:
  explicit FieldReader(std::string_view data) : data_(data) {}
  bool next(std::string_view& field, bool* ended_by_nul = nullptr) {
    if (pos_ >= data_.size()) return false;
    std::size_t nul = data_.find('\0', pos_);
    bool had_nul = nul != std::string_view::npos;
    std::size_t end = had_nul ? nul : data_.size();
    field = data_.substr(pos_, end - pos_);
    pos_ = had_nul ? end + 1 : end;
    if (ended_by_nul) *ended_by_nul = had_nul;
    return true;
  }

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
};

bool is_rename_or_copy(char c) { return c == 'R' || c == 'C'; }

bool has_rename_or_copy(StatusCode code) { return is_rename_or_copy(code.x) || is_rename_or_copy(code.y); }

// True when `key` is `path` itself or lies inside the folder `path`.
bool is_at_or_under(std::string_view key, std::string_view path) {
  if (!key.starts_with(path)) return false;
  return key.size() == path.size() || key[path.size()] == '/';
}

StatusSummary run_status(const Repo& repo, const std::vector<std::string>& args) {
  auto out = run(repo, args);
  if (!out) return StatusSummary{};
  return parse_status(*out);
}

}  // namespace

void StatusSummary::add(const std::string& path, StatusCode code) {
  entries += 1;
  bool conflict = code.x == 'U' || code.y == 'U' || (code.x == 'D' && code.y == 'D') || (code.x == 'A' && code.y == 'A');
  if (conflict) conflicted.push_back(path);
  if (code.x != ' ' && code.x != '!' && code.x != '?') staged = true;
}

StatusSummary parse_status(std::string_view out) {
  StatusSummary s;
  std::map<std::string, std::vector<StatusCode>> map;
  FieldReader fields(out);
  std::string_view field;
  bool had_nul = false;
  while (fields.next(field, &had_nul)) {
    if (field.size() < 4) continue;
    StatusCode code{field[0], field[1]};
    std::string path = utf8::lossy(field.substr(3));
    if (code.x == '!' && code.y == '!') {
      s.ignored.push_back(std::move(path));
      continue;
    }
    s.add(path, code);
    if (s.entries <= kStatusMapLimit) map[path].push_back(code);
    if (has_rename_or_copy(code) && had_nul) {
      std::string_view source;
      if (fields.next(source)) s.rename_sources.insert(utf8::lossy(source));
    }
  }
  if (s.entries <= kStatusMapLimit) s.codes = std::move(map);
  return s;
}

StatusSummary status(const Repo& repo) {
  return run_status(repo, {"status", "--porcelain", "-z", "--untracked-files=all"});
}

StatusSummary status_no_preload(const Repo& repo) {
  return run_status(repo, {"-c", "core.preloadIndex=false", "status", "--porcelain", "-z", "--untracked-files=all"});
}

Result<std::vector<std::string>> status_paths(const Repo& repo, const std::vector<std::string>& pathspecs) {
  std::vector<std::string> args = {"status", "--porcelain", "-z", "--untracked-files=all", "--ignore-submodules=all",
                                   "--"};
  args.insert(args.end(), pathspecs.begin(), pathspecs.end());
  std::string out = VT_TRY(run(repo, args));
  std::vector<std::string> untracked;
  FieldReader fields(out);
  std::string_view field;
  while (fields.next(field)) {
    if (field.size() < 3) continue;
    if (field[0] == '?' && field[1] == '?' && field[2] == ' ') {
      untracked.emplace_back(field.substr(3));
    } else if (field.size() > 3 && (is_rename_or_copy(field[0]) || is_rename_or_copy(field[1]))) {
      std::string_view source;
      fields.next(source);
    }
  }
  return untracked;
}

Result<StatusSummary> status_with_ignored(const Repo& repo, const std::vector<std::string>& paths) {
  std::vector<std::string> args = {"status", "--porcelain", "-z", "--untracked-files=all", "--ignored=matching", "--"};
  args.reserve(args.size() + paths.size());
  for (const auto& p : paths) args.push_back(":(literal)" + p);
  std::string out = VT_TRY(run(repo, args));
  return parse_status(out);
}

bool status_paths_under(StatusSummary& held, const std::vector<std::string>& given, StatusSummary partial) {
  // The summaries key their paths by the shown text; a path given by its
  // bytes (a name that is not UTF-8) is matched in that form.
  std::vector<std::string> paths;
  paths.reserve(given.size());
  for (const std::string& p : given) paths.push_back(utf8::lossy(p));
  for (const auto& source : held.rename_sources) {
    for (const auto& p : paths) {
      if (is_at_or_under(source, p)) return false;
    }
  }
  if (!held.codes || !partial.codes) return false;

  // A rename's destination folded alone would come back as a plain addition
  // (git can't pair it with a source outside the paths), and the deletion of
  // the source, which only the rename record carried, would be lost.
  for (const auto& p : paths) {
    for (auto it = held.codes->lower_bound(p); it != held.codes->end() && it->first.starts_with(p); ++it) {
      if (!is_at_or_under(it->first, p)) continue;
      for (StatusCode code : it->second) {
        if (has_rename_or_copy(code)) return false;
      }
    }
  }

  // On the failing path below the held map is dropped anyway, so it can be
  // changed in place.
  auto merged = std::move(*held.codes);
  for (const auto& p : paths) {
    merged.erase(p);
    std::string lo = p + "/";
    std::string hi = p + "0";
    merged.erase(merged.lower_bound(lo), merged.lower_bound(hi));
  }
  for (auto& [path, list] : *partial.codes) merged.insert_or_assign(path, std::move(list));

  if (merged.size() > kStatusMapLimit) {
    held.codes.reset();
    return false;
  }

  held.rename_sources.merge(partial.rename_sources);
  held.entries = 0;
  held.conflicted.clear();
  held.staged = false;
  for (const auto& [path, list] : merged) {
    for (StatusCode code : list) held.add(path, code);
  }
  held.ignored.clear();
  held.codes = std::move(merged);
  return true;
}

}  // namespace git
