// vantrel status: the review's summary.
#include <fmt/format.h>

#include <system_error>
#include <thread>

#include "base/parallel.h"
#include "cli/commands/handlers.h"
#include "cli/json_output.h"
#include "cli/texts.h"
#include "diff/load.h"
#include "feedback/acks.h"
#include "git/refs.h"
#include "review/threads.h"

namespace cli {

namespace {

// The diff status counts: the whole tree, 3 lines of context, whitespace counted.
diff::LoadParams counted_diff(const git::Repo& repo, diff::SideSource old_side, diff::SideSource new_side) {
  return diff::LoadParams{repo, std::move(old_side), std::move(new_side), 3, false, true, {}};
}

// The callback gets one file at a time and keeps just its numbers, so no diff is held for the sum.
// If the load fails, VT_TRY returns its error and the totals so far are dropped.
Result<EarlyCounts::Counts> load_counts(const diff::LoadParams& params) {
  EarlyCounts::Counts c;
  VT_TRY(diff::load(params, [&](std::size_t, diff::FileDiff f) {
    ++c.files;
    c.additions += f.additions;
    c.deletions += f.deletions;
  }));
  return c;
}

}  // namespace

// Starts counting before the target is resolved, for two sides that take() later checks against
// the real ones. The thread works on this object's members, so the object must stay in place until
// the thread is joined.
EarlyCounts::EarlyCounts(git::Repo repo, diff::SideSource old_side, diff::SideSource new_side)
    : repo_(std::move(repo)), old_side_(std::move(old_side)), new_side_(std::move(new_side)) {
  try {
    thread_ = std::thread([this] {
      diff::LoadParams params = counted_diff(repo_, old_side_, new_side_);
      params.stop = &stop_;
      auto counted = load_counts(params);
      // No lock guards counts_ and loaded_: the thread writes one of them, and take() reads them
      // after join().
      if (counted) counts_ = *counted;
      else loaded_ = std::unexpected(std::move(counted).error());
    });
  } catch (const std::system_error&) {
    // no thread to spare: the diff is loaded once the target is resolved
  }
}

// Destroying a std::thread that is still joinable ends the program, so a count nobody took is
// joined here. The stop request comes first, to cut that wait short.
EarlyCounts::~EarlyCounts() {
  if (!thread_.joinable()) return;
  stop_.stop();
  thread_.join();
}

// An empty optional tells the caller to count for itself: no thread was started, its result was
// already taken, or it counted other sides. A filled one holds either the totals or the load's
// error.
std::optional<Result<EarlyCounts::Counts>> EarlyCounts::take(const diff::SideSource& old_side,
                                                             const diff::SideSource& new_side) {
  if (!thread_.joinable()) return std::nullopt;
  if (old_side != old_side_ || new_side != new_side_) {
    stop_.stop();  // waited for when dropped, while the right diff is loaded
    return std::nullopt;
  }
  thread_.join();
  if (!loaded_) return Result<Counts>(std::unexpected(loaded_.error()));
  return Result<Counts>(counts_);
}

Result<int> status(const Context& ctx, const target::ResolvedTarget& resolved, const StatusArgs& args,
                   EarlyCounts* early) {
  // The title's question to git, and the JSON form's current branch, don't
  // depend on the diff: they are asked while the diff is read.
  parallel::Later title([&] { return target_title(ctx.repo, resolved, ctx.worktree_dirty); });
  auto ask_branch = [&] { return git::current_branch(ctx.repo); };
  std::optional<parallel::Later<decltype(ask_branch)>> branch;
  if (args.json && !ctx.current_branch) branch.emplace(ask_branch);
  // The review log is read once, also while the diff is read.
  parallel::Later log([&] { return ctx.store.load_events(); });
  std::optional<Result<EarlyCounts::Counts>> counted;
  if (early) counted = early->take(resolved.old_side, resolved.new_side);
  // An error from the early count also fills the optional, so the next line returns it and the
  // diff isn't loaded a second time.
  if (!counted) counted = load_counts(counted_diff(ctx.repo, resolved.old_side, resolved.new_side));
  const auto [files, additions, deletions] = VT_TRY(std::move(*counted));
  auto events = VT_TRY(log.get());
  // Must come before fold_comments, which is given the events by move.
  std::size_t waiting = feedback::pending_handoffs(events).size();
  auto comments = review::fold_comments(std::move(events));
  std::size_t open = 0;
  std::size_t by_severity[4] = {0, 0, 0, 0};
  for (const auto& c : comments) {
    if (c.status != review::Status::Open) continue;
    ++open;
    // Comments without a severity count as open but enter no bucket, so the breakdown can add up
    // to less: 5 open with 1 major and 2 minor shows 3 of them in the parentheses.
    if (c.severity) ++by_severity[static_cast<int>(*c.severity)];
  }

  if (args.json) {
    Json o = Json::object();
    o["repo"] = ctx.repo.top.string();
    // branch was filled under this same condition, --json without a known current branch, so it
    // holds a value whenever get() is called on it.
    auto current = ctx.current_branch ? *ctx.current_branch : branch->get();
    o["branch"] = current ? Json(*current) : Json(nullptr);
    o["base"] = resolved.base ? Json(*resolved.base) : Json(nullptr);
    o["target"] = resolved.target.key();
    o["title"] = title.get();
    o["commits"] = resolved.commits.size();
    o["files"] = files;
    o["additions"] = additions;
    o["deletions"] = deletions;
    Json counts = Json::object();
    counts["open"] = open;
    counts["total"] = comments.size();
    o["comments"] = std::move(counts);
    o["feedback_waiting"] = waiting;
    o["review_file"] = ctx.store.log_path.string();
    VT_TRY(print_json(o));
    return 0;
  }

  // Written on its own so that it appears before title.get(), which may still be waiting for git.
  VT_TRY(write_out(fmt::format("repo:     {}\n", ctx.repo.top.string())));
  std::string out = fmt::format("reviewing {}\n", title.get());
  out += fmt::format("changes:  {}, +{} -{}\n", plural(files, "file"), additions, deletions);
  std::string breakdown;
  const review::Severity order[] = {review::Severity::Critical, review::Severity::Major, review::Severity::Minor,
                                    review::Severity::Info};
  for (auto s : order) {
    std::size_t n = by_severity[static_cast<int>(s)];
    if (!n) continue;
    if (!breakdown.empty()) breakdown += ", ";
    breakdown += fmt::format("{} {}", n, review::name(s));
  }
  if (!breakdown.empty()) breakdown = " (" + breakdown + ")";
  out += fmt::format("comments: {} open{}, {} total\n", open, breakdown, comments.size());
  if (waiting) out += "feedback: sent from the app and waiting for you; run `vantrel inbox`\n";
  VT_TRY(write_out(out));
  return 0;
}

}  // namespace cli
