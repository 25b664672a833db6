#pragma once
// Splitting git's "%P" output (parent ids separated by white space).

#include <string>
#include <string_view>
#include <vector>

namespace history {

// The non-empty words of `text`, in order. Words are separated by runs of
// Unicode white space; an empty or blank text gives an empty list.
std::vector<std::string> split_parents(std::string_view text);

}  // namespace history
