// Renders the Workspace window on the repositories given (or none) in rail
// and strip mode, in each palette, at scale 1 and 2, as PNG files in the
// folder given first: vantrel-workspace_shots OUT [REPO...].

#include <QImage>
#include <cstdio>
#include <string>

#include "assets/assets.h"
#include "framework/platform_services.h"
#include "framework/screenshot.h"
#include "keymap/keymap.h"
#include "theme/theme.h"
#include "workspace/workspace.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: vantrel-workspace_shots OUT [REPO...]\n");
    return 2;
  }
  std::string out = argv[1];
  fw::App app;
  app.set_asset_source(std::make_shared<assets::Assets>());
  // The fonts the app adds at launch, and the UI font the system gives, as
  // the app has them: the pictures show what the app shows.
  if (auto fonts = fw::add_fonts(assets::fonts()); !fonts)
    std::fprintf(stderr, "vantrel-workspace-shots: %s\n", fonts.error().to_string().c_str());
  const char* modes[] = {"strip", "rail"};
  for (int mode = 0; mode < 2; ++mode) {
    for (std::uint8_t palette = 0; palette < 3; ++palette) {
      for (float scale : {1.0f, 2.0f}) {
        state::Settings s;
        s.tab_position = mode ? state::TabPosition::Left : state::TabPosition::Top;
        app.set_global(s);
        theme::set_current(palette);
        fw::ScreenshotOptions o;
        o.size = {1100, 640};
        o.scale = scale;
        o.frames = 3;
        o.settle = std::chrono::milliseconds(argc > 2 ? 1500 : 0);
        QImage img = fw::render_view(app, o, [&](fw::Window& window, fw::App& app) {
          workspace::Init init;
          init.auto_fetch = false;
          auto ws = workspace::create(window, app, init);
          ws.update(app, [&](workspace::Workspace& w, fw::Context<workspace::Workspace>& cx) {
            for (int i = 2; i < argc; ++i) workspace::open_repo(w, cx, argv[i], git::Repo::open(argv[i]), i == 2);
            workspace::push_toast(w, cx, "Couldn't open nope", "It doesn't exist or isn't a folder");
            w.toasts.back().path = "/home/person/projects/nope";
          });
          return fw::make_view(ws);
        });
        std::string name = out + "/" + modes[mode] + "-p" + std::to_string(palette) + "-x" +
                           std::to_string(int(scale)) + ".png";
        if (!fw::save_png(img, name)) return 1;
      }
    }
  }
  return 0;
}
