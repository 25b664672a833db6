#pragma once
// The fuzzy matcher behind the branch picker, the command palette and the
// file tree's filter.
//
// A query is split into words (Pattern::parse). A text matches when every
// word matches it: in the fuzzy mode the word's characters occur in the text
// in order, not necessarily next to each other; in the substring mode they
// occur as one contiguous run. Each word decides its own comparison: it
// respects case only when it holds an upper-case letter, and accents only
// when it holds a character that canonical decomposition would change (an
// accented letter or a combining mark); otherwise letters are compared
// without case, without diacritics, or both.
//
// A word's score is that of its best alignment: every matched character earns
// a base score, more when it starts a word of the text (right after a
// delimiter, white space or punctuation, at a lower-to-upper case change or at
// the start of a number) and when it continues a run of matched characters;
// skipped characters between two matched ones cost a little, text before the
// first and after the last matched character costs nothing. Scores are
// unsigned 16-bit per word (saturating), and a text's score is their 32-bit
// sum. Higher is better.
//
// Above every score stands a text that is the query itself (Exactness): the
// query's words, in order, with white space between them and nothing else,
// compared as matching compares. Ranking puts such a text before every other
// match, and one that is the query character for character (case and accents
// as typed) before one that equals it only as compared: with tags "3.0a"
// and "3.0", the query 3.0 puts "3.0" first.
//
// A Matcher keeps its working memory between calls: make one per picker or
// palette and reuse it for every filtering.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fuzzy {

// A half-open range of bytes in a UTF-8 text.
struct ByteRange {
  std::size_t start = 0, end = 0;
  bool operator==(const ByteRange&) const = default;
};

enum class WordMode {
  Fuzzy,      // the word's characters in order, gaps allowed
  Substring,  // the word as one contiguous run
};

struct Config {
  // Characters that separate the components of a path.
  std::u32string delimiters;
  // Bonus for a match right after a delimiter, and right after white space or
  // other punctuation (the plain boundary bonus).
  std::uint8_t bonus_after_delimiter = 9;
  std::uint8_t bonus_after_white = 8;
  // Whether the start of the text counts as following a delimiter (else it
  // counts as following white space).
  bool start_follows_delimiter = true;
  WordMode mode = WordMode::Fuzzy;

  // The path setting: "/" and "\" are delimiters, a match right after one
  // earns 9, after white space 8, and the start of the text counts as
  // following a delimiter.
  static Config paths();
  // The path setting with every word matched as a substring.
  static Config path_substrings();
};

struct Word {
  std::string text;
  bool case_sensitive = false;    // it holds an upper-case letter
  bool accent_sensitive = false;  // it holds an accented letter or a combining mark
  std::u32string keys;            // its characters as compared (case-folded unless case_sensitive)

  static Word make(std::string text);
};

struct Pattern {
  std::vector<Word> words;

  // Splits the query at white space; a backslash right before a white-space
  // character keeps that character in the word (the backslash is dropped).
  // Any other backslash is an ordinary character. Empty words are dropped.
  static Pattern parse(std::string_view query);
  bool empty() const { return words.empty(); }
  // The same words, each compared without case, whatever letters it holds.
  Pattern without_case() const;
};

// Whether a text is the query itself. Folded: its words equal the query's
// words as compared (case and accents as each word asks), white space between
// them; Identical: the query's words joined with single spaces, byte for byte.
enum class Exactness : std::uint8_t { None = 0, Folded = 1, Identical = 2 };

// The rows that matched, best first (the text that is the query before every
// other, then by score); rows ranked alike keep their order.
struct Ranking {
  struct Row {
    std::size_t index = 0;       // the row's position in the input
    std::uint32_t score = 0;
    Exactness exact = Exactness::None;
    std::size_t first_range = 0;  // its highlight ranges in `ranges`
    std::size_t range_count = 0;
  };
  std::vector<Row> rows;
  std::vector<ByteRange> ranges;

  std::span<const ByteRange> ranges_of(const Row& row) const {
    return std::span<const ByteRange>(ranges).subspan(row.first_range, row.range_count);
  }
};

// Whether `text` is the query of `pattern` itself (see Exactness). None for an
// empty pattern, and for a text with anything before the first word, after
// the last or between two words but white space.
Exactness exactness(const Pattern& pattern, std::string_view text);

// Puts the rows whose text is the query first (identical ones before folded
// ones), each group keeping its order; for a caller that raised some rows'
// exactness after ranking (a row that also goes by a shorter name).
void put_exact_first(Ranking& ranking);

class Matcher {
 public:
  explicit Matcher(Config config = Config::paths());

  const Config& config() const { return config_; }

  // The text's score when every word of the pattern matches it (0 for an
  // empty pattern), else nothing.
  std::optional<std::uint32_t> score(const Pattern& pattern, std::string_view text);

  // As score, and sets `ranges` to the byte ranges of the characters that the
  // words matched: ascending, never overlapping, touching ranges merged. A
  // matched letter's range takes in the combining marks that the word skipped
  // after it. `ranges` is cleared first; it stays empty when nothing matches.
  std::optional<std::uint32_t> match(const Pattern& pattern, std::string_view text,
                                     std::vector<ByteRange>& ranges);

  // Matches the texts text_at(0) .. text_at(count - 1) (each convertible to
  // std::string_view) and fills `out` (cleared first) with the rows that
  // match: the texts that are the query first (identical ones before folded
  // ones), then by score, highest first; rows alike in input order.
  // With `with_ranges` each row gets its highlight ranges.
  //
  // Long inputs are split into parts matched at the same time on several
  // threads, each with a matcher of its own, and joined in input order, so
  // the result is the same; text_at is then called from those threads too
  // and must only read.
  template <class TextAt>
  void rank(const Pattern& pattern, std::size_t count, TextAt&& text_at, bool with_ranges, Ranking& out) {
    out.rows.clear();
    out.ranges.clear();
    const std::size_t parts = part_count(count);
    if (parts <= 1) {
      rank_part(pattern, 0, count, text_at, with_ranges, out);
    } else {
      if (helpers_.size() < parts - 1) {
        helpers_.resize(parts - 1);
        helper_out_.resize(parts - 1);
      }
      for (auto& h : helpers_)
        if (!h) h = std::make_unique<Matcher>(config_);
      const std::size_t step = (count + parts - 1) / parts;
      {
        std::vector<std::jthread> threads;
        threads.reserve(parts - 1);
        for (std::size_t k = 1; k < parts; ++k) {
          const std::size_t begin = std::min(count, k * step), end = std::min(count, (k + 1) * step);
          Matcher* m = helpers_[k - 1].get();
          Ranking* part = &helper_out_[k - 1];
          threads.emplace_back([m, part, &pattern, begin, end, &text_at, with_ranges] {
            part->rows.clear();
            part->ranges.clear();
            m->rank_part(pattern, begin, end, text_at, with_ranges, *part);
          });
        }
        rank_part(pattern, 0, std::min(count, step), text_at, with_ranges, out);
      }
      for (std::size_t k = 1; k < parts; ++k) {
        const Ranking& part = helper_out_[k - 1];
        const std::size_t shift = out.ranges.size();
        for (Ranking::Row r : part.rows) {
          r.first_range += shift;
          out.rows.push_back(r);
        }
        out.ranges.insert(out.ranges.end(), part.ranges.begin(), part.ranges.end());
      }
    }
    sort_ranking(out);
  }

 private:
  // Rows [begin, end) appended to `out`, in input order, unsorted.
  template <class TextAt>
  void rank_part(const Pattern& pattern, std::size_t begin, std::size_t end, TextAt& text_at, bool with_ranges,
                 Ranking& out) {
    for (std::size_t i = begin; i < end; ++i) {
      std::string_view text = text_at(i);
      std::optional<std::uint32_t> s = with_ranges ? match(pattern, text, row_ranges_) : score(pattern, text);
      if (!s) continue;
      out.rows.push_back({i, *s, exactness(pattern, text), out.ranges.size(), with_ranges ? row_ranges_.size() : 0});
      if (with_ranges) out.ranges.insert(out.ranges.end(), row_ranges_.begin(), row_ranges_.end());
    }
  }
  // How many parts an input of `count` rows is matched in.
  static std::size_t part_count(std::size_t count);

  // One text in one comparison mode: its comparison keys and what a match of
  // each key earns.
  struct Units {
    bool ready = false;
    std::vector<char32_t> keys;
    std::vector<std::uint8_t> bonus;
    std::vector<std::uint32_t> start;  // byte offset of each unit, and the text's end
  };

  std::optional<std::uint32_t> run(const Pattern& pattern, std::string_view text,
                                   std::vector<ByteRange>* ranges);
  bool quick_reject(const Pattern& pattern, std::string_view text) const;
  const Units& units(bool case_sensitive, bool accent_sensitive);
  struct CharInfo {
    char32_t cp;
    std::uint8_t cls;
    bool combining;
    char32_t key[4];  // as is, without accents, case-folded, both
  };
  const CharInfo& char_info(char32_t c);
  template <class Text>
  std::optional<std::uint16_t> fuzzy_word(const Text& t, std::span<const char32_t> p, bool positions);
  template <class Text>
  std::optional<std::uint16_t> substring_word(const Text& t, std::span<const char32_t> p, bool positions);
  void sort_ranking(Ranking& out);
  void sort_by_score(Ranking& out);

  Config config_;
  std::uint8_t ascii_class_[128];
  std::uint8_t start_class_;
  std::uint8_t bonus_[8][8];  // by the classes of the character before and of the matched one

  static constexpr std::size_t CHAR_CACHE = 1024;
  std::vector<CharInfo> char_cache_;

  // The current text, when it is not all ASCII, and its conversions.
  std::string_view text_;
  Units modes_[4];

  // Matched unit of each character of the current word.
  std::vector<std::size_t> word_pos_;

  // Alignment table: one cell per place of a key in the text, with the best
  // score there for each value of the run bonus, and where that came from
  // (cell * RUN_VALUES + run value's index in the row before).
  static constexpr int RUN_VALUES = 5;
  static constexpr std::size_t MAX_CELLS = std::size_t{1} << 18;
  struct Cell {
    std::uint32_t pos;
    std::uint8_t best;  // the run value with the best score
    std::int32_t score[RUN_VALUES];
    std::uint32_t from[RUN_VALUES];
  };
  std::uint8_t run_value_[RUN_VALUES];
  std::uint8_t run_index_[256];
  std::vector<Cell> cells_;
  std::vector<std::size_t> row_first_, row_last_, row_offset_;

  std::vector<ByteRange> row_ranges_;
  std::vector<Ranking::Row> sorted_;
  std::vector<std::size_t> counts_;

  // The matchers and results of the other parts of a long input.
  std::vector<std::unique_ptr<Matcher>> helpers_;
  std::vector<Ranking> helper_out_;
};

// Whether every word of the pattern occurs in `text` as a whole word: as one
// run of the text's characters, compared as the word asks (case and accents,
// as in matching), that does not run on into a longer word (no letter, digit
// or mark joins its first character from before or its last from after).
// "all" is a whole word of "Show All changes" and of "all-changes", not of
// "Small" or "allocate". False for an empty pattern.
bool holds_words(const Pattern& pattern, std::string_view text);

// The ranges that lie before `end`, the last one cut at `end`.
std::vector<ByteRange> clip(std::span<const ByteRange> ranges, std::size_t end);

}  // namespace fuzzy
