// Revealing hidden context a little at a time, whole files, and folding
// files to their header.

#include <algorithm>
#include <limits>

#include "diff_view/diff_view.h"
#include "i18n/i18n.h"

namespace diff_view {

namespace {

// A key that matches no file counts as not loaded.
bool whole_loaded_at(const DiffView& v, std::string_view key) {
  auto i = file_index_by_key(v, key);
  return i && whole_loaded(*v.model->files[*i]);
}

// In both kinds row.a is an index into the table's gaps, which callers check against the size
// before use.
bool is_gap_row(const DiffRow& row) { return row.kind == RowKind::HunkHeader || row.kind == RowKind::TrailingGap; }

}  // namespace

// Adds [s, e) to ranges that stay sorted, disjoint and never touching, which the search below
// relies on. Adding [20, 40) to [0, 20) and [40, 60) leaves the single range [0, 60).
void merge_range(std::vector<std::pair<std::uint32_t, std::uint32_t>>& ranges, std::uint32_t s, std::uint32_t e) {
  if (s >= e) return;
  // The stored ranges that overlap or touch [s, e).
  auto first = std::find_if(ranges.begin(), ranges.end(), [&](const auto& r) { return r.second >= s; });
  // If nothing overlaps or touches, first and last stay equal, and first is the place that keeps
  // the order.
  auto last = first;
  while (last != ranges.end() && last->first <= e) ++last;
  if (first == last) {
    ranges.insert(first, {s, e});
    return;
  }
  // Both ends are read before the erase, which invalidates the iterators.
  const std::uint32_t lo = std::min(s, first->first), hi = std::max(e, std::prev(last)->second);
  first = ranges.erase(first, last);
  ranges.insert(first, {lo, hi});
}

// Above takes the last EXPAND_STEP lines of [a, b), Below the first ones, each clipped to the gap.
// The two ranges of Both may overlap in a short gap; merge_range joins them. lo and hi stop at the
// ends of the 32-bit range instead of wrapping round.
std::vector<std::pair<std::uint32_t, std::uint32_t>> expand_ranges(std::uint32_t a, std::uint32_t b, ExpandMode mode) {
  const std::uint32_t lo = b >= EXPAND_STEP ? b - EXPAND_STEP : 0;
  const std::uint32_t hi =
      a > std::numeric_limits<std::uint32_t>::max() - EXPAND_STEP ? std::numeric_limits<std::uint32_t>::max() : a + EXPAND_STEP;
  switch (mode) {
    case ExpandMode::Above:
      return {{std::max(a, lo), b}};
    case ExpandMode::Below:
      return {{a, std::min(hi, b)}};
    case ExpandMode::Both:
      return {{a, std::min(hi, b)}, {std::max(a, lo), b}};
    case ExpandMode::All:
      break;
  }
  return {{a, b}};
}

// Finds the file's first expandable gap that overlaps [a, b). Overlap is enough, so the old bounds
// still find what remains after a partial reveal: asked for [100, 200), it matches a gap now
// hiding [120, 180).
std::optional<std::size_t> gap_row(const DiffView& v, std::string_view key, std::uint32_t a, std::uint32_t b) {
  auto i = file_index_by_key(v, key);
  const DiffRows& t = *v.rows;
  if (!i || *i >= t.file_first_row.size()) return std::nullopt;
  const std::size_t end = t.file_end_row(*i);
  for (std::size_t r = t.file_first_row[*i]; r < end; ++r) {
    const DiffRow& row = t.rows[r];
    if (!is_gap_row(row) || row.a >= t.gaps.size()) continue;
    const HunkGap& g = t.gaps[row.a];
    if (g.gap_expandable && g.hidden_from < b && a < g.hidden_to) return r;
  }
  return std::nullopt;
}

// Scrolls so that the gap's row sits dy below the top of the viewport again, as far as
// clamp_scroll allows. Call it after the rows are rebuilt, with the dy measured before.
void keep_gap_in_view(DiffView& v, std::string_view key, std::uint32_t a, std::uint32_t b, double dy) {
  const DiffRows& t = *v.rows;
  std::optional<std::size_t> row = gap_row(v, key, a, b);
  if (!row) {
    auto i = file_index_by_key(v, key);
    if (!i || *i >= t.file_first_row.size()) return;
    const model::FileModel& m = *v.model->files[*i];
    const std::size_t end = t.file_end_row(*i);
    // The gap may be fully revealed and have no row left, so the unchanged line whose old number
    // is a, the first one it hid, takes its place.
    for (std::size_t r = t.file_first_row[*i]; r < end && !row; ++r) {
      const DiffRow& x = t.rows[r];
      std::uint32_t line = NO_SIDE;
      if (x.kind == RowKind::UnifiedLine) line = x.b;
      else if (x.kind == RowKind::SplitLine) line = x.b;
      if (line == NO_SIDE || line >= m.lines.size()) continue;
      const model::ModelLine& l = m.lines[line];
      if (l.kind == 0 && l.old_no == a) row = r;
    }
    if (!row) return;
  }
  v.scroll_y = clamp_scroll(v, t.top(*row) - dy);
  v.scroll_target.reset();
}

// Records the revealed ranges and rebuilds the rows at once. With the whole file loaded the scroll
// position is corrected here; otherwise the gap and its dy are kept in pending_gap and the
// contents are requested.
void expand_gap(DiffView& v, Cx& cx, std::string_view key, std::uint32_t a, std::uint32_t b, ExpandMode mode) {
  const auto reveal = expand_ranges(a, b, mode);
  std::optional<std::size_t> row = gap_row(v, key, a, b);
  // Measured before build_rows, since the row's index and top can both change there.
  const double dy = row ? v.rows->top(*row) - v.scroll_y : 0;
  FileExpansion& e = v.expansions[std::string(key)];
  for (auto [s, x] : reveal) merge_range(e.ranges, s, x);
  const bool loaded = whole_loaded_at(v, key);
  rows::build_rows(v);
  if (loaded) {
    if (row) keep_gap_in_view(v, key, a, b, dy);
  } else {
    if (row) v.pending_gap = PendingGap{model::SharedText(std::string(key)), a, b, dy};
    // The tab is asked by path (it loads every copy of the path whole).
    const auto i = file_index_by_key(v, key);
    model::SharedText path = i ? v.model->files[*i]->path : model::SharedText(std::string(key));
    cx.emit(DiffViewEvent{DiffViewEvent::NeedWholeFile{std::move(path)}});
  }
  cx.notify();
}

// Expands the gap row whose top is nearest the middle of the viewport, passing over gaps that
// already have expansions. With a middle of 300, a gap at 450 wins over one at 100, by 150 against
// 200. On a tie the upper one stays.
void more_context(DiffView& v, Cx& cx) {
  if (!v.model) return;
  const DiffRows& t = *v.rows;
  const double bottom = v.scroll_y + v.viewport.height;
  const double middle = v.scroll_y + v.viewport.height / 2.0;
  std::optional<std::size_t> best;
  double best_distance = 0;
  for (std::size_t r = t.row_at(v.scroll_y); r < t.size() && t.top(r) < bottom; ++r) {
    const DiffRow& row = t.rows[r];
    if (!is_gap_row(row) || row.a >= t.gaps.size()) continue;
    const HunkGap& g = t.gaps[row.a];
    if (!g.gap_expandable || g.has_expansions) continue;
    const double distance = std::abs(t.top(r) - middle);
    if (!best || distance < best_distance) {
      best = r;
      best_distance = distance;
    }
  }
  if (!best) {
    cx.emit(DiffViewEvent{DiffViewEvent::Flash{model::SharedText(i18n::t("status-no-hidden-lines"))}});
    return;
  }
  const DiffRow& row = t.rows[*best];
  const HunkGap& g = t.gaps[row.a];
  // A trailing gap has text only before it, so it opens from its start; the gap before a file's
  // first hunk opens from its end, next to that hunk.
  const ExpandMode mode = row.kind == RowKind::TrailingGap ? ExpandMode::Below
                          : g.first_in_file                ? ExpandMode::Above
                                                           : ExpandMode::Both;
  if (g.file >= v.model->files.size()) return;
  // Key and bounds are copied out because expand_gap rebuilds the rows that g refers to.
  const std::string key = copy_key(*v.model->files[g.file]).str();
  const std::uint32_t from = g.hidden_from, to = g.hidden_to;
  expand_gap(v, cx, key, from, to, mode);
}

void toggle_whole_file(DiffView& v, Cx& cx, std::size_t i) {
  if (!v.model || i >= v.model->files.size()) return;
  const model::FileModel& f = *v.model->files[i];
  if (!can_show_whole(f)) return;
  // Taken from the old rows, so that the reading position can be restored once the row count has
  // changed.
  std::optional<ReadingAnchor> anchor = top_anchor(v);
  const std::string key = copy_key(f).str();
  // Erasing the entry also drops the ranges revealed one gap at a time, so the file returns to its
  // plain hunks.
  if (auto it = v.expansions.find(key); it != v.expansions.end() && it->second.whole)
    v.expansions.erase(it);
  else
    v.expansions[key].whole = true;
  rows::build_rows(v);
  if (anchor) restore_anchor(v, *anchor);
  if (!whole_loaded(f)) cx.emit(DiffViewEvent{DiffViewEvent::NeedWholeFile{f.path}});
  cx.notify();
}

void toggle_file(DiffView& v, Cx& cx, std::size_t i) {
  if (!v.model || i >= v.model->files.size()) return;
  const std::string key = copy_key(*v.model->files[i]).str();
  // erase returns 0 when the key was absent, meaning the file was open and must now be folded.
  if (!v.collapsed_files.erase(key)) v.collapsed_files.insert(key);
  rows::build_rows(v);
  const DiffRows& t = *v.rows;
  if (i < t.file_first_row.size()) {
    // When the file's first row lies above the viewport, scrolling goes back to it; with that row
    // at 1000 and scroll_y at 1500, the view moves to 1000. Otherwise the position is kept.
    const double top = t.top(t.file_first_row[i]);
    if (top < v.scroll_y) v.scroll_y = top;
  }
  cx.emit(DiffViewEvent{DiffViewEvent::FilesFolded{}});
  cx.notify();
}

void collapse_all_files(DiffView& v, Cx& cx) {
  if (!v.model) return;
  std::unordered_set<std::string> all;
  for (const auto& f : v.model->files) all.insert(copy_key(*f).str());
  v.collapsed_files = std::move(all);
  rows::build_rows(v);
  // Folding shortens the content, so the old offset may lie beyond the new limit.
  v.scroll_y = std::min(v.scroll_y, scroll_limit(v));
  cx.emit(DiffViewEvent{DiffViewEvent::FilesFolded{}});
  cx.notify();
}

void expand_all_files(DiffView& v, Cx& cx) {
  // Clears keys of files outside the current model too; scroll_y is left as it is.
  v.collapsed_files.clear();
  rows::build_rows(v);
  cx.emit(DiffViewEvent{DiffViewEvent::FilesFolded{}});
  cx.notify();
}

}  // namespace diff_view
