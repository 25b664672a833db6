#pragma once
// The diff element: the custom element that shows one tab's diff. Each frame
// its layout settles scrolling, measures the text grid (and, when needed, the
// comment cards), finds the rows the viewport shows and lays out only those,
// the sticky file header and the scrollbars; its paint only draws what the
// layout produced and registers the frame's mouse listeners.
//
//   fw::AnyElement e = element::diff_element(cx.weak_entity());
//
// The element keeps nothing between frames: what must survive lives in the
// DiffView.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "diff_view/bench/bench.h"
#include "diff_view/diff_view.h"
#include "diff_view/element/geometry.h"
#include "diff_view/element/line_cache.h"
#include "diff_view/element/scrollbars.h"
#include "diff_view/gutter_glyphs.h"
#include "diff_view/painted_line.h"
#include "framework/element.h"
#include "framework/window.h"

namespace diff_view::element {

// What the row builders read of the view in one frame, taken once after the
// frame's scrolling is settled.
struct DiffLayoutContext {
  // The application the frame is drawn for (row builders that reach app-wide
  // services, such as the picture previews, go through it).
  fw::App* app = nullptr;
  fw::Font mono;
  fw::WeakEntity<DiffView> view;
  DiffModelPtr model;
  CommentListPtr comments;
  std::set<std::string> collapsed_cards;
  std::unordered_set<std::string> collapsed_files;    // by file key
  std::set<std::string, std::less<>> whole_files;     // by file key
  PathSetPtr conflicted;
  PathSetPtr resolved;
  std::optional<std::string> resolve_menu_path;
  model::SharedText empty_text;
  std::shared_ptr<const DiffRows> rows;
  std::optional<LineSelection> selection;
  fw::Bounds bounds;
  line_paint::CellMetrics metrics;
  std::uint32_t tab_width = 4;
  Grid grid;
  std::size_t first_visible_row = 0;
  std::uint32_t digits = 3;
  double viewport_bottom = 0;
  double scroll_offset = 0;
  float scroll_x = 0;
  double horizontal_limit = 0;
  bool message_expanded = false;
  bool list_unplaced_comments = true;
  bool busy = false;
  state::ShowWhitespace whitespace = state::ShowWhitespace::Off;
  // The view's line rows of the last frames (none: every line is laid out anew).
  LineLayoutCache* line_cache = nullptr;
};

// What the layout hands to paint.
struct DiffPrepaint {
  std::vector<line_paint::PaintedLine> lines;  // one per unified row, two per split row
  std::vector<fw::AnyElement> row_elements;   // every other visible row, laid out at its place
  std::vector<fw::Bounds> hunk_bands;
  std::optional<VerticalScrollbar> scrollbar;
  bool split = false;
  float divider_x = 0;
  // When prepaint began and ended (for the scroll benchmark).
  bench::Clock::time_point started_at{}, prepaint_ended_at{};
  fw::Hitbox element_hitbox;
  std::optional<fw::Hitbox> scrollbar_hitbox;
  std::shared_ptr<const GutterGlyphCache> glyphs;
  line_paint::CellMetrics metrics;
  std::optional<fw::AnyElement> sticky_header;
  std::vector<fw::AnyElement> toolbar;  // the selection toolbar's pieces, above everything else
  std::optional<fw::Bounds> horizontal_thumb;
  // How many rows were visible (line rows or not), for tests and benchmarks.
  std::size_t rows_visible = 0;
  // Line records the view's cache let go this frame: freed with the frame,
  // after it is drawn.
  std::vector<line_paint::PaintedLine> retired_lines;
};

// What the latest layout built: rows visible, painted line sides, other row
// elements (for tests and the benchmarks).
struct LayoutCounts {
  std::size_t rows = 0;
  std::size_t lines = 0;
  std::size_t elements = 0;
};
LayoutCounts last_layout_counts();

// How long a frame lays out comment cards past those near the viewport
// before it leaves the rest to the next frames (tests set it low; it is at
// least a few cards).
void set_card_measure_budget(std::chrono::nanoseconds budget);

// The element for a frame.
fw::AnyElement diff_element(fw::WeakEntity<DiffView> view);

DiffPrepaint prepaint(fw::Bounds bounds, const fw::WeakEntity<DiffView>& view, fw::Window& window, fw::App& app);
void paint(fw::Bounds bounds, DiffPrepaint& frame, const fw::WeakEntity<DiffView>& view, fw::Window& window,
           fw::App& app);

// The text grid at a font size: row height, the advance of "m" (7.8 px when
// the font cannot be measured) and of a double-width character.
line_paint::CellMetrics measure_grid(float font_size);

// ---- pointer

// Whether the pointer shape is the text cursor this frame.
bool pointer_over_text(const DiffView& v, const fw::Window& window);
// The frame's press, move and release listeners.
void register_pointer(fw::Window& window, const fw::WeakEntity<DiffView>& view, const DiffPrepaint& frame);

// ---- rows

// One side of a split line row (`line` NO_SIDE: an empty filler side).
line_paint::PaintedLine layout_side(const DiffLayoutContext& cx, std::uint32_t file, bool new_side,
                                    std::uint32_t line, float y);
// A unified line row.
line_paint::PaintedLine layout_unified(const DiffLayoutContext& cx, std::uint32_t file, std::uint32_t line, float y);
// The header card of a file.
fw::AnyElement file_header_row(const DiffLayoutContext& cx, std::size_t file);
// The card of the commit that heads the diff (none without one), and the
// heights the layout measures of it: the card at the content width, the
// message head at 40 px less.
std::optional<fw::AnyElement> commit_card_row(const DiffView& v, const fw::WeakEntity<DiffView>& view, float width,
                                              unsigned tab_width);
struct CommitHeights {
  float card = 0, message = 0;
};
CommitHeights measure_commit(const DiffView& v, const fw::WeakEntity<DiffView>& view, float width, unsigned tab_width,
                             fw::Window& window, fw::App& app);

// The element of a row that is not a line row (none: the row draws nothing).
std::optional<fw::AnyElement> row_element(const DiffLayoutContext& cx, std::size_t row, float height);

// The root of the diff pane: the "DiffView" key scope with its actions, the
// element or the empty state, and the conflict resolve menu.
fw::AnyElement render_root(DiffView& v, fw::Window& window, Cx& cx);

}  // namespace diff_view::element
