#include "repo_view/load/load_job.h"

#include <signal.h>

#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "base/channel.h"
#include "diff_view/bench/bench.h"
#include "platform/memory.h"

namespace load {

std::optional<git::CommitDetails> first_details(const git::Repo& repo, const std::string& id) {
  auto d = git::commit_details(repo, {id});
  if (!d || d->empty()) return std::nullopt;
  return std::move(d->front());
}

bool take_head_facts(LoadJob& job, const std::optional<meta::HeadFacts>& facts) {
  if (!facts || !facts->head_id || !facts->head_branch) return false;
  std::optional<std::string> base = job.chosen_base ? job.chosen_base : facts->default_base;
  if (!base) return false;
  if (facts->default_base && facts->default_base_id && *base == *facts->default_base)
    job.input.base_hint = target::BaseCommit{*base, *facts->default_base_id};
  job.target = target::Target::branch(std::move(base), job.committed);
  job.input.head_hint = target::HeadState{facts->head_id, facts->head_branch};
  job.input.branch_hint = review::BranchHint::named(*facts->head_branch);
  return true;
}

void run_load_job(LoadJob job, const LoadSink& send) {
  if (job.head_facts && !take_head_facts(job, job.head_facts->wait())) return;
  if (job.dropped && job.dropped->load()) return;
  // Tests of the start-up's recovery make a load of one repository crash.
  if (const char* crash = std::getenv("VANTREL_TEST_CRASH_LOADING"); crash && *crash && job.repo.top == crash)
    ::raise(SIGSEGV);
  const std::uint64_t seq = job.sequence;
  std::optional<git::CommitDetails> details;
  std::thread details_thread;
  if (job.single_commit)
    details_thread = std::thread([&] { details = first_details(job.repo, *job.single_commit); });

  // The model build sends its early snapshot on a channel of the library; a
  // forwarder hands it on as soon as it comes, while the build goes on.
  auto [early_tx, early_rx] = channel::make<model::LoadMessage>();
  std::thread forwarder([&send, seq, rx = std::move(early_rx)]() mutable {
    while (auto m = rx.recv()) send(LoadEnvelope{seq, std::move(*m)});
  });

  Result<model::ReviewModel> built = [&] {
    model::LoadSender tx = std::move(early_tx);
    return model::load_review(job.repo, job.target, job.input, job.options, job.previous, &tx);
  }();  // the sender goes here, which ends the forwarder
  forwarder.join();
  if (details_thread.joinable()) details_thread.join();

  if (!built) {
    send(LoadEnvelope{seq, model::LoadMessage{model::LoadMessage::Failed{std::move(built.error())}}});
    return;
  }
  send(LoadEnvelope{seq, model::LoadMessage{model::LoadMessage::Done{std::move(*built), std::move(details),
                                                                       job.status_generation}}});
  // What the build held only while it ran (git's records of a whole diff)
  // goes back to the system, not kept for the next load.
  platform::release_free_memory();
}

bool bench_enabled() { return diff_view::bench::load_enabled(); }

std::uint64_t whole_ms(const model::LoadDuration& d) { return d.secs * 1000 + d.nanos / 1'000'000; }

std::string early_line(const model::ReviewModel& early) {
  std::uint64_t lines = early.model ? model::total_lines(early.model->files) : 0;
  return fmt::format("early: {} lines in {} ms\n", lines, whole_ms(early.load_duration));
}

}  // namespace load
