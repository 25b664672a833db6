#include "anchor/anchor.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using anchor::Placement;
using anchor::Relocation;

// Owns the text so that the line views stay valid.
struct File {
  std::string text;
  anchor::Lines lines;
  explicit File(std::vector<std::string> ls) {
    for (const auto& l : ls) text += l + "\n";
    lines = anchor::split_lines(text);
  }
};

review::Anchor make_anchor(std::vector<std::string> lines, std::vector<std::string> before = {},
                           std::vector<std::string> after = {}) {
  return review::Anchor{std::move(lines), std::move(before), std::move(after)};
}

TEST(AnchorSplit, LineEndings) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"\n", {""}},
      {"a\r\nb\n", {"a", "b"}},
      {"a\n\n", {"a", ""}},
      {"a\r", {"a"}},
      {"a\r\r\n", {"a"}},
      {"a\r\r", {"a\r"}},
      {"a\rb\nc", {"a\rb", "c"}},
      {"a\nb", {"a", "b"}},
      {"\r\n\r\n", {"", ""}},
  };
  for (const auto& c : cases) {
    auto got = anchor::split_lines(c.text);
    std::vector<std::string> owned(got.begin(), got.end());
    EXPECT_EQ(owned, c.want) << "text: " << testing::PrintToString(c.text);
  }
}

TEST(AnchorNormalize, WhiteSpaceRuns) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"  a\t\tb  ", "a b"},
      {"\t  \t", ""},
      {"", ""},
      {"a", "a"},
      {"x\xC2\xA0y", "x y"},                  // no-break space
      {"\xE3\x80\x80x\xE2\x80\x83y\xE2\x80\xA8", "x y"},  // ideographic and em space, line separator
      {"a\xC2\xA9" "b", "a\xC2\xA9" "b"},         // a copyright sign is no space
      {"A, b;", "A, b;"},                      // no case folding, punctuation kept
      {"\xE2\x80\x8B", "\xE2\x80\x8B"},        // zero-width space is not White_Space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(anchor::normalize_line(c.in), c.want) << testing::PrintToString(c.in);
    // The allocation-free comparison agrees with the normalised forms.
    EXPECT_TRUE(anchor::normalized_equal(c.in, c.want)) << testing::PrintToString(c.in);
  }
  EXPECT_TRUE(anchor::normalized_equal(" \t ", ""));
  EXPECT_FALSE(anchor::normalized_equal("ab", "a b"));
  EXPECT_FALSE(anchor::normalized_equal("a b", "a bc"));
  EXPECT_FALSE(anchor::normalized_equal("a", ""));
}

TEST(AnchorCapture, ClampsAndTakesContext) {
  File f({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"});
  auto a = anchor::capture(f.lines, 3, 5);
  EXPECT_EQ(a, make_anchor({"3", "4", "5"}, {"1", "2"}, {"6", "7", "8"}));

  File two({"x", "y"});
  EXPECT_EQ(anchor::capture(two.lines, 1, 1), make_anchor({"x"}, {}, {"y"}));
  // Line 0 counts as line 1.
  EXPECT_EQ(anchor::capture(two.lines, 0, 1), make_anchor({"x"}, {}, {"y"}));
  // Past the end: fewer lines, or none.
  EXPECT_EQ(anchor::capture(two.lines, 2, 9), make_anchor({"y"}, {"x"}, {}));
  EXPECT_EQ(anchor::capture(two.lines, 5, 9), make_anchor({}, {"x", "y"}, {}));
  // A reversed range gives no lines.
  EXPECT_EQ(anchor::capture(f.lines, 5, 2).lines.size(), 0u);
  // Empty file: nothing at all.
  EXPECT_EQ(anchor::capture({}, 1, 1), make_anchor({}));
  // Texts are copied unchanged.
  File ws({"  a  "});
  EXPECT_EQ(anchor::capture(ws.lines, 1, 1).lines.front(), "  a  ");
}

TEST(AnchorMatch, BlockAndContext) {
  File f({"a", "b", "  c", "d", "e"});
  auto a = make_anchor({"b", "c"}, {"x", "a"}, {"d", "zz", "e"});
  EXPECT_FALSE(anchor::block_matches(a, f.lines, 1, false));
  EXPECT_TRUE(anchor::block_matches(a, f.lines, 1, true));
  EXPECT_FALSE(anchor::block_matches(a, f.lines, 4, true));  // runs off the end
  // Before: "a" matches, then the top of the file. After: "d" matches, "zz" breaks the run.
  EXPECT_EQ(anchor::context_score(a, f.lines, 1), 2u);
  // An anchor without lines matches at every start up to n.
  auto empty = make_anchor({});
  EXPECT_TRUE(anchor::block_matches(empty, f.lines, 5, false));
  EXPECT_FALSE(anchor::block_matches(empty, f.lines, 6, false));
}

TEST(AnchorRelocate, Cases) {
  struct Case {
    const char* what;
    std::vector<std::string> file;
    review::Anchor anchor;
    std::uint32_t line, end_line;
    Relocation want;
  };
  const std::vector<std::string> base = {"int main() {", "  int x = 1;", "  int y = 2;", "  return x + y;", "}",
                                         "", "// end"};
  const auto commented = make_anchor({"  int y = 2;", "  return x + y;"}, {"int main() {", "  int x = 1;"},
                                     {"}", "", "// end"});
  auto inserted = base;
  inserted.insert(inserted.begin(), {"#include <a>", "#include <b>"});
  auto reindented = base;
  reindented[2] = "\tint  y = 2;";

  const std::vector<Case> cases = {
      {"unchanged, stored end differs", base, commented, 3, 9, {3, 4, Placement::Exact}},
      {"two lines inserted above", inserted, commented, 3, 4, {5, 6, Placement::Moved}},
      {"indentation changed in place", reindented, commented, 3, 4, {3, 4, Placement::Exact}},
      {"rewritten lines", {"int main() {", "  return 3;", "}"}, commented, 3, 4, {3, 3, Placement::Outdated}},
      {"file shorter than the anchor", {"a", "b", "c", "d"}, make_anchor({"p", "q", "r"}), 7, 9,
       {4, 4, Placement::Outdated}},
      {"empty file", {}, make_anchor({"p"}), 7, 9, {1, 1, Placement::Outdated}},
      {"anchor without lines", base, make_anchor({}), 2, 3, {2, 3, Placement::Outdated}},
      {"stored line 0 counts as line 1", base, make_anchor({"int main() {"}), 0, 0, {1, 1, Placement::Exact}},
      {"outdated with line 0", {"a"}, make_anchor({"zzz"}), 0, 0, {1, 1, Placement::Outdated}},
      {"outdated end clamped up to line", {"a", "b", "c"}, make_anchor({"zzz"}), 2, 1, {2, 2, Placement::Outdated}},
  };
  for (const auto& c : cases) {
    File f(c.file);
    EXPECT_EQ(anchor::relocate(c.anchor, f.lines, c.line, c.end_line), c.want) << c.what;
  }
}

TEST(AnchorRelocate, ChoosesAmongCopies) {
  // An exact copy far away beats a re-indented one at the stored place.
  {
    File f({"  foo();", "x", "x", "x", "x", "x", "foo();"});
    auto a = make_anchor({"foo();"});
    EXPECT_EQ(anchor::relocate(a, f.lines, 1, 1), (Relocation{7, 7, Placement::Moved}));
  }
  // Equal scores, distances 3 above and 3 below: the lower copy wins.
  {
    File f({"x", "x", "call(1);", "x", "x", "y", "x", "x", "call(1);", "x"});
    auto a = make_anchor({"call(1);"});
    EXPECT_EQ(anchor::relocate(a, f.lines, 6, 6), (Relocation{9, 9, Placement::Moved}));
  }
  // A farther copy with 2 matching context lines beats a nearer one with 1.
  {
    File f({"p", "q", "call(1);", "x", "x", "x", "x", "q", "call(1);", "r"});
    auto a = make_anchor({"call(1);"}, {"p", "q"}, {"z"});
    EXPECT_EQ(anchor::relocate(a, f.lines, 7, 7), (Relocation{3, 3, Placement::Moved}));
  }
  // Context runs stop at the first difference.
  {
    File f({"a", "X", "c", "call(1);"});
    auto a = make_anchor({"call(1);"}, {"a", "b", "c"});
    EXPECT_EQ(anchor::context_score(a, f.lines, 3), 1u);
  }
}

TEST(AnchorRelocate, ShortLinesNeedContext) {
  auto brace = make_anchor({"}"}, {"  a();", "  b();", "  c();"}, {"", "void g() {", "  d();"});
  // At its stored place it is exact without looking at the context.
  {
    File f({"x", "}"});
    EXPECT_EQ(anchor::relocate(brace, f.lines, 2, 2), (Relocation{2, 2, Placement::Exact}));
  }
  // Moved, with all context rewritten: outdated although braces remain.
  {
    File f({"new", "new", "void h() {", "  q();", "}", "void k() {", "  r();", "}"});
    EXPECT_EQ(anchor::relocate(brace, f.lines, 2, 2).placement, Placement::Outdated);
  }
  // One context line still next to a brace: found there.
  {
    File f({"new", "new", "void h() {", "  q();", "}", "void k() {", "  c();", "}", "tail"});
    EXPECT_EQ(anchor::relocate(brace, f.lines, 2, 2), (Relocation{8, 8, Placement::Moved}));
  }
  // A line of tabs and spaces equals an empty line in the normalised pass.
  {
    auto blank = make_anchor({"", "x"}, {"top"});
    File f({"top", " \t ", "x"});
    EXPECT_EQ(anchor::relocate(blank, f.lines, 2, 3), (Relocation{2, 3, Placement::Exact}));
  }
}

TEST(AnchorRelocate, AllOfOneFile) {
  std::vector<review::Comment> cs(3);
  cs[0].line = cs[0].end_line = 1;
  cs[0].anchor = make_anchor({"a"});
  cs[1].line = cs[1].end_line = 2;
  cs[1].anchor = make_anchor({"bbb"}, {"a"});
  cs[2].line = cs[2].end_line = 3;
  cs[2].anchor = make_anchor({"gone"});
  const auto got = anchor::relocate_all(cs, "a\nnew\nbbb\n");
  EXPECT_EQ(got, (std::vector<Relocation>{{1, 1, Placement::Exact}, {3, 3, Placement::Moved}, {3, 3, Placement::Outdated}}));
  EXPECT_TRUE(anchor::relocate_all({}, "a\n").empty());
}

TEST(AnchorRelocate, InText) {
  review::Comment c;
  c.line = 2;
  c.end_line = 2;
  c.anchor = make_anchor({"b"}, {"a"}, {"c"});
  EXPECT_EQ(anchor::relocate_in_text(c, "a\r\nb\r\nc\r\n"), (Relocation{2, 2, Placement::Exact}));
  EXPECT_EQ(anchor::relocate_in_text(c, "new\na\nb\nc"), (Relocation{3, 3, Placement::Moved}));
  EXPECT_EQ(anchor::relocate_in_text(c, ""), (Relocation{1, 1, Placement::Outdated}));
  EXPECT_EQ(anchor::name(Placement::Exact), "exact");
  EXPECT_EQ(anchor::name(Placement::Moved), "moved");
  EXPECT_EQ(anchor::name(Placement::Outdated), "outdated");
}

// The scan of relocate against a literal reading of its rules, on random files
// of few distinct lines (so copies, near copies and short lines are common).
Relocation reference_relocate(const review::Anchor& a, const anchor::Lines& lines, std::uint32_t line,
                              std::uint32_t end_line) {
  const std::size_t n = lines.size(), count = a.lines.size();
  auto clamped = [&] {
    const std::uint32_t m = std::max<std::uint32_t>(static_cast<std::uint32_t>(n), 1);
    const std::uint32_t l = line == 0 ? 1 : std::min(line, m);
    return Relocation{l, std::clamp(end_line, l, m), Placement::Outdated};
  };
  if (count == 0) return clamped();
  const std::size_t g = line == 0 ? 0 : line - 1;
  if (g + count <= n && anchor::block_matches(a, lines, g, false))
    return {static_cast<std::uint32_t>(g + 1), static_cast<std::uint32_t>(g + count), Placement::Exact};
  bool distinctive = false;
  for (const auto& l : a.lines) {
    auto b = l.find_first_not_of(" \t"), e = l.find_last_not_of(" \t");
    distinctive |= b != std::string::npos && e - b + 1 > 2;
  }
  for (bool norm : {false, true}) {
    long best = -1;
    unsigned bs = 0;
    std::size_t bd = 0;
    for (std::size_t s = 0; s + count <= n; ++s) {
      if (!anchor::block_matches(a, lines, s, norm)) continue;
      unsigned sc = anchor::context_score(a, lines, s);
      if (!distinctive && sc < 1) continue;
      std::size_t d = s > g ? s - g : g - s;
      if (best < 0 || sc > bs || (sc == bs && d <= bd)) {
        best = static_cast<long>(s);
        bs = sc;
        bd = d;
      }
    }
    if (best >= 0) {
      Placement p = (norm && static_cast<std::size_t>(best) == g) ? Placement::Exact : Placement::Moved;
      return {static_cast<std::uint32_t>(best + 1), static_cast<std::uint32_t>(best + count), p};
    }
  }
  return clamped();
}

TEST(AnchorRelocate, AgreesWithLiteralRules) {
  std::mt19937 rng(7);
  // "};" is short (two characters) and never moves without context; "y = 1;  "
  // is a line that gained trailing spaces in place.
  const std::vector<std::string> pool = {"}", "", "  x();", "x();", "\tx();", "y = 1;",
                                         "  ", "{", "z", "y  = 1;", "};", "y = 1;  "};
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::string> before(rng() % 12), after;
    for (auto& l : before) l = pool[rng() % pool.size()];
    File old_file(before);
    const auto line = static_cast<std::uint32_t>(rng() % (before.size() + 2));
    const auto end = static_cast<std::uint32_t>(line + rng() % 3);
    auto a = anchor::capture(old_file.lines, line, end);
    after = before;
    for (int edits = rng() % 4; edits > 0; --edits) {
      if (!after.empty() && rng() % 2) after.erase(after.begin() + rng() % after.size());
      else after.insert(after.begin() + (after.empty() ? 0 : rng() % after.size()), pool[rng() % pool.size()]);
    }
    File new_file(after);
    const auto want = reference_relocate(a, new_file.lines, line, end);
    EXPECT_EQ(anchor::relocate(a, new_file.lines, line, end), want) << "round " << round;
    const anchor::LineIndex index(new_file.lines);
    EXPECT_EQ(anchor::relocate(a, index, line, end), want) << "round " << round;
    review::Comment c;
    c.line = line;
    c.end_line = end;
    c.anchor = a;
    EXPECT_EQ(anchor::relocate_all(std::span(&c, 1), new_file.text), std::vector{want}) << "round " << round;
    // A placer keeps its lines and index for the next comment in the same text.
    const std::vector<review::Comment> twice{c, c};
    EXPECT_EQ(anchor::relocate_all(twice, new_file.text), (std::vector{want, want})) << "round " << round;
  }
}

}  // namespace
