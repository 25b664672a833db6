/*
 * Finds the parts of a changed line that differ from its counterpart. diff_pair matches deleted
 * lines with the added lines that follow them and gives each pair to diff_words. That cuts both
 * texts into tokens, replaces the tokens by ids so that comparing them is comparing integers, gets
 * an edit script from edit_script_into, and turns the script back into byte ranges unless too
 * little stayed the same. The working vectors and the id table of diff_words are kept per thread
 * and refilled for each pair, so their contents last only until the next call.
 */
#include "diff/inline.h"

#include <algorithm>
#include <string>
#include <functional>

#include <unicode/uchar.h>

#include "base/panic.h"
#include "base/utf8.h"

namespace inline_diff {

namespace {

// Neighbours of class Word form one token, as do neighbours of class Space; each Other character
// is a token by itself.
enum class CharClass : std::uint8_t { Word, Space, Other };

CharClass class_of(char32_t c) {
  if (c < 0x80) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')
      return CharClass::Word;
    if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return CharClass::Space;
    return CharClass::Other;
  }
  const auto u = static_cast<UChar32>(c);
  // Alphabetic covers ideographs as well, so an unbroken run of Chinese characters is a single
  // word.
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(u) & U_GC_N_MASK) != 0)
    return CharClass::Word;
  if (utf8::is_white_space(c)) return CharClass::Space;
  return CharClass::Other;
}

// Decodes the character at `pos`; an invalid sequence reads as one other
// character spanning its maximal invalid subpart.
char32_t char_at(std::string_view s, std::size_t pos, std::size_t& len) {
  char32_t cp = 0;
  std::size_t bad = 0;
  len = utf8::decode(s, pos, cp, bad);
  if (len == 0) {
    // The length must not stay 0, or tokenize_into would not advance. U+FFFD is neither letter nor
    // space, so the bad bytes become a token of their own.
    len = bad;
    return 0xFFFD;
  }
  return cp;
}

// ---- Myers' algorithm, linear-space (bisection at the middle snake) --------

struct Differ {
  // diff takes indices into these whole arrays, while bisect counts from the start of the part it
  // is given.
  const std::uint32_t* a;
  const std::uint32_t* b;
  // One flag per token, all 0 on entry; diff only sets flags and clears none.
  std::vector<char>& changed_a;
  std::vector<char>& changed_b;
  std::vector<int>& v1;  // scratch, reused across calls
  std::vector<int>& v2;

  // Marks the changed tokens of a[alo, ahi) against b[blo, bhi).
  void diff(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi) {
    while (alo < ahi && blo < bhi && a[alo] == b[blo]) ++alo, ++blo;
    while (alo < ahi && blo < bhi && a[ahi - 1] == b[bhi - 1]) --ahi, --bhi;
    // With one side used up, whatever is left of the other is changed.
    if (alo == ahi || blo == bhi) {
      for (std::size_t i = alo; i < ahi; ++i) changed_a[i] = 1;
      for (std::size_t j = blo; j < bhi; ++j) changed_b[j] = 1;
      return;
    }
    std::size_t x = 0, y = 0;
    // Without a usable split everything left is marked, which is still a valid script, if not
    // always the shortest.
    if (!bisect(alo, ahi, blo, bhi, x, y)) {
      for (std::size_t i = alo; i < ahi; ++i) changed_a[i] = 1;
      for (std::size_t j = blo; j < bhi; ++j) changed_b[j] = 1;
      return;
    }
    // Both calls overwrite v1 and v2, so only x and y are carried over from the search. Each part
    // is smaller than the whole because split refuses the corners, and so the recursion ends.
    diff(alo, alo + x, blo, blo + y);
    diff(alo + x, ahi, blo + y, bhi);
  }

  // Finds a point (x, y) on a shortest edit path, strictly between the two
  // corners, where the forward and the reverse searches meet.
  bool bisect(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi, std::size_t& sx,
              std::size_t& sy) {
    const int n = static_cast<int>(ahi - alo);
    const int m = static_cast<int>(bhi - blo);
    const std::uint32_t* A = a + alo;
    const std::uint32_t* B = b + blo;
    // The searches share the work, so neither needs more than half of the n + m possible edits,
    // rounded up.
    const int max_d = (n + m + 1) / 2;
    const int v_offset = max_d;
    // Diagonal k, where x - y = k, is stored at v_offset + k, and -1 means not reached yet. For n
    // = 3 and m = 2, max_d is 3, the offset 3 and the length 8.
    const int v_length = 2 * max_d + 2;
    v1.assign(static_cast<std::size_t>(v_length), -1);
    v2.assign(static_cast<std::size_t>(v_length), -1);
    // In round 0 diagonal 0 takes its x from diagonal 1, so this entry makes the search start at x
    // = 0.
    v1[static_cast<std::size_t>(v_offset + 1)] = 0;
    v2[static_cast<std::size_t>(v_offset + 1)] = 0;
    const int delta = n - m;
    // When the lengths differ by an odd number the searches meet in a forward step, otherwise in a
    // reverse one, so only one of the two loops tests for it.
    const bool front = (delta % 2) != 0;
    // Diagonals that ran off an edge are left out of later rounds. The limits move by 2 because
    // one round visits every second diagonal.
    int k1start = 0, k1end = 0, k2start = 0, k2end = 0;
    auto at = [](std::vector<int>& v, int i) -> int& { return v[static_cast<std::size_t>(i)]; };
    for (int d = 0; d < max_d; ++d) {
      for (int k1 = -d + k1start; k1 <= d - k1end; k1 += 2) {
        const int k1_off = v_offset + k1;
        // The furthest x on this diagonal after d edits comes from diagonal k1 + 1 by an
        // insertion, which keeps x, or from k1 - 1 by a deletion, which adds 1. The outermost
        // diagonals have only one neighbour to come from.
        int x1 = (k1 == -d || (k1 != d && at(v1, k1_off - 1) < at(v1, k1_off + 1))) ? at(v1, k1_off + 1)
                                                                                  : at(v1, k1_off - 1) + 1;
        int y1 = x1 - k1;
        while (x1 < n && y1 < m && A[x1] == B[y1]) ++x1, ++y1;
        at(v1, k1_off) = x1;
        if (x1 > n) {
          k1end += 2;
        } else if (y1 > m) {
          k1start += 2;
        } else if (front) {
          // The same diagonal as the reverse search numbers it, counted from the opposite corner.
          const int k2_off = v_offset + delta - k1;
          if (k2_off >= 0 && k2_off < v_length && at(v2, k2_off) != -1) {
            // Reverse positions count back from the end, so this turns one into a forward x.
            const int x2 = n - at(v2, k2_off);
            if (x1 >= x2) return split(x1, y1, n, m, sx, sy);
          }
        }
      }
      // The mirror image of the loop above: x2 and y2 count back from n and m, and the tokens
      // compared are those before the ends.
      for (int k2 = -d + k2start; k2 <= d - k2end; k2 += 2) {
        const int k2_off = v_offset + k2;
        int x2 = (k2 == -d || (k2 != d && at(v2, k2_off - 1) < at(v2, k2_off + 1))) ? at(v2, k2_off + 1)
                                                                                  : at(v2, k2_off - 1) + 1;
        int y2 = x2 - k2;
        while (x2 < n && y2 < m && A[n - x2 - 1] == B[m - y2 - 1]) ++x2, ++y2;
        at(v2, k2_off) = x2;
        if (x2 > n) {
          k2end += 2;
        } else if (y2 > m) {
          k2start += 2;
        } else if (!front) {
          const int k1_off = v_offset + delta - k2;
          if (k1_off >= 0 && k1_off < v_length && at(v1, k1_off) != -1) {
            const int x1 = at(v1, k1_off);
            // This is y = x - k, with k being k1_off - v_offset.
            const int y1 = v_offset + x1 - k1_off;
            if (x1 >= n - x2) return split(x1, y1, n, m, sx, sy);
          }
        }
      }
    }
    return false;  // nothing in common
  }

  static bool split(int x, int y, int n, int m, std::size_t& sx, std::size_t& sy) {
    // A split at a corner would not make the problem smaller.
    if ((x <= 0 && y <= 0) || (x >= n && y >= m)) return false;
    sx = static_cast<std::size_t>(x);
    sy = static_cast<std::size_t>(y);
    return true;
  }
};

// Slides runs of changed tokens over equal unchanged neighbours when that
// makes them touch another run of the same side. The values of the unchanged
// tokens stay the same sequence, so the script stays valid.
void compact(std::vector<char>& changed, std::span<const std::uint32_t> tok) {
  const std::size_t n = tok.size();
  // Each move joins two runs into one, so there are fewer runs after it and the loop comes to an
  // end.
  bool moved = true;
  while (moved) {
    moved = false;
    std::size_t i = 0;
    while (i < n) {
      if (!changed[i]) {
        ++i;
        continue;
      }
      const std::size_t s = i;
      std::size_t e = i;
      while (e < n && changed[e]) ++e;
      auto move_to = [&](std::size_t ns, std::size_t ne) {
        // The old run is cleared before the new one is set, since the two may overlap.
        std::fill(changed.begin() + static_cast<std::ptrdiff_t>(s), changed.begin() + static_cast<std::ptrdiff_t>(e), 0);
        std::fill(changed.begin() + static_cast<std::ptrdiff_t>(ns), changed.begin() + static_cast<std::ptrdiff_t>(ne), 1);
        moved = true;
      };
      // One step up gives back the last token of the run and takes in the one before it, which is
      // allowed only when both are equal. For tokens p q q with flags 1 0 1, the second run slides
      // up and the flags become 1 1 0.
      std::size_t us = s, ue = e;
      while (us > 0 && !changed[us - 1] && tok[us - 1] == tok[ue - 1]) --us, --ue;
      if (us < s && us > 0 && changed[us - 1]) {
        move_to(us, ue);
        i = ue;
        continue;
      }
      // The same downwards: the first token is given back and the one after the run taken in. A
      // slide that reaches no other run is dropped.
      std::size_t ds = s, de = e;
      while (de < n && !changed[de] && tok[ds] == tok[de]) ++ds, ++de;
      if (de > e && de < n && changed[de]) {
        move_to(ds, de);
        i = de;
        continue;
      }
      i = e;
    }
  }
}

// The ids of one pair's tokens: an open-addressing table of the texts seen,
// kept per thread so that a pair costs no allocation once the table is big
// enough.
class TokenIds {
 public:
  // Forgets every text; room for `tokens` texts.
  void reset(std::size_t tokens) {
    // A power of two, so that mask_ can stand in for a remainder. At least half of the slots stay
    // free, so the probing in id() always reaches a free one, provided no more than `tokens` texts
    // are added.
    std::size_t size = 16;
    while (size < 2 * tokens) size *= 2;
    if (slots_.size() < size) slots_.resize(size);
    mask_ = size - 1;
    // Slots count as filled only when they carry the current generation, so this empties the table
    // without touching them.
    ++generation_;
    if (generation_ == 0) {  // wrapped: no slot may look filled
      for (Slot& s : slots_) s.generation = 0;
      generation_ = 1;
    }
    next_ = 0;
  }

  // Ids count up from 0 in the order in which new texts appear. The text is not copied and must
  // outlive its use until the next reset.
  std::uint32_t id(std::string_view text) {
    const std::size_t hash = std::hash<std::string_view>{}(text);
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      // The generation is tested before the text because a slot left from an earlier pair may hold
      // a view of a line that no longer exists.
      if (s.generation != generation_) {
        s = Slot{text, hash, next_, generation_};
        return next_++;
      }
      if (s.hash == hash && s.text == text) return s.id;
    }
  }

 private:
  struct Slot {
    std::string_view text;
    std::size_t hash = 0;
    std::uint32_t id = 0;
    std::uint32_t generation = 0;
  };
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::uint32_t generation_ = 0;
  std::uint32_t next_ = 0;
};

TokenIds& token_ids() {
  thread_local TokenIds ids;
  return ids;
}

}  // namespace

namespace {

// The working vectors of one pair, kept per thread.
struct Scratch {
  Ranges old_tokens, new_tokens;
  // The ids of old_tokens and new_tokens, index for index.
  std::vector<std::uint32_t> a, b;
  std::vector<char> changed_a, changed_b;
  std::vector<int> v1, v2;
  std::vector<EditStep> script;
};

Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

void edit_script_into(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b, Scratch& w,
                      std::vector<EditStep>& script) {
  std::vector<char>& ca = w.changed_a;
  std::vector<char>& cb = w.changed_b;
  ca.assign(a.size(), 0);
  cb.assign(b.size(), 0);
  Differ differ{a.data(), b.data(), ca, cb, w.v1, w.v2};
  differ.diff(0, a.size(), 0, b.size());
  // Each side is compacted alone. That keeps the sequence of its unchanged ids, so the k-th
  // unchanged token of one side still equals the k-th of the other, as the walk below requires.
  compact(ca, a);
  compact(cb, b);

  script.clear();
  const auto n = static_cast<std::uint32_t>(a.size());
  const auto m = static_cast<std::uint32_t>(b.size());
  std::uint32_t i = 0, j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && !ca[i] && !cb[j]) {
      EditStep st{EditStep::Op::Equal, i, i, j, j};
      while (i < n && j < m && !ca[i] && !cb[j]) ++i, ++j;
      st.old_end = i;
      st.new_end = j;
      script.push_back(st);
      continue;
    }
    const std::uint32_t si = i, sj = j;
    while (i < n && ca[i]) ++i;
    while (j < m && cb[j]) ++j;
    // Both sides have equally many unchanged tokens, so a round without progress means that the
    // flags are broken. Without the panic the loop would never end.
    if (i == si && j == sj) panic("word diff: unchanged tokens out of step");
    // Neighbouring deletions and insertions form one step: 1 2 3 against 1 4 3 gives Equal,
    // Replace, Equal.
    EditStep::Op op = i == si ? EditStep::Op::Insert : j == sj ? EditStep::Op::Delete : EditStep::Op::Replace;
    script.push_back(EditStep{op, si, i, sj, j});
  }
}

void tokenize_into(std::string_view text, Ranges& out) {
  out.clear();
  std::size_t start = 0, pos = 0;
  CharClass prev = CharClass::Other;
  while (pos < text.size()) {
    std::size_t len;
    const CharClass cls = class_of(char_at(text, pos, len));
    // The second test separates Other characters from each other: "f(a))" gives f, (, a, ) and ).
    // At the first character pos equals start, so the initial value of `prev` has no effect.
    if (pos > start && (cls != prev || cls == CharClass::Other)) {
      out.push_back({start, pos});
      start = pos;
    }
    prev = cls;
    pos += len;
  }
  // The last token has no character after it that would close it.
  if (pos > start) out.push_back({start, pos});
}

}  // namespace

std::vector<EditStep> edit_script(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
  // A Scratch of its own leaves the one kept for the thread untouched.
  Scratch w;
  std::vector<EditStep> script;
  edit_script_into(a, b, w, script);
  return script;
}

Ranges tokenize(std::string_view text) {
  Ranges out;
  tokenize_into(text, out);
  return out;
}

Ranges merge_ranges(std::string_view text, std::span<const ByteRange> ranges) {
  Ranges out;
  out.reserve(ranges.size());
  for (const ByteRange& r : ranges) {
    if (!out.empty()) {
      ByteRange& last = out.back();
      // Ranges must come sorted by start. Those that touch, overlap or have only white space
      // between them are joined: [0,3) and [4,7) in "foo bar" become [0,7). The first test also
      // keeps r.start - last.end from wrapping.
      if (r.start <= last.end ||
          (r.start <= text.size() && utf8::trim_start(text.substr(last.end, r.start - last.end)).empty())) {
        // The new range may lie inside the last one, so the end must not move back.
        last.end = std::max(last.end, r.end);
        continue;
      }
    }
    out.push_back(r);
  }
  return out;
}

std::optional<std::pair<Ranges, Ranges>> diff_words(std::string_view old_text, std::string_view new_text) {
  if (old_text.size() + new_text.size() > MAX_PAIR_BYTES) return std::nullopt;
  Scratch& w = scratch();
  const Ranges& old_tokens = w.old_tokens;
  const Ranges& new_tokens = w.new_tokens;
  tokenize_into(old_text, w.old_tokens);
  tokenize_into(new_text, w.new_tokens);

  // Tokens become ids, equal ids for equal texts.
  TokenIds& ids = token_ids();
  // Both sides share one table without a reset in between; otherwise equal words would not get
  // equal ids.
  ids.reset(old_tokens.size() + new_tokens.size());
  auto intern = [&](std::string_view text, const Ranges& tokens, std::vector<std::uint32_t>& out) {
    out.clear();
    for (const ByteRange& t : tokens) out.push_back(ids.id(text.substr(t.start, t.end - t.start)));
  };
  intern(old_text, old_tokens, w.a);
  intern(new_text, new_tokens, w.b);
  edit_script_into(w.a, w.b, w, w.script);

  Ranges old_ranges, new_ranges;
  auto add = [](Ranges& side, ByteRange r) {
    if (!side.empty() && side.back().end == r.start)
      side.back().end = r.end;
    else
      side.push_back(r);
  };
  std::size_t unchanged = 0;
  for (const EditStep& st : w.script) {
    if (st.op == EditStep::Op::Equal) {
      // Counted in bytes on the old side; the new side has the same number, as the token texts are
      // equal.
      for (std::uint32_t k = st.old_start; k < st.old_end; ++k) unchanged += old_tokens[k].end - old_tokens[k].start;
      continue;
    }
    // Turns token indices into byte offsets. An insertion has no old tokens, and old_end - 1 would
    // then name a token outside the step.
    if (st.old_end > st.old_start) add(old_ranges, {old_tokens[st.old_start].start, old_tokens[st.old_end - 1].end});
    if (st.new_end > st.new_start) add(new_ranges, {new_tokens[st.new_start].start, new_tokens[st.new_end - 1].end});
  }

  std::size_t longest = std::max(utf8::trim(old_text).size(), utf8::trim(new_text).size());
  if (longest == 0) longest = 1;
  // At least 30 percent of the longer trimmed text must be unchanged, reckoned in integers: for 20
  // bytes, 6 unchanged give 60 < 60 and pass, 5 do not.
  if (10 * unchanged < 3 * longest) return std::nullopt;
  return std::pair{merge_ranges(old_text, old_ranges), merge_ranges(new_text, new_ranges)};
}

std::vector<Ranges> diff_pair(std::span<const diff::DiffLine> lines) {
  // One entry per line; lines without a partner, and pairs for which diff_words gives none, keep
  // an empty one.
  std::vector<Ranges> out(lines.size());
  std::size_t b = 0;
  while (b < lines.size()) {
    if (lines[b].kind != diff::LineKind::del) {
      ++b;
      continue;
    }
    std::size_t i = b;
    while (i < lines.size() && lines[i].kind == diff::LineKind::del) ++i;
    std::size_t j = i;
    while (j < lines.size() && lines[j].kind == diff::LineKind::add) ++j;
    // Pairs go by position: with three deleted and two added lines, the third deleted line stays
    // without a partner.
    const std::size_t pairs = std::min(i - b, j - i);
    for (std::size_t k = 0; k < pairs; ++k) {
      if (auto words = diff_words(lines[b + k].text, lines[i + k].text)) {
        out[b + k] = std::move(words->first);
        out[i + k] = std::move(words->second);
      }
    }
    b = j;
  }
  return out;
}

}  // namespace inline_diff
