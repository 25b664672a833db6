#pragma once
// A repository tab in the real window: the Workspace in an offscreen window
// of a given size and scale, one repository opened as its active tab, and
// the window's own event path for clicks. Element bounds are recorded, so a
// test clicks an element by its id.

#include <filesystem>
#include <optional>
#include <string_view>

#include "framework/window.h"
#include "repo_view/repo_view.h"
#include "workspace/workspace.h"

namespace app_testing {

class TabWindow {
 public:
  TabWindow(fw::App& app, const std::filesystem::path& repo, fw::Size size = {1200, 700}, float scale = 1);
  ~TabWindow();
  TabWindow(const TabWindow&) = delete;
  TabWindow& operator=(const TabWindow&) = delete;

  fw::Window& window() { return *handle_.get(); }
  fw::Entity<workspace::Workspace> workspace() const { return ws_; }
  fw::Entity<repo_view::RepoView> tab() const { return ws_.read(app_).tabs[0]; }
  const repo_view::RepoView& view() const { return tab().read(app_); }
  // Runs the loop until the metadata and the diff of the current scope are
  // applied; false at the deadline.
  bool loaded();
  // Draws a frame.
  void frame();
  // The bounds of the element with this id in a new frame.
  std::optional<fw::Bounds> bounds(std::string_view id);
  void click(fw::Point p);
  // Clicks the middle of the element with this id; false when it is not drawn.
  bool click(std::string_view id);
  // A right press (and release) at a point.
  void right_click(fw::Point p);
  // A key stroke ("ctrl-enter", "tab") through the window's key path; true when handled.
  bool key(std::string_view keystroke);
  // Types the text character by character into the focused element.
  void type(std::string_view text);

 private:
  fw::App& app_;
  fw::WindowHandle handle_;
  fw::Entity<workspace::Workspace> ws_;
};

fw::Point center(fw::Bounds b);

}  // namespace app_testing
