#pragma once
// The languages the highlighter knows, and the rules that pick one for a file
// (by path, by the "#!" line, by an injection's name).
//
// The position of a row in `LANGUAGES` is the language index that the rest of
// the program uses to refer to a language.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace highlight {

struct LanguageEntry {
  std::span<const std::string_view> names;         // own name first, then aliases; lower case
  std::span<const std::string_view> extensions;    // without the dot; lower case
  std::span<const std::string_view> file_names;    // patterns, case as written
  std::span<const std::string_view> interpreters;  // "#!" program names; lower case
  // Must hold over the whole text for the row to be used (objc only).
  bool (*content_check)(std::string_view text) = nullptr;

  std::string_view name() const { return names.front(); }
};

inline constexpr std::size_t LANGUAGE_COUNT = 70;
inline constexpr std::size_t OBJC = 29;

extern const std::span<const LanguageEntry, LANGUAGE_COUNT> LANGUAGES;

// The language of a repository-relative path ("/" separated): file-name
// patterns first (over all rows), then the lower-cased extension.
std::optional<std::size_t> language_for_path(std::string_view path);

// The language a text's "#!" first line names.
std::optional<std::size_t> language_for_shebang(std::string_view text);

// True when a line, after leading white space, starts with an Objective-C marker.
bool looks_like_objc(std::string_view text);

// The language of an injection name (trimmed, ASCII lower-cased; names and aliases).
std::optional<std::size_t> language_for_name(std::string_view name);

}  // namespace highlight
