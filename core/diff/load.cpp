#include "diff/load.h"

#include <optional>
#include <thread>

#include "diff/untracked.h"
#include "git/errors.h"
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
      return std::unexpected(git::retry_failure("can't read the diff", first.error(), retry.error()));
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
