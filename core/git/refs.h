#pragma once
// Branches and tags: the ref listing, annotated tag details, the checked-out
// branch and revision lookups.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace git {

class Repo;

// One local or remote-tracking branch.
struct RefRecord {
  std::string name;  // without "refs/heads/" or "refs/remotes/"
  std::string id;
  bool remote = false;
  bool current = false;  // checked out in this Repo's work tree
  std::optional<std::string> upstream;
  bool gone = false;  // upstream configured but missing
  std::uint64_t ahead = 0;
  std::uint64_t behind = 0;
  std::int64_t commit_time = 0;
  std::optional<std::filesystem::path> worktree;  // where it is checked out, canonical

  bool operator==(const RefRecord&) const = default;
};

// One tag.
struct TagRecord {
  std::string name;  // without "refs/tags/"
  std::string id;    // the commit it names
  std::optional<std::string> tag_object;  // the annotated tag object; none when lightweight
  std::int64_t time = 0;

  bool operator==(const TagRecord&) const = default;
};

struct RefListing {
  std::vector<RefRecord> branches;  // local and remote-tracking, in git's order
  std::vector<TagRecord> tags;
};

// What is shown of one annotated tag.
struct TagDetails {
  std::string name;
  std::string tagger_name;
  std::string tagger_date;
  std::int64_t tagger_time = 0;
  std::string subject;
  std::string body;

  bool operator==(const TagDetails&) const = default;
};

// Every local branch, remote-tracking branch and tag.
Result<RefListing> list_refs(const Repo& repo);

// Details of the annotated tags among `names` (lightweight and missing tags
// are left out), in git's order.
Result<std::vector<TagDetails>> tag_details(const Repo& repo, const std::vector<std::string>& names);

// The branch checked out in the work tree; none when detached, unborn or on any failure.
std::optional<std::string> current_branch(const Repo& repo);

// The full id of the commit `rev` names (a tag gives its commit).
Result<std::string> resolve_commit(const Repo& repo, std::string_view rev);

// The text after the first "/" (origin/feature/x gives feature/x), or the whole text.
std::string_view strip_remote_name(std::string_view name);

// The full names of a local branch, a remote-tracking branch and a tag, as
// git reads them whatever else shares the short name: "refs/heads/<name>",
// "refs/remotes/<name>", "refs/tags/<name>".
std::string local_branch_ref(std::string_view name);
std::string remote_branch_ref(std::string_view name);
std::string tag_ref(std::string_view name);
// A ref's name without "refs/heads/", "refs/remotes/" or "refs/tags/"; any
// other text unchanged.
std::string_view short_ref_name(std::string_view ref);
// Whether `name` is the branch's name or its full ref name.
bool names_branch(const RefRecord& branch, std::string_view name);

// Parsers of the two listings' output, exposed for tests.
RefListing parse_ref_listing(std::string_view text);
std::vector<TagDetails> parse_tag_details(std::string_view text, const std::vector<std::string>& names);

// Refuses a revision or branch name from a user that git would read as an option.
Result<void> check_not_option(std::string_view what, std::string_view value);

// Small readers of git's output, shared by the query modules.
namespace textio {
// Lines ending at "\n" (a "\r" before it dropped); a last line without "\n" counts.
std::vector<std::string_view> split_lines(std::string_view text);
// Splits at `sep` into at most `limit` fields (0: no limit); the last field keeps the rest.
std::vector<std::string_view> split_fields(std::string_view text, char sep, std::size_t limit = 0);
bool all_digits(std::string_view s);
// An optional sign and decimal digits that fit in 64 bits; anything else reads as 0.
std::int64_t parse_i64(std::string_view s);
// Decimal digits only that fit in 64 bits; anything else reads as 0.
std::uint64_t parse_u64(std::string_view s);
// An optional "+" and decimal digits that fit in 64 bits; none for anything else.
std::optional<std::uint64_t> read_u64(std::string_view s);
// ASCII white space removed at both ends / at the end.
std::string_view trim(std::string_view s);
std::string_view trim_end(std::string_view s);
}  // namespace textio

}  // namespace git
