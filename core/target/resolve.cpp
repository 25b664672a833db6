#include "target/resolve.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "base/parallel.h"
#include "git/refs.h"
#include "git/runner.h"
#include "git/snapshot.h"
#include "history/commit_record.h"
#include "review/handoff.h"
#include "review/store.h"

namespace target {

namespace {

std::string trimmed(std::string_view s) { return std::string(git::textio::trim(s)); }

std::string short_id(const SideSource& side) { return side.is_commit() ? side.id.substr(0, 8) : std::string(); }

std::string count_text(std::size_t n) { return fmt::format("{} commit{}", n, n == 1 ? "" : "s"); }

// A revision the user named, as a commit id. One that names no commit fails
// in the tool's words (git says nothing with --quiet); git's failure stays
// attached.
Result<std::string> named_commit(const git::Repo& repo, std::string_view rev) {
  auto id = git::resolve_commit(repo, rev);
  if (id) return id;
  return fail(id.error().in_words(fmt::format("{} doesn't name a commit of this repository", rev)));
}

// The old commit of a branch comparison, the merge base of `base` and `tip`
// or the base's own commit when there is none (unrelated histories), and the
// commits from it to `tip`. While git looks for the merge base, the commits
// from the base's own commit are listed: when the
// base is an ancestor of the tip (or the histories are unrelated) that commit
// is the old one and its list is the answer; otherwise the list from the merge
// base is made once that is known.
struct OldRange {
  std::string old;
  std::vector<std::string> commits;
};

// `own` is the base's own commit, resolved by the caller (named_commit).
// `on_old` hears the old commit once it is final, before its commits are listed.
Result<OldRange> old_range(const git::Repo& repo, std::string_view base, const Result<std::string>& own,
                           const std::string& tip, const RangeKnown& on_range,
                           const std::function<void(const std::string&)>& on_old) {
  parallel::Later merge([&] { return merge_base(repo, base, tip); });
  auto list_own = [&] { return rev_list(repo, *own + ".." + tip); };
  std::optional<parallel::Later<decltype(list_own)>> listed;
  if (own) {
    if (on_range) on_range(*own, tip);
    listed.emplace(list_own);
  }
  Result<std::string> mb = merge.get();
  if (!mb && !own) return std::unexpected(own.error());
  if (own && (!mb || *mb == *own)) {
    if (on_old) on_old(*own);
    // Not inside the braces: a failure returned from there would leave the
    // copy of the id, made first, never destroyed.
    std::vector<std::string> commits = VT_TRY(listed->get());
    return OldRange{*own, std::move(commits)};
  }
  if (on_range) on_range(*mb, tip);
  if (on_old) on_old(*mb);
  std::vector<std::string> commits = VT_TRY(rev_list(repo, *mb + ".." + tip));
  return OldRange{std::move(*mb), std::move(commits)};
}

// The review log a since-send comparison belongs to: the checked-out branch's,
// or the shared one of a detached HEAD.
std::string log_branch(const git::Repo& repo) {
  return git::current_branch(repo).value_or(std::string(review::DETACHED_BRANCH));
}

// The default base with the commit its candidate resolved to, when it is one
// of the candidates (none when it is the remote's default branch and no
// candidate of that name resolved).
struct FoundBase {
  std::string name;
  std::optional<std::string> id;
};

constexpr std::array<std::string_view, 6> BASE_CANDIDATES{"origin/main", "origin/master", "main",
                                                         "master",      "trunk",         "develop"};

// The commit of each candidate (none for one that names no commit), asked of
// one "git cat-file --batch-check", which reads each name as rev-parse does.
// When its answer can't be read, each is asked alone.
std::array<std::optional<std::string>, BASE_CANDIDATES.size()> candidate_commits(const git::Repo& repo) {
  std::array<std::optional<std::string>, BASE_CANDIDATES.size()> ids;
  std::string input;
  for (std::string_view name : BASE_CANDIDATES) input += fmt::format("{}^{{commit}}\n", name);
  auto out = git::run_with_input(repo, {"cat-file", "--batch-check=%(objectname)"}, std::move(input));
  if (out) {
    const auto lines = git::textio::split_lines(*out);
    if (lines.size() == ids.size()) {
      // A name that resolves gives its id alone; any other answer ("<name> missing") holds the name.
      for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::string_view line = git::textio::trim(lines[i]);
        if (!line.empty() && line.find_first_not_of("0123456789abcdef") == std::string_view::npos)
          ids[i] = std::string(line);
      }
      return ids;
    }
  }
  for (std::size_t i = 0; i < ids.size(); ++i)
    if (auto id = git::resolve_commit(repo, BASE_CANDIDATES[i])) ids[i] = std::move(*id);
  return ids;
}

// The questions of the default base. They don't depend on each other: git is
// asked all of them at once, and the answer is taken as soon as the answers
// before it in their order are in. The questions still running then are
// waited for when the query is dropped.
class DefaultBaseQuery {
 public:
  DefaultBaseQuery(const git::Repo& repo, const BranchKnown& on_branch)
      : remote_head_(RemoteHead{&repo}),
        current_branch_(CurrentBranch{&repo, &on_branch}),
        candidates_(Candidates{&repo}) {}

  std::optional<FoundBase> answer() {
    if (auto out = remote_head_.get()) {
      std::string name = trimmed(*out);
      if (!name.empty()) {
        std::optional<std::string> id;
        for (std::size_t i = 0; i < BASE_CANDIDATES.size(); ++i)
          if (BASE_CANDIDATES[i] == name) id = std::move(candidates_.get()[i]);
        return FoundBase{std::move(name), std::move(id)};
      }
    }
    const std::optional<std::string> current = current_branch_.get();
    auto ids = candidates_.get();
    for (std::size_t i = 0; i < BASE_CANDIDATES.size(); ++i) {
      if (current && *current == BASE_CANDIDATES[i]) continue;
      if (ids[i]) return FoundBase{std::string(BASE_CANDIDATES[i]), std::move(ids[i])};
    }
    return std::nullopt;
  }

 private:
  struct RemoteHead {
    const git::Repo* repo;
    Result<std::string> operator()() const {
      return git::run_text(*repo, {"symbolic-ref", "--quiet", "--short", "refs/remotes/origin/HEAD"});
    }
  };
  struct CurrentBranch {
    const git::Repo* repo;
    const BranchKnown* on_branch;
    std::optional<std::string> operator()() const {
      std::optional<std::string> branch = git::current_branch(*repo);
      if (*on_branch) (*on_branch)(branch);
      return branch;
    }
  };
  struct Candidates {
    const git::Repo* repo;
    std::array<std::optional<std::string>, BASE_CANDIDATES.size()> operator()() const {
      return candidate_commits(*repo);
    }
  };
  parallel::Later<RemoteHead> remote_head_;
  parallel::Later<CurrentBranch> current_branch_;
  parallel::Later<Candidates> candidates_;
};

Result<ResolvedTarget> resolve_branch(const Target& target, const Target::Branch& b, const git::Repo& repo,
                                      const std::optional<HeadState>& given_head, const RangeKnown& on_range,
                                      const BranchKnown& on_branch, const SidesKnown& on_sides = SidesKnown(),
                                      const std::optional<BaseCommit>& known_base = std::nullopt,
                                      const SidesKnown& on_likely = SidesKnown()) {
  // HEAD and the base (the default one, or the given one's own commit) are
  // asked of git side by side.
  std::optional<DefaultBaseQuery> query;
  if (!b.base) query.emplace(repo, on_branch);
  parallel::Later found_base([&] {
    std::optional<std::string> base = b.base;
    std::optional<Result<std::string>> own;
    if (!base) {
      // A candidate that resolved already names its commit: the same
      // question is not asked twice.
      if (auto found = query->answer()) {
        base = std::move(found->name);
        if (found->id) own = std::move(*found->id);
      }
    }
    if (base && !own && known_base && known_base->name == *base) own = known_base->id;
    if (base && !own) own = named_commit(repo, *base);
    return std::pair{std::move(base), std::move(own)};
  });
  const HeadState head_state = given_head ? *given_head : head(repo);
  const auto [base, own] = found_base.get();
  if (!head_state.id)
    return fail("this repository has no commits yet; review its uncommitted changes instead (`--target worktree`)");
  if (!base) return fail("couldn't find a base branch (tried origin/HEAD, main, master); pass one explicitly");
  const SideSource new_side = b.committed ? SideSource::commit(*head_state.id) : SideSource::worktree();
  const auto on_old = [&](const std::string& old) {
    if (on_sides) on_sides(SideSource::commit(old), new_side);
  };
  // The first range told starts at the base's own commit (or, when that did
  // not resolve, at the merge base): the likely old side.
  bool told_likely = false;
  const RangeKnown tell_range = [&](const std::string& from, const std::string& to) {
    if (on_likely && !std::exchange(told_likely, true)) on_likely(SideSource::commit(from), new_side);
    if (on_range) on_range(from, to);
  };
  OldRange range = VT_TRY(old_range(repo, *base, *own, *head_state.id, tell_range, on_old));
  ResolvedTarget r;
  r.target = target;
  r.old_side = SideSource::commit(std::move(range.old));
  r.new_side = new_side;
  r.base = base;
  r.commits = std::move(range.commits);
  r.branch = head_state.branch.value_or("HEAD");
  return r;
}

Result<ResolvedTarget> resolve_commit_target(const Target& target, const Target::Commit& c, const git::Repo& repo) {
  std::string id = VT_TRY(named_commit(repo, c.rev));
  std::optional<std::string> parent;
  if (auto p = git::resolve_commit(repo, id + "^")) parent = std::move(*p);
  std::string subject;
  if (auto s = git::run_text(repo, {"log", "-1", "--format=%s", "--end-of-options", id})) subject = trimmed(*s);
  ResolvedTarget r = ResolvedTarget::commit(std::move(id), std::move(parent), std::move(subject));
  r.target = target;
  return r;
}

Result<ResolvedTarget> resolve_range(const Target& target, const Target::Range& range, const git::Repo& repo,
                                     const RangeKnown& on_range) {
  std::string to = VT_TRY(named_commit(repo, range.to));
  // The empty tree is no commit: it is taken as it is and never resolved.
  std::string from = range.from;
  if (from != EMPTY_TREE) from = VT_TRY(named_commit(repo, range.from));
  if (on_range) on_range(from, to);
  std::vector<std::string> commits = VT_TRY(rev_list(repo, from == EMPTY_TREE ? to : from + ".." + to));
  ResolvedTarget r = ResolvedTarget::range(std::move(from), std::move(to), std::move(commits));
  r.target = target;
  return r;
}

Result<ResolvedTarget> resolve_compare(const Target& target, const Target::Compare& c, const git::Repo& repo,
                                       const RangeKnown& on_range) {
  parallel::Later own([&] { return named_commit(repo, c.base); });
  std::string tip = VT_TRY(named_commit(repo, c.branch));
  OldRange range = VT_TRY(old_range(repo, c.base, own.get(), tip, on_range, {}));
  ResolvedTarget r = ResolvedTarget::range(std::move(range.old), std::move(tip), std::move(range.commits));
  r.target = target;
  return r;
}

Result<ResolvedTarget> resolve_since_send(const Target& target, const git::Repo& repo) {
  const review::ReviewStore store = review::ReviewStore::open(repo, log_branch(repo));
  const review::SentTree sent = review::last_sent_tree(store, repo);
  switch (sent.kind) {
    case review::SentTree::Kind::NothingSent:
      return fail(fmt::format(
          "nothing has been sent to an agent from {} yet; review the branch instead (`--target branch`)",
          store.branch));
    case review::SentTree::Kind::NoSnapshot:
      return fail(fmt::format("the last send from {} didn't keep a snapshot of the files to compare with; "
                              "review the branch instead (`--target branch`)",
                              store.branch));
    case review::SentTree::Kind::Tree: break;
  }
  return ResolvedTarget::since_send(repo, target, sent.tree, store.branch);
}

Result<ResolvedTarget> resolve_sent(const Target& target, const Target::Sent& s, const git::Repo& repo) {
  const std::string gone = fmt::format("the files sent as {} are no longer kept", s.tree.substr(0, 8));
  // The tree text comes from a user or a comment: git must never read it as an option.
  if (s.tree.empty() || s.tree.starts_with('-')) return fail(gone);
  if (!git::run(repo, {"cat-file", "-e", "--end-of-options", s.tree + "^{tree}"})) return fail(gone);
  return ResolvedTarget::since_send(repo, target, s.tree, log_branch(repo));
}

// Old side HEAD (the empty tree without a commit), new side `new_side`.
ResolvedTarget against_head(const Target& target, const git::Repo& repo, SideSource new_side) {
  ResolvedTarget r;
  r.target = target;
  auto id = git::resolve_commit(repo, "HEAD");
  r.old_side = SideSource::commit(id ? std::move(*id) : std::string(EMPTY_TREE));
  r.new_side = std::move(new_side);
  return r;
}

}  // namespace

ResolvedTarget ResolvedTarget::commit(std::string id, std::optional<std::string> parent, std::string subject) {
  ResolvedTarget r;
  r.target = Target::commit(id);
  r.old_side = SideSource::commit(parent ? std::move(*parent) : std::string(EMPTY_TREE));
  r.new_side = SideSource::commit(id);
  r.commits = {std::move(id)};
  r.subject = std::move(subject);
  return r;
}

ResolvedTarget ResolvedTarget::range(std::string from, std::string to, std::vector<std::string> commits) {
  ResolvedTarget r;
  r.target = Target::range(from, to);
  r.old_side = SideSource::commit(std::move(from));
  r.new_side = SideSource::commit(std::move(to));
  r.commits = std::move(commits);
  return r;
}

ResolvedTarget ResolvedTarget::for_history_commit(const history::CommitRecord& record) {
  std::optional<std::string> parent;
  if (!record.parents.empty()) parent = record.parents.front();
  return commit(record.id, std::move(parent), record.subject);
}

Result<ResolvedTarget> ResolvedTarget::since_send(const git::Repo& repo, Target target, std::string sent_tree,
                                                  std::string log_branch) {
  git::Snapshot snap = VT_TRY(git::snapshot_tree(repo));
  ResolvedTarget r;
  r.target = std::move(target);
  r.old_side = SideSource::commit(std::move(sent_tree));
  r.new_side = SideSource::commit(std::move(snap.tree));
  r.branch = std::move(log_branch);
  return r;
}

std::string ResolvedTarget::label(bool with_uncommitted) const {
  switch (target.kind()) {
    case Target::Kind::Branch: {
      const auto& b = *target.get_if<Target::Branch>();
      std::string out = fmt::format("{} vs {} ({}", branch.value_or("HEAD"), git::short_ref_name(base.value_or("")),
                                    count_text(commits.size()));
      if (with_uncommitted && !b.committed) out += " + uncommitted";
      out += ")";
      return out;
    }
    case Target::Kind::Worktree: return "Uncommitted changes";
    case Target::Kind::Staged: return "Staged changes";
    case Target::Kind::Unstaged: return "Unstaged changes";
    case Target::Kind::Commit: return short_id(new_side) + " " + subject.value_or("");
    case Target::Kind::Range:
      return fmt::format("{}..{} ({})", short_id(old_side), short_id(new_side), count_text(commits.size()));
    case Target::Kind::Compare: {
      const auto& c = *target.get_if<Target::Compare>();
      // The app names picked branches by their full refs; people read the short names.
      return fmt::format("{} vs {} ({})", git::short_ref_name(c.branch), git::short_ref_name(c.base),
                         count_text(commits.size()));
    }
    case Target::Kind::SinceSend: return "Since last send";
    case Target::Kind::Sent: return "Since the send of " + short_id(old_side);
  }
  return {};
}

Result<ResolvedTarget> resolve(const Target& target, const git::Repo& repo, const std::optional<HeadState>& head_state) {
  return resolve(target, repo, head_state, RangeKnown());
}

Result<ResolvedTarget> resolve(const Target& target, const git::Repo& repo, const std::optional<HeadState>& head_state,
                               const RangeKnown& on_range) {
  return resolve(target, repo, head_state, on_range, BranchKnown());
}

bool asks_current_branch(const Target& target) {
  const auto* b = target.get_if<Target::Branch>();
  return b && !b->base;
}

Result<ResolvedTarget> resolve(const Target& target, const git::Repo& repo, const std::optional<HeadState>& head_state,
                               const RangeKnown& on_range, const BranchKnown& on_branch) {
  switch (target.kind()) {
    case Target::Kind::Branch:
      return resolve_branch(target, *target.get_if<Target::Branch>(), repo, head_state, on_range, on_branch);
    case Target::Kind::Worktree: return against_head(target, repo, SideSource::worktree());
    case Target::Kind::Staged: return against_head(target, repo, SideSource::index());
    case Target::Kind::Unstaged: {
      ResolvedTarget r;
      r.target = target;
      r.old_side = SideSource::index();
      r.new_side = SideSource::worktree();
      return r;
    }
    case Target::Kind::Commit: return resolve_commit_target(target, *target.get_if<Target::Commit>(), repo);
    case Target::Kind::Range: return resolve_range(target, *target.get_if<Target::Range>(), repo, on_range);
    case Target::Kind::Compare: return resolve_compare(target, *target.get_if<Target::Compare>(), repo, on_range);
    case Target::Kind::SinceSend: return resolve_since_send(target, repo);
    case Target::Kind::Sent: return resolve_sent(target, *target.get_if<Target::Sent>(), repo);
  }
  return fail("unknown review target");
}

Result<ResolvedTarget> resolve_telling_sides(const Target& target, const git::Repo& repo,
                                             const std::optional<HeadState>& head_state, const SidesKnown& on_sides,
                                             const std::optional<BaseCommit>& base, const SidesKnown& on_likely) {
  if (const auto* b = target.get_if<Target::Branch>())
    return resolve_branch(target, *b, repo, head_state, RangeKnown(), BranchKnown(), on_sides, base, on_likely);
  return resolve(target, repo, head_state);
}

std::vector<std::string> diff_endpoints(const ResolvedTarget& resolved) {
  return diff_endpoints(resolved.old_side, resolved.new_side);
}

HeadState head(const git::Repo& repo) {
  HeadState state;
  if (auto out = git::run_text(repo, {"rev-parse", "HEAD", "--symbolic-full-name", "HEAD", "--"})) {
    const auto lines = git::textio::split_lines(*out);
    if (!lines.empty() && !trimmed(lines[0]).empty()) {
      state.id = trimmed(lines[0]);
      if (lines.size() > 1) {
        const std::string full = trimmed(lines[1]);
        constexpr std::string_view HEADS = "refs/heads/";
        if (full.starts_with(HEADS)) state.branch = full.substr(HEADS.size());
      }
      return state;
    }
  }
  state.branch = git::current_branch(repo);
  return state;
}

std::optional<std::string> default_base(const git::Repo& repo) { return default_base(repo, nullptr); }

std::optional<std::string> default_base(const git::Repo& repo, std::optional<BaseCommit>* commit) {
  const BranchKnown nobody;
  DefaultBaseQuery query(repo, nobody);
  auto found = query.answer();
  if (!found) return std::nullopt;
  if (commit && found->id) *commit = BaseCommit{found->name, *found->id};
  return std::move(found->name);
}

Result<std::string> merge_base(const git::Repo& repo, std::string_view a, std::string_view b) {
  std::string out = VT_TRY(git::run_text(repo, {"merge-base", "--end-of-options", std::string(a), std::string(b)}));
  return trimmed(out);
}

Result<std::vector<std::string>> rev_list(const git::Repo& repo, std::string_view range) {
  std::string out = VT_TRY(git::run_listing(repo, {"rev-list", "--end-of-options", std::string(range), "--"}));
  std::vector<std::string> ids;
  for (std::string_view line : git::textio::split_lines(out)) ids.emplace_back(line);
  return ids;
}

}  // namespace target
