#pragma once
// The diff pane's row table: one long virtual list of rows of different
// heights (commit card, group headings, file headers, notes, previews, hunk
// headers with the hidden gaps above them, lines, comment cards, spacers),
// with the top of every row as a prefix sum, so the row at an offset is a
// binary search and only the visible rows are ever laid out.
//
// Positions are kept in doubles: a float loses whole pixels past 2^24 px,
// which a diff of some 840,000 rows reaches.
//
// The table is immutable once built and shared; a rebuild makes a new one.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/file_model.h"

namespace diff_view {

class DiffView;

// Operand value of a split line's side that has no line.
inline constexpr std::uint32_t NO_SIDE = 0xFFFFFFFFu;
// `hidden_to` of a trailing gap whose file end is not known.
inline constexpr std::uint32_t UNKNOWN_END = 0xFFFFFFFFu;

enum class RowKind : std::uint32_t {
  CommitCard = 0,      // height: the view's commit_card_height
  GroupHeading = 1,    // a = DiffSource tag, b = its payload (commit index); 40 px
  EmptyNote = 2,       // 38 px
  UnplacedHeader = 3,  // 38 px
  FileHeader = 4,      // a = file index; 38 px
  FileNote = 5,        // a = file index; 16 + r
  Preview = 6,         // a = file index; 290 px
  HunkHeader = 7,      // a = index into gaps; 8 + r, or 4 (thin divider)
  TrailingGap = 8,     // a = index into gaps; 8 + r
  UnifiedLine = 9,     // a = file index, b = line index; r
  SplitLine = 10,      // a = file index, b = old line index, c = new line index (NO_SIDE: none); r
  CommentCard = 11,    // a = comment index; measured height, else 4 x r
  Spacer = 12,         // 14, or 7 after a folded file
};

struct DiffRow {
  RowKind kind = RowKind::Spacer;
  std::uint32_t a = 0, b = 0, c = 0;
  friend bool operator==(const DiffRow&, const DiffRow&) = default;
};

// A run of rows marked on the vertical scrollbar.
struct OverviewMark {
  std::uint64_t first_row = 0;
  std::uint64_t end_row = 0;  // exclusive
  // 0..3 an open comment of that severity (info, minor, major, critical),
  // 255 an open comment without severity, 4 added lines, 5 removed lines.
  std::uint8_t kind = 0;
  friend bool operator==(const OverviewMark&, const OverviewMark&) = default;
};
inline constexpr std::uint8_t MARK_NO_SEVERITY = 255;
inline constexpr std::uint8_t MARK_ADDED = 4;
inline constexpr std::uint8_t MARK_REMOVED = 5;

// One hunk header (the gap above a hunk), or the end of a file.
struct HunkGap {
  model::SharedText section;  // empty when none or when the heading is already visible above
  std::uint64_t start = 0, end = 0;  // line-index range under this header; 0, 0 for a trailing gap
  std::uint32_t hidden_from = 0, hidden_to = 0;  // hidden old-side lines [from, to); 0, 0: none
  std::uint32_t file = 0;
  bool first_in_file = false;   // the gap runs from the start of the file
  bool gap_expandable = false;  // the file can reveal context and this gap hides a line
  bool has_expansions = false;  // context was asked for while the whole text is not loaded
  bool has_changes = false;     // the hunk offers its stage, unstage and discard buttons
  friend bool operator==(const HunkGap&, const HunkGap&) = default;
};

namespace element {
struct OverviewRun;
}

// The overview marks rasterised for one track height, kept with the table
// that holds the marks (filled by the diff element).
struct OverviewRunCache {
  std::mutex lock;
  double height = -1;  // the track height the runs are for; -1: none yet
  std::shared_ptr<const std::vector<element::OverviewRun>> runs;
};

// Side bits of `DiffRows::commented_lines`.
inline constexpr std::uint8_t COMMENTED_OLD = 1;
inline constexpr std::uint8_t COMMENTED_NEW = 2;

struct DiffRows {
  std::vector<DiffRow> rows;
  // Top of each row, plus a final entry: the total height. Empty only without a model.
  std::vector<double> tops;
  std::vector<std::uint64_t> file_first_row;  // per file index: its FileHeader row
  std::vector<std::uint64_t> hunk_rows;       // per hunk of each shown file: the row it begins at
  std::vector<std::uint64_t> comment_rows;    // CommentCard rows of open comments
  std::vector<OverviewMark> overview_marks;
  std::vector<HunkGap> gaps;                  // one per HunkHeader and TrailingGap row, in row order
  std::vector<std::uint64_t> group_rows;      // GroupHeading rows
  // Per file index: the line-index ranges [start, end) the rows show.
  std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>> file_line_ranges;
  // (file << 32 | line) -> COMMENTED_OLD / COMMENTED_NEW bits of open comments.
  std::unordered_map<std::uint64_t, std::uint8_t> commented_lines;
  std::shared_ptr<OverviewRunCache> overview_cache = std::make_shared<OverviewRunCache>();

  // The total height (0 without rows).
  double total_height() const { return tops.empty() ? 0.0 : tops.back(); }
  std::size_t size() const { return rows.size(); }
  double top(std::size_t row) const { return tops[row]; }
  double height(std::size_t row) const { return tops[row + 1] - tops[row]; }
  // The last row whose top is at most y, within [0, last row]; 0 with fewer
  // than two tops.
  std::size_t row_at(double y) const;
  // The first row whose bottom lies below y (the first row drawn in a
  // viewport starting at y); rows.size() when y is past the end.
  std::size_t first_visible(double y) const;
  // The side bits of (file, line) covered by open comments (0: none).
  std::uint8_t commented(std::uint32_t file, std::uint32_t line) const;
  // The first row after the rows of file `file` (the next file's first row, or the end).
  std::size_t file_end_row(std::size_t file) const;
};

inline std::uint64_t line_key(std::uint32_t file, std::uint32_t line) {
  return (std::uint64_t{file} << 32) | line;
}

// The row height: round(font_size x 20 / 13), halves away from zero.
double row_height_for(float font_size);

namespace rows {

// The table for the view's current content, without touching the view.
std::shared_ptr<const DiffRows> build_table(const DiffView& view);

// Rebuilds the view's rows and keeps a running reveal on its target: a
// running scroll target is re-aimed at the pending reveal (dropped when it
// is gone) and pulled back within the new scroll limit.
void build_rows(DiffView& view);

// build_rows, unless none of the table's inputs changed since the view's rows
// were built (the model, comments and commit card being the same objects,
// which are never changed once shared): then the table stays, and only the
// reveal is kept.
void build_rows_if_changed(DiffView& view);

}  // namespace rows
}  // namespace diff_view
