#include "fuzzy/fuzzy.h"
#include "fuzzy/words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using fuzzy::ByteRange;
using fuzzy::Config;
using fuzzy::Matcher;
using fuzzy::Pattern;
using fuzzy::Ranking;

std::vector<std::string> words_of(std::string_view query) {
  std::vector<std::string> out;
  for (const fuzzy::Word& w : Pattern::parse(query).words) out.push_back(w.text);
  return out;
}

// The texts that match, best first.
std::vector<std::string> ranked(Matcher& m, std::string_view query, const std::vector<std::string>& texts) {
  Ranking r;
  m.rank(Pattern::parse(query), texts.size(), [&](std::size_t i) { return std::string_view(texts[i]); }, false, r);
  std::vector<std::string> out;
  for (const Ranking::Row& row : r.rows) out.push_back(texts[row.index]);
  return out;
}

std::vector<ByteRange> ranges_of(Matcher& m, std::string_view query, std::string_view text) {
  std::vector<ByteRange> ranges;
  EXPECT_TRUE(m.match(Pattern::parse(query), text, ranges)) << query << " in " << text;
  return ranges;
}

TEST(FuzzyPattern, SplitsAtWhiteSpaceWithEscapes) {
  struct Case {
    const char* query;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"", {}},
      {"   ", {}},
      {"main", {"main"}},
      {"  main   src ", {"main", "src"}},
      {"main\tsrc", {"main", "src"}},
      {"a\\ b c", {"a b", "c"}},
      {"a\\  b", {"a ", "b"}},
      {"\\ ", {" "}},
      {"a\\b", {"a\\b"}},  // a backslash before anything else stays
      {"a\\", {"a\\"}},
      {"\\\\ x", {"\\ x"}},  // no escape for the backslash itself
      {"r\xc3\xa9sum\xc3\xa9 x", {"r\xc3\xa9sum\xc3\xa9", "x"}},
  };
  for (const Case& c : cases) EXPECT_EQ(words_of(c.query), c.words) << "query: " << c.query;
}

TEST(FuzzyPattern, CaseAndAccentRulesPerWord) {
  struct Case {
    const char* word;
    bool case_sensitive, accent_sensitive;
  };
  const Case cases[] = {
      {"fix", false, false},
      {"Fix", true, false},
      {"fIX2", true, false},
      {"r\xc3\xa9sum\xc3\xa9", false, true},  // résumé
      {"\xc3\x89t\xc3\xa9", true, true},      // Été
      {"e\xcc\x81", false, true},              // e and a combining acute
      {"\xc3\x9f", false, false},              // ß: lower case, no decomposition
      {"123-_/", false, false},
  };
  for (const Case& c : cases) {
    fuzzy::Word w = fuzzy::Word::make(c.word);
    EXPECT_EQ(w.case_sensitive, c.case_sensitive) << c.word;
    EXPECT_EQ(w.accent_sensitive, c.accent_sensitive) << c.word;
  }
  // Smart case in one word does not spread to the next.
  Pattern p = Pattern::parse("Fix login");
  ASSERT_EQ(p.words.size(), 2u);
  EXPECT_TRUE(p.words[0].case_sensitive);
  EXPECT_FALSE(p.words[1].case_sensitive);
}

TEST(FuzzyMatch, WhichTextsMatch) {
  struct Case {
    const char* query;
    const char* text;
    bool fuzzy, substring;
  };
  const Case cases[] = {
      {"rq1", "release/2024-q1", true, false},  // across the "/" boundary
      {"2024-q", "release/2024-q1", true, true},
      {"abc", "topic/abc", true, true},
      {"ab", "a/b", true, false},
      {"ba", "ab", false, false},  // order counts
      {"abcd", "abc", false, false},
      {"Fl", "Fix-login", true, false},
      {"Fl", "fix-login-2", false, false},  // an upper-case letter respects case
      {"fl", "FIX-LOGIN", true, false},      // a lower-case word ignores it
      {"Fetch", "fetch", false, false},
      {"fetch", "Fetch", true, true},
      {"resume", "r\xc3\xa9sum\xc3\xa9", true, true},              // résumé
      {"resume", "R\xc3\x89SUM\xc3\x89", true, true},              // RÉSUMÉ
      {"Resume", "R\xc3\xa9sum\xc3\xa9", true, true},              // case kept, accents still folded
      {"Resume", "r\xc3\xa9sum\xc3\xa9", false, false},
      {"r\xc3\xa9sum\xc3\xa9", "resume", false, false},           // an accented word matches exactly
      {"r\xc3\xa9sum\xc3\xa9", "R\xc3\x89SUM\xc3\x89", true, true},  // though case is still ignored
      {"r\xc3\xa9sum\xc3\xa9", "r\xc3\xa8sum\xc3\xa9", false, false}, // è is not é
      {"resume", "re\xcc\x81sume\xcc\x81", true, true},  // decomposed marks are skipped
      {"strasse", "stra\xc3\x9f" "e", false, false},       // ß stays one letter
      {"\xc3\x9f", "STRA\xe1\xba\x9e" "E", true, true},    // ß against capital ẞ
      {"y", "a/b/y.txt", true, true},
      {"a b", "a/b/y.txt", true, true},       // two words, both present
      {"a\\ b", "a/b/y.txt", false, false},  // an escaped space belongs to the word
      {"a\\ b", "docs/a b.txt", true, true},
      {"x z", "a/b/y.txt", false, false},     // one word missing drops the text
      {"ab", "a\xff" "b", true, false},         // invalid bytes are characters of their own
      {"\xe6\x97\xa5\xe6\x9c\xac", "\xe6\x97\xa5\xe6\x9c\xac/x", true, true},  // 日本
  };
  Matcher fuzzy_m(Config::paths());
  Matcher substring_m(Config::path_substrings());
  for (const Case& c : cases) {
    Pattern p = Pattern::parse(c.query);
    EXPECT_EQ(fuzzy_m.score(p, c.text).has_value(), c.fuzzy) << c.query << " in " << c.text << " (fuzzy)";
    EXPECT_EQ(substring_m.score(p, c.text).has_value(), c.substring)
        << c.query << " in " << c.text << " (substring)";
  }
}

TEST(FuzzyWords, WholeWordsOfAText) {
  struct Case {
    const char* query;
    const char* text;
    bool holds;
  };
  const Case cases[] = {
      {"all changes", "Show All changes", true},
      {"changes all", "Show All changes", true},  // any order
      {"all changes", "Stage All Changes", true},
      {"all", "all-changes", true},
      {"all", "src/all/x.rs", true},
      {"all", "Small changes", false},  // inside a word
      {"all", "allocate", false},        // the start of a longer word
      {"all ch", "Show All changes", false},
      {"file", "File History\u2026", true},
      {"history", "File History\u2026", true},
      {"sidebar:", "Sidebar: Files", true},
      {"main", "main.rs", true},
      {"main", "domain.rs", false},
      {"1", "v2.1", true},
      {"2", "v2.1", false},  // "v2" is one word
      {"v2", "v21", false},
      {"All", "Show all", false},  // an upper-case letter respects case
      {"All", "Show All", true},
      {"cafe", "Le caf\u00e9 ouvre", true},   // without accents unless the word has one
      {"caf\u00e9", "Le cafe ouvre", false},
      {"cafe", "Le cafe\u0301 ouvre", true},  // a combining mark belongs to its letter
      {"\u00fcber", "Alles \u00dcber", true},
      {"", "anything", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fuzzy::holds_words(Pattern::parse(c.query), c.text), c.holds) << c.query << " in " << c.text;
}

// A word begins a word of the text when it runs from that word's start,
// whether or not the text's word goes on after it.
TEST(FuzzyWords, BeginsWords) {
  struct Case {
    const char* query;
    const char* text;
    bool begins;
  };
  const Case cases[] = {
      {"uncom", "Show Uncommitted", true},
      {"uncom", "uncommitted", true},
      {"uncommitted", "uncommitted", true},
      {"show unc", "Show Uncommitted", true},
      {"unc show", "Show Uncommitted", true},  // any order
      {"com", "Show Uncommitted", false},      // inside a word
      {"com", "recommit", false},
      {"fix", "uncommitted-fix", true},
      {"ucm", "Show Uncommitted", false},  // the letters, not a run
      {"Unc", "uncommitted", false},       // an upper-case letter respects case
      {"", "anything", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fuzzy::begins_words(Pattern::parse(c.query), c.text), c.begins) << c.query << " in " << c.text;
}

TEST(FuzzyMatch, EmptyPatternMatchesEverythingWithoutRanges) {
  Matcher m;
  std::vector<ByteRange> ranges{{1, 2}};
  EXPECT_EQ(m.match(Pattern::parse("  "), "anything", ranges), 0u);
  EXPECT_TRUE(ranges.empty());
  EXPECT_EQ(m.score(Pattern::parse(""), ""), 0u);
  EXPECT_FALSE(m.score(Pattern::parse("a"), ""));
}

TEST(FuzzyRank, OrdersByScoreAndKeepsRowOrderOnTies) {
  struct Case {
    const char* query;
    std::vector<std::string> rows;  // in row order (newest first, say)
    std::vector<std::string> ranked;
  };
  const Case cases[] = {
      // A match right after a delimiter beats a newer one inside a word.
      {"abc", {"xtopicabc", "topic/abc"}, {"topic/abc", "xtopicabc"}},
      // After a delimiter beats after white space beats inside a word.
      {"ab", {"xab", "x ab", "x/ab"}, {"x/ab", "x ab", "xab"}},
      {"ab", {"xab", "x\\ab"}, {"x\\ab", "xab"}},
      // Consecutive letters beat scattered ones.
      {"abc", {"axbxc", "abcxx"}, {"abcxx", "axbxc"}},
      // A word start inside a name (case change, punctuation) counts.
      {"fb", {"foobar", "fooBar"}, {"fooBar", "foobar"}},
      {"fb", {"foobar", "foo_bar"}, {"foo_bar", "foobar"}},
      {"fb", {"foobar", "foo-bar"}, {"foo-bar", "foobar"}},
      {"v2", {"version2x", "v2"}, {"v2", "version2x"}},
      // Smart case: only Fix-login has an upper-case F.
      {"Fl", {"fix-login-2", "Fix-login"}, {"Fix-login"}},
      // The start of the text earns the delimiter bonus and nothing more, so
      // equal scores keep row order.
      {"main", {"src/main.rs", "main.rs"}, {"src/main.rs", "main.rs"}},
      {"main", {"main.rs", "src/main.rs"}, {"main.rs", "src/main.rs"}},
      {"fix", {"fix", "fix", "fix"}, {"fix", "fix", "fix"}},
      // Misses are dropped.
      {"q1", {"main", "release/2024-q1", "q2"}, {"release/2024-q1"}},
  };
  Matcher m;
  for (const Case& c : cases) EXPECT_EQ(ranked(m, c.query, c.rows), c.ranked) << "query: " << c.query;

  // Ties keep the input order by index, not by text.
  Ranking r;
  std::vector<std::string> rows = {"b/fix", "a/fix", "c/fix"};
  m.rank(Pattern::parse("fix"), rows.size(), [&](std::size_t i) { return std::string_view(rows[i]); }, false, r);
  ASSERT_EQ(r.rows.size(), 3u);
  EXPECT_EQ(r.rows[0].index, 0u);
  EXPECT_EQ(r.rows[1].index, 1u);
  EXPECT_EQ(r.rows[2].index, 2u);
  EXPECT_EQ(r.rows[0].score, r.rows[2].score);
}

// A text that is the query itself, as matching compares it, ranks above
// every longer match whatever the row order, and one typed character for
// character above one equal only without case or accents.
TEST(FuzzyRank, TheQueryItselfRanksAboveLongerMatches) {
  struct Case {
    const char* query;
    std::vector<std::string> rows;  // in row order (newest first, say)
    std::vector<std::string> ranked;
  };
  const Case cases[] = {
      {"3.0", {"3.0a", "3.0"}, {"3.0", "3.0a"}},
      {"3.0", {"3.0.1", "3.0a", "3.0"}, {"3.0", "3.0.1", "3.0a"}},
      {"fix", {"fix-login", "fixes", "fix"}, {"fix", "fix-login", "fixes"}},
      // Without case: equal names first, the one typed as is before them.
      {"main", {"mainline", "Main", "main"}, {"main", "Main", "mainline"}},
      {"main", {"mainline", "MAIN"}, {"MAIN", "mainline"}},
      // A word with an upper-case letter respects case.
      {"Main", {"Main-2", "Main"}, {"Main", "Main-2"}},
      // Without accents, and with the accents typed.
      {"resume", {"r\xc3\xa9sum\xc3\xa9s", "r\xc3\xa9sum\xc3\xa9"},
       {"r\xc3\xa9sum\xc3\xa9", "r\xc3\xa9sum\xc3\xa9s"}},
      {"r\xc3\xa9sum\xc3\xa9", {"r\xc3\xa9sum\xc3\xa9s", "r\xc3\xa9sum\xc3\xa9"},
       {"r\xc3\xa9sum\xc3\xa9", "r\xc3\xa9sum\xc3\xa9s"}},
      // Several words: the text is those words with white space between.
      {"all changes", {"all changes now", "all changes"}, {"all changes", "all changes now"}},
      // Only the whole text counts: a path ending in the name is longer.
      {"main", {"src/main", "main"}, {"main", "src/main"}},
  };
  Matcher m;
  for (const Case& c : cases) EXPECT_EQ(ranked(m, c.query, c.rows), c.ranked) << "query: " << c.query;

  // So in a long input, matched in parts on several threads.
  std::vector<std::string> rows;
  for (int i = 0; i < 60000; ++i) rows.push_back("3.0." + std::to_string(i));
  rows.push_back("3.0");
  rows.push_back("3.0a");
  std::vector<std::string> got = ranked(m, "3.0", rows);
  ASSERT_EQ(got.size(), rows.size());
  EXPECT_EQ(got[0], "3.0");
}

TEST(FuzzyRank, WhichTextsAreTheQueryItself) {
  using fuzzy::Exactness;
  struct Case {
    const char* query;
    const char* text;
    Exactness want;
  };
  const Case cases[] = {
      {"3.0", "3.0", Exactness::Identical},
      {"3.0", "3.0a", Exactness::None},
      {"3.0a", "3.0", Exactness::None},
      {"main", "MAIN", Exactness::Folded},
      {"Main", "main", Exactness::None},
      {"Main", "Main", Exactness::Identical},
      {"resume", "r\xc3\xa9sum\xc3\xa9", Exactness::Folded},
      {"resume", "re\xcc\x81sume\xcc\x81", Exactness::Folded},  // decomposed accents
      {"r\xc3\xa9sum\xc3\xa9", "resume", Exactness::None},
      {"all changes", "all changes", Exactness::Identical},
      {"  all   changes ", "all changes", Exactness::Identical},
      {"all changes", "All changes", Exactness::Folded},
      {"all changes", "all  changes", Exactness::Folded},
      {"all changes", "all\tchanges", Exactness::Folded},
      {"all changes", "allchanges", Exactness::None},
      {"all changes", "all changes!", Exactness::None},
      {"a\\ b", "a b", Exactness::Identical},  // an escaped space is part of its word
      {"main", " main", Exactness::None},
      {"main", "main ", Exactness::None},
      {"", "", Exactness::None},
      {"x", "", Exactness::None},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fuzzy::exactness(Pattern::parse(c.query), c.text), c.want) << c.query << " / " << c.text;
}

TEST(FuzzyMatch, ScoreIsTheSumOverWords) {
  Matcher m;
  const std::string text = "src/app/main.rs";
  auto a = m.score(Pattern::parse("main"), text);
  auto b = m.score(Pattern::parse("app"), text);
  auto both = m.score(Pattern::parse("main app"), text);
  ASSERT_TRUE(a && b && both);
  EXPECT_EQ(*both, *a + *b);
}

TEST(FuzzyMatch, RangesAreMergedByteRangesOfTheBestAlignment) {
  struct Case {
    const char* query;
    const char* text;
    std::vector<ByteRange> ranges;
  };
  const Case cases[] = {
      {"rq1", "release/2024-q1", {{0, 1}, {13, 15}}},
      // The best alignment, not the first one: f of fbar follows a delimiter.
      {"fb", "foo/fbar", {{4, 6}}},
      {"abc", "xtopicabc", {{6, 9}}},
      // Multi-byte characters: "größe/überall" has ö and ß of two bytes.
      {"gü", "gr\xc3\xb6\xc3\x9f" "e/\xc3\xbc" "berall", {{0, 1}, {8, 10}}},
      {"grö", "gr\xc3\xb6\xc3\x9f" "e", {{0, 4}}},
      {"go", "gr\xc3\xb6\xc3\x9f" "e", {{0, 1}, {2, 4}}},  // o found in ö
      {"\xe6\x9c\xac", "\xe6\x97\xa5\xe6\x9c\xac", {{3, 6}}},  // 本 in 日本
      // A letter found without its decomposed accent takes the mark along.
      {"re", "re\xcc\x81sume\xcc\x81", {{0, 4}}},
      {"me", "re\xcc\x81sume\xcc\x81", {{6, 10}}},
      // Two words: positions of both, sorted, overlapping and touching merged.
      {"b a", "ab", {{0, 2}}},
      {"ab b", "ab", {{0, 2}}},
      {"c a", "abc", {{0, 1}, {2, 3}}},
      // An invalid byte is one character.
      {"ab", "a\xff" "b", {{0, 1}, {2, 3}}},
  };
  Matcher m;
  for (const Case& c : cases) EXPECT_EQ(ranges_of(m, c.query, c.text), c.ranges) << c.query << " in " << c.text;
}

TEST(FuzzyMatch, SubstringModeRanges) {
  struct Case {
    const char* query;
    const char* text;
    std::vector<ByteRange> ranges;
  };
  const Case cases[] = {
      {"ab", "xab/ab", {{4, 6}}},  // the occurrence after the delimiter scores best
      {"ab", "xab", {{1, 3}}},
      {"a\\ b", "docs/a b.txt", {{5, 8}}},
      {"resume", "re\xcc\x81sume\xcc\x81", {{0, 10}}},
  };
  Matcher m(Config::path_substrings());
  for (const Case& c : cases) EXPECT_EQ(ranges_of(m, c.query, c.text), c.ranges) << c.query << " in " << c.text;
}

TEST(FuzzyRank, RangesPerRowAndClippedToALabel) {
  // Palette style: label, a space and the detail are searched; only the
  // label's part of the ranges is shown.
  const std::vector<std::string> labels = {"main.rs", "lib.rs", "Cargo.toml"};
  const std::vector<std::string> details = {"src/app", "src", ""};
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < labels.size(); ++i)
    texts.push_back(details[i].empty() ? labels[i] : labels[i] + " " + details[i]);
  Matcher m;
  Ranking r;
  m.rank(Pattern::parse("main src"), texts.size(), [&](std::size_t i) { return std::string_view(texts[i]); }, true,
         r);
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0].index, 0u);
  auto all = r.ranges_of(r.rows[0]);
  EXPECT_EQ(std::vector<ByteRange>(all.begin(), all.end()), (std::vector<ByteRange>{{0, 4}, {8, 11}}));
  EXPECT_EQ(fuzzy::clip(all, labels[0].size()), (std::vector<ByteRange>{{0, 4}}));
  EXPECT_EQ(fuzzy::clip(std::vector<ByteRange>{{2, 9}, {10, 11}}, 5), (std::vector<ByteRange>{{2, 5}}));

  // Each row's ranges are its own.
  m.rank(Pattern::parse("rs"), texts.size(), [&](std::size_t i) { return std::string_view(texts[i]); }, true, r);
  ASSERT_EQ(r.rows.size(), 2u);
  for (const Ranking::Row& row : r.rows) {
    auto rr = r.ranges_of(row);
    ASSERT_FALSE(rr.empty());
    EXPECT_LE(rr.back().end, texts[row.index].size());
  }
  // Without ranges asked for, rows carry none.
  m.rank(Pattern::parse("rs"), texts.size(), [&](std::size_t i) { return std::string_view(texts[i]); }, false, r);
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_TRUE(r.ranges.empty());
  for (const Ranking::Row& row : r.rows) EXPECT_EQ(row.range_count, 0u);
}

TEST(FuzzyMatcher, ReusedScratchGivesTheSameResultsAsAFreshMatcher) {
  // Long and short, ASCII and not, matching and not, in turns: a matcher
  // that kept stale state from one text would differ from a fresh one.
  const std::vector<std::string> texts = {
      std::string(300, 'a') + "/b" + std::string(200, 'c') + "abc",
      "abc",
      "\xc3\xa0" "bc/r\xc3\xa9sum\xc3\xa9",
      "a/b/c",
      "",
      "xa\xcc\x80" "bc",
      "ABC",
  };
  const char* queries[] = {"abc", "a b", "Abc", "resume", "\xc3\xa0" "b", "cab"};
  Matcher shared;
  for (int round = 0; round < 2; ++round) {
    for (const char* q : queries) {
      Pattern p = Pattern::parse(q);
      for (const std::string& t : texts) {
        Matcher fresh;
        std::vector<ByteRange> a, b;
        auto sa = shared.match(p, t, a);
        auto sb = fresh.match(p, t, b);
        EXPECT_EQ(sa, sb) << q << " in " << t;
        EXPECT_EQ(a, b) << q << " in " << t;
        EXPECT_EQ(shared.score(p, t), sb) << q << " in " << t;
      }
    }
  }
}

TEST(FuzzyMatch, LongTextsScoreWithoutWrapping) {
  Matcher m;
  // Every matched character adds to the score, however far apart.
  std::string far = "a" + std::string(5000, 'x') + "b";
  std::string near = "a" + std::string(5, 'x') + "b";
  auto sf = m.score(Pattern::parse("ab"), far);
  auto sn = m.score(Pattern::parse("ab"), near);
  ASSERT_TRUE(sf && sn);
  EXPECT_GT(*sf, 0u);
  EXPECT_GT(*sn, *sf);
  // A very long word saturates at the 16-bit ceiling instead of wrapping.
  std::string longest(5000, 'a');
  EXPECT_EQ(m.score(Pattern::parse(longest), longest), 0xFFFFu);
  EXPECT_EQ(m.score(Pattern::parse(longest + " " + longest), longest), 2u * 0xFFFF);

  // A long word against a long text of the same letters still matches, at
  // the earliest places, without an alignment table of every pair.
  std::string word, text;
  for (int i = 0; i < 700; ++i) word += "ab";
  for (int i = 0; i < 1500; ++i) text += "ab";
  std::vector<ByteRange> ranges;
  ASSERT_TRUE(m.match(Pattern::parse(word), text, ranges));
  EXPECT_EQ(ranges, (std::vector<ByteRange>{{0, 1400}}));
  // And the matcher works as before on the next text.
  EXPECT_EQ(ranges_of(m, "fb", "foo/fbar"), (std::vector<ByteRange>{{4, 6}}));
}

}  // namespace

// The scoring rules written out for ASCII text, and every alignment tried:
// the matcher's score must be the best one, and the places it reports must
// be an alignment with that score.
namespace oracle {

enum Class { White, Delimiter, NonWord, Lower, Upper, Number };

Class class_of(char c) {
  if (c == ' ') return White;
  if (c == '/' || c == '\\') return Delimiter;
  if (c >= 'a' && c <= 'z') return Lower;
  if (c >= 'A' && c <= 'Z') return Upper;
  if (c >= '0' && c <= '9') return Number;
  return NonWord;
}

int bonus(const std::string& text, std::size_t x) {
  Class cur = class_of(text[x]);
  Class prev = x == 0 ? Delimiter : class_of(text[x - 1]);
  if (cur < Lower) return 8;
  if (prev == Delimiter) return 9;
  if (prev == White || prev == NonWord) return 8;
  if (prev == Lower && cur == Upper) return 7;
  if (prev != Number && cur == Number) return 7;
  return 0;
}

int score(const std::string& text, const std::vector<std::size_t>& pos) {
  int total = 0, run = 0;
  for (std::size_t i = 0; i < pos.size(); ++i) {
    int b = bonus(text, pos[i]);
    if (i > 0 && pos[i] == pos[i - 1] + 1) {
      run = std::max({b, run, 4});
      total += 16 + run;
    } else {
      if (i > 0) total -= std::min<int>(3 + static_cast<int>(pos[i] - pos[i - 1] - 2), 15);
      run = b;
      total += 16 + b;
    }
  }
  return total;
}

bool same(char key, char c, bool fold) {
  if (fold && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return key == c;
}

void best(const std::string& text, const std::string& word, bool fold, std::size_t i, std::size_t from,
          std::vector<std::size_t>& pos, int& out) {
  if (i == word.size()) {
    out = std::max(out, score(text, pos));
    return;
  }
  for (std::size_t x = from; x < text.size(); ++x) {
    if (!same(word[i], text[x], fold)) continue;
    pos.push_back(x);
    best(text, word, fold, i + 1, x + 1, pos, out);
    pos.pop_back();
  }
}

}  // namespace oracle

TEST(FuzzyMatch, ScoreIsTheBestAlignment) {
  std::uint64_t seed = 12345;
  auto next = [&](std::size_t n) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::size_t>((seed >> 33) % n);
  };
  const std::string text_chars = "aAbB-/ _1";
  const std::string word_chars = "abAB-/1";
  Matcher m;
  int matched = 0;
  for (int round = 0; round < 6000; ++round) {
    std::string text, word;
    for (std::size_t k = 1 + next(12); k > 0; --k) text += text_chars[next(text_chars.size())];
    for (std::size_t k = 1 + next(4); k > 0; --k) word += word_chars[next(word_chars.size())];
    if (word.find('-') == 0 || word.find('/') == 0) word = "a" + word;
    bool fold = true;
    for (char c : word) fold = fold && !(c >= 'A' && c <= 'Z');
    int expected = -1;
    std::vector<std::size_t> pos;
    oracle::best(text, word, fold, 0, 0, pos, expected);
    std::vector<ByteRange> ranges;
    auto got = m.match(Pattern::parse(word), text, ranges);
    if (expected < 0) {
      EXPECT_FALSE(got) << word << " in " << text;
      continue;
    }
    ++matched;
    ASSERT_TRUE(got) << word << " in " << text;
    EXPECT_EQ(static_cast<int>(*got), expected) << word << " in " << text;
    std::vector<std::size_t> reported;
    for (const ByteRange& r : ranges)
      for (std::size_t x = r.start; x < r.end; ++x) reported.push_back(x);
    ASSERT_EQ(reported.size(), word.size()) << word << " in " << text;
    for (std::size_t i = 0; i < word.size(); ++i)
      EXPECT_TRUE(oracle::same(word[i], text[reported[i]], fold)) << word << " in " << text;
    EXPECT_EQ(oracle::score(text, reported), expected) << word << " in " << text;
  }
  EXPECT_GT(matched, 500);  // the random cases do reach the alignment
}

// A long input is matched in parts on several threads: the ranking is the
// one row-by-row matching and a stable sort give, ranges included, with ASCII
// and accented texts, one word and several, fuzzy and substring modes.
TEST(FuzzyRank, ALongInputRanksAsRowByRowMatching) {
  const char* const pieces[] = {"src/",  "parser", "_",     "r\xc3\xa9sum\xc3\xa9", "render", "/", "theme",
                                " ",     "Resume", "token", "e\xcc\x81",            "re",     "-", "cache"};
  std::uint64_t seed = 7;
  auto next = [&](std::size_t n) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::size_t>((seed >> 33) % n);
  };
  std::vector<std::string> rows(60000);
  for (std::string& r : rows)
    for (std::size_t k = 1 + next(6); k > 0; --k) r += pieces[next(std::size(pieces))];
  for (fuzzy::Config config : {fuzzy::Config::paths(), fuzzy::Config::path_substrings()}) {
    for (const char* query : {"re", "resume", "src re", "R"}) {
      SCOPED_TRACE(query);
      const Pattern pattern = Pattern::parse(query);
      Matcher m(config);
      fuzzy::Ranking got;
      m.rank(pattern, rows.size(), [&](std::size_t i) { return std::string_view(rows[i]); }, true, got);

      Matcher one(config);
      struct Want {
        std::size_t index;
        std::uint32_t score;
        fuzzy::Exactness exact;
        std::vector<ByteRange> ranges;
      };
      std::vector<Want> want;
      for (std::size_t i = 0; i < rows.size(); ++i) {
        std::vector<ByteRange> ranges;
        if (auto s = one.match(pattern, rows[i], ranges))
          want.push_back({i, *s, fuzzy::exactness(pattern, rows[i]), ranges});
      }
      // The rows that are the query first, then by score.
      std::stable_sort(want.begin(), want.end(), [](const Want& a, const Want& b) {
        if (a.exact != b.exact) return a.exact > b.exact;
        return a.score > b.score;
      });
      ASSERT_EQ(got.rows.size(), want.size());
      for (std::size_t k = 0; k < want.size(); ++k) {
        ASSERT_EQ(got.rows[k].index, want[k].index) << k;
        EXPECT_EQ(got.rows[k].score, want[k].score);
        auto ranges = got.ranges_of(got.rows[k]);
        EXPECT_EQ(std::vector<ByteRange>(ranges.begin(), ranges.end()), want[k].ranges) << k;
      }
    }
  }
}
