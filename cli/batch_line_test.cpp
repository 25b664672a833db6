/*
 * Runs parse_batch_line on object lines that differ only in the `line` value, checking the stored
 * fields or the exact error text.
 */
#include "cli/batch_line.h"

#include <gtest/gtest.h>

namespace {

// Line numbers are whole numbers from 0 to 4294967295; anything else names
// the value and where it ends.
TEST(BatchLine, LineNumbers) {
  struct Case {
    std::string line_value;
    std::optional<std::uint32_t> line;  // none: refused with `error`
    std::string error;
  } cases[] = {
      {"2", 2, ""},
      {"-0", 0, ""},
      {"4294967295", 4294967295u, ""},
      {"-1", std::nullopt, "invalid value: integer `-1`, expected u32 at line 1 column 21"},
      {"4294967296", std::nullopt, "invalid value: integer `4294967296`, expected u32 at line 1 column 29"},
      {"\"2\"", std::nullopt, "invalid type: string \"2\", expected u32 at line 1 column 22"},
      {"2.5", std::nullopt, "invalid type: floating point `2.5`, expected u32 at line 1 column 22"},
  };
  for (const Case& c : cases) {
    // The text before the value is 19 characters long, so a refused value ends at column 19 plus
    // its length: 21 for `-1`, 29 for the ten digits of 4294967296. Changing this prefix shifts
    // the columns expected above.
    auto got = cli::parse_batch_line("{\"file\":\"a\",\"line\":" + c.line_value + ",\"body\":\"b\"}");
    if (c.line) {
      ASSERT_TRUE(got) << c.line_value << ": " << got.error().to_string();
      EXPECT_EQ(got->line, *c.line);
      EXPECT_EQ(got->file, "a");
      EXPECT_EQ(got->body, "b");
    } else {
      ASSERT_FALSE(got) << c.line_value;
      EXPECT_EQ(got.error().to_string(), c.error);
    }
  }
}

}  // namespace
