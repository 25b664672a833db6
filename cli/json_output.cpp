/*
 * Turns diffs, review targets, events and handoffs into JSON, and writes bytes to standard output
 * with failures reported as a Result. A diff has two routes: file_diff_json builds a value that
 * json_text dumps, while the append functions write the text straight into a string. Both routes
 * set the same fields in the same order, so a field added to one belongs in the other too. A long
 * file record can also be cut into spans of lines, written by several threads into separate
 * strings that join into one record.
 */
#include "cli/json_output.h"

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <charconv>
#include <iterator>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/hex.h"
#include "base/utf8.h"

#include "cli/output.h"
#include "cli/records_json.h"
#include "git/work_tree_path.h"
#include "review/threads.h"

namespace cli {

namespace {

// Writes the bytes and reports whether that failed: 0, or the error's number.
int put_out(std::string_view bytes) {
  if (bytes.empty()) return 0;
  // A short write need not set errno, so it is cleared first: a value left by an earlier call
  // can't pass for this failure, and a zero afterwards becomes EIO.
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size()) return 0;
  return errno ? errno : EIO;
}

// Takes the error number of the writes before it, 0 for none, and flushes only if they went well,
// so the first failure is the one reported.
Result<void> flush_out(int err) {
  if (!err && std::fflush(stdout) != 0) err = errno ? errno : EIO;
  if (!err && std::ferror(stdout)) err = EIO;
  if (err) {
    // The stream's error flag would otherwise stay set and make the ferror check above fail later
    // writes that went well.
    std::clearerr(stdout);
    return fail(Error::from_errno(err).context("can't write to standard output"));
  }
  return {};
}

}  // namespace

Result<void> write_out(std::string_view bytes) { return flush_out(put_out(bytes)); }

Result<void> write_out_pieces(std::span<const std::string> pieces) {
  int err = 0;
  for (const std::string& piece : pieces) {
    // Stops at the first failure, as writing later pieces would leave a gap in the output.
    if ((err = put_out(piece)) != 0) break;
  }
  return flush_out(err);
}

Result<std::string> json_text(const Json& value) {
  std::string text;
  text.reserve(128);
  try {
    // An indent of -1 gives compact text on one line. The replace handler writes U+FFFD for bytes
    // that are not UTF-8, where the default handler would throw.
    text = value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return fail(std::string("can't write JSON: ") + e.what());
  }
  text.push_back('\n');
  return text;
}

Result<void> print_json(const Json& value) {
  std::string text = VT_TRY(json_text(value));
  return write_out(text);
}

Json file_status_json(diff::FileStatus status) { return Json(std::string(diff::to_string(status))); }

namespace {

// For keys that stay in the object without a value, such as old_path and subject; many other
// optional fields are left out instead.
Json or_null(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

Json line_json(const diff::DiffLine& l) {
  Json j = Json::object();
  j["kind"] = std::string(diff::to_string(l.kind));
  if (l.old_no) j["old_no"] = *l.old_no;
  if (l.new_no) j["new_no"] = *l.new_no;
  j["text"] = l.text;
  if (l.no_newline) j["no_newline"] = true;
  return j;
}

Json hunk_json(const diff::Hunk& h) {
  Json j = Json::object();
  j["old_start"] = h.old_start;
  j["old_count"] = h.old_count;
  j["new_start"] = h.new_start;
  j["new_count"] = h.new_count;
  j["section"] = h.section;
  Json lines = Json::array();
  for (const diff::DiffLine& l : h.lines) lines.push_back(line_json(l));
  j["lines"] = std::move(lines);
  return j;
}

}  // namespace

Json file_diff_json(const diff::FileDiff& f) {
  Json j = Json::object();
  j["old_path"] = or_null(f.old_path);
  j["new_path"] = or_null(f.new_path);
  // A name that is not UTF-8 is shown above with U+FFFD; its own bytes
  // follow in hexadecimal, for the tools that hand it back to git.
  if (f.old_path && f.old_path_bytes) j["old_path_hex"] = hex::encode(*f.old_path_bytes);
  if (f.new_path && f.new_path_bytes) j["new_path_hex"] = hex::encode(*f.new_path_bytes);
  j["status"] = file_status_json(f.status);
  j["binary"] = f.binary;
  if (f.untracked) j["untracked"] = true;
  if (f.old_mode) j["old_mode"] = *f.old_mode;
  if (f.new_mode) j["new_mode"] = *f.new_mode;
  if (f.similarity) j["similarity"] = *f.similarity;
  j["additions"] = f.additions;
  j["deletions"] = f.deletions;
  if (f.non_utf8) j["non_utf8"] = true;
  if (f.old_oid) j["old_oid"] = *f.old_oid;
  if (f.new_oid) j["new_oid"] = *f.new_oid;
  if (f.old_size) j["old_size"] = *f.old_size;
  if (f.new_size) j["new_size"] = *f.new_size;
  if (f.file_type) {
    Json t = Json::object();
    t["kind"] = std::string(diff::to_string(f.file_type->kind));
    t["label"] = std::string(f.file_type->label);
    j["file_type"] = std::move(t);
  }
  if (f.too_large) j["too_large"] = true;
  if (f.lfs) j["lfs"] = true;
  if (f.conversion_unchanged) j["conversion_unchanged"] = true;
  Json hunks = Json::array();
  for (const diff::Hunk& h : f.hunks) hunks.push_back(hunk_json(h));
  j["hunks"] = std::move(hunks);
  return j;
}


Json diff_files_json(std::span<const diff::FileDiff> files) {
  Json a = Json::array();
  for (const auto& f : files) a.push_back(file_diff_json(f));
  return a;
}

namespace {

// Copies bytes that need no escape in runs. For a"b the quote at index 1 makes it append a and
// move run to 2; the escaped quote follows, and the final append adds b.
void append_json_string(std::string& out, std::string_view raw) {
  std::string fixed;
  if (!utf8::valid(raw)) {
    fixed = utf8::lossy(raw);
    // The view now points into fixed, which must therefore live until the last append.
    raw = fixed;
  }
  static const char* hex = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // Where char is signed, a byte of 0x80 or more would be negative and pass for a control
    // character. As unsigned, UTF-8 bytes are copied unchanged.
    unsigned char c = static_cast<unsigned char>(raw[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(raw.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
    }
  }
  out.append(raw.data() + run, raw.size() - run);
  out.push_back('"');
}

void append_number(std::string& out, std::uint64_t n) {
  // The largest 64-bit value has 20 digits, so to_chars can't run out of room. It writes no
  // terminator; r.ptr marks the end.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

// The key brings its own punctuation: the comma or opening brace, the quoted name and the colon.
void append_key_number(std::string& out, std::string_view key, std::uint64_t n) {
  out += key;
  append_number(out, n);
}

// The fields of a file record before its hunks, up to and including `"hunks":[`.
void append_file_head(std::string& out, const diff::FileDiff& f) {
  // The object and its hunks array stay open at the end; the caller closes both with ]} after the
  // last hunk.
  out += "{\"old_path\":";
  if (f.old_path) append_json_string(out, *f.old_path); else out += "null";
  out += ",\"new_path\":";
  if (f.new_path) append_json_string(out, *f.new_path); else out += "null";
  if (f.old_path && f.old_path_bytes) {
    out += ",\"old_path_hex\":\"";
    out += hex::encode(*f.old_path_bytes);
    out += '"';
  }
  if (f.new_path && f.new_path_bytes) {
    out += ",\"new_path_hex\":\"";
    out += hex::encode(*f.new_path_bytes);
    out += '"';
  }
  out += ",\"status\":\"";
  // Goes in without escaping, so the name must hold no quote, backslash or control character. The
  // next literal starts with its closing quote.
  out += diff::to_string(f.status);
  out += f.binary ? "\",\"binary\":true" : "\",\"binary\":false";
  if (f.untracked) out += ",\"untracked\":true";
  if (f.old_mode) { out += ",\"old_mode\":"; append_json_string(out, *f.old_mode); }
  if (f.new_mode) { out += ",\"new_mode\":"; append_json_string(out, *f.new_mode); }
  if (f.similarity) append_key_number(out, ",\"similarity\":", *f.similarity);
  append_key_number(out, ",\"additions\":", f.additions);
  append_key_number(out, ",\"deletions\":", f.deletions);
  if (f.non_utf8) out += ",\"non_utf8\":true";
  if (f.old_oid) { out += ",\"old_oid\":"; append_json_string(out, *f.old_oid); }
  if (f.new_oid) { out += ",\"new_oid\":"; append_json_string(out, *f.new_oid); }
  if (f.old_size) append_key_number(out, ",\"old_size\":", *f.old_size);
  if (f.new_size) append_key_number(out, ",\"new_size\":", *f.new_size);
  if (f.file_type) {
    out += ",\"file_type\":{\"kind\":\"";
    out += diff::to_string(f.file_type->kind);
    out += "\",\"label\":";
    append_json_string(out, f.file_type->label);
    out += "}";
  }
  if (f.too_large) out += ",\"too_large\":true";
  if (f.lfs) out += ",\"lfs\":true";
  if (f.conversion_unchanged) out += ",\"conversion_unchanged\":true";
  out += ",\"hunks\":[";
}

// Leaves the lines array open; append_hunks_span closes it after the hunk's last line, perhaps in
// a later span.
void append_hunk_head(std::string& out, const diff::Hunk& hunk) {
  append_key_number(out, "{\"old_start\":", hunk.old_start);
  append_key_number(out, ",\"old_count\":", hunk.old_count);
  append_key_number(out, ",\"new_start\":", hunk.new_start);
  append_key_number(out, ",\"new_count\":", hunk.new_count);
  out += ",\"section\":";
  append_json_string(out, hunk.section);
  out += ",\"lines\":[";
}

void append_line(std::string& out, const diff::DiffLine& l) {
  out += "{\"kind\":\"";
  out += diff::to_string(l.kind);
  out.push_back('"');
  if (l.old_no) append_key_number(out, ",\"old_no\":", *l.old_no);
  if (l.new_no) append_key_number(out, ",\"new_no\":", *l.new_no);
  out += ",\"text\":";
  append_json_string(out, l.text);
  if (l.no_newline) out += ",\"no_newline\":true";
  out.push_back('}');
}

// A place in a file's lines: line `line` of hunk `hunk`; {hunks.size(), 0} is the end.
struct LinePos {
  std::size_t hunk = 0;
  std::size_t line = 0;
};

// The hunks' part of a file record from `from` up to `to`: hunk heads where a
// hunk starts inside the span, its closing brackets where it ends inside.
// Spans that meet at a place write, joined, the text of one span over both.
void append_hunks_span(std::string& out, const diff::FileDiff& f, LinePos from, LinePos to) {
  const std::size_t last = to.line == 0 ? to.hunk : to.hunk + 1;
  for (std::size_t h = from.hunk; h < last && h < f.hunks.size(); ++h) {
    const diff::Hunk& hunk = f.hunks[h];
    const std::size_t begin = h == from.hunk ? from.line : 0;
    const std::size_t end = h == to.hunk ? to.line : hunk.lines.size();
    // A span that starts inside a hunk skips the head, which the span before it wrote. The comma
    // follows the hunk's index in the file, not in the span, so that joined spans are separated
    // correctly.
    if (begin == 0) {
      if (h) out.push_back(',');
      append_hunk_head(out, hunk);
    }
    for (std::size_t i = begin; i < end; ++i) {
      // Also by index in the hunk: a span from {0, 4} opens with a comma.
      if (i) out.push_back(',');
      append_line(out, hunk.lines[i]);
    }
    // An empty hunk gets its head and closing together. A cut inside a hunk must stay below
    // lines.size(): a cut at {h, size} would close the hunk here and again in the next span.
    if (end == hunk.lines.size()) out += "]}";
  }
}

std::size_t line_count(const diff::FileDiff& f) {
  std::size_t n = 0;
  for (const diff::Hunk& h : f.hunks) n += h.lines.size();
  return n;
}

// Room for the text of lines [from, to): their texts plus the fields around them.
std::size_t span_estimate(const diff::FileDiff& f, LinePos from, LinePos to) {
  // Used only for reserve, so a poor estimate costs a reallocation or spare memory, not wrong
  // text. The loop bounds follow append_hunks_span.
  std::size_t bytes = 64;
  const std::size_t last = to.line == 0 ? to.hunk : to.hunk + 1;
  for (std::size_t h = from.hunk; h < last && h < f.hunks.size(); ++h) {
    const auto& lines = f.hunks[h].lines;
    const std::size_t begin = h == from.hunk ? from.line : 0;
    const std::size_t end = h == to.hunk ? to.line : lines.size();
    bytes += 128 + f.hunks[h].section.size();
    for (std::size_t i = begin; i < end; ++i) bytes += lines[i].text.size() + 56;
  }
  return bytes;
}

void append_file_text(std::string& out, const diff::FileDiff& f) {
  append_file_head(out, f);
  append_hunks_span(out, f, {0, 0}, {f.hunks.size(), 0});
  out += "]}";
}

Json side_json(const diff::SideSource& side) {
  Json o = Json::object();
  switch (side.kind) {
    case diff::SideSource::Kind::Commit:
      o["kind"] = "commit";
      o["rev"] = side.id;
      break;
    case diff::SideSource::Kind::Index:
      o["kind"] = "index";
      break;
    case diff::SideSource::Kind::Worktree:
      o["kind"] = "worktree";
      break;
  }
  return o;
}

Json target_variant_json(const target::Target& t) {
  Json o = Json::object();
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, target::Target::Branch>) {
          o["type"] = "branch";
          o["base"] = or_null(v.base);
          o["committed"] = v.committed;
        } else if constexpr (std::is_same_v<T, target::Target::Worktree>) {
          o["type"] = "worktree";
        } else if constexpr (std::is_same_v<T, target::Target::Staged>) {
          o["type"] = "staged";
        } else if constexpr (std::is_same_v<T, target::Target::Unstaged>) {
          o["type"] = "unstaged";
        } else if constexpr (std::is_same_v<T, target::Target::Commit>) {
          o["type"] = "commit";
          o["rev"] = v.rev;
        } else if constexpr (std::is_same_v<T, target::Target::Range>) {
          o["type"] = "range";
          o["from"] = v.from;
          o["to"] = v.to;
        } else if constexpr (std::is_same_v<T, target::Target::Compare>) {
          o["type"] = "compare";
          o["base"] = v.base;
          o["branch"] = v.branch;
        } else if constexpr (std::is_same_v<T, target::Target::SinceSend>) {
          o["type"] = "since_send";
        } else {
          // An alternative not named above lands here and must have a tree field to compile, so a
          // new target kind needs its own branch.
          o["type"] = "sent";
          o["tree"] = v.tree;
        }
      },
      t.v);
  return o;
}

std::string word(review::Severity s) { return std::string(review::name(s)); }

}  // namespace

void append_diff_file_text(std::string& out, const diff::FileDiff& file) { append_file_text(out, file); }

void append_diff_file_pieces(std::vector<std::string>& pieces, const diff::FileDiff& file, std::size_t piece_lines) {
  const std::size_t total = line_count(file);
  piece_lines = std::max<std::size_t>(piece_lines, 1);
  // hardware_concurrency may return 0 when the number is not known, hence the lower bound.
  std::size_t workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
  // Rounds down: with piece_lines at 30 and enough workers, 100 lines give 3 spans and 50 lines
  // give 1, which needs no threads.
  std::size_t count = std::min(workers, std::max<std::size_t>(1, total / piece_lines));
  if (count <= 1) {
    pieces.emplace_back();
    append_file_text(pieces.back(), file);
    return;
  }
  // Cut the lines into `count` spans of about the same number of lines.
  std::vector<LinePos> cuts{{0, 0}};
  // Rounded up so the spans cover the total: 10 lines in 3 spans give 4, 4 and 2. There can be
  // fewer spans than count: 10 lines with a count of 8 give 5 spans of 2.
  const std::size_t per = (total + count - 1) / count;
  std::size_t seen = 0, next = per;
  for (std::size_t h = 0; h < file.hunks.size() && cuts.size() < count; ++h) {
    const std::size_t size = file.hunks[h].lines.size();
    while (cuts.size() < count && next < seen + size) {
      cuts.push_back({h, next - seen});
      next += per;
    }
    seen += size;
  }
  cuts.push_back({file.hunks.size(), 0});

  // Sized before the threads start and not resized while they run, so each can write its own
  // element without a lock.
  std::vector<std::string> texts(cuts.size() - 1);
  auto write_span = [&](std::size_t k) {
    std::string& out = texts[k];
    out.reserve(span_estimate(file, cuts[k], cuts[k + 1]) + (k == 0 ? 1024 : 0));
    if (k == 0) append_file_head(out, file);
    append_hunks_span(out, file, cuts[k], cuts[k + 1]);
    // True for the last span only, as there is one text fewer than cuts.
    if (k + 2 == cuts.size()) out += "]}";
  };
  {
    // Leaving this block joins the threads, so the texts are complete before they are moved below.
    // The threads use the locals above by reference, and those must outlive them.
    std::vector<std::jthread> threads;
    for (std::size_t k = 1; k < texts.size(); ++k) {
      try {
        threads.emplace_back(write_span, k);
      } catch (const std::system_error&) {
        write_span(k);  // no thread to spare: this one writes it
      }
    }
    write_span(0);
  }
  // Moved in span order, whichever thread finished first; entries already in pieces are kept.
  for (std::string& t : texts) pieces.push_back(std::move(t));
}

void append_diff_files_text(std::string& out, std::span<const diff::FileDiff> files) {
  out.push_back('[');
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i) out.push_back(',');
    append_file_text(out, files[i]);
  }
  out.push_back(']');
}

Json target_json(const target::ResolvedTarget& r) {
  Json o = Json::object();
  o["target"] = target_variant_json(r.target);
  o["old"] = side_json(r.old_side);
  o["new"] = side_json(r.new_side);
  o["base"] = or_null(r.base);
  Json commits = Json::array();
  for (const auto& c : r.commits) commits.push_back(c);
  o["commits"] = std::move(commits);
  o["branch"] = or_null(r.branch);
  o["subject"] = or_null(r.subject);
  return o;
}

Json via_json(const review::Via& via) { return review::to_json(via); }

Json anchor_json(const review::Anchor& a) {
  Json o = Json::object();
  o["lines"] = a.lines;
  o["before"] = a.before;
  o["after"] = a.after;
  return o;
}

// Serves both the moved and the range key of an edit event, so a change here alters both.
Json moved_json(const review::Moved& m) {
  Json o = Json::object();
  o["line"] = m.line;
  o["end_line"] = m.end_line;
  o["anchor"] = anchor_json(m.anchor);
  return o;
}

// Writes the common fields, then those of the event's own type. Optional fields without a value
// are left out, so a reader must test for the key, not for null.
Json event_json(const review::Event& event) {
  Json o = Json::object();
  o["op"] = std::string(review::name(event.op()));
  o["id"] = event.id();
  o["ts"] = event.ts();
  o["author"] = event.author();
  auto put_via = [&](const std::optional<review::Via>& via) {
    if (via) o["via"] = via_json(*via);
  };
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, review::AddEvent>) {
          o["kind"] = std::string(review::name(e.kind));
          if (e.severity) o["severity"] = word(*e.severity);
          o["file"] = git::stored_path(e.file);
          o["side"] = std::string(review::name(e.side));
          o["line"] = e.line;
          o["end_line"] = e.end_line;
          o["body"] = e.body;
          if (e.suggestion) o["suggestion"] = *e.suggestion;
          o["anchor"] = anchor_json(e.anchor);
          if (e.target) o["target"] = *e.target;
          put_via(e.via);
        } else if constexpr (std::is_same_v<T, review::ReplyEvent>) {
          o["body"] = e.body;
          put_via(e.via);
        } else if constexpr (std::is_same_v<T, review::StatusEvent>) {
          o["status"] = std::string(review::name(e.status));
          put_via(e.via);
        } else if constexpr (std::is_same_v<T, review::EditEvent>) {
          if (e.body) o["body"] = *e.body;
          if (e.moved) o["moved"] = moved_json(*e.moved);
          if (e.suggestion) o["suggestion"] = *e.suggestion;
          if (e.severity) o["severity"] = word(*e.severity);
          if (e.range) o["range"] = moved_json(*e.range);
          put_via(e.via);
        } else if constexpr (std::is_same_v<T, review::HandoffEvent>) {
          if (e.note) o["note"] = *e.note;
          if (e.tree) o["tree"] = *e.tree;
        } else {
          // Event types not named above land here and need a via field to compile. Further fields
          // of a new type would be dropped without an error.
          put_via(e.via);
        }
      },
      event.v);
  return o;
}

void feedback_entry_json(std::span<const review::Handoff> handoffs, std::span<const review::Comment> comments,
                         const git::Repo& repo, Json& out) {
  // One locator serves all the handoffs instead of being built for each comment.
  CommentLocator locator(repo);
  for (const auto& h : handoffs) {
    Json threads = Json::array();
    for (const auto& group : group_by_comment(h.events)) {
      Json thread = Json::object();
      const review::Comment* found = nullptr;
      for (const auto& c : comments)
        if (c.id == group.id) {
          found = &c;
          break;
        }
      // A thread whose comment is not among comments still lists its events, with null in the
      // comment's place.
      thread["comment"] = found ? comment_json(*found, locator.locate(*found)) : Json(nullptr);
      Json events = Json::array();
      for (const auto& e : group.events) events.push_back(event_json(e));
      thread["events"] = std::move(events);
      threads.push_back(std::move(thread));
    }
    Json entry = Json::object();
    entry["id"] = h.id;
    entry["ts"] = h.ts;
    entry["author"] = h.author;
    entry["note"] = or_null(h.note);
    entry["threads"] = std::move(threads);
    out.push_back(std::move(entry));
  }
}

Json feedback_json(const git::Repo& repo, std::span<const review::Handoff> handoffs,
                   std::span<const review::Comment> comments) {
  Json out = Json::array();
  feedback_entry_json(handoffs, comments, repo, out);
  return out;
}

}  // namespace cli
