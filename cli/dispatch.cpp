#include "cli/dispatch.h"

#include <future>
#include <utility>
#include <system_error>
#include <type_traits>

#include <fmt/format.h>
#include <sys/stat.h>

#include "agent/detect.h"
#include "base/parallel.h"
#include "cli/commands/handlers.h"
#include "cli/json_output.h"
#include "cli/output.h"
#include "cli/setup.h"
#include "cli/skill_text.h"
#include "cli/texts.h"
#include "diff/header.h"
#include "git/program.h"
#include "git/refs.h"
#include "git/repo.h"
#include "git/runner.h"
#include "review/store.h"

namespace cli {

namespace fs = std::filesystem;

namespace {

// The target options of the commands whose review may follow their target.
const TargetArgs* target_args_of(const CliCommand& command) {
  if (auto* s = std::get_if<StatusArgs>(&command.command)) return &s->target_args;
  if (auto* d = std::get_if<DiffArgs>(&command.command)) return &d->target_args;
  if (auto* c = std::get_if<CommentCommand>(&command.command)) {
    if (auto* a = std::get_if<AddArgs>(&c->command)) return &a->target_args;
    if (auto* e = std::get_if<EditArgs>(&c->command)) return &e->target_args;
  }
  return nullptr;
}

// Whether the installed-skill note may precede this command (detected agents aside).
bool skill_note_applies(const CliCommand& command) {
  return std::visit(
      [](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, StatusArgs> || std::is_same_v<T, DiffArgs> || std::is_same_v<T, LogArgs> ||
                      std::is_same_v<T, HistoryArgs> || std::is_same_v<T, CommentsArgs> ||
                      std::is_same_v<T, ExportArgs>)
          return !a.json;
        else
          return false;
      },
      command.command);
}

// What a resolving tells of the checked-out branch, once.
struct BranchAnswer {
  std::promise<std::optional<std::string>> given;
  std::future<std::optional<std::string>> taken = given.get_future();
  target::BranchKnown tell() {
    return [this](const std::optional<std::string>& branch) { given.set_value(branch); };
  }
};

// The new side a target resolves to when its range ends at `tip`; none for
// targets without a range.
std::optional<diff::SideSource> new_side_at(const target::Target& t, const std::string& tip) {
  if (auto* b = t.get_if<target::Target::Branch>())
    return b->committed ? diff::SideSource::commit(tip) : diff::SideSource::worktree();
  if (t.kind() == target::Target::Kind::Range || t.kind() == target::Target::Kind::Compare)
    return diff::SideSource::commit(tip);
  return std::nullopt;
}

// The first range a resolving tells (a branch's base's own commit to its tip,
// before the merge base is known): status loads its diff's counts on those
// sides meanwhile, in the opened repository, once that is known.
struct LikelySides {
  explicit LikelySides(bool wanted) : wanted(wanted) {}
  // What the resolving calls; it waits for the repository to be known.
  target::RangeKnown tell(const target::Target& t) {
    if (!wanted) return {};
    return [this, &t](const std::string& from, const std::string& to) {
      if (std::exchange(told, true)) return;
      auto new_side = new_side_at(t, to);
      const std::optional<git::Repo>& r = repo.get();
      if (new_side && r) counts.emplace(*r, diff::SideSource::commit(from), std::move(*new_side));
    };
  }
  // The repository the load runs in, or none for no load; once.
  void known(std::optional<git::Repo> r) {
    if (!std::exchange(announced, true)) opened.set_value(std::move(r));
  }
  EarlyCounts* early() { return counts ? &*counts : nullptr; }

  const bool wanted;
  std::promise<std::optional<git::Repo>> opened;
  std::shared_future<std::optional<git::Repo>> repo = opened.get_future().share();
  bool announced = false;  // the opening's side only
  bool told = false;       // the resolving's side only
  std::optional<EarlyCounts> counts;
};

// Tells the likely sides that no repository is coming, unless one was told
// already: a resolving waiting for it then goes on (before it is waited for).
struct NoRepoUnlessKnown {
  LikelySides& a;
  LikelySides& b;
  ~NoRepoUnlessKnown() {
    a.known(std::nullopt);
    b.known(std::nullopt);
  }
};

// A handle for reading before the repository is open, on the first open of
// the process: the default git, run in the start folder. Only where the start
// folder holds a work tree's .git, and for targets that only git resolves
// (a since-send target reads the review log).
std::optional<git::Repo> early_repo(const fs::path& start, const target::Target& t) {
  if (git::known_program() || !git::has_dot_git(start)) return std::nullopt;
  if (t.kind() == target::Target::Kind::SinceSend || t.kind() == target::Target::Kind::Sent) return std::nullopt;
  git::Repo r;
  r.top = start;
  r.program = git::find_git();
  return r;
}

// Whether the work tree is dirty, asked of git on a thread of its own; not
// asked (an invalid future) when no thread can be started. The repository
// handle must outlive the answer.
std::shared_future<bool> ask_dirty(const git::Repo& repo) {
  try {
    return std::async(std::launch::async, [&repo] { return worktree_dirty(repo); }).share();
  } catch (const std::system_error&) {
    return {};
  }
}

// Whether what the early handle read is what the opened repository's
// commands answer: the same program ran them, in the work tree's top.
bool early_answers_hold(const fs::path& start, const git::Repo& repo) {
  return git::known_program() == git::find_git() && git::canonical_path(start) == repo.top;
}

}  // namespace

namespace {

// Whether anything of a review is kept: its log, or a spool of it in a worktree.
bool review_kept(const git::Repo& repo, const review::ReviewStore& store) {
  struct stat st {};
  if (::lstat(store.log_path.c_str(), &st) == 0) return true;
  for (const fs::path& folder : review::worktree_dirs(repo))
    if (::lstat((review::spool_dir(folder) / store.file_name()).c_str(), &st) == 0) return true;
  return false;
}

}  // namespace

std::string review_name(const git::Repo& repo, std::string_view typed) {
  // The app records a compared branch by its full ref; the review is the
  // branch's (a remote-tracking one's without its remote part), as a
  // compare target's is. A review kept under the text as typed stays its own.
  const bool local = typed.starts_with("refs/heads/");
  if (!local && !typed.starts_with("refs/remotes/")) return std::string(typed);
  if (review_kept(repo, review::ReviewStore::open(repo, typed))) return std::string(typed);
  const std::string_view name = git::short_ref_name(typed);
  if (local) return std::string(name);
  if (git::resolve_commit(repo, typed)) return std::string(git::strip_remote_name(name));
  return std::string(typed);
}

Result<void> check_review(const git::Repo& repo, const review::ReviewStore& store, std::string_view typed) {
  // A review is there once something of it is kept; a branch without
  // comments yet (the checked-out one too, before its first commit) and the
  // review of a detached HEAD have theirs to come.
  if (store.branch == review::DETACHED_BRANCH || review_kept(repo, store)) return {};
  if (git::resolve_commit(repo, "refs/heads/" + store.branch)) return {};
  if (typed.starts_with("refs/remotes/") && git::resolve_commit(repo, typed)) return {};
  if (git::current_branch(repo) == store.branch) return {};
  return fail(fmt::format("no review is named {}: no branch has that name and nothing was written in its review",
                          diff::quote_path(typed)));
}

review::ReviewStore choose_review(const git::Repo& repo, const std::optional<std::string>& review,
                                  const std::optional<target::Target>& request, const review::BranchHint& hint) {
  if (review) return review::ReviewStore::open(repo, review_name(repo, *review));
  if (request) return review::ReviewStore::for_target(repo, *request, hint);
  return review::ReviewStore::for_compare_branch(repo, nullptr, hint);
}

Result<int> run(Cli cli) {
  const fs::path start = cli.dir.value_or(fs::path("."));

  // Commands without a repository.
  if (auto* a = std::get_if<AgentsArgs>(&cli.command.command)) {
    VT_TRY(write_out(a->skill ? SKILL_TEXT : AGENTS_GUIDE));
    return 0;
  }
  if (auto* s = std::get_if<SetupArgs>(&cli.command.command))
    return setup::run(s->agents, s->project, s->to, s->remove, cli.dir);
  if (auto* o = std::get_if<OpenArgs>(&cli.command.command)) return open(start, *o);

  // The target request (its making never fails) and what may be read before
  // the repository is open: on the first open of the process, a reading that
  // only runs git starts beside it (see early_repo).
  std::optional<target::Target> request;
  if (const TargetArgs* t = target_args_of(cli.command)) request = target_from_args(*t);
  const auto* log_args = std::get_if<LogArgs>(&cli.command.command);
  const bool resolves_early =
      std::holds_alternative<StatusArgs>(cli.command.command) || std::holds_alternative<DiffArgs>(cli.command.command);
  std::optional<git::Repo> early;
  if (log_args) early = early_repo(start, target_from_args(log_args->target_args));
  else if (resolves_early) early = early_repo(start, *request);
  // The checked-out branch, as the resolving of a branch target without a
  // base asks git for it: the choice of the review takes it from there.
  BranchAnswer early_branch, read_branch;
  const bool counts_early = std::holds_alternative<StatusArgs>(cli.command.command);
  LikelySides early_likely(counts_early), read_likely(counts_early);
  auto resolve_in = [&](const git::Repo* r, BranchAnswer* branch, LikelySides* likely) {
    return [&request, r, branch, likely] {
      return target::resolve(*request, *r, std::nullopt, likely->tell(*request), branch->tell());
    };
  };
  auto read_log_in = [&](const git::Repo* r) { return [log_args, r] { return read_log(*r, *log_args, std::nullopt); }; };
  using Resolving = parallel::Later<decltype(resolve_in(nullptr, nullptr, nullptr))>;
  using Reading = parallel::Later<decltype(read_log_in(nullptr))>;
  std::optional<Resolving> early_target;
  std::optional<Reading> early_log;
  if (early && resolves_early) early_target.emplace(resolve_in(&*early, &early_branch, &early_likely));
  if (early && log_args) early_log.emplace(read_log_in(&*early));
  // The title of a branch target tells whether the work tree is dirty: git's
  // status is asked for that beside the resolving.
  const bool asks_dirty = resolves_early && title_asks_dirty(*request);
  std::shared_future<bool> early_dirty;
  if (early && asks_dirty) early_dirty = ask_dirty(*early);

  // The repository (the start folder is checked there), its spooled events,
  // the agent, the review.
  NoRepoUnlessKnown no_repo{early_likely, read_likely};
  git::Repo repo = VT_TRY(git::Repo::open(start));
  const bool early_kept = early && early_answers_hold(start, repo);
  early_likely.known(early_kept ? std::optional<git::Repo>(repo) : std::nullopt);
  read_likely.known(repo);
  // Otherwise status's and diff's target is resolved here, while the review
  // is chosen, and log's reading (its target plays no part in the choice) is
  // started meanwhile too.
  std::optional<Resolving> target_read;
  std::optional<Reading> log_read;
  if (resolves_early && !early_kept) target_read.emplace(resolve_in(&repo, &read_branch, &read_likely));
  if (log_args && !early_kept) log_read.emplace(read_log_in(&repo));
  Resolving* resolving = early_kept && early_target ? &*early_target : target_read ? &*target_read : nullptr;
  LikelySides& likely = early_kept && early_target ? early_likely : read_likely;
  std::shared_future<bool> dirty;
  if (asks_dirty) dirty = early_kept && early_dirty.valid() ? early_dirty : ask_dirty(repo);
  Reading* reading = early_kept && early_log ? &*early_log : log_read ? &*log_read : nullptr;
  review::import_spools(repo);
  std::optional<review::Via> via = agent::detect();
  std::optional<std::optional<std::string>> current_branch;
  review::BranchHint checked_out;
  if (resolving && target::asks_current_branch(*request)) {
    current_branch = (early_kept ? early_branch : read_branch).taken.get();
    checked_out = *current_branch ? review::BranchHint::named(**current_branch) : review::BranchHint::detached();
  }
  review::ReviewStore store = choose_review(repo, cli.review, request, checked_out).with_via(via);
  if (cli.review) VT_TRY(check_review(repo, store, *cli.review));

  if (!via && skill_note_applies(cli.command)) setup::check_installed_skill(repo);

  Context ctx{repo, std::move(store), via, start, request, std::move(current_branch), std::move(dirty)};
  auto hint = [&](const Result<int>& r) {
    if (r) wait_hint(ctx.repo, ctx.store);
    return r;
  };
  return std::visit(
      [&](const auto& a) -> Result<int> {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, StatusArgs>) {
          auto resolved = VT_TRY(resolving->get());
          return hint(status(ctx, resolved, a, likely.early()));
        } else if constexpr (std::is_same_v<T, DiffArgs>) {
          auto resolved = VT_TRY(resolving->get());
          return diff(ctx, resolved, a);
        } else if constexpr (std::is_same_v<T, LogArgs>) {
          return log(a, reading->get());
        } else if constexpr (std::is_same_v<T, HistoryArgs>) {
          return history(ctx, a);
        } else if constexpr (std::is_same_v<T, CommentCommand>) {
          auto r = comment(ctx, a);
          if (std::holds_alternative<ShowArgs>(a.command)) return r;
          return hint(r);
        } else if constexpr (std::is_same_v<T, CommentsArgs>) {
          return hint(comments(ctx, a));
        } else if constexpr (std::is_same_v<T, ApplyArgs>) {
          return hint(apply(ctx, a));
        } else if constexpr (std::is_same_v<T, InboxArgs>) {
          return inbox(ctx, a);
        } else if constexpr (std::is_same_v<T, WaitArgs>) {
          return wait(ctx, a);
        } else if constexpr (std::is_same_v<T, SendArgs>) {
          return send(ctx, a);
        } else if constexpr (std::is_same_v<T, ExportArgs>) {
          return export_(ctx, a);
        } else {
          return fail("this command needs no repository");  // handled above
        }
      },
      cli.command.command);
}

}  // namespace cli
