#pragma once
// Bytes as hexadecimal text and back.

#include <optional>
#include <string>
#include <string_view>

namespace hex {

// The bytes as lower-case hexadecimal digits, two per byte.
std::string encode(std::string_view bytes);

// The bytes that the digits (two per byte, either letter case) stand for;
// none when the text is not such digits.
std::optional<std::string> decode(std::string_view digits);

}  // namespace hex
