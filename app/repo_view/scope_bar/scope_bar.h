#pragma once
// The scope bar: the sentence at the top of a tab that says what the tab
// reviews and lets the person change it ("paging vs main · All changes"), with
// the branch picker's popovers under the branch and base chips, the changes
// chip and its menu, the Branch scope's check-out button and the breadcrumb
// of a Commits or History scope. It keeps no state of its own; its clicks run
// the small handlers below against the tab.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/dispatch.h"
#include "framework/div.h"
#include "repo_view/header_fit.h"
#include "repo_view/repo_view.h"

namespace scope_bar {

using repo_view::ChangeScope;
using repo_view::RepoView;

// Below this width the sentence drops its optional parts.
inline constexpr float NARROW_WIDTH = 860;
inline constexpr float CRUMB_FADE_MS = 160;

// The widths the sentence's parts ask for at this scale, for the header row
// to share out (repo_view::header_fit), and the width of what never gives
// way (the dot of a pending reload).
float measure(const RepoView& v, float available_width, float scale, repo_view::header_fit::Measures& out);
// The sentence's parts, in order, as the header row's fit lets them show.
std::vector<fw::AnyElement> render(RepoView& v, float available_width, const repo_view::header_fit::Fit& fit,
                                   fw::Window& window, fw::Context<RepoView>& cx);
// The base chip, at most `width` wide, with its popover.
fw::AnyElement base_chooser(RepoView& v, fw::Context<RepoView>& cx, float width);
// The branch picker drawn under a chip; none unless it is open in `mode`.
std::optional<fw::AnyElement> picker_popover(RepoView& v, repo_view::PickerMode mode, float top,
                                             fw::Context<RepoView>& cx);
// The changes chip, at most `width` wide, with its menu while it is open.
fw::AnyElement changes_menu(RepoView& v, ChangeScope change_scope, float width, fw::Context<RepoView>& cx);

// The title text and the count text of a selection title.
std::pair<std::string, std::optional<std::string>> commit_count_label(const repo_view::SelectionTitle& title);

// The easing of the breadcrumb's fade-in: 2t² below the middle, then
// 1 - (2 - 2t)² / 2.
float ease_in_out_quad(float t);

// ---- Click handlers ----
void toggle_branch_picker(RepoView& v, const fw::ClickEvent& e, fw::Context<RepoView>& cx);
void toggle_base_picker(RepoView& v, const fw::ClickEvent& e, fw::Context<RepoView>& cx);
void picker_press_outside(RepoView& v, repo_view::PickerMode mode, fw::Point press, fw::Context<RepoView>& cx);
void toggle_changes_menu(RepoView& v, const fw::ClickEvent& e, fw::Context<RepoView>& cx);
void changes_menu_press_outside(RepoView& v, fw::Point press, fw::Context<RepoView>& cx);
void choose_change_scope(RepoView& v, ChangeScope change_scope, fw::Window& window, fw::Context<RepoView>& cx);
void leave_selection(RepoView& v, fw::Context<RepoView>& cx);
void check_out_compared(RepoView& v, const std::string& name, const std::optional<std::filesystem::path>& worktree,
                        fw::Context<RepoView>& cx);

// What the changes menu shows for one item.
struct MenuItem {
  ChangeScope scope;
  std::string label;
  std::string detail;
  std::string count;
  bool enabled = true;
};
// The four items, in order, from the tab's state.
std::vector<MenuItem> changes_menu_items(const RepoView& v);

// Whether the compared branch is checked out in another folder than the tab's.
std::optional<std::filesystem::path> compared_worktree(const RepoView& v, const std::string& name);

}  // namespace scope_bar
