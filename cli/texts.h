#pragma once
// The text outputs the command handlers share: counted nouns, the review
// target's title, comment and thread texts, the pickup text of feedback, the
// text diff of one file, and the selections and orders of listed comments.
// Printers append to a text that the command writes once.

#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "anchor/anchor.h"
#include "base/error.h"
#include "diff/records.h"
#include "git/runner.h"
#include "review/records.h"
#include "review/store.h"
#include "target/resolve.h"

namespace cli {

// "1 file", "0 files", "2 files".
std::string plural(std::size_t n, std::string_view noun);

// The label of the target; a branch target asks git whether the work tree
// has uncommitted changes (a failing git counts as yes), unless `dirty` holds
// that answer already.
std::string target_title(const git::Repo& repo, const target::ResolvedTarget& resolved,
                         const std::shared_future<bool>& dirty = {});
// Whether the title of this target asks whether the work tree is dirty.
bool title_asks_dirty(const target::Target& target);
// git's answer to that question: whether `git status --porcelain` lists
// anything (a failing git counts as yes).
bool worktree_dirty(const git::Repo& repo);

// "Added 3fa91c on docs/guide.txt:12-14: Total of all items …"
std::string added_comment_text(const review::Comment& comment);

// A --suggest text ("-" reads standard input) or the text of --suggest-file
// (a relative one read from the start folder) less one final line feed;
// none without either.
Result<std::optional<std::string>> read_suggestion(const std::optional<std::string>& suggest,
                                                   const std::optional<std::filesystem::path>& suggest_file,
                                                   const std::filesystem::path& start, bool& stdin_used);

// ---- Threads and feedback ----

// The body up to its first line feed, without a carriage return before it.
std::string first_body_line(std::string_view body);
// " (file missing)", " (outdated)", "" or " (now at 20-22)".
std::string place_note(std::uint32_t stored_line, const std::optional<anchor::Relocation>& place);
void print_thread_head(std::string& out, const review::Comment& comment,
                       const std::optional<anchor::Relocation>& place);
void print_thread(std::string& out, const review::Comment& comment, const std::optional<anchor::Relocation>& place);
// "just now", "5 min ago", "3 h ago", "2 days ago" for an age in seconds.
std::string relative_time(std::int64_t age);
// now - then in seconds, held at the ends of the 64-bit range instead of
// overflowing (a stamp from a hand-edited or broken log can be anything).
std::int64_t age_seconds(std::int64_t now, std::int64_t then);
void print_feedback(std::string& out, const git::Repo& repo, std::span<const review::Handoff> handoffs,
                    std::span<const review::Comment> comments);
// The open comments whose last word (last reply, else the comment) a person wrote.
std::vector<review::Comment> human_last_word_threads(const review::ReviewStore& store,
                                                     std::span<const review::Comment> comments);
void print_no_feedback(std::string& out, const git::Repo& repo, const review::ReviewStore& store,
                       std::span<const review::Comment> comments);

// ---- Text diff ----

// One file's diff with both line numbers and the open comments inline.
void print_file_diff(std::string& out, const git::Repo& repo, const target::ResolvedTarget& resolved,
                     const diff::FileDiff& file, std::span<const review::Comment> comments);

// ---- Selections and orders ----

// The positions of the comments of the given status (any, when none) and
// file (any, when none), in order.
std::vector<std::size_t> selected_positions(std::span<const review::Comment> comments,
                                            std::optional<review::Status> status,
                                            const std::optional<std::string>& file);
void select_export_comments(std::vector<review::Comment>& comments, bool all);
using Placed = std::pair<review::Comment, std::optional<anchor::Relocation>>;
// Stable: by file bytes, then by the current first line (stored one without a place).
void sort_threads(std::vector<Placed>& threads);
// The order sort_threads gives threads held apart from their places: the
// positions into `comments` (and `places`, one per comment).
std::vector<std::size_t> thread_order(std::span<const review::Comment> comments,
                                      std::span<const std::optional<anchor::Relocation>> places);
// The same for the comments at the `picked` positions, with one place for
// each of those: positions into `picked` (and `places`).
std::vector<std::size_t> thread_order(std::span<const review::Comment> comments, std::span<const std::size_t> picked,
                                      std::span<const std::optional<anchor::Relocation>> places);
// The rank of each picked comment's file among their files, byte for byte
// (equal files, equal ranks): what those orders sort by first.
std::vector<std::uint32_t> file_ranks(std::span<const review::Comment> comments, std::span<const std::size_t> picked);
// thread_order with the files' ranks worked out beforehand.
std::vector<std::size_t> thread_order(std::span<const std::uint32_t> ranks, std::span<const review::Comment> comments,
                                      std::span<const std::size_t> picked,
                                      std::span<const std::optional<anchor::Relocation>> places);

}  // namespace cli
