#include "git/work_tree_path.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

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

}  // namespace git
