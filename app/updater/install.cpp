#include "updater/install.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "updater/files.h"

namespace updater {

namespace fs = std::filesystem;

namespace {

Error fs_error(const std::error_code& ec, const fs::path& path) {
  return Error(fmt::format("{}: {}", path.string(), ec.message()));
}

// Something stands at the path: a file, a folder or a link (dangling or not).
bool occupied(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// A free name for the entry moved aside from `target`.
fs::path backup_name(const fs::path& target) {
  for (int n = 1;; ++n) {
    fs::path candidate = n == 1 ? fs::path(fmt::format("{}.old", target.string()))
                                : fs::path(fmt::format("{}.{}.old", target.string(), n));
    if (!occupied(candidate)) return candidate;
    std::error_code ec;
    if (fs::remove(candidate, ec) && !ec) return candidate;
  }
}

struct MovedFile {
  fs::path target;
  std::optional<fs::path> backup;
};

void roll_back(const std::vector<MovedFile>& moved) {
  for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
    std::error_code ec;
    fs::remove(it->target, ec);
    if (it->backup) fs::rename(*it->backup, it->target, ec);
  }
}

}  // namespace

Result<void> copy_tree(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::file_status st = fs::symlink_status(from, ec);
  if (ec) return fail(fs_error(ec, from));
  if (fs::is_symlink(st) || !fs::is_directory(st)) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(fs_error(ec, from));
    return {};
  }
  fs::create_directories(to, ec);
  if (ec) return fail(fs_error(ec, to));
  fs::directory_iterator it(from, ec), end;
  if (ec) return fail(fs_error(ec, from));
  for (; it != end; it.increment(ec)) VT_TRY(copy_tree(it->path(), to / it->path().filename()));
  if (ec) return fail(fs_error(ec, from));
  return {};
}

Result<void> move_path(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (!ec) return {};
  if (auto r = copy_tree(from, to); !r) return fail(r.error().context(fmt::format("couldn't move {} to {}", from.string(), to.string())));
  fs::file_status st = fs::symlink_status(from, ec);
  if (!ec && fs::is_directory(st)) fs::remove_all(from, ec);
  else fs::remove(from, ec);
  return {};
}

Result<void> install_files(const fs::path& root, const fs::path& dest) {
  std::vector<MovedFile> moved;
  auto stop = [&](Error e) -> Result<void> {
    roll_back(moved);
    return fail(std::move(e));
  };
  // In path order, so that an install (and its rollback) goes the same way
  // every time.
  std::vector<fs::path> files = list_files(root);
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    fs::path target = dest / file.lexically_relative(root);
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return stop(fs_error(ec, target.parent_path()));
    std::optional<fs::path> backup;
    if (occupied(target)) {
      backup = backup_name(target);
      fs::rename(target, *backup, ec);
      if (ec) return stop(Error(ec.message()).context(fmt::format("couldn't move {} aside", target.string())));
    }
    moved.push_back({target, backup});
    if (auto r = move_path(file, target); !r) return stop(std::move(r).error());
  }
  return {};
}

}  // namespace updater
