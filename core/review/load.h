#pragma once
// Loading a branch's review: the log and every worktree's spool copy, read
// line by line (blank, repeated, torn, malformed and non-UTF-8 lines are
// skipped), ordered by time, with each comment's add moved ahead of follow-ups
// written in the same second. The entry point is ReviewStore::load_events.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "review/records.h"

namespace review {

struct ReviewStore;

// Orders read records (in reading order) into load order: a stable sort by
// "ts" then "ts_us" (absent as 0), then the add-first repair: a reply, status
// or edit sorted before its comment's first add of the same "ts" gets that add
// emitted just before it.
std::vector<Event> order_events(std::vector<LoggedEvent> records);
// The positions of read records in that load order.
std::vector<std::size_t> load_order(const std::vector<LoggedEvent>& records);

// The member of an old-side add as writers put it (no white space).
inline constexpr std::string_view OLD_SIDE_MARK = "\"side\":\"old\"";

// The records of a review as its files hold them: the log's lines in the
// order they were appended, then those of every worktree's spool, each line
// once (blank, repeated, torn and malformed lines skipped, as load_events
// skips them), not yet ordered by time. Unlike load order, this order never
// puts a line written later before one a reader has already seen in the
// log. Fails as load_events fails.
Result<std::vector<LoggedEvent>> read_records(const ReviewStore& store);

// The records of one or more texts, in order, through one set of seen lines.
class LineReader {
 public:
  // Takes every line of `text` (which must outlive the reader) that is not
  // blank and not seen before.
  void read(std::string_view text);
  // Makes read() also keep the lines that hold an old-side add in the
  // compact form writers produce (OLD_SIDE_MARK), unparsed, for old_side_lines.
  void watch_old_side() { watch_old_side_ = true; }
  // The lines kept so, in reading order (blank, repeated and unreadable
  // lines may be among them).
  const std::vector<std::string_view>& old_side_lines() const { return old_side_lines_; }
  // The lines taken so far that read as events (valid UTF-8, well-formed), in
  // reading order. Large inputs are parsed on several threads.
  std::vector<LoggedEvent> take();
  // The comment threads of the lines taken so far: what fold_comments makes
  // of order_events(take()), each comment made where its line is read.
  // `adds_read`, when given, is called as ReviewStore::comments calls it.
  std::vector<Comment> take_comments(const std::function<void(std::span<const Comment* const>)>& adds_read = {});

 private:
  // Whether each line taken is the first of its text (and marks it seen).
  std::vector<char> first_seen(const std::vector<std::size_t>& hashes);

  // A line with its hash, worked out once (on several threads for a large text).
  struct Seen {
    std::string_view line;  // null in a free slot (lines taken are never empty)
    std::size_t hash = 0;
  };
  std::vector<std::string_view> lines_;
  bool watch_old_side_ = false;
  std::vector<std::string_view> old_side_lines_;
  // The lines seen so far, in a table probed from their hashes; at most two thirds full.
  std::vector<Seen> seen_;
  std::size_t seen_count_ = 0;
};

// For tests: called each time the files of a review have been read, before
// their lines are parsed, with whether they were copied (else large ones
// are mapped). An empty function removes it.
void set_files_read_hook(std::function<void(bool copied)> hook);

// The fold's steps for one comment: made from its add (the texts moved out),
// and a reply, status change or edit applied to it (moved out too).
void comment_from_add(Comment& comment, AddEvent&& add);
void apply_follow_up(Comment& comment, Event&& event);

}  // namespace review
