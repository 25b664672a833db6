#pragma once
// Putting a finished diff load on screen: what was loaded is recorded in the
// tab, the selection's title is made, the diff pane gets the model, its
// comments, the commit card and its empty text, a comment or file that was
// waiting for this diff is revealed, and the follow-up work starts (tag
// messages and signature of a shown commit, the handoff status). A failed
// load goes through the same door.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "repo_view/repo_view.h"

namespace selection {

using repo_view::LoadedDiff;
using repo_view::RepoView;

void apply_loaded_diff(RepoView& v, Result<LoadedDiff> outcome, bool keep_position, fw::Context<RepoView>& cx);

// The subject of a commit for titles: its subject when listed, "(no message)"
// for an empty one, else the first 8 characters of the id.
std::string commit_subject(const std::vector<history::CommitRecord>& commits, const std::string& id);

// The title of a Commits or History scope (a History title's counts are left
// for the caller to fill from the model); none for the other scopes.
std::optional<repo_view::SelectionTitle> selection_title(const repo_view::Scope& scope, std::uint64_t commit_count,
                                                         const std::vector<history::CommitRecord>& commits);

// The message id of the diff pane's empty text for a scope.
const char* empty_text_id(const repo_view::Scope& scope);

// (tag name, tag object id) of every annotated tag on the commit, in list order.
std::vector<std::pair<std::string, std::string>> tags_at_commit(const std::vector<git::TagRecord>& tags,
                                                                const std::string& commit_id);
// The tag entries of the pairs whose tag object is cached, in pair order.
std::vector<repo_view::TagEntry> cached_tag_entries(
    const std::vector<std::pair<std::string, std::string>>& pairs,
    const std::unordered_map<std::string, git::TagDetails>& tag_cache);

// The card of a shown commit: its details, its parents with their subjects
// when they are in the commit list, and its ref badges.
repo_view::CommitCard commit_card(const git::CommitDetails& details, const repo_view::RepoMeta& meta);

}  // namespace selection
