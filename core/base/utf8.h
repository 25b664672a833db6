#pragma once
// UTF-8 helpers: validation, lossy decoding, Latin-1 conversion and Unicode
// white space.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace utf8 {

// True when the bytes are well-formed UTF-8 (no surrogates, no overlongs, at most U+10FFFF).
bool valid(std::string_view bytes);

// Length in bytes of the longest valid UTF-8 prefix.
std::size_t valid_prefix(std::string_view bytes);

// The bytes as UTF-8, each maximal invalid subpart replaced by one U+FFFD.
std::string lossy(std::string_view bytes);

// Each byte taken as a Latin-1 character (U+0000..U+00FF), encoded as UTF-8.
std::string from_latin1(std::string_view bytes);

// Decodes one scalar at `pos`. Returns the byte length of a well-formed
// sequence (and the code point in `cp`), or 0 for an invalid one; `bad_len`
// then holds the length of the maximal invalid subpart (at least 1).
std::size_t decode(std::string_view bytes, std::size_t pos, char32_t& cp, std::size_t& bad_len);

// Appends the UTF-8 encoding of a scalar value.
void append(std::string& out, char32_t cp);

// Whether the scalar has the Unicode White_Space property: U+0009 to U+000D,
// U+0020, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F,
// U+205F and U+3000.
bool is_white_space(char32_t cp);

// The text without white space (as above) at its start, or at both ends. An
// invalid byte counts as a character that is not white space.
std::string_view trim_start(std::string_view s);
std::string_view trim(std::string_view s);

// The pieces of the text between runs of white space, in order; leading,
// trailing and repeated white space give no empty pieces.
std::vector<std::string_view> split_white_space(std::string_view s);

}  // namespace utf8
