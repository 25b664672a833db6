#pragma once
// The highlight names the program colours; a name's position is its highlight id.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace highlight {

inline constexpr std::size_t HIGHLIGHT_COUNT = 59;

inline constexpr std::array<std::string_view, HIGHLIGHT_COUNT> HIGHLIGHT_NAMES = {
    "attribute",        "boolean",          "character",        "comment",
    "conditional",      "constant",         "constant.builtin", "constructor",
    "delimiter",        "embedded",         "escape",           "exception",
    "field",            "float",            "function",         "function.builtin",
    "function.macro",   "function.method",  "include",          "keyword",
    "label",            "markup",           "markup.heading",   "markup.link",
    "markup.list",      "markup.quote",     "markup.raw",       "method",
    "module",           "namespace",        "none",             "number",
    "operator",         "operator.keyword", "parameter",        "preproc",
    "property",         "punctuation",      "punctuation.bracket", "punctuation.delimiter",
    "punctuation.special", "regexp",        "repeat",           "storageclass",
    "string",           "string.escape",    "string.special",   "tag",
    "text.emphasis",    "text.literal",     "text.reference",   "text.strong",
    "text.title",       "text.uri",         "type",             "type.builtin",
    "variable",         "variable.builtin", "variable.parameter",
};

// The highlight a query capture name stands for: the recognised name all of
// whose dot-separated parts occur among the capture's parts, the one with the
// most parts winning (the earlier one on a tie); none when no name fits.
std::optional<std::uint8_t> highlight_for_capture(std::string_view capture);

}  // namespace highlight
