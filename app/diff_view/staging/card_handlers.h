#pragma once
// What the controls of the cards between the diff rows do (file headers,
// hunk headers, group headings, comment cards) and the items of the conflict
// resolve menu. Each maker captures a weak handle of the view and its own
// payload; the handler does nothing once the view is gone. The cards stop
// the click from reaching the file header where they must.

#include <cstdint>
#include <functional>
#include <string>

#include "diff_view/diff_view.h"
#include "diff_view/staging/staging_types.h"
#include "framework/app.h"
#include "framework/window.h"

namespace diff_view::cards {

using ViewHandle = fw::WeakEntity<DiffView>;
using ClickHandler = std::function<void(fw::Window&, fw::App&)>;
// Given the pointer position (window coordinates).
using PointClickHandler = std::function<void(fw::Point, fw::Window&, fw::App&)>;

// A choice of the resolve menu.
enum class ResolveChoice : std::uint8_t { Ours = 0, Theirs = 1, Redo = 2 };

// Folds or unfolds the file.
ClickHandler on_file_header_click(ViewHandle view, std::size_t file);
// Right press on the header, left press on its "⋯": the tab's file menu.
PointClickHandler on_file_menu_press(ViewHandle view, std::size_t file);
// The whole-file toggle.
ClickHandler on_whole_file_click(ViewHandle view, std::size_t file);
// Stage, unstage, mark resolved, unmark resolved (the direction comes from
// the file's or the heading's group).
ClickHandler on_stage_click(ViewHandle view, StageRequest request);
// Discard: the warning prompt first.
ClickHandler on_discard_click(ViewHandle view, StageRequest request);
// Opens the resolve menu on the file, anchored at the point.
PointClickHandler on_resolve_click(ViewHandle view, std::size_t file);
// A resolve menu item (attached only while no staging job runs).
ClickHandler on_resolve_choice(ViewHandle view, ResolveChoice choice);
// A comment card's Resolve, Dismiss, Reopen or Apply.
ClickHandler on_comment_action_click(ViewHandle view, std::string id, CommentAction action);

}  // namespace diff_view::cards
