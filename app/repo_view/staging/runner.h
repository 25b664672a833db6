#pragma once
// The staging job runner of a tab: one job at a time, its busy text once it
// has run for 150 ms, its outcome flashed (a discard with a 12-second offer
// to undo it), then the status refresh and the reload of a diff that shows
// the work tree.
//
// Templates over the tab type T, which holds the flash fields (flash.h) and
//   git::Repo repo;
//   std::optional<fw::Task<void>> staging_task;   // the running job; none when none runs
//   std::optional<std::string> staging_busy_text;
//   std::uint64_t staging_started_serial;  // a flash serial drawn when the running job started
//   staging::SharedBackup last_discard_backup;
// and answers, found by argument-dependent lookup in T's namespace:
//   void set_diff_staging_busy(T&, fw::Context<T>&, bool busy);
//       the diff view's staging-busy flag (notifying the diff view when it changes)
//   staging::DiffFiles discard_diff_files(T&, fw::Context<T>&);
//       the files of the diff on screen, which a whole-file discard's paths
//       are counted in (on the pool: a discard may name many thousand files)
//   void after_staging_job(T&, fw::Context<T>&, std::optional<refresh::IndexStamp>);
//       the index stamp, the generations, the status refresh and the reload rule

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "framework/app.h"
#include "framework/task.h"
#include "framework/timer.h"
#include "i18n/i18n.h"
#include "repo_view/flash.h"
#include "repo_view/staging/job.h"
#include "repo_view/staging/quit.h"
#include "repo_view/staging/texts.h"
#include "stage/requests.h"

namespace staging {

inline constexpr std::chrono::milliseconds BUSY_DELAY{150};

// What the task needs besides the job: copies, so the job never touches the
// tab. The job is shared, never copied, however many paths it holds.
struct TaskInput {
  git::Repo repo;
  std::shared_ptr<const stage::StagingJob::Request> request;
  JobTexts texts;
  // A whole-file discard: its texts are made on the pool, from the count of
  // the files of this diff that its paths name.
  bool count_on_pool = false;
  DiffFiles files;
  // A job that changes the work tree: a quit waits for it (quit.h).
  std::shared_ptr<DiscardRunEnd> discard_run;
};

// Whether the job changes the work tree; a discard of files can still be
// dropped whole until it begins to change them.
inline bool changes_work_tree(const stage::StagingJob::Request& r) {
  using J = stage::StagingJob;
  return std::holds_alternative<J::DiscardFiles>(r) || std::holds_alternative<J::DiscardLines>(r) ||
         std::holds_alternative<J::UndoDiscard>(r) || std::holds_alternative<J::TakeSide>(r) ||
         std::holds_alternative<J::RedoConflict>(r);
}

// The outcome applied to the tab (UI thread).
template <class T>
void apply_outcome(T& v, fw::Context<T>& cx, const JobTexts& texts, JobResult result) {
  // The slot empties; this task runs to its end.
  if (v.staging_task) v.staging_task->detach();
  v.staging_task.reset();
  v.staging_busy_text.reset();
  set_diff_staging_busy(v, cx, false);
  Outcome& o = result.outcome;
  switch (o.kind) {
    case Outcome::Kind::Done: break;
    case Outcome::Kind::Discarded:
      v.last_discard_backup = o.backup;
      repo_view::set_undo_flash(v, cx, texts.done.value_or(std::string()), repo_view::FlashOffer::UndoDiscard);
      break;
    case Outcome::Kind::Undone:
      v.last_discard_backup.reset();
      repo_view::set_flash(v, cx, undo_text(o.skipped, texts.undo_total, texts.undo_resolve_path));
      break;
    case Outcome::Kind::Failed:
      if (o.backup) {
        // A discard that stopped part way: the failure is told, and what it
        // did throw away can still be brought back.
        v.last_discard_backup = o.backup;
        repo_view::set_undo_flash(v, cx, o.error->to_string(), repo_view::FlashOffer::UndoDiscard);
      } else {
        repo_view::set_flash(v, cx, o.error->to_string());
      }
      break;
  }
  cx.notify();
  after_staging_job(v, cx, result.stamp);
}

// Shows the busy text once the job has run for the delay.
template <class T>
fw::Task<void> busy_timer(fw::App& app, fw::WeakEntity<T> weak, std::string busy, std::chrono::milliseconds delay) {
  return app.spawn([weak, busy = std::move(busy), delay](fw::App& app) -> fw::Task<void> {
    fw::Task<void> wait = fw::timer(delay);
    co_await wait;
    weak.update(app, [&](T& v, fw::Context<T>& cx) {
      if (!v.staging_task) return;
      // A quit that waits for the job has said so already.
      if (!v.staging_busy_text) v.staging_busy_text = busy;
      cx.notify();
      set_diff_staging_busy(v, cx, true);
    });
  });
}

// The job on the thread pool. A plain function: a lambda made inside the
// task's coroutine from a copy of its captures would be destroyed twice.
inline fw::Task<JobResult> spawn_job(fw::App& app, const TaskInput& input) {
  return app.background_spawn([repo = input.repo, request = input.request, run = input.discard_run] {
    return execute_job(repo, *request, run ? run->run() : nullptr);
  });
}

// The texts of a whole-file discard, counted on the pool.
inline fw::Task<JobTexts> spawn_texts(fw::App& app, const TaskInput& input) {
  return app.background_spawn([request = input.request, files = input.files] {
    std::size_t n = 0;
    if (const auto* d = std::get_if<stage::StagingJob::DiscardFiles>(request.get()))
      n = files ? count_files(d->paths, *files) : count_files(d->paths, {});
    return job_texts(*request, n);
  });
}

// The foreground task of one job: the job on the pool, the busy text after
// the delay, the outcome when the tab still lives.
template <class T>
fw::Task<void> job_task(fw::Context<T>& cx, TaskInput input, std::chrono::milliseconds delay) {
  return cx.spawn([input = std::move(input), delay](fw::WeakEntity<T> weak, fw::App& app) -> fw::Task<void> {
    JobTexts texts = input.texts;
    if (input.count_on_pool) {
      fw::Task<JobTexts> counted = spawn_texts(app, input);
      texts = co_await counted;
    }
    if (input.discard_run) {
      input.discard_run->run()->on_hold = [weak, busy = texts.busy](fw::App& app) {
        weak.update(app, [&](T& v, fw::Context<T>& cx) {
          v.staging_busy_text = i18n::t("stage-busy-quitting", {{"busy", busy}});
          cx.notify();
        });
      };
    }
    fw::Task<void> busy = busy_timer<T>(app, weak, texts.busy, delay);
    fw::Task<JobResult> job = spawn_job(app, input);
    JobResult result = co_await job;
    busy.cancel();
    weak.update(app, [&](T& v, fw::Context<T>& cx) { apply_outcome(v, cx, texts, std::move(result)); });
  });
}

// Runs a job for the tab, unless one runs already: then nothing is done and
// the person is told the tab is busy. Returns whether the job was started.
template <class T>
bool run_job(T& v, fw::Context<T>& cx, stage::StagingJob::Request request) {
  if (v.staging_task) {
    repo_view::set_flash(v, cx, i18n::t("flash-staging-busy"));
    return false;
  }
  TaskInput input;
  input.repo = v.repo;
  input.request = std::make_shared<const stage::StagingJob::Request>(std::move(request));
  if (std::holds_alternative<stage::StagingJob::DiscardFiles>(*input.request)) {
    // Counting thousands of paths is no work for the UI thread.
    input.count_on_pool = true;
    input.files = discard_diff_files(v, cx);
  } else {
    input.texts = job_texts(*input.request, 0);
  }
  if (changes_work_tree(*input.request))
    input.discard_run =
        begin_discard(cx.app(), std::holds_alternative<stage::StagingJob::DiscardFiles>(*input.request));
  // A flash shown from now on is newer than the job's busy text.
  v.staging_started_serial = repo_view::next_flash_serial();
  v.staging_task = job_task(cx, std::move(input), BUSY_DELAY);
  return true;
}

// Undoes the tab's last discard, or says there is none to undo.
template <class T>
bool undo_last_discard(T& v, fw::Context<T>& cx) {
  if (!v.last_discard_backup) {
    repo_view::set_flash(v, cx, i18n::t("flash-no-discard-to-undo"));
    return false;
  }
  return run_job(v, cx, stage::StagingJob::UndoDiscard{v.last_discard_backup});
}

}  // namespace staging
