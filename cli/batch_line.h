#pragma once
// One line of `comment add --batch` input: a JSON object (or an array in the
// field order) read strictly: unknown and repeated keys are refused, and
// every message ends with the position within the line.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace cli {

struct BatchComment {
  std::string file;
  std::uint32_t line = 0;
  std::optional<std::uint32_t> end_line;
  std::optional<std::string> side;
  std::string body;
  std::optional<std::string> kind;
  std::optional<std::string> severity;
  std::optional<std::string> suggest;
  std::optional<std::string> author;
  friend bool operator==(const BatchComment&, const BatchComment&) = default;
};

// The comment of one line; the error's message is the reader's, such as
// "missing field `body` at line 1 column 24".
Result<BatchComment> parse_batch_line(std::string_view text);

}  // namespace cli
