#pragma once
// The diff pane's keyboard actions (key context "DiffView"): scrolling, the
// hunk, comment and file jumps, folding, whole files, more context and the
// layout switch. The root element registers them every time it is built.

#include "diff_view/diff_view.h"
#include "framework/div.h"

namespace diff_view::actions {

// The root with the listeners of the navigation, folding and layout actions
// (LineDown ... ToggleLayout), in the order of the key bindings' table; each
// acts on the view behind `view` and does nothing once it is gone.
fw::Div register_actions(fw::Div&& root, fw::WeakEntity<DiffView> view);

// The root's press listener: a left press over the pane moves the keyboard
// focus to the view.
fw::Div focus_on_press(fw::Div&& root, fw::WeakEntity<DiffView> view);
// For the open resolve menu's box: a press anywhere outside it closes the
// menu (the press still acts on what lies under the pointer); a press inside
// is left to the menu's items.
fw::Div close_resolve_menu_outside(fw::Div&& menu, fw::WeakEntity<DiffView> view);

// The bodies, one per action.
void line_down(DiffView& v, Cx& cx);
void line_up(DiffView& v, Cx& cx);
void page_down(DiffView& v, Cx& cx);
void page_up(DiffView& v, Cx& cx);
void next_hunk(DiffView& v, Cx& cx);
void prev_hunk(DiffView& v, Cx& cx);
void next_comment(DiffView& v, Cx& cx);
void prev_comment(DiffView& v, Cx& cx);
// Fold or show whole the file at the top of the viewport (current_file).
void toggle_current_file(DiffView& v, Cx& cx);
void toggle_current_whole_file(DiffView& v, Cx& cx);

}  // namespace diff_view::actions
