#pragma once
// Word tests beside holds_words (fuzzy.h) that only some callers need.

#include <string_view>

#include "fuzzy/fuzzy.h"

namespace fuzzy {

// Whether every word of the pattern begins a word of `text`: as holds_words,
// but the run may go on into a longer word. "uncom" begins a word of "Show
// Uncommitted" and of "uncommitted", not of "recommit". False for an empty
// pattern.
bool begins_words(const Pattern& pattern, std::string_view text);

}  // namespace fuzzy
