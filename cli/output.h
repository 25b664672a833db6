#pragma once
// Small pieces the command handlers share: the target request of the
// target options, the hint that tells an agent how to wait for feedback,
// the warnings after a comment is added, comment texts from standard input,
// path arguments made repository paths, the suffix of a file header, review
// events grouped by thread, and the texts of a few errors.
//
// Hints and warnings go to standard error and never change the exit status.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"
#include "cli/cli.h"
#include "diff/records.h"
#include "git/runner.h"
#include "review/records.h"
#include "review/store.h"
#include "target/resolve.h"
#include "target/target.h"

namespace cli {

// The target the options ask for: without --target the branch without a
// base, else target::parse of its text; --base sets the base of a branch
// target (an empty --base gives an empty base) and is ignored otherwise.
target::Target target_from_args(const TargetArgs& args);

// Frees `value` on a thread of its own that nothing waits for, so that a
// large value made for a command's output goes while the output is written;
// whatever is left when the process ends goes with the process. Freed at once
// when no thread can be started.
template <class T>
void release_later(T value) {
  try {
    std::thread([gone = std::move(value)] {}).detach();
  } catch (const std::system_error&) {
  }
}

// Writes "vantrel: {text}" and a line feed to standard error.
void warn(std::string_view text);

// An error's text made fit for one line of the terminal: every name in it
// (a stored or typed file path) as the listings write it (diff::quote_path),
// and whatever control or hidden character is left elsewhere escaped the
// same way, without the quotes.
std::string shown_error(std::string_view text, std::span<const std::string_view> names = {});

// "a-b" when a < b, else "a".
std::string line_range_text(std::uint32_t line, std::uint32_t end_line);

// When an agent runs the tool and none waits on the store's branch, tells it
// on standard error how to wait for the person's feedback.
void wait_hint(const git::Repo& repo, const review::ReviewStore& store);
// The hint's text, or none when no hint is due.
std::optional<std::string> wait_hint_text(const git::Repo& repo, const review::ReviewStore& store);

// What the warnings after `comment add` need. The cache holds one file diff
// (none: the file isn't in the diff) per path for one run of the command.
struct WarnContext {
  const git::Repo& repo;
  const target::ResolvedTarget& resolved;
  bool target_given = false;
  std::map<std::string, std::optional<diff::FileDiff>> cache;
};

// Fills the cache for these paths with one load of the diff (none for a path
// the diff doesn't hold, and for every path when it can't be loaded).
void preload_file_diffs(WarnContext& context, const std::vector<std::string>& paths);
// The diff of one path that the cache holds for it (what preload_file_diffs
// finds for the path alone).
std::optional<diff::FileDiff> load_file_diff(const git::Repo& repo, const target::ResolvedTarget& resolved,
                                             const std::string& file);

// Warns on standard error when the added comment sits on blank lines or on
// lines outside the review's changes; at most one warning.
void comment_warnings(WarnContext& context, const review::Comment& comment);
// The warning's text, or none.
std::optional<std::string> comment_warning_text(WarnContext& context, const review::Comment& comment);

// An option's text, or for exactly "-" all of standard input (UTF-8) less one
// final line feed. Standard input can be read once per command: `stdin_used`
// records it.
Result<std::string> read_text_arg(std::string_view text, bool& stdin_used);
// read_text_arg over an already opened descriptor in place of standard input.
Result<std::string> read_text_arg_from(std::string_view text, bool& stdin_used, int fd);

// A file argument as the process finds it: a relative one is read from the
// start folder (the -C folder, else the current one), as if the process had
// started there.
std::filesystem::path in_start_folder(const std::filesystem::path& start, const std::filesystem::path& file);

// A path argument as the path from the top of the work tree that git makes
// of it, "/" separated, read and refused as git::typed_work_tree_path reads
// and refuses it (from the start folder: the -C folder, else the current
// one). An empty argument is refused in git's words.
Result<std::string> normalize_path(const std::filesystem::path& top, const std::filesystem::path& start,
                                   std::string_view argument);

// What follows a file's path in text diffs: " (new)", " (renamed from a)"
// ..., then " [binary · PNG image · 1.0 KB]" and the like.
std::string file_header_text(const diff::FileDiff& file);

// One thread's events, in log order.
struct CommentEvents {
  std::string id;
  std::vector<review::Event> events;
  friend bool operator==(const CommentEvents&, const CommentEvents&) = default;
};
// The add, reply, status and edit events grouped by comment id, groups in
// the order of their first event; handoffs and acks are left out.
std::vector<CommentEvents> group_by_comment(std::span<const review::Event> events);

// Whether git's error text says the folder is outside any repository.
bool is_not_a_repository(std::string_view text);

// "expected a duration like 30s, 9m or 1h, not \"...\"" with the text quoted.
Error duration_error(std::string_view text);

// A --timeout text in seconds: digits with an optional unit s, m or h (white
// space around it ignored); 0 waits for ever. A value that doesn't fit in 64
// bits, also once multiplied by its unit, is an error.
Result<std::uint64_t> parse_timeout(std::string_view text);

}  // namespace cli
