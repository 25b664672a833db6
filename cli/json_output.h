#pragma once
// The JSON documents of the command handlers: the printer (one compact line
// per command, built whole before it is written), the records of a diff's
// target, and the records of review events and feedback entries.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "diff/records.h"
#include "git/runner.h"
#include "review/records.h"
#include "target/resolve.h"

namespace cli {

using Json = nlohmann::ordered_json;

// Writes bytes to standard output and flushes; a failed write (a closed
// pipe, a full disk) is an error, so callers can stop before doing more.
Result<void> write_out(std::string_view bytes);
// Writes the pieces one after another, then flushes, like write_out.
Result<void> write_out_pieces(std::span<const std::string> pieces);

// The compact text of a value and one line feed.
Result<std::string> json_text(const Json& value);
// Prints a value as one compact line on standard output.
Result<void> print_json(const Json& value);

// ---- Diff records ----
Json file_status_json(diff::FileStatus status);
// One file of a diff: old_path and new_path (null when absent), status,
// binary, untracked (when true), modes, similarity, counts, non_utf8 (when
// true), object ids, sizes, file_type (each when set), too_large and lfs
// (when true), hunks.
Json file_diff_json(const diff::FileDiff& file);
Json diff_files_json(std::span<const diff::FileDiff> files);
Json target_json(const target::ResolvedTarget& resolved);
// The compact text of diff_files_json(files), written straight from the
// records (the same bytes, without building the value first).
void append_diff_files_text(std::string& out, std::span<const diff::FileDiff> files);
// One file record of that list, without brackets or separator.
void append_diff_file_text(std::string& out, const diff::FileDiff& file);
// The same text in pieces to be written one after another: a file of many
// lines is cut into spans of at least `piece_lines` lines, written side by
// side on threads of their own.
void append_diff_file_pieces(std::vector<std::string>& pieces, const diff::FileDiff& file,
                             std::size_t piece_lines = 32768);

// ---- Review records ----
Json via_json(const review::Via& via);
Json anchor_json(const review::Anchor& anchor);
Json moved_json(const review::Moved& moved);
Json event_json(const review::Event& event);

// One feedback entry per handoff, appended to `out` in order.
void feedback_entry_json(std::span<const review::Handoff> handoffs, std::span<const review::Comment> comments,
                         const git::Repo& repo, Json& out);
// The feedback entries of the handoffs as one array.
Json feedback_json(const git::Repo& repo, std::span<const review::Handoff> handoffs,
                   std::span<const review::Comment> comments);

}  // namespace cli
