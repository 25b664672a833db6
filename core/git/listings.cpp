/*
 * Runs git's listing commands and turns their NUL-separated output into absolute paths, byte
 * strings or display text. Folders are compared with the work tree's top component by component,
 * and what git prints is joined back onto that top. Bytes are kept as git gave them wherever a
 * path must still name a file; text is made only for answers that are text. Folder questions go
 * through one check-ignore call per batch, whose answer then filters the listing. Most functions
 * answer a git failure with an empty or reduced result instead of an error.
 */
#include "git/listings.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "base/utf8.h"
#include "git/operation.h"
#include "git/refs.h"
#include "git/repo.h"

namespace fs = std::filesystem;

namespace git {

namespace {

// The components of a path, empty ones (a trailing separator) left out.
std::vector<fs::path> components(const fs::path& p) {
  // Normalising works on the text alone, so symbolic links are not resolved. "/r/./src/" becomes
  // "/", "r", "src".
  std::vector<fs::path> out;
  for (const auto& c : p.lexically_normal()) {
    if (!c.empty()) out.push_back(c);
  }
  return out;
}

// The path of `folder` relative to `top` as raw bytes ("/"-separated; empty
// for `top` itself), or none when it lies outside `top`.
std::optional<std::string> relative_bytes(const std::vector<fs::path>& top, const fs::path& folder) {
  auto parts = components(folder);
  // Comparing whole components keeps "/work/repo2" from counting as inside "/work/repo", which a
  // plain string prefix would allow.
  if (parts.size() < top.size() || !std::equal(top.begin(), top.end(), parts.begin())) return std::nullopt;
  std::string rel;
  for (std::size_t i = top.size(); i < parts.size(); ++i) {
    if (parts[i] == "..") return std::nullopt;
    if (!rel.empty()) rel += '/';
    rel += parts[i].native();
  }
  return rel;
}

// As relative_bytes, but also none when the path is not valid UTF-8 text.
std::optional<std::string> relative_text(const std::vector<fs::path>& top, const fs::path& folder) {
  auto rel = relative_bytes(top, folder);
  if (!rel || !utf8::valid(*rel)) return std::nullopt;
  return rel;
}

bool same_folder(const std::vector<fs::path>& top, const fs::path& folder) { return components(folder) == top; }

// Splits NUL-separated output into its non-empty entries.
std::vector<std::string_view> nul_entries(std::string_view out) {
  std::vector<std::string_view> entries;
  std::size_t pos = 0;
  while (pos < out.size()) {
    std::size_t nul = out.find('\0', pos);
    std::size_t end = nul == std::string_view::npos ? out.size() : nul;
    // A last entry without a NUL still counts; the position then passes the end and the loop
    // stops.
    if (end > pos) entries.push_back(out.substr(pos, end - pos));
    pos = end + 1;
  }
  return entries;
}

// Joins git's "/"-separated relative path onto the top folder. The bytes are
// kept as they are: on this platform a path is bytes, so a file name that is
// not UTF-8 still names the real file.
fs::path join_top(const fs::path& top, std::string_view rel) {
  // Appending an empty path would add a trailing separator, giving a path that compares unequal to
  // `top`.
  if (rel.empty()) return top;
  return top / fs::path(std::string(rel));
}

// check-ignore over folders given as bytes; the answer holds the bytes git
// printed back, every trailing "/" removed.
std::optional<std::set<std::string>> check_ignored(const Repo& repo, const std::vector<std::string>& folders) {
  if (folders.empty()) return std::set<std::string>{};
  std::string input;
  for (const auto& f : folders) {
    input += f;
    // The slash marks the entry as a folder for git's folder-only patterns, and the NUL ends it,
    // as -z expects on input too.
    input += '/';
    input += '\0';
  }
  auto out = output_with_input(repo, {"check-ignore", "-z", "--stdin"}, std::move(input));
  if (!out) return std::nullopt;
  // check-ignore exits with 1 when no given path is ignored, which is a valid, empty answer; other
  // non-zero codes are failures.
  if (out->status.code != 0 && out->status.code != 1) return std::nullopt;
  std::set<std::string> ignored;
  for (auto entry : nul_entries(out->out)) {
    while (entry.ends_with('/')) entry.remove_suffix(1);
    ignored.insert(std::string(entry));
  }
  return ignored;
}

}  // namespace

void LiteralPathspecs::iterator::advance() {
  // A null owner is the end state, so advancing a finished iterator does nothing.
  if (!owner_) return;
  auto top = components(owner_->top_);
  const auto& folders = *owner_->folders_;
  while (next_ < folders.size()) {
    // The index moves on before the folder is judged, so a skipped folder is not looked at again.
    auto rel = relative_text(top, folders[next_++]);
    if (!rel || rel->empty()) continue;
    // The native separator here is "/" already; a backslash is an ordinary
    // file-name character and stays as it is.
    current_ = ":(literal)" + *rel;
    return;
  }
  owner_ = nullptr;
  current_.clear();
}

std::optional<std::set<std::string>> ignored_folders(const Repo& repo, const std::vector<std::string>& folders) {
  auto raw = check_ignored(repo, folders);
  if (!raw) return std::nullopt;
  std::set<std::string> texts;
  for (const auto& f : *raw) texts.insert(utf8::lossy(f));
  return texts;
}

std::set<std::string> ignored_folders_or_all(const Repo& repo, const std::vector<std::string>& folders) {
  if (auto answer = ignored_folders(repo, folders)) return std::move(*answer);
  // With no answer from git, callers that drop ignored folders drop all of these, rather than walk
  // into folders that may be ignored.
  return std::set<std::string>(folders.begin(), folders.end());
}

std::vector<fs::path> list_files(const Repo& repo, const std::vector<fs::path>& folders) {
  const fs::path& top = repo.top;
  auto top_parts = components(top);
  // Holds the answer and also marks folders already visited, so none is queued twice by the walk
  // below.
  std::set<fs::path> set;
  std::vector<std::string> args = {"ls-files", "-z", "--cached", "--others", "--exclude-standard", "--directory", "--"};
  const std::size_t fixed_args = args.size();

  if (folders.empty()) {
    set.insert(top);
  } else {
    std::vector<std::string> rels;
    for (const auto& f : folders) {
      auto rel = relative_text(top_parts, f);
      if (rel && !rel->empty()) rels.push_back(std::move(*rel));
    }
    auto ignored = ignored_folders_or_all(repo, rels);
    for (const auto& rel : rels) {
      if (ignored.contains(rel)) continue;
      set.insert(join_top(top, rel));
      args.push_back(":(literal)" + rel);
    }
    // Without a pathspec ls-files would list the whole work tree, so it must not run when no
    // folder gave one.
    if (args.size() == fixed_args) return {};
  }

  // Adds a folder and its parents, stopping at the first one already present or outside the top.
  // With "/r/src" in the set, "/r/src/a/b" adds "b" and "a", then stops at "src".
  auto climb = [&](fs::path folder) {
    while (relative_bytes(top_parts, folder)) {
      if (!set.insert(folder).second) break;
      if (!folder.has_relative_path() || folder == folder.parent_path()) break;
      folder = folder.parent_path();
    }
  };

  std::vector<fs::path> queue;
  std::string out = run(repo, args).value_or(std::string{});
  for (auto entry : nul_entries(out)) {
    bool is_folder = entry.ends_with('/');
    while (entry.ends_with('/')) entry.remove_suffix(1);
    if (entry.empty()) continue;
    fs::path path = join_top(top, entry);
    if (is_folder) {
      if (has_dot_git(path)) continue;  // a nested repository
      // With --directory git prints a wholly untracked folder as one entry, so its subfolders have
      // to be found by walking the disk.
      queue.push_back(path);
      climb(path);
    } else {
      climb(path.parent_path());
    }
  }

  // Walks one level at a time, so that each level costs a single check-ignore call however many
  // folders it holds.
  while (!queue.empty()) {
    std::vector<fs::path> candidates;
    std::vector<std::string> rels;
    for (const auto& folder : queue) {
      std::error_code ec;
      fs::directory_iterator it(folder, ec);
      if (ec) continue;
      for (; it != fs::directory_iterator(); it.increment(ec)) {
        // A failed step ends this folder's listing; the subfolders found before it are kept.
        if (ec) break;
        std::error_code sec;
        auto st = it->symlink_status(sec);
        if (sec || !fs::is_directory(st)) continue;  // links are not followed
        const fs::path& p = it->path();
        if (p.filename() == ".git" || set.contains(p) || has_dot_git(p)) continue;
        auto rel = relative_text(top_parts, p);
        if (!rel || rel->empty()) continue;
        candidates.push_back(p);
        rels.push_back(std::move(*rel));
      }
    }
    auto ignored = ignored_folders_or_all(repo, rels);
    std::vector<fs::path> next;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      // Both vectors are filled in step, so `rels[i]` is the text of `candidates[i]`.
      if (ignored.contains(rels[i])) continue;
      if (set.insert(candidates[i]).second) next.push_back(std::move(candidates[i]));
    }
    queue = std::move(next);
  }

  return std::vector<fs::path>(set.begin(), set.end());
}

std::vector<fs::path> list_ignored(const Repo& repo, const std::vector<fs::path>& folders) {
  const fs::path& top = repo.top;
  auto top_parts = components(top);
  std::vector<std::string> args = {"ls-files", "-z", "--others", "--ignored", "--exclude-standard", "--directory", "--"};
  // The top folder yields no pathspec, so it is handled here as the whole tree; otherwise the
  // empty check below would return nothing.
  bool whole = folders.empty() ||
               std::any_of(folders.begin(), folders.end(), [&](const fs::path& f) { return same_folder(top_parts, f); });
  if (!whole) {
    auto specs = literal_pathspecs(top, folders);
    if (specs.empty()) return {};
    for (const auto& spec : specs) args.push_back(spec);
  }

  std::string out = run(repo, args).value_or(std::string{});
  std::vector<std::string> folder_list;
  std::vector<std::string_view> files;
  for (auto entry : nul_entries(out)) {
    if (entry.ends_with('/')) {
      entry.remove_suffix(1);
      folder_list.emplace_back(entry);
    } else {
      // These views point into `out`, which must stay alive and unchanged until they are joined
      // below.
      files.push_back(entry);
    }
  }

  std::vector<fs::path> answer;
  // --directory can also report a folder merely because everything in it is ignored, such as one
  // holding only "a.log" under a "*.log" rule. Only folders check-ignore confirms are kept; if it
  // fails, the files are still returned.
  if (auto covered = check_ignored(repo, folder_list)) {
    for (const auto& f : folder_list) {
      if (covered->contains(f)) answer.push_back(join_top(top, f));
    }
  }
  for (auto f : files) answer.push_back(join_top(top, f));
  return answer;
}

Result<std::vector<std::string>> tracked_files(const Repo& repo) {
  std::string out = VT_TRY(run(repo, {"ls-files", "-z", "--cached"}));
  std::vector<std::string> files;
  for (auto entry : nul_entries(out)) {
    std::string text = utf8::lossy(entry);
    // An unmerged path is listed once per stage, in adjacent entries, so comparing with the last
    // one is enough.
    if (!files.empty() && files.back() == text) continue;
    files.push_back(std::move(text));
  }
  return files;
}

std::vector<std::string> conflicted_paths(const Repo& repo) {
  auto out = run(repo, {"ls-files", "--unmerged", "-z"});
  if (!out) return {};
  std::vector<std::string> paths;
  for (auto record : nul_entries(*out)) {
    // Each record is "mode id stage", a tab, then the path. The first tab is the divider, since a
    // path may hold tabs itself.
    std::size_t tab = record.find('\t');
    if (tab == std::string_view::npos) continue;
    std::string path(record.substr(tab + 1));
    if (!paths.empty() && paths.back() == path) continue;
    paths.push_back(std::move(path));
  }
  return paths;
}

std::vector<std::string> resolved_conflicts(const Repo& repo) {
  if (!operation_kind(repo)) return {};

  auto listing = run(repo, {"ls-files", "--resolve-undo", "-z"});
  if (!listing) return {};

  struct Entry {
    std::string path;  // git's bytes
    // The object id of stage 2; unset when the conflict had no version on our side, for example a
    // file we had deleted.
    std::optional<std::string> ours;
  };
  std::vector<Entry> entries;
  for (auto record : nul_entries(*listing)) {
    std::size_t tab = record.find('\t');
    if (tab == std::string_view::npos) continue;
    std::string_view path = record.substr(tab + 1);
    if (entries.empty() || entries.back().path != path) entries.push_back({std::string(path), std::nullopt});
    const auto fields = textio::split_fields(record.substr(0, tab), ' ');
    if (fields.size() == 3 && fields[2] == "2") entries.back().ours = std::string(fields[1]);
  }
  // A path with a line feed can't be written as one request line.
  std::erase_if(entries, [](const Entry& e) { return e.path.find('\n') != std::string::npos; });
  if (entries.empty()) return {};

  std::string input;
  // One request line per entry gives one answer line per entry, in the same order; the loop below
  // pairs them by index.
  for (const auto& e : entries) input += "HEAD:" + e.path + "\n";
  auto heads = output_with_input(repo, {"cat-file", "--batch-check=%(objectname)"}, std::move(input));
  if (!heads || !heads->status.success()) return {};

  auto conflicted = conflicted_paths(repo);
  std::vector<std::string> resolved;
  const auto lines = textio::split_lines(heads->out);
  for (std::size_t i = 0; i < entries.size() && i < lines.size(); ++i) {
    const Entry& e = entries[i];
    const std::string_view line = lines[i];
    bool missing = line.ends_with(" missing");
    // The record counts only if HEAD still matches our side: the same id in both, or the path
    // absent from both. An id recorded for a path HEAD lacks, or one that differs from HEAD's, is
    // left out.
    bool report = missing ? !e.ours.has_value() : (e.ours && line == *e.ours);
    if (!report) continue;
    // A path can carry a resolve record and be unmerged again; it is then still a conflict.
    if (std::find(conflicted.begin(), conflicted.end(), e.path) != conflicted.end()) continue;
    resolved.push_back(e.path);
  }
  return resolved;
}

}  // namespace git
