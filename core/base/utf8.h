#pragma once
// UTF-8 helpers: validation, lossy decoding and Latin-1 conversion.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

}  // namespace utf8
