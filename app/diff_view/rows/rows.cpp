#include "diff_view/rows/rows.h"

#include <algorithm>
#include <cmath>

#include "base/utf8.h"
#include "diff_view/diff_view.h"
#include "model/file_lists.h"

namespace diff_view {

std::size_t DiffRows::row_at(double y) const {
  if (tops.size() < 2 || rows.empty()) return 0;
  // The last row whose top is at most y.
  auto end = tops.begin() + static_cast<std::ptrdiff_t>(rows.size());
  auto it = std::upper_bound(tops.begin(), end, y);
  if (it == tops.begin()) return 0;
  return static_cast<std::size_t>(it - tops.begin()) - 1;
}

std::size_t DiffRows::first_visible(double y) const {
  if (rows.empty()) return 0;
  // The first row whose bottom (the next top) is greater than y.
  auto it = std::upper_bound(tops.begin() + 1, tops.end(), y);
  return std::min(rows.size(), static_cast<std::size_t>(it - (tops.begin() + 1)));
}

std::uint8_t DiffRows::commented(std::uint32_t file, std::uint32_t line) const {
  if (commented_lines.empty()) return 0;
  auto it = commented_lines.find(line_key(file, line));
  return it == commented_lines.end() ? 0 : it->second;
}

std::size_t DiffRows::file_end_row(std::size_t file) const {
  return file + 1 < file_first_row.size() ? static_cast<std::size_t>(file_first_row[file + 1]) : rows.size();
}

double row_height_for(float font_size) { return std::round(double(font_size) * 20.0 / 13.0); }

namespace rows {

namespace {

using model::FileModel;
using model::ModelLine;
using Range = std::pair<std::uint64_t, std::uint64_t>;

constexpr std::uint8_t KIND_ADDED = 1, KIND_REMOVED = 2;

bool is_submodule(const FileModel& f) { return f.special.submodule() != nullptr; }

bool is_open(const model::PlacedComment& c) { return c.comment.status == review::Status::Open; }

// The line-index range [first, end) a comment placed on a line covers.
Range comment_lines(const FileModel& f, const model::PlacedComment& c) {
  const std::uint64_t last = *c.line;
  auto [first, end] = model::line_index_for_number(f, model::model_side(c.comment.side), c.range.first,
                                                   static_cast<std::size_t>(last));
  return {first, end};
}

struct View {
  model::SharedText section;
  std::uint64_t start = 0, end = 0;
  std::uint32_t hidden_from = 0, hidden_to = 0;
};

class Builder {
 public:
  Builder(const DiffView& v, DiffRows& out) : v_(v), out_(out), r_(row_height(v)) {}

  void build() {
    const model::DiffModel& m = *v_.model;
    const auto& files = m.files;
    std::uint64_t estimate = m.total_lines + (v_.comments ? v_.comments->size() : 0);
    for (const auto& f : files)
      if (f) estimate += f->hunks.size() + 3;
    out_.rows.reserve(estimate + 3);
    out_.tops.reserve(estimate + 4);
    out_.file_first_row.reserve(files.size());
    out_.file_line_ranges.reserve(files.size());

    sort_comments(files);

    // Head rows.
    if (v_.commit) {
      push(RowKind::CommitCard, v_.commit_card_height);
      if (files.empty()) push(RowKind::EmptyNote, 38);
    }
    if (!unplaced_.empty()) {
      push(RowKind::UnplacedHeader, 38);
      if (v_.list_unplaced_comments) {
        for (std::size_t j : unplaced_) card(j);
        push(RowKind::Spacer, 14);
      }
      // Comments on other files are no changes: the view still says it has none.
      if (!v_.commit && files.empty()) push(RowKind::EmptyNote, 38);
    }

    // The uncommitted changes are grouped (conflicted files being the group
    // without a source), and so is any list whose files carry groups.
    bool grouped = m.worktree_target;
    for (const auto& f : files)
      if (f && f->source.tag != model::DiffSource::Tag::None) grouped = true;

    for (std::size_t i = 0; i < files.size(); ++i) {
      const FileModel& f = *files[i];
      if (grouped && (i == 0 || !(files[i - 1]->source == f.source))) {
        out_.group_rows.push_back(out_.rows.size());
        push(RowKind::GroupHeading, 40, static_cast<std::uint32_t>(f.source.tag), f.source.payload);
      }
      out_.file_first_row.push_back(out_.rows.size());
      push(RowKind::FileHeader, 38, u32(i));
      if (v_.collapsed_files.contains(copy_key(f).str())) {
        out_.file_line_ranges.emplace_back();
        push(RowKind::Spacer, 7);
        continue;
      }
      if (auto it = file_map_.find(i); it != file_map_.end())
        for (std::size_t j : it->second) card(j);
      const bool submodule = is_submodule(f);
      bool preview = false;
      if (!submodule && !f.too_large && !f.lfs && f.file_type) {
        const auto kind = f.file_type->kind;
        preview = (kind == diff::FileKind::svg && !f.binary) || (kind == diff::FileKind::image && f.binary);
      }
      if (preview)
        push(RowKind::Preview, 290, u32(i));
      else if (submodule || f.lines.empty())
        push(RowKind::FileNote, 16 + r_, u32(i));
      std::vector<Range> ranges;
      if (!submodule) file_views(files, i, ranges);
      out_.file_line_ranges.push_back(std::move(ranges));
      push(RowKind::Spacer, 14);
    }
    out_.tops.push_back(y_);
  }

 private:
  static std::uint32_t u32(std::size_t n) { return static_cast<std::uint32_t>(n); }

  void push(RowKind kind, double height, std::uint32_t a = 0, std::uint32_t b = 0, std::uint32_t c = 0) {
    out_.rows.push_back(DiffRow{kind, a, b, c});
    out_.tops.push_back(y_);
    y_ += height;
  }

  void sort_comments(const std::vector<model::FileModelPtr>& files) {
    const CommentList& list = *v_.comments;
    for (std::size_t j = 0; j < list.size(); ++j) {
      const model::PlacedComment& c = list[j];
      if (!c.file || *c.file >= files.size() || !files[*c.file]) {
        if (is_open(c)) unplaced_.push_back(j);
        continue;
      }
      const FileModel& f = *files[*c.file];
      if (c.line && *c.line < f.lines.size() && !is_submodule(f))
        line_map_[line_key(u32(*c.file), u32(*c.line))].push_back(j);
      else
        file_map_[*c.file].push_back(j);
    }
  }

  void card(std::size_t j) {
    const model::PlacedComment& c = (*v_.comments)[j];
    const std::size_t row = out_.rows.size();
    if (is_open(c)) {
      out_.comment_rows.push_back(row);
      const std::uint8_t kind =
          c.comment.severity ? static_cast<std::uint8_t>(*c.comment.severity) : MARK_NO_SEVERITY;
      out_.overview_marks.push_back(OverviewMark{row, row + 1, kind});
    }
    const double h = j < v_.card_heights.size() ? double(v_.card_heights[j]) : 4 * r_;
    push(RowKind::CommentCard, h, u32(j));
  }

  void line_cards(std::uint32_t file, std::uint32_t line) {
    if (line_map_.empty()) return;
    auto it = line_map_.find(line_key(file, line));
    if (it == line_map_.end()) return;
    for (std::size_t j : it->second) card(j);
  }

  void mark(std::uint8_t kind) {
    const std::uint64_t row = out_.rows.size() - 1;
    auto& marks = out_.overview_marks;
    if (!marks.empty() && marks.back().end_row == row && marks.back().kind == kind)
      marks.back().end_row = row + 1;
    else
      marks.push_back(OverviewMark{row, row + 1, kind});
  }

  // Views of a file shown by its hunks.
  std::vector<View> hunk_views(const FileModel& f, View& trailing) const {
    std::vector<View> views;
    views.reserve(f.hunks.size());
    for (const auto& h : f.hunks) {
      View w{h.section, h.first_line, h.end_line, 0, 0};
      if (h.hidden_before != 0) {
        w.hidden_from = h.old_start - h.hidden_before;
        w.hidden_to = h.old_start;
      }
      views.push_back(std::move(w));
    }
    const std::uint32_t from = f.hunks.empty() ? 1 : f.hunks.back().old_end;
    if (f.reaches_end) {
      const std::uint32_t after = f.lines_after;
      if (after > 0) {
        trailing.hidden_from = from;
        trailing.hidden_to = from + after;
      }
    } else {
      trailing.hidden_from = from;
      trailing.hidden_to = UNKNOWN_END;
    }
    return views;
  }

  // Views of a file whose whole text is loaded: the merged visible ranges.
  std::vector<View> whole_views(const FileModel& f, std::size_t i, View& trailing) const {
    const std::uint64_t n = f.lines.size();
    std::vector<Range> ranges;
    for (const auto& h : f.hunks) ranges.emplace_back(h.first_line, h.end_line);
    if (auto it = file_comments_.find(i); it != file_comments_.end())
      for (std::size_t j : it->second) {
        Range c = comment_lines(f, (*v_.comments)[j]);
        ranges.emplace_back(std::min(c.first, n), std::min(c.second, n));
      }
    if (auto e = v_.expansions.find(copy_key(f).str()); e != v_.expansions.end()) {
      if (e->second.whole) {
        ranges.emplace_back(0, n);
      } else if (!e->second.ranges.empty()) {
        auto gap = [&](std::uint64_t gs, std::uint64_t ge) {
          if (gs >= ge) return;
          const std::uint64_t o0 = f.lines[gs].old_no, o1 = o0 + (ge - gs);
          for (auto [a, b] : e->second.ranges) {
            const std::uint64_t lo = std::max<std::uint64_t>(a, o0), hi = std::min<std::uint64_t>(b, o1);
            if (lo < hi) ranges.emplace_back(gs + (lo - o0), gs + (hi - o0));
          }
        };
        std::uint64_t prev = 0;
        for (const auto& h : f.hunks) {
          gap(prev, h.first_line);
          prev = h.end_line;
        }
        gap(prev, n);
      }
    }
    std::erase_if(ranges, [](const Range& x) { return x.first >= x.second; });
    std::sort(ranges.begin(), ranges.end());
    std::vector<Range> merged;
    for (const Range& x : ranges) {
      if (!merged.empty() && x.first <= merged.back().second)
        merged.back().second = std::max(merged.back().second, x.second);
      else
        merged.push_back(x);
    }

    std::vector<View> views;
    views.reserve(merged.size());
    std::uint64_t p = 0;
    for (auto [s, e] : merged) {
      View w{{}, s, e, 0, 0};
      if (p < s) {
        w.hidden_from = f.lines[p].old_no;
        w.hidden_to = f.lines[s - 1].old_no + 1;
      }
      // The first hunk that ends after s gives the section when it starts before e.
      auto h = std::upper_bound(f.hunks.begin(), f.hunks.end(), s,
                                [](std::uint64_t x, const model::HunkEntry& hk) { return x < hk.end_line; });
      if (h != f.hunks.end() && h->first_line < e && !h->section.empty()) {
        w.section = h->section;
        // Already visible above the hunk: the heading line is shown.
        const std::string_view want = utf8::trim(h->section.view());
        for (std::uint64_t l = s; l < h->first_line; ++l) {
          if (utf8::trim(model::stored_text(f, l)).starts_with(want)) {
            w.section = {};
            break;
          }
        }
      }
      views.push_back(std::move(w));
      p = e;
    }
    if (p < n) {
      trailing.hidden_from = f.lines[p].old_no;
      trailing.hidden_to = f.lines[n - 1].old_no + 1;
    }
    return views;
  }

  void file_views(const std::vector<model::FileModelPtr>& files, std::size_t i, std::vector<Range>& ranges) {
    const FileModel& f = *files[i];
    // Comments of the file sitting on a line (for visible ranges and commented lines).
    file_comments_.clear();
    collect_file_comments(i, f);

    View trailing;
    std::vector<View> views = f.whole ? whole_views(f, i, trailing) : hunk_views(f, trailing);

    // Lines covered by open comments.
    if (auto it = file_comments_.find(i); it != file_comments_.end())
      for (std::size_t j : it->second) {
        const model::PlacedComment& c = (*v_.comments)[j];
        if (!is_open(c)) continue;
        const std::uint8_t bit = c.comment.side == review::Side::Old ? COMMENTED_OLD : COMMENTED_NEW;
        Range lines = comment_lines(f, c);
        for (std::uint64_t l = lines.first; l < lines.second && l < f.lines.size(); ++l)
          out_.commented_lines[line_key(u32(i), u32(l))] |= bit;
      }

    const bool expandable = can_show_whole(f);
    bool has_expansions = false;
    if (expandable && !f.whole)
      if (auto e = v_.expansions.find(copy_key(f).str()); e != v_.expansions.end())
        has_expansions = e->second.whole || !e->second.ranges.empty();
    const bool stageable = views.size() >= 2 && model::FileList::line_actions(files, i);
    const bool split = v_.layout == state::DiffLayout::Split;

    std::size_t cursor = 0;  // next hunk without a row
    auto hunks_up_to = [&](std::uint64_t line, std::uint64_t row) {
      while (cursor < f.hunks.size() && f.hunks[cursor].first_line <= line) {
        out_.hunk_rows.push_back(row);
        ++cursor;
      }
    };

    for (std::size_t k = 0; k < views.size(); ++k) {
      View& w = views[k];
      bool changes = false;
      if (stageable)
        for (std::uint64_t l = w.start; l < w.end && !changes; ++l) changes = f.lines[l].kind != 0;
      HunkGap g;
      g.section = std::move(w.section);
      g.start = w.start;
      g.end = w.end;
      g.hidden_from = w.hidden_from;
      g.hidden_to = w.hidden_to;
      g.file = u32(i);
      g.first_in_file = k == 0;
      g.gap_expandable = expandable && w.hidden_from < w.hidden_to;
      g.has_expansions = has_expansions;
      g.has_changes = changes;
      const double h = (!g.section.empty() || g.gap_expandable || g.has_changes) ? 8 + r_ : 4;
      out_.gaps.push_back(std::move(g));
      push(RowKind::HunkHeader, h, u32(out_.gaps.size() - 1));
      hunks_up_to(w.start, out_.rows.size() - 1);

      if (!split) {
        for (std::uint64_t l = w.start; l < w.end; ++l) {
          push(RowKind::UnifiedLine, r_, u32(i), u32(l));
          hunks_up_to(l, out_.rows.size() - 1);
          const std::uint8_t kind = f.lines[l].kind;
          if (kind == KIND_ADDED) mark(MARK_ADDED);
          else if (kind == KIND_REMOVED) mark(MARK_REMOVED);
          line_cards(u32(i), u32(l));
        }
      } else {
        split_rows(f, u32(i), w.start, w.end, hunks_up_to);
      }
      ranges.emplace_back(w.start, w.end);
    }
    if (expandable && trailing.hidden_from < trailing.hidden_to) {
      HunkGap g;
      g.hidden_from = trailing.hidden_from;
      g.hidden_to = trailing.hidden_to;
      g.file = u32(i);
      g.gap_expandable = true;
      g.has_expansions = has_expansions;
      out_.gaps.push_back(std::move(g));
      push(RowKind::TrailingGap, 8 + r_, u32(out_.gaps.size() - 1));
    }
  }

  template <class F>
  void split_rows(const FileModel& f, std::uint32_t i, std::uint64_t start, std::uint64_t end, F& hunks_up_to) {
    const auto& lines = f.lines;
    auto pair_row = [&](std::uint32_t old_line, std::uint32_t new_line) {
      push(RowKind::SplitLine, r_, i, old_line, new_line);
      const std::uint64_t larger = old_line == NO_SIDE ? new_line : new_line == NO_SIDE ? old_line
                                                                                        : std::max(old_line, new_line);
      hunks_up_to(larger, out_.rows.size() - 1);
      const bool new_added = new_line != NO_SIDE && lines[new_line].kind == KIND_ADDED;
      const bool old_removed = old_line != NO_SIDE && lines[old_line].kind == KIND_REMOVED;
      if (new_added) mark(MARK_ADDED);
      else if (old_removed) mark(MARK_REMOVED);
      if (old_line != NO_SIDE) line_cards(i, old_line);
      if (new_line != NO_SIDE && new_line != old_line) line_cards(i, new_line);
    };
    std::uint64_t m = start;
    while (m < end) {
      if (lines[m].kind == 0) {
        pair_row(u32(m), u32(m));
        ++m;
        continue;
      }
      const std::uint64_t rs = m;
      while (m < end && lines[m].kind == KIND_REMOVED) ++m;
      const std::uint64_t re = m, as = m;
      while (m < end && lines[m].kind == KIND_ADDED) ++m;
      const std::uint64_t ae = m;
      const std::uint64_t nr = re - rs, na = ae - as, n = std::max(nr, na);
      for (std::uint64_t k = 0; k < n; ++k)
        pair_row(k < nr ? u32(rs + k) : NO_SIDE, k < na ? u32(as + k) : NO_SIDE);
    }
  }

  void collect_file_comments(std::size_t i, const FileModel& f) {
    // Comments of file i that sit on a line (the line map holds them by line).
    if (comments_by_file_.empty() && !line_map_.empty()) {
      const CommentList& list = *v_.comments;
      for (std::size_t j = 0; j < list.size(); ++j) {
        const auto& c = list[j];
        if (c.file && c.line) comments_by_file_[*c.file].push_back(j);
      }
    }
    if (auto it = comments_by_file_.find(i); it != comments_by_file_.end() && !is_submodule(f)) {
      auto& out = file_comments_[i];
      for (std::size_t j : it->second)
        if (*(*v_.comments)[j].line < f.lines.size()) out.push_back(j);
    }
  }

  const DiffView& v_;
  DiffRows& out_;
  const double r_;
  double y_ = 0;
  std::vector<std::size_t> unplaced_;
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> line_map_;
  std::unordered_map<std::size_t, std::vector<std::size_t>> file_map_;
  std::unordered_map<std::size_t, std::vector<std::size_t>> comments_by_file_;
  std::unordered_map<std::size_t, std::vector<std::size_t>> file_comments_;
};

}  // namespace

std::shared_ptr<const DiffRows> build_table(const DiffView& view) {
  auto out = std::make_shared<DiffRows>();
  if (!view.model) return out;
  Builder(view, *out).build();
  return out;
}

namespace {

// Whether `w` and `s` share their owner: an expired pointer never matches a
// live one, nor an empty one a set one.
template <typename T>
bool same_owner(const std::weak_ptr<T>& w, const std::shared_ptr<T>& s) {
  return !w.owner_before(s) && !s.owner_before(w);
}

bool built_from(const DiffView& v, const DiffView::RowsInputs& in) {
  return same_owner(in.rows, v.rows) && same_owner(in.model, v.model) && same_owner(in.comments, v.comments) &&
         same_owner(in.commit, v.commit) && in.card_heights == v.card_heights &&
         in.commit_card_height == v.commit_card_height && in.row_height == row_height(v) && in.layout == v.layout &&
         in.list_unplaced_comments == v.list_unplaced_comments && in.collapsed_files == v.collapsed_files &&
         in.expansions == v.expansions;
}

}  // namespace

void build_rows(DiffView& view) {
  view.rows = build_table(view);
  view.rows_inputs = DiffView::RowsInputs{view.rows,
                                          view.model,
                                          view.comments,
                                          view.commit,
                                          view.card_heights,
                                          view.commit_card_height,
                                          row_height(view),
                                          view.layout,
                                          view.list_unplaced_comments,
                                          view.collapsed_files,
                                          view.expansions};
  if (view.model) keep_reveal_on_target(view);
}

void build_rows_if_changed(DiffView& view) {
  if (view.rows && view.rows_inputs && built_from(view, *view.rows_inputs)) {
    if (view.model) keep_reveal_on_target(view);
    return;
  }
  build_rows(view);
}

}  // namespace rows
}  // namespace diff_view
