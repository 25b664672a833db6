#pragma once
// Readers of the fields of git's unified diff header lines: the paths of a
// "diff --git" line, of "--- "/"+++ " lines, C-style quoted paths, hunk
// ranges and sections, and the object ids of an "index " line. All are pure
// and none fails: what does not read gives none.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace diff {

// Undoes git's C-style quoting of a path ("\"a\\tb\"" -> "a<TAB>b"); a text
// that is not enclosed in double quotes comes back unchanged. The result is
// valid UTF-8 (invalid bytes become U+FFFD).
std::string unquote_path(std::string_view text);
// As unquote_path, but the path's own bytes, whether they are UTF-8 or not.
std::string unquote_path_bytes(std::string_view text);

// A path as git writes it for people with core.quotePath off: unchanged
// unless it holds a double quote, a backslash or a control character; such a
// path is put in double quotes, with those characters written as C escapes
// ("\\n", "\\t", "\\\"", "\\\\", "\\a" ... or three octal digits).
// Characters that change how a name reads without showing (bidirectional
// controls such as U+202E, zero-width and other format characters, C1
// controls, line and paragraph separators) are quoted too, each of their
// bytes as three octal digits, as git writes every such byte with
// core.quotePath on. unquote_path undoes it.
std::string quote_path(std::string_view path);
// quote_path(path) appended to `out`.
void append_quoted_path(std::string& out, std::string_view path);

// The old and new path of the text after "diff --git ", without the "a/" and
// "b/" prefixes, as the paths' bytes (diff::settle_paths makes them text).
std::optional<std::pair<std::string, std::string>> parse_diff_git_line(std::string_view rest);

// The path of the text after "--- " or "+++ ", as its bytes; none for "/dev/null".
std::optional<std::string> parse_header_path(std::string_view rest, std::string_view prefix);

struct HunkHeader {
  std::uint32_t old_start = 0;
  std::uint32_t old_count = 0;
  std::uint32_t new_start = 0;
  std::uint32_t new_count = 0;
  std::string section;

  friend bool operator==(const HunkHeader&, const HunkHeader&) = default;
};

// The text after "@@ ": "-a,b +c,d @@ section".
std::optional<HunkHeader> parse_hunk_header(std::string_view rest);

struct Range {
  std::uint32_t start = 0;
  std::uint32_t count = 1;

  friend bool operator==(const Range&, const Range&) = default;
};

// "start,count" or "start" (count 1), unsigned 32-bit decimal each.
std::optional<Range> parse_range(std::string_view text);

// None when the id is made only of "0" (or is empty); else a copy.
std::optional<std::string> parse_oid(std::string_view text);

// The parts before and after the first "..".
std::optional<std::pair<std::string_view, std::string_view>> split_dotdot(std::string_view text);

// Helpers shared with the parser.
namespace header_detail {
// Decimal number with an optional leading "+", no other characters; none on overflow.
std::optional<std::uint64_t> parse_u64(std::string_view text, std::uint64_t max);
// The next white-space separated word of `s` (advanced past it), or empty at the end.
std::string_view next_word(std::string_view& s);
}  // namespace header_detail

}  // namespace diff
