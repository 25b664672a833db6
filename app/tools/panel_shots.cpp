// Renders the command palette (with a query, so matches are marked) and the
// settings panel over the Workspace on the repository given (or none), in
// each palette, at scale 1 and 2, as PNG files in the folder given first:
// vantrel-panel-shots OUT [REPO].

#include <QImage>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "assets/assets.h"
#include "command_palette/command_palette.h"
#include "framework/platform_services.h"
#include "framework/screenshot.h"
#include "keymap/keymap.h"
#include "settings/settings_panel.h"
#include "theme/theme.h"
#include "workspace/workspace.h"

namespace {

// The predicate never holds, so the loop is left only when the time is up. Callers use it as a
// fixed wait during which the app keeps working, and the result of the wait is of no interest.
void run_for(fw::App& app, std::chrono::milliseconds d) { (void)app.run_until([] { return false; }, d); }

// Sends one key as a user would: a frame is drawn first, so the key meets a window that already
// shows what the previous key changed. A stroke that doesn't parse is dropped without a message,
// and the picture then lacks its effect.
void key(fw::App& app, fw::Window& w, std::string_view stroke, std::string_view typed = {}) {
  (void)fw::render_window(w);
  auto k = fw::Keystroke::parse(stroke);
  if (!k) return;
  // Only keys that enter text carry a character; for "down" or "escape" the keystroke stays as
  // parsed.
  if (!typed.empty()) k->key_char = std::string(typed);
  w.handle_key_down(fw::KeyDownEvent{*k});
  // Effects queued by the key run here, before the caller sends another key or takes a picture.
  app.flush_effects();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: vantrel-panel-shots OUT [REPO]\n");
    return 2;
  }
  std::string out = argv[1];
  fw::App app;
  app.set_asset_source(std::make_shared<assets::Assets>());
  if (auto fonts = fw::add_fonts(assets::fonts()); !fonts)
    std::fprintf(stderr, "vantrel-panel-shots: %s\n", fonts.error().to_string().c_str());
  keymap::install(app);
  app.set_global(workspace::PanelMakers{settings_view::make, command_palette::make});
  // The index picks the theme and also ends up in the file name: 0 is dark, 1 light, 2 high
  // contrast.
  for (std::uint8_t palette = 0; palette < 3; ++palette) {
    for (float scale : {1.0f, 2.0f}) {
      state::Settings s;
      // The stored choice and the current theme below are set from the same index, so the settings
      // panel shows the theme it is drawn in.
      s.theme = palette == 0 ? state::ThemeChoice::Dark
                             : palette == 1 ? state::ThemeChoice::Light : state::ThemeChoice::HighContrast;
      app.set_global(s);
      theme::set_current(palette);
      fw::WindowOptions options;
      options.show = false;
      options.size = {1100, 760};
      options.scale_factor = scale;
      // Filled inside the window's builder and kept out here, because the settings panel is
      // reached through the workspace later on.
      std::optional<fw::Entity<workspace::Workspace>> root;
      fw::WindowHandle handle = fw::open_window(app, options, [&](fw::Window& window, fw::App& app) {
        workspace::Init init;
        init.auto_fetch = false;
        auto ws = workspace::create(window, app, init);
        root = ws;
        if (argc > 2)
          ws.update(app, [&](workspace::Workspace& w, fw::Context<workspace::Workspace>& cx) {
            workspace::open_repo(w, cx, argv[2], git::Repo::open(argv[2]), true);
          });
        return fw::make_view(ws);
      });
      fw::Window& w = *handle.get();
      // A repository gets 1.5 s to load before the first key; an empty workspace has less to wait
      // for.
      run_for(app, std::chrono::milliseconds(argc > 2 ? 1500 : 100));
      // Palette 1 at scale 2 gives "-p1-x2.png".
      std::string suffix = "-p" + std::to_string(palette) + "-x" + std::to_string(int(scale)) + ".png";

      key(app, w, "ctrl-k");
      // Each letter goes in as a stroke of its own, with the same letter as its text, so the query
      // grows as it does under typing.
      for (char c : std::string("re")) key(app, w, std::string(1, c), std::string(1, c));
      key(app, w, "down");
      run_for(app, std::chrono::milliseconds(50));
      (void)fw::render_window(w);
      if (!fw::save_png(fw::render_window(w), out + "/palette" + suffix)) return 1;
      key(app, w, "escape");

      key(app, w, "ctrl-,");
      run_for(app, std::chrono::milliseconds(600));
      (void)fw::render_window(w);
      if (!fw::save_png(fw::render_window(w), out + "/settings" + suffix)) return 1;
      // The lower half of the list.
      if (const auto& view = root->read(app).settings_panel)
        if (auto panel = view->entity().downcast<settings_view::SettingsPanel>()) {
          // Offsets run from 0 at the top to minus the maximum at the end: with 400 px of overflow
          // the list is set to -400. The maximum depends on the laid-out list, so this follows the
          // renders above.
          const fw::ScrollHandle& scroll = panel->read(app).scroll_handle;
          scroll.set_offset({0, -scroll.max_offset().height});
        }
      (void)fw::render_window(w);
      if (!fw::save_png(fw::render_window(w), out + "/settings-end" + suffix)) return 1;
      key(app, w, "escape");
      // The local hold on the workspace is given up before its window closes, and the short run
      // after that lets the app deal with the closing before the next window opens.
      root.reset();
      w.close();
      run_for(app, std::chrono::milliseconds(20));
    }
  }
  return 0;
}
