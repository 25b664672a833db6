#pragma once
// What floats over a tab: the notice, commit failure and load error panels
// over the diff column, and the file menu over the window. Each is drawn only
// while the tab holds its state; their buttons clear that state.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/element.h"
#include "repo_view/repo_view.h"

namespace panels {

using repo_view::RepoView;

// The panels present, in the order notice, commit failure, load error.
std::vector<fw::AnyElement> render_panels(RepoView& v, fw::Context<RepoView>& cx);
// The file menu, while it is open.
std::optional<fw::AnyElement> file_menu(RepoView& v, fw::Context<RepoView>& cx);

// The rows of a commit's output: split at line feeds (a carriage return
// before one dropped), no row after a final line feed, an empty line as a
// single space.
std::vector<std::string> output_rows(std::string_view output);

// What a failed commit keeps of git's output: its last lines, at most 400
// and 64 KB of them, each cut after 2,000 bytes with "…" (a hook may print
// megabytes; the reason is at the end), and how many earlier lines are left
// out.
struct KeptOutput {
  std::string text;
  std::size_t lines_left_out = 0;
};
KeptOutput kept_output(std::string_view output);

// ---- Click handlers ----
void close_notice(RepoView& v, fw::Context<RepoView>& cx);
void close_commit_failure(RepoView& v, fw::Context<RepoView>& cx);
void commit_without_hooks(RepoView& v, fw::Context<RepoView>& cx);
void file_menu_show_history(RepoView& v, fw::Context<RepoView>& cx);
void file_menu_copy_path(RepoView& v, fw::Context<RepoView>& cx);
void file_menu_expand_or_collapse_all(RepoView& v, bool expand, fw::Context<RepoView>& cx);
void file_menu_press_outside(RepoView& v, fw::Context<RepoView>& cx);

}  // namespace panels
