/*
 * Drives a hidden workspace window with synthetic mouse and key events, so a test acts on the
 * interface as it is laid out. Each input method draws a frame first, which keeps the positions it
 * works with current, and a click by id goes through bounds() to a point. The constructor sets up
 * the app globals, fonts, keymap and tab; loaded() then waits for the tab's data.
 */
#include "repo_view/testing/tab_window.h"

#include <QImage>

#include "assets/assets.h"
#include "diff_view/diff_view.h"
#include "framework/screenshot.h"
#include "keymap/keymap.h"
#include "testing/run_until.h"
#include "testing/temp_repo.h"

namespace app_testing {

fw::Point center(fw::Bounds b) { return {b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2}; }

TabWindow::TabWindow(fw::App& app, const std::filesystem::path& repo, fw::Size size, float scale) : app_(app) {
  // Settings and assets are filled in only when missing, so a test can install its own before it
  // builds the window.
  if (!app.has_global<state::Settings>()) app.set_global(state::Settings{});
  if (!app.asset_source()) app.set_asset_source(std::make_shared<assets::Assets>());
  fw::use_deterministic_fonts();
  (void)fw::add_fonts(assets::fonts());
  keymap::install(app);
  fw::WindowOptions options;
  options.show = false;
  options.size = size;
  options.scale_factor = scale;
  handle_ = fw::open_window(app, options, [&](fw::Window& window, fw::App& app) {
    workspace::Init init;
    init.auto_fetch = false;
    ws_ = workspace::create(window, app, init);
    return fw::make_view(ws_);
  });
  // Lookups by id in bounds() rely on this recording.
  window().record_element_bounds(true);
  ws_.update(app, [&](workspace::Workspace& w, fw::Context<workspace::Workspace>& cx) {
    workspace::open_repo(w, cx, repo, git::Repo::open(repo), true);
  });
}

TabWindow::~TabWindow() { close_windows(app_); }

bool TabWindow::loaded() {
  return run_until(app_, [&] {
    const repo_view::RepoView& v = view();
    return v.meta.loaded && !v.reload_pending && v.loaded_target.has_value() && v.diff_view.read(app_).model;
  });
}

void TabWindow::frame() { (void)fw::render_window(window()); }

std::optional<fw::Bounds> TabWindow::bounds(std::string_view id) {
  frame();
  return window().element_bounds(id);
}

void TabWindow::click(fw::Point p) {
  frame();
  window().handle_mouse_move({p, std::nullopt, {}});
  window().handle_mouse_down({fw::MouseButton::Left, p, {}, 1, false});
  window().handle_mouse_up({fw::MouseButton::Left, p, {}, 1});
}

bool TabWindow::click(std::string_view id) {
  auto b = bounds(id);
  if (!b) return false;
  click(center(*b));
  return true;
}

void TabWindow::right_click(fw::Point p) {
  frame();
  window().handle_mouse_move({p, std::nullopt, {}});
  window().handle_mouse_down({fw::MouseButton::Right, p, {}, 1, false});
  window().handle_mouse_up({fw::MouseButton::Right, p, {}, 1});
  app_.flush_effects();
}

bool TabWindow::key(std::string_view keystroke) {
  frame();
  auto ks = fw::Keystroke::parse(keystroke);
  if (!ks) return false;
  bool handled = window().handle_key_down({*ks, false});
  app_.flush_effects();
  return handled;
}

void TabWindow::type(std::string_view text) {
  frame();
  std::size_t i = 0;
  while (i < text.size()) {
    // Grows over UTF-8 continuation bytes (10xxxxxx), so a two-byte letter gives n = 2 and goes
    // out as one key press.
    std::size_t n = 1;
    while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
    std::string ch(text.substr(i, n));
    std::string name = ch == " " ? "space" : ch;
    // 'A' is 65 and 65 + 32 = 97 is 'a', so a capital A is sent as shift-a.
    if (n == 1 && ch[0] >= 'A' && ch[0] <= 'Z') name = "shift-" + std::string(1, static_cast<char>(ch[0] + 32));
    auto ks = fw::Keystroke::parse(n == 1 ? name : std::string("a"));
    // Multi-byte characters and names that do not parse borrow the key "a"; key_char below carries
    // the real text.
    if (!ks) ks = fw::Keystroke::parse("a");
    if (ks) {
      ks->key_char = ch;
      window().handle_key_down({*ks, false});
    }
    app_.flush_effects();
    i += n;
  }
}

}  // namespace app_testing
