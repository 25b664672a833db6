// Renders the window on one repository with each sidebar pane shown (Files
// with the commit box open, Comments with its Open and its All filter,
// History; a file's history, and the file-history chooser over it), in each
// palette, at scale 1 and 2, as PNG files in the folder given:
// vantrel-sidebar-shots OUT REPO.

#include <QImage>
#include <algorithm>
#include <cstdio>
#include <string>

#include "assets/assets.h"
#include "framework/platform_services.h"
#include "framework/screenshot.h"
#include "git/listings.h"
#include "git/refs.h"
#include "keymap/keymap.h"
#include "repo_view/repo_view.h"
#include "repo_view/sidebar/commit.h"
#include "repo_view/sidebar/history.h"
#include "repo_view/sidebar/sidebar.h"
#include "theme/theme.h"
#include "workspace/workspace.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: vantrel-sidebar-shots OUT REPO\n");
    return 2;
  }
  const std::string out = argv[1];
  const std::string repo = argv[2];
  fw::App app;
  app.set_asset_source(std::make_shared<assets::Assets>());
  if (auto fonts = fw::add_fonts(assets::fonts()); !fonts)
    std::fprintf(stderr, "vantrel-sidebar-shots: %s\n", fonts.error().to_string().c_str());
  keymap::install(app);
  app.set_global(state::Settings{});
  // A stored draft for the checked-out branch unfolds the commit box.
  if (auto r = git::Repo::open(repo)) {
    state::CommitDrafts drafts;
    const std::string branch = git::current_branch(*r).value_or("HEAD");
    drafts.drafts[r->common_dir.string() + "#" + branch] =
        "Draw the sidebar's commit box\n\nThe summary and the description, with the hint for a line of the description "
        "that runs over seventy-two characters.";
    app.set_global(std::move(drafts));
  }
  // The file whose history is shown: the deepest tracked path.
  std::string history_file;
  if (auto r = git::Repo::open(repo))
    if (auto files = git::tracked_files(*r))
      for (const std::string& f : *files)
        if (std::count(f.begin(), f.end(), '/') > std::count(history_file.begin(), history_file.end(), '/') ||
            history_file.empty())
          history_file = f;
  struct Shot {
    const char* name;
    repo_view::SidebarPane pane;
    std::uint8_t comments_filter;
    std::uint8_t file_history = 0;  // 1: a file's history, 2: the chooser over it
  };
  const Shot shots[] = {{"files", repo_view::SidebarPane::Files, 0},
                        {"comments", repo_view::SidebarPane::Comments, 0},
                        {"comments-all", repo_view::SidebarPane::Comments, 2},
                        {"history", repo_view::SidebarPane::History, 0},
                        {"file-history", repo_view::SidebarPane::History, 0, 1},
                        {"chooser", repo_view::SidebarPane::History, 0, 2}};
  for (const Shot& shot : shots) {
    for (std::uint8_t palette = 0; palette < 3; ++palette) {
      for (float scale : {1.0f, 2.0f}) {
        theme::set_current(palette);
        fw::ScreenshotOptions o;
        o.size = {1100, 700};
        o.scale = scale;
        o.frames = 3;
        o.settle = std::chrono::milliseconds(1500);
        fw::Entity<workspace::Workspace> ws;
        QImage img = fw::render_view(app, o, [&](fw::Window& window, fw::App& app) {
          workspace::Init init;
          init.auto_fetch = false;
          ws = workspace::create(window, app, init);
          ws.update(app, [&](workspace::Workspace& w, fw::Context<workspace::Workspace>& cx) {
            workspace::open_repo(w, cx, repo, git::Repo::open(repo), true);
          });
          // Once the tab has its metadata: the pane, and what that pane shows open.
          app.defer([&, shot](fw::App& app) {
            auto tab = ws.read(app).tabs.at(0);
            tab.update(app, [&](repo_view::RepoView& v, fw::Context<repo_view::RepoView>& cx) {
              v.comments_filter = shot.comments_filter;
              sidebar::show_sidebar_pane(v, cx, shot.pane);
              if (shot.file_history && !history_file.empty())
                repo_view::show_file_history(v, cx, history_file, std::nullopt);
              if (shot.file_history == 2) repo_view::find_file_history(v, cx);
            });
          });
          return fw::make_view(ws);
        });
        const std::string name = out + "/" + shot.name + "-p" + std::to_string(palette) + "-x" +
                                 std::to_string(int(scale)) + ".png";
        if (!fw::save_png(img, name)) return 1;
      }
    }
  }
  return 0;
}
