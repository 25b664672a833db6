#pragma once
// Pieces shared by the tab's render, its panels and its scope bar: handlers
// that hold a weak handle of the tab (and do nothing once it is gone), the
// large drop shadow of floating boxes, and the operation strip.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/div.h"
#include "repo_view/repo_view.h"
#include "theme/theme.h"

namespace repo_view {

// A click handler f(view, event, window, cx) against the tab.
template <class F>
fw::Div::ClickFn tab_click(const fw::Context<RepoView>& cx, F f) {
  fw::WeakEntity<RepoView> weak = cx.weak_entity();
  return [weak, f = std::move(f)](const fw::ClickEvent& e, fw::Window& window, fw::App& app) mutable {
    weak.update(app, [&](RepoView& v, fw::Context<RepoView>& c) { f(v, e, window, c); });
  };
}

// A mouse-down handler f(view, event, window, cx) against the tab.
template <class F>
fw::Div::MouseDownFn tab_press(const fw::Context<RepoView>& cx, F f) {
  fw::WeakEntity<RepoView> weak = cx.weak_entity();
  return [weak, f = std::move(f)](const fw::MouseDownEvent& e, fw::Window& window, fw::App& app) mutable {
    weak.update(app, [&](RepoView& v, fw::Context<RepoView>& c) { f(v, e, window, c); });
  };
}

// Two black shadows at alpha 0.1: (0, 10) blur 15 spread -3, and (0, 4)
// blur 6 spread -4.
std::vector<fw::BoxShadow> large_shadow();

// A square control of `size` px with its content centred, a pointing hand
// and the hover background.
fw::Div icon_button(const theme::Theme& t, std::string_view name, float size, float radius);
// A chip of the scope bar: `height` high, padding 8 left and right, a flex row
// with items centred, corner radius 6, a pointing hand and the hover
// background when hovered and while its popup is open.
fw::Div chip(const theme::Theme& t, std::string_view name, float height, float gap, bool open);
// The box of a popup menu: corner radius 8, raised background, a 1 px border
// in the strong border colour, the large shadow; it takes the pointer.
fw::Div popup_box(const theme::Theme& t);

// The text of the operation in progress: "Merging feature into main" ...
std::string operation_text(const git::RepoOperation& op, const std::optional<std::string>& head_branch);

// The strip shown while a merge, rebase, cherry-pick or revert is in progress.
fw::AnyElement operation_strip(const theme::Theme& t, const git::RepoOperation& op,
                               const std::optional<std::string>& head_branch);

// What the file menu counts of the diff pane: its model's files and how many
// of them are collapsed.
struct FileCounts {
  std::uint64_t files = 0;
  std::uint64_t collapsed = 0;
};
FileCounts file_counts(const RepoView& v, fw::Context<RepoView>& cx);
// Expands (or collapses) every file of the diff pane.
void expand_or_collapse_all_files(RepoView& v, bool expand, fw::Context<RepoView>& cx);
// The diff column with the diff pane as its first child.
fw::Div diff_column_content(RepoView& v, fw::Div column, fw::Window& window, fw::Context<RepoView>& cx);

}  // namespace repo_view
