#include "anchor/anchor.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>

namespace anchor {

namespace {

// The byte length of the Unicode White_Space character at `i`, or 0. Lead
// bytes of the multi-byte forms never occur as continuation bytes, so this is
// safe at any byte position of UTF-8 text.
inline std::size_t ws_len(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c == 0x20 || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c < 0xC2) return 0;
  const std::size_t left = s.size() - i;
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  if (c == 0xC2) return (left >= 2 && (at(1) == 0x85 || at(1) == 0xA0)) ? 2 : 0;
  if (left < 3) return 0;
  if (c == 0xE1) return (at(1) == 0x9A && at(2) == 0x80) ? 3 : 0;  // U+1680
  if (c == 0xE2) {
    if (at(1) == 0x80) {
      const auto d = at(2);
      // U+2000..U+200A, U+2028, U+2029, U+202F
      return ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) ? 3 : 0;
    }
    return (at(1) == 0x81 && at(2) == 0x9F) ? 3 : 0;  // U+205F
  }
  if (c == 0xE3) return (at(1) == 0x80 && at(2) == 0x80) ? 3 : 0;  // U+3000
  return 0;
}

inline std::size_t skip_ws(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    const std::size_t w = ws_len(s, i);
    if (w == 0) break;
    i += w;
  }
  return i;
}

std::string_view trim(std::string_view s) {
  std::size_t start = skip_ws(s, 0);
  // Trailing white space: walk the words and remember where the last one ended.
  std::size_t end = start, i = start;
  while (i < s.size()) {
    const std::size_t w = ws_len(s, i);
    if (w) {
      i += w;
    } else {
      ++i;
      end = i;
    }
  }
  return s.substr(start, end - start);
}

// Whether `raw` normalises to `norm` (which is already normalised).
inline bool matches_normalized(std::string_view norm, std::string_view raw) {
  std::size_t i = 0;
  std::size_t j = skip_ws(raw, 0);
  while (j < raw.size()) {
    if (ws_len(raw, j)) {
      j = skip_ws(raw, j);
      if (j == raw.size()) break;  // trailing white space
      if (i >= norm.size() || norm[i] != ' ') return false;
      ++i;
      continue;
    }
    if (i >= norm.size() || norm[i] != raw[j]) return false;
    ++i;
    ++j;
  }
  return i == norm.size();
}

Relocation outdated(std::size_t n, std::uint32_t line, std::uint32_t end_line) {
  const auto m = static_cast<std::uint32_t>(std::min<std::size_t>(std::max<std::size_t>(n, 1), UINT32_MAX));
  const std::uint32_t first = line == 0 ? 1 : std::min(line, m);
  const std::uint32_t last = std::clamp(end_line, first, m);
  return {first, last, Placement::Outdated};
}

// The anchor with its texts normalised once, for the scans of relocate.
struct Prepared {
  std::vector<std::string> lines, before, after;
  explicit Prepared(const review::Anchor& a) {
    auto norm = [](const std::vector<std::string>& in, std::vector<std::string>& out) {
      out.reserve(in.size());
      for (const auto& l : in) out.push_back(normalize_line(l));
    };
    norm(a.lines, lines);
    norm(a.before, before);
    norm(a.after, after);
  }
};

bool block_exact(const review::Anchor& a, std::span<const std::string_view> lines, std::size_t start) {
  const std::size_t count = a.lines.size();
  if (start + count > lines.size()) return false;
  for (std::size_t k = 0; k < count; ++k)
    if (lines[start + k] != a.lines[k]) return false;
  return true;
}

bool block_normalized(const Prepared& p, std::span<const std::string_view> lines, std::size_t start) {
  const std::size_t count = p.lines.size();
  if (start + count > lines.size()) return false;
  for (std::size_t k = 0; k < count; ++k)
    if (!matches_normalized(p.lines[k], lines[start + k])) return false;
  return true;
}

unsigned score_prepared(const Prepared& p, std::span<const std::string_view> lines, std::size_t start) {
  unsigned score = 0;
  // Above: the nearest entry of `before` is its last one.
  for (std::size_t k = 0; k < p.before.size() && k < start; ++k) {
    if (!matches_normalized(p.before[p.before.size() - 1 - k], lines[start - 1 - k])) break;
    ++score;
  }
  const std::size_t below = start + p.lines.size();
  for (std::size_t k = 0; k < p.after.size() && below + k < lines.size(); ++k) {
    if (!matches_normalized(p.after[k], lines[below + k])) break;
    ++score;
  }
  return score;
}

// 0-based index of the stored first line.
std::size_t stored_start(std::uint32_t line) { return line == 0 ? 0 : std::size_t{line} - 1; }

// The cases that need no search: an anchor without lines, lines that still
// stand byte for byte at their stored place (nothing else is looked at then),
// and a file too short to hold them.
std::optional<Relocation> settled(const review::Anchor& anchor, std::span<const std::string_view> lines,
                                  std::uint32_t line, std::uint32_t end_line) {
  const std::size_t n = lines.size();
  const std::size_t count = anchor.lines.size();
  if (count == 0) return outdated(n, line, end_line);
  const std::size_t g = stored_start(line);
  if (g + count <= n && block_exact(anchor, lines, g)) {
    return Relocation{static_cast<std::uint32_t>(g + 1), static_cast<std::uint32_t>(g + count), Placement::Exact};
  }
  if (count > n) return outdated(n, line, end_line);
  return std::nullopt;
}

// Short lines only (blank lines, lone braces): such a block needs a
// matching context line to be found away from its place.
bool is_distinctive(const review::Anchor& anchor) {
  return std::any_of(anchor.lines.begin(), anchor.lines.end(),
                     [](const std::string& l) { return trim(l).size() > 2; });
}

// The best acceptable place of one scan. Candidate starts come in increasing
// order; every acceptable one competes with the best so far: a higher context
// score wins, an equal score wins when it is at least as near the stored
// place (so the lower of two equals wins).
class BestPlace {
 public:
  BestPlace(std::size_t stored, bool distinctive) : stored_(stored), distinctive_(distinctive) {}

  void offer(std::size_t start, unsigned score) {
    if (!distinctive_ && score == 0) return;
    const std::size_t distance = start > stored_ ? start - stored_ : stored_ - start;
    if (!at_ || score > score_ || (score == score_ && distance <= distance_)) {
      at_ = start;
      score_ = score;
      distance_ = distance;
    }
  }
  std::optional<std::size_t> at() const { return at_; }

 private:
  std::size_t stored_;
  bool distinctive_;
  std::optional<std::size_t> at_;
  unsigned score_ = 0;
  std::size_t distance_ = 0;
};

// The exact scan, then the normalised one only when the exact scan found
// nothing. `scan(normalized)` gives the best start of that pass.
template <class Scan>
Relocation choose(Scan&& scan, std::size_t n, std::size_t count, std::uint32_t line, std::uint32_t end_line) {
  bool from_normalized = false;
  auto best = scan(false);
  if (!best) {
    best = scan(true);
    from_normalized = true;
  }
  if (!best) return outdated(n, line, end_line);
  const Placement placement = (from_normalized && *best == stored_start(line)) ? Placement::Exact : Placement::Moved;
  return {static_cast<std::uint32_t>(*best + 1), static_cast<std::uint32_t>(*best + count), placement};
}

}  // namespace

std::string_view name(Placement placement) {
  switch (placement) {
    case Placement::Exact:
      return "exact";
    case Placement::Moved:
      return "moved";
    case Placement::Outdated:
      return "outdated";
  }
  return "outdated";
}

Lines split_lines(std::string_view text) {
  Lines out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    const bool has_lf = lf != std::string_view::npos;
    const std::size_t end = has_lf ? lf : text.size();
    std::string_view line = text.substr(start, end - start);
    if (has_lf && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (!has_lf) break;
    start = lf + 1;
  }
  return out;
}

namespace {

// normalize_line into `out` (emptied first), whose room is kept.
void normalize_into(std::string& out, std::string_view line) {
  out.clear();
  std::size_t i = skip_ws(line, 0);
  while (i < line.size()) {
    if (ws_len(line, i)) {
      i = skip_ws(line, i);
      if (i < line.size()) out.push_back(' ');
      continue;
    }
    out.push_back(line[i]);
    ++i;
  }
}

}  // namespace

std::string normalize_line(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  normalize_into(out, line);
  return out;
}

bool normalized_equal(std::string_view a, std::string_view b) {
  std::size_t i = skip_ws(a, 0);
  std::size_t j = skip_ws(b, 0);
  for (;;) {
    if (i == a.size() || j == b.size()) return i == a.size() && j == b.size();
    // One word of each.
    for (;;) {
      const bool end_a = i == a.size() || ws_len(a, i);
      const bool end_b = j == b.size() || ws_len(b, j);
      if (end_a || end_b) {
        if (end_a != end_b) return false;
        break;
      }
      if (a[i] != b[j]) return false;
      ++i;
      ++j;
    }
    i = skip_ws(a, i);
    j = skip_ws(b, j);
  }
}

review::Anchor capture(std::span<const std::string_view> lines, std::uint32_t line, std::uint32_t end_line) {
  const std::size_t n = lines.size();
  std::size_t s = line == 0 ? 0 : std::size_t{line} - 1;
  s = std::min(s, n);
  std::size_t e = std::min<std::size_t>(end_line, n);
  e = std::max(e, s);

  review::Anchor a;
  for (std::size_t k = s; k < e; ++k) a.lines.emplace_back(lines[k]);
  for (std::size_t k = s >= 3 ? s - 3 : 0; k < s; ++k) a.before.emplace_back(lines[k]);
  for (std::size_t k = e; k < std::min(e + 3, n); ++k) a.after.emplace_back(lines[k]);
  return a;
}

bool block_matches(const review::Anchor& anchor, std::span<const std::string_view> lines, std::size_t start,
                   bool normalized) {
  const std::size_t count = anchor.lines.size();
  if (start > lines.size() || count > lines.size() - start) return false;
  for (std::size_t k = 0; k < count; ++k) {
    const bool eq = normalized ? normalized_equal(anchor.lines[k], lines[start + k]) : lines[start + k] == anchor.lines[k];
    if (!eq) return false;
  }
  return true;
}

unsigned context_score(const review::Anchor& anchor, std::span<const std::string_view> lines, std::size_t start) {
  unsigned score = 0;
  const std::size_t n = lines.size();
  for (std::size_t k = 0; k < anchor.before.size() && k < start; ++k) {
    if (start - 1 - k >= n) break;
    if (!normalized_equal(anchor.before[anchor.before.size() - 1 - k], lines[start - 1 - k])) break;
    ++score;
  }
  const std::size_t below = start + anchor.lines.size();
  for (std::size_t k = 0; k < anchor.after.size() && below + k < n; ++k) {
    if (!normalized_equal(anchor.after[k], lines[below + k])) break;
    ++score;
  }
  return score;
}

Relocation relocate(const review::Anchor& anchor, std::span<const std::string_view> lines, std::uint32_t line,
                    std::uint32_t end_line) {
  if (auto done = settled(anchor, lines, line, end_line)) return *done;
  const std::size_t n = lines.size();
  const std::size_t count = anchor.lines.size();
  const bool distinctive = is_distinctive(anchor);
  const Prepared prepared(anchor);

  auto scan = [&](bool normalized) -> std::optional<std::size_t> {
    BestPlace best(stored_start(line), distinctive);
    const std::string_view first_exact = anchor.lines.front();
    const std::string_view first_norm = prepared.lines.front();
    for (std::size_t s = 0; s + count <= n; ++s) {
      // The first line alone rules out nearly every start.
      if (normalized ? !matches_normalized(first_norm, lines[s]) : lines[s] != first_exact) continue;
      if (normalized ? !block_normalized(prepared, lines, s) : !block_exact(anchor, lines, s)) continue;
      best.offer(s, score_prepared(prepared, lines, s));
    }
    return best.at();
  };
  return choose(scan, n, count, line, end_line);
}

Relocation relocate(const review::Anchor& anchor, const LineIndex& index, std::uint32_t line, std::uint32_t end_line) {
  // The same rules, with every comparison of texts made through the index's
  // ids, and only the places of the first line tried.
  const auto lines = index.lines();
  if (auto done = settled(anchor, lines, line, end_line)) return *done;
  const std::size_t n = lines.size();
  const std::size_t count = anchor.lines.size();
  const bool distinctive = is_distinctive(anchor);

  // One room for the normalised texts looked up, kept from comment to comment.
  thread_local std::string normal;
  auto ids_of = [&](const std::vector<std::string>& texts, bool normalized) {
    std::vector<std::uint32_t> ids;
    ids.reserve(texts.size());
    for (const auto& t : texts) {
      if (!normalized) {
        ids.push_back(index.exact_id(t));
        continue;
      }
      normalize_into(normal, t);
      ids.push_back(index.normalized_id(normal));
    }
    return ids;
  };
  const auto lines_exact = ids_of(anchor.lines, false);
  const auto lines_norm = ids_of(anchor.lines, true);
  const auto before = ids_of(anchor.before, true);
  const auto after = ids_of(anchor.after, true);
  const auto file_exact = index.exact_ids();
  const auto file_norm = index.normalized_ids();

  auto score_at = [&](std::size_t s) {
    unsigned score = 0;
    for (std::size_t k = 0; k < before.size() && k < s; ++k) {
      if (before[before.size() - 1 - k] != file_norm[s - 1 - k]) break;
      ++score;
    }
    const std::size_t below = s + count;
    for (std::size_t k = 0; k < after.size() && below + k < n; ++k) {
      if (after[k] != file_norm[below + k]) break;
      ++score;
    }
    return score;
  };

  auto scan = [&](bool normalized) -> std::optional<std::size_t> {
    const auto& want = normalized ? lines_norm : lines_exact;
    const auto file = normalized ? file_norm : file_exact;
    if (want.front() == LineIndex::NONE) return std::nullopt;
    BestPlace best(stored_start(line), distinctive);
    for (std::uint32_t s : normalized ? index.normalized_places(want.front()) : index.exact_places(want.front())) {
      if (s + count > n) break;
      bool match = true;
      for (std::size_t k = 1; k < count && match; ++k) match = file[s + k] == want[k];
      if (match) best.offer(s, score_at(s));
    }
    return best.at();
  };
  return choose(scan, n, count, line, end_line);
}

// ---- Line index -------------------------------------------------------------

// Lines grouped by a key text: the positions of each distinct key, ascending,
// stored back to back.
struct LineIndex::Table {
  std::string owned;  // the keys back to back, when they are not the lines themselves
  std::unordered_map<std::string_view, std::uint32_t> ids;  // key -> id
  std::vector<std::uint32_t> positions;
  std::vector<std::uint32_t> group;  // the id of each line's key
  std::vector<std::pair<std::uint32_t, std::uint32_t>> places;  // id -> (offset, count) in positions

  template <class KeyOf>
  Table(std::size_t n, KeyOf key_of) : group(n) {
    std::vector<std::uint32_t> sizes;
    ids.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      auto [it, fresh] = ids.try_emplace(key_of(i), static_cast<std::uint32_t>(sizes.size()));
      if (fresh) sizes.push_back(0);
      group[i] = it->second;
      ++sizes[group[i]];
    }
    // Offsets by group, then fill in line order so each group stays ascending.
    std::vector<std::uint32_t> offset(sizes.size());
    std::uint32_t at = 0;
    for (std::size_t k = 0; k < sizes.size(); ++k) {
      offset[k] = at;
      at += sizes[k];
    }
    positions.resize(n);
    std::vector<std::uint32_t> fill = offset;
    for (std::size_t i = 0; i < n; ++i) positions[fill[group[i]]++] = static_cast<std::uint32_t>(i);
    places.resize(sizes.size());
    for (std::size_t k = 0; k < sizes.size(); ++k) places[k] = {offset[k], sizes[k]};
  }

  std::uint32_t id(std::string_view key) const {
    auto it = ids.find(key);
    return it == ids.end() ? LineIndex::NONE : it->second;
  }
  std::span<const std::uint32_t> places_of(std::uint32_t id) const {
    if (id >= places.size()) return {};
    return std::span<const std::uint32_t>(positions).subspan(places[id].first, places[id].second);
  }
};

LineIndex::LineIndex(std::span<const std::string_view> lines) : lines_(lines) {
  exact_ = std::make_unique<Table>(lines.size(), [&](std::size_t i) { return lines[i]; });
  // The normalised lines back to back in one text, which never grows past
  // the room made for it (a line never gets longer), so the keys that view
  // into it stay put; the table then keeps it. The room is never one held
  // inside the string itself, which a move would copy away from the keys.
  std::size_t room = 32;
  for (auto l : lines) room += l.size();
  std::string norms;
  norms.reserve(room);
  std::vector<std::size_t> ends;
  ends.reserve(lines.size());
  std::string one;
  for (auto l : lines) {
    normalize_into(one, l);
    norms += one;
    ends.push_back(norms.size());
  }
  const std::string_view keys(norms);
  normalized_ = std::make_unique<Table>(lines.size(), [&](std::size_t i) {
    const std::size_t from = i == 0 ? 0 : ends[i - 1];
    return keys.substr(from, ends[i] - from);
  });
  normalized_->owned = std::move(norms);
}

LineIndex::~LineIndex() = default;
LineIndex::LineIndex(LineIndex&&) noexcept = default;
LineIndex& LineIndex::operator=(LineIndex&&) noexcept = default;

std::uint32_t LineIndex::exact_id(std::string_view text) const { return exact_->id(text); }
std::uint32_t LineIndex::normalized_id(std::string_view normalized) const { return normalized_->id(normalized); }
std::span<const std::uint32_t> LineIndex::exact_ids() const { return exact_->group; }
std::span<const std::uint32_t> LineIndex::normalized_ids() const { return normalized_->group; }
std::span<const std::uint32_t> LineIndex::exact_places(std::uint32_t id) const { return exact_->places_of(id); }
std::span<const std::uint32_t> LineIndex::normalized_places(std::uint32_t id) const {
  return normalized_->places_of(id);
}

TextPlacer::TextPlacer(std::string_view text) : lines_(split_lines(text)) {}
TextPlacer::~TextPlacer() = default;
TextPlacer::TextPlacer(TextPlacer&&) noexcept = default;
TextPlacer& TextPlacer::operator=(TextPlacer&&) noexcept = default;

Relocation TextPlacer::place(const review::Comment& comment) {
  // Comments that need no search (most are still at their place) need no index.
  if (auto done = settled(comment.anchor, lines_, comment.line, comment.end_line)) return *done;
  if (!index_) index_ = std::make_unique<LineIndex>(lines_);
  return relocate(comment.anchor, *index_, comment.line, comment.end_line);
}

std::vector<Relocation> relocate_all(std::span<const review::Comment> comments, std::string_view text) {
  std::vector<Relocation> out;
  out.reserve(comments.size());
  if (comments.empty()) return out;
  TextPlacer placer(text);
  for (const auto& c : comments) out.push_back(placer.place(c));
  return out;
}

Relocation relocate_in_text(const review::Comment& comment, std::string_view text) {
  const Lines lines = split_lines(text);
  return relocate(comment.anchor, lines, comment.line, comment.end_line);
}

}  // namespace anchor
