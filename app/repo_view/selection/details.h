#pragma once
// What a shown commit and the history rows learn in the background: the
// details of the commit's annotated tags, its signature, and the number of
// open comments written on each commit.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "git/commits.h"
#include "git/refs.h"
#include "git/runner.h"
#include "history/commit_record.h"

namespace selection {

using CommentCounts = std::map<std::string, std::uint64_t>;

// git's details of the named annotated tags.
Result<std::vector<git::TagDetails>> tag_details_job(const git::Repo& repo, const std::vector<std::string>& names);

// git's check of the commit's signature; none when it isn't signed.
Result<std::optional<git::CommitSignature>> signature_job(const git::Repo& repo, const std::string& commit_id);

// The open comments of the checked-out branch's review whose target is a
// commit ("commit:" and an id or a prefix of one), counted by the text after
// "commit:". A review that can't be read counts nothing.
CommentCounts comment_counts_job(const git::Repo& repo);

// The counts keyed by the listed commits' full ids: a key of 7 or more
// characters goes to the first commit whose id starts with it; shorter keys,
// and keys that start no id, stay as they are. Counts that meet are added.
CommentCounts counts_by_commit(const CommentCounts& counts, const std::vector<history::CommitRecord>& commits);

// The error and its causes on one line, for the background failures that
// have no place in the tab.
std::string tag_failure_line(const Error& e);
std::string signature_failure_line(const std::string& commit_id, const Error& e);

}  // namespace selection
