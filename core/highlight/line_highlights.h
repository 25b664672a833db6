#pragma once
// The stored syntax highlighting of one side of one file: the packed spans of
// every line, line after line, and where each line's spans begin.

#include <cstdint>
#include <vector>

namespace highlight {

struct LineHighlights {
  std::vector<std::uint8_t> spans;           // encoded spans of all lines
  std::vector<std::uint32_t> line_offsets;   // line count + 1 entries into `spans`
};

}  // namespace highlight
