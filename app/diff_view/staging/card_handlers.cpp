/*
 * Turns clicks on the diff cards into changes of the view, calls into staging, or events emitted
 * for others to handle. Each handler reaches the view through one helper and does its work inside
 * that update. File indexes are captured when a handler is made but used when it fires, so the
 * resolve menu keeps a path instead, and its choice handler works from that path.
 */
#include "diff_view/staging/card_handlers.h"

#include "diff_view/staging/staging.h"

namespace diff_view::cards {

namespace {

// The update callback holds f by reference, and the lambdas passed here capture their locals by
// reference too, so all of it relies on update running the callback before it returns.
template <class F>
void with_view(const ViewHandle& view, fw::App& app, F&& f) {
  view.update(app, [&](DiffView& v, Cx& cx) { f(v, cx); });
}

}  // namespace

ClickHandler on_file_header_click(ViewHandle view, std::size_t file) {
  return [view, file](fw::Window&, fw::App& app) {
    with_view(view, app, [&](DiffView& v, Cx& cx) { toggle_file(v, cx, file); });
  };
}

PointClickHandler on_file_menu_press(ViewHandle view, std::size_t file) {
  return [view, file](fw::Point p, fw::Window&, fw::App& app) {
    with_view(view, app, [&](DiffView&, Cx& cx) { cx.emit(DiffViewEvent{DiffViewEvent::OpenFileMenu{file, p}}); });
  };
}

ClickHandler on_whole_file_click(ViewHandle view, std::size_t file) {
  return [view, file](fw::Window&, fw::App& app) {
    with_view(view, app, [&](DiffView& v, Cx& cx) { toggle_whole_file(v, cx, file); });
  };
}

ClickHandler on_stage_click(ViewHandle view, StageRequest request) {
  return [view, request](fw::Window&, fw::App& app) {
    with_view(view, app, [&](DiffView& v, Cx& cx) { staging::stage_request(v, cx, request); });
  };
}

ClickHandler on_discard_click(ViewHandle view, StageRequest request) {
  return [view, request](fw::Window& w, fw::App& app) {
    with_view(view, app, [&](DiffView& v, Cx& cx) { staging::discard_request(v, cx, request, w); });
  };
}

PointClickHandler on_resolve_click(ViewHandle view, std::size_t file) {
  return [view, file](fw::Point anchor, fw::Window&, fw::App& app) {
    with_view(view, app, [&](DiffView& v, Cx& cx) {
      // The model may have changed since the card was built, so the index and the entry are
      // checked before use.
      if (!v.model || file >= v.model->files.size() || !v.model->files[file]) return;
      // A path still names the same file if the list is reordered while the menu is open; an index
      // would not.
      v.resolve_menu = ResolveMenu{v.model->files[file]->path.str(), anchor};
      cx.notify();
    });
  };
}

ClickHandler on_resolve_choice(ViewHandle view, ResolveChoice choice) {
  return [view, choice](fw::Window& w, fw::App& app) {
    with_view(view, app, [&](DiffView& v, Cx& cx) {
      // This test comes before the menu is taken, so a click during a running job leaves the menu
      // open.
      if (v.staging_busy) return;
      // Taking the menu also closes it, so a second click finds none and sends nothing.
      std::optional<ResolveMenu> menu = std::exchange(v.resolve_menu, std::nullopt);
      if (!menu) return;
      if (choice == ResolveChoice::Redo) {
        staging::confirm_discard(v, cx, stage::StagingJob::RedoConflict{menu->path}, w);
      } else {
        // Redo was handled above, so the flag is true for Theirs and false for Ours.
        cx.emit(DiffViewEvent{
            DiffViewEvent::StageOrDiscard{stage::StagingJob::TakeSide{menu->path, choice == ResolveChoice::Theirs}}});
      }
      cx.notify();
    });
  };
}

ClickHandler on_comment_action_click(ViewHandle view, std::string id, CommentAction action) {
  // The handler can fire more than once, so each event gets a copy of the id and the closure keeps
  // its own.
  return [view, id = std::move(id), action](fw::Window&, fw::App& app) {
    with_view(view, app, [&](DiffView&, Cx& cx) { cx.emit(DiffViewEvent{DiffViewEvent::CommentAction{id, action}}); });
  };
}

}  // namespace diff_view::cards
