/*
 * Gathers a tab's metadata by running git queries side by side and folding their answers into
 * plain structs. The caller passes on what the first phase found, such as the HEAD id, the base
 * and the stashes, as input to the second. Within a phase each thread writes fields of its own, so
 * no lock is needed, and the end of the block that declares the threads joins them before the
 * result is returned. The remaining functions derive values such as badges and reachable rows from
 * lists already read.
 */
#include "repo_view/meta/phases.h"

#include <algorithm>
#include <charconv>
#include <thread>

#include "base/utf8.h"
#include "git/log_commits.h"
#include "git/index_copy.h"
#include "repo_view/refresh/index_stamp.h"
#include "stage/commit.h"
#include "target/resolve.h"

namespace meta {

namespace {

// Drops the error, so a HEAD that names no commit yet, as in a new repository, looks the same as a
// failed query.
std::optional<std::string> head_id_of(const git::Repo& repo) {
  auto id = git::resolve_commit(repo, "HEAD");
  if (!id) return std::nullopt;
  return std::move(*id);
}

}  // namespace

PhaseOne phase_one(const git::Repo& repo, HeadFactsPromise* facts) {
  PhaseOne p;
  std::optional<git::RefListing> refs;
  {
    // The refs' details, the status and the stashes: the first frame needs
    // none of them, so at an opening (with a promise) they start once the
    // facts the diff waits for are handed on, and leave git and the
    // processors to those questions until then.
    std::jthread listing, status, stashes;
    auto rest = [&] {
      listing = std::jthread([&] {
        if (auto r = git::list_refs(repo)) refs = std::move(*r);
      });
      // The stamp is taken before the status is read. If the index changes in between, the stamp
      // is older than the file and a later comparison can notice it; the other order would hide
      // the change.
      status = std::jthread([&] {
        p.operation = git::repo_operation(repo);
        p.index_stamp = refresh::index_stamp(repo.git_dir);
        p.status_at = std::chrono::steady_clock::now();
        p.status = git::status(git::with_reading_index(repo));
      });
      stashes = std::jthread([&] {
        if (auto s = git::stash_list(repo)) p.stashes = std::move(*s);
      });
    };
    if (!facts) rest();
    std::jthread branch([&] { p.head_branch = git::current_branch(repo); });
    std::jthread head([&] { p.head_id = head_id_of(repo); });
    // Written by the base thread and read only after its join. It is declared before that thread
    // so that it outlives it when the join is left to the end of the block.
    std::optional<target::BaseCommit> base_commit;
    std::jthread base([&] { p.default_base = target::default_base(repo, &base_commit); });
    if (facts) {
      branch.join();
      head.join();
      base.join();
      std::optional<std::string> base_id;
      if (base_commit) base_id = base_commit->id;
      // The three joins above must come first, since these fields are still being written until
      // then. They are copied, not moved, because the result returned to the caller needs them
      // too.
      facts->set(HeadFacts{p.head_branch, p.head_id, p.default_base, std::move(base_id)});
      rest();
    }
  }
  // All threads have been joined by now, so the listing is complete; if it failed, both lists stay
  // empty.
  if (refs) {
    p.branches = std::move(refs->branches);
    p.tags = std::move(refs->tags);
  }
  return p;
}

// On a detached HEAD no local branch is current, and the defaults come back: no name, nothing
// pushed.
Upstream upstream_of(const std::vector<git::RefRecord>& branches, const std::optional<std::string>& head_id) {
  Upstream u;
  auto it = std::find_if(branches.begin(), branches.end(), [](const git::RefRecord& r) { return r.current && !r.remote; });
  if (it == branches.end()) return u;
  u.name = it->upstream;
  u.gone = it->gone;
  u.ahead = it->ahead;
  u.behind = it->behind;
  // Being behind does not matter: ahead 0 and behind 3 still means that the upstream contains
  // HEAD.
  u.head_pushed = head_id && u.name && !u.gone && u.ahead == 0;
  return u;
}

std::optional<std::uint64_t> parse_count(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  // from_chars accepts no plus sign, so one is taken off here. " +12\n" gives 12, while "++5",
  // "-1", "12 3" and a number beyond 64 bits give none.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

std::pair<std::optional<std::uint64_t>, std::vector<history::CommitRecord>> load_commits(const git::Repo& repo,
                                                                                        const PhaseTwoInput& in) {
  std::optional<std::uint64_t> count;
  if (in.base) {
    // The range counts commits that the base has and HEAD lacks. The closing "--" keeps git from
    // taking the range for a path.
    if (auto out = git::run(repo, {"rev-list", "--count", "HEAD.." + *in.base, "--"}))
      count = parse_count(utf8::lossy(*out));
  }
  // Without a HEAD commit there is no history to list, but the count is still handed back, as it
  // is when the log fails.
  if (!in.head_id) return {count, {}};
  Result<std::vector<history::CommitRecord>> log;
  if (in.all_branches) {
    log = git::log_all_refs(repo, MAX_COMMITS);
  } else if (in.history_branch) {
    // Another branch's history: that branch alone.
    log = git::log_commits(repo, {*in.history_branch}, MAX_COMMITS);
  } else {
    std::vector<std::string> revs{"HEAD"};
    // The base and the upstream can be the same ref, which is then passed to git once.
    auto add = [&](const std::string& r) {
      if (std::find(revs.begin(), revs.end(), r) == revs.end()) revs.push_back(r);
    };
    // A count of 100 still lets the base in and 101 does not. An unknown count keeps it out as
    // well.
    if (in.base && count && *count <= MAX_AHEAD_IN_HISTORY) add(*in.base);
    // A gone upstream no longer names a commit, and passing it would make the whole log fail.
    if (in.upstream.name && !in.upstream.gone && in.upstream.behind <= MAX_AHEAD_IN_HISTORY) add(*in.upstream.name);
    log = git::log_commits(repo, revs, MAX_COMMITS);
  }
  if (!log) return {count, {}};
  return {count, graph::topo_order(std::move(*log), in.head_id)};
}

std::unordered_set<std::string> commit_set(const git::Repo& repo, const std::optional<std::string>& from) {
  std::unordered_set<std::string> set;
  if (!from) return set;
  auto out = git::run(repo, {"rev-list", *from + "..HEAD", "--"});
  if (!out) return set;
  std::string_view rest(*out);
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    // Without a final newline the search gives npos, and substr then takes the rest, so the last
    // id is kept before the loop ends.
    std::string_view line = rest.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty()) set.emplace(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return set;
}

std::vector<git::StashEntry> stash_counts(const git::Repo& repo, const PhaseTwoInput& in) {
  std::vector<git::StashEntry> kept;
  if (!in.head_branch) return kept;
  for (const auto& s : in.stashes) {
    // The limit applies to stashes kept, not to those looked at, so stashes of other branches take
    // up no room.
    if (kept.size() == MAX_STASHES) break;
    if (s.branch != in.head_branch) continue;
    git::StashEntry e = s;
    // Matched by id, since a stash's position shifts when another is pushed or dropped. An id
    // already counted saves a git call.
    auto seen = std::find_if(in.previous_stashes.begin(), in.previous_stashes.end(),
                             [&](const git::StashEntry& p) { return p.id == s.id; });
    e.files = seen != in.previous_stashes.end() ? seen->files : git::stash_file_count(repo, s.id);
    kept.push_back(std::move(e));
  }
  return kept;
}

// Starts all eight threads before waiting for any, so it takes about as long as its slowest query.
// The input is captured by reference and has to stay unchanged until the return.
PhaseTwo phase_two(const git::Repo& repo, const PhaseTwoInput& in) {
  PhaseTwo p;
  {
    std::jthread commits([&] { std::tie(p.base_count, p.commits) = load_commits(repo, in); });
    std::jthread own([&] { p.branch_commits = commit_set(repo, in.base); });
    std::jthread stashes([&] { p.stashes = stash_counts(repo, in); });
    std::jthread unpushed([&] {
      const Upstream& u = in.upstream;
      // With nothing ahead the set would be empty anyway, so git is not asked; a gone upstream
      // cannot form a range.
      if (u.name && !u.gone && u.ahead != 0) p.unpushed = commit_set(repo, u.name);
    });
    std::jthread undo([&] {
      if (in.head_id) p.undo_blocker = stage::undo_blocker(repo, *in.head_id, in.upstream.head_pushed);
    });
    std::jthread remotes([&] {
      std::optional<std::string_view> b;
      if (in.head_branch) b = *in.head_branch;
      p.remotes = remote::remote_config(repo, b);
    });
    std::jthread message([&] {
      if (in.head_id) p.last_message = stage::head_message(repo);
    });
    std::jthread templ([&] { p.commit_template = stage::commit_template(repo); });
  }
  return p;
}

RefLabels ref_labels(const std::vector<history::CommitRecord>& commits, const std::vector<git::RefRecord>& branches,
                     const std::vector<git::TagRecord>& tags, const std::optional<std::string>& head_branch,
                     const std::optional<std::string>& head_id) {
  std::unordered_set<std::string_view> ids;
  for (const auto& c : commits) ids.insert(c.id);
  auto remote_at = [&](const std::string& name, const std::string& id) {
    return std::any_of(branches.begin(), branches.end(),
                       [&](const git::RefRecord& r) { return r.remote && r.name == name && r.id == id; });
  };
  // Collected in a pass of its own, because a remote-tracking branch may be listed before the
  // local one that absorbs it. With main and origin/main on the same commit, a single badge main
  // carries origin/main as its upstream; on different commits each gets its own.
  std::unordered_set<std::string> in_step;
  for (const auto& b : branches)
    if (!b.remote && b.upstream && remote_at(*b.upstream, b.id)) in_step.insert(*b.upstream);

  RefLabels labels;
  auto text = [](const std::string& s) { return std::make_shared<const std::string>(s); };
  // The badge of a detached HEAD is added without checking that its commit is among those listed.
  if (!head_branch && head_id) labels[*head_id].push_back(RefLabel{text("HEAD"), nullptr, 0});
  for (const auto& b : branches) {
    if (!ids.contains(b.id)) continue;
    if (b.remote && in_step.contains(b.name)) continue;
    RefLabel l{text(b.name), nullptr, static_cast<std::uint8_t>(b.current && !b.remote ? 0 : b.remote ? 3 : 1)};
    if (!b.remote && b.upstream && remote_at(*b.upstream, b.id)) l.upstream = text(*b.upstream);
    labels[b.id].push_back(std::move(l));
  }
  for (const auto& t : tags)
    if (ids.contains(t.id)) labels[t.id].push_back(RefLabel{text(t.name), nullptr, 2});
  // The sort is stable, so badges of the same kind keep the order in which git listed them.
  for (auto& [id, list] : labels)
    std::stable_sort(list.begin(), list.end(), [](const RefLabel& a, const RefLabel& b) { return a.kind < b.kind; });
  return labels;
}

// No value means that the question does not arise, whereas an empty set means that no listed row
// is reachable, as when HEAD is missing or its commit is not among the rows.
std::optional<graph::IndexSet> head_reachable(const std::vector<history::CommitRecord>& commits,
                                              const std::unordered_set<std::string>& branch_commits,
                                              bool all_branches, const std::optional<std::string>& head_id) {
  if (!branch_commits.empty() || !all_branches) return std::nullopt;
  if (!head_id) return graph::IndexSet{};
  for (std::size_t i = 0; i < commits.size(); ++i)
    if (commits[i].id == *head_id) return graph::ancestors(commits, i);
  return graph::IndexSet{};
}

// Runs its queries one after another on the calling thread. On a branch the tags stay absent; on a
// detached HEAD a failed listing gives an empty list instead, so the two cases can be told apart.
LightRead light_read(const git::Repo& repo) {
  LightRead r;
  r.head_branch = git::current_branch(repo);
  if (!r.head_branch) {
    auto refs = git::list_refs(repo);
    r.tags = refs ? std::move(refs->tags) : std::vector<git::TagRecord>{};
  }
  r.index_stamp = refresh::index_stamp(repo.git_dir);
  r.status_at = std::chrono::steady_clock::now();
  r.status = git::status_no_preload(git::with_reading_index(repo));
  r.head_id = head_id_of(repo);
  r.default_base = target::default_base(repo);
  return r;
}

// An operation's list is used even when it is empty; the status is not consulted then.
std::vector<std::string> conflicted_paths(const std::optional<git::RepoOperation>& op, const git::StatusSummary& s) {
  return op ? op->conflicted : s.conflicted;
}

}  // namespace meta
