#pragma once
// The records of a branch's review: the events of the review log (one JSON
// line each), the folded comment threads and sends, and the marker of an agent
// that waits for feedback. The line form is the contract between the app and
// the command-line tool: writers produce exactly one form, readers are strict.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace review {

// ---- Enumerations (one byte in memory, their names in JSON) ----

enum class CommentKind : std::uint8_t { Comment, Question, Suggestion };
enum class Severity : std::uint8_t { Info, Minor, Major, Critical };
enum class Side : std::uint8_t { New, Old };
enum class Status : std::uint8_t { Open, Resolved, Dismissed };

// The name of a value as written in the log ("comment", "critical", "new", "resolved", ...).
std::string_view name(CommentKind v);
std::string_view name(Severity v);
std::string_view name(Side v);
std::string_view name(Status v);

// The value of a name (exact, case-sensitive, untrimmed), or none.
std::optional<CommentKind> parse_comment_kind(std::string_view s);
// The same for a word typed on the command line: an error "expected one of: "
// with the accepted names joined by ", " for any other text.
Result<CommentKind> parse_kind(std::string_view s);
Result<Severity> parse_severity(std::string_view s);
Result<Side> parse_side(std::string_view s);
Result<Status> parse_status(std::string_view s);

// ---- Nested records ----

// Which agent wrote an event or waits.
struct Via {
  std::string client;
  std::optional<std::string> session;
  friend bool operator==(const Via&, const Via&) = default;
};

// The text around a comment: the commented lines and up to 3 lines on each side.
struct Anchor {
  std::vector<std::string> lines;   // the commented lines, without line endings
  std::vector<std::string> before;  // up to 3 lines just above, top to bottom
  std::vector<std::string> after;   // up to 3 lines just below, top to bottom
  friend bool operator==(const Anchor&, const Anchor&) = default;
};

// A new place of a comment (the value of an edit's "moved" and "range").
struct Moved {
  std::uint32_t line = 0;      // first line, 1-based
  std::uint32_t end_line = 0;  // last line, inclusive
  Anchor anchor;
  friend bool operator==(const Moved&, const Moved&) = default;
};

// ---- Events ----
// Every event carries "id", "ts" (seconds since 1970, signed) and "author".

// A new comment.
struct AddEvent {
  std::string id;
  std::int64_t ts = 0;
  std::string author;
  CommentKind kind = CommentKind::Comment;
  std::optional<Severity> severity;
  std::string file;  // relative to the work tree's top, '/' separators
  Side side = Side::New;
  std::uint32_t line = 0;
  std::uint32_t end_line = 0;
  std::string body;
  std::optional<std::string> suggestion;  // an empty text suggests deleting the lines
  Anchor anchor;
  std::optional<std::string> target;  // key text of the review target
  std::optional<Via> via;
  // The file's name as its bytes, only where they are not UTF-8: `file`
  // then shows the name with U+FFFD (so that every reader can read the
  // line), and the bytes are written under "file_hex" in hexadecimal.
  std::optional<std::string> file_bytes;
  friend bool operator==(const AddEvent&, const AddEvent&) = default;
};

// An answer in a comment's thread.
struct ReplyEvent {
  std::string id;
  std::int64_t ts = 0;
  std::string author;
  std::string body;
  std::optional<Via> via;
  friend bool operator==(const ReplyEvent&, const ReplyEvent&) = default;
};

// A comment opened, resolved or dismissed.
struct StatusEvent {
  std::string id;
  std::int64_t ts = 0;
  std::string author;
  Status status = Status::Open;
  std::optional<Via> via;
  friend bool operator==(const StatusEvent&, const StatusEvent&) = default;
};

// A change to an existing comment; absent fields change nothing.
struct EditEvent {
  std::string id;
  std::int64_t ts = 0;
  std::string author;
  std::optional<std::string> body;
  std::optional<Moved> moved;  // new place after the suggestion was applied
  std::optional<std::string> suggestion;
  std::optional<Severity> severity;
  std::optional<Moved> range;  // moved to other lines, with a fresh anchor
  std::optional<Via> via;
  friend bool operator==(const EditEvent&, const EditEvent&) = default;
};

// Feedback sent to the agent ("id" is "h" and 6 hex digits).
struct HandoffEvent {
  std::string id;
  std::int64_t ts = 0;
  std::string author;
  std::optional<std::string> note;
  std::optional<std::string> tree;  // snapshot tree of the work tree, when one was taken
  friend bool operator==(const HandoffEvent&, const HandoffEvent&) = default;
};

// A handoff picked up by an agent ("id" names the handoff).
struct AckEvent {
  std::string id;
  std::int64_t ts = 0;
  std::string author;
  std::optional<Via> via;
  // A token unique to the process that wrote the ack, when it takes the
  // handoff in a race with other waiting agents: the first ack of a handoff
  // in the log decides which of them has it.
  std::optional<std::string> claim;
  friend bool operator==(const AckEvent&, const AckEvent&) = default;
};

// The kind of an event; also the position of its alternative.
enum class EventOp : std::uint8_t { Add, Reply, Status, Edit, Handoff, Ack };
std::string_view name(EventOp op);  // "add", "reply", "status", "edit", "handoff", "ack"

// One review event: a tagged union of the six alternatives, in this order.
struct Event {
  using Variant = std::variant<AddEvent, ReplyEvent, StatusEvent, EditEvent, HandoffEvent, AckEvent>;
  Variant v;

  Event() = default;
  Event(AddEvent e) : v(std::move(e)) {}
  Event(ReplyEvent e) : v(std::move(e)) {}
  Event(StatusEvent e) : v(std::move(e)) {}
  Event(EditEvent e) : v(std::move(e)) {}
  Event(HandoffEvent e) : v(std::move(e)) {}
  Event(AckEvent e) : v(std::move(e)) {}

  EventOp op() const { return static_cast<EventOp>(v.index()); }
  const std::string& id() const;
  std::int64_t ts() const;
  const std::string& author() const;
  // The writing agent, or null (always null for a handoff).
  const Via* via() const;

  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&v);
  }
  template <class T>
  T* get_if() {
    return std::get_if<T>(&v);
  }

  friend bool operator==(const Event&, const Event&) = default;
};

// One line of the log: the event and when the line was written.
struct LoggedEvent {
  Event event;
  std::optional<std::uint64_t> ts_us;  // microseconds since 1970; absent in old lines

  // The bytes of one log line: compact JSON in the fixed key order, "ts_us"
  // last, then one line feed. Cannot fail.
  static std::string to_line(const Event& event, std::uint64_t ts_us);
  // One log line (line ending removed) read strictly: unknown keys ignored,
  // repeated known keys, wrong types and trailing text rejected.
  static Result<LoggedEvent> from_line(std::string_view text);
  // The id of a line that holds an add event, read without making the
  // event: whole JSON whose "op" is "add" and whose "id" is a string (the
  // other fields unchecked). None for any other line.
  static std::optional<std::string> add_id(std::string_view line);

  friend bool operator==(const LoggedEvent&, const LoggedEvent&) = default;
};

// ---- Folded state ----

// One reply in a comment thread.
struct CommentReply {
  std::string author;
  std::int64_t ts = 0;
  std::string body;
  std::optional<Via> via;
  friend bool operator==(const CommentReply&, const CommentReply&) = default;
};

// The folded state of one comment thread.
struct Comment {
  std::string id;
  std::string author;
  std::int64_t created = 0;  // "ts" of the add event
  CommentKind kind = CommentKind::Comment;
  std::optional<Severity> severity;
  Status status = Status::Open;
  std::string file;
  Side side = Side::New;
  std::uint32_t line = 0;      // first line of the current place, 1-based
  std::uint32_t end_line = 0;  // last line of the current place, inclusive
  std::string body;
  std::optional<std::string> suggestion;
  std::vector<CommentReply> replies;  // in log order
  std::optional<std::string> target;
  std::optional<Via> via;
  Anchor anchor;                             // the text at the current place
  std::vector<std::string> commented_lines;  // the lines as commented (or last given a new range)
  std::optional<std::string> file_bytes;     // the bytes of `file` where they are not UTF-8

  // The file as git and the file system name it.
  const std::string& git_file() const { return file_bytes ? *file_bytes : file; }
  friend bool operator==(const Comment&, const Comment&) = default;
};

// One send to the agent, as the handoff history lists it.
struct Handoff {
  std::string id;
  std::string author;
  std::int64_t ts = 0;
  std::optional<std::string> note;
  std::vector<Event> events;       // the person's events since the previous send, in log order
  std::vector<std::string> acks;   // authors of the acks of this handoff, in log order
  friend bool operator==(const Handoff&, const Handoff&) = default;
};

// ---- Waiting marker ----

// The marker of an agent blocked waiting for feedback.
struct Waiting {
  std::string author;
  std::optional<Via> via;
  std::string branch;
  std::uint32_t pid = 0;
  std::int64_t since = 0;  // seconds since 1970

  // One compact JSON object, nothing after it (no line ending).
  static std::string to_json(const Waiting& waiting);
  // A marker file's whole content; white space around the object is allowed.
  static Result<Waiting> from_json(std::string_view bytes);

  friend bool operator==(const Waiting&, const Waiting&) = default;
};

}  // namespace review
