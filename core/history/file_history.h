#pragma once
// The history of one file: the commits that changed it, newest first,
// followed across renames, each with its patch of the file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "diff/records.h"
#include "history/commit_record.h"
#include "history/log_parser.h"

namespace git {
class Repo;
}

namespace history {

struct HistoryOptions {
  std::optional<std::string> rev;  // where to start; HEAD when absent
  std::uint64_t limit = 0;         // most entries wanted; 0 counts as 1
  std::uint32_t context = 3;       // lines of context in the patches
  bool ignore_whitespace = false;
};

struct HistoryEntry {
  CommitRecord commit;
  std::vector<diff::FileDiff> files;  // the followed file's patches in this commit; never empty

  friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

struct HistoryList {
  std::vector<HistoryEntry> entries;  // newest first, at most the limit
  bool more = false;                  // older commits exist beyond the last entry

  friend bool operator==(const HistoryList&, const HistoryList&) = default;
};

// The limit actually used: 0 counts as 1, and the count asked of git (one
// more) always fits git's own counter.
std::uint64_t effective_limit(std::uint64_t limit);

// The log arguments for the history of `path` (already the path to follow).
std::vector<std::string> file_history_args(std::string_view path, const HistoryOptions& options);

// Reads the history of `path` (relative to the top, "/" between folders).
// Without a revision, a repository without commits gives an empty list, and
// a rename staged in the index is followed from its old path. A revision
// that starts with "-" is refused. When git fails, the log runs once more
// without text conversion.
Result<HistoryList> file_history(const git::Repo& repo, std::string_view path, const HistoryOptions& options);

// Runs git with exactly `args`, parses its log while git writes it, and
// refines binary files (content check, file type, blob sizes).
Result<HistoryList> parse_log_patches(const git::Repo& repo, const std::vector<std::string>& args,
                                      std::uint64_t limit, bool textconv);

// Adds one finished file patch: dropped past the limit, joined to the last
// entry when it is of the same commit, else a new entry.
void push_file_entry(std::uint64_t limit, std::vector<HistoryEntry>& entries, const NumberedCommit& current,
                     diff::FileDiff file);

// A binary file without a type that is neither a symbolic link nor a submodule.
bool needs_type_detection(const diff::FileDiff& file);

}  // namespace history
