#pragma once
// The handlers of the commands, one per command (the comment family is one
// handler). The dispatcher (cli/dispatch.cpp) opens the repository and the
// review and calls them; each returns the process's exit status or an error,
// which the process entry prints as one "vantrel: " line (exit status 1).
//
// The dispatcher runs the wait hint itself after a successful `status`,
// `comment` (all but `show`), `comments` and after every `apply` that returned a
// status; the handlers do not print it. The installed-skill note is printed by
// the dispatcher too, before the handler runs.

#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "cli/cli.h"
#include "diff/load.h"
#include "git/refs.h"
#include "git/runner.h"
#include "history/commit_record.h"
#include "history/record_fields.h"
#include "review/records.h"
#include "review/store.h"
#include "target/resolve.h"
#include "target/target.h"

namespace cli {

// What every repository command receives from the dispatcher.
struct Context {
  git::Repo repo;               // the opened repository
  review::ReviewStore store;    // the chosen review, carrying the detected agent's Via
  std::optional<review::Via> via;  // the detected agent (the same as store.via)
  std::filesystem::path start;  // the start folder as typed: -C, else "."; relative paths are read from it
  // The target request the dispatcher made from the command's target options
  // (status, diff, comment add and comment edit); absent for other commands.
  std::optional<target::Target> target;
  // git::current_branch's answer when the dispatcher has it already.
  std::optional<std::optional<std::string>> current_branch;
  // Whether the work tree is dirty, for the title of a branch target, when
  // the dispatcher asked git for it while the target was resolved.
  std::shared_future<bool> worktree_dirty;
};

// The counts status prints of a target's diff, loaded on the sides the target
// is likely to resolve to while its resolving goes on (a branch's base is
// most often an ancestor of its tip, and then its merge base too).
class EarlyCounts {
 public:
  struct Counts {
    std::uint64_t files = 0;
    std::uint32_t additions = 0, deletions = 0;
  };
  // Starts the load on a thread of its own; when none can be started, take()
  // answers none.
  EarlyCounts(git::Repo repo, diff::SideSource old_side, diff::SideSource new_side);
  EarlyCounts(const EarlyCounts&) = delete;
  EarlyCounts& operator=(const EarlyCounts&) = delete;
  // Stops the load when it still runs, and waits for it.
  ~EarlyCounts();
  // The load's counts once it is done, when it is of these sides; otherwise
  // none, and the load is stopped.
  std::optional<Result<Counts>> take(const diff::SideSource& old_side, const diff::SideSource& new_side);

 private:
  git::Repo repo_;
  diff::SideSource old_side_, new_side_;
  diff::StopSignal stop_;
  Counts counts_;
  Result<void> loaded_;
  std::thread thread_;
};

// status: the target already resolved by the dispatcher; `early`, when given,
// may hold its diff's counts already.
Result<int> status(const Context& ctx, const target::ResolvedTarget& resolved, const StatusArgs& args,
                   EarlyCounts* early = nullptr);
Result<int> diff(const Context& ctx, const DiffArgs& args);
// diff of the target already resolved by the dispatcher.
Result<int> diff(const Context& ctx, const target::ResolvedTarget& resolved, const DiffArgs& args);
Result<int> log(const Context& ctx, const LogArgs& args);
// What log prints, read from git: the resolved target, its commits' records
// and the ref listing. The dispatcher starts this while it chooses the review,
// which log does not use.
struct LogData {
  Result<target::ResolvedTarget> resolved;
  // The commits in the target's order: views into git's output (`text`), or
  // into records read one by one (`owned`). Never copied: the views point
  // into what it holds.
  struct Commits {
    std::unique_ptr<std::string> text;
    std::vector<history::CommitRecord> owned;
    std::vector<history::RecordView> records;
  } commits;
  Result<git::RefListing> refs;
};
LogData read_log(const git::Repo& repo, const LogArgs& args, const std::optional<target::Target>& request);
// log, printing what read_log read.
Result<int> log(const LogArgs& args, LogData data);
Result<int> history(const Context& ctx, const HistoryArgs& args);
// All comment sub-commands; 1 when an item of a list failed.
Result<int> comment(const Context& ctx, const CommentCommand& command);
Result<int> comments(const Context& ctx, const CommentsArgs& args);
// 1 when any id failed; never an error of its own.
Result<int> apply(const Context& ctx, const ApplyArgs& args);
Result<int> inbox(const Context& ctx, const InboxArgs& args);
// 2 when the timeout was reached.
Result<int> wait(const Context& ctx, const WaitArgs& args);
Result<int> send(const Context& ctx, const SendArgs& args);
// `export` is a keyword.
Result<int> export_(const Context& ctx, const ExportArgs& args);
// Needs no repository: the start folder as typed (-C, else "."); a relative
// path is read from it.
Result<int> open(const std::filesystem::path& start, const OpenArgs& args);

}  // namespace cli
