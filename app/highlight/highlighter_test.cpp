/*
 * Checks the highlighter from query text to coloured output. Most tests build a small
 * configuration from an inline query, run it through `coloured`, which folds the event stream into
 * "text:name" strings, and compare that list in source order. One expects the build itself to
 * fail, and the last goes through highlight_text and decode_line, so language lookup by path, the
 * shipped make query and span packing take part too.
 */
#include "highlight/highlighter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "highlight/jobs.h"
#include "highlight/names.h"
#include "highlight/spans.h"

extern "C" const TSLanguage* tree_sitter_json(void);
extern "C" const TSLanguage* tree_sitter_python(void);

namespace {

using highlight::HighlightConfiguration;
using highlight::HighlightEvent;
using highlight::Highlighter;

// "text:name" for every highlighted stretch of `source`, innermost name.
std::vector<std::string> coloured(const HighlightConfiguration& c, std::string_view source,
                                  const std::atomic<std::size_t>* cancel = nullptr) {
  Highlighter h(c, source, cancel, nullptr);
  std::vector<std::string> out;
  std::vector<std::uint8_t> stack;
  HighlightEvent e;
  while (true) {
    const auto step = h.next(e);
    // Drops whatever was collected so far, so a stopped run can't pass for a short result.
    if (step == Highlighter::Step::Error) return {"<error>"};
    if (step == Highlighter::Step::Done) return out;
    if (e.kind == HighlightEvent::Kind::Start) stack.push_back(e.highlight);
    if (e.kind == HighlightEvent::Kind::End) stack.pop_back();
    // The top of the stack is the innermost open highlight. Source outside any highlight is left
    // out: "[1]" with numbers captured gives "1:number" and no brackets.
    if (e.kind == HighlightEvent::Kind::Source && !stack.empty())
      out.push_back(std::string(source.substr(e.start, e.end - e.start)) + ":" +
                    std::string(highlight::HIGHLIGHT_NAMES[stack.back()]));
  }
}

HighlightConfiguration json(std::string_view highlights, std::string_view locals = "") {
  auto c = HighlightConfiguration::build(tree_sitter_json(), "json", highlights, "", locals);
  EXPECT_TRUE(c) << (c ? "" : c.error().to_string());
  return std::move(*c);
}

using Strings = std::vector<std::string>;

// In the rows with @a and @b those captures feed the comparison, and the whole pair is coloured
// through @string. Where @string is captured twice, an any- predicate needs one fitting node and
// then both are coloured: the value "z" also brings in its key "x", while a pair with "z" on both
// sides fails #any-not-eq?.
TEST(QueryPredicates, TextPredicatesDecideWhichMatchesCount) {
  struct Case {
    const char* query;
    const char* source;
    Strings expected;
  } cases[] = {
      {"((number) @number (#eq? @number \"2\"))", "[1, 2]", {"2:number"}},
      {"((number) @number (#not-eq? @number \"2\"))", "[1, 2]", {"1:number"}},
      {"((number) @number (#any-of? @number \"1\" \"3\"))", "[1, 2, 3]", {"1:number", "3:number"}},
      {"((number) @number (#not-any-of? @number \"1\" \"3\"))", "[1, 2, 3]", {"2:number"}},
      {"((number) @number (#match? @number \"^[[:digit:]]{2}$\"))", "[1, 22]", {"22:number"}},
      {"((number) @number (#not-match? @number \"2\"))", "[1, 22]", {"1:number"}},
      {"((pair key: (string) @a value: (string) @b) @string (#eq? @a @b))", "{\"x\": \"x\", \"y\": \"z\"}",
       {"\"x\": \"x\":string"}},
      {"((pair key: (string) @a value: (string) @b) @string (#not-eq? @a @b))", "{\"x\": \"x\", \"y\": \"z\"}",
       {"\"y\": \"z\":string"}},
      {"((pair key: (string) @string value: (string) @string) (#any-eq? @string \"\\\"z\\\"\"))",
       "{\"x\": \"z\", \"y\": \"w\"}", {"\"x\":string", "\"z\":string"}},
      {"((pair key: (string) @string value: (string) @string) (#any-not-eq? @string \"\\\"z\\\"\"))",
       "{\"z\": \"z\", \"y\": \"z\"}", {"\"y\":string", "\"z\":string"}},
      {"((pair key: (string) @string value: (string) @string) (#any-match? @string \"w\"))",
       "{\"x\": \"z\", \"y\": \"w\"}", {"\"y\":string", "\"w\":string"}},
      {"((pair key: (string) @string value: (string) @string) (#any-not-match? @string \"z\"))",
       "{\"z\": \"z\", \"y\": \"z\"}", {"\"y\":string", "\"z\":string"}},
      // Predicates the highlighter does not know are ignored.
      {"((number) @number (#some-other? @number \"x\"))", "[1]", {"1:number"}},
  };
  for (const Case& c : cases) EXPECT_EQ(coloured(json(c.query), c.source), c.expected) << c.query;
}

// Both patterns capture the 7, and the second one names it because it stands later in the query.
// The 1 fails the predicate and keeps the first name.
TEST(QueryPredicates, LaterPatternsForOneNodeWin) {
  const auto c = json("(number) @number\n((number) @constant (#eq? @constant \"7\"))\n");
  EXPECT_EQ(coloured(c, "[1, 7]"), (Strings{"1:number", "7:constant"}));
}

TEST(QueryPredicates, CapturesOutsideTheListAreNotColoured) {
  EXPECT_EQ(coloured(json("(number) @spell (string) @punctuation.bracket"), "[1, \"a\"]"),
            (Strings{"\"a\":punctuation.bracket"}));
}

// Each query has to fail at build time: too few or too many arguments, a literal where a capture
// belongs or the reverse, an unclosed group in a regular expression, or a node type the grammar
// lacks.
TEST(QueryPredicates, MalformedPredicatesAreQueryErrors) {
  const char* bad[] = {
      "((number) @n (#eq? @n))",
      "((number) @n (#eq? \"x\" @n))",
      "((number) @n (#match? @n @n))",
      "((number) @n (#match? @n \"(\"))",
      "((number) @n (#any-of? @n @n))",
      "((number) @n (#set!))",
      "((number) @n (#set! a b c d))",
      "(no_such_node) @n",
  };
  for (const char* q : bad)
    EXPECT_FALSE(HighlightConfiguration::build(tree_sitter_json(), "json", q, "", "")) << q;
  const auto e = HighlightConfiguration::build(tree_sitter_json(), "json", "\n  (no_such_node) @n", "", "");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().to_string(), "invalid node type \"no_such_node\" at line 2, column 4");
}

TEST(QueryLocals, ReferencesTakeTheirDefinitionsHighlight) {
  const std::string locals =
      "(function_definition) @local.scope\n"
      "(parameters (identifier) @local.definition)\n"
      "(identifier) @local.reference\n";
  // The order matters: the parameter matches the first two patterns and takes the later one's
  // name. The third would win over both, but #is-not? local rejects it where "a" resolves to a
  // definition in scope, which leaves the "a" after the function.
  const std::string highlights =
      "(identifier) @variable\n"
      "(parameters (identifier) @variable.parameter)\n"
      "((identifier) @function.builtin (#eq? @function.builtin \"a\") (#is-not? local))\n";
  auto c = HighlightConfiguration::build(tree_sitter_python(), "python", highlights, "", locals);
  ASSERT_TRUE(c) << c.error().to_string();
  // Inside f, "a" refers to the parameter; outside it is a plain variable
  // that the builtin pattern may colour.
  EXPECT_EQ(coloured(*c, "def f(a):\n  a\na\n"),
            (Strings{"f:variable", "a:variable.parameter", "a:variable.parameter", "a:function.builtin"}));
}

// A flag that is non-zero from the start must end in Error; one that is passed but stays zero must
// change nothing.
TEST(HighlighterCancel, ARaisedFlagStopsIt) {
  const auto c = json("(number) @number");
  const std::atomic<std::size_t> raised{1};
  EXPECT_EQ(coloured(c, "[1, 2, 3]", &raised), (Strings{"<error>"}));
  const std::atomic<std::size_t> lowered{0};
  EXPECT_EQ(coloured(c, "[1]", &lowered), (Strings{"1:number"}));
}


// The standard and special targets of a Makefile, through the shipped make
// query: each rule's target word gets the same colour wherever it stands.
TEST(ShippedQueries, MakefileTargetsAreColouredAlike) {
  const std::string rules = "all:\ninstall:\nclean:\ncheck:\ndist:\n.PHONY:\n";
  const std::string with_recipes =
      ".PHONY: all install clean check dist\nPREFIX ?= /usr/local\n\nall: prog\n\n%.o: %.c\n\t-@$(CC) -c $< -o $@\n\n"
      "install: all\n\t@cp prog $(DESTDIR)$(PREFIX)/bin\nclean:\n\trm -f prog *.o\ncheck: prog\n\t./prog 'a b'\n"
      "dist:\n\ttar czf prog.tgz *.c\n";
  // Three shapes of file: bare rules, rules among assignments and recipes, and CRLF line endings.
  for (const std::string& text : {rules, with_recipes, std::string("CC = cc\r\n") + "all:\r\ninstall:\r\nclean:\r\ncheck:\r\ndist:\r\n"}) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
      // Without a further newline find returns npos, which min turns into the end of the text.
      const std::size_t end = std::min(text.find('\n', at), text.size());
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    const std::vector<std::uint8_t> wanted(lines.size(), 1);
    const auto h = highlight::highlight_text("Makefile", text, wanted);
    ASSERT_TRUE(h) << text;
    std::size_t targets = 0;
    for (std::uint32_t n = 1; n <= lines.size(); ++n) {
      const std::string& line = lines[n - 1];
      const std::size_t colon = line.find(':');
      // Skips what is no plain target: assignments and blank lines have no colon, "%" starts a
      // pattern rule and a tab a recipe line.
      if (colon == std::string::npos || line.starts_with("%") || line.starts_with("\t")) continue;
      const std::string target = line.substr(0, colon);
      if (target.find(' ') != std::string::npos) continue;
      ++targets;
      const auto spans = highlight::decode_line(*h, n);
      ASSERT_TRUE(spans && !spans->empty()) << target;
      // The first span must cover exactly the target word: "install" gives 0 to 7, without the
      // colon.
      EXPECT_EQ((*spans)[0].start, 0u) << target;
      EXPECT_EQ((*spans)[0].end, target.size()) << target;
      EXPECT_EQ(highlight::HIGHLIGHT_NAMES[(*spans)[0].id], "constant") << target << " in\n" << text;
    }
    // Keeps the test from passing because the loop skipped everything: the texts hold 6, 6 and 5
    // targets.
    EXPECT_GE(targets, 5u);
  }
}

}  // namespace
