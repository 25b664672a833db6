/*
 * Passes each index request to the staging functions, with `unstage` choosing the direction, and
 * returns their failure.
 */
#include "stage/requests.h"

#include "base/utf8.h"
#include "stage/staging.h"

namespace stage {

bool is_index_request(const StagingJob::Request& request) { return request.index() <= 2; }

Result<void> run_index_request(const git::Repo& repo, const StagingJob::Files& request) {
  return request.unstage ? unstage_files(repo, request.paths) : stage_files(repo, request.paths);
}

Result<void> run_index_request(const git::Repo& repo, const StagingJob::All& request) {
  return request.unstage ? unstage_all(repo) : stage_all(repo);
}

Result<void> run_index_request(const git::Repo& repo, const StagingJob::Lines& request) {
  // Files handled before a failure stay changed; nothing here rolls them back.
  for (const FilePicks& file : request.files) {
    auto done = stage_lines(repo, file.path, file.untracked, file.lines, request.unstage);
    if (!done) {
      // The path is given as git names it; the message shows it as text.
      return fail(std::move(done).error().context(utf8::lossy(file.path)));
    }
  }
  return {};
}

}  // namespace stage
