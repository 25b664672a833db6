#include "diff/load.h"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <thread>

#include "diff/binary.h"
#include "diff/untracked.h"
#include "git/objects.h"
#include "git/runner.h"
#include "git/status.h"
#include "target/endpoints.h"

namespace diff {

std::vector<std::string> literal_pathspecs(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const std::string& p : paths) out.push_back(":(literal)" + p);
  return out;
}

std::vector<std::string> load_args(const LoadParams& p) {
  std::vector<std::string> args = {"diff",          "--no-color",     "--no-ext-diff", "--src-prefix=a/",
                                   "--dst-prefix=b/", "--find-renames", "--full-index",
                                   "-U" + std::to_string(p.context)};
  if (p.ignore_whitespace) args.emplace_back("-w");
  for (std::string& e : target::diff_endpoints(p.old_side, p.new_side)) args.push_back(std::move(e));
  args.emplace_back("--");
  for (std::string& s : literal_pathspecs(p.paths)) args.push_back(std::move(s));
  return args;
}

namespace {

// The link's target as the bytes the file system holds, so that it is decoded
// like every other diff line (Latin-1 for bytes that are not UTF-8).
std::optional<std::string> raw_link_target(const std::filesystem::path& p) {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(p.c_str(), buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

// The record of one untracked path, or none when it can't be made.
std::optional<FileDiff> untracked_record(const git::Repo& repo, std::string path) {
  if (!path.empty() && path.back() == '/') path.pop_back();
  if (path.empty()) return std::nullopt;
  if (auto target = git::worktree_symlink_target(repo, path)) {
    std::string bytes = raw_link_target(repo.top / path).value_or(std::move(*target));
    FileDiff f = untracked_file_diff(path, std::move(bytes));
    f.new_mode = "120000";
    f.file_type.reset();
    if (!f.hunks.empty() && !f.hunks.back().lines.empty()) f.hunks.back().lines.back().no_newline = true;
    return f;
  }
  struct stat st {};
  if (::lstat((repo.top / path).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return nested_repo_record(repo, path);
  return read_untracked_file(repo, path);
}

}  // namespace

Result<void> load(const LoadParams& p, const Consumer& consumer) {
  std::vector<std::string> args = load_args(p);
  const bool new_is_worktree = p.new_side.is_worktree();

  // The untracked listing runs beside the diff and is always joined before
  // this function returns.
  std::optional<Result<std::vector<std::string>>> untracked;
  std::jthread lister;
  if (new_is_worktree && p.include_untracked) {
    lister = std::jthread([&untracked, &p, specs = literal_pathspecs(p.paths)] {
      untracked.emplace(git::status_paths(p.repo, specs));
    });
  }

  SeenSet seen;
  std::size_t counter = 0;
  Result<void> first = stream(p.repo, new_is_worktree, args, true, seen, counter, consumer);
  if (!first) {
    args.insert(args.begin() + 1, "--no-textconv");
    Result<void> retry = stream(p.repo, new_is_worktree, args, false, seen, counter, consumer);
    if (!retry) {
      return std::unexpected(first.error().context("Retry without text conversion also failed: " +
                                                   retry.error().to_string()));
    }
  }
  if (!lister.joinable()) return {};
  lister.join();
  if (!*untracked) return std::unexpected(std::move(*untracked).error());
  for (std::string& path : **untracked) {
    if (auto f = untracked_record(p.repo, std::move(path))) consumer(counter++, std::move(*f));
  }
  return {};
}

}  // namespace diff
