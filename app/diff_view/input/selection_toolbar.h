#pragma once
// The floating toolbar over a line selection: at the right edge of the diff,
// just below the last selected line, it stages (or unstages) exactly the
// selected changed lines, discards them, or starts a comment on them. It is
// rebuilt at every prepaint of the diff element from the selection; the
// rectangles it covers go to the view's `toolbar_layout`, so that a press on
// it never changes the selection.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "diff_view/diff_view.h"
#include "framework/element.h"
#include "stage/requests.h"

namespace diff_view::element {

// What the element's prepaint knows when it builds the toolbar.
struct ToolbarInput {
  fw::Bounds bounds;         // the element, window coordinates
  float content_width = 0;   // its width without the scrollbar strip
  std::size_t first_row = 0;  // the first row drawn
  double view_bottom = 0;    // content y of the bottom of the view
};

inline constexpr float TOOLBAR_HEIGHT = 28;
inline constexpr float STAGE_PIECE_WIDTH = 250;
inline constexpr float UNSTAGE_PIECE_WIDTH = 150;
inline constexpr float COMMENT_PIECE_WIDTH = 110;

// The toolbar's top relative to the element: `ay` (4 px below the last
// selected line, or none when that line is not on screen) kept at least 42 px
// below the top and 34 px above the bottom. An element too short for both
// (under 76 px) keeps the top margin.
float toolbar_offset(std::optional<double> ay, float element_height);

struct ToolbarPlan {
  float y = 0;  // window coordinates
  struct StagePiece {
    float x = 0, width = 0;
    bool unstage = false;
    std::size_t count = 0;
    std::vector<stage::FilePicks> files;
  };
  struct CommentPiece {
    float x = 0;
    ComposerDraft::New draft;
  };
  std::optional<StagePiece> stage;
  std::optional<CommentPiece> comment;
  // The covered rectangles: the stage piece, then the comment piece.
  std::vector<Rect> rects() const;
};

// What the toolbar shows for the view's selection; none when it does not show.
std::optional<ToolbarPlan> plan_toolbar(const DiffView& v, const ToolbarInput& in);

// The pieces of a plan laid out at their places (during the element's
// prepaint), appended to `paint`, which the element paints above the rows;
// returns the covered rectangles.
std::vector<Rect> place_toolbar(const ToolbarPlan& plan, bool busy, const fw::WeakEntity<DiffView>& view,
                                std::vector<fw::AnyElement>& paint, fw::Window& window, fw::App& app);

// plan_toolbar, then place_toolbar.
std::vector<Rect> selection_toolbar(const DiffView& v, const ToolbarInput& in, fw::WeakEntity<DiffView> view,
                                    std::vector<fw::AnyElement>& paint, fw::Window& window, fw::App& app);

// The two pieces as elements (the stage piece dimmed and inert while busy).
fw::AnyElement stage_piece(const ToolbarPlan::StagePiece& piece, bool busy, const fw::WeakEntity<DiffView>& view);
fw::AnyElement comment_piece(const ToolbarPlan::CommentPiece& piece, const fw::WeakEntity<DiffView>& view);

// The line entries [first, last] of a file that exist.
std::vector<const model::ModelLine*> selection_entries(const model::FileModel& file, std::size_t first,
                                                       std::size_t last);
// Their numbers on one side: old numbers of lines that are not added, new
// numbers of lines that are not removed; zeros left out.
std::vector<std::uint32_t> selection_numbers(const std::vector<const model::ModelLine*>& entries, bool old_side);

}  // namespace diff_view::element

namespace diff_view::selection_toolbar {
// The clicks of the toolbar's buttons.
void on_stage(DiffView& v, Cx& cx, std::vector<stage::FilePicks> files, bool unstage);
void on_discard(DiffView& v, Cx& cx, std::vector<stage::FilePicks> files, fw::Window& window);
void on_comment(DiffView& v, Cx& cx, ComposerDraft::New draft, fw::Window& window);
}  // namespace diff_view::selection_toolbar

