#pragma once
// The grammars' query files, embedded into the program when it is built.

#include <span>
#include <string_view>

namespace highlight {

struct QueryFile {
  std::string_view path;  // below the fetched sources' node_modules, e.g. "tree-sitter-c/queries/highlights.scm"
  std::string_view text;
};

extern const std::span<const QueryFile> QUERY_FILES;

// The text of the query file at `path`, or empty when the build has none.
std::string_view query_file(std::string_view path);

}  // namespace highlight
