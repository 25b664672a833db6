/*
 * Builds the plain text that the commands print for people and agents: titles, comment threads,
 * feedback, and diffs with comments set inline. The printing functions append to a string given by
 * the caller and write to no stream themselves, so the caller decides where the text goes. Stored
 * comments carry the line they were made on; a relocation, worked out by a locator or a text
 * placer, says where that line is now, and both the notes in the text and the thread order use it.
 * The orders at the end return positions instead of moving comments, except sort_threads, which
 * rearranges its own vector. Lists of comments, picked positions and places run in parallel and
 * have to match in length.
 */
#include "cli/texts.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <ctime>
#include <iterator>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

#include "base/parallel.h"
#include "base/utf8.h"
#include "cli/output.h"
#include "cli/records_json.h"
#include "diff/header.h"
#include "platform/process.h"

namespace cli {

namespace {

// The result is a view into `s`, so the text behind it has to outlive it. Only ASCII white space
// is removed.
std::string_view trim(std::string_view s) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Brings its own trailing space, so callers put it straight before the kind and a comment without
// a severity leaves no double space.
std::string severity_text(const std::optional<review::Severity>& s) {
  return s ? std::string(review::name(*s)) + " " : std::string();
}

// Every line feed followed by `indent`.
std::string indented(std::string_view text, std::string_view indent) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out.push_back(c);
    if (c == '\n') out.append(indent);
  }
  return out;
}

// Lines split at line feeds, a carriage return before a line feed dropped, no
// line after a final line feed.
std::vector<std::string_view> body_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      // The last line has no line feed, so a carriage return at its end belongs to the text and
      // stays.
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = nl + 1;
  }
  return lines;
}

// Cuts after at most `n` characters, counted as code points and not bytes, so a multi-byte
// character is never split.
std::string first_scalars(std::string_view s, std::size_t n) {
  std::size_t pos = 0, count = 0;
  while (pos < s.size() && count < n) {
    char32_t cp;
    std::size_t bad = 0;
    std::size_t len = utf8::decode(s, pos, cp, bad);
    // A byte that doesn't decode has length 0; stepping over it as one character keeps the loop
    // moving.
    pos += len ? len : 1;
    ++count;
  }
  return std::string(s.substr(0, pos));
}

}  // namespace

// Just adds an "s", so it suits regular nouns: 0 gives "0 files", 1 gives "1 file".
std::string plural(std::size_t n, std::string_view noun) {
  return fmt::format("{} {}{}", n, noun, n == 1 ? "" : "s");
}

// True only for the branch target that includes uncommitted changes. Callers can ask this before
// paying for a `git status`.
bool title_asks_dirty(const target::Target& target) {
  auto* b = std::get_if<target::Target::Branch>(&target.v);
  return b && !b->committed;
}

// Any porcelain output means there is something uncommitted, untracked files included under git's
// default settings.
bool worktree_dirty(const git::Repo& repo) {
  platform::Command cmd = git::command(repo);
  cmd.arg("status").arg("--porcelain");
  if (auto out = platform::output(std::move(cmd)); out && out->status.success())
    return !trim(utf8::lossy(out->out)).empty();
  // When git can't be run or fails, the tree is taken as dirty.
  return true;
}

// `dirty` may be an answer already being worked out elsewhere. An invalid future means nobody
// started one, and git is then asked here; a valid one is waited for.
std::string target_title(const git::Repo& repo, const target::ResolvedTarget& resolved,
                         const std::shared_future<bool>& dirty) {
  if (!title_asks_dirty(resolved.target)) return resolved.label(true);
  return resolved.label(dirty.valid() ? dirty.get() : worktree_dirty(repo));
}

// Gives the text before the first line feed, without a carriage return there. A body without a
// line feed is returned whole.
std::string first_body_line(std::string_view body) {
  std::size_t nl = body.find('\n');
  if (nl == std::string_view::npos) return std::string(body);
  std::string_view line = body.substr(0, nl);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}

namespace {

// A line of the file as the terminal may show it: control characters (a
// binary file's bytes, escape sequences) as their visible pictures, bytes
// that aren't UTF-8 as the replacement character.
std::string shown_line(std::string_view s) {
  std::string out;
  std::size_t pos = 0;
  while (pos < s.size()) {
    char32_t cp = 0;
    std::size_t bad = 0;
    const std::size_t len = utf8::decode(s, pos, cp, bad);
    if (len == 0) {
      out += "\uFFFD";
      // `bad` is how many bytes the decoder found malformed; at least one is skipped so that the
      // loop ends. A run skipped together shows as a single replacement character.
      pos += bad ? bad : 1;
      continue;
    }
    // Tabs stay as they are. The pictures sit in the same order as the controls, so adding the
    // code is enough: escape, 0x1B, becomes U+241B.
    if (cp < 0x20 && cp != '\t') {
      utf8::append(out, U'\u2400' + cp);
    } else if (cp == 0x7f) {
      // Delete lies outside that run and has a picture of its own.
      out += "\u2421";
    } else if (cp >= 0x80 && cp < 0xa0) {
      // The C1 controls, 0x80 to 0x9F, have no pictures, and some terminals act on them.
      out += "\uFFFD";
    } else {
      out.append(s.substr(pos, len));
    }
    pos += len;
  }
  return out;
}

}  // namespace

// Quotes the first line the comment is anchored to, so that the writer can see whether the line
// number was the intended one. An ellipsis tells that the anchor covers more lines.
std::string added_comment_text(const review::Comment& c) {
  std::string first;
  // The cut to 80 characters comes before the replacement of controls, so only the part that is
  // shown gets converted.
  if (!c.anchor.lines.empty()) first = shown_line(first_scalars(trim(c.anchor.lines.front()), 80));
  return fmt::format("Added {} on {}:{}: {}{}", c.id, diff::quote_path(c.file), line_range_text(c.line, c.end_line), first,
                     c.anchor.lines.size() > 1 ? " \u2026" : "");
}

// An empty optional means no suggestion, while an empty string is a suggestion to delete the
// lines; callers have to keep the two apart. Text given directly wins over a file. `stdin_used` is
// passed on to read_text_arg, which shares it with the command's other text arguments.
Result<std::optional<std::string>> read_suggestion(const std::optional<std::string>& suggest,
                                                   const std::optional<std::filesystem::path>& suggest_file,
                                                   const std::filesystem::path& start, bool& stdin_used) {
  if (suggest) return std::optional<std::string>(VT_TRY(read_text_arg(*suggest, stdin_used)));
  if (suggest_file) {
    auto bytes = review::read_whole(in_start_folder(start, *suggest_file));
    if (!bytes) return fail(bytes.error().context("reading " + suggest_file->string()));
    // Applied, the suggestion is written into the file as it stands here: a
    // byte that isn't UTF-8 text would be written as a replacement character.
    if (!utf8::valid(*bytes)) return fail(suggest_file->string() + " isn't valid UTF-8 text");
    std::string text = std::move(*bytes);
    // Editors end a file with a line feed that isn't part of the replacement, so one is dropped;
    // further ones stay as blank lines. An empty file gives the suggestion to delete.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return std::optional<std::string>(std::move(text));
  }
  return std::optional<std::string>();
}

// ---- Threads and feedback ----

namespace {

void append_number(std::string& out, std::uint32_t n) {
  // Ten digits hold the largest 32-bit value, 4294967295, so the conversion can't run out of room
  // and its error needs no check.
  char digits[10];
  auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

// line_range_text, appended.
void append_line_range(std::string& out, std::uint32_t line, std::uint32_t end_line) {
  append_number(out, line);
  if (line < end_line) {
    out += '-';
    append_number(out, end_line);
  }
}

// place_note, appended.
void append_place_note(std::string& out, std::uint32_t stored_line, const std::optional<anchor::Relocation>& place) {
  if (!place) {
    out += " (file missing)";
  } else if (place->placement == anchor::Placement::Outdated) {
    out += " (outdated)";
  } else if (place->line != stored_line) {
    out += " (now at ";
    append_line_range(out, place->line, place->end_line);
    out += ')';
  }
}

}  // namespace

std::string place_note(std::uint32_t stored_line, const std::optional<anchor::Relocation>& place) {
  std::string note;
  append_place_note(note, stored_line, place);
  return note;
}

// The range shown is the stored one; where the thread is now appears only in the note after it.
// The pieces are appended one by one, without building strings in between.
void print_thread_head(std::string& out, const review::Comment& c, const std::optional<anchor::Relocation>& place) {
  // "[{id}] {file}:{range}{ old}{note} — {severity }{kind} by {author} [{status}]"
  out += '[';
  out += c.id;
  out += "] ";
  diff::append_quoted_path(out, c.file);
  out += ':';
  append_line_range(out, c.line, c.end_line);
  if (c.side == review::Side::Old) out += " old";
  append_place_note(out, c.line, place);
  out += " \u2014 ";
  if (c.severity) {
    out += review::name(*c.severity);
    out += ' ';
  }
  out += review::name(c.kind);
  out += " by ";
  out += c.author;
  out += " [";
  out += review::name(c.status);
  out += "]\n";
}

void print_thread(std::string& out, const review::Comment& c, const std::optional<anchor::Relocation>& place) {
  print_thread_head(out, c, place);
  // The body's lines as body_lines cuts them.
  std::string_view body = c.body;
  // Cuts the body in place instead of collecting the lines in a vector first. An empty body prints
  // nothing, and a final line feed adds no blank line.
  for (std::size_t start = 0; start < body.size();) {
    std::size_t nl = body.find('\n', start);
    std::string_view line = body.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    out += "    ";
    out += line;
    out += '\n';
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  if (c.suggestion) {
    // An empty suggestion would otherwise print a bare heading, so its meaning is put into words.
    if (c.suggestion->empty()) {
      out += "    suggestion: delete these lines\n";
    } else {
      out += "    suggestion:\n";
      for (auto line : body_lines(*c.suggestion)) out += fmt::format("    + {}\n", line);
    }
  }
  // A reply's further lines are indented by six, two deeper than the arrow, so they can't be taken
  // for a new reply.
  for (const auto& r : c.replies) out += fmt::format("    \u21b3 {}: {}\n", r.author, indented(r.body, "      "));
}

// Subtracts without signed overflow, which would be undefined: timestamps come from stored records
// and can hold any value. A result that doesn't fit is held at the nearest limit. It can be too
// large only when `then` is negative, and too small only when `then` is positive, so the sign of
// `then` picks the limit.
std::int64_t age_seconds(std::int64_t now, std::int64_t then) {
  std::int64_t age = 0;
  if (!__builtin_sub_overflow(now, then, &age)) return age;
  return then < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::string relative_time(std::int64_t age) {
  // A negative age, from a clock that is behind the one that wrote the record, also ends up here.
  if (age <= 59) return "just now";
  // The divisions round down: 3599 seconds are "59 min ago" and 86399 are "23 h ago".
  if (age <= 3599) return fmt::format("{} min ago", age / 60);
  if (age <= 86399) return fmt::format("{} h ago", age / 3600);
  return fmt::format("{} days ago", age / 86400);
}

namespace {

// One event as the text after the four-space indent that print_feedback writes; further lines of a
// body get six spaces to stay beneath it. An event of no kind handled here gives an empty text.
std::string event_text(const review::Event& event) {
  const std::string& who = event.author();
  if (auto* a = event.get_if<review::AddEvent>())
    return fmt::format("new {}{} by {}: {}", severity_text(a->severity), review::name(a->kind), who,
                       indented(a->body, "      "));
  if (auto* r = event.get_if<review::ReplyEvent>()) return fmt::format("\u21b3 {}: {}", who, indented(r->body, "      "));
  if (auto* s = event.get_if<review::StatusEvent>()) {
    if (s->status == review::Status::Open) return fmt::format("{} reopened it", who);
    return fmt::format("{} marked it {}", who, review::name(s->status));
  }
  if (auto* e = event.get_if<review::EditEvent>()) {
    // Tested before the body: an edit that carries a move is reported as an applied suggestion,
    // whatever else it changed.
    if (e->moved) return fmt::format("{} applied the suggestion", who);
    if (!e->body) return fmt::format("{} edited it", who);
    return fmt::format("{} edited it: {}", who, indented(*e->body, "      "));
  }
  return {};
}

}  // namespace

// Prints each handoff with its note, then its events grouped by thread, and closes with the
// commands to answer with. `comments` supplies the current state of the threads that the events
// name.
void print_feedback(std::string& out, const git::Repo& repo, std::span<const review::Handoff> handoffs,
                    std::span<const review::Comment> comments) {
  std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  // std::time returns -1 on failure. With `now` at zero or above, age_seconds can't reach its
  // lower limit here.
  if (now < 0) now = 0;
  // One locator serves all handoffs.
  CommentLocator locator(repo);
  for (const auto& h : handoffs) {
    out += fmt::format("Feedback from {} ({}, {}):\n", h.author, relative_time(age_seconds(now, h.ts)), h.id);
    if (h.note) out += fmt::format("  {}\n", indented(*h.note, "  "));
    auto groups = group_by_comment(h.events);
    if (groups.empty()) out += "  (no changes to threads)\n";
    for (const auto& g : groups) {
      out += "\n";
      const review::Comment* found = nullptr;
      for (const auto& c : comments)
        if (c.id == g.id) {
          found = &c;
          break;
        }
      if (!found) {
        // The thread isn't among the comments given, so its id stands alone; its events are still
        // printed below.
        out += fmt::format("[{}]\n", g.id);
      } else {
        auto place = locator.locate(*found);
        bool first_is_add = !g.events.empty() && g.events.front().op() == review::EventOp::Add;
        // When a person's new comment opens the group, the event line below already gives
        // severity, kind, author and the full body, so the heading keeps to id and place.
        // Otherwise the thread's full head and first body line remind the reader what the events
        // are about.
        if (!found->via && first_is_add) {
          out += fmt::format("[{}] {}:{}{}\n", found->id, diff::quote_path(found->file),
                             line_range_text(found->line, found->end_line),
                             place_note(found->line, place));
        } else {
          print_thread_head(out, *found, place);
          out += fmt::format("    {}\n", first_body_line(found->body));
        }
      }
      for (const auto& e : g.events) out += fmt::format("    {}\n", event_text(e));
    }
    out += "\n";
  }
  out +=
      "Fix what's asked, then `vantrel comment resolve <id> --body \"<what you changed>\"`; where you disagree, "
      "`vantrel comment reply <id> --body ...` and leave it open. Then `vantrel wait` for the next round.\n";
}

// The last word is the last reply, or the comment itself when it has none. The threads are copied
// out in the order given, so the result doesn't depend on `comments` afterwards.
std::vector<review::Comment> human_last_word_threads(const review::ReviewStore& store,
                                                     std::span<const review::Comment> comments) {
  std::vector<review::Comment> out;
  for (const auto& c : comments) {
    if (c.status != review::Status::Open) continue;
    // Both branches name stored members of one type, so the references bind to those and no copy
    // is made.
    const std::optional<review::Via>& via = c.replies.empty() ? c.via : c.replies.back().via;
    const std::string& author = c.replies.empty() ? c.author : c.replies.back().author;
    // A `via` on the last word marks it as not written directly by a person.
    if (via) continue;
    // A last word without a `via` still doesn't count when its author has the same name as the
    // client now running.
    if (store.via && author == store.via->client) continue;
    out.push_back(c);
  }
  return out;
}

void print_no_feedback(std::string& out, const git::Repo& repo, const review::ReviewStore& store,
                       std::span<const review::Comment> comments) {
  out += "No feedback waiting: nobody has pressed Send to agent since the last pickup.\n";
  auto threads = human_last_word_threads(store, comments);
  if (threads.empty()) return;
  out += "\nOpen threads where a person had the last word:\n";
  // The places come back in the order of `threads`, which lets one index serve both below.
  auto places = CommentLocator(repo).locate_all(threads);
  for (std::size_t i = 0; i < threads.size(); ++i) print_thread(out, threads[i], places[i]);
}

// ---- Text diff ----

namespace {

// An open comment together with its place in the text being shown. The pointer borrows from the
// caller's span and is valid only during print_file_diff.
struct InlineComment {
  const review::Comment* comment;
  // The last line of the current place, not of the stored one: the comment is printed beneath the
  // end of its range.
  std::uint32_t end_line;
  review::Side side;
  anchor::Placement placement;
};

// A line number right-aligned in five columns (wider when it needs more),
// or five blanks without one.
void append_number_field(std::string& out, const std::optional<std::uint32_t>& n) {
  if (!n) {
    out.append(5, ' ');
    return;
  }
  char digits[10];
  auto end = std::to_chars(digits, digits + sizeof digits, *n).ptr;
  const auto len = static_cast<std::size_t>(end - digits);
  // 42 gets three blanks in front; 123456 gets none and pushes its row out by one column.
  if (len < 5) out.append(5 - len, ' ');
  out.append(digits, len);
}

}  // namespace

// Places the file's open comments first, prints the outdated ones at the top, then prints the
// hunks and puts each other comment under the line where its range ends.
void print_file_diff(std::string& out, const git::Repo& repo, const target::ResolvedTarget& resolved,
                     const diff::FileDiff& file, std::span<const review::Comment> comments) {
  const std::string& path = file.path();
  // Room for the whole file at once: its lines with their 15 bytes of numbers,
  // marks and line feed each, and each hunk's header.
  std::size_t room = path.size() + 64;
  for (const auto& h : file.hunks) {
    room += h.section.size() + 64;
    // The 15 bytes are two numbers of five, the blank between them, " |", the mark and the line
    // feed. A missing-newline notice adds 40 more, which 56 covers. Wider numbers and comments
    // aren't counted; the string then simply grows.
    for (const auto& l : h.lines) room += l.text.size() + (l.no_newline ? 56 : 15);
  }
  out.reserve(out.size() + room);
  out += fmt::format("\n=== {}{}  +{} -{}\n", diff::quote_path(path), file_header_text(file), file.additions,
                     file.deletions);

  std::vector<InlineComment> placed;
  // The text of each side is read and cut into lines once, for all the comments on that side.
  struct SideText {
    // Kept beside the placer that is built from it, and declared first so that it is destroyed
    // last.
    std::optional<std::string> text;
    std::optional<anchor::TextPlacer> placer;
  };
  // Filled on the first comment of that side, so a side without comments is never read.
  std::optional<SideText> new_text, old_text;
  for (const auto& c : comments) {
    if (c.status != review::Status::Open || c.file != path) continue;
    // Without hunks there is no line to attach to, so the comment is printed straight away,
    // against the file as a whole.
    if (file.hunks.empty()) {
      out += fmt::format("  >> [{}] {}{} by {} (on the file): {}\n", c.id, severity_text(c.severity),
                         review::name(c.kind), c.author, first_body_line(c.body));
      continue;
    }
    const bool new_side = c.side == review::Side::New;
    auto& text = new_side ? new_text : old_text;
    if (!text) {
      auto bytes = side_file_bytes(repo, new_side ? resolved.new_side : resolved.old_side, path);
      // Set even when the read failed, so that the next comment on this side doesn't try again.
      // The placer then stays empty and the side's comments are skipped.
      text.emplace();
      if (bytes) {
        // Invalid bytes are replaced only when there are some; valid text is moved and not copied.
        text->text = utf8::valid(*bytes) ? std::move(*bytes) : utf8::lossy(*bytes);
        // Made from the string in its final home, after the move above, and neither is moved
        // again.
        text->placer.emplace(*text->text);
      }
    }
    if (!text->placer) continue;
    anchor::Relocation r = text->placer->place(c);
    placed.push_back({&c, r.end_line, c.side, r.placement});
  }
  for (const auto& p : placed)
    if (p.placement == anchor::Placement::Outdated)
      out += fmt::format("  ! [{}] outdated comment from line {}: {}\n", p.comment->id, p.comment->line,
                         first_body_line(p.comment->body));

  for (const auto& h : file.hunks) {
    out += fmt::format("@@ -{},{} +{},{} @@ {}\n", h.old_start, h.old_count, h.new_start, h.new_count, h.section);
    for (const auto& l : h.lines) {
      char marker = l.kind == diff::LineKind::add ? '+' : l.kind == diff::LineKind::del ? '-' : ' ';
      append_number_field(out, l.old_no);
      out += ' ';
      append_number_field(out, l.new_no);
      out += " |";
      out += marker;
      out += l.text;
      out += '\n';
      if (l.no_newline) out += "            \\ No newline at end of file\n";
      for (const auto& p : placed) {
        if (p.placement == anchor::Placement::Outdated) continue;
        bool match = p.side == review::Side::New
                         ? (l.kind != diff::LineKind::del && l.new_no && *l.new_no == p.end_line)
                         : (l.kind == diff::LineKind::del && l.old_no && *l.old_no == p.end_line);
        if (match)
          out += fmt::format("            >> [{}] {}{} by {}: {}\n", p.comment->id, severity_text(p.comment->severity),
                             review::name(p.comment->kind), p.comment->author, first_body_line(p.comment->body));
      }
    }
  }
}

// ---- Selections and orders ----

std::vector<std::size_t> selected_positions(std::span<const review::Comment> comments,
                                            std::optional<review::Status> status,
                                            const std::optional<std::string>& file) {
  std::vector<std::size_t> out;
  out.reserve(comments.size());
  for (std::size_t i = 0; i < comments.size(); ++i) {
    const review::Comment& c = comments[i];
    if ((status && c.status != *status) || (file && c.file != *file)) continue;
    out.push_back(i);
  }
  return out;
}

// The comments that stay keep their order.
void select_export_comments(std::vector<review::Comment>& comments, bool all) {
  if (!all) std::erase_if(comments, [](const review::Comment& c) { return c.status != review::Status::Open; });
}

namespace {

// The rank of each of n files among them, byte for byte (equal files, equal ranks).
template <class FileOf>
std::vector<std::uint32_t> ranks_of(std::size_t n, FileOf file_of) {
  // The keys are views into the caller's names, which have to stay in place until this returns.
  std::unordered_map<std::string_view, std::uint32_t> file_ids;
  std::vector<std::string_view> files;
  std::vector<std::uint32_t> id_of(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view file = file_of(i);
    // Ids count the distinct files in order of first appearance. Files b, a, b get the ids 0, 1,
    // 0.
    auto [it, fresh] = file_ids.try_emplace(file, static_cast<std::uint32_t>(files.size()));
    if (fresh) files.push_back(file);
    id_of[i] = it->second;
  }
  // Only distinct names are sorted, so many comments on few files need few string comparisons. In
  // the example `by_name` becomes 1, 0.
  std::vector<std::uint32_t> by_name(files.size());
  for (std::uint32_t r = 0; r < by_name.size(); ++r) by_name[r] = r;
  std::sort(by_name.begin(), by_name.end(), [&](std::uint32_t a, std::uint32_t b) { return files[a] < files[b]; });
  // Turns the sorted list around, from rank-to-id into id-to-rank. The example ends with the ranks
  // 1, 0, 1.
  std::vector<std::uint32_t> rank(files.size());
  for (std::uint32_t r = 0; r < by_name.size(); ++r) rank[by_name[r]] = r;
  for (std::uint32_t& id : id_of) id = rank[id];
  return id_of;
}

// The positions of threads in the order of sort_threads, from their files'
// ranks: sorted on integers (rank, line, then position, which keeps equal
// keys in their order).
template <class LineOf>
std::vector<std::size_t> sorted_by_rank(std::span<const std::uint32_t> ranks, LineOf line_of) {
  const std::size_t n = ranks.size();
  struct Key {
    std::uint64_t rank_line;
    std::size_t at;
  };
  std::vector<Key> keys(n);
  std::uint64_t bits = 0;  // every bit set in some key
  for (std::size_t i = 0; i < n; ++i) {
    keys[i] = {(std::uint64_t{ranks[i]} << 32) | line_of(i), i};
    bits |= keys[i].rank_line;
  }
  // Sorted a byte at a time from the lowest, each pass keeping the order of
  // equal bytes, so that equal keys stay in their order; bytes that are zero
  // in every key are passed over.
  std::vector<Key> sorted(n);
  for (int shift = 0; shift < 64; shift += 8) {
    // With fewer than 256 files and line numbers below 256, only two of the eight passes run.
    if (((bits >> shift) & 0xFF) == 0) continue;
    std::array<std::size_t, 257> at{};
    // Counts are stored one place higher than their byte, so that the running sum below leaves in
    // at[b] the number of keys with a smaller byte, which is where the first key with byte b
    // belongs. Bytes 5, 3, 5 give the starts at[3] = 0 and at[5] = 1, and the keys land in places
    // 1, 0, 2.
    for (const Key& k : keys) ++at[((k.rank_line >> shift) & 0xFF) + 1];
    for (std::size_t b = 1; b < at.size(); ++b) at[b] += at[b - 1];
    for (const Key& k : keys) sorted[at[(k.rank_line >> shift) & 0xFF]++] = k;
    // After the swap the result of the pass is in `keys` again, so it doesn't matter how many
    // passes were skipped.
    keys.swap(sorted);
  }
  std::vector<std::size_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = keys[i].at;
  return out;
}

// The positions of n threads in the order of sort_threads.
template <class FileOf, class LineOf>
std::vector<std::size_t> sorted_positions(std::size_t n, FileOf file_of, LineOf line_of) {
  return sorted_by_rank(ranks_of(n, file_of), line_of);
}

}  // namespace

// `places` needs one entry per comment. A comment without a place, its file being gone, sorts by
// its stored line.
std::vector<std::size_t> thread_order(std::span<const review::Comment> comments,
                                      std::span<const std::optional<anchor::Relocation>> places) {
  return sorted_positions(
      comments.size(), [&](std::size_t i) { return std::string_view(comments[i].file); },
      [&](std::size_t i) { return places[i] ? places[i]->line : comments[i].line; });
}

// The returned numbers are positions in `picked`, not in `comments`, and places[k] belongs to
// comments[picked[k]].
std::vector<std::size_t> thread_order(std::span<const review::Comment> comments, std::span<const std::size_t> picked,
                                      std::span<const std::optional<anchor::Relocation>> places) {
  return thread_order(file_ranks(comments, picked), comments, picked, places);
}

// Gives the same ranks as ranks_of by either way, one for each entry of `picked`. Ranks depend on
// the files alone, so they can be kept and passed to thread_order again when only the places
// change.
std::vector<std::uint32_t> file_ranks(std::span<const review::Comment> comments, std::span<const std::size_t> picked) {
  const std::size_t n = picked.size();
  auto file_of = [&](std::size_t k) { return std::string_view(comments[picked[k]].file); };
  // Many comments: the files are told apart by their hashes, worked out side
  // by side (reading each comment's file is what takes the time); then every
  // file is checked, side by side too, against the first one of its hash.
  // Two files of one hash (which never happens in practice) send it the
  // plain way.
  constexpr std::size_t PER_PIECE = 2048;
  // Below 4096 comments there would be fewer than two full pieces, so the plain way is taken.
  if (n < 2 * PER_PIECE) return ranks_of(n, file_of);
  // Rounded up so that the rest gets a piece: 5000 comments make 3, the last holding 904. Each
  // piece writes only its own positions, so the threads need no lock.
  const std::size_t pieces = (n + PER_PIECE - 1) / PER_PIECE;
  std::vector<std::size_t> hashes(n);
  parallel::for_each_index(pieces, 8, [&](std::size_t p) {
    for (std::size_t k = p * PER_PIECE; k < std::min(n, (p + 1) * PER_PIECE); ++k)
      hashes[k] = std::hash<std::string_view>{}(file_of(k));
  });
  // The first position of each hash, in a table probed from the hash.
  std::size_t size = 64;
  while (size < 2 * n) size *= 2;
  // The size is a power of two, so a mask can replace the remainder, and at least twice `n`, so a
  // free slot always ends the probing. 5000 comments get 16384 slots.
  std::vector<std::uint32_t> slots(size, 0);  // a position + 1; 0 is free
  std::vector<std::uint32_t> first_of(n);     // the first position of each position's hash
  // Runs in order on one thread, which makes the recorded position the lowest one of its hash.
  for (std::size_t k = 0; k < n; ++k) {
    for (std::size_t i = hashes[k] & (size - 1);; i = (i + 1) & (size - 1)) {
      // A position that claims a free slot finds its own hash there in the next line, and so
      // becomes its own first.
      if (slots[i] == 0) slots[i] = static_cast<std::uint32_t>(k + 1);
      if (hashes[slots[i] - 1] != hashes[k]) continue;
      first_of[k] = slots[i] - 1;
      break;
    }
  }
  // Threads only ever set this to false, so it doesn't matter which one is first. The relaxed read
  // in the loop merely cuts the remaining work short.
  std::atomic<bool> apart{true};
  parallel::for_each_index(pieces, 8, [&](std::size_t p) {
    for (std::size_t k = p * PER_PIECE; k < std::min(n, (p + 1) * PER_PIECE) && apart.load(std::memory_order_relaxed); ++k)
      if (first_of[k] != k && file_of(first_of[k]) != file_of(k)) apart = false;
  });
  // One hash stood for two different files, so `first_of` can't be used to tell files apart.
  if (!apart) return ranks_of(n, file_of);
  // The first comments of the files ranked by their files' bytes.
  std::vector<std::uint32_t> firsts;
  for (std::size_t k = 0; k < n; ++k)
    if (first_of[k] == k) firsts.push_back(static_cast<std::uint32_t>(k));
  // Each file appears here exactly once, so ranks_of has only the distinct names to hash and sort.
  const std::vector<std::uint32_t> rank_of_first = ranks_of(firsts.size(), [&](std::size_t f) { return file_of(firsts[f]); });
  // Filled only at first positions, and read below only through `first_of`, which points at
  // nothing else.
  std::vector<std::uint32_t> rank_at(n);
  for (std::size_t f = 0; f < firsts.size(); ++f) rank_at[firsts[f]] = rank_of_first[f];
  std::vector<std::uint32_t> out(n);
  for (std::size_t k = 0; k < n; ++k) out[k] = rank_at[first_of[k]];
  return out;
}

// `ranks`, `picked` and `places` are parallel, and the length of `ranks` decides how many are
// read. The ranks have to come from the same `picked`.
std::vector<std::size_t> thread_order(std::span<const std::uint32_t> ranks, std::span<const review::Comment> comments,
                                      std::span<const std::size_t> picked,
                                      std::span<const std::optional<anchor::Relocation>> places) {
  return sorted_by_rank(ranks, [&](std::size_t k) { return places[k] ? places[k]->line : comments[picked[k]].line; });
}

void sort_threads(std::vector<Placed>& threads) {
  // The positions are sorted, and each thread is then moved once into its place.
  auto order = sorted_positions(
      threads.size(), [&](std::size_t i) { return std::string_view(threads[i].first.file); },
      [&](std::size_t i) { return threads[i].second ? threads[i].second->line : threads[i].first.line; });
  std::vector<Placed> sorted;
  sorted.reserve(threads.size());
  // The order is complete before the first move, so no file name is read from a thread that has
  // been moved away.
  for (std::size_t at : order) sorted.push_back(std::move(threads[at]));
  threads = std::move(sorted);
}

}  // namespace cli
