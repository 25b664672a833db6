#include "diff/load.h"

#include <algorithm>
#include <optional>
#include <thread>

#include "base/parallel.h"
#include "base/utf8.h"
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
  // Every option that shapes what the parser reads is stated here, whatever
  // the person's configuration says: colours, external diff programs, path
  // prefixes, and submodules as two "Subproject commit" lines (the other
  // submodule formats list made-up files or leave the submodule out).
  std::vector<std::string> args = {"diff",          "--no-color",        "--no-ext-diff", "--submodule=short",
                                   "--src-prefix=a/", "--dst-prefix=b/", "--find-renames", "--full-index",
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
  // The untracked files are read in runs of neighbours in the listing (which
  // share their folders) by a few threads, and handed on in the listing's
  // order; only a few runs are held at a time.
  auto& paths = **untracked;
  constexpr std::size_t RUN = 128;
  const std::size_t runs = (paths.size() + RUN - 1) / RUN;
  parallel::in_order(
      runs, 8, 16,
      [&](std::size_t r) {
        UntrackedReader reader(p.repo);
        std::vector<std::optional<FileDiff>> records;
        for (std::size_t i = r * RUN; i < std::min(paths.size(), (r + 1) * RUN); ++i)
          records.push_back(reader.record(std::move(paths[i])));
        return records;
      },
      [&](std::size_t, std::vector<std::optional<FileDiff>> records) {
        for (auto& f : records) {
          if (!f) continue;
          // The file was read by its bytes; a name that is not UTF-8 is shown
          // as git's diff shows a tracked one, with replacement characters.
          if (f->new_path && !utf8::valid(*f->new_path)) f->new_path = utf8::lossy(*f->new_path);
          consumer(counter++, std::move(*f));
        }
      });
  return {};
}

}  // namespace diff
