#pragma once
// The review as one Markdown document, for pasting into a pull request.
// (The namespace is export_md: `export` is a keyword.)

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "review/records.h"

namespace export_md {

// Inline code that holds `text` as it is: delimited by a run of backticks
// longer than any inside it, with a space pad where the text would touch
// the delimiters with a backtick (or lose a space at each end).
std::string code_span(std::string_view text);

// The backticks of a fenced block that holds `text` whole: three, or one
// more than its longest run of backticks.
std::string code_fence(std::string_view text);

// The threads of one file in the document's order: by start line, threads
// on one line keeping their order.
std::vector<const review::Comment*> order_threads(std::vector<const review::Comment*> threads);

// The document: a heading with the branch, then one section per file (in
// the order files first occur in `threads`) with a bullet per thread, its
// body, suggestion and replies. Ends with a line feed. Pure.
std::string markdown(std::string_view branch, std::span<const review::Comment> threads);

}  // namespace export_md
