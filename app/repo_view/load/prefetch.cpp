/*
 * Picks the diff a tab is likely to want next and builds it ahead of time. The choice works on the
 * tab's facts alone and runs no git, so the branch's changes leave it unresolved under a
 * placeholder request; the job resolves them, builds the diff and returns it with the target it
 * found. A failed build of the branch's changes can be recorded as a request that stops the choice
 * from offering them again at the same generation.
 */
#include "repo_view/load/prefetch.h"

#include <thread>

#include <fmt/format.h>

#include "model/file_lists.h"
#include "repo_view/load/contents.h"
#include "repo_view/load/load_job.h"

namespace load {

namespace {

std::optional<std::size_t> index_of(const std::vector<history::CommitRecord>& commits, const std::string& id) {
  for (std::size_t i = 0; i < commits.size(); ++i)
    if (commits[i].id == id) return i;
  return std::nullopt;
}

// None when the diff is already at hand, which lets the caller go on to its next candidate.
// Without a cached_or_shown function the commit counts as not cached.
std::optional<PrefetchChoice> commit_choice(const PrefetchFacts& f, const history::CommitRecord& c) {
  target::ResolvedTarget t = target::ResolvedTarget::for_history_commit(c);
  LoadRequest req = make_request(t, f.options, f.status_generation);
  if (f.cached_or_shown && f.cached_or_shown(req)) return std::nullopt;
  return PrefetchChoice{std::move(t), std::move(req), c.id.substr(0, 8), false};
}

}  // namespace

std::optional<PrefetchChoice> choose_prefetch(const PrefetchFacts& f) {
  static const std::vector<history::CommitRecord> none;
  const auto& commits = f.commits ? *f.commits : none;
  if (f.pending_commit)
    if (auto i = index_of(commits, *f.pending_commit))
      if (auto c = commit_choice(f, commits[*i])) return c;
  if (!f.viewed_commit) return std::nullopt;
  // With commits c0, c1, c2 and c1 viewed, c0 is tried, then c2, then the branch. A viewed commit
  // outside the list ends the search, the branch included.
  auto i = index_of(commits, *f.viewed_commit);
  if (!i) return std::nullopt;
  if (*i > 0)
    if (auto c = commit_choice(f, commits[*i - 1])) return c;
  if (*i + 1 < commits.size())
    if (auto c = commit_choice(f, commits[*i + 1])) return c;
  if (!f.base) return std::nullopt;
  if (f.last_all_request && f.last_all_request->generation == f.status_generation) return std::nullopt;
  LoadRequest placeholder =
      make_request(target::ResolvedTarget::commit("prefetch", std::nullopt, ""), f.options, f.status_generation);
  return PrefetchChoice{target::Target::branch(*f.base, false), std::move(placeholder), "branch", true};
}

// The generation is set by hand because make_request leaves it 0 when both sides are commits, and
// choose_prefetch compares it.
LoadRequest failed_branch_request(const model::DiffOptions& options, std::uint64_t generation) {
  LoadRequest r = make_request(target::ResolvedTarget::commit("prefetch-skip", std::nullopt, ""), options, 0);
  r.generation = generation;
  return r;
}

Result<PrefetchBuilt> run_prefetch_job(PrefetchJob job) {
  target::ResolvedTarget resolved;
  if (auto* r = std::get_if<target::ResolvedTarget>(&job.what)) {
    resolved = std::move(*r);
  } else {
    resolved = VT_TRY(target::resolve(std::get<target::Target>(job.what), job.repo, job.known_head));
  }
  // Declared before the thread that writes it, so that on an early exit the jthread joins before
  // this is destroyed.
  std::optional<git::CommitDetails> details;
  std::jthread details_thread;
  if (auto* c = resolved.target.get_if<target::Target::Commit>())
    details_thread = std::jthread([&, id = c->rev] { details = first_details(job.repo, id); });

  model::LoadInput input;
  input.resolved_target = resolved;
  input.branch_hint = job.head_branch ? review::BranchHint::named(*job.head_branch) : review::BranchHint::detached();
  Result<model::ReviewModel> built = model::load_prefetch(job.repo, resolved.target, input, job.options);
  if (built && built->model && built->model->total_lines <= PREFETCH_CONTENTS_LINES) {
    auto files = model::files_to_highlight(built->model->files);
    if (!files.empty()) load_contents_chunk(job.repo, built->target, *built->model, files);
  }
  // Joined before the error return as well as before the details are moved out.
  if (details_thread.joinable()) details_thread.join();
  if (!built) return std::unexpected(std::move(built.error()));
  return PrefetchBuilt{std::move(resolved), std::move(*built), std::move(details), std::move(job.label)};
}

std::string prefetch_line(const PrefetchBuilt& b) {
  std::uint64_t lines = b.diff.model ? b.diff.model->total_lines : 0;
  return fmt::format("prefetch: {} {} lines in {} ms\n", b.label, lines, whole_ms(b.diff.load_duration));
}

}  // namespace load
