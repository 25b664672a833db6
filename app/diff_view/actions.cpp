/*
 * Binds the diff pane's action types to small functions that scroll, jump, fold or switch the
 * layout. register_actions passes one div through a chain of `on` calls, each adding a listener
 * made of a weak handle and a function pointer; when the action fires, the handle's update runs
 * the function on the view. The weak handle means that listeners do not keep the view alive. The
 * two press helpers work the same way with lambdas of their own.
 */
#include "diff_view/actions.h"

#include "keymap/actions.h"

namespace diff_view::actions {

namespace {

// A listener of action A that runs `body` on the view, nothing once it is gone.
template <class A>
fw::Div on(fw::Div&& root, const fw::WeakEntity<DiffView>& view, void (*body)(DiffView&, Cx&)) {
  // `body` is a plain function pointer, so a lambda passed here must not capture anything.
  fw::Div out = std::move(root).on_action<A>([view, body](const A&, fw::Window&, fw::App& app) {
    view.update(app, [&](DiffView& v, Cx& cx) { body(v, cx); });
  });
  return out;
}

}  // namespace

// The step follows the row height: rows of 20 px give 60 px a press.
void line_down(DiffView& v, Cx& cx) { scroll_by(v, cx, 3 * row_height(v)); }
void line_up(DiffView& v, Cx& cx) { scroll_by(v, cx, -3 * row_height(v)); }
// A viewport 900 px high moves by 765 px, which keeps 135 px of the old content in sight.
void page_down(DiffView& v, Cx& cx) { scroll_by(v, cx, 0.85 * v.viewport.height); }
void page_up(DiffView& v, Cx& cx) { scroll_by(v, cx, -0.85 * v.viewport.height); }
// The flag is the direction: true looks for the next row of the list, false for the previous one.
void next_hunk(DiffView& v, Cx& cx) { jump_to_row(v, cx, v.rows->hunk_rows, true); }
void prev_hunk(DiffView& v, Cx& cx) { jump_to_row(v, cx, v.rows->hunk_rows, false); }
void next_comment(DiffView& v, Cx& cx) { jump_to_row(v, cx, v.rows->comment_rows, true); }
void prev_comment(DiffView& v, Cx& cx) { jump_to_row(v, cx, v.rows->comment_rows, false); }

void toggle_current_file(DiffView& v, Cx& cx) {
  // Without a current file the action does nothing.
  if (v.current_file) toggle_file(v, cx, static_cast<std::size_t>(*v.current_file));
}

void toggle_current_whole_file(DiffView& v, Cx& cx) {
  if (v.current_file) toggle_whole_file(v, cx, static_cast<std::size_t>(*v.current_file));
}

fw::Div focus_on_press(fw::Div&& root, fw::WeakEntity<DiffView> view) {
  fw::Div out = std::move(root).on_mouse_down(fw::MouseButton::Left,
                                              [view](const fw::MouseDownEvent&, fw::Window& window, fw::App& app) {
                                                view.update(app, [&](DiffView& v, Cx&) { v.focus_handle.focus(window); });
                                              });
  return out;
}

fw::Div close_resolve_menu_outside(fw::Div&& menu, fw::WeakEntity<DiffView> view) {
  auto close = [view](fw::App& app) {
    view.update(app, [&](DiffView& v, Cx& cx) {
      // Both a press outside and Escape end here; with the menu already closed, no redraw is asked
      // for.
      if (!v.resolve_menu) return;
      v.resolve_menu.reset();
      cx.notify();
    });
  };
  fw::Div out = std::move(menu)
                    .on_mouse_down_out([close](const fw::MouseDownEvent&, fw::Window&, fw::App& app) { close(app); })
                    .on_escape([close](fw::Window&, fw::App& app) { close(app); });
  return out;
}

fw::Div register_actions(fw::Div&& root, fw::WeakEntity<DiffView> view) {
  // Each call consumes the div and returns it, so `d` must be assigned again before its next use.
  fw::Div d = std::move(root);
  d = on<diff::LineDown>(std::move(d), view, line_down);
  d = on<diff::LineUp>(std::move(d), view, line_up);
  d = on<diff::PageDown>(std::move(d), view, page_down);
  d = on<diff::PageUp>(std::move(d), view, page_up);
  d = on<diff::Top>(std::move(d), view, scroll_to_top);
  d = on<diff::Bottom>(std::move(d), view, scroll_to_bottom);
  d = on<diff::NextHunk>(std::move(d), view, next_hunk);
  d = on<diff::PrevHunk>(std::move(d), view, prev_hunk);
  d = on<diff::NextFile>(std::move(d), view, [](DiffView& v, Cx& cx) { jump_to_file(v, cx, true); });
  d = on<diff::PrevFile>(std::move(d), view, [](DiffView& v, Cx& cx) { jump_to_file(v, cx, false); });
  d = on<diff::NextComment>(std::move(d), view, next_comment);
  d = on<diff::PrevComment>(std::move(d), view, prev_comment);
  d = on<diff::ToggleLayout>(std::move(d), view, [](DiffView& v, Cx& cx) { toggle_layout(v, cx.app()); });
  d = on<diff::ToggleFile>(std::move(d), view, toggle_current_file);
  d = on<diff::CollapseAll>(std::move(d), view, collapse_all_files);
  d = on<diff::ExpandAll>(std::move(d), view, expand_all_files);
  d = on<diff::MoreContext>(std::move(d), view, more_context);
  d = on<diff::ToggleWholeFile>(std::move(d), view, toggle_current_whole_file);
  return d;
}

}  // namespace diff_view::actions
