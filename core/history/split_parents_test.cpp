#include "history/split_parents.h"

#include <gtest/gtest.h>

namespace {

struct SplitCase {
  std::string in;
  std::vector<std::string> out;
};

TEST(SplitParents, WordsBetweenAnyWhiteSpace) {
  const std::vector<SplitCase> cases = {
      {"", {}},
      {"   \t\n", {}},
      {"abc", {"abc"}},
      {"abc def", {"abc", "def"}},
      {"  abc \t\r\n def  ", {"abc", "def"}},
      {"a\fb\vc", {"a", "b", "c"}},
      // non-breaking space, ideographic space, line separator, en quad
      {"a\xC2\xA0" "b\xE3\x80\x80" "c\xE2\x80\xA8" "d\xE2\x80\x80" "e", {"a", "b", "c", "d", "e"}},
      // U+200B (zero width space) is not white space
      {"a\xE2\x80\x8B" "b", {"a\xE2\x80\x8B" "b"}},
      // invalid bytes stay inside their word
      {"a\xFF b", {"a\xFF", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(history::split_parents(c.in), c.out) << "input: " << c.in;
}

}  // namespace
