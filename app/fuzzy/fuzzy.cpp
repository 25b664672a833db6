#include "fuzzy/fuzzy.h"
#include "fuzzy/words.h"

#include "base/utf8.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fuzzy {

namespace {

// Character classes, for the bonuses of word starts. Everything from Lower
// on is part of a word.
enum Class : std::uint8_t { White, Delimiter, NonWord, Lower, Upper, Number, Letter, Mark };

constexpr std::int32_t SCORE_MATCH = 16;
constexpr std::int32_t BONUS_CAMEL = 7;       // lower to upper case, or into a number
constexpr std::int32_t BONUS_CONSECUTIVE = 4;  // least bonus of a character that continues a run
constexpr std::int32_t GAP_START = 3;         // cost of the first skipped character
constexpr std::int32_t GAP_EXTEND = 1;        // and of each further one
constexpr std::int32_t GAP_MAX = 15;          // most one gap costs: below SCORE_MATCH, so every match adds
constexpr std::int32_t NONE = std::numeric_limits<std::int32_t>::min() / 2;

const icu::Normalizer2* nfd() {
  static const icu::Normalizer2* n = [] {
    UErrorCode err = U_ZERO_ERROR;
    return icu::Normalizer2::getNFDInstance(err);
  }();
  return n;
}

bool is_combining(char32_t c) { return c >= 0x300 && u_getCombiningClass(static_cast<UChar32>(c)) != 0; }

// Whether canonical decomposition changes the character.
bool decomposes(char32_t c) {
  if (c < 0xC0) return false;
  const icu::Normalizer2* n = nfd();
  icu::UnicodeString d;
  return n && n->getDecomposition(static_cast<UChar32>(c), d);
}

// The letter without its diacritics: the first character of its canonical
// decomposition when all the others are combining marks.
char32_t strip_accents(char32_t c) {
  if (c < 0xC0 || !nfd()) return c;
  icu::UnicodeString d;
  if (!nfd()->getDecomposition(static_cast<UChar32>(c), d) || d.isEmpty()) return c;
  UChar32 base = d.char32At(0);
  for (int32_t i = U16_LENGTH(base); i < d.length();) {
    UChar32 m = d.char32At(i);
    if (!is_combining(static_cast<char32_t>(m))) return c;
    i += U16_LENGTH(m);
  }
  return static_cast<char32_t>(base);
}

char32_t ascii_lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

char32_t fold_case(char32_t c) {
  if (c < 0x80) return ascii_lower(static_cast<unsigned char>(c));
  return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

bool is_upper(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return u_isUUppercase(static_cast<UChar32>(c)) || u_istitle(static_cast<UChar32>(c));
}

Class unicode_class(char32_t c, const std::u32string& delimiters) {
  if (delimiters.find(c) != std::u32string::npos) return Delimiter;
  if (utf8::is_white_space(c)) return White;
  UChar32 u = static_cast<UChar32>(c);
  int8_t type = u_charType(u);
  if (type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK || type == U_ENCLOSING_MARK) return Mark;
  if (u_isUUppercase(u) || u_istitle(u)) return Upper;
  if (u_isULowercase(u)) return Lower;
  if (type == U_DECIMAL_DIGIT_NUMBER) return Number;
  if (u_isUAlphabetic(u)) return Letter;
  return NonWord;
}

// The first place in [j, n) that holds the byte `a` or the byte `b` or, with
// `lead`, a byte that starts a multi-byte character (0xC0 and up); `n` when
// none does.
template <bool lead>
std::size_t find_bytes(const unsigned char* s, std::size_t j, std::size_t n, unsigned char a, unsigned char b) {
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi8(static_cast<char>(a)), vb = _mm_set1_epi8(static_cast<char>(b));
  const __m128i above = _mm_set1_epi8(static_cast<char>(0xBF));  // as signed bytes, 0xC0..0xFF lie above it
  const __m128i zero = _mm_setzero_si128();
  for (; j + 16 <= n; j += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + j));
    __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb));
    if constexpr (lead) hit = _mm_or_si128(hit, _mm_and_si128(_mm_cmpgt_epi8(v, above), _mm_cmplt_epi8(v, zero)));
    if (const int mask = _mm_movemask_epi8(hit)) return j + static_cast<std::size_t>(__builtin_ctz(mask));
  }
#endif
  for (; j < n; ++j) {
    const unsigned char c = s[j];
    if (c == a || c == b || (lead && c >= 0xC0)) break;
  }
  return j;
}

std::size_t find_key_or_lead(const unsigned char* s, std::size_t j, std::size_t n, unsigned char a,
                             unsigned char b) {
  return find_bytes<true>(s, j, n, a, b);
}

std::size_t find_byte(const unsigned char* s, std::size_t j, std::size_t n, unsigned char a, unsigned char b) {
  return find_bytes<false>(s, j, n, a, b);
}

struct LowerTable {
  std::uint8_t v[128];
  constexpr LowerTable() : v() {
    for (int c = 0; c < 128; ++c) v[c] = static_cast<std::uint8_t>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
};
constexpr LowerTable LOWER;

bool is_ascii(std::string_view s) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size(), i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    __builtin_memcpy(&w, p + i, 8);
    if (w & 0x8080808080808080ull) return false;
  }
  for (; i < n; ++i)
    if (p[i] & 0x80) return false;
  return true;
}

// The character at `pos` and its length in bytes; an invalid sequence is
// U+FFFD over the bytes it spans.
std::size_t decode_lossy(std::string_view text, std::size_t pos, char32_t& cp) {
  std::size_t bad = 0;
  const std::size_t len = utf8::decode(text, pos, cp, bad);
  if (len > 0) return len;
  cp = 0xFFFD;
  return bad;
}

}  // namespace

Config Config::paths() {
  Config c;
  c.delimiters = U"/\\";
  return c;
}

Config Config::path_substrings() {
  Config c = paths();
  c.mode = WordMode::Substring;
  return c;
}

Word Word::make(std::string text) {
  Word w;
  w.text = std::move(text);
  std::string_view s = w.text;
  std::vector<char32_t> cps;
  for (std::size_t pos = 0; pos < s.size();) {
    char32_t cp = 0;
    const std::size_t len = decode_lossy(s, pos, cp);
    cps.push_back(cp);
    if (is_upper(cp)) w.case_sensitive = true;
    if (decomposes(cp) || is_combining(cp)) w.accent_sensitive = true;
    pos += len;
  }
  for (char32_t cp : cps) w.keys.push_back(w.case_sensitive ? cp : fold_case(cp));
  return w;
}

Pattern Pattern::without_case() const {
  Pattern p = *this;
  for (Word& w : p.words) {
    if (!w.case_sensitive) continue;
    w.case_sensitive = false;
    for (char32_t& k : w.keys) k = fold_case(k);
  }
  return p;
}

Pattern Pattern::parse(std::string_view query) {
  Pattern p;
  std::string cur;
  auto flush = [&] {
    if (!cur.empty()) p.words.push_back(Word::make(std::move(cur)));
    cur.clear();
  };
  for (std::size_t pos = 0; pos < query.size();) {
    char32_t cp = 0;
    std::size_t bad = 0;
    std::size_t len = utf8::decode(query, pos, cp, bad);
    if (len == 0) {
      cur.append(query.substr(pos, bad));
      pos += bad;
      continue;
    }
    if (cp == '\\' && pos + 1 < query.size()) {
      char32_t next = 0;
      std::size_t next_len = utf8::decode(query, pos + 1, next, bad);
      if (next_len != 0 && utf8::is_white_space(next)) {
        cur.append(query.substr(pos + 1, next_len));
        pos += 1 + next_len;
        continue;
      }
    }
    if (utf8::is_white_space(cp))
      flush();
    else
      cur.append(query.substr(pos, len));
    pos += len;
  }
  flush();
  return p;
}

namespace {

// What a matched character earns for starting a word, by the class of the
// character before it and its own.
std::uint8_t bonus_for(Class prev, Class cur, const Config& config) {
  if (cur < Lower) return config.bonus_after_white;  // a separator matched itself
  switch (prev) {
    case Delimiter: return config.bonus_after_delimiter;
    case White:
    case NonWord: return config.bonus_after_white;
    default: break;
  }
  if (prev == Lower && cur == Upper) return BONUS_CAMEL;
  if (prev != Number && cur == Number) return BONUS_CAMEL;
  return 0;
}

// An all-ASCII text, read in place.
struct AsciiText {
  const unsigned char* s;
  std::size_t n;
  bool fold;
  const std::uint8_t* cls;           // class of each ASCII character
  const std::uint8_t (*bonus)[8];
  std::uint8_t start_class;

  std::size_t size() const { return n; }
  char32_t key(std::size_t x) const { return fold ? LOWER.v[s[x]] : s[x]; }
  std::int32_t bonus_at(std::size_t x) const {
    return bonus[x == 0 ? start_class : cls[s[x - 1]]][cls[s[x]]];
  }
  std::size_t start(std::size_t x) const { return x; }
  // The first place in [x, end) whose key is k, else end.
  std::size_t next(std::size_t x, char32_t k, std::size_t end) const {
    if (k >= 0x80) return end;
    const unsigned char a = static_cast<unsigned char>(k);
    const unsigned char b = fold && k >= 'a' && k <= 'z' ? static_cast<unsigned char>(k - 32) : a;
    return find_byte(s, x, end, a, b);
  }
};

// Any other text, converted for one comparison mode.
template <class U>
struct UnitText {
  const U& u;
  std::size_t size() const { return u.keys.size(); }
  char32_t key(std::size_t x) const { return u.keys[x]; }
  std::int32_t bonus_at(std::size_t x) const { return u.bonus[x]; }
  std::size_t start(std::size_t x) const { return u.start[x]; }
  std::size_t next(std::size_t x, char32_t k, std::size_t end) const {
    while (x < end && u.keys[x] != k) ++x;
    return x;
  }
};

}  // namespace

Matcher::Matcher(Config config) : config_(std::move(config)), char_cache_(CHAR_CACHE) {
  for (CharInfo& info : char_cache_) info.cp = 0xFFFFFFFF;  // no character
  for (char32_t c = 0; c < 128; ++c) {
    Class k = NonWord;
    if (config_.delimiters.find(c) != std::u32string::npos)
      k = Delimiter;
    else if (utf8::is_white_space(c))
      k = White;
    else if (c >= 'a' && c <= 'z')
      k = Lower;
    else if (c >= 'A' && c <= 'Z')
      k = Upper;
    else if (c >= '0' && c <= '9')
      k = Number;
    ascii_class_[c] = k;
  }
  start_class_ = config_.start_follows_delimiter ? Delimiter : White;
  // The values a run's bonus can take: its first character's bonus, or at
  // least BONUS_CONSECUTIVE.
  const int values[] = {0, BONUS_CONSECUTIVE, BONUS_CAMEL, config_.bonus_after_white, config_.bonus_after_delimiter};
  int count = 0;
  for (int v : values) {
    bool seen = false;
    for (int k = 0; k < count; ++k) seen = seen || run_value_[k] == v;
    if (!seen) run_value_[count++] = static_cast<std::uint8_t>(v);
  }
  for (int k = count; k < RUN_VALUES; ++k) run_value_[k] = run_value_[0];
  for (int v = 0; v < 256; ++v) {
    run_index_[v] = 0;
    for (int k = 0; k < count; ++k)
      if (run_value_[k] == v) run_index_[v] = static_cast<std::uint8_t>(k);
  }
  for (int prev = 0; prev < 8; ++prev)
    for (int cur = 0; cur < 8; ++cur)
      bonus_[prev][cur] = bonus_for(static_cast<Class>(prev), static_cast<Class>(cur), config_);
}

std::optional<std::uint32_t> Matcher::score(const Pattern& pattern, std::string_view text) {
  return run(pattern, text, nullptr);
}

std::optional<std::uint32_t> Matcher::match(const Pattern& pattern, std::string_view text,
                                            std::vector<ByteRange>& ranges) {
  return run(pattern, text, &ranges);
}

// Whether some word cannot match even as a subsequence of the text's bytes,
// found without converting the text. An ASCII byte is its own character and
// only ever matches itself, or its lower case for a word that ignores case;
// a character outside ASCII may stand for any key, except that only an
// invalid byte (a stray continuation byte among them) matches U+FFFD, so a
// word that holds U+FFFD is not judged here.
bool Matcher::quick_reject(const Pattern& pattern, std::string_view text) const {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (const Word& w : pattern.words) {
    if (w.keys.find(U'\uFFFD') != std::u32string::npos) continue;
    std::size_t j = 0;
    for (char32_t k : w.keys) {
      // The bytes that may be k: k itself and, ignoring case, its upper case.
      const char32_t ku = (!w.case_sensitive && k >= 'a' && k <= 'z') ? k - 32 : k;
      j = k < 0x80 ? find_key_or_lead(s, j, n, static_cast<unsigned char>(k), static_cast<unsigned char>(ku))
                   : find_key_or_lead(s, j, n, 0xC0, 0xC0);
      if (j == n) return true;
      ++j;
    }
  }
  return false;
}

// What the conversions need to know of a character outside ASCII, looked up
// in ICU once and then kept in a small cache.
const Matcher::CharInfo& Matcher::char_info(char32_t c) {
  CharInfo& info = char_cache_[c % CHAR_CACHE];
  if (info.cp == c) return info;
  info.cp = c;
  info.cls = unicode_class(c, config_.delimiters);
  info.combining = is_combining(c);
  const char32_t stripped = strip_accents(c);
  info.key[0] = c;
  info.key[1] = stripped;
  info.key[2] = fold_case(c);
  info.key[3] = fold_case(stripped);
  return info;
}

// Converts the current text (not all ASCII) for one comparison mode, once
// per text and mode.
const Matcher::Units& Matcher::units(bool case_sensitive, bool accent_sensitive) {
  Units& u = modes_[(case_sensitive ? 2 : 0) + (accent_sensitive ? 1 : 0)];
  if (u.ready) return u;
  u.ready = true;
  const std::string_view text = text_;
  const std::size_t n = text.size();
  u.keys.resize(n);
  u.bonus.resize(n);
  u.start.resize(n + 1);
  std::size_t count = 0;
  std::uint8_t prev = start_class_;
  for (std::size_t pos = 0; pos < n;) {
    const unsigned char byte = static_cast<unsigned char>(text[pos]);
    char32_t c = byte;
    std::uint8_t k;
    const std::size_t at = pos;
    if (byte < 0x80) {
      k = ascii_class_[byte];
      if (!case_sensitive) c = ascii_lower(byte);
      ++pos;
    } else {
      std::size_t bad = 0;
      std::size_t len = utf8::decode(text, pos, c, bad);
      if (len == 0) {
        c = 0xFFFD;
        len = bad;
      }
      pos += len;
      const CharInfo& info = char_info(c);
      k = info.cls;
      if (k == Mark) {
        // A mark belongs to the character before it. Without accents,
        // combining marks are left out: that character's range takes them.
        k = prev;
        if (!accent_sensitive && info.combining && count > 0) continue;
      }
      c = info.key[(case_sensitive ? 0 : 2) + (accent_sensitive ? 0 : 1)];
    }
    u.keys[count] = c;
    u.bonus[count] = bonus_[prev][k];
    u.start[count] = static_cast<std::uint32_t>(at);
    ++count;
    prev = k;
  }
  u.keys.resize(count);
  u.bonus.resize(count);
  u.start[count] = static_cast<std::uint32_t>(n);
  u.start.resize(count + 1);
  return u;
}

// The best alignment of the word's keys `p` with the text, by dynamic
// programming over the places where each key occurs. A character that
// continues a run of matched characters earns the largest of its own bonus,
// the run's bonus and BONUS_CONSECUTIVE, and that becomes the run's bonus;
// as a later run can gain from a larger run bonus, every place keeps its best
// score for each run bonus value (there are at most RUN_VALUES of them).
template <class Text>
std::optional<std::uint16_t> Matcher::fuzzy_word(const Text& t, std::span<const char32_t> p, bool positions) {
  const std::size_t n = t.size(), m = p.size();
  if (m == 0) return 0;
  if (m > n) return std::nullopt;
  row_first_.resize(m);
  row_last_.resize(m);
  // The earliest and the latest place of each key in any match: the
  // alignment only looks between them.
  std::size_t j = 0;
  for (std::size_t i = 0; i < m; ++i) {
    j = t.next(j, p[i], n);
    if (j == n) return std::nullopt;
    row_first_[i] = j++;
  }
  if (m == 1) {
    std::int32_t best = NONE;
    std::size_t at = 0;
    for (std::size_t k = row_first_[0]; k < n; k = t.next(k + 1, p[0], n)) {
      std::int32_t s = SCORE_MATCH + t.bonus_at(k);
      if (s > best) best = s, at = k;
    }
    if (positions) word_pos_.assign(1, at);
    return static_cast<std::uint16_t>(best);
  }
  j = n;
  for (std::size_t i = m; i-- > 0;) {
    do --j;
    while (t.key(j) != p[i]);
    row_last_[i] = j;
  }

  // Cells: one per place of each key, row by row; row i is
  // [row_offset_[i], row_offset_[i + 1]).
  std::size_t most = 0;
  for (std::size_t i = 0; i < m; ++i) most += row_last_[i] - row_first_[i] + 1;
  if (most > MAX_CELLS) {
    // A table this large (a long word against a long text) would take too
    // much memory: the earliest alignment is scored instead of the best.
    std::int32_t total = 0, run = 0;
    for (std::size_t i = 0; i < m; ++i) {
      const std::size_t x = row_first_[i];
      const std::int32_t b = t.bonus_at(x);
      if (i > 0 && x == row_first_[i - 1] + 1) {
        run = std::max({b, run, BONUS_CONSECUTIVE});
        total += SCORE_MATCH + run;
      } else {
        if (i > 0)
          total -= std::min<std::int32_t>(
              GAP_START + static_cast<std::int32_t>(x - row_first_[i - 1] - 2) * GAP_EXTEND, GAP_MAX);
        run = b;
        total += SCORE_MATCH + b;
      }
    }
    if (positions) word_pos_.assign(row_first_.begin(), row_first_.end());
    return static_cast<std::uint16_t>(std::clamp<std::int32_t>(total, 0, 0xFFFF));
  }
  if (cells_.size() < most) cells_.resize(most);
  Cell* cells = cells_.data();
  std::size_t count = 0;
  row_offset_.resize(m + 1);
  for (std::size_t i = 0; i < m; ++i) {
    row_offset_[i] = count;
    const std::size_t f = row_first_[i], end = row_last_[i] + 1;
    const char32_t want = p[i];
    const std::size_t prev_end = row_offset_[i];
    std::size_t q = i > 0 ? row_offset_[i - 1] : 0;
    // Over the previous row's cells at or before x - 2: the best of
    // score + place (for the growing gap cost) and the best score (for the
    // capped one), with where they are.
    std::int32_t lin = NONE, cap = NONE;
    std::uint32_t lin_from = 0, cap_from = 0;
    for (std::size_t x = f; x < end; x = t.next(x + 1, want, end)) {
      Cell& cell = cells[count];
      cell.pos = static_cast<std::uint32_t>(x);
      for (int r = 0; r < RUN_VALUES; ++r) cell.score[r] = NONE;
      const std::int32_t b = t.bonus_at(x);
      const int rb = run_index_[b];
      if (i == 0) {
        cell.score[rb] = SCORE_MATCH + b;
        cell.best = rb;
        ++count;
        continue;
      }
      while (q < prev_end && cells[q].pos + 2 <= x) {
        const Cell& c = cells[q];
        const std::int32_t v = c.score[c.best];
        if (v != NONE) {
          const std::uint32_t here = static_cast<std::uint32_t>(q * RUN_VALUES + c.best);
          const std::int32_t w = v + static_cast<std::int32_t>(c.pos) * GAP_EXTEND;
          if (w > lin) lin = w, lin_from = here;
          if (v > cap) cap = v, cap_from = here;
        }
        ++q;
      }
      // After a gap.
      if (lin != NONE) {
        // A gap of g characters costs GAP_START + (g - 1) * GAP_EXTEND, at most GAP_MAX.
        const std::int32_t by_lin =
            lin - static_cast<std::int32_t>(x) * GAP_EXTEND - (GAP_START - 2 * GAP_EXTEND);
        const std::int32_t by_cap = cap - GAP_MAX;
        cell.score[rb] = std::max(by_lin, by_cap) + SCORE_MATCH + b;
        cell.from[rb] = by_lin >= by_cap ? lin_from : cap_from;
      }
      // Right after the previous key.
      if (q < prev_end && cells[q].pos + 1 == x) {
        const Cell& c = cells[q];
        for (int r0 = 0; r0 < RUN_VALUES; ++r0) {
          if (c.score[r0] == NONE) continue;
          const std::int32_t rv = std::max({b, static_cast<std::int32_t>(run_value_[r0]), BONUS_CONSECUTIVE});
          const std::int32_t s = c.score[r0] + SCORE_MATCH + rv;
          const int r = run_index_[rv];
          if (s > cell.score[r]) {
            cell.score[r] = s;
            cell.from[r] = static_cast<std::uint32_t>(q * RUN_VALUES + r0);
          }
        }
      }
      int bs = 0;
      for (int r = 1; r < RUN_VALUES; ++r)
        if (cell.score[r] > cell.score[bs]) bs = r;
      cell.best = static_cast<std::uint8_t>(bs);
      ++count;
    }
  }
  row_offset_[m] = count;

  std::int32_t best = NONE;
  std::size_t at = 0;
  for (std::size_t c = row_offset_[m - 1]; c < row_offset_[m]; ++c)
    if (cells[c].score[cells[c].best] > best) best = cells[c].score[cells[c].best], at = c * RUN_VALUES + cells[c].best;
  if (best == NONE) return std::nullopt;  // cannot happen: the greedy match is an alignment
  if (positions) {
    word_pos_.resize(m);
    for (std::size_t i = m; i-- > 0;) {
      const Cell& c = cells[at / RUN_VALUES];
      word_pos_[i] = c.pos;
      if (i > 0) at = c.from[at % RUN_VALUES];
    }
  }
  return static_cast<std::uint16_t>(std::clamp<std::int32_t>(best, 0, 0xFFFF));
}

template <class Text>
std::optional<std::uint16_t> Matcher::substring_word(const Text& t, std::span<const char32_t> p,
                                                     bool positions) {
  const std::size_t n = t.size(), m = p.size();
  if (m == 0) return 0;
  if (m > n) return std::nullopt;
  std::int64_t best = -1;
  std::size_t at = 0;
  for (std::size_t s = 0; s + m <= n; ++s) {
    if (t.key(s) != p[0]) continue;
    std::size_t k = 1;
    while (k < m && t.key(s + k) == p[k]) ++k;
    if (k < m) continue;
    std::int64_t score = SCORE_MATCH + t.bonus_at(s);
    std::int32_t r = t.bonus_at(s);
    for (k = 1; k < m; ++k) {
      r = std::max({r, t.bonus_at(s + k), BONUS_CONSECUTIVE});
      score += SCORE_MATCH + r;
    }
    if (score > best) best = score, at = s;
  }
  if (best < 0) return std::nullopt;
  if (positions) {
    word_pos_.resize(m);
    for (std::size_t k = 0; k < m; ++k) word_pos_[k] = at + k;
  }
  return static_cast<std::uint16_t>(std::min<std::int64_t>(best, 0xFFFF));
}

std::optional<std::uint32_t> Matcher::run(const Pattern& pattern, std::string_view text,
                                          std::vector<ByteRange>* ranges) {
  if (ranges) ranges->clear();
  if (pattern.empty()) return 0u;
  const bool ascii = is_ascii(text);
  // For ASCII text the first word's own search does the same as the quick
  // test, and as exactly.
  if ((!ascii || pattern.words.size() > 1) && quick_reject(pattern, text)) return std::nullopt;
  if (!ascii) {
    text_ = text;
    for (Units& u : modes_) u.ready = false;
  }
  const bool positions = ranges != nullptr;
  std::uint32_t total = 0;
  for (const Word& w : pattern.words) {
    auto one = [&](const auto& t) -> bool {
      std::optional<std::uint16_t> s = config_.mode == WordMode::Fuzzy ? fuzzy_word(t, w.keys, positions)
                                                                       : substring_word(t, w.keys, positions);
      if (!s) return false;
      total += *s;
      if (positions)
        for (std::size_t k = 0; k < w.keys.size(); ++k) {
          std::size_t x = word_pos_[k];
          ranges->push_back({t.start(x), t.start(x + 1)});
        }
      return true;
    };
    bool ok = ascii ? one(AsciiText{reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                                    !w.case_sensitive, ascii_class_, bonus_, start_class_})
                    : one(UnitText<Units>{units(w.case_sensitive, w.accent_sensitive)});
    if (!ok) {
      if (ranges) ranges->clear();
      return std::nullopt;
    }
  }
  if (positions && !ranges->empty()) {
    if (pattern.words.size() > 1)
      std::sort(ranges->begin(), ranges->end(),
                [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
    std::size_t out = 0;
    for (std::size_t i = 1; i < ranges->size(); ++i) {
      ByteRange& cur = (*ranges)[out];
      const ByteRange& next = (*ranges)[i];
      if (next.start <= cur.end)
        cur.end = std::max(cur.end, next.end);
      else
        (*ranges)[++out] = next;
    }
    ranges->resize(out + 1);
  }
  return total;
}

Exactness exactness(const Pattern& pattern, std::string_view text) {
  if (pattern.empty()) return Exactness::None;
  bool identical = true;
  std::size_t pos = 0;
  for (std::size_t w = 0; w < pattern.words.size(); ++w) {
    const Word& word = pattern.words[w];
    if (w > 0) {
      // White space between two words, a single space to be identical.
      std::size_t gap = 0;
      while (pos < text.size()) {
        char32_t cp = 0;
        const std::size_t len = decode_lossy(text, pos, cp);
        if (!utf8::is_white_space(cp)) break;
        if (cp != U' ') identical = false;
        pos += len;
        ++gap;
      }
      if (gap == 0) return Exactness::None;
      if (gap > 1) identical = false;
    }
    const std::string_view typed = word.text;
    std::size_t at = 0;
    for (char32_t key : word.keys) {
      char32_t typed_cp = 0;
      at += decode_lossy(typed, at, typed_cp);
      if (pos >= text.size()) return Exactness::None;
      char32_t cp = 0;
      pos += decode_lossy(text, pos, cp);
      char32_t k = word.accent_sensitive ? cp : strip_accents(cp);
      if (!word.case_sensitive) k = fold_case(k);
      if (k != key) return Exactness::None;
      if (cp != typed_cp) identical = false;
      // Without accents the marks on a letter belong to it.
      while (!word.accent_sensitive && pos < text.size()) {
        char32_t mark = 0;
        const std::size_t len = decode_lossy(text, pos, mark);
        if (!is_combining(mark)) break;
        identical = false;
        pos += len;
      }
    }
  }
  if (pos != text.size()) return Exactness::None;
  return identical ? Exactness::Identical : Exactness::Folded;
}

namespace {

// Whether every word of the pattern occurs in `text` as a run that starts a
// word of the text and, when `whole`, also ends one.
bool words_in_text(const Pattern& pattern, std::string_view text, bool whole) {
  if (pattern.empty()) return false;
  // The text's characters, with whether each belongs to a word.
  struct Char {
    char32_t cp;
    bool word;
    bool combining;
  };
  std::vector<Char> chars;
  chars.reserve(text.size());
  const std::u32string no_delimiters;
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t cp = 0;
    pos += decode_lossy(text, pos, cp);
    const Class k = cp < 0x80 ? (std::isalnum(static_cast<unsigned char>(cp)) ? Lower : NonWord)
                              : unicode_class(cp, no_delimiters);
    chars.push_back({cp, k >= Lower, is_combining(cp)});
  }
  std::vector<char32_t> keys;
  std::vector<bool> word;
  for (const Word& w : pattern.words) {
    // The text's keys as this word compares them; without accents a
    // combining mark belongs to the character before it.
    keys.clear();
    word.clear();
    for (const Char& c : chars) {
      if (!w.accent_sensitive && c.combining && !keys.empty()) continue;
      char32_t k = w.accent_sensitive ? c.cp : strip_accents(c.cp);
      if (!w.case_sensitive) k = fold_case(k);
      keys.push_back(k);
      word.push_back(c.word);
    }
    const std::size_t m = w.keys.size(), n = keys.size();
    bool found = false;
    for (std::size_t at = 0; !found && m > 0 && at + m <= n; ++at) {
      if (at > 0 && word[at - 1] && word[at]) continue;
      if (whole && at + m < n && word[at + m - 1] && word[at + m]) continue;
      found = std::equal(w.keys.begin(), w.keys.end(), keys.begin() + static_cast<std::ptrdiff_t>(at));
    }
    if (!found) return false;
  }
  return true;
}

}  // namespace

bool holds_words(const Pattern& pattern, std::string_view text) { return words_in_text(pattern, text, true); }

bool begins_words(const Pattern& pattern, std::string_view text) { return words_in_text(pattern, text, false); }

std::size_t Matcher::part_count(std::size_t count) {
  // Below some thousands of rows a thread costs more than it saves.
  constexpr std::size_t ROWS_PER_PART = 12500;
  constexpr std::size_t MOST_PARTS = 8;
  if (count < 2 * ROWS_PER_PART) return 1;
  static const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::min({count / ROWS_PER_PART, cores, MOST_PARTS});
}

void Matcher::sort_ranking(Ranking& out) {
  sort_by_score(out);
  put_exact_first(out);
}

void put_exact_first(Ranking& out) {
  // The texts that are the query go first, identical ones before folded
  // ones; they are few, and keep their order by score.
  std::vector<Ranking::Row>& rows = out.rows;
  if (std::none_of(rows.begin(), rows.end(), [](const Ranking::Row& r) { return r.exact != Exactness::None; }))
    return;
  auto folded = std::stable_partition(rows.begin(), rows.end(),
                                      [](const Ranking::Row& r) { return r.exact != Exactness::None; });
  std::stable_partition(rows.begin(), folded, [](const Ranking::Row& r) { return r.exact == Exactness::Identical; });
}

// Highest score first, rows of equal score in input order (the order in
// which they were added). Scores of one query lie close together, so a
// counting sort over their range does it in one pass where that range is
// small.
void Matcher::sort_by_score(Ranking& out) {
  std::vector<Ranking::Row>& rows = out.rows;
  if (rows.size() < 64) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Ranking::Row& a, const Ranking::Row& b) { return a.score > b.score; });
    return;
  }
  std::uint32_t low = rows[0].score, high = rows[0].score;
  for (const Ranking::Row& r : rows) low = std::min(low, r.score), high = std::max(high, r.score);
  const std::size_t span = static_cast<std::size_t>(high - low) + 1;
  if (span > rows.size() + 4096) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Ranking::Row& a, const Ranking::Row& b) { return a.score > b.score; });
    return;
  }
  counts_.assign(span + 1, 0);
  for (const Ranking::Row& r : rows) ++counts_[high - r.score + 1];
  for (std::size_t k = 1; k <= span; ++k) counts_[k] += counts_[k - 1];
  sorted_.resize(rows.size());
  for (const Ranking::Row& r : rows) sorted_[counts_[high - r.score]++] = r;
  rows.swap(sorted_);
}

std::vector<ByteRange> clip(std::span<const ByteRange> ranges, std::size_t end) {
  std::vector<ByteRange> out;
  for (const ByteRange& r : ranges) {
    if (r.start >= end) break;
    out.push_back({r.start, std::min(r.end, end)});
  }
  return out;
}

}  // namespace fuzzy
