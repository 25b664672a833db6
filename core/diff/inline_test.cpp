#include <algorithm>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "diff/inline.h"

namespace {

using inline_diff::ByteRange;
using inline_diff::diff_pair;
using inline_diff::diff_words;
using inline_diff::EditStep;
using inline_diff::Ranges;

std::vector<std::string> token_texts(std::string_view text) {
  std::vector<std::string> out;
  for (auto r : inline_diff::tokenize(text)) out.emplace_back(text.substr(r.start, r.end - r.start));
  return out;
}

TEST(Tokenize, ClassesAndCoverage) {
  using V = std::vector<std::string>;
  EXPECT_EQ(token_texts(""), V{});
  EXPECT_EQ(token_texts("let x_1 = foo(bar);"),
            (V{"let", " ", "x_1", " ", "=", " ", "foo", "(", "bar", ")", ";"}));
  EXPECT_EQ(token_texts("a  \t b"), (V{"a", "  \t ", "b"}));
  EXPECT_EQ(token_texts("=>"), (V{"=", ">"}));  // two other characters, two tokens
  // Accented letters, ideographs and superscript digits are word characters;
  // an arrow and an emoji are tokens of their own; U+3000 is white space.
  EXPECT_EQ(token_texts("caf\u00e9\u2192\u6f22\u5b57x\u00b2\U0001F600\u3000z"),
            (V{"caf\u00e9", "\u2192", "\u6f22\u5b57x\u00b2", "\U0001F600", "\u3000", "z"}));
}

struct WordsCase {
  std::string old_text, new_text;
  std::optional<std::pair<Ranges, Ranges>> want;
};

TEST(DiffWords, Cases) {
  const std::optional<std::pair<Ranges, Ranges>> none;
  const std::vector<WordsCase> cases = {
      {"let x = 1;", "let x = 2;", std::pair{Ranges{{8, 9}}, Ranges{{8, 9}}}},
      {"get value now", "set price now", std::pair{Ranges{{0, 9}}, Ranges{{0, 9}}}},
      {"completely different", "nothing alike here", none},
      {"", "", none},
      {"same line", "same line", std::pair{Ranges{}, Ranges{}}},
      // Indentation change: only the whitespace run is marked.
      {"  return compute(value, other);", "    return compute(value, other);",
       std::pair{Ranges{{0, 2}}, Ranges{{0, 4}}}},
      // An insertion on one side only.
      {"call(a, b)", "call(a, b, c)", std::pair{Ranges{}, Ranges{{9, 12}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(diff_words(c.old_text, c.new_text), c.want) << c.old_text << " | " << c.new_text;
}

TEST(DiffWords, LengthLimitIsInclusiveAt4000) {
  std::string base(1990, 'a');
  const std::string old_text = base + " x = 1;" + "   ";  // 2000 bytes
  const std::string new_text = base + " x = 2;" + "   ";
  ASSERT_EQ(old_text.size() + new_text.size(), 4000u);
  EXPECT_TRUE(diff_words(old_text, new_text).has_value());
  EXPECT_FALSE(diff_words(old_text + " ", new_text).has_value());
}

TEST(DiffWords, ThirtyPercentThresholdUsesTrimmedLongerLine) {
  // Unchanged bytes: "ab" and " " (3); longer trimmed line is 10 bytes: 30 >= 30 passes.
  EXPECT_TRUE(diff_words("ab cdefghi", "ab zzzzzzz").has_value());
  // 10 * 3 < 3 * 11: too little in common.
  EXPECT_FALSE(diff_words("ab cdefghij", "ab zzzzzzzz").has_value());
  // Surrounding white space does not count toward the length.
  EXPECT_TRUE(diff_words("   ab cdefghi   ", "ab zzzzzzz").has_value());
}

TEST(MergeRanges, JoinsAcrossWhiteSpaceOnly) {
  const std::string text = "aa  bb,cc\u00a0dd";
  EXPECT_EQ(inline_diff::merge_ranges(text, Ranges{{0, 2}, {4, 6}}), (Ranges{{0, 6}}));
  EXPECT_EQ(inline_diff::merge_ranges(text, Ranges{{4, 6}, {7, 9}}), (Ranges{{4, 6}, {7, 9}}));
  EXPECT_EQ(inline_diff::merge_ranges(text, Ranges{{7, 9}, {11, 13}}), (Ranges{{7, 13}}));  // no-break space
  EXPECT_EQ(inline_diff::merge_ranges(text, Ranges{{0, 2}, {2, 4}}), (Ranges{{0, 4}}));
  EXPECT_EQ(inline_diff::merge_ranges(text, Ranges{}), Ranges{});
}

diff::DiffLine line(diff::LineKind k, std::string text) {
  diff::DiffLine l;
  l.kind = k;
  l.text = std::move(text);
  return l;
}

TEST(DiffPair, PairsRunsInOrderAndLeavesTheRestEmpty) {
  using K = diff::LineKind;
  const std::vector<diff::DiffLine> lines = {
      line(K::context, "ctx"),
      line(K::del, "int a = 1;"),
      line(K::del, "int b = 2;"),
      line(K::del, "int c = 3;"),
      line(K::add, "int a = 10;"),
      line(K::add, "int b = 20;"),
      line(K::add, "int q = 5;"),  // pairs nothing: the removed run had 3, this is the 3rd add
      line(K::context, "ctx"),
      line(K::add, "int z = 0;"),  // added without a removed run before it
      line(K::del, "int y = 1;"),  // removed run at the end of the hunk
  };
  const auto out = diff_pair(lines);
  ASSERT_EQ(out.size(), lines.size());
  EXPECT_EQ(out[1], (Ranges{{8, 9}}));
  EXPECT_EQ(out[4], (Ranges{{8, 10}}));
  EXPECT_EQ(out[2], (Ranges{{8, 9}}));
  EXPECT_EQ(out[5], (Ranges{{8, 10}}));
  // The third pair is compared too ("int c = 3;" against "int q = 5;").
  EXPECT_EQ(out[3], (Ranges{{4, 5}, {8, 9}}));
  EXPECT_EQ(out[6], (Ranges{{4, 5}, {8, 9}}));
  for (std::size_t i : {0u, 7u, 8u, 9u}) EXPECT_TRUE(out[i].empty()) << i;
}

TEST(DiffPair, ShorterAddedRunLeavesExtraRemovedLinesEmpty) {
  using K = diff::LineKind;
  const std::vector<diff::DiffLine> lines = {
      line(K::del, "alpha one"), line(K::del, "beta two"), line(K::del, "gamma three"),
      line(K::add, "alpha 1"),   line(K::add, "beta 2"),
  };
  const auto out = diff_pair(lines);
  EXPECT_EQ(out[0], (Ranges{{6, 9}}));
  EXPECT_EQ(out[3], (Ranges{{6, 7}}));
  EXPECT_EQ(out[1], (Ranges{{5, 8}}));
  EXPECT_EQ(out[4], (Ranges{{5, 6}}));
  EXPECT_TRUE(out[2].empty());
  EXPECT_TRUE(diff_pair({}).empty());
}

// ---- Edit script against a brute-force longest common subsequence ----------

std::size_t lcs_length(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  std::vector<std::vector<std::size_t>> t(a.size() + 1, std::vector<std::size_t>(b.size() + 1, 0));
  for (std::size_t i = 1; i <= a.size(); ++i)
    for (std::size_t j = 1; j <= b.size(); ++j)
      t[i][j] = a[i - 1] == b[j - 1] ? t[i - 1][j - 1] + 1 : std::max(t[i - 1][j], t[i][j - 1]);
  return t[a.size()][b.size()];
}

// Checks that the script covers both sides in order, that equal steps pair
// equal tokens, and returns the number of tokens kept.
std::size_t check_script(const std::vector<EditStep>& s, const std::vector<std::uint32_t>& a,
                         const std::vector<std::uint32_t>& b) {
  std::uint32_t i = 0, j = 0;
  std::size_t kept = 0;
  EditStep::Op prev = EditStep::Op::Equal;
  for (std::size_t k = 0; k < s.size(); ++k) {
    const EditStep& st = s[k];
    EXPECT_EQ(st.old_start, i);
    EXPECT_EQ(st.new_start, j);
    const std::uint32_t on = st.old_end - st.old_start, nn = st.new_end - st.new_start;
    switch (st.op) {
      case EditStep::Op::Equal:
        EXPECT_EQ(on, nn);
        EXPECT_GT(on, 0u);
        for (std::uint32_t x = 0; x < on; ++x) EXPECT_EQ(a[i + x], b[j + x]);
        kept += on;
        break;
      case EditStep::Op::Delete: EXPECT_TRUE(on > 0 && nn == 0); break;
      case EditStep::Op::Insert: EXPECT_TRUE(on == 0 && nn > 0); break;
      case EditStep::Op::Replace: EXPECT_TRUE(on > 0 && nn > 0); break;
    }
    // Two change steps never follow each other: they would be one step.
    if (k > 0) {
      EXPECT_FALSE(prev != EditStep::Op::Equal && st.op != EditStep::Op::Equal);
    }
    prev = st.op;
    i = st.old_end;
    j = st.new_end;
  }
  EXPECT_EQ(i, a.size());
  EXPECT_EQ(j, b.size());
  return kept;
}

TEST(EditScript, ShortestOnRandomInputs) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 3000; ++round) {
    const std::uint32_t alphabet = 1 + rng() % 5;
    std::vector<std::uint32_t> a(rng() % 14), b(rng() % 14);
    for (auto& x : a) x = rng() % alphabet;
    for (auto& x : b) x = rng() % alphabet;
    if (round % 3 == 0) {  // similar sequences: b is a with a few edits
      b = a;
      for (int e = static_cast<int>(rng() % 3); e >= 0 && !b.empty(); --e) b[rng() % b.size()] = rng() % alphabet;
      if (rng() % 2) b.insert(b.begin() + static_cast<std::ptrdiff_t>(rng() % (b.size() + 1)), rng() % alphabet);
    }
    const auto script = inline_diff::edit_script(a, b);
    const std::size_t kept = check_script(script, a, b);
    ASSERT_EQ(kept, lcs_length(a, b)) << "round " << round;
  }
}

TEST(EditScript, LongInputsStayShortestAndSmall) {
  // Two unrelated-ish sequences of 2,000 tokens: the linear-space search
  // handles the largest pair the 4,000-byte limit allows.
  std::mt19937 rng(7);
  std::vector<std::uint32_t> a(2000), b(2000);
  for (auto& x : a) x = rng() % 4;
  for (auto& x : b) x = rng() % 4;
  const auto script = inline_diff::edit_script(a, b);
  EXPECT_EQ(check_script(script, a, b), lcs_length(a, b));
}

TEST(EditScript, CompactionJoinsRunsOverEqualNeighbours) {
  // a b a  ->  a: removing "b a" or "a b" are equally short; the run slides so
  // the script has one deletion.
  const std::vector<std::uint32_t> a = {1, 2, 1, 3, 2, 1};
  const std::vector<std::uint32_t> b = {1, 3};
  const auto s = inline_diff::edit_script(a, b);
  std::size_t changes = 0;
  for (const auto& st : s) changes += st.op != EditStep::Op::Equal;
  EXPECT_EQ(check_script(s, a, b), 2u);
  EXPECT_LE(changes, 2u);
  // Identical and empty inputs.
  EXPECT_EQ(inline_diff::edit_script(a, a), (std::vector<EditStep>{{EditStep::Op::Equal, 0, 6, 0, 6}}));
  EXPECT_TRUE(inline_diff::edit_script({}, {}).empty());
  EXPECT_EQ(inline_diff::edit_script(a, {}), (std::vector<EditStep>{{EditStep::Op::Delete, 0, 6, 0, 0}}));
}

// One thread's pairs share its working buffers: a pair gives the ranges it
// gives on a fresh thread whatever pairs (longer, shorter, with other tokens)
// came before it.
TEST(DiffWords, APairGivesTheSameRangesAfterOtherPairs) {
  std::mt19937 rng(7);
  const char* words[] = {"alpha", "beta", "x", "_y1", "(", ")", " ", "  ", "caf\xc3\xa9", "=", "42", "\t"};
  auto line = [&](std::size_t tokens) {
    std::string out;
    for (std::size_t k = 0; k < tokens; ++k) out += words[rng() % std::size(words)];
    return out;
  };
  std::vector<std::pair<std::string, std::string>> pairs;
  for (int i = 0; i < 300; ++i) {
    const std::size_t n = 1 + rng() % (i % 10 == 0 ? 400 : 20);
    std::string a = line(n), b = a;
    for (int e = 0; e < 3 && !b.empty(); ++e) b.insert(rng() % b.size(), line(1 + rng() % 3));
    pairs.emplace_back(std::move(a), std::move(b));
  }
  std::vector<std::optional<std::pair<Ranges, Ranges>>> fresh(pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i)
    std::thread([&, i] { fresh[i] = diff_words(pairs[i].first, pairs[i].second); }).join();
  for (std::size_t i = 0; i < pairs.size(); ++i)
    EXPECT_EQ(diff_words(pairs[i].first, pairs[i].second), fresh[i]) << pairs[i].first << " | " << pairs[i].second;
}

}  // namespace
