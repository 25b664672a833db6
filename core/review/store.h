#pragma once
// The review store: the handle on one branch's review log, the file and folder
// names, appending one event as one whole line (with the fallback spool in the
// work tree when the git folder can't be written), the import of spooled lines,
// the README, the discovery of all worktrees, and the author and id of new events.
//
// There are no file locks. Several processes append to one log at once; each
// line goes out in one write to a file opened for appending, so lines land
// whole, and readers skip anything blank, repeated or cut short.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "git/runner.h"
#include "platform/mapped_file.h"
#include "review/records.h"

namespace target {
struct Target;  // core/target: what a review compares
}

namespace review {

// What the caller knows about the checked-out branch.
struct BranchHint {
  enum class Kind : std::uint8_t { AskGit, Named, Detached };
  Kind kind = Kind::AskGit;
  std::string name;  // for Named

  static BranchHint ask_git() { return {}; }
  static BranchHint named(std::string branch) { return {Kind::Named, std::move(branch)}; }
  static BranchHint detached() { return {Kind::Detached, {}}; }
};

// The branch name used for a detached HEAD: all detached reviews share one log.
inline constexpr std::string_view DETACHED_BRANCH = "detached";

// The handle on one branch's review. A plain value: making one touches nothing.
struct ReviewStore {
  std::filesystem::path log_path;    // <common dir>/vantrel/reviews/<file name>
  std::string branch;                // as opened, unescaped
  std::filesystem::path spool_path;  // <work tree>/.vantrel/spool/<file name>
  git::Repo repo;
  std::optional<Via> via;  // the agent on whose behalf events are written; none for people

  // The store of a branch name. Writes nothing; reads nothing unless the
  // branch's plain file name is too long (see short_branch_file_name).
  static ReviewStore open(const git::Repo& repo, std::string_view branch);
  // The store of the checked-out branch, or of "detached".
  static ReviewStore open_current(const git::Repo& repo);
  // The store of the review a target belongs to: for a compare target the
  // compared branch (a local branch first, then a remote one without its
  // remote part); otherwise the hinted branch, or git's current branch.
  // Defined with the targets (core/target), which know their variants.
  static ReviewStore for_target(const git::Repo& repo, const target::Target& target,
                                const BranchHint& hint = BranchHint::ask_git());
  // for_target's rule with the compared branch given directly (null for a
  // target that is not a compare target).
  static ReviewStore for_compare_branch(const git::Repo& repo, const std::string* compare_branch,
                                        const BranchHint& hint = BranchHint::ask_git());

  // The same store writing on behalf of `agent` (any agent it had is dropped).
  ReviewStore with_via(std::optional<Via> agent) const& {
    ReviewStore s = *this;
    s.via = std::move(agent);
    return s;
  }
  ReviewStore with_via(std::optional<Via> agent) && {
    via = std::move(agent);
    return std::move(*this);
  }

  // The log's file name: the escaped branch and ".jsonl".
  std::string file_name() const;

  // Writes one event as one line, falling back to the spool when the log's
  // folder denies writing. The event is not changed.
  Result<void> append(const Event& event) const;

  // The events of the log and of every worktree's spool, in load order
  // (defined in review/load.cpp). Fails only when the log exists and can't be read.
  Result<std::vector<Event>> load_events() const;

  // The folded comment threads (defined in review/load.cpp).
  Result<std::vector<Comment>> comments() const;
  // The same, with `adds_read` told of the comments of every add line once
  // the lines are read and before they are folded: their file, side and
  // target are as they will be (repeated and superseded adds among them).
  // It runs on the calling thread and must not keep the pointers.
  Result<std::vector<Comment>> comments(const std::function<void(std::span<const Comment* const>)>& adds_read) const;
  // The same, with `old_side_seen` told first, once the files are read and
  // before their lines are parsed, of the comments of the add lines that a
  // quick look finds on the old side: the lines in the compact form that
  // writers produce (any other add on the old side is only among adds_read),
  // repeated and superseded ones among them. Both run on the calling thread
  // and must not keep the pointers.
  Result<std::vector<Comment>> comments(const std::function<void(std::span<const Comment* const>)>& old_side_seen,
                                        const std::function<void(std::span<const Comment* const>)>& adds_read) const;
  // What a new comment's id must steer clear of: the ids of the add events
  // of the log and the spools (defined in review/load.cpp), each once, in
  // reading order. Every comment's id is among them; an add line that is
  // whole JSON but not a valid event may add its id too (what
  // LoggedEvent::add_id gives), and so may a broken line that begins as
  // writers begin an add and ends the object. The files are read as
  // load_events reads them, a piece at a time, and fails as it fails.
  Result<std::vector<std::string>> comment_ids() const;
  // The one comment whose id begins with `prefix` (leading "#" removed).
  Result<Comment> find_comment(std::string_view prefix) const;

  // Whether an event could be written now (defined with the comment operations).
  Result<void> check_writable() const;
};

// The log file name of a branch: bytes other than ASCII letters, digits, "-",
// "." and "_" become "%XX" (upper-case hex); then ".jsonl".
std::string branch_file_name(std::string_view branch);

// The longest file name the system takes.
inline constexpr std::size_t MAX_FILE_NAME_BYTES = 255;
// The length of a shortened log file name: it leaves room for the suffix an
// import adds to a spool it moves aside.
inline constexpr std::size_t SHORT_FILE_NAME_BYTES = 180;

// The file name of a branch whose plain name (branch_file_name) is longer
// than a file name can be: the start of the plain name, "~" (which no plain
// name holds, so the two forms never meet), 32 hex digits of a hash of the
// whole branch name, ".jsonl"; at most SHORT_FILE_NAME_BYTES long. The
// store of such a branch uses it unless a log by the plain name exists.
std::string short_branch_file_name(std::string_view branch);

// The author of a new event: the explicit one when not blank, else
// VANTREL_AUTHOR (trimmed) when set and not blank, else the store's agent
// client, else git's user name.
std::string author(const ReviewStore& store, const git::Repo& repo,
                   std::optional<std::string_view> explicit_author = std::nullopt);

// git's user.name for the repository, or "you"; asked once per git dir per process.
std::string git_user_name(const git::Repo& repo);

// A fresh id of 6 lower-case hex digits that is no prefix of an existing id
// and has none of them as its prefix.
std::string new_id(std::span<const std::string> existing);

// The work-tree folders of all worktrees of the repository, sorted, without repeats.
std::vector<std::filesystem::path> worktree_dirs(const git::Repo& repo);

// Creates the folder of a file below a work tree's ".vantrel" folder and the
// ".vantrel/.gitignore" that keeps git away from it; a link in the place of
// either folder is refused, as append_to_file refuses it.
Result<void> ensure_local_dir(const std::filesystem::path& file_path);

// Writes <common dir>/vantrel/README.md (two folders above the log) when missing; never fails.
void write_readme(const std::filesystem::path& log_path);

// Copies the spooled lines of every worktree into their logs, removing each
// spool once it is copied; returns the number of lines appended.
std::size_t import_spools(const git::Repo& repo);

// The combined error of a write that failed in the log and in the spool.
Error write_error(const ReviewStore& store, const Error& log_error, const Error& spool_error);

// Appends bytes to a file with one write (parent folders created). Neither
// the file nor the review's own folders above it (".vantrel/<folder>" in a
// work tree, "vantrel/reviews" in a git folder) are reached through a
// symbolic link: one in their place is refused with an error that says so.
// Other errors carry the system's errno.
Result<void> append_to_file(const std::filesystem::path& path, std::string_view bytes);

// The system clock: whole seconds since 1970 (0 before), and microseconds (0 before).
std::int64_t now_unix_seconds();
std::uint64_t now_unix_micros();

// ---- Helpers shared by appending, import and loading ----

// The suffix of a spool file that an import has moved aside.
inline constexpr std::string_view ASIDE_SUFFIX = ".importing";

// The text without Unicode White_Space at either end; blank when nothing is left.
std::string_view trim_space(std::string_view s);
bool is_blank(std::string_view s);
// Appends the lines of a text: cut after each line feed, the line feed and a
// carriage return just before it removed; a last line without a line feed
// counts when it is not empty.
void split_lines(std::string_view text, std::vector<std::string_view>& out);
// A whole file's bytes; the error carries errno.
Result<std::string> read_whole(const std::filesystem::path& path);

// The longest line the review's readers take. A comment's line holds its
// body, its anchor lines and its suggestion, JSON-escaped: bodies of several
// megabytes (11 MB has been seen) are real and must read, even with much of
// the text escaped and a suggestion as large beside it. Anything longer than
// this is no comment anybody wrote; reading it would only hold memory.
inline constexpr std::size_t MAX_LINE_BYTES = std::size_t{64} << 20;

// A file of the review read with its over-long lines left out.
struct ReviewText {
  std::string text;
  std::size_t long_lines = 0;  // lines longer than the bound, left out whole
};

// Reads a file of the review (a log, a spool, a pointer file): only a
// regular file is read (a link to one is followed), and opening it never
// waits (a FIFO is refused, not opened for reading); any other kind of file
// is refused with an error that says what it is. Lines longer than
// `max_line` bytes (line feed not counted) are left out, line feed and all,
// and counted, so that memory holds the lines kept and one line more at
// most. Other errors carry errno.
Result<ReviewText> read_review_file(const std::filesystem::path& path, std::size_t max_line = MAX_LINE_BYTES);

// A file of the review as read_review_file reads it, where a large one is
// mostly left in the system's file cache (mapped, not copied): its text is
// `mapped` (whole lines) and then `rest.text`.
struct MappedReviewText {
  std::optional<platform::MappedFile> map;
  std::string_view mapped;
  ReviewText rest;
  // Whether the file lost mapped bytes while they were read (another process
  // shortened it): whatever was made of the text is in doubt, and the file
  // is to be read again.
  bool damaged() const { return map && map->damaged(); }
};
Result<MappedReviewText> map_review_file(const std::filesystem::path& path, std::size_t max_line = MAX_LINE_BYTES);

// Asks for large pages under the untouched room of a large buffer (the whole
// large pages inside it), so that filling it takes a few page faults instead
// of one for every 4 KiB. Only a hint: where the system has no large pages,
// or the room is small, nothing changes.
void advise_huge_pages(void* room, std::size_t bytes);

// Opens a file of the review for reading as read_review_file does; the
// descriptor is the caller's to close.
Result<int> open_review_file(const std::filesystem::path& path);

// Where the review's readers tell what they passed over (a line too long, a
// spool that is not a regular file). The standard error stream ("vantrel: "
// and the text) until set; set_warning_sink with an empty function restores it.
void set_warning_sink(std::function<void(std::string_view)> sink);
void warn(std::string_view text);
// <common dir>/vantrel/reviews and <work tree>/.vantrel/spool.
std::filesystem::path reviews_dir(const git::Repo& repo);
std::filesystem::path spool_dir(const std::filesystem::path& worktree);
// Whether `name` is a spool of `file_name` moved aside by an import.
bool is_aside_name(std::string_view name, std::string_view file_name);
// The log file name of a spool moved aside, or none when the name is not one.
std::optional<std::string> log_name_of_aside(std::string_view name);
// The names of the files below .vantrel/spool that git tracks in a work tree;
// none when git can't say.
std::optional<std::set<std::string>> tracked_spool_names(const std::filesystem::path& worktree);
// append_to_file for a spool: writes again when an import removed the file
// while the line went in.
Result<void> append_to_spool(const std::filesystem::path& path, std::string_view bytes);
// SipHash with c compression and d finalisation rounds (1-3 for ids).
std::uint64_t siphash(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1, std::string_view data);

}  // namespace review
