#include "repo_view/staging/job.h"

#include <algorithm>
#include <set>

#include "base/utf8.h"
#include "diff_view/line_paint/line_layout.h"
#include "discard/backup.h"
#include "discard/discard.h"
#include "discard/record.h"
#include "discard/requests.h"
#include "git/listings.h"
#include "i18n/i18n.h"
#include "repo_view/staging/quit.h"
#include "repo_view/staging/texts.h"
#include "stage/patch.h"
#include "stage/staging.h"

namespace staging {

bool has_conflict_markers(const git::Repo& repo, const std::string& path) {
  auto bytes = stage::read_regular_file(repo.top / path);
  if (!bytes) return false;
  for (std::string_view line : stage::file_lines(*bytes)) {
    if (diff_view::line_paint::is_conflict_marker(stage::shown_line(line))) return true;
  }
  return false;
}

std::vector<std::string> conflicts_with_markers(const git::Repo& repo, const std::vector<std::string>& paths) {
  const std::vector<std::string> conflicted = git::conflicted_paths(repo);
  const std::set<std::string> unmerged(conflicted.begin(), conflicted.end());
  std::vector<std::string> out;
  for (const std::string& p : paths) {
    if (unmerged.contains(p) && std::find(out.begin(), out.end(), p) == out.end() && has_conflict_markers(repo, p)) {
      out.push_back(p);
    }
  }
  return out;
}

namespace {

using Job = stage::StagingJob;

Outcome failed(Error e, SharedBackup done = nullptr) {
  Outcome o;
  o.kind = Outcome::Kind::Failed;
  o.error = std::move(e);
  o.backup = std::move(done);
  return o;
}

Outcome from_index(Result<void> r) { return r ? Outcome{} : failed(std::move(r).error()); }

Outcome from_discard(discard::DiscardResult r) {
  if (!r) {
    discard::DiscardFailure f = std::move(r).error();
    SharedBackup done;
    if (!f.done.empty()) done = std::make_shared<const discard::DiscardBackup>(std::move(f.done));
    return failed(std::move(f.error), std::move(done));
  }
  Outcome o;
  o.kind = Outcome::Kind::Discarded;
  o.backup = std::make_shared<const discard::DiscardBackup>(std::move(*r));
  return o;
}

// Whether a discard changed any file: a file that holds what it held before
// was not changed by it.
bool changed_any(const discard::DiscardBackup& backup) {
  return std::any_of(backup.files.begin(), backup.files.end(),
                     [](const discard::FileBackup& f) { return !discard::same_state(f.before, f.after); });
}

// A discard of files: its backup is on disk before the first file changes.
discard::DiscardResult discard_keeping_backup(const git::Repo& repo, const Job::DiscardFiles& request,
                                              const std::shared_ptr<DiscardRun>& run) {
  return discard::discard_files(repo, request.paths, [&](const discard::DiscardBackup& planned) -> Result<void> {
    if (run && !run->begin_changes()) return fail(i18n::t("flash-discard-dropped"));
    return discard::write_record(repo, planned, true);
  });
}

// A whole-file discard that changed nothing is told as such, never as done.
Outcome discard_files(const git::Repo& repo, const Job::DiscardFiles& request, const std::shared_ptr<DiscardRun>& run) {
  Outcome o = from_discard(discard_keeping_backup(repo, request, run));
  if (o.kind != Outcome::Kind::Discarded || request.paths.empty() || (o.backup && changed_any(*o.backup))) return o;
  std::set<std::string> distinct(request.paths.begin(), request.paths.end());
  if (distinct.size() == 1) {
    const std::string name = utf8::lossy(file_name(request.paths.front()));
    return failed(Error(i18n::t("flash-discarded-nothing-file", {{"name", name}})));
  }
  return failed(Error(i18n::t("flash-discarded-nothing")));
}

Error markers_error(const std::vector<std::string>& refused) {
  return Error(i18n::t("flash-still-has-markers",
                       {{"count", refused.size()}, {"name", std::string(file_name(refused.front()))}}));
}

Outcome stage_files(const git::Repo& repo, const Job::Files& request) {
  if (request.unstage) return from_index(stage::run_index_request(repo, request));
  const std::vector<std::string> refused = conflicts_with_markers(repo, request.paths);
  if (refused.empty()) return from_index(stage::run_index_request(repo, request));
  Job::Files rest{stage::without_paths(request.paths, refused), false};
  if (!rest.paths.empty()) {
    if (auto r = stage::run_index_request(repo, rest); !r) return failed(std::move(r).error());
  }
  return failed(markers_error(refused));
}

// The backup a discard-like job ended with replaces the record (a discard
// that stopped part way keeps what it did change); a discard that changed
// nothing leaves the record of the one before.
void keep_backup(const git::Repo& repo, const Outcome& o) {
  if (o.backup && (o.kind == Outcome::Kind::Discarded || o.kind == Outcome::Kind::Failed))
    (void)discard::write_record(repo, *o.backup);
}

Outcome run(const git::Repo& repo, const Job::Request& request, const std::shared_ptr<DiscardRun>& discard_run) {
  if (const auto* r = std::get_if<Job::Files>(&request)) return stage_files(repo, *r);
  if (const auto* r = std::get_if<Job::All>(&request)) {
    // Staging everything leaves every conflicted file to be marked resolved
    // by itself (the library skips them), so none is staged with markers in it.
    return from_index(stage::run_index_request(repo, *r));
  }
  if (const auto* r = std::get_if<Job::Lines>(&request)) return from_index(stage::run_index_request(repo, *r));
  if (const auto* r = std::get_if<Job::DiscardFiles>(&request)) return discard_files(repo, *r, discard_run);
  if (const auto* r = std::get_if<Job::DiscardLines>(&request)) return from_discard(discard::run_discard_request(repo, *r));
  if (const auto* r = std::get_if<Job::UndoDiscard>(&request)) {
    auto skipped = discard::run_discard_request(repo, *r);
    if (!skipped) return failed(std::move(skipped).error());
    // The record goes with the backup it holds (another tab's newer discard
    // keeps its own).
    if (auto kept = discard::read_record(repo); kept && r->backup && *kept == *r->backup)
      discard::remove_record(repo);
    Outcome o;
    o.kind = Outcome::Kind::Undone;
    o.skipped = std::move(*skipped);
    return o;
  }
  if (const auto* r = std::get_if<Job::TakeSide>(&request)) return from_discard(discard::run_discard_request(repo, *r));
  if (const auto* r = std::get_if<Job::RedoConflict>(&request)) return from_discard(discard::run_discard_request(repo, *r));
  return {};
}

}  // namespace

JobResult execute_job(const git::Repo& repo, const stage::StagingJob::Request& request,
                      const std::shared_ptr<DiscardRun>& discard_run) {
  JobResult out;
  out.outcome = run(repo, request, discard_run);
  keep_backup(repo, out.outcome);
  out.stamp = refresh::index_stamp(repo.git_dir);
  return out;
}

}  // namespace staging
