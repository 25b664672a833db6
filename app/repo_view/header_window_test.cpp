// The tab's header row in the real window, on a repository whose header
// holds every control at once: a long branch name, the base "origin/master",
// the changes chip, Publish (the branch has no upstream) and Send to agent
// with an agent waiting and a comment not sent. From the narrowest tab the
// window allows to a wide one, at scales 1, 1.5 and 2, with and without the
// sidebar, no two controls overlap and none leaves the row; what gives way
// only goes as the row narrows, never comes back.

#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "framework/screenshot.h"
#include "repo_view/handoff.h"
#include "repo_view/testing/crowded_header.h"
#include "repo_view/testing/tab_window.h"
#include "testing/fixtures.h"
#include "testing/run_until.h"
#include "testing/temp_repo.h"
#include "workspace/workspace.h"

namespace {

using repo_view::RepoView;
using repo_view::Scope;
using testing_support::TempDir;
using testing_support::TempRepo;

// The header's controls, by element id.
const char* const CONTROLS[] = {"toggle-sidebar", "scope-branch",  "scope-base", "scope-changes",
                                "check-out-compared", "scope-crumb-title", "scope-crumb-count", "scope-crumb-close",
                                "sync-main",      "sync-more",     "send-status", "send-to-agent", "back-to-review"};

// The shared width and height come out negative across a gap and zero where edges touch: [0 + 100]
// and [100 + 50] share 100 - 100 = 0, so they do not overlap. Both must exceed 0.01 px, which
// leaves room for rounding in the float bounds.
bool overlap(const fw::Bounds& a, const fw::Bounds& b) {
  const float w = std::min(a.right(), b.right()) - std::max(a.origin.x, b.origin.x);
  const float h = std::min(a.bottom(), b.bottom()) - std::max(a.origin.y, b.origin.y);
  return w > 0.01f && h > 0.01f;
}

std::string str(const fw::Bounds& b) {
  return "[" + std::to_string(b.origin.x) + " + " + std::to_string(b.size.width) + "]";
}

// Members are built in this order and destroyed in reverse: env needs config's path, and the
// variable is set before app exists and stays set until app is gone.
class HeaderWindow : public ::testing::Test {
 protected:
  TempDir config;
  testing_support::ScopedEnv env{"VANTREL_CONFIG_DIR", config.str()};
  fw::App app;
  TempRepo repo;
  std::optional<feedback::WaitingMarker> waiting;
  std::unique_ptr<app_testing::TabWindow> win;
  std::string commit;

  void SetUp() override {
    auto marker = app_testing::crowded_header_repo(repo, config.path() / "nowhere.git", &commit);
    ASSERT_TRUE(marker) << marker.error().to_string();
    // The marker has to outlive this function: the agent must still be waiting when open() looks
    // for it.
    waiting.emplace(std::move(*marker));
  }
  void TearDown() override { win.reset(); }

  const RepoView& view() { return win->view(); }
  void open(float scale) {
    win = std::make_unique<app_testing::TabWindow>(app, repo.path(), fw::Size{1600, 700}, scale);
    ASSERT_TRUE(win->loaded());
    // The agent, the unsent comment and the remote are awaited on their own, after the load.
    // Without this the widest row could be checked before all of its controls are there.
    ASSERT_TRUE(app_testing::run_until(app, [&] {
      const RepoView& v = view();
      return !v.send_state.status.agents_waiting.empty() && v.send_state.status.unsent_count == 1 &&
             v.meta.remotes.remotes.size() == 1;
    })) << "the tab never saw the waiting agent, the comment and the remote";
    ASSERT_EQ(view().base(), std::optional<std::string>("origin/master"));
  }
  // Sets the sidebar and the rail straight on the workspace and keeps the height at 700, so that
  // the row's width is what varies. The frame at the end lays the window out again; the bounds
  // check() reads come from it.
  void layout(float width, bool sidebar, float rail) {
    win->workspace().update(app, [&](workspace::Workspace& ws, fw::Context<workspace::Workspace>& cx) {
      ws.sidebar_hidden = !sidebar;
      ws.rail_width = rail;
      cx.notify();
    });
    win->window().resize({width, 700});
    win->frame();
  }
  void set_scope(Scope s) {
    win->tab().update(app, [&](RepoView& v, fw::Context<RepoView>& cx) { repo_view::set_scope(v, cx, std::move(s)); });
    ASSERT_TRUE(win->loaded());
  }
  // The controls drawn, checked against the row and each other.
  std::set<std::string> check(const std::string& name) {
    std::map<std::string, fw::Bounds> drawn;
    // A control that is not drawn has no bounds, so one that gave way is skipped here and does not
    // fail. The caller judges from the returned ids whether it was allowed to go.
    for (const char* id : CONTROLS)
      if (auto b = win->window().element_bounds(id)) drawn[id] = *b;
    auto row = win->window().element_bounds("scope-bar");
    EXPECT_TRUE(row) << name;
    if (!row) return {};
    for (const auto& [id, b] : drawn) {
      EXPECT_GE(b.origin.x, row->origin.x - 0.01f) << name << ": " << id << " " << str(b) << " leaves the row";
      EXPECT_LE(b.right(), row->right() + 0.01f) << name << ": " << id << " " << str(b) << " leaves the row "
                                                 << str(*row);
      // A control that gives way must be missing altogether. One left in the row with next to no
      // width would pass the overlap check and still be of no use.
      EXPECT_GT(b.size.width, 0.5f) << name << ": " << id << " is squeezed to nothing";
    }
    for (auto a = drawn.begin(); a != drawn.end(); ++a)
      for (auto b = std::next(a); b != drawn.end(); ++b)
        EXPECT_FALSE(overlap(a->second, b->second))
            << name << ": " << a->first << " " << str(a->second) << " overlaps " << b->first << " " << str(b->second);
    std::set<std::string> shown;
    for (const auto& [id, b] : drawn) shown.insert(id);
    return shown;
  }
};

TEST_F(HeaderWindow, NoTwoControlsOverlapAtAnyWidthOrScaleAndWhatGoesStaysGone) {
  // These must stay in falling order: the first width is the one checked against `wide`, and each
  // later row is compared with the row just before it.
  const std::vector<float> widths{1600, 1300, 1100, 1000, 900, 860, 800, 760, 720};
  struct ScopeCase {
    const char* name;
    Scope scope;
    std::set<std::string> wide;  // what a wide row shows at least
  };
  const std::vector<ScopeCase> scopes{
      {"changes", Scope::Changes{repo_view::ChangeScope::All},
       {"toggle-sidebar", "scope-branch", "scope-base", "scope-changes", "sync-main", "sync-more", "send-status",
        "send-to-agent"}},
      {"branch", Scope::Branch{"other"},
       {"toggle-sidebar", "scope-branch", "scope-base", "check-out-compared", "sync-main", "sync-more",
        "send-status", "send-to-agent"}},
      {"commit", Scope::Commits{commit, commit},
       {"toggle-sidebar", "scope-branch", "scope-crumb-close", "sync-main", "sync-more"}},
  };
  // Each scale gets a window of its own, opened at that scale and dropped at the end of the round.
  for (float scale : {1.0f, 1.5f, 2.0f}) {
    open(scale);
    for (const ScopeCase& sc : scopes) {
      set_scope(sc.scope);
      for (bool sidebar : {true, false}) {
        // The widest rail leaves the narrowest tab of all.
        for (float rail : {state::DEFAULT_RAIL_WIDTH, workspace::MAX_RAIL}) {
          // Starts empty for each scope, sidebar and rail, because rows can be compared only while
          // nothing but the width changes. If send-status is gone at 900, for example, it must be
          // gone at 860 too.
          std::optional<std::set<std::string>> wider;
          for (float width : widths) {
            // Three characters are enough for the scale: 1.5 prints as 1.500000 and is cut to 1.5.
            const std::string name = std::string(sc.name) + (sidebar ? "" : "-nosidebar") + "-rail" +
                                     std::to_string(int(rail)) + "-" + std::to_string(int(width)) + "@" +
                                     std::to_string(scale).substr(0, 3) + "x";
            layout(width, sidebar, rail);
            std::set<std::string> shown = check(name + " (tab " + std::to_string(int(view().available_width)) + " px)");
            if (width == widths.front()) {
              for (const std::string& id : sc.wide) EXPECT_TRUE(shown.contains(id)) << name << ": no " << id;
            }
            EXPECT_TRUE(shown.contains("toggle-sidebar") && shown.contains("scope-branch")) << name;
            if (wider) {
              for (const std::string& id : shown)
                EXPECT_TRUE(wider->contains(id)) << name << ": " << id << " came back in a narrower row";
            }
            wider = std::move(shown);
            // Pictures are taken at the two extreme widths only, with the default rail and the
            // whole-number scales. Nothing compares them; the test fails only if one cannot be
            // saved.
            if ((width == 720 || width == 1600) && rail == state::DEFAULT_RAIL_WIDTH && (scale == 1 || scale == 2)) {
              const std::string shot = (std::filesystem::path(::testing::TempDir()) / ("header-" + name + ".png")).string();
              EXPECT_TRUE(fw::save_png(win->window().render_to_image(), shot));
            }
          }
        }
      }
    }
    win.reset();
  }
}

}  // namespace
