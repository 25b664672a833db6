/*
 * Writes review events and waiting records as compact JSON and reads them back. Writing builds an
 * ordered JSON object, so members come out in a fixed order, and dumps it to one string. Reading
 * fills a flat tape of linked nodes, by a fast parser first and by nlohmann's SAX parser when that
 * gives up; a reader then picks known keys out of the tape and copies their values into the
 * result. The tape is shared by all reads on a thread, so nodes and views taken from it last only
 * until the next read there, while returned records own their strings.
 */
#include "review/records.h"

#include <array>
#include <exception>
#include <tuple>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "base/hex.h"
#include "review/threads.h"

namespace review {

// ---- Enumerations ----

namespace {

// In this table and the four below, a word's position is its enumerator's numeric value:
// `parse_name` casts the index to the enum and `name_at` indexes by the value. Reordering a table
// or its enum without the other changes what stored words mean. The words are also the stored
// format, so a renamed one no longer matches lines already written.
constexpr std::array<std::string_view, 3> KIND_NAMES{"comment", "question", "suggestion"};
constexpr std::array<std::string_view, 4> SEVERITY_NAMES{"info", "minor", "major", "critical"};
constexpr std::array<std::string_view, 2> SIDE_NAMES{"new", "old"};
constexpr std::array<std::string_view, 3> STATUS_NAMES{"open", "resolved", "dismissed"};
constexpr std::array<std::string_view, 6> OP_NAMES{"add", "reply", "status", "edit", "handoff", "ack"};

// Matches the whole word, case included. With `KIND_NAMES`, "question" is found at index 1 and
// becomes the enumerator of value 1; "Question" or an empty text gives nullopt.
template <class E, std::size_t N>
std::optional<E> parse_name(const std::array<std::string_view, N>& names, std::string_view s) {
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == s) return static_cast<E>(i);
  return std::nullopt;
}

// The bounds check keeps a value outside the enum from reading past the table. The "?" it gives
// instead is in none of the tables, so a record written with it is refused when read back.
template <std::size_t N>
std::string_view name_at(const std::array<std::string_view, N>& names, std::uint8_t i) {
  return i < N ? names[i] : std::string_view("?");
}

}  // namespace

std::string_view name(CommentKind v) { return name_at(KIND_NAMES, static_cast<std::uint8_t>(v)); }
std::string_view name(Severity v) { return name_at(SEVERITY_NAMES, static_cast<std::uint8_t>(v)); }
std::string_view name(Side v) { return name_at(SIDE_NAMES, static_cast<std::uint8_t>(v)); }
std::string_view name(Status v) { return name_at(STATUS_NAMES, static_cast<std::uint8_t>(v)); }
std::string_view name(EventOp v) { return name_at(OP_NAMES, static_cast<std::uint8_t>(v)); }

std::optional<CommentKind> parse_comment_kind(std::string_view s) { return parse_name<CommentKind>(KIND_NAMES, s); }

namespace {

// Like `parse_name`, but a miss becomes an error that lists the accepted words in table order, for
// example "expected one of: new, old" for a side.
template <class E, std::size_t N>
Result<E> parse_word(const std::array<std::string_view, N>& names, std::string_view s) {
  if (auto v = parse_name<E>(names, s)) return *v;
  std::string accepted;
  for (std::string_view n : names) {
    if (!accepted.empty()) accepted += ", ";
    accepted += n;
  }
  return fail("expected one of: " + accepted);
}

}  // namespace

Result<CommentKind> parse_kind(std::string_view s) { return parse_word<CommentKind>(KIND_NAMES, s); }
Result<Severity> parse_severity(std::string_view s) { return parse_word<Severity>(SEVERITY_NAMES, s); }
Result<Side> parse_side(std::string_view s) { return parse_word<Side>(SIDE_NAMES, s); }
Result<Status> parse_status(std::string_view s) { return parse_word<Status>(STATUS_NAMES, s); }

// ---- Event accessors ----

const std::string& Event::id() const {
  // The explicit return type matters: without it the lambda would return a copy of the string, and
  // the reference handed to the caller would dangle. The reference lasts as long as the event
  // keeps its current alternative.
  return std::visit([](const auto& e) -> const std::string& { return e.id; }, v);
}
std::int64_t Event::ts() const {
  return std::visit([](const auto& e) { return e.ts; }, v);
}
const std::string& Event::author() const {
  return std::visit([](const auto& e) -> const std::string& { return e.author; }, v);
}
// Gives null both for a handoff and for an event without a via. The pointer goes into the event
// itself, so it must not outlive the event or a change of its value.
const Via* Event::via() const {
  return std::visit(
      [](const auto& e) -> const Via* {
        // The branch not taken is discarded at compile time, so `HandoffEvent` needs no `via`
        // member. The lambda's return type is spelled out because `std::visit` needs the same type
        // from every alternative, and a bare nullptr would have its own.
        if constexpr (std::is_same_v<std::decay_t<decltype(e)>, HandoffEvent>) {
          return nullptr;
        } else {
          return e.via ? &*e.via : nullptr;
        }
      },
      v);
}

// ---- Writing ----

namespace {

using ojson = nlohmann::ordered_json;

// Starting from an explicit array makes an empty list come out as `[]`. A default-constructed
// value would be written as null, which `Reader::list` refuses.
ojson list_json(const std::vector<std::string>& list) {
  ojson a = ojson::array();
  for (const auto& s : list) a.push_back(s);
  return a;
}

ojson anchor_json(const Anchor& a) {
  ojson j = ojson::object();
  j["lines"] = list_json(a.lines);
  j["before"] = list_json(a.before);
  j["after"] = list_json(a.after);
  return j;
}

ojson moved_json(const Moved& m) {
  ojson j = ojson::object();
  j["line"] = m.line;
  j["end_line"] = m.end_line;
  j["anchor"] = anchor_json(m.anchor);
  return j;
}

// An absent via leaves the key out instead of writing null; the reader takes both as absent.
void put_via(ojson& j, const std::optional<Via>& via) {
  if (via) j["via"] = to_json(*via);
}

// Compact JSON. Texts are meant to be UTF-8; a stray invalid byte is written
// as U+FFFD so that the line stays readable (readers drop lines that are not
// UTF-8, which would lose the whole event).
std::string dump(const ojson& j) { return j.dump(-1, ' ', false, ojson::error_handler_t::replace); }

}  // namespace

// Produces one complete log line, ending in a newline. Line breaks inside texts are escaped by the
// JSON writer, so that last one is the only raw newline. The order in which members are added here
// matches the key lists of the `read_*` functions, which lets `Reader::pick` find each key at
// once; another order would still be read, just with more comparisons.
std::string LoggedEvent::to_line(const Event& event, std::uint64_t ts_us) {
  ojson j = ojson::object();
  j["op"] = std::string(name(event.op()));
  j["id"] = event.id();
  j["ts"] = event.ts();
  j["author"] = event.author();
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, AddEvent>) {
          j["kind"] = std::string(name(e.kind));
          if (e.severity) j["severity"] = std::string(name(*e.severity));
          j["file"] = e.file;
          j["side"] = std::string(name(e.side));
          j["line"] = e.line;
          j["end_line"] = e.end_line;
          j["body"] = e.body;
          if (e.suggestion) j["suggestion"] = *e.suggestion;
          j["anchor"] = anchor_json(e.anchor);
          if (e.target) j["target"] = *e.target;
          put_via(j, e.via);
          // The raw bytes of the name travel as hexadecimal digits because a JSON string can't
          // carry bytes that are not UTF-8: `dump` would replace them and the name could not be
          // restored.
          if (e.file_bytes) j["file_hex"] = hex::encode(*e.file_bytes);
        } else if constexpr (std::is_same_v<T, ReplyEvent>) {
          j["body"] = e.body;
          put_via(j, e.via);
        } else if constexpr (std::is_same_v<T, StatusEvent>) {
          j["status"] = std::string(name(e.status));
          put_via(j, e.via);
        } else if constexpr (std::is_same_v<T, EditEvent>) {
          if (e.body) j["body"] = *e.body;
          if (e.moved) j["moved"] = moved_json(*e.moved);
          if (e.suggestion) j["suggestion"] = *e.suggestion;
          if (e.severity) j["severity"] = std::string(name(*e.severity));
          if (e.range) j["range"] = moved_json(*e.range);
          put_via(j, e.via);
        } else if constexpr (std::is_same_v<T, HandoffEvent>) {
          if (e.note) j["note"] = *e.note;
          if (e.tree) j["tree"] = *e.tree;
        } else {
          // Makes a new alternative of the event variant a compile error here until it gets a
          // branch of its own; without this it would be written as if it were an ack.
          static_assert(std::is_same_v<T, AckEvent>);
          put_via(j, e.via);
          if (e.claim) j["claim"] = *e.claim;
        }
      },
      event.v);
  j["ts_us"] = ts_us;
  std::string line = dump(j);
  line.push_back('\n');
  return line;
}

// Unlike `LoggedEvent::to_line`, the text gets no newline at its end.
std::string Waiting::to_json(const Waiting& w) {
  ojson j = ojson::object();
  j["author"] = w.author;
  put_via(j, w.via);
  j["branch"] = w.branch;
  j["pid"] = w.pid;
  j["since"] = w.since;
  return dump(j);
}

// ---- Reading ----

namespace {

// Both parsers use `Int` for integers written with a minus sign and `UInt` for those without one.
// The range checks in `Reader` rest on this split.
enum class JT : std::uint8_t { Null, Bool, Int, UInt, Float, Str, Arr, Obj };

// One JSON value of a parsed text. Objects keep every entry in order, repeated
// keys included, so that repeats can be judged per record. Texts live in the
// tape's arena; children are linked by index (0 = none; the root is node 0).
struct Node {
  JT t = JT::Null;
  std::uint32_t key_off = 0, key_len = 0;  // the entry's key, inside an object
  std::uint32_t str_off = 0, str_len = 0;  // a string, or a float's text
  std::uint32_t first = 0, last = 0;       // children of a container
  // For `{"op":"add","ts":5}` node 0 is the object with first = 1 and last = 2, node 1 is the
  // string "add" under the key "op" with next = 2, and node 2 is the integer 5 with next = 0. Zero
  // can mean "none" because the root is never anyone's child.
  std::uint32_t next = 0;                  // next sibling
  // Set for `Int` nodes; `u` below is the counterpart for `UInt` nodes. A `Bool` node doesn't
  // record whether it was true or false, as no field read here takes a boolean.
  std::int64_t i = 0;
  std::uint64_t u = 0;
};

struct Tape {
  // An offset with this bit set is one into `source` (a text that needed no
  // decoding, left where it stands); others are into `arena`.
  static constexpr std::uint32_t IN_SOURCE = std::uint32_t{1} << 31;
  std::vector<Node> nodes;
  std::string arena;
  std::string_view source;
  // The top bit chooses the buffer and the other 31 bits are the position. An offset of 0x80000007
  // with length 3 means bytes 7 to 9 of `source`; 7 without the mark means the same bytes of
  // `arena`. The view is good while that buffer stays alive and unchanged.
  std::string_view text(std::uint32_t off, std::uint32_t len) const {
    if (off & IN_SOURCE) return source.substr(off & ~IN_SOURCE, len);
    return std::string_view(arena).substr(off, len);
  }
  std::string_view key(const Node& n) const { return text(n.key_off, n.key_len); }
  std::string_view str(const Node& n) const { return text(n.str_off, n.str_len); }
};

// Fills a tape through nlohmann's SAX interface (strict: trailing text fails).
class Builder {
 public:
  using number_integer_t = std::int64_t;
  using number_unsigned_t = std::uint64_t;
  using number_float_t = double;
  using string_t = std::string;
  using binary_t = nlohmann::json::binary_t;

  // Clearing matters even within one read: `Reader::parse` comes here after `FastFill` has given
  // up, and the tape may then hold half a tree. The vector and the string keep their capacity,
  // which is what makes reusing the tape pay off. With `source` empty, the texts of this parser
  // all go into the arena.
  explicit Builder(Tape& tape) : tape_(tape) {
    tape_.nodes.clear();
    tape_.arena.clear();
    tape_.source = {};
  }

  std::string error;

  // The handlers return true to let the parser go on; false would stop it.
  bool null() { return put(JT::Null); }
  bool boolean(bool) { return put(JT::Bool); }
  bool number_integer(std::int64_t v) {
    Node& n = add(JT::Int);
    n.i = v;
    return true;
  }
  bool number_unsigned(std::uint64_t v) {
    Node& n = add(JT::UInt);
    n.u = v;
    return true;
  }
  bool number_float(double, const std::string& text) {
    auto [off, len] = keep(text);
    Node& n = add(JT::Float);
    n.str_off = off;
    n.str_len = len;
    return true;
  }
  bool string(std::string& v) {
    auto [off, len] = keep(v);
    Node& n = add(JT::Str);
    n.str_off = off;
    n.str_len = len;
    return true;
  }
  // JSON text has no binary values. The handler is here because the SAX interface requires it.
  bool binary(binary_t&) { return false; }
  bool start_object(std::size_t) { return open(JT::Obj); }
  // The key is held until the value's `add` stores it in the node. For a nested object that
  // happens in `start_object`, before the inner keys overwrite these two fields.
  bool key(std::string& k) {
    std::tie(key_off_, key_len_) = keep(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(JT::Arr); }
  bool end_array() { return close(); }
  // Keeps the message for `Reader::parse` and ends the parse, which makes `sax_parse` return
  // false.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error = ex.what();
    return false;
  }

 private:
  std::pair<std::uint32_t, std::uint32_t> keep(std::string_view s) {
    auto off = static_cast<std::uint32_t>(tape_.arena.size());
    tape_.arena.append(s);
    return {off, static_cast<std::uint32_t>(s.size())};
  }
  // Appends a node and links it as the last child of the innermost open container. The vector
  // grows before any reference into it is taken, since growth may move the nodes; for the same
  // reason the returned reference must not be used after the next `add`.
  Node& add(JT t) {
    auto idx = static_cast<std::uint32_t>(tape_.nodes.size());
    tape_.nodes.emplace_back();
    Node& n = tape_.nodes.back();
    n.t = t;
    if (!stack_.empty()) {
      Node& parent = tape_.nodes[stack_.back()];
      if (parent.t == JT::Obj) {
        n.key_off = key_off_;
        n.key_len = key_len_;
      }
      // No last child yet means that this is the container's first one; otherwise the previous
      // last child is chained to it. Keeping `last` saves walking the siblings at each append.
      if (parent.last == 0) {
        parent.first = idx;
      } else {
        tape_.nodes[parent.last].next = idx;
      }
      parent.last = idx;
    }
    return tape_.nodes[idx];
  }
  bool put(JT t) {
    add(t);
    return true;
  }
  bool open(JT t) {
    // The container is linked to its parent first and pushed afterwards. Pushed earlier, it would
    // be taken for its own parent.
    add(t);
    stack_.push_back(static_cast<std::uint32_t>(tape_.nodes.size() - 1));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  Tape& tape_;
  std::vector<std::uint32_t> stack_;
  std::uint32_t key_off_ = 0, key_len_ = 0;
};

// Fills a tape from the plain JSON that the writers produce, much faster than
// the SAX reader: objects, arrays, strings with the usual escapes, integers of
// up to 18 digits, true, false and null. Anything else (a float, a long
// number, an escaped surrogate, a byte that is no UTF-8, deep nesting, any
// fault) makes it give up, and the SAX reader then judges the text: this
// reader never accepts a text that one refuses.
//
// With `kept_depth`, only the values down to that depth (0: the outermost
// value, 1: its members) go into the tape; deeper ones are checked the same
// way and left out.
class FastFill {
 public:
  // The tape keeps a view of the text, not a copy, so the text must stay alive and unchanged as
  // long as the tape is read. By default all accepted values are kept, since none can lie deeper
  // than `MAX_DEPTH`.
  FastFill(std::string_view s, Tape& tape, int kept_depth = MAX_DEPTH) : s_(s), tape_(tape), kept_depth_(kept_depth) {
    tape_.nodes.clear();
    tape_.arena.clear();
    tape_.source = s;
  }

  // True means that the whole text was one value with nothing but white space around it. After
  // false the tape may be partly filled and must not be read.
  bool run() {
    // Offsets into the text must leave room for the tape's mark.
    if (s_.size() >= Tape::IN_SOURCE) return false;
    space();
    if (!value(0)) return false;
    space();
    return i_ == s_.size();
  }

 private:
  // Bounds the recursion between `value` and `container`. The outermost value has depth 0, so
  // depth 64 is still read and depth 65 makes the reader give up.
  static constexpr int MAX_DEPTH = 64;

  bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }
  void space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  // What follows the word is not looked at here. `truex` passes this test and fails in the caller,
  // which then expects a comma, a closing bracket or the end of the text.
  bool word(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }

  // Does the same linking as `Builder::add` but returns an index, which stays valid when the
  // vector grows and can go straight onto the stack.
  std::uint32_t add(JT t) {
    auto idx = static_cast<std::uint32_t>(tape_.nodes.size());
    tape_.nodes.emplace_back();
    tape_.nodes.back().t = t;
    if (!stack_.empty()) {
      Node& parent = tape_.nodes[stack_.back()];
      Node& n = tape_.nodes.back();
      if (parent.t == JT::Obj) {
        n.key_off = key_off_;
        n.key_len = key_len_;
      }
      if (parent.last == 0)
        parent.first = idx;
      else
        tape_.nodes[parent.last].next = idx;
      parent.last = idx;
    }
    return idx;
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // The first position at or after `j` that holds a control byte, a quote, a
  // backslash or a byte of a multi-byte character (or the end).
  std::size_t plain_run_end(std::size_t j) const {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    // Signed bytes: below 0x20 are the control bytes and every byte from 0x80 on.
    const __m128i low = _mm_set1_epi8(0x20);
    // Takes whole blocks of 16 bytes, so nothing past the end is loaded. The loop below finishes
    // the remaining bytes, or does all the work where SSE2 is missing, and stops at the same
    // bytes.
    for (; j + 16 <= s_.size(); j += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s_.data() + j));
      const __m128i hit =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), _mm_cmplt_epi8(v, low));
      // Bit k of the mask stands for byte j + k, so the lowest set bit is the first hit. A quote
      // at byte 5 of the block gives the mask 0x20, whose five trailing zeros lead to j + 5. The
      // test for a non-zero mask is needed because the builtin is undefined for 0.
      if (const int mask = _mm_movemask_epi8(hit)) return j + static_cast<std::size_t>(__builtin_ctz(mask));
    }
#endif
    for (; j < s_.size(); ++j) {
      const auto c = static_cast<unsigned char>(s_[j]);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
    }
    return j;
  }

  // A string at the opening quote. One without escapes stays in the text;
  // others are decoded into the arena (when `keep`).
  bool string(std::uint32_t& off, std::uint32_t& len, bool keep = true) {
    // The first pass only looks: `i_` stays at the start of the string while `j` runs ahead. If it
    // meets a backslash, the second pass can therefore decode from the beginning.
    ++i_;
    const std::size_t start = i_;
    for (std::size_t j = start;;) {
      j = plain_run_end(j);
      if (j >= s_.size()) return false;
      const auto c = static_cast<unsigned char>(s_[j]);
      if (c == '"') {
        // In `{"op":"add"}` the first key opens at position 1, so start is 2, the quote is found
        // at 4, and the result is offset 0x80000002 with length 2. No byte is copied.
        off = Tape::IN_SOURCE | static_cast<std::uint32_t>(start);
        len = static_cast<std::uint32_t>(j - start);
        i_ = j + 1;
        return true;
      }
      // JSON doesn't allow raw control bytes inside a string; they have to be escaped.
      if (c < 0x20) return false;
      if (c == '\\') break;
      char32_t cp;
      std::size_t bad = 0;
      const std::size_t n = utf8::decode(s_, j, cp, bad);
      if (n == 0) return false;
      j += n;
    }
    // An escape: the text is decoded from its start.
    std::string scratch;
    // A string that isn't kept still goes through every check, with `scratch` taking the few
    // decoded characters. The offset then refers to a buffer that is gone on return, so callers
    // must not use it when `keep` is false.
    std::string& arena = keep ? tape_.arena : scratch;
    // The arena already holds earlier strings, so this one begins at its present end. For the
    // written text `a\nb` three bytes are appended, and the length at the end is the growth since
    // `from`, here 3.
    const std::size_t from = arena.size();
    while (true) {
      const std::size_t run = plain_run_end(i_);
      if (keep) arena.append(s_.substr(i_, run - i_));
      i_ = run;
      if (i_ >= s_.size()) return false;
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        break;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        char32_t cp;
        std::size_t bad = 0;
        const std::size_t n = utf8::decode(s_, i_, cp, bad);
        if (n == 0) return false;
        arena.append(s_.substr(i_, n));
        i_ += n;
        continue;
      }
      // A backslash.
      if (i_ + 1 >= s_.size()) return false;
      const char e = s_[i_ + 1];
      i_ += 2;
      switch (e) {
        case '"': arena.push_back('"'); break;
        case '\\': arena.push_back('\\'); break;
        case '/': arena.push_back('/'); break;
        case 'b': arena.push_back('\b'); break;
        case 'f': arena.push_back('\f'); break;
        case 'n': arena.push_back('\n'); break;
        case 'r': arena.push_back('\r'); break;
        case 't': arena.push_back('\t'); break;
        case 'u': {
          // Checked before the digits are read, so a text cut off inside the escape fails instead
          // of reading past its end.
          if (i_ + 4 > s_.size()) return false;
          std::uint32_t cp = 0;
          for (int k = 0; k < 4; ++k) {
            const int h = hex(s_[i_ + k]);
            if (h < 0) return false;
            cp = cp * 16 + static_cast<std::uint32_t>(h);
          }
          i_ += 4;
          // Half of a surrogate pair is no character by itself. Pairs are left to the SAX reader,
          // which joins the two halves and refuses a lone one.
          if (cp >= 0xD800 && cp <= 0xDFFF) return false;
          utf8::append(arena, static_cast<char32_t>(cp));
          break;
        }
        default: return false;
      }
    }
    off = static_cast<std::uint32_t>(from);
    len = static_cast<std::uint32_t>(arena.size() - from);
    return true;
  }

  // Also the end of the line for text that starts no value: `value` sends any other character
  // here, where it fails for having no digits.
  bool number(bool keep) {
    const bool negative = at('-');
    std::size_t j = i_ + (negative ? 1 : 0);
    const std::size_t digits_from = j;
    while (j < s_.size() && s_[j] >= '0' && s_[j] <= '9') ++j;
    const std::size_t digits = j - digits_from;
    // Eighteen digits reach at most 999999999999999999, which is below 2^63. The sum below
    // therefore can't overflow, and the value can be negated as an int64 without a range check.
    if (digits == 0 || digits > 18) return false;
    // JSON allows no leading zeros: `0` and `-0` pass, `01` doesn't.
    if (s_[digits_from] == '0' && digits > 1) return false;
    if (j < s_.size() && (s_[j] == '.' || s_[j] == 'e' || s_[j] == 'E')) return false;
    std::uint64_t v = 0;
    for (std::size_t k = digits_from; k < j; ++k) v = v * 10 + static_cast<std::uint64_t>(s_[k] - '0');
    i_ = j;
    if (!keep) return true;
    if (negative) {
      tape_.nodes[add(JT::Int)].i = -static_cast<std::int64_t>(v);
    } else {
      tape_.nodes[add(JT::UInt)].u = v;
    }
    return true;
  }

  // Depth decides what is kept, not what is checked. In a log line the outer object has depth 0,
  // its `anchor` depth 1, the `lines` array depth 2 and the strings in it depth 3. With a kept
  // depth of 1 the anchor still gets its node, but one without children.
  bool value(int depth) {
    if (i_ >= s_.size() || depth > MAX_DEPTH) return false;
    const bool keep = depth <= kept_depth_;
    switch (s_[i_]) {
      case '{': return container(JT::Obj, '}', depth);
      case '[': return container(JT::Arr, ']', depth);
      case '"': {
        std::uint32_t off = 0, len = 0;
        if (!string(off, len, keep)) return false;
        if (!keep) return true;
        Node& n = tape_.nodes[add(JT::Str)];
        n.str_off = off;
        n.str_len = len;
        return true;
      }
      case 't':
        if (!word("true")) return false;
        if (keep) add(JT::Bool);
        return true;
      case 'f':
        if (!word("false")) return false;
        if (keep) add(JT::Bool);
        return true;
      case 'n':
        if (!word("null")) return false;
        if (keep) add(JT::Null);
        return true;
      default: return number(keep);
    }
  }

  bool container(JT t, char close, int depth) {
    const bool keep = depth <= kept_depth_;
    // `add` runs before the push, so the new node is linked to the enclosing container. The pops
    // below are tied to the same `keep`, which keeps the stack in step with the containers that
    // have a node.
    if (keep) stack_.push_back(add(t));
    ++i_;
    space();
    if (at(close)) {
      ++i_;
      if (keep) stack_.pop_back();
      return true;
    }
    while (true) {
      if (t == JT::Obj) {
        if (!at('"')) return false;
        std::uint32_t off = 0, len = 0;
        // A key is kept exactly when its value is, which is one level below the object. A key left
        // out leaves a useless offset in `key_off_`, but no node is added for its value to pick it
        // up.
        if (!string(off, len, depth + 1 <= kept_depth_)) return false;
        space();
        if (!at(':')) return false;
        ++i_;
        space();
        // Set right before the value is read, because a value read earlier may have been an object
        // whose own keys overwrote these fields.
        key_off_ = off;
        key_len_ = len;
      }
      if (!value(depth + 1)) return false;
      space();
      // After a comma another entry has to come. `[1,]` fails because `]` starts no value, and
      // `{"a":1,}` fails because no quote follows.
      if (at(',')) {
        ++i_;
        space();
        continue;
      }
      if (!at(close)) return false;
      ++i_;
      if (keep) stack_.pop_back();
      return true;
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
  Tape& tape_;
  int kept_depth_;
  std::vector<std::uint32_t> stack_;
  std::uint32_t key_off_ = 0, key_len_ = 0;
};

std::string_view type_name(const Node& v) {
  switch (v.t) {
    case JT::Null: return "null";
    case JT::Bool: return "a boolean";
    case JT::Int:
    case JT::UInt: return "an integer";
    case JT::Float: return "a floating point number";
    case JT::Str: return "a string";
    case JT::Arr: return "an array";
    case JT::Obj: return "an object";
  }
  return "a value";
}

// A typical message: "invalid type for `line`: a string, expected u32".
std::unexpected<Error> wrong_type(std::string_view key, const Node& v, std::string_view expected) {
  return fail(fmt::format("invalid type for `{}`: {}, expected {}", key, type_name(v), expected));
}

// The reader of one record: the tape and the decoding of its values.
struct Reader {
  // Holds a reference to a tape that others may refill. Nodes and pointers got through this reader
  // go stale once anything else is parsed into the same tape.
  Tape& tape;

  const Node& node(std::uint32_t i) const { return tape.nodes[i]; }

  // Parses one whole JSON text, which must be an object (node 0).
  Result<void> parse(std::string_view text) {
    // Only JSON white space may come before the object (no byte order mark).
    std::size_t start = text.find_first_not_of(" \t\n\r");
    // Checked ahead of both parsers. nlohmann would skip a byte order mark by itself, so without
    // this test such a text would be accepted.
    if (start == std::string_view::npos || text[start] != '{') return fail("expected an object");
    if (FastFill(text, tape).run()) return {};
    Builder b(tape);
    bool ok = false;
    try {
      ok = nlohmann::json::sax_parse(text, &b, nlohmann::json::input_format_t::json, /*strict=*/true);
    } catch (const std::exception& e) {
      return fail(fmt::format("invalid JSON: {}", e.what()));
    }
    // The SAX parser reports a bad text by returning false, with the reason left in `b.error`;
    // exceptions thrown on the way are turned into an error above.
    if (!ok) return fail(b.error.empty() ? std::string("invalid JSON") : b.error);
    if (tape.nodes.empty() || tape.nodes[0].t != JT::Obj)
      return fail(fmt::format("expected an object, found {}", tape.nodes.empty() ? "nothing" : type_name(tape.nodes[0])));
    return {};
  }

  // The entries of an object for a fixed list of keys: one pointer per key
  // (null when missing). A repeated key of the list fails; others are ignored.
  template <std::size_t N>
  Result<std::array<const Node*, N>> pick(const Node& obj, const std::array<std::string_view, N>& keys,
                                          std::string_view record) const {
    std::array<const Node*, N> out{};
    // The keys are looked for from the one after the key last found: in the
    // writers' order that is the next member's key.
    std::size_t from = 0;
    for (std::uint32_t c = obj.first; c != 0; c = node(c).next) {
      // Keys outside the list are skipped, so unknown members do no harm, and neither do `op` and
      // `ts_us`, which `LoggedEvent::from_line` reads itself.
      std::string_view k = tape.key(node(c));
      for (std::size_t j = 0; j < N; ++j) {
        // Walks the list in a circle. With five keys and from = 4, j = 0 tries key 4 and j = 2
        // tries 4 + 2 - 5 = 1. When an optional member is left out, the next one is found after
        // one more comparison for each key skipped.
        const std::size_t i = from + j < N ? from + j : from + j - N;
        if (k != keys[i]) continue;
        // A pointer is set even when the value is null, so a key repeated with null values counts
        // as a duplicate too.
        if (out[i]) return fail(fmt::format("duplicate field `{}` in {}", keys[i], record));
        out[i] = &node(c);
        from = i + 1 < N ? i + 1 : 0;
        break;
      }
    }
    return out;
  }

  // Copies the text out of the tape, so that the result survives the next read.
  Result<std::string> text(const Node& v, std::string_view key) const {
    if (v.t != JT::Str) return wrong_type(key, v, "a string");
    return std::string(tape.str(v));
  }

  // 4294967295 is the largest value accepted. A negative number is an integer of the wrong range,
  // so -1 is reported as out of range, while 5.0 is reported as a wrong type.
  Result<std::uint32_t> u32(const Node& v, std::string_view key) const {
    if (v.t == JT::UInt && v.u <= 0xFFFFFFFFull) return static_cast<std::uint32_t>(v.u);
    if (v.t == JT::UInt || v.t == JT::Int) return fail(fmt::format("invalid value for `{}`: out of range for u32", key));
    return wrong_type(key, v, "u32");
  }

  Result<std::int64_t> i64(const Node& v, std::string_view key) const {
    if (v.t == JT::Int) return v.i;
    if (v.t == JT::UInt) {
      // An unsigned value may exceed the signed range: 9223372036854775807 passes and
      // 9223372036854775808 is refused instead of wrapping to a negative number.
      if (v.u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(v.u);
      return fail(fmt::format("invalid value for `{}`: out of range for i64", key));
    }
    return wrong_type(key, v, "i64");
  }

  Result<std::vector<std::string>> list(const Node& v, std::string_view key) const {
    if (v.t != JT::Arr) return wrong_type(key, v, "a list of strings");
    // The children form a linked list without a stored length, so they are counted first and the
    // vector is allocated once.
    std::size_t count = 0;
    for (std::uint32_t c = v.first; c != 0; c = node(c).next) ++count;
    std::vector<std::string> out;
    out.reserve(count);
    for (std::uint32_t c = v.first; c != 0; c = node(c).next) {
      const Node& item = node(c);
      if (item.t != JT::Str) return wrong_type(key, item, "a string");
      out.emplace_back(tape.str(item));
    }
    return out;
  }

  // An unknown word fails with the accepted ones listed: "unknown variant `done` for `status`,
  // expected one of `open`, `resolved`, `dismissed`".
  template <class E, std::size_t N>
  Result<E> name_of(const Node& v, std::string_view key, const std::array<std::string_view, N>& names) const {
    if (v.t != JT::Str) return wrong_type(key, v, "a name");
    std::string_view s = tape.str(v);
    if (auto e = parse_name<E>(names, s)) return *e;
    std::string expected;
    for (auto n : names) expected += fmt::format("{}`{}`", expected.empty() ? "" : ", ", n);
    return fail(fmt::format("unknown variant `{}` for `{}`, expected one of {}", s, key, expected));
  }

  // These four wrappers bind the enum and its table, which gives them the member function
  // signature that `req` and `opt` take as `read`.
  Result<CommentKind> kind(const Node& v, std::string_view key) const { return name_of<CommentKind>(v, key, KIND_NAMES); }
  Result<Severity> severity(const Node& v, std::string_view key) const {
    return name_of<Severity>(v, key, SEVERITY_NAMES);
  }
  Result<Side> side(const Node& v, std::string_view key) const { return name_of<Side>(v, key, SIDE_NAMES); }
  Result<Status> status(const Node& v, std::string_view key) const { return name_of<Status>(v, key, STATUS_NAMES); }

  Result<Anchor> anchor(const Node& v, std::string_view key) const {
    if (v.t != JT::Obj) return wrong_type(key, v, "struct Anchor");
    static constexpr std::array<std::string_view, 3> KEYS{"lines", "before", "after"};
    auto f = VT_TRY(pick(v, KEYS, "struct Anchor"));
    Anchor a;
    if (!f[0]) return missing("lines", "struct Anchor");
    a.lines = VT_TRY(list(*f[0], "lines"));
    // `before` and `after` may be missing and then stay empty. A null is refused, unlike for the
    // values read through `opt`, because `list` wants an array.
    if (f[1]) a.before = VT_TRY(list(*f[1], "before"));
    if (f[2]) a.after = VT_TRY(list(*f[2], "after"));
    return a;
  }

  Result<Via> via(const Node& v, std::string_view key) const {
    if (v.t != JT::Obj) return wrong_type(key, v, "struct Via");
    static constexpr std::array<std::string_view, 2> KEYS{"client", "session"};
    auto f = VT_TRY(pick(v, KEYS, "struct Via"));
    Via out;
    if (!f[0]) return missing("client", "struct Via");
    out.client = VT_TRY(text(*f[0], "client"));
    out.session = VT_TRY(opt(f[1], "session", &Reader::text));
    return out;
  }

  Result<Moved> moved(const Node& v, std::string_view key) const {
    if (v.t != JT::Obj) return wrong_type(key, v, "struct Moved");
    static constexpr std::array<std::string_view, 3> KEYS{"line", "end_line", "anchor"};
    auto f = VT_TRY(pick(v, KEYS, "struct Moved"));
    Moved m;
    m.line = VT_TRY(req(f[0], "line", "struct Moved", &Reader::u32));
    m.end_line = VT_TRY(req(f[1], "end_line", "struct Moved", &Reader::u32));
    m.anchor = VT_TRY(req(f[2], "anchor", "struct Moved", &Reader::anchor));
    return m;
  }

  // Static, so that `LoggedEvent::from_line` can report a missing `op` in the same words.
  static std::unexpected<Error> missing(std::string_view key, std::string_view record) {
    return fail(fmt::format("missing field `{}` in {}", key, record));
  }

  // A required value: missing fails as a missing field, null as a wrong type.
  template <class T>
  Result<T> req(const Node* v, std::string_view key, std::string_view record,
                Result<T> (Reader::*read)(const Node&, std::string_view) const) const {
    // Only a missing key is handled here. A null value goes on to `read`, which reports it as a
    // wrong type.
    if (!v) return missing(key, record);
    return (this->*read)(*v, key);
  }

  // An optional value: missing and null are absent.
  template <class T>
  Result<std::optional<T>> opt(const Node* v, std::string_view key,
                               Result<T> (Reader::*read)(const Node&, std::string_view) const) const {
    if (!v || v->t == JT::Null) return std::optional<T>{};
    auto r = (this->*read)(*v, key);
    // A value that is present but wrong fails the whole record; it isn't treated as absent.
    if (!r) return std::unexpected(std::move(r).error());
    return std::optional<T>(std::move(*r));
  }
};

constexpr std::string_view LOGGED = "struct LoggedEvent";

// The three fields every event begins with: keys 0..2 of each alternative's list.
template <class T, std::size_t N>
Result<void> read_common(const Reader& r, T& e, const std::array<const Node*, N>& f) {
  e.id = VT_TRY(r.req(f[0], "id", LOGGED, &Reader::text));
  e.ts = VT_TRY(r.req(f[1], "ts", LOGGED, &Reader::i64));
  e.author = VT_TRY(r.req(f[2], "author", LOGGED, &Reader::text));
  return {};
}

Result<Event> read_add(const Reader& r, const Node& obj) {
  // The positions in this list are the indices of `f` below, so inserting a key shifts every one
  // after it. The first three must stay `id`, `ts` and `author` for `read_common`, and the same
  // holds for the lists of the other readers.
  static constexpr std::array<std::string_view, 15> KEYS{"id",   "ts",       "author",     "kind",   "severity",
                                                         "file", "side",     "line",       "end_line", "body",
                                                         "suggestion", "anchor", "target", "via", "file_hex"};
  auto f = VT_TRY(r.pick(obj, KEYS, LOGGED));
  AddEvent e;
  VT_TRY(read_common(r, e, f));
  // A missing `kind`, like a missing `side` below, keeps the value a new `AddEvent` starts with.
  // Null is not the same as missing here: `name_of` refuses it.
  if (f[3]) e.kind = VT_TRY(r.kind(*f[3], "kind"));
  e.severity = VT_TRY(r.opt(f[4], "severity", &Reader::severity));
  e.file = VT_TRY(r.req(f[5], "file", LOGGED, &Reader::text));
  if (f[6]) e.side = VT_TRY(r.side(*f[6], "side"));
  e.line = VT_TRY(r.req(f[7], "line", LOGGED, &Reader::u32));
  e.end_line = VT_TRY(r.req(f[8], "end_line", LOGGED, &Reader::u32));
  e.body = VT_TRY(r.req(f[9], "body", LOGGED, &Reader::text));
  e.suggestion = VT_TRY(r.opt(f[10], "suggestion", &Reader::text));
  e.anchor = VT_TRY(r.req(f[11], "anchor", LOGGED, &Reader::anchor));
  e.target = VT_TRY(r.opt(f[12], "target", &Reader::text));
  e.via = VT_TRY(r.opt(f[13], "via", &Reader::via));
  // The name's bytes; a value that is not hexadecimal digits is left unread
  // and the comment keeps the name `file` shows.
  if (auto hex = VT_TRY(r.opt(f[14], "file_hex", &Reader::text))) e.file_bytes = hex::decode(*hex);
  return Event(std::move(e));
}

Result<Event> read_reply(const Reader& r, const Node& obj) {
  static constexpr std::array<std::string_view, 5> KEYS{"id", "ts", "author", "body", "via"};
  auto f = VT_TRY(r.pick(obj, KEYS, LOGGED));
  ReplyEvent e;
  VT_TRY(read_common(r, e, f));
  e.body = VT_TRY(r.req(f[3], "body", LOGGED, &Reader::text));
  e.via = VT_TRY(r.opt(f[4], "via", &Reader::via));
  return Event(std::move(e));
}

Result<Event> read_status(const Reader& r, const Node& obj) {
  static constexpr std::array<std::string_view, 5> KEYS{"id", "ts", "author", "status", "via"};
  auto f = VT_TRY(r.pick(obj, KEYS, LOGGED));
  StatusEvent e;
  VT_TRY(read_common(r, e, f));
  e.status = VT_TRY(r.req(f[3], "status", LOGGED, &Reader::status));
  e.via = VT_TRY(r.opt(f[4], "via", &Reader::via));
  return Event(std::move(e));
}

Result<Event> read_edit(const Reader& r, const Node& obj) {
  static constexpr std::array<std::string_view, 9> KEYS{"id",         "ts",       "author", "body", "moved",
                                                        "suggestion", "severity", "range",  "via"};
  auto f = VT_TRY(r.pick(obj, KEYS, LOGGED));
  EditEvent e;
  VT_TRY(read_common(r, e, f));
  // Nothing beyond the three common fields is required in an edit. Each absent or null member
  // stays unset, so an edit can carry a single change.
  e.body = VT_TRY(r.opt(f[3], "body", &Reader::text));
  e.moved = VT_TRY(r.opt(f[4], "moved", &Reader::moved));
  e.suggestion = VT_TRY(r.opt(f[5], "suggestion", &Reader::text));
  e.severity = VT_TRY(r.opt(f[6], "severity", &Reader::severity));
  // Stored in the same shape as `moved`, hence the same reader, but kept apart as a field of its
  // own.
  e.range = VT_TRY(r.opt(f[7], "range", &Reader::moved));
  e.via = VT_TRY(r.opt(f[8], "via", &Reader::via));
  return Event(std::move(e));
}

Result<Event> read_handoff(const Reader& r, const Node& obj) {
  // `via` is not in this list, so one found in a handoff line is ignored like any unknown key.
  static constexpr std::array<std::string_view, 5> KEYS{"id", "ts", "author", "note", "tree"};
  auto f = VT_TRY(r.pick(obj, KEYS, LOGGED));
  HandoffEvent e;
  VT_TRY(read_common(r, e, f));
  e.note = VT_TRY(r.opt(f[3], "note", &Reader::text));
  e.tree = VT_TRY(r.opt(f[4], "tree", &Reader::text));
  return Event(std::move(e));
}

Result<Event> read_ack(const Reader& r, const Node& obj) {
  static constexpr std::array<std::string_view, 5> KEYS{"id", "ts", "author", "via", "claim"};
  auto f = VT_TRY(r.pick(obj, KEYS, LOGGED));
  AckEvent e;
  VT_TRY(read_common(r, e, f));
  e.via = VT_TRY(r.opt(f[3], "via", &Reader::via));
  e.claim = VT_TRY(r.opt(f[4], "claim", &Reader::text));
  return Event(std::move(e));
}

// One tape per thread, reused so that reading a log allocates little.
Tape& thread_tape() {
  // Its memory grows to fit the largest record read on the thread and is kept for later ones. A
  // caller must be done with the nodes of one parse before it starts another.
  thread_local Tape tape;
  return tape;
}

}  // namespace

// Reads in two steps over the same tape: a walk over the outer members finds `op` and `ts_us`,
// then the reader for that operation picks its own keys from the same object. This way `op` may
// stand anywhere in the line.
Result<LoggedEvent> LoggedEvent::from_line(std::string_view text) {
  Reader r{thread_tape()};
  VT_TRY(r.parse(text));
  const Node& obj = r.node(0);
  LoggedEvent out;
  bool seen_ts_us = false;
  const Node* op = nullptr;
  for (std::uint32_t c = obj.first; c != 0; c = r.node(c).next) {
    const Node& val = r.node(c);
    std::string_view key = r.tape.key(val);
    if (key == "ts_us") {
      if (seen_ts_us) return fail(fmt::format("duplicate field `ts_us` in {}", LOGGED));
      seen_ts_us = true;
      // A null counts as seen, so a second `ts_us` still fails, but `out.ts_us` keeps its initial
      // value, just as when the key is missing.
      if (val.t == JT::Null) continue;
      // `UInt` is the type of integers without a minus sign, so a negative number is refused here
      // as a wrong type.
      if (val.t != JT::UInt) return wrong_type("ts_us", val, "u64");
      out.ts_us = val.u;
    } else if (key == "op") {
      if (op) return fail(fmt::format("duplicate field `op` in {}", LOGGED));
      op = &val;
    }
  }
  if (!op) return Reader::missing("op", LOGGED);
  auto kind = VT_TRY(r.name_of<EventOp>(*op, "op", OP_NAMES));
  switch (kind) {
    case EventOp::Add: out.event = VT_TRY(read_add(r, obj)); break;
    case EventOp::Reply: out.event = VT_TRY(read_reply(r, obj)); break;
    case EventOp::Status: out.event = VT_TRY(read_status(r, obj)); break;
    case EventOp::Edit: out.event = VT_TRY(read_edit(r, obj)); break;
    case EventOp::Handoff: out.event = VT_TRY(read_handoff(r, obj)); break;
    case EventOp::Ack: out.event = VT_TRY(read_ack(r, obj)); break;
  }
  return out;
}

// Finds the id of an add line without building the event. On the fast path only the JSON form,
// `op` and `id` are checked: `{"op":"add","id":"a1"}` gives "a1", although `from_line` would
// refuse that line for its missing fields. A returned id is thus no proof that the record can be
// read.
std::optional<std::string> LoggedEvent::add_id(std::string_view text) {
  Tape& tape = thread_tape();
  const std::size_t start = text.find_first_not_of(" \t\n\r");
  // Only the outer object's members are kept: their values are all that is looked at.
  if (start != std::string_view::npos && text[start] == '{' && FastFill(text, tape, 1).run()) {
    const Node* op = nullptr;
    const Node* id = nullptr;
    bool repeated = false;
    for (std::uint32_t c = tape.nodes[0].first; c != 0; c = tape.nodes[c].next) {
      const Node& n = tape.nodes[c];
      const std::string_view key = tape.key(n);
      // Points at the variable for this key, so that one piece of code below handles both keys and
      // their repeats.
      const Node** slot = key == "op" ? &op : key == "id" ? &id : nullptr;
      if (!slot) continue;
      repeated = repeated || *slot;
      *slot = &n;
    }
    // A repeated key, a missing `op` or one that is not a string falls through to the full reader,
    // which gives the final verdict. A line with another operation ends right here with nullopt,
    // without a second parse.
    if (!repeated && op && op->t == JT::Str) {
      if (tape.str(*op) != "add" || !id || id->t != JT::Str) return std::nullopt;
      return std::string(tape.str(*id));
    }
  }
  // Anything the fast reader doesn't take is judged in full.
  auto record = from_line(text);
  // `from_line` has refilled the tape by now, but the record owns its strings, so the id comes
  // from there.
  if (!record || record->event.op() != EventOp::Add) return std::nullopt;
  return record->event.id();
}

Result<Waiting> Waiting::from_json(std::string_view bytes) {
  Reader r{thread_tape()};
  VT_TRY(r.parse(bytes));
  static constexpr std::array<std::string_view, 5> KEYS{"author", "via", "branch", "pid", "since"};
  constexpr std::string_view REC = "struct Waiting";
  // Same rules as for events: unknown keys are ignored and a repeated known key fails. Everything
  // except `via` is required, and null doesn't count as a value for the required ones.
  auto f = VT_TRY(r.pick(r.node(0), KEYS, REC));
  Waiting w;
  w.author = VT_TRY(r.req(f[0], "author", REC, &Reader::text));
  w.via = VT_TRY(r.opt(f[1], "via", &Reader::via));
  w.branch = VT_TRY(r.req(f[2], "branch", REC, &Reader::text));
  w.pid = VT_TRY(r.req(f[3], "pid", REC, &Reader::u32));
  w.since = VT_TRY(r.req(f[4], "since", REC, &Reader::i64));
  return w;
}

}  // namespace review
