// Scrolling the diff pane, jumping between hunks, comments and files,
// revealing a target, and keeping the reader's place across rebuilds.

#include <algorithm>
#include <chrono>
#include <cmath>

#include "diff_view/diff_view.h"

namespace diff_view {

namespace {

// The height of the file header that sticks at the top of the viewport.
constexpr double STICKY_HEADER = 38;
// Rows scanned for an anchor before giving up.
constexpr std::size_t ANCHOR_SCAN = 200;
// Smooth scrolling: the remaining distance shrinks by e^(-46.3 t) per step.
constexpr double EASE_RATE = 46.3;
constexpr double SETTLE_PX = 0.5;
constexpr double FIRST_STEP_S = 1.0 / 120.0;
constexpr double MAX_STEP_S = 0.05;

void set_target(DiffView& v, double y) {
  v.pending_reveal.reset();
  v.scroll_target = clamp_scroll(v, y);
}

// The line a line row stands for in anchors: a unified row's line, a split
// row's new-side line when it has one, else its old-side line.
std::optional<std::uint32_t> anchor_line(const DiffRow& row) {
  if (row.kind == RowKind::UnifiedLine) return row.b;
  if (row.kind == RowKind::SplitLine) return row.c != NO_SIDE ? row.c : row.b;
  return std::nullopt;
}

}  // namespace

void scroll_to(DiffView& v, double y) { set_target(v, y); }

void scroll_by(DiffView& v, Cx& cx, double dy) {
  const double base = current_position(v);
  set_target(v, base + dy);
  cx.notify();
}

namespace {

// The place of the next (or previous) listed row, each row's place being its
// top less `margin`: forward the first one more than 1 px below p, backward
// the last one more than 1 px above. The list is ascending, so are the places.
std::optional<double> next_place(const DiffRows& t, const std::vector<std::uint64_t>& rows, double p, double margin,
                                 bool forward) {
  auto place = [&](std::uint64_t r) { return t.top(static_cast<std::size_t>(r)) - margin; };
  auto end = std::upper_bound(rows.begin(), rows.end(), t.size() ? t.size() - 1 : 0,
                              [&](std::uint64_t bound, std::uint64_t r) { return bound < r; });
  if (t.rows.empty()) return std::nullopt;
  if (forward) {
    auto it = std::upper_bound(rows.begin(), end, p + 1, [&](double y, std::uint64_t r) { return y < place(r); });
    if (it == end) return std::nullopt;
    return place(*it);
  }
  auto it = std::lower_bound(rows.begin(), end, p - 1, [&](std::uint64_t r, double y) { return place(r) < y; });
  if (it == rows.begin()) return std::nullopt;
  return place(*std::prev(it));
}

}  // namespace

void jump_to_row(DiffView& v, Cx& cx, const std::vector<std::uint64_t>& rows, bool forward) {
  std::optional<double> d = next_place(*v.rows, rows, current_position(v), 3 * row_height(v), forward);
  if (!d) return;
  set_target(v, *d);
  cx.notify();
}

void jump_to_file(DiffView& v, Cx& cx, bool forward) {
  std::optional<double> d = next_place(*v.rows, v.rows->file_first_row, current_position(v), 0, forward);
  if (!d) return;
  v.file_top_reach = *d;
  set_target(v, *d);
  cx.notify();
}

void scroll_to_top(DiffView& v, Cx& cx) {
  v.pending_reveal.reset();
  v.scroll_target = 0.0;
  cx.notify();
}

void scroll_to_bottom(DiffView& v, Cx& cx) {
  v.pending_reveal.reset();
  v.scroll_target = scroll_limit(v);
  cx.notify();
}

std::optional<double> target_offset(const DiffView& v, const RevealTarget& target) {
  const DiffRows& t = *v.rows;
  if (const auto* c = std::get_if<RevealTarget::Comment>(&target.value)) {
    const CommentList& list = *v.comments;
    auto it = std::find_if(list.begin(), list.end(), [&](const model::PlacedComment& p) { return p.comment.id == c->id; });
    if (it == list.end()) return std::nullopt;
    const auto index = static_cast<std::uint32_t>(it - list.begin());
    auto is_card = [&](std::size_t r) { return t.rows[r].kind == RowKind::CommentCard && t.rows[r].a == index; };
    std::optional<std::size_t> row;
    // Open comments are listed; a closed one's card is looked for row by row.
    for (std::uint64_t r : t.comment_rows)
      if (r < t.size() && is_card(r)) {
        row = r;
        break;
      }
    for (std::size_t r = 0; !row && r < t.size(); ++r)
      if (is_card(r)) row = r;
    if (!row) return std::nullopt;
    const double h = row_height(v);
    double offset = t.top(*row) - 3 * h;
    // The lines the comment is on come into view too, below the file header
    // that sticks at the top, as long as the card's top stays in view.
    const model::PlacedComment& p = *it;
    if (p.file && *p.file < t.file_first_row.size() && v.model && *p.file < v.model->files.size()) {
      const model::FileModel& f = *v.model->files[*p.file];
      const bool old_side = p.comment.side == review::Side::Old;
      auto on_range = [&](std::uint32_t line) {
        if (line >= f.lines.size()) return false;
        const std::uint32_t n = old_side ? f.lines[line].old_no : f.lines[line].new_no;
        return n != 0 && n >= p.range.first && n <= p.range.second;
      };
      for (std::size_t r = std::size_t(t.file_first_row[*p.file]); r < *row; ++r) {
        const DiffRow& d = t.rows[r];
        const bool hit = (d.kind == RowKind::UnifiedLine && on_range(d.b)) ||
                         (d.kind == RowKind::SplitLine && on_range(old_side ? d.b : d.c));
        if (!hit) continue;
        const double lines_top = t.top(r) - STICKY_HEADER;
        if (lines_top < offset && t.top(*row) - lines_top <= double(v.viewport.height) - 2 * h) offset = lines_top;
        break;
      }
    }
    return std::max(0.0, offset);
  }
  const auto& f = std::get<RevealTarget::File>(target.value);
  std::optional<std::size_t> i;
  if (!f.by_key)
    i = file_index(v, f.path.view());
  else if (v.model)
    for (std::size_t k = 0; k < v.model->files.size() && !i; ++k)
      if (v.model->files[k] && v.model->files[k]->key.view() == f.path.view()) i = k;
  if (!i || *i >= t.file_first_row.size()) return std::nullopt;
  const std::uint64_t r = t.file_first_row[*i];
  if (r >= t.size()) return std::nullopt;
  return t.top(r);
}

bool reveal_target(DiffView& v, RevealTarget target) {
  std::optional<double> offset = target_offset(v, target);
  if (!offset) return false;
  if (std::holds_alternative<RevealTarget::File>(target.value)) v.file_top_reach = *offset;
  v.pending_reveal = std::move(target);
  v.scroll_target = clamp_scroll(v, *offset);
  return true;
}

void keep_reveal_on_target(DiffView& v) {
  if (!v.scroll_target) return;
  if (v.pending_reveal) {
    if (std::optional<double> offset = target_offset(v, *v.pending_reveal)) {
      if (std::holds_alternative<RevealTarget::File>(v.pending_reveal->value)) v.file_top_reach = *offset;
      v.scroll_target = *offset;
    } else {
      v.pending_reveal.reset();
    }
  }
  v.scroll_target = std::min(*v.scroll_target, scroll_limit(v));
}

std::optional<ReadingAnchor> top_anchor(const DiffView& v) {
  if (!v.model) return std::nullopt;
  const DiffRows& t = *v.rows;
  if (t.rows.empty()) return std::nullopt;
  const std::size_t start = t.row_at(v.scroll_y);
  const std::size_t stop = std::min(t.size(), start + ANCHOR_SCAN);
  const auto& files = v.model->files;
  for (std::size_t r = start; r < stop; ++r) {
    const DiffRow& row = t.rows[r];
    ReadingAnchor a;
    if (row.kind == RowKind::FileHeader) {
      if (row.a >= files.size()) continue;
      a.path = files[row.a]->path;
      a.key = copy_key(*files[row.a]);
      a.line = 0;
      a.side = ReadingAnchor::HEADER;
    } else if (auto line = anchor_line(row)) {
      if (row.a >= files.size() || *line >= files[row.a]->lines.size()) continue;
      const model::ModelLine& l = files[row.a]->lines[*line];
      a.path = files[row.a]->path;
      a.key = copy_key(*files[row.a]);
      if (l.new_no != 0) {
        a.line = l.new_no;
        a.side = ReadingAnchor::NEW;
      } else {
        a.line = l.old_no;
        a.side = ReadingAnchor::OLD;
      }
    } else {
      continue;
    }
    a.dy = t.top(r) - v.scroll_y;
    return a;
  }
  return std::nullopt;
}

void restore_anchor(DiffView& v, const ReadingAnchor& anchor) {
  if (v.pending_reveal && v.scroll_target) return;
  // The copy the reader was in; the path's first entry once that copy is gone.
  std::optional<std::size_t> i;
  if (!anchor.key.empty()) i = file_index_by_key(v, anchor.key.view());
  const bool same_copy = i.has_value();
  if (!i) i = file_index(v, anchor.path.view());
  const DiffRows& t = *v.rows;
  if (!i || *i >= t.file_first_row.size()) return;
  const std::size_t first = t.file_first_row[*i];
  if (first >= t.size()) return;
  double f = t.top(first);
  // A file header that was at the top and lands on the first file of another
  // group (its copy was just staged, say) brings the group's heading along, so
  // the section it is in shows; a reader still in the same copy stays put.
  if (!same_copy && anchor.side == ReadingAnchor::HEADER && anchor.dy == 0 && first > 0 &&
      t.rows[first - 1].kind == RowKind::GroupHeading)
    f = t.top(first - 1);
  if (anchor.side != ReadingAnchor::HEADER) {
    const model::FileModel& m = *v.model->files[*i];
    const std::size_t end = t.file_end_row(*i);
    for (std::size_t r = first; r < end; ++r) {
      auto line = anchor_line(t.rows[r]);
      if (!line || *line >= m.lines.size()) continue;
      const model::ModelLine& l = m.lines[*line];
      const std::uint32_t number = anchor.side == ReadingAnchor::OLD ? l.old_no : l.new_no;
      if (number >= anchor.line) {
        f = t.top(r);
        break;
      }
    }
  }
  v.scroll_y = clamp_scroll(v, f - anchor.dy);
  v.scroll_target.reset();
}

bool smooth_scroll_step(DiffView& v, fw::Clock::time_point now) {
  // Back within the usual limit, a file header's reach past it is over.
  if (v.file_top_reach && !v.scroll_target &&
      v.scroll_y <= std::max(0.0, v.rows->total_height() - double(v.viewport.height) / 2.0))
    v.file_top_reach.reset();
  if (!v.scroll_target) {
    v.scroll_tick.reset();
    return false;
  }
  const double goal = std::min(*v.scroll_target, scroll_limit(v));
  const double d = goal - v.scroll_y;
  if (std::abs(d) < SETTLE_PX) {
    v.scroll_y = goal;
    v.scroll_target.reset();
    v.pending_reveal.reset();
    v.scroll_tick.reset();
    return false;
  }
  double t = FIRST_STEP_S;
  if (v.scroll_tick) t = std::chrono::duration<double>(now - *v.scroll_tick).count();
  t = std::clamp(t, 0.0, MAX_STEP_S);
  v.scroll_y += d * (1.0 - std::exp(-EASE_RATE * t));
  v.scroll_tick = now;
  return true;
}

std::optional<std::uint64_t> file_at_top(const DiffView& v) {
  const DiffRows& t = *v.rows;
  if (t.rows.empty()) return std::nullopt;
  std::size_t r = t.row_at(v.scroll_y);
  if (t.rows[r].kind == RowKind::GroupHeading && r + 1 < t.size()) ++r;
  const auto& firsts = t.file_first_row;
  const auto it = std::upper_bound(firsts.begin(), firsts.end(), std::uint64_t(r));
  if (it == firsts.begin()) return std::nullopt;
  const std::size_t f = std::size_t(it - firsts.begin()) - 1;
  // A sliver of a file above the next one's header is not what is read.
  if (f + 1 < firsts.size() && firsts[f + 1] < t.size() && t.top(std::size_t(firsts[f + 1])) - v.scroll_y < row_height(v) / 2)
    return f + 1;
  return f;
}

}  // namespace diff_view
