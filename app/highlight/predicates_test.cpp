/*
 * Checks the translation of Lua patterns at two levels: as rewritten query text, quotes and
 * escapes included, and as single patterns compared with the expected expression. A further table
 * compiles the translated pattern and searches a subject, so it tests behaviour where the first
 * tables test spelling. The last tests cover the regular expressions themselves and the lookup of
 * a highlight from a capture name.
 */
#include "highlight/predicates.h"

#include <gtest/gtest.h>

#include "highlight/names.h"
#include "highlight/regex.h"

namespace {

using highlight::lua_pattern_to_regex;
using highlight::translate_predicates;

TEST(LuaMatchRewrite, TextWithoutLuaMatchIsLeftAlone) {
  EXPECT_EQ(translate_predicates("((identifier) @x (#match? @x \"^[A-Z]\"))"), std::nullopt);
}

TEST(LuaMatchRewrite, PredicateAndPatternInQueryText) {
  EXPECT_EQ(translate_predicates("((identifier) @constant (#lua-match? @constant \"^[%u@][%u%d_]+$\")) ; x\n"),
            "((identifier) @constant (#match? @constant \"^[[:upper:]@][[:upper:][:digit:]_]+$\")) ; x\n");
  // The expression is \. but a query string undoes one level of escapes, so the query text has to
  // hold two backslashes, and the C++ literal doubles them again.
  EXPECT_EQ(translate_predicates("(#not-lua-match? @a \"%.\")"), "(#not-match? @a \"\\\\.\")");
  // Braces are plain characters in Lua but can form a repetition in a regular expression, so they
  // come out escaped.
  EXPECT_EQ(translate_predicates("(#lua-match? @a \"{x}\")"), "(#match? @a \"\\\\{x\\\\}\")");
  // No quote after it: the rest is copied.
  EXPECT_EQ(translate_predicates("(#lua-match? @a)"), "(#match? @a)");
}

TEST(LuaMatchRewrite, EscapedQuoteStaysInsideThePattern) {
  // The escaped quote does not end the pattern; the next bare one does, and the eq? predicate
  // after it is copied unchanged.
  EXPECT_EQ(translate_predicates("(#lua-match? @s \"^\\\"%a\") (#eq? @t \"x\")"),
            "(#match? @s \"^\\\"[[:alpha:]]\") (#eq? @t \"x\")");
}

TEST(LuaMatchRewrite, UntranslatablePatternMatchesNothing) {
  EXPECT_EQ(translate_predicates("(#lua-match? @a \"[abc\")"), "(#match? @a \"(?!)\")");
  EXPECT_EQ(translate_predicates("(#lua-match? @a \"%f\")"), "(#match? @a \"(?!)\")");
}

TEST(LuaPatterns, Translations) {
  // The minus is a lazy repetition after an item, as in "a-b", but a literal where nothing
  // precedes it: in "^--" the first is the character and the second repeats it.
  struct Case {
    const char* lua;
    const char* regex;
  } cases[] = {
      {"^//!", "^//!"},
      {"a-b", "a*?b"},
      {"[a-z]", "[a-z]"},
      {"%s+", "[[:space:]]+"},
      {"[%s,]", "[[:space:],]"},
      {"%S", "[[:^space:]]"},
      {"abc%", "abc"},
      {"^-", "^\\-"},
      {"^--", "^\\-*?"},
      {"(%w)%1", "([[:alnum:]])\\g{1}"},
  };
  for (const Case& c : cases) EXPECT_EQ(lua_pattern_to_regex(c.lua), std::string(c.regex)) << c.lua;
  EXPECT_EQ(lua_pattern_to_regex("(a"), std::nullopt);
  // %b needs two delimiters and only one is given.
  EXPECT_EQ(lua_pattern_to_regex("%b("), std::nullopt);
  EXPECT_EQ(lua_pattern_to_regex("%w%1"), std::nullopt);  // no such capture
}

// What a translated pattern matches, as Lua's string.find would decide it.
TEST(LuaPatterns, MatchLikeLua) {
  // At the end of the subject %f sees a character outside %w, so "^cat%f[%W]" matches "cat" but
  // not "cats".
  struct Case {
    const char* lua;
    const char* subject;
    bool matches;
  } cases[] = {
      {"^-", "-x", true},        {"^-", "x-", false},         {"^%-%-", "--c", true},
      {"%b()", "f(a(b)c)", true}, {"^%b()$", "(a(b)", false},  {"^%b()$", "(a(b))", true},
      {"%f[%w]cat", "a cat", true}, {"%f[%w]cat", "bobcat", false}, {"^cat%f[%W]", "cat", true},
      {"^cat%f[%W]", "cats", false}, {"%S+", "  ", false},     {"^[%]]$", "]", true},
      {"a.c", "abc", true},       {"x*", "", true},            {"^%d+%.%d+$", "1.5", true},
      {"^%d+%.%d+$", "105", false},
  };
  for (const Case& c : cases) {
    const auto regex = lua_pattern_to_regex(c.lua);
    ASSERT_TRUE(regex) << c.lua;
    const auto compiled = highlight::Regex::compile(*regex);
    // A translation that PCRE2 rejects fails here, before the result is dereferenced.
    ASSERT_TRUE(compiled) << *regex;
    EXPECT_EQ(compiled->search(c.subject), c.matches) << c.lua << " on " << c.subject << " as " << *regex;
  }
}

TEST(Regexes, BracketClassesLazyRepetitionAndUnicode) {
  const auto r = highlight::Regex::compile("^[[:upper:]][[:alpha:]]*?$");
  ASSERT_TRUE(r);
  // The two-byte letter counts as one upper-case character only because patterns are compiled with
  // UTF and Unicode properties.
  EXPECT_TRUE(r->search("Ärger"));
  EXPECT_FALSE(r->search("ärger"));
  EXPECT_FALSE(highlight::Regex::compile("(").has_value());
  EXPECT_FALSE(highlight::Regex::never().search(""));
}

TEST(CaptureNames, LongestRecognisedNameWins) {
  EXPECT_EQ(highlight::highlight_for_capture("punctuation.bracket"), 38);
  EXPECT_EQ(highlight::highlight_for_capture("punctuation"), 37);
  // "function" and "keyword" fit alike: the earlier name wins.
  EXPECT_EQ(highlight::highlight_for_capture("keyword.function"), 14);
  EXPECT_EQ(highlight::highlight_for_capture("string.special.symbol"), 46);
  // A name that fits nothing gives no highlight, not a default number.
  EXPECT_EQ(highlight::highlight_for_capture("spell"), std::nullopt);
  EXPECT_EQ(highlight::highlight_for_capture("injection.content"), std::nullopt);
}

}  // namespace
