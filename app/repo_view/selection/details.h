#pragma once
// The number of open comments written on each commit, which the history
// rows show, read from the review log in the background.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "git/runner.h"
#include "history/commit_record.h"

namespace selection {

using CommentCounts = std::map<std::string, std::uint64_t>;

// The open comments of the checked-out branch's review whose target is a
// commit ("commit:" and an id or a prefix of one), counted by the text after
// "commit:". A review that can't be read counts nothing.
CommentCounts comment_counts_job(const git::Repo& repo);

// The counts keyed by the listed commits' full ids: a key of 7 or more
// characters goes to the first commit whose id starts with it; shorter keys,
// and keys that start no id, stay as they are. Counts that meet are added.
CommentCounts counts_by_commit(const CommentCounts& counts, const std::vector<history::CommitRecord>& commits);

}  // namespace selection
