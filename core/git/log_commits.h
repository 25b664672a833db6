#pragma once
// Commit lists: the commits reachable from a list of revisions, as git's log
// prints them, read into commit records.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "history/commit_record.h"
#include "history/record_fields.h"

namespace git {

class Repo;

// The ref-selection options a revision list may hold besides revisions:
// "--all", "--not", and "--branches", "--remotes", "--tags" (each also with
// "=pattern"). Every other text that starts with "-" is refused before git
// runs, so that no revision can turn into one of git's options.
bool allowed_revision_option(std::string_view text);

// The commits reachable from `revisions`, in git's order, at most `max_count`.
// Errors: a refused revision, or the failure of git::run (a GitError for a
// revision git does not know), with no partial list.
Result<std::vector<history::CommitRecord>> log_commits(const Repo& repo, const std::vector<std::string>& revisions,
                                                      std::uint64_t max_count);

// log_commits over HEAD, all local and remote branches and all tags.
Result<std::vector<history::CommitRecord>> log_all_refs(const Repo& repo, std::uint64_t max_count);

// The pieces of log output cut at every NUL; every piece is visited, an empty
// one after a final NUL included.
struct RecordPieces {
  explicit RecordPieces(std::string_view text) : rest(text) {}
  std::string_view rest;
  bool done = false;

  // The next piece, or none when all have been visited.
  std::optional<std::string_view> next();
};

// The next well-formed record of the pieces (leading line feeds dropped;
// empty pieces and pieces of fewer than seven fields skipped), or none when
// the pieces are used up.
std::optional<history::CommitRecord> parse_commit_record(RecordPieces& pieces);

// The next well-formed record of the pieces as views into the text, read as
// parse_commit_record reads it.
std::optional<history::RecordView> parse_record_view(RecordPieces& pieces);

// Every record of a whole log output as views into the text, in order.
std::vector<history::RecordView> parse_record_views(std::string_view text);

// Every record of a whole log output, in order.
std::vector<history::CommitRecord> parse_commit_records(std::string_view text);

}  // namespace git
