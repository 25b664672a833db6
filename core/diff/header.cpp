/*
 * Reads the fields of git's diff header lines, and quotes and unquotes paths. Quoting asks
 * escaped_length about each character, and a single one that needs escaping puts the whole path in
 * quotes. parse_hunk_header cuts words with next_word and hands them to parse_range, which reads
 * its numbers with parse_u64. The path readers undo the quoting before they strip "a/" or "b/",
 * because the prefix stands inside the quotes.
 */
#include "diff/header.h"

#include <algorithm>

#include <unicode/uchar.h>

#include "base/utf8.h"

namespace diff {

namespace header_detail {

std::optional<std::uint64_t> parse_u64(std::string_view t, std::uint64_t max) {
  // One sign is dropped; a lone "+" is then empty and gives none, and a second sign fails as a
  // non-digit.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication, so v never passes max or wraps. With max 4294967295 and v
    // 429496729, the digit 5 passes, as (max - 5) / 10 is 429496729; the digit 6 gives 429496728
    // and fails. max must be at least 9, or max - d could wrap.
    if (v > (max - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::string_view next_word(std::string_view& s) {
  s = utf8::trim_start(s);
  std::size_t pos = 0;
  while (pos < s.size()) {
    char32_t cp = 0;
    std::size_t bad = 0;
    const std::size_t n = utf8::decode(s, pos, cp, bad);
    if (n != 0 && utf8::is_white_space(cp)) break;
    // An invalid sequence belongs to the word. decode returns 0 for it, so the step has to come
    // from `bad` or the loop would stand still.
    pos += n != 0 ? n : bad;
  }
  std::string_view w = s.substr(0, pos);
  s.remove_prefix(pos);
  return w;
}

}  // namespace header_detail

using namespace header_detail;

std::string quote_path(std::string_view path) {
  std::string out;
  append_quoted_path(out, path);
  return out;
}

namespace {

// Whether a character changes how the text around it shows without being
// seen itself: a C1 control, a format character (the bidirectional controls
// that reorder what follows, the zero-width ones that hide inside a name),
// or a line or paragraph separator.
bool hidden_char(char32_t cp) {
  // ASCII controls have the first of these types too, but escaped_length settles ASCII before it
  // asks here.
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR: return true;
    default: return false;
  }
}

// The quote and the backslash are escaped because unquoting gives both a meaning of their own.
bool ascii_needs_escape(unsigned char c) { return c < 0x20 || c == 0x7F || c == '"' || c == '\\'; }

// The length of the character at `pos` when it must be escaped (every one
// of its bytes), else 0; `len` is its length (1 for a byte that is no UTF-8).
std::size_t escaped_length(std::string_view path, std::size_t pos, std::size_t& len) {
  const auto c = static_cast<unsigned char>(path[pos]);
  if (c < 0x80) {
    len = 1;
    return ascii_needs_escape(c) ? 1 : 0;
  }
  char32_t cp = 0;
  std::size_t bad = 0;
  const std::size_t n = utf8::decode(path, pos, cp, bad);
  // A byte that is no UTF-8 is not escaped, yet its length must be at least 1 for the loops in
  // append_quoted_path to advance.
  len = n != 0 ? n : std::max<std::size_t>(bad, 1);
  return n != 0 && hidden_char(cp) ? n : 0;
}

}  // namespace

void append_quoted_path(std::string& out, std::string_view path) {
  bool quote = false;
  // This pass only finds out whether quotes are needed. The second one starts over, since the
  // characters before the first escaped one go inside the quotes too.
  for (std::size_t pos = 0, len = 0; pos < path.size() && !quote; pos += len) quote = escaped_length(path, pos, len) != 0;
  if (!quote) {
    out += path;
    return;
  }
  out.push_back('"');
  for (std::size_t pos = 0, len = 0; pos < path.size(); pos += len) {
    if (escaped_length(path, pos, len) == 0) {
      out.append(path.substr(pos, len));
      continue;
    }
    // Escapes each byte of the character by itself: U+202E is E2 80 AE and becomes \342\200\256.
    for (std::size_t i = pos; i < pos + len; ++i) {
      const auto c = static_cast<unsigned char>(path[i]);
      out.push_back('\\');
      switch (c) {
        case '\a': out.push_back('a'); break;
        case '\b': out.push_back('b'); break;
        case '\t': out.push_back('t'); break;
        case '\n': out.push_back('n'); break;
        case '\v': out.push_back('v'); break;
        case '\f': out.push_back('f'); break;
        case '\r': out.push_back('r'); break;
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        default:
          // Three digits even for small values, so that a digit following in the name cannot join
          // the escape. 0xE2 is 3 * 64 + 4 * 8 + 2, hence 342.
          out.push_back(static_cast<char>('0' + (c >> 6)));
          out.push_back(static_cast<char>('0' + ((c >> 3) & 7)));
          out.push_back(static_cast<char>('0' + (c & 7)));
      }
    }
  }
  out.push_back('"');
}

std::string unquote_path(std::string_view text) {
  std::string bytes = unquote_path_bytes(text);
  if (utf8::valid(bytes)) return bytes;
  return utf8::lossy(bytes);
}

std::string unquote_path_bytes(std::string_view text) {
  // A lone quote is both first and last character; the size test keeps it as it is and keeps
  // size() - 2 from wrapping.
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::string(text);
  const std::string_view in = text.substr(1, text.size() - 2);
  std::string bytes;
  bytes.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c != '\\') {
      bytes.push_back(c);
      continue;
    }
    if (i + 1 >= in.size()) {  // a backslash at the very end stays
      bytes.push_back('\\');
      break;
    }
    const char e = in[i + 1];
    // Here `continue` goes on with the for loop: ++i moves to the letter, and the loop's own step
    // moves past it.
    switch (e) {
      case 'a': bytes.push_back('\a'); ++i; continue;
      case 'b': bytes.push_back('\b'); ++i; continue;
      case 'f': bytes.push_back('\f'); ++i; continue;
      case 'n': bytes.push_back('\n'); ++i; continue;
      case 'r': bytes.push_back('\r'); ++i; continue;
      case 't': bytes.push_back('\t'); ++i; continue;
      case 'v': bytes.push_back('\v'); ++i; continue;
      default: break;
    }
    if (e >= '0' && e <= '7') {
      const std::size_t avail = std::min<std::size_t>(3, in.size() - (i + 1));
      const std::string_view esc = in.substr(i + 1, avail);
      bool octal = true;
      unsigned value = 0;
      for (char d : esc) {
        if (d < '0' || d > '7') {
          octal = false;
          break;
        }
        value = value * 8 + static_cast<unsigned>(d - '0');
      }
      // One escape gives one byte even when it does not read: \303 is 195, while \400 is 256 and
      // becomes "?".
      if (octal && value <= 255) {
        bytes.push_back(static_cast<char>(value));
      } else {
        bytes.push_back('?');
      }
      // Moves from the backslash to the last character of the escape; the loop steps over that
      // one.
      i += avail;
      continue;
    }
    // Any other character stands for itself, which covers the escaped quote and the escaped
    // backslash.
    bytes.push_back(e);
    ++i;
  }
  return bytes;
}

namespace {

// The end (one past the closing quote) of the quoted text at the start of `s`, or npos.
std::size_t quoted_end(std::string_view s) {
  // Starts after the opening quote, which the caller has checked. A backslash hides the next
  // character, so an escaped quote ends nothing.
  for (std::size_t i = 1; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

bool is_continuation(std::string_view s, std::size_t pos) {
  return pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80;
}

std::string strip_prefix(std::string s, std::string_view prefix) {
  if (s.starts_with(prefix)) s.erase(0, prefix.size());
  return s;
}

}  // namespace

// Tries three forms in turn: a quoted old path, two equal halves, and a split at the first " b/".
// Unquoted names may hold spaces or even " b/", so the equal halves must be tried before the
// split.
std::optional<std::pair<std::string, std::string>> parse_diff_git_line(std::string_view rest) {
  if (!rest.empty() && rest.front() == '"') {
    const std::size_t end = quoted_end(rest);
    if (end == std::string_view::npos) return std::nullopt;
    std::string old_path = unquote_path_bytes(rest.substr(0, end));
    const std::string_view new_part = utf8::trim_start(rest.substr(end));
    std::string new_path;
    if (!new_part.empty() && new_part.front() == '"') {
      const std::size_t nend = quoted_end(new_part);
      if (nend == std::string_view::npos) return std::nullopt;
      new_path = unquote_path_bytes(new_part.substr(0, nend));
    } else {
      new_path = std::string(new_part);
    }
    return std::pair{strip_prefix(std::move(old_path), "a/"), strip_prefix(std::move(new_path), "b/")};
  }
  const std::size_t len = rest.size();
  // "a/", the name, " b/" and the name again make 2n + 5 bytes, which is odd. "a/x.txt b/x.txt"
  // has 15, so n is 5 and the names start at 2 and 10.
  if (len % 2 == 1 && len >= 5) {
    const std::size_t n = (len - 5) / 2;
    const std::string_view first = rest.substr(2, n);
    const std::string_view second = rest.substr(n + 5, n);
    // Both starts and the end of the first half must lie between characters; the second half ends
    // with the text.
    const bool cut_inside_char = is_continuation(rest, 2) || is_continuation(rest, 2 + n) ||
                                 is_continuation(rest, n + 5);
    if (first == second && !cut_inside_char) return std::pair{std::string(first), std::string(second)};
  }
  const std::size_t sep = rest.find(" b/");
  if (sep == std::string_view::npos) return std::nullopt;
  return std::pair{strip_prefix(std::string(rest.substr(0, sep)), "a/"), std::string(rest.substr(sep + 3))};
}

std::optional<std::string> parse_header_path(std::string_view rest, std::string_view prefix) {
  while (!rest.empty() && rest.back() == '\t') rest.remove_suffix(1);
  // Git adds a tab after a name with spaces, so tabs are gone before this test. It precedes the
  // stripping of the prefix, so "a/dev/null" remains the file dev/null.
  if (rest == "/dev/null") return std::nullopt;
  return strip_prefix(unquote_path_bytes(rest), prefix);
}

std::optional<Range> parse_range(std::string_view text) {
  Range r;
  const std::size_t comma = text.find(',');
  const auto start = parse_u64(text.substr(0, comma), UINT32_MAX);
  if (!start) return std::nullopt;
  r.start = static_cast<std::uint32_t>(*start);
  // Once there is a comma a count must follow: "3," gives none, not a count of 1.
  if (comma != std::string_view::npos) {
    const auto count = parse_u64(text.substr(comma + 1), UINT32_MAX);
    if (!count) return std::nullopt;
    r.count = static_cast<std::uint32_t>(*count);
  }
  return r;
}

std::optional<HunkHeader> parse_hunk_header(std::string_view rest) {
  // The first " @@" ends the ranges, so a section may contain another one. Without any, the whole
  // text is ranges and the section stays empty.
  const std::size_t close = rest.find(" @@");
  std::string_view ranges = rest.substr(0, close);
  HunkHeader h;
  if (close != std::string_view::npos) h.section = std::string(utf8::trim_start(rest.substr(close + 3)));
  const std::string_view w1 = next_word(ranges);
  const std::string_view w2 = next_word(ranges);
  // The tests for empty words come first because front() needs a character. Words after the second
  // are ignored.
  if (w1.empty() || w1.front() != '-' || w2.empty() || w2.front() != '+') return std::nullopt;
  const auto old_r = parse_range(w1.substr(1));
  const auto new_r = parse_range(w2.substr(1));
  if (!old_r || !new_r) return std::nullopt;
  h.old_start = old_r->start;
  h.old_count = old_r->count;
  h.new_start = new_r->start;
  h.new_count = new_r->count;
  return h;
}

std::optional<std::string> parse_oid(std::string_view text) {
  // An empty text has no character other than "0" either, so one test covers both cases.
  if (text.find_first_not_of('0') == std::string_view::npos) return std::nullopt;
  return std::string(text);
}

std::optional<std::pair<std::string_view, std::string_view>> split_dotdot(std::string_view text) {
  const std::size_t p = text.find("..");
  if (p == std::string_view::npos) return std::nullopt;
  return std::pair{text.substr(0, p), text.substr(p + 2)};
}

}  // namespace diff
