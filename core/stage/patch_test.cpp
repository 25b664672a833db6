/*
 * Tests the patch cutter in two ways: hand-written diffs whose output is compared as text, and
 * random edits in temporary repositories where git applies the result. The random test parses a
 * whole-file diff into ModelLines and picks indexes into them. That one list gives both the picks
 * and the text the file must hold afterwards. Staging, unstaging and discarding follow each other
 * on the same repository, so a new diff is parsed before each step. Smaller tests cover the
 * parsing helpers and the diff of a submodule.
 */
#include "stage/patch.h"

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "stage/staging.h"
#include "testing/fixtures.h"
#include "testing/picks.h"
#include "testing/temp_repo.h"

using diff::LineKind;
using stage::build_patch;
using stage::PickedLine;
using testing_support::TempRepo;

namespace {

using testing_support::add;
using testing_support::del;

// Folds the outcomes into one string: a failure becomes "error: " and its message, an empty
// optional becomes "nothing", and a patch comes back byte for byte. `*r` may be read only once `r`
// is known to hold a value.
std::string cut(std::string_view diff, const std::vector<PickedLine>& picks, bool reverse) {
  auto r = build_patch(diff, picks, reverse);
  if (!r) return "error: " + r.error().to_string();
  if (!*r) return "nothing";
  return **r;
}

constexpr std::string_view kHeader =
    "diff --git a/f b/f\n"
    "index 1111111..2222222 100644\n"
    "--- a/f\n"
    "+++ b/f\n";

// Two hunks: the first replaces b with B1, B2; the second replaces x with X.
const std::string kTwoHunks = std::string(kHeader) +
                              "@@ -1,3 +1,4 @@ fn one\n"
                              " a\n"
                              "-b\n"
                              "+B1\n"
                              "+B2\n"
                              " c\n"
                              "@@ -10,3 +11,3 @@\n"
                              " w\n"
                              "-x\n"
                              "+X\n"
                              " y\n";

// The context pick names a line that does exist, so it is its kind, not a stale position, that
// makes it count for nothing.
TEST(BuildPatch, NoPickedChangeGivesNothing) {
  EXPECT_EQ(cut(kTwoHunks, {}, false), "nothing");
  EXPECT_EQ(cut(kTwoHunks, {PickedLine{"a", 1, LineKind::context}}, false), "nothing");
  EXPECT_EQ(cut(kTwoHunks, {PickedLine{"a", 1, LineKind::context}}, true), "nothing");
}

// The old side must still match in full: a, b, c is 3 lines, and a, b, B2, c on the new side is 4.
// The second hunk has no pick and is left out, and the "fn one" after the closing marks is not
// carried over.
TEST(BuildPatch, ForwardKeepsUnpickedRemovalsAsContextAndDropsUnpickedAdditions) {
  EXPECT_EQ(cut(kTwoHunks, {add(3, "B2")}, false), std::string(kHeader) +
                                                       "@@ -1,3 +1,4 @@\n"
                                                       " a\n"
                                                       " b\n"
                                                       "+B2\n"
                                                       " c\n");
}

// Now git has to find the new side, so B1 stays as context: a, B1, B2, c is 4 lines, and taking B2
// away leaves 3.
TEST(BuildPatch, ReverseKeepsUnpickedAdditionsAsContextAndDropsUnpickedRemovals) {
  EXPECT_EQ(cut(kTwoHunks, {add(3, "B2")}, true), std::string(kHeader) +
                                                      "@@ -1,3 +1,4 @@\n"
                                                      " a\n"
                                                      " B1\n"
                                                      "+B2\n"
                                                      " c\n");
}

TEST(BuildPatch, LaterHunksShiftTheOtherSideByWhatEarlierHunksKept) {
  // Forward: the first hunk keeps two more additions than removals.
  const std::string forward = cut(kTwoHunks, {add(2, "B1"), add(3, "B2"), del(11, "x")}, false);
  EXPECT_NE(forward.find("@@ -10,3 +12,2 @@\n w\n-x\n y\n"), std::string::npos) << forward;
  // Reverse: the new side keeps git's numbers and the old side is shifted back.
  const std::string reverse = cut(kTwoHunks, {add(2, "B1"), del(11, "x")}, true);
  EXPECT_NE(reverse.find("@@ -1,3 +1,4 @@\n a\n+B1\n B2\n c\n"), std::string::npos) << reverse;
  // The first hunk keeps one addition, so 11 - 1 gives the old start 10. The unpicked X is context
  // on both sides: w, x, X, y is 4 old lines and w, X, y is 3 new ones.
  EXPECT_NE(reverse.find("@@ -10,4 +11,3 @@\n w\n-x\n X\n y\n"), std::string::npos) << reverse;
}

// Four hunks whose context repeats ("}"), so git's search for a hunk's place
// starts from the header's line: every later hunk carries what all the
// earlier kept hunks changed.
const std::string kFourHunks = std::string(kHeader) +
                               "@@ -1,3 +1,4 @@\n"
                               " }\n-b\n+B1\n+B2\n }\n"
                               "@@ -10,3 +11,3 @@\n"
                               " }\n-x\n+X\n }\n"
                               "@@ -20,3 +21,4 @@\n"
                               " }\n+Q\n }\n }\n"
                               "@@ -30,3 +32,3 @@\n"
                               " }\n-t\n+T\n }\n";

TEST(BuildPatch, TheShiftCarriesOnToTheThirdAndLaterHunks) {
  // The running shift is 2 after the first hunk, 1 once x is removed and 2 again after Q, so the
  // old starts 10, 20 and 30 become 12, 21 and 32.
  const std::string forward = cut(kFourHunks, {add(2, "B1"), add(3, "B2"), del(11, "x"), add(22, "Q"), del(31, "t")}, false);
  EXPECT_EQ(forward, std::string(kHeader) +
                         "@@ -1,3 +1,5 @@\n }\n b\n+B1\n+B2\n }\n"
                         "@@ -10,3 +12,2 @@\n }\n-x\n }\n"
                         "@@ -20,3 +21,4 @@\n }\n+Q\n }\n }\n"
                         "@@ -30,3 +32,2 @@\n }\n-t\n }\n");
  // In reverse the shift is subtracted from the new start: 11 - 1, 21 - 0 and 32 - 1 give 10, 21
  // and 31. It is 0 at the third hunk because B1 and x cancel out.
  const std::string reverse = cut(kFourHunks, {add(2, "B1"), del(11, "x"), add(22, "Q"), del(31, "t")}, true);
  EXPECT_EQ(reverse, std::string(kHeader) +
                         "@@ -1,3 +1,4 @@\n }\n+B1\n B2\n }\n"
                         "@@ -10,4 +11,3 @@\n }\n-x\n X\n }\n"
                         "@@ -21,3 +21,4 @@\n }\n+Q\n }\n }\n"
                         "@@ -31,4 +32,3 @@\n }\n-t\n T\n }\n");
}

// A pick has to match by side, line number and text. One that doesn't fails the whole cut, even
// when the other picks are good.
TEST(BuildPatch, RepeatedPicksCountOnceAndStalePicksFail) {
  EXPECT_EQ(cut(kTwoHunks, {del(2, "b"), del(2, "b")}, false),
            std::string(kHeader) + "@@ -1,3 +1,2 @@\n a\n-b\n c\n");
  // Line 3 of the new side is an addition, not a removal.
  EXPECT_EQ(cut(kTwoHunks, {del(2, "b"), del(3, "B2")}, false),
            "error: The file changed since it was shown; try again");
  // No change at all on line 40.
  EXPECT_EQ(cut(kTwoHunks, {add(40, "zz")}, false), "error: The file changed since it was shown; try again");
  // The first pick of a line decides, even when a later one has the right text.
  EXPECT_EQ(cut(kTwoHunks, {add(2, "b1"), add(2, "B1")}, false),
            "error: The file changed since it was shown; try again");
}

TEST(BuildPatch, CarriageReturnsAreIgnoredInTheCheckAndKeptInThePatch) {
  const std::string diff = std::string(kHeader) + "@@ -1,2 +1,2 @@\n a\r\n-b\r\n+B\r\n";
  // The unpicked b becomes context with its carriage return intact, since context has to match the
  // file's bytes.
  EXPECT_EQ(cut(diff, {add(2, "B")}, false), std::string(kHeader) + "@@ -1,2 +1,3 @@\n a\r\n b\r\n+B\r\n");
  // Only the diff's line has its ending dropped before the comparison, so a carriage return in the
  // pick itself is a mismatch.
  EXPECT_EQ(cut(diff, {add(2, "B\r")}, false), "error: The file changed since it was shown; try again");
}

TEST(BuildPatch, LatinOneLinesCompareDecodedAndStayRawInThePatch) {
  const std::string diff = std::string(kHeader) + "@@ -1 +1 @@\n-caf\xe9\n+cafe\n";
  // The pick holds the UTF-8 form of the raw byte E9, and the patch keeps the raw byte. With +cafe
  // dropped the new side is empty, so its start is written as 0 instead of 1.
  EXPECT_EQ(cut(diff, {del(1, "caf\xc3\xa9")}, false), std::string(kHeader) + "@@ -1,1 +0,0 @@\n-caf\xe9\n");
}

TEST(BuildPatch, NoNewlineRepairSplitsTheLastContextLine) {
  const std::string diff = std::string(kHeader) +
                           "@@ -1,2 +1,3 @@\n"
                           " a\n"
                           "-b\n"
                           "\\ No newline at end of file\n"
                           "+b\n"
                           "+c\n"
                           "\\ No newline at end of file\n";
  // Only c is picked, so the old b would become context, but it has no line feed and a line now
  // follows it. The cut therefore removes b and adds it back with a line feed, though neither
  // change was picked.
  EXPECT_EQ(cut(diff, {add(3, "c")}, false), std::string(kHeader) +
                                                 "@@ -1,2 +1,3 @@\n"
                                                 " a\n"
                                                 "-b\n"
                                                 "\\ No newline at end of file\n"
                                                 "+b\n"
                                                 "+c\n"
                                                 "\\ No newline at end of file\n");
  // Only the removal picked: b goes, and a keeps its line feed.
  EXPECT_EQ(cut(diff, {del(2, "b")}, false), std::string(kHeader) +
                                                 "@@ -1,2 +1,1 @@\n"
                                                 " a\n"
                                                 "-b\n"
                                                 "\\ No newline at end of file\n");
}

TEST(BuildPatch, PartialCutOfADeletedOrNewFileBecomesAPlainChange) {
  const std::string deleted =
      "diff --git a/d/f b/d/f\n"
      "deleted file mode 100644\n"
      "index 1111111..0000000\n"
      "--- a/d/f\n"
      "+++ /dev/null\n"
      "@@ -1,2 +0,0 @@\n"
      "-a\n"
      "-b\n";
  // Line a survives, so the file is no longer deleted: the mode and index lines go, and /dev/null
  // gives way to the path. The new start follows from the old start 1, not from git's 0.
  EXPECT_EQ(cut(deleted, {del(2, "b")}, false),
            "diff --git a/d/f b/d/f\n--- a/d/f\n+++ b/d/f\n@@ -1,2 +1,1 @@\n a\n-b\n");
  // Every change picked: git's header stays.
  EXPECT_EQ(cut(deleted, {del(1, "a"), del(2, "b")}, false), deleted);

  const std::string added =
      "diff --git a/f b/f\n"
      "new file mode 100644\n"
      "index 0000000..1111111\n"
      "--- /dev/null\n"
      "+++ b/f\n"
      "@@ -0,0 +1,2 @@\n"
      "+a\n"
      "+b\n";
  // Applied in reverse, this takes out a and leaves b, so the file must go on existing and the
  // header can't say it is new.
  EXPECT_EQ(cut(added, {add(1, "a")}, true), "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -1,1 +1,2 @@\n+a\n b\n");
  EXPECT_EQ(cut(added, {add(1, "a"), add(2, "b")}, true), added);
  // Forward on a new file keeps its header: the file is created.
  EXPECT_EQ(cut(added, {add(2, "b")}, false),
            "diff --git a/f b/f\nnew file mode 100644\nindex 0000000..1111111\n--- /dev/null\n+++ b/f\n"
            "@@ -0,0 +1,1 @@\n+b\n");
}

// The C++ escapes spell a backslash and a t, which is how git writes a tab inside a quoted name.
// The +++ line that replaces /dev/null has to keep both the quotes and the escape.
TEST(BuildPatch, QuotedPathsKeepGitsQuoting) {
  const std::string deleted =
      "diff --git \"a/t\\tb\" \"b/t\\tb\"\n"
      "deleted file mode 100644\n"
      "--- \"a/t\\tb\"\n"
      "+++ /dev/null\n"
      "@@ -1,2 +0,0 @@\n"
      "-a\n"
      "-b\n";
  EXPECT_EQ(cut(deleted, {del(1, "a")}, false),
            "diff --git \"a/t\\tb\" \"b/t\\tb\"\n--- \"a/t\\tb\"\n+++ \"b/t\\tb\"\n@@ -1,2 +1,1 @@\n-a\n b\n");
}

// With every change picked the output equals the input. With one left out the two mode lines are
// dropped, so a partial cut leaves the file's mode alone, while the index line stays.
TEST(BuildPatch, ModeLinesOnlyTravelWithTheWholeFile) {
  const std::string diff =
      "diff --git a/s b/s\n"
      "old mode 100644\n"
      "new mode 100755\n"
      "index 1111111..2222222\n"
      "--- a/s\n"
      "+++ b/s\n"
      "@@ -1,2 +1,2 @@\n"
      "-a\n"
      "+A\n"
      " b\n";
  EXPECT_EQ(cut(diff, {del(1, "a"), add(1, "A")}, false), diff);
  EXPECT_EQ(cut(diff, {add(1, "A")}, false),
            "diff --git a/s b/s\nindex 1111111..2222222\n--- a/s\n+++ b/s\n@@ -1,2 +1,3 @@\n a\n+A\n b\n");
}

TEST(BuildPatch, RefusalsAndParseFaults) {
  struct Case {
    std::string diff;
    std::string want;
  };
  // Every case is cut with the same pick, add(1, "a"). A count beyond 32 bits is an error and
  // doesn't wrap, and an unknown line fails the cut even when the picked line before it reads
  // well. Conflicts and binary files get their own messages.
  const std::vector<Case> cases = {
      {std::string(kHeader) + "@@ -x +1 @@\n+a\n", "error: couldn't read git's hunk header"},
      {std::string(kHeader) + "@@ -1\n+a\n", "error: couldn't read git's hunk header"},
      {std::string(kHeader) + "@@ -1,2 +1,99999999999 @@\n+a\n", "error: couldn't read git's hunk header"},
      {std::string(kHeader) + "@@ -1 +1 @@\n+a\n*b\n",
       "error: git's diff has a combined or unexpected line (is the file in conflict?)"},
      {"diff --cc f\nindex 1,2..3\n@@@ -1,1 -1,1 +1,5 @@@\n++<<<<<<< ours\n",
       "error: This file has conflicts; stage it whole once they're resolved"},
      {"* Unmerged path f\n", "error: This file has conflicts; stage it whole once they're resolved"},
      {"diff --git a/f b/f\nindex 1..2 100644\nBinary files a/f and b/f differ\n",
       "error: A binary file can only be staged whole"},
      {"diff --git a/f b/f\nindex 1..2 100644\nGIT binary patch\nliteral 5\n",
       "error: A binary file can only be staged whole"},
  };
  for (const Case& c : cases) EXPECT_EQ(cut(c.diff, {add(1, "a")}, false), c.want) << c.diff;
}

TEST(BuildPatch, HunkHeadersWithoutCountsOrClosingMarks) {
  // No closing " @@", counts of 1 when the comma is missing, a "+" before a number.
  const std::string diff = std::string(kHeader) + "@@ -+2 +2\n-b\n+B\n";
  // Counts and closing marks are written out even where the input had none: b is 1 old line, and
  // b, B is 2 new ones.
  EXPECT_EQ(cut(diff, {add(2, "B")}, false), std::string(kHeader) + "@@ -2,1 +2,2 @@\n b\n+B\n");
  // Words split at Unicode white space (U+3000).
  const std::string wide = std::string(kHeader) + "@@ -2\xe3\x80\x80+2 @@\n-b\n+B\n";
  EXPECT_EQ(cut(wide, {add(2, "B")}, false), std::string(kHeader) + "@@ -2,1 +2,2 @@\n b\n+B\n");
}

// The mode at the end of the index line tells a link (120000) from a submodule (160000). Either
// one's content is a single value, so a cut that kept both the old and the new line would make no
// valid entry.
TEST(BuildPatch, PartOfALinkOrSubmoduleChangeIsRefused) {
  const std::string diff =
      "diff --git a/l b/l\nindex 1111111..2222222 120000\n--- a/l\n+++ b/l\n@@ -1 +1 @@\n-old\n"
      "\\ No newline at end of file\n+new\n\\ No newline at end of file\n";
  EXPECT_EQ(cut(diff, {add(1, "new")}, false), "error: A symbolic link can only be staged whole");
  const std::string submodule =
      "diff --git a/m b/m\nindex 1111111..2222222 160000\n--- a/m\n+++ b/m\n@@ -1 +1 @@\n-Subproject commit 1\n"
      "+Subproject commit 2\n";
  EXPECT_EQ(cut(submodule, {add(1, "Subproject commit 2")}, false), "error: A submodule can only be staged whole");
  // With both lines picked nothing is split, so the cut is allowed, and each no-newline marker
  // stays behind its own line.
  EXPECT_EQ(cut(diff, {del(1, "old"), add(1, "new")}, false),
            "diff --git a/l b/l\nindex 1111111..2222222 120000\n--- a/l\n+++ b/l\n@@ -1,1 +1,1 @@\n-old\n"
            "\\ No newline at end of file\n+new\n\\ No newline at end of file\n");
}

TEST(ParseRange, Forms) {
  using R = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(stage::parse_range("-3,4", '-'), (R{{3, 4}}));
  EXPECT_EQ(stage::parse_range("+7", '+'), (R{{7, 1}}));
  EXPECT_EQ(stage::parse_range("+0,0", '+'), (R{{0, 0}}));
  // This is the largest 32-bit value; one more, in the list below, is refused. A single plus
  // before a number is accepted, two are not.
  EXPECT_EQ(stage::parse_range("-4294967295,+1", '-'), (R{{4294967295u, 1}}));
  // All are tried with '-', so "3,4" fails for having no sign and "+3,4" for having the wrong one.
  // The whole word must be used up: a trailing space or a third number fails.
  for (std::string_view bad : {"3,4", "+3,4", "-", "-,1", "-1,", "-4294967296", "-1,2,3", "-1 ", "-++1"})
    EXPECT_EQ(stage::parse_range(bad, '-'), std::nullopt) << bad;
}

TEST(ShownLines, FileLinesKeepTheirEndingsAndShownLinesDropThem) {
  using V = std::vector<std::string_view>;
  // Empty input gives no lines at all, and a final line feed ends its line without starting an
  // empty one.
  EXPECT_EQ(stage::file_lines(""), V{});
  EXPECT_EQ(stage::file_lines("a\r\n\nb"), (V{"a\r\n", "\n", "b"}));
  EXPECT_EQ(stage::file_lines("a\n"), V{"a\n"});
  struct Case {
    std::string_view line, shown;
  };
  for (const Case& c : std::vector<Case>{
           {"a\r\n", "a"},
           {"a\n", "a"},
           {"a\r", "a"},
           {"a\r\r\n", "a\r"},           // only one carriage return goes
           {"caf\xe9\n", "caf\xc3\xa9"},  // a line that isn't UTF-8 is decoded as the diff view does
           {"", ""},
       })
    EXPECT_EQ(stage::shown_line(c.line), c.shown) << testing::PrintToString(std::string(c.line));
}

TEST(HeaderPath, Forms) {
  const std::vector<std::string_view> header = {"diff --git a/x b/x", "--- a/old name\t", "+++ /dev/null"};
  // The tab after the name is dropped, the space inside it stays.
  EXPECT_EQ(stage::header_path(header, "--- ", "a/"), "old name");
  EXPECT_EQ(stage::header_path(header, "+++ ", "b/"), std::nullopt);
  // The strip needs the whole "b/", so a bare "b" is left as it is. "b/" gives an empty name,
  // which is still a value and not none.
  EXPECT_EQ(stage::header_path({"+++ b"}, "+++ ", "b/"), "b");
  EXPECT_EQ(stage::header_path({"+++ b/"}, "+++ ", "b/"), "");
  EXPECT_EQ(stage::header_path({}, "+++ ", "b/"), std::nullopt);
}

// ---- Against git ----------------------------------------------------------

using testing_support::repo_of;

// One line of a diff with the whole file as context.
struct ModelLine {
  char kind;
  std::string text;  // raw, a carriage return included
  bool no_newline;
  std::uint32_t number;  // old side for '-', new side for '+' and ' '
};

// The lines of a one-hunk diff of a whole file.
std::vector<ModelLine> model_of(std::string_view diff) {
  std::vector<ModelLine> lines;
  // Header lines such as "--- a/f" begin with the same characters as changes, so nothing is taken
  // before the first hunk header.
  bool in_hunk = false;
  std::uint32_t old_no = 0, new_no = 0;
  std::size_t pos = 0;
  while (pos < diff.size()) {
    // Relies on every line of the diff ending in a line feed, the last one included.
    std::size_t nl = diff.find('\n', pos);
    std::string_view l = diff.substr(pos, nl - pos);
    pos = nl + 1;
    if (l.starts_with("@@ ")) {
      // sscanf needs a terminated string, which a view into the diff is not.
      auto words = std::string(l.substr(3));
      unsigned os = 0, ns = 0;
      std::sscanf(words.c_str(), "-%u", &os);
      std::sscanf(words.substr(words.find('+')).c_str(), "+%u", &ns);
      // An empty side has start 0, as in "-0,0", while line numbers begin at 1.
      old_no = os == 0 ? 1 : os;
      new_no = ns == 0 ? 1 : ns;
      in_hunk = true;
      continue;
    }
    if (!in_hunk) continue;
    // The marker is no line of the file; it describes the line pushed just before it.
    if (l.starts_with("\\")) {
      lines.back().no_newline = true;
      continue;
    }
    // An empty line counts as empty context, since git can be configured to leave out the space
    // before blank lines.
    char k = l.empty() ? ' ' : l[0];
    std::string text(l.empty() ? std::string_view{} : l.substr(1));
    if (k == '-') {
      lines.push_back({k, text, false, old_no++});
    } else if (k == '+') {
      lines.push_back({k, text, false, new_no++});
    } else {
      // Context is on both sides, so both counters move on, and the new-side number is the one
      // stored.
      lines.push_back({k, text, false, new_no++});
      ++old_no;
    }
  }
  return lines;
}

// Repeats the steps of shown_line for text whose line feed model_of has already cut off, so that
// picks carry what the diff view would show.
std::string shown(std::string text) {
  if (text.ends_with('\r')) text.pop_back();
  return diff::decode_text(std::move(text));
}

// What the side that a cut is applied to must hold afterwards.
std::string expected_after(const std::vector<ModelLine>& lines, const std::set<std::size_t>& picked, bool reverse) {
  std::vector<const ModelLine*> kept;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const ModelLine& l = lines[i];
    const bool p = picked.contains(i);
    // Forward, unpicked removals stay and picked additions come in; in reverse, picked removals
    // return and unpicked additions stay. With only B1 picked from -b, +B1, +B2, forward leaves b,
    // B1 and reverse leaves B2.
    if (l.kind == ' ' || (l.kind == '-' && p == reverse) || (l.kind == '+' && p != reverse)) kept.push_back(&l);
  }
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    out += kept[i]->text;
    // A missing line feed counts only for the last kept line; a line that now has another after it
    // gets one.
    if (i + 1 < kept.size() || !kept[i]->no_newline) out += '\n';
  }
  return out;
}

std::vector<PickedLine> picks_of(const std::vector<ModelLine>& lines, const std::set<std::size_t>& picked) {
  std::vector<PickedLine> out;
  // The set gives ascending indexes without duplicates. Whatever is not an addition becomes a
  // removal, so callers must put no context lines in it.
  for (std::size_t i : picked) {
    const ModelLine& l = lines[i];
    out.push_back(PickedLine{shown(l.text), l.number, l.kind == '+' ? LineKind::add : LineKind::del});
  }
  return out;
}

// The changed lines of a diff, "+text" and "-text", sorted.
std::vector<std::string> changes_in(std::string_view diff) {
  // Sorted and without line numbers, because a partial staging shifts the numbers and git may then
  // list the changes in another order.
  std::vector<std::string> out;
  for (const ModelLine& l : model_of(diff))
    if (l.kind != ' ') out.push_back(std::string(1, l.kind) + l.text);
  std::sort(out.begin(), out.end());
  return out;
}

// Builds the same form as changes_in, but from the model. After staging, the picked half should be
// the index's diff and the other half the work tree's.
std::vector<std::string> changes_of(const std::vector<ModelLine>& lines, const std::set<std::size_t>& picked,
                                    bool want_picked) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].kind != ' ' && picked.contains(i) == want_picked)
      out.push_back(std::string(1, lines[i].kind) + lines[i].text);
  std::sort(out.begin(), out.end());
  return out;
}

// The huge context count puts the whole file into one hunk. Without the unchanged lines
// expected_after could not rebuild the file.
const std::vector<std::string> kWholeFile = {"diff", "--no-renames", "-U100000000"};

std::vector<std::string> whole_diff(bool cached) {
  std::vector<std::string> a = kWholeFile;
  if (cached) a.push_back("--cached");
  a.insert(a.end(), {"--", "f"});
  return a;
}

// Random files of unique lines, random edits and random picks: staging,
// then unstaging, then discarding what is left, each checked against git.
TEST(StageLinesAgainstGit, RandomEditsAndPicks) {
  // The fixed seed makes every run draw the same rounds. All draws come from this one generator in
  // order, so adding or removing one changes everything drawn after it.
  std::mt19937 rng(20241226);
  auto chance = [&](int percent) { return static_cast<int>(rng() % 100) < percent; };
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(fmt::format("round {}", round));
    TempRepo r;
    const git::Repo repo = repo_of(r);
    const std::string eol = chance(30) ? "\r\n" : "\n";
    const int count = 1 + static_cast<int>(rng() % 30);
    std::vector<std::string> old_lines, new_lines;
    for (int i = 0; i < count; ++i) old_lines.push_back(fmt::format("old {} {}", round, i));
    int fresh = 0;
    // An old line may get a new one before it (15%) and is then removed (20%); of those that
    // remain, 15% are replaced. The running number keeps the new lines distinct.
    for (const std::string& l : old_lines) {
      if (chance(15)) new_lines.push_back(fmt::format("new {}", fresh++));
      if (chance(20)) continue;                                           // removed
      new_lines.push_back(chance(15) ? fmt::format("new {}", fresh++) : l);  // changed or kept
    }
    if (chance(20)) new_lines.push_back(fmt::format("new {}", fresh++));
    auto join = [&](const std::vector<std::string>& ls, bool final_newline) {
      // An empty list gives an empty string even when a final line ending is asked for.
      std::string s;
      for (std::size_t i = 0; i < ls.size(); ++i) {
        s += ls[i];
        if (i + 1 < ls.size() || final_newline) s += eol;
      }
      return s;
    };
    const bool old_final = !chance(30), new_final = !chance(30);
    const std::string old_text = join(old_lines, old_final);
    const std::string new_text = join(new_lines, new_final);
    // A last line without a line feed changes as soon as a line is put after it,
    // so the lists of changed lines are compared only when both files end in one.
    const bool compare_changes = old_final && new_final;
    // HEAD and the index both hold the old text and only the work tree gets the new one, so the
    // whole edit starts out unstaged.
    r.write("f", old_text);
    r.commit_all("base");
    r.write("f", new_text);
    if (old_text == new_text) continue;

    // Stage a random part.
    const std::vector<ModelLine> wt = model_of(r.git(whole_diff(false)));
    std::set<std::size_t> picked;
    for (std::size_t i = 0; i < wt.size(); ++i)
      if (wt[i].kind != ' ' && chance(50)) picked.insert(i);
    auto staged = stage::stage_lines(repo, "f", false, picks_of(wt, picked), false);
    // An empty selection must be reported as a failure, and the round has nothing left to check.
    if (picked.empty()) {
      ASSERT_FALSE(staged);
      EXPECT_EQ(staged.error().to_string(), "None of the picked lines are changes");
      continue;
    }
    ASSERT_TRUE(staged) << staged.error().to_string();
    // "git show :f" prints the index's copy, which must hold the picked part, while the file on
    // disk stays as it was.
    EXPECT_EQ(r.git({"show", ":f"}), expected_after(wt, picked, false));
    EXPECT_EQ(r.read("f"), new_text);
    if (compare_changes) {
      EXPECT_EQ(changes_in(r.git(whole_diff(true))), changes_of(wt, picked, true));
      EXPECT_EQ(changes_in(r.git(whole_diff(false))), changes_of(wt, picked, false));
    }

    // Unstage a random part of what is staged.
    const std::string index_text = r.git({"show", ":f"});
    // Parsed again after staging, since the lines now compare HEAD with the index and the numbers
    // in `wt` need not fit.
    const std::vector<ModelLine> ix = model_of(r.git(whole_diff(true)));
    std::set<std::size_t> back;
    for (std::size_t i = 0; i < ix.size(); ++i)
      if (ix[i].kind != ' ' && chance(50)) back.insert(i);
    if (!back.empty()) {
      auto unstaged = stage::stage_lines(repo, "f", false, picks_of(ix, back), true);
      ASSERT_TRUE(unstaged) << unstaged.error().to_string();
      EXPECT_EQ(r.git({"show", ":f"}), expected_after(ix, back, true));
      if (compare_changes) {
        // What was not taken back must still be staged, hence the unpicked half.
        EXPECT_EQ(changes_in(r.git(whole_diff(true))), changes_of(ix, back, false));
      }
    }

    // Discard a random part of the unstaged rest: the reverse cut on the work tree.
    const std::vector<ModelLine> rest = model_of(r.git(whole_diff(false)));
    std::set<std::size_t> drop;
    for (std::size_t i = 0; i < rest.size(); ++i)
      if (rest[i].kind != ' ' && chance(50)) drop.insert(i);
    if (drop.empty()) continue;
    // The picks come from the whole-file diff but the cut is made from this one. They fit together
    // because a line's number does not depend on how much context is shown.
    auto d = stage::file_diff_for_patch(repo, "f", false);
    ASSERT_TRUE(d);
    auto patch = build_patch(*d, picks_of(rest, drop), true);
    ASSERT_TRUE(patch && *patch);
    const std::string before_index = r.git({"show", ":f"});
    // Without --cached or --index only the work tree changes. --recount makes git count the lines
    // itself, so the counts in hunk headers are checked by the text tests, not here.
    // --whitespace=nowarn keeps it quiet about carriage returns at line ends.
    auto applied = git::run_with_input(repo, {"apply", "-R", "--recount", "--whitespace=nowarn", "-"}, **patch);
    ASSERT_TRUE(applied) << applied.error().to_string() << "\n" << **patch;
    EXPECT_EQ(r.read("f"), expected_after(rest, drop, true));
    EXPECT_EQ(r.git({"show", ":f"}), before_index);
  }
}

}  // namespace

namespace {

// A submodule's patch is its two "Subproject commit" lines, whatever format
// the person's configuration asks git for.
TEST(FileDiffForPatch, SubmoduleFormatOfTheConfigurationIsIgnored) {
  testing_support::TempDir scratch;
  TempRepo r;
  testing_support::changed_submodules(r, scratch);
  git::Repo repo = testing_support::open_repo(r);
  auto plain = stage::file_diff_for_patch(repo, "sub", false);
  ASSERT_TRUE(plain) << plain.error().to_string();
  // Checks the reference text itself, so the comparisons below can't pass by matching two equally
  // wrong diffs.
  EXPECT_NE(plain->find("\n-Subproject commit "), std::string::npos) << *plain;
  // Under these settings an ordinary git diff shows a commit summary or the submodule's own
  // changes in place of the two lines.
  for (const char* value : {"log", "diff"}) {
    r.git({"config", "diff.submodule", value});
    auto d = stage::file_diff_for_patch(repo, "sub", false);
    ASSERT_TRUE(d) << d.error().to_string();
    EXPECT_EQ(*d, *plain) << value;
  }
}

}  // namespace
