#include "git/work_tree_path.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "git/runner.h"
#include "platform/process.h"

namespace git {

namespace fs = std::filesystem;

namespace {

// The components of an absolute folder, the root left out.
std::vector<std::string> folder_parts(const fs::path& folder) {
  std::vector<std::string> parts;
  for (const fs::path& part : folder.relative_path())
    if (!part.empty() && part != ".") parts.push_back(part.string());
  return parts;
}

// Adds the "/"-separated steps of `text` to `parts`: empty steps and "." are
// skipped, ".." takes the last part away. False when a ".." finds no part left.
bool add_steps(std::vector<std::string>& parts, std::string_view text) {
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t slash = text.find('/', pos);
    if (slash == std::string_view::npos) slash = text.size();
    const std::string_view step = text.substr(pos, slash - pos);
    if (step == "..") {
      if (parts.empty()) return false;
      parts.pop_back();
    } else if (!step.empty() && step != ".") {
      parts.emplace_back(step);
    }
    pos = slash + 1;
  }
  return true;
}

// The folder made of the first `count` parts, from the root.
fs::path folder_of(const std::vector<std::string>& parts, std::size_t count) {
  fs::path folder("/");
  for (std::size_t i = 0; i < count; ++i) folder /= parts[i];
  return folder;
}

// How many leading parts of an absolute path name the work tree's top, as
// git finds it: the top's own path, else the first of the path's folders,
// shortest first, that is the top once its links are followed.
std::optional<std::size_t> top_parts_of(const std::vector<std::string>& parts, const fs::path& top) {
  const std::vector<std::string> top_parts = folder_parts(top);
  if (top_parts.size() <= parts.size() && std::equal(top_parts.begin(), top_parts.end(), parts.begin()))
    return top_parts.size();
  for (std::size_t count = 0; count <= parts.size(); ++count) {
    std::error_code ec;
    const fs::path real = fs::canonical(folder_of(parts, count), ec);
    if (!ec && real == top) return count;
  }
  return std::nullopt;
}

// The steps from `first` on, "/" separated, with a closing slash when asked
// and there is a step.
std::string joined(const std::vector<std::string>& parts, std::size_t first, bool closing_slash) {
  std::string path;
  for (std::size_t i = first; i < parts.size(); ++i) {
    if (!path.empty()) path += '/';
    path += parts[i];
  }
  if (!path.empty() && closing_slash) path += '/';
  return path;
}

bool is_dot_git(std::string_view step) {
  return step.size() == 4 && step[0] == '.' && (step[1] | 0x20) == 'g' && (step[2] | 0x20) == 'i' &&
         (step[3] | 0x20) == 't';
}

// Whether a relative path is already in the folded form: no empty, "." or
// ".." step (a closing slash aside).
bool is_folded(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos) return false;
  std::size_t pos = 0;
  while (pos < path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view step = path.substr(pos, slash - pos);
    if (step.empty() || step == "." || step == "..") return false;
    pos = slash + 1;
  }
  return true;
}

// The refusals a folded path from the top may meet: a ".git" step, and a
// step followed by more of the path that is a symbolic link in the work
// tree. One lstat per folder step, up to the first that doesn't exist.
Result<void> check_folded(const fs::path& top, std::string_view path, std::string_view shown) {
  std::size_t pos = 0;
  while (pos < path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    if (is_dot_git(path.substr(pos, slash - pos)))
      return fail(fmt::format("'{}' is in a .git folder, which is not part of the work tree", shown));
    pos = slash + 1;
  }
  std::string folder = top.string();
  pos = 0;
  for (;;) {
    const std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) break;
    folder += '/';
    folder.append(path.substr(pos, slash - pos));
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) break;  // nothing below it exists
    if (S_ISLNK(st.st_mode)) return fail(fmt::format("pathspec '{}' is beyond a symbolic link", shown));
    if (!S_ISDIR(st.st_mode)) break;
    pos = slash + 1;
  }
  return {};
}

// Whether a step reads as ".git" where git guards against other file
// systems by default (core.protectNTFS): ".git" or "git~1", in any letter
// case, followed only by spaces and dots up to the step's end, a backslash
// or a colon.
bool is_ntfs_dot_git(std::string_view step) {
  std::size_t len = 0;
  while (len < step.size() && step[len] != '/' && step[len] != '\\' && step[len] != ':') ++len;
  const auto only_spaces_and_dots = [&](std::size_t skip) {
    for (std::size_t i = skip; i < len; ++i)
      if (step[i] != ' ' && step[i] != '.') return false;
    return true;
  };
  const auto starts_with_folded = [&](std::string_view word) {
    if (len < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
      const char c = step[i];
      if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c) != word[i]) return false;
    }
    return true;
  };
  return (starts_with_folded(".git") && only_spaces_and_dots(4)) ||
         (starts_with_folded("git~1") && only_spaces_and_dots(5));
}

// git's "invalid path": a step, or a part of a step after a backslash, that
// reads as ".git" on other file systems.
bool is_invalid_path(std::string_view path) {
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t stop = path.find_first_of("/\\", pos);
    if (stop == std::string_view::npos) stop = path.size();
    if (is_ntfs_dot_git(path.substr(pos))) return true;
    pos = stop + 1;
  }
  return false;
}

struct FolderId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool known = false;
};

FolderId folder_id(const fs::path& folder) {
  struct stat st {};
  if (folder.empty() || ::stat(folder.c_str(), &st) != 0) return {};
  return {st.st_dev, st.st_ino, true};
}

bool same_folder(const FolderId& id, const struct stat& st) {
  return id.known && id.dev == st.st_dev && id.ino == st.st_ino;
}

// The submodule of the index that `path` lies in, as git names it when it
// refuses such a path, or none. git's own check: its pathspec parsing stops
// at a submodule's entry. None too when git can't tell.
std::optional<std::string> ask_submodule_holding(const Repo& repo, std::string_view path) {
  platform::Command cmd = command(repo);
  // A leading colon would be read as pathspec magic, which this command
  // doesn't take; "./" keeps the path a plain one.
  cmd.arg("check-ignore").arg("-q").arg("--").arg((path.front() == ':' ? "./" : "") + std::string(path));
  cmd.in = platform::Stdio::Null;
  auto out = platform::output(std::move(cmd));
  if (!out) return std::nullopt;
  if (out->status.code == 0 || out->status.code == 1) return std::string();  // in no submodule
  if (out->status.code != 128) return std::nullopt;
  static constexpr std::string_view kMark = "' is in submodule '";
  const std::size_t mark = out->err.rfind(kMark);
  if (mark == std::string::npos) return std::nullopt;
  const std::size_t start = mark + kMark.size();
  const std::size_t end = out->err.find('\'', start);
  if (end == std::string::npos || end == start) return std::nullopt;
  return out->err.substr(start, end - start);
}

// The answer depends on the path's folder alone, and on the index: it is
// kept per folder while the index file stays the same one (a batch of
// comments on the files of a few folders asks git once per folder).
std::optional<std::string> submodule_holding(const Repo& repo, std::string_view path) {
  struct stat index {};
  const std::string index_id =
      ::stat((repo.git_dir / "index").c_str(), &index) == 0
          ? fmt::format("{}:{}:{}:{}.{}", index.st_dev, index.st_ino, index.st_size, index.st_mtim.tv_sec,
                        index.st_mtim.tv_nsec)
          : std::string("none");
  const std::string key = repo.top.string() + '\0' + repo.git_dir.string() + '\0' +
                          std::string(path.substr(0, path.rfind('/')));
  static std::mutex mutex;
  static std::map<std::string, std::string> known;  // folder key -> submodule name, empty for none
  static std::string known_index;
  {
    std::lock_guard lock(mutex);
    if (known_index != index_id || known.size() > 4096) {
      known.clear();
      known_index = index_id;
    }
    if (auto it = known.find(key); it != known.end())
      return it->second.empty() ? std::nullopt : std::optional<std::string>(it->second);
  }
  std::optional<std::string> answer = ask_submodule_holding(repo, path);
  if (!answer) return std::nullopt;  // git couldn't tell: asked again next time
  std::lock_guard lock(mutex);
  if (known_index == index_id) known.emplace(key, *answer);
  if (answer->empty()) return std::nullopt;
  return answer;
}

// The refusals that need the repository, for a folded path from the top
// that passed check_folded: git's invalid paths, folders that are a git
// folder of the repository, and folders that are another repository's top.
Result<void> check_in_repository(const Repo& repo, const fs::path& top, std::string_view path,
                                 std::string_view shown) {
  if (is_invalid_path(path)) return fail(fmt::format("invalid path '{}'", shown));
  if (path.find('/') == std::string_view::npos) return {};

  if (auto submodule = submodule_holding(repo, path))
    return fail(fmt::format("Pathspec '{}' is in submodule '{}'", shown, *submodule));

  const FolderId git_dir = folder_id(repo.git_dir);
  const FolderId common_dir = folder_id(repo.common_dir);
  std::string folder = top.string();
  std::size_t pos = 0;
  for (;;) {
    const std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) break;
    folder += '/';
    folder.append(path.substr(pos, slash - pos));
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) break;  // nothing below it exists
    if (same_folder(git_dir, st) || same_folder(common_dir, st))
      return fail(fmt::format("'{}' is in the repository's git folder, which is not part of the work tree", shown));
    struct stat dot_git {};
    if (::lstat((folder + "/.git").c_str(), &dot_git) == 0) {
      return fail(fmt::format("'{}' is in another repository at '{}', which is not part of this work tree", shown,
                              path.substr(0, slash)));
    }
    pos = slash + 1;
  }
  return {};
}

fs::path real_top_of(const fs::path& top) {
  std::error_code ec;
  fs::path real = fs::canonical(top, ec);
  return ec ? top : real;
}

}  // namespace

Result<std::string> typed_work_tree_path(const fs::path& top, const fs::path& start, std::string_view typed) {
  const fs::path real_top = real_top_of(top);
  const auto outside = [&] {
    return fail(fmt::format("{}: '{}' is outside repository at '{}'", typed, typed, real_top.string()));
  };
  std::vector<std::string> parts;
  std::size_t prefix = 0;  // the leading parts that name the top
  if (!typed.empty() && typed.front() == '/') {
    if (!add_steps(parts, typed)) return outside();
    auto found = top_parts_of(parts, real_top);
    if (!found) return outside();
    prefix = *found;
  } else {
    // The start folder is taken where the system finds it, links followed,
    // as the current folder of a process is; one outside the work tree
    // reads paths from the top.
    std::error_code ec;
    const fs::path here = fs::canonical(fs::absolute(start, ec), ec);
    if (!ec) {
      const fs::path inside = here.lexically_relative(real_top);
      if (!inside.empty() && *inside.begin() != "..")
        for (const fs::path& part : inside)
          if (part != ".") parts.push_back(part.string());
    }
    if (!add_steps(parts, typed)) return outside();
  }
  // A closing slash names a folder, as it does to git.
  std::string path = joined(parts, prefix, !typed.empty() && typed.back() == '/');
  VT_TRY(check_folded(real_top, path, typed));
  return path;
}

void fold_stored_path(std::string& path) {
  if (is_folded(path) || path.empty() || path.front() == '/') return;
  std::vector<std::string> parts;
  if (!add_steps(parts, path) || parts.empty()) return;
  path = joined(parts, 0, path.back() == '/');
}

std::string stored_path(std::string_view path) {
  std::string folded(path);
  fold_stored_path(folded);
  return folded;
}

Result<std::string> stored_work_tree_path(const fs::path& top, std::string_view stored) {
  std::string path = stored_path(stored);
  if (!is_folded(path)) return fail(fmt::format("'{}' is not a path inside the work tree", stored));
  VT_TRY(check_folded(real_top_of(top), path, stored));
  return path;
}

Result<std::string> stored_work_tree_path(const Repo& repo, std::string_view stored) {
  std::string path = VT_TRY(stored_work_tree_path(repo.top, stored));
  VT_TRY(check_in_repository(repo, real_top_of(repo.top), path, stored));
  return path;
}

}  // namespace git
