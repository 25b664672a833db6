#include "fuzzy/fuzzy.h"

#include "base/utf8.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <limits>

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

char32_t fold_case(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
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
    std::size_t bad = 0;
    std::size_t len = utf8::decode(s, pos, cp, bad);
    if (len == 0) {
      cp = 0xFFFD;
      len = bad;
    }
    cps.push_back(cp);
    if (is_upper(cp)) w.case_sensitive = true;
    if (decomposes(cp) || is_combining(cp)) w.accent_sensitive = true;
    pos += len;
  }
  for (char32_t cp : cps) w.keys.push_back(w.case_sensitive ? cp : fold_case(cp));
  return w;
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

Matcher::Matcher(Config config) : config_(std::move(config)) {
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
}

std::optional<std::uint32_t> Matcher::score(const Pattern& pattern, std::string_view text) {
  return run(pattern, text, nullptr);
}

std::optional<std::uint32_t> Matcher::match(const Pattern& pattern, std::string_view text,
                                            std::vector<ByteRange>& ranges) {
  return run(pattern, text, &ranges);
}

// For ASCII text: whether some word cannot match even as a subsequence, found
// without converting the text.
bool Matcher::quick_reject(const Pattern& pattern, std::string_view text) {
  for (const Word& w : pattern.words) {
    std::size_t j = 0;
    for (char32_t k : w.keys) {
      if (k >= 0x80) return true;
      if (w.case_sensitive) {
        while (j < text.size() && static_cast<unsigned char>(text[j]) != k) ++j;
      } else {
        while (j < text.size() && fold_case(static_cast<unsigned char>(text[j])) != k) ++j;
      }
      if (j == text.size()) return true;
      ++j;
    }
  }
  return false;
}

void Matcher::prepare(std::string_view text, bool ascii) {
  text_ = text;
  for (Units& u : modes_) u.ready = false;
  ascii_ = ascii;
  if (ascii_) return;
  cps_.clear();
  cp_start_.clear();
  cp_class_.clear();
  Class prev = NonWord;
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t cp = 0;
    std::size_t bad = 0;
    std::size_t len = utf8::decode(text, pos, cp, bad);
    if (len == 0) {
      cp = 0xFFFD;
      len = bad;
    }
    Class k = cp < 0x80 ? static_cast<Class>(ascii_class_[cp]) : unicode_class(cp, config_.delimiters);
    if (k == Mark) k = prev;  // a mark belongs to the character before it
    cps_.push_back(cp);
    cp_start_.push_back(static_cast<std::uint32_t>(pos));
    cp_class_.push_back(k);
    prev = k;
    pos += len;
  }
  cp_start_.push_back(static_cast<std::uint32_t>(text.size()));
}

namespace {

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

}  // namespace

Matcher::Units& Matcher::units(bool case_sensitive, bool accent_sensitive) {
  if (ascii_) accent_sensitive = true;  // nothing to strip
  Units& u = modes_[(case_sensitive ? 2 : 0) + (accent_sensitive ? 1 : 0)];
  if (u.ready) return u;
  u.ready = true;
  u.keys.clear();
  u.bonus.clear();
  u.start.clear();
  Class prev = config_.start_follows_delimiter ? Delimiter : White;
  if (ascii_) {
    std::size_t n = text_.size();
    u.keys.resize(n);
    u.bonus.resize(n);
    u.start.resize(n + 1);
    for (std::size_t i = 0; i < n; ++i) {
      char32_t c = static_cast<unsigned char>(text_[i]);
      Class k = static_cast<Class>(ascii_class_[c]);
      u.keys[i] = case_sensitive ? c : fold_case(c);
      u.bonus[i] = bonus_for(prev, k, config_);
      u.start[i] = static_cast<std::uint32_t>(i);
      prev = k;
    }
    u.start[n] = static_cast<std::uint32_t>(n);
    return u;
  }
  for (std::size_t i = 0; i < cps_.size(); ++i) {
    char32_t c = cps_[i];
    if (!accent_sensitive) {
      // Without accents, combining marks are left out: the letter before
      // them takes them into its range.
      if (is_combining(c)) continue;
      c = strip_accents(c);
    }
    if (!case_sensitive) c = fold_case(c);
    Class k = static_cast<Class>(cp_class_[i]);
    u.keys.push_back(c);
    u.bonus.push_back(bonus_for(prev, k, config_));
    u.start.push_back(cp_start_[i]);
    prev = k;
  }
  u.start.push_back(cp_start_.back());
  return u;
}

std::optional<std::uint16_t> Matcher::fuzzy_word(const Units& u, std::span<const char32_t> p, bool positions) {
  const std::size_t n = u.keys.size(), m = p.size();
  if (m == 0) return 0;
  if (m > n) return std::nullopt;
  const char32_t* keys = u.keys.data();
  row_first_.resize(m);
  row_last_.resize(m);
  row_offset_.resize(m + 1);
  // The earliest and the latest place of each character in any match: the
  // alignment only looks between them.
  std::size_t j = 0;
  for (std::size_t i = 0; i < m; ++i) {
    while (j < n && keys[j] != p[i]) ++j;
    if (j == n) return std::nullopt;
    row_first_[i] = j++;
  }
  j = n;
  for (std::size_t i = m; i-- > 0;) {
    do --j;
    while (keys[j] != p[i]);
    row_last_[i] = j;
  }

  if (m == 1) {
    std::int32_t best = NONE;
    std::size_t at = 0;
    for (std::size_t k = row_first_[0]; k <= row_last_[0]; ++k) {
      if (keys[k] != p[0]) continue;
      std::int32_t s = SCORE_MATCH + u.bonus[k];
      if (s > best) best = s, at = k;
    }
    if (positions) word_pos_.assign(1, at);
    return static_cast<std::uint16_t>(best);
  }

  std::size_t total = 0;
  for (std::size_t i = 0; i < m; ++i) {
    row_offset_[i] = total;
    total += row_last_[i] - row_first_[i] + 1;
  }
  row_offset_[m] = total;
  if (cell_score_.size() < total) {
    cell_score_.resize(total);
    cell_from_.resize(total);
    cell_run_.resize(total);
  }
  std::int32_t* score = cell_score_.data();
  std::int32_t* from = cell_from_.data();
  std::uint8_t* run = cell_run_.data();

  for (std::size_t k = row_first_[0], c = 0; k <= row_last_[0]; ++k, ++c) {
    if (keys[k] == p[0]) {
      score[c] = SCORE_MATCH + u.bonus[k];
      run[c] = u.bonus[k];
    } else {
      score[c] = NONE;
    }
    from[c] = -1;
  }
  for (std::size_t i = 1; i < m; ++i) {
    const std::size_t pf = row_first_[i - 1], pl = row_last_[i - 1], po = row_offset_[i - 1];
    const std::size_t f = row_first_[i], l = row_last_[i], o = row_offset_[i];
    const char32_t want = p[i];
    // Best earlier match of the previous character with at least one
    // character skipped: `lin` with the growing gap cost, `cap` with the
    // capped one.
    std::int32_t lin = NONE, cap = NONE;
    std::int32_t lin_at = -1, cap_at = -1;
    for (std::size_t x = pf + 1; x <= l; ++x) {
      if (lin != NONE) lin -= GAP_EXTEND;
      if (x >= pf + 2 && x - 2 <= pl) {
        std::size_t k = x - 2;
        std::int32_t v = score[po + k - pf];
        if (v != NONE) {
          if (v - GAP_START > lin) lin = v - GAP_START, lin_at = static_cast<std::int32_t>(k);
          if (v - GAP_MAX > cap) cap = v - GAP_MAX, cap_at = static_cast<std::int32_t>(k);
        }
      }
      if (x < f) continue;
      std::size_t c = o + x - f;
      if (keys[x] != want) {
        score[c] = NONE;
        continue;
      }
      const std::int32_t b = u.bonus[x];
      std::int32_t best = NONE, best_from = -1, best_run = 0;
      std::int32_t gap = std::max(lin, cap);
      if (gap != NONE) {
        best = gap + SCORE_MATCH + b;
        best_from = lin >= cap ? lin_at : cap_at;
        best_run = b;
      }
      if (x - 1 <= pl) {
        std::size_t pc = po + (x - 1) - pf;
        if (score[pc] != NONE) {
          std::int32_t r = std::max({b, static_cast<std::int32_t>(run[pc]), BONUS_CONSECUTIVE});
          std::int32_t s = score[pc] + SCORE_MATCH + r;
          if (s >= best) best = s, best_from = static_cast<std::int32_t>(x - 1), best_run = r;
        }
      }
      score[c] = best;
      from[c] = best_from;
      run[c] = static_cast<std::uint8_t>(best_run);
    }
  }
  const std::size_t lf = row_first_[m - 1], ll = row_last_[m - 1], lo = row_offset_[m - 1];
  std::int32_t best = NONE;
  std::size_t at = lf;
  for (std::size_t x = lf; x <= ll; ++x) {
    std::int32_t s = score[lo + x - lf];
    if (s > best) best = s, at = x;
  }
  if (best == NONE) return std::nullopt;  // cannot happen: the greedy match is an alignment
  if (positions) {
    word_pos_.resize(m);
    std::size_t x = at;
    for (std::size_t i = m; i-- > 0;) {
      word_pos_[i] = x;
      if (i > 0) x = static_cast<std::size_t>(from[row_offset_[i] + x - row_first_[i]]);
    }
  }
  return static_cast<std::uint16_t>(std::clamp<std::int32_t>(best, 0, 0xFFFF));
}

std::optional<std::uint16_t> Matcher::substring_word(const Units& u, std::span<const char32_t> p,
                                                     bool positions) {
  const std::size_t n = u.keys.size(), m = p.size();
  if (m == 0) return 0;
  if (m > n) return std::nullopt;
  const char32_t* keys = u.keys.data();
  std::int64_t best = -1;
  std::size_t at = 0;
  for (std::size_t s = 0; s + m <= n; ++s) {
    if (keys[s] != p[0]) continue;
    std::size_t k = 1;
    while (k < m && keys[s + k] == p[k]) ++k;
    if (k < m) continue;
    std::int64_t score = SCORE_MATCH + u.bonus[s];
    std::int32_t r = u.bonus[s];
    for (k = 1; k < m; ++k) {
      r = std::max({r, static_cast<std::int32_t>(u.bonus[s + k]), BONUS_CONSECUTIVE});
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
  if (ascii && quick_reject(pattern, text)) return std::nullopt;
  prepare(text, ascii);
  std::uint32_t total = 0;
  const bool positions = ranges != nullptr;
  for (const Word& w : pattern.words) {
    const Units& u = units(w.case_sensitive, w.accent_sensitive);
    std::optional<std::uint16_t> s = config_.mode == WordMode::Fuzzy ? fuzzy_word(u, w.keys, positions)
                                                                     : substring_word(u, w.keys, positions);
    if (!s) {
      if (ranges) ranges->clear();
      return std::nullopt;
    }
    total += *s;
    if (positions) {
      for (std::size_t k = 0; k < w.keys.size(); ++k) {
        std::size_t x = word_pos_[k];
        ranges->push_back({u.start[x], u.start[x + 1]});
      }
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

void Matcher::sort_ranking(Ranking& out) {
  std::sort(out.rows.begin(), out.rows.end(), [](const Ranking::Row& a, const Ranking::Row& b) {
    return a.score != b.score ? a.score > b.score : a.index < b.index;
  });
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
