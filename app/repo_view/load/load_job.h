#pragma once
// The background side of a tab's diff load: builds the diff of a review
// target (one early snapshot once 400 lines are modelled, then the finished
// diff or its error), reads a single commit's details on a thread of its own
// meanwhile, and hands every message on stamped with the sequence number of
// the load that made it, so that the tab applies only its newest load.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "git/runner.h"
#include "model/review_load.h"
#include "repo_view/meta/head_facts.h"
#include "target/target.h"

namespace load {

// One message of a load, with the load's sequence number.
struct LoadEnvelope {
  std::uint64_t sequence = 0;
  model::LoadMessage message;
};

// Hands a message to the tab; false once the tab takes no more.
using LoadSink = std::function<bool(LoadEnvelope)>;

struct LoadJob {
  git::Repo repo;
  std::optional<std::string> single_commit;  // the one commit shown, whose details are read too
  model::LoadInput input;
  model::DiffOptions options;
  target::Target target;
  std::shared_ptr<const model::DiffModel> previous;  // lends its unchanged files
  std::uint64_t status_generation = 0;               // the tab's, when the load started
  std::uint64_t sequence = 0;
  // A load of the branch's changes started with the metadata: it waits for
  // the metadata's HEAD and base answers, takes its target from them (the
  // chosen base, else the default one; `committed` as the scope says), and
  // ends without a message when one of them is missing, leaving the tab's
  // choice to the metadata.
  std::shared_ptr<meta::HeadFactsCell> head_facts;
  std::optional<std::string> chosen_base;
  bool committed = false;
  std::shared_ptr<std::atomic<bool>> dropped;  // set: the tab no longer wants this load
};

// Fills the job's target and HEAD from the facts; false when a base, the HEAD
// commit or the HEAD branch is missing (the job then has nothing to load).
bool take_head_facts(LoadJob& job, const std::optional<meta::HeadFacts>& facts);

// Runs the load on the calling thread: at most one Partial, then exactly one
// Done or Failed, each passed to `send` (from this thread or a helper thread
// of the load, never two at once).
void run_load_job(LoadJob job, const LoadSink& send);

// The first record of a single commit's details; none when git fails or prints nothing.
std::optional<git::CommitDetails> first_details(const git::Repo& repo, const std::string& id);

// Whether VANTREL_BENCH_LOAD is set (any value); read once per process.
bool bench_enabled();

// Whole milliseconds of a load duration.
std::uint64_t whole_ms(const model::LoadDuration& d);

// The timing line of an early snapshot: "early: N lines in M ms\n".
std::string early_line(const model::ReviewModel& early);

}  // namespace load
