#include "diff/header.h"

#include <gtest/gtest.h>

#include "testing/temp_repo.h"

namespace {

// Names are quoted as git quotes them for people with core.quotePath off:
// git's own listing of files with every kind of byte in their names is the
// reference, and unquoting gives the name back.
TEST(DiffHeader, QuotePathAsGitDoes) {
  std::vector<std::string> names = {"plain.txt", "with space", "caf\xc3\xa9", "q\"uote", "back\\slash", "tab\there",
                                    "new\nline", "ends-in-cr\r", "del\x7f", "\"starts-quoted"};
  for (int c = 1; c < 0x20; ++c) names.push_back("c" + std::string(1, static_cast<char>(c)) + "x");
  testing_support::TempRepo t;
  for (const std::string& name : names) {
    t.write(name, "x\n");
    const std::string listed = t.git({"-c", "core.quotePath=off", "ls-files", "--others", "--", ":(literal)" + name});
    ASSERT_FALSE(listed.empty()) << name;
    EXPECT_EQ(diff::quote_path(name) + "\n", listed) << name;
    EXPECT_EQ(diff::unquote_path(diff::quote_path(name)), name);
  }
}

// Characters that change how a name reads without showing (bidirectional
// controls, zero-width and other format characters, C1 controls, line and
// paragraph separators) are quoted too, each byte in octal as git writes it
// with core.quotePath on; other characters beyond ASCII stay as they are.
TEST(DiffHeader, QuotePathQuotesHiddenCharacters) {
  const std::vector<std::string> names = {
      "evil\u202Etxt.exe", "zero\u200Bwidth", "join\u200Dx",  "marks\u200E\u200F", "iso\u2066x\u2069",
      "bom\uFEFF",         "nel\u0085",       "sep\u2028x",   "para\u2029",         "soft\u00ADhyphen",
      "arabic\u061Cmark",  "tag\U000E0041"};
  testing_support::TempRepo t;
  for (const std::string& name : names) {
    t.write(name, "x\n");
    const std::string listed = t.git({"-c", "core.quotePath=on", "ls-files", "--others", "--", ":(literal)" + name});
    ASSERT_FALSE(listed.empty()) << name;
    EXPECT_EQ(diff::quote_path(name) + "\n", listed) << name;
    EXPECT_EQ(diff::unquote_path(diff::quote_path(name)), name);
  }
  EXPECT_EQ(diff::quote_path("caf\u00E9\u202E\"x"), "\"caf\u00E9\\342\\200\\256\\\"x\"");
  EXPECT_EQ(diff::quote_path("caf\u00E9 \u4E2D"), "caf\u00E9 \u4E2D");
  // A byte that is no UTF-8 is left as git leaves it with core.quotePath off.
  EXPECT_EQ(diff::quote_path("bad\xff"), "bad\xff");
}

using diff::HunkHeader;
using diff::Range;

TEST(DiffHeader, UnquotePath) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"\"", "\""},  // one quote is not a quoted text
      {"\"\"", ""},
      {"\"a\\tb\"", "a\tb"},
      {"\"a\\nb\"", "a\nb"},
      {"\"\\a\\b\\f\\r\\v\"", "\a\b\f\r\v"},
      {"\"q\\\"q\"", "q\"q"},
      {"\"back\\\\slash\"", "back\\slash"},
      {"\"t\\303\\244st\"", "t\xc3\xa4st"},
      {"\"\\101\"", "A"},
      {"\"\\400\"", "?"},      // above 255
      {"\"\\18x\"", "?"},      // not three octal digits: all three consumed
      {"\"\\7\"", "\a"},       // one digit cut off by the end
      {"\"\\12\"", "\n"},      // two digits cut off by the end
      {"\"end\\\"", "end\\"},  // backslash as the last byte inside the quotes
      {"\"\\q\"", "q"},
      {"\"\\377\"", "\xef\xbf\xbd"},  // a lone 0xFF byte is not text
      {"\"a\"b", "\"a\"b"},           // does not end with a quote
  };
  for (const auto& c : cases) EXPECT_EQ(diff::unquote_path(c.in), c.out) << c.in;
}

TEST(DiffHeader, DiffGitLine) {
  using P = std::optional<std::pair<std::string, std::string>>;
  struct Case {
    std::string rest;
    P out;
  };
  const Case cases[] = {
      {"a/x.txt b/x.txt", P({"x.txt", "x.txt"})},
      {"a/dir/my file.txt b/dir/my file.txt", P({"dir/my file.txt", "dir/my file.txt"})},
      {"a/x b/x b/y b/x b/x b/y", P({"x b/x b/y", "x b/x b/y"})},
      {"\"a/t\\303\\244st\" \"b/t\\303\\244st\"", P({"t\xc3\xa4st", "t\xc3\xa4st"})},
      {"\"a/tab\\there\" b/plain", P({"tab\there", "plain"})},
      {"\"a/x\"", P({"x", ""})},
      {"\"a/x", std::nullopt},
      {"\"a/x\" \"b/y", std::nullopt},
      {"a/old b/new", P({"old", "new"})},
      {"a/old name b/new name", P({"old name", "new name"})},
      {"nothing", std::nullopt},
      {"a/\xc3\xa4 b/\xc3\xa4", P({"\xc3\xa4", "\xc3\xa4"})},
      // Equal byte halves whose cuts fall inside characters are not halves.
      {"x\xc3\xa4zQR\xc3\xa4z", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(diff::parse_diff_git_line(c.rest), c.out) << c.rest;
}

TEST(DiffHeader, HeaderPath) {
  EXPECT_EQ(diff::parse_header_path("a/x.txt", "a/"), "x.txt");
  EXPECT_EQ(diff::parse_header_path("b/my file.txt\t", "b/"), "my file.txt");
  EXPECT_EQ(diff::parse_header_path("/dev/null", "a/"), std::nullopt);
  EXPECT_EQ(diff::parse_header_path("/dev/null\t", "b/"), std::nullopt);
  EXPECT_EQ(diff::parse_header_path("\"b/a\\tb\"", "b/"), "a\tb");
  EXPECT_EQ(diff::parse_header_path("x.txt", "a/"), "x.txt");
  EXPECT_EQ(diff::parse_header_path("a/dev/null", "a/"), "dev/null");
}

TEST(DiffHeader, HunkHeader) {
  using H = std::optional<HunkHeader>;
  struct Case {
    std::string rest;
    H out;
  };
  const Case cases[] = {
      {"-1,3 +1,4 @@", H({1, 3, 1, 4, ""})},
      {"-0,0 +1,3 @@", H({0, 0, 1, 3, ""})},
      {"-5 +5 @@", H({5, 1, 5, 1, ""})},
      {"-10,7 +11,8 @@ int main(void)", H({10, 7, 11, 8, "int main(void)"})},
      {"-1 +1 @@   \tspaced ", H({1, 1, 1, 1, "spaced "})},
      {"-1\u2003+1 @@\u00a0\u3000wide", H({1, 1, 1, 1, "wide"})},
      {"-1 +1", H({1, 1, 1, 1, ""})},
      {"-1,2 +3,4 extra @@ s", H({1, 2, 3, 4, "s"})},
      {"+1 -1 @@", std::nullopt},
      {"-1 @@", std::nullopt},
      {"-x +1 @@", std::nullopt},
      {"-4294967296 +1 @@", std::nullopt},
      {"-4294967295,1 +1 @@", H({4294967295u, 1, 1, 1, ""})},
  };
  for (const auto& c : cases) EXPECT_EQ(diff::parse_hunk_header(c.rest), c.out) << c.rest;
}

TEST(DiffHeader, RangeOidDotdot) {
  EXPECT_EQ(diff::parse_range("3,4"), Range({3, 4}));
  EXPECT_EQ(diff::parse_range("3"), Range({3, 1}));
  EXPECT_EQ(diff::parse_range("+3,+0"), Range({3, 0}));
  EXPECT_EQ(diff::parse_range(""), std::nullopt);
  EXPECT_EQ(diff::parse_range("3,"), std::nullopt);
  EXPECT_EQ(diff::parse_range(",3"), std::nullopt);
  EXPECT_EQ(diff::parse_range("-3"), std::nullopt);
  EXPECT_EQ(diff::parse_range("3 ,4"), std::nullopt);
  EXPECT_EQ(diff::parse_oid("0000000"), std::nullopt);
  EXPECT_EQ(diff::parse_oid(""), std::nullopt);
  EXPECT_EQ(diff::parse_oid("e69de29"), "e69de29");
  auto s = diff::split_dotdot("83db48f..bf269f4");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->first, "83db48f");
  EXPECT_EQ(s->second, "bf269f4");
  EXPECT_EQ(diff::split_dotdot("abc"), std::nullopt);
}

}  // namespace
