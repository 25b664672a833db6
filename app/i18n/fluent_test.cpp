/*
 * Exercises the Fluent parser and Bundle from source text to formatted text. Where the source is
 * well formed, bundle() parses an inline snippet, insists that it has no errors and loads it, and
 * fmt() formats one id from it. Tests of malformed entries and of repeated ids call parse and
 * add_resource themselves, because they need the error list or the refused ids. The last test
 * covers the number formatting and the plural rule without a bundle.
 */
#include "i18n/fluent.h"

#include <gtest/gtest.h>

namespace i18n::fluent {
namespace {

// EXPECT_TRUE evaluates the streamed text just on failure, so errors.front() is never reached on
// an empty list. Isolation is off by default here, which keeps the invisible marks out of the
// expected strings.
Bundle bundle(std::string_view source, bool isolating = false) {
  auto res = parse(source);
  EXPECT_TRUE(res.errors.empty()) << res.errors.front().line << ": " << res.errors.front().message;
  Bundle b("en-US");
  b.add_resource(res);
  b.set_use_isolating(isolating);
  return b;
}

std::string fmt(const Bundle& b, std::string_view id, const Args& args = {}) {
  auto r = b.format(id, args);
  return r ? *r : "<none>";
}

TEST(Fluent, SingleAndMultiLineValues) {
  auto b = bundle(
      "# a note\n"
      "one = Hello\n"
      "spaced =    trimmed at the start, kept   inside   \n"
      "block =\n"
      "    First line\n"
      "\n"
      "      indented more\n"
      "    last\n"
      "continued = starts here\n"
      "  and goes on\n"
      "empty-lines-end = x\n"
      "\n"
      "\n"
      "after = y\n");
  EXPECT_EQ(fmt(b, "one"), "Hello");
  EXPECT_EQ(fmt(b, "spaced"), "trimmed at the start, kept   inside");
  // The smallest indent of the block, 4 spaces, is removed from its lines. The line indented by 6
  // therefore keeps 2, and the blank line in the middle stays.
  EXPECT_EQ(fmt(b, "block"), "First line\n\n  indented more\nlast");
  EXPECT_EQ(fmt(b, "continued"), "starts here\nand goes on");
  // Blank lines after the last text line are not part of the value.
  EXPECT_EQ(fmt(b, "empty-lines-end"), "x");
  EXPECT_EQ(fmt(b, "after"), "y");
  EXPECT_EQ(fmt(b, "missing"), "<none>");
  EXPECT_EQ(b.message("one")->comment, "a note");
  EXPECT_EQ(b.message("spaced")->comment, "");
}

// Single-# lines directly above an entry are joined by a newline. The ## and ### lines above them
// stay out of the comment.
TEST(Fluent, CommentsAttachOnlyWhenRightAbove) {
  auto b = bundle(
      "### file comment\n"
      "\n"
      "## group\n"
      "\n"
      "# first line\n"
      "# second line\n"
      "a = A\n"
      "# parted by a blank line\n"
      "\n"
      "b = B\n"
      "#\n"
      "c = C\n");
  EXPECT_EQ(b.message("a")->comment, "first line\nsecond line");
  EXPECT_EQ(b.message("b")->comment, "");
  // A bare # is a valid comment line with empty text, so bundle() still sees no parse error.
  EXPECT_EQ(b.message("c")->comment, "");
}

TEST(Fluent, VariablesAndNumbers) {
  auto b = bundle("m = { $name } has { $count } files, { $count } again\nonly = { $x }\n");
  EXPECT_EQ(fmt(b, "m", {{"name", "repo"}, {"count", 1234567}}), "repo has 1234567 files, 1234567 again");
  EXPECT_EQ(fmt(b, "only", {{"x", 2.5}}), "2.5");
  EXPECT_EQ(fmt(b, "only", {{"x", -3}}), "-3");
  // A whole-numbered double prints without a decimal point, while 2.5 above keeps its fraction.
  EXPECT_EQ(fmt(b, "only", {{"x", 0.0}}), "0");
  // A missing argument is written in its place and reported.
  std::vector<std::string> errors;
  EXPECT_EQ(b.format("m", {{"name", "r"}}, &errors).value(), "r has {$count} files, {$count} again");
  // $count occurs twice in the pattern, and each use is reported separately.
  EXPECT_EQ(errors.size(), 2u);
}

TEST(Fluent, SelectorsChooseByNumberPluralOrWord) {
  auto b = bundle(
      "c =\n"
      "    { $count ->\n"
      "        [0] none\n"
      "        [one] { $count } thing\n"
      "       *[other] { $count } things\n"
      "    }\n"
      "u = { $unit ->\n"
      "    [minutes] { $n }m\n"
      "   *[months] { $n }mo\n"
      "}\n"
      "m = { $month ->\n"
      "    [1] Jan\n"
      "    [2] Feb\n"
      "   *[12] Dec\n"
      "}\n"
      "nested = { $a ->\n"
      "    [one] A, and { $b ->\n"
      "        [one] one b\n"
      "       *[other] { $b } bs\n"
      "    } done.\n"
      "   *[other] As, and { $b ->\n"
      "        [one] one b\n"
      "       *[other] { $b } bs\n"
      "    } done.\n"
      "}\n");
  // 0 has its own numeric key, which is chosen although the plural category of 0 is "other".
  EXPECT_EQ(fmt(b, "c", {{"count", 0}}), "none");
  EXPECT_EQ(fmt(b, "c", {{"count", 1}}), "1 thing");
  EXPECT_EQ(fmt(b, "c", {{"count", 2}}), "2 things");
  // 1.5 equals no numeric key and its category is "other", so the default variant is used.
  EXPECT_EQ(fmt(b, "c", {{"count", 1.5}}), "1.5 things");
  // A text selector matches a word key, never a plural category of its own.
  EXPECT_EQ(fmt(b, "c", {{"count", "one"}}), "one thing");
  // The text "1" is not converted to a number: it matches neither a number key nor [one], and the
  // default is left.
  EXPECT_EQ(fmt(b, "c", {{"count", "1"}}), "1 things");
  // No selector value: the default variant, and an error.
  std::vector<std::string> errors;
  EXPECT_EQ(b.format("c", {}, &errors).value(), "{$count} things");
  EXPECT_FALSE(errors.empty());
  EXPECT_EQ(fmt(b, "u", {{"unit", "minutes"}, {"n", 5}}), "5m");
  // "weeks" has no key of its own and falls to the starred variant, [months].
  EXPECT_EQ(fmt(b, "u", {{"unit", "weeks"}, {"n", 5}}), "5mo");
  EXPECT_EQ(fmt(b, "m", {{"month", 2}}), "Feb");
  EXPECT_EQ(fmt(b, "m", {{"month", 13}}), "Dec");
  // The same rule for numeric keys: the text "2" does not match [2], though the number 2 does two
  // lines above.
  EXPECT_EQ(fmt(b, "m", {{"month", "2"}}), "Dec");
  // The inner selector sits inside a variant of the outer one, and the text after it still belongs
  // to that variant.
  EXPECT_EQ(fmt(b, "nested", {{"a", 1}, {"b", 3}}), "A, and 3 bs done.");
  EXPECT_EQ(fmt(b, "nested", {{"a", 2}, {"b", 1}}), "As, and one b done.");
}

TEST(Fluent, MessageReferencesShareTheArguments) {
  auto b = bundle(
      "month = { $month ->\n"
      "    [3] Mar\n"
      "   *[12] Dec\n"
      "}\n"
      "date = { $day } { month } { $year }\n"
      "loop-a = a { loop-b }\n"
      "loop-b = b { loop-a }\n"
      "dangling = see { nowhere }\n");
  // date passes its arguments on: month selects on the $month given to date. The year is text and
  // appears as it was given.
  EXPECT_EQ(fmt(b, "date", {{"day", 5}, {"month", 3}, {"year", "2026"}}), "5 Mar 2026");
  std::vector<std::string> errors;
  EXPECT_EQ(b.format("loop-a", {}, &errors).value(), "a b {???}");
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_EQ(fmt(b, "dangling"), "see {nowhere}");
}

TEST(Fluent, IsolationMarksOnlyWhenAsked) {
  auto on = bundle("m = Open { $name } now\nalone = { $name }\n", true);
  // U+2068 and U+2069 surround an argument that has text around it. A pattern made of a lone
  // placeable, as in the next check, gets no marks.
  EXPECT_EQ(fmt(on, "m", {{"name", "x"}}), "Open \u2068x\u2069 now");
  EXPECT_EQ(fmt(on, "alone", {{"name", "x"}}), "x");
  auto off = bundle("m = Open { $name } now\n", false);
  EXPECT_EQ(fmt(off, "m", {{"name", "x"}}), "Open x now");
}

TEST(Fluent, TransformTouchesLiteralPiecesOnly) {
  auto b = bundle(
      "ref = inner\n"
      "m = Go { $arg } to { ref }\n"
      "s = { $n ->\n"
      "    [one] single\n"
      "   *[other] many { $n }\n"
      "}\n");
  b.set_transform([](std::string_view piece) { return "<" + std::string(piece) + ">"; });
  // The literals "Go " and " to " are wrapped separately and ARG is left alone. The text of ref is
  // wrapped once, as a literal of its own message, and not again by m.
  EXPECT_EQ(fmt(b, "m", {{"arg", "ARG"}}), "<Go >ARG< to ><inner>");
  // The transform also reaches literals inside the chosen variant.
  EXPECT_EQ(fmt(b, "s", {{"n", 4}}), "<many >4");
}

TEST(Fluent, BrokenEntriesAreReportedAndSkipped) {
  auto res = parse(
      "good = fine\n"
      "no-value =\n"
      "bad = { $x\n"
      "next = still here\n"
      "-term = terms are not used\n"
      "attr = value\n"
      "    .title = an attribute\n"
      "sel = { $n ->\n"
      "    [one] no default\n"
      "}\n"
      "func = { NUMBER($n) }\n"
      "lit = { \"x\" }\n"
      "stray = a } b\n"
      "  indented junk\n"
      "#nospace\n"
      "last = end");
  std::vector<std::string> ids;
  for (const auto& m : res.messages) ids.push_back(m.id);
  // "next" follows a placeable that is never closed, so the parser has to resume at the next entry
  // instead of reading on for a brace. "last" has no line end and still counts.
  EXPECT_EQ(ids, (std::vector<std::string>{"good", "next", "last"}));
  // Nine broken entries give nine errors; the indented line after "stray" goes with that entry and
  // adds none.
  EXPECT_EQ(res.errors.size(), 9u);
  for (const auto& e : res.errors) EXPECT_FALSE(e.message.empty());
  EXPECT_EQ(res.errors.front().line, 2u);
}

TEST(Fluent, CrLfAndByteOrderMark) {
  // A hex escape in a string literal runs on through following hex digits, so the id after \xBF
  // must not begin with 0-9 or a-f.
  auto b = bundle("\xEF\xBB\xBFm = one\r\n    two\r\nn = three\r\n");
  EXPECT_EQ(fmt(b, "m"), "one\ntwo");
  EXPECT_EQ(fmt(b, "n"), "three");
}

TEST(Fluent, FirstMessageOfAnIdWins) {
  Bundle b("en-US");
  EXPECT_TRUE(b.add_resource(parse("a = first\n")).empty());
  // add_resource returns the ids it refused. The other messages of the same resource are still
  // added, as "b" shows.
  EXPECT_EQ(b.add_resource(parse("a = second\nb = other\n")), std::vector<std::string>{"a"});
  EXPECT_EQ(b.format("a", {}).value(), "first");
  EXPECT_EQ(b.format("b", {}).value(), "other");
}

TEST(Fluent, NumbersAndPluralCategories) {
  EXPECT_EQ(format_number(3), "3");
  // Negative zero prints without its sign.
  EXPECT_EQ(format_number(-0.0), "0");
  // Large values are written out in full, never with an exponent.
  EXPECT_EQ(format_number(1e6), "1000000");
  EXPECT_EQ(format_number(0.25), "0.25");
  EXPECT_EQ(english_plural_category(1), "one");
  EXPECT_EQ(english_plural_category(0), "other");
  EXPECT_EQ(english_plural_category(2), "other");
  EXPECT_EQ(english_plural_category(1.5), "other");
}

}  // namespace
}  // namespace i18n::fluent
