#pragma once
// The review as one Markdown document, for pasting into a pull request.
// (The namespace is export_md: `export` is a keyword.)

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "review/records.h"

namespace export_md {

// The threads of one file in the document's order: by start line, threads
// on one line keeping their order.
std::vector<const review::Comment*> order_threads(std::vector<const review::Comment*> threads);

// The document: a heading with the branch, then one section per file (in
// the order files first occur in `threads`) with a bullet per thread, its
// body, suggestion and replies. Ends with a line feed. Pure.
std::string markdown(std::string_view branch, std::span<const review::Comment> threads);

}  // namespace export_md
