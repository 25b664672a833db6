#include "workspace/workspace.h"

#include <algorithm>
#include <atomic>

#include "assets/assets.h"
#include "base/utf8.h"
#include "framework/div.h"
#include "framework/platform_services.h"
#include "framework/text_element.h"
#include "framework/timer.h"
#include "git/program.h"
#include "i18n/i18n.h"
#include "state/save.h"
#include "theme/theme.h"
#include "workspace/auto_fetch.h"

namespace workspace {

namespace fs = std::filesystem;

namespace {

// The error's text for a toast whose path line shows the folder: the folder
// is said as "It".
std::string failure_detail(const Error& error, const fs::path& path) {
  std::string text = error.to_string();
  std::string shown = utf8::lossy(path.native());
  if (shown.empty()) return text;
  std::string out;
  std::size_t pos = 0;
  while (true) {
    std::size_t at = text.find(shown, pos);
    if (at == std::string::npos) break;
    out.append(text, pos, at - pos);
    out += "It";
    pos = at + shown.size();
  }
  out.append(text, pos);
  return out;
}

// UI colour k of the current palette.
fw::Hsla ui(std::size_t k) {
  const theme::Color& c = theme::current().ui(k);
  return fw::Hsla::from_rgba(fw::Rgba{c.r, c.g, c.b, c.a});
}
fw::Hsla background() { return ui(0); }
fw::Hsla surface() { return ui(2); }
fw::Hsla raised() { return ui(4); }
fw::Hsla border() { return ui(8); }
fw::Hsla text_color() { return ui(10); }
fw::Hsla muted() { return ui(11); }
fw::Hsla faint() { return ui(12); }
fw::Hsla accent() { return ui(13); }
fw::Hsla error_color() { return ui(35); }
fw::Hsla hover() { return ui(5); }

fw::AnyElement render_toast(const Toast& t) {
  std::vector<fw::AnyElement> lines;
  lines.push_back(fw::div().child(t.title).into_element());
  if (t.detail) lines.push_back(fw::div().text_size(11.5f).text_color(muted()).child(*t.detail).into_element());
  if (t.path)
    lines.push_back(fw::div()
                        .font_family(std::string(assets::MONO_FAMILY))
                        .text_size(11)
                        .text_color(faint())
                        .child(*t.path)
                        .into_element());
  auto column = fw::div().flex_1().flex_col().gap(3).children(std::move(lines));
  return fw::div()
      .id(fw::ElementId("toast", t.id))
      .w_px(400)
      .flex_row()
      .gap(10)
      .p(10)
      .rounded(8)
      .bg(raised())
      .border(1)
      .border_color((t.info ? accent() : error_color()).opacity(0.5f))
      .text_size(12.5f)
      .child(std::move(column))
      .into_element();
}

}  // namespace

std::uint8_t palette_index(state::ThemeChoice theme, bool system_is_light) {
  switch (theme) {
    case state::ThemeChoice::Dark: return 0;
    case state::ThemeChoice::Light: return 1;
    case state::ThemeChoice::HighContrast: return 2;
    case state::ThemeChoice::System: return system_is_light ? 1 : 0;
  }
  return 0;
}

void apply_palette(const state::Settings& settings) {
  bool light = settings.theme == state::ThemeChoice::System && fw::system_appearance() == fw::Appearance::Light;
  theme::ACTIVE_PALETTE.store(palette_index(settings.theme, light));
}

std::string window_title(const Workspace& ws, const fw::App& app) {
  if (ws.active < ws.tabs.size()) {
    std::string name = ws.tabs[ws.active].read(app).display_name();
    if (!name.empty()) return i18n::t("window-title", {{"repo", name}});
  }
  return i18n::t("app-name");
}

void refresh_title(Workspace& ws, const fw::App& app) {
  std::string title = window_title(ws, app);
  ws.window.update([&](fw::Window& w) { w.set_title(title); });
}

void focus_active_tab(Workspace& ws, fw::App& app) {
  fw::FocusHandle target =
      ws.active < ws.tabs.size() ? ws.tabs[ws.active].read(app).focus_handle : ws.focus_handle;
  ws.window.update([&](fw::Window& w) { target.focus(w); });
}

void update_tab_activity(Workspace& ws, fw::App& app) {
  for (std::size_t i = 0; i < ws.tabs.size(); ++i) repo_view::set_active(ws.tabs[i], i == ws.active, app);
}

void clamp_active(Workspace& ws) { ws.active = ws.tabs.empty() ? 0 : std::min(ws.active, ws.tabs.size() - 1); }

void activate_tab(Workspace& ws, fw::Context<Workspace>& cx, std::size_t index) {
  if (index >= ws.tabs.size()) return;
  ws.active = index;
  update_tab_activity(ws, cx.app());
  refresh_title(ws, cx.app());
  focus_active_tab(ws, cx.app());
  state::save(ws, cx.app());
  cx.notify();
}

void show_toast(Workspace& ws, fw::Context<Workspace>& cx, std::string title, std::optional<std::string> detail) {
  std::uint64_t id = ws.next_toast_id++;
  ws.toasts.push_back(Toast{id, std::move(title), std::move(detail), std::nullopt, false});
  cx.notify();
  cx.spawn([id](fw::WeakEntity<Workspace> weak, fw::App& app) -> fw::Task<void> {
      co_await fw::timer(std::chrono::seconds(8));
      weak.update(app, [&](Workspace& ws, fw::Context<Workspace>& cx) {
        std::erase_if(ws.toasts, [&](const Toast& t) { return t.id == id; });
        cx.notify();
      });
    }).detach();
}

void open_repo(Workspace& ws, fw::Context<Workspace>& cx, const fs::path& path, Result<git::Repo> result,
               bool activate) {
  fw::App& app = cx.app();
  if (!result) {
    std::string name = utf8::lossy(path.filename().native());
    if (name.empty()) name = utf8::lossy(path.native());
    std::string title = i18n::t(activate ? "toast-open-failed" : "toast-reopen-failed", {{"name", name}});
    show_toast(ws, cx, std::move(title), failure_detail(result.error(), path));
    ws.toasts.back().path = utf8::lossy(path.native());
    cx.notify();
    return;
  }
  git::Repo repo = std::move(*result);
  for (std::size_t i = 0; i < ws.tabs.size(); ++i) {
    if (ws.tabs[i].read(app).repo.top == repo.top) {
      if (activate) activate_tab(ws, cx, i);
      return;
    }
  }
  fs::path common = repo.common_dir;
  Tab view = repo_view::new_view(std::move(repo), app);
  cx.template subscribe<repo_view::FetchSucceeded>(
        view, [common](Workspace& ws, const Tab&, const repo_view::FetchSucceeded&, fw::Context<Workspace>&) {
          ws.auto_fetch_blocked.erase(common);
        })
      .detach();
  std::size_t position = ws.tabs.size();
  if (activate) {
    for (std::size_t i = ws.tabs.size(); i-- > 0;) {
      if (ws.tabs[i].read(app).repo.common_dir == common) {
        position = i + 1;
        break;
      }
    }
  }
  ws.tabs.insert(ws.tabs.begin() + static_cast<std::ptrdiff_t>(position), std::move(view));
  if (activate) {
    activate_tab(ws, cx, position);
  } else {
    update_tab_activity(ws, app);
    refresh_title(ws, app);
  }
  cx.notify();
}

void check_git(Workspace& ws, fw::Context<Workspace>& cx) {
  ws.git_check = cx.spawn([](fw::WeakEntity<Workspace> weak, fw::App& app) -> fw::Task<void> {
    bool runs = co_await app.background_spawn([] { return git::git_runs(); });
    weak.update(app, [&](Workspace& ws, fw::Context<Workspace>& cx) {
      ws.git_missing = !runs;
      cx.notify();
    });
  });
}

fw::Entity<Workspace> create(fw::Window& window, fw::App& app, Init init) {
  return app.new_entity<Workspace>([&](fw::Context<Workspace>& cx) {
    Workspace ws;
    ws.window = window.handle();
    ws.active = init.active;
    ws.rail_width = init.rail_width;
    ws.sidebar_width = init.sidebar_width;
    ws.sidebar_hidden = init.sidebar_hidden;
    ws.applied_git_path = init.git_path;
    check_git(ws, cx);
    if (init.auto_fetch)
      ws.auto_fetch = cx.spawn([](fw::WeakEntity<Workspace> weak, fw::App& app) -> fw::Task<void> {
        co_await auto_fetch::run(weak, app);
      });
    ws.subscriptions.push_back(cx.template observe_global<state::Settings>([](Workspace& ws, fw::Context<Workspace>& cx) {
      const state::Settings& s = state::Settings::global(cx.app());
      apply_palette(s);
      if (s.git_path != ws.applied_git_path) {
        ws.applied_git_path = s.git_path;
        git::set_git_path(s.git_path);
        check_git(ws, cx);
      }
      state::save(ws, cx.app());
      cx.notify();
    }));
    ws.subscriptions.push_back(fw::observe_system_appearance(app, [weak = cx.weak_entity()](fw::App& app) {
      weak.update(app, [](Workspace&, fw::Context<Workspace>& cx) {
        std::uint8_t before = theme::ACTIVE_PALETTE.load();
        if (auto* s = cx.try_global<state::Settings>()) apply_palette(*s);
        if (theme::ACTIVE_PALETTE.load() != before) cx.notify();
      });
    }));
    auto save = [](Workspace& ws, fw::Context<Workspace>& cx) { state::save(ws, cx.app()); };
    ws.subscriptions.push_back(cx.template observe_global<state::CommitDrafts>(save));
    ws.subscriptions.push_back(cx.template observe_global<state::OneBranchRepos>(save));
    return ws;
  });
}

fw::AnyElement Workspace::render(fw::Window& window, fw::Context<Workspace>& cx) {
  fw::App& app = cx.app();
  std::vector<fw::AnyElement> entries;
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    bool is_active = i == active;
    entries.push_back(fw::div()
                                     .id(fw::ElementId("tab", static_cast<std::uint64_t>(i)))
                                     .h_px(28)
                                     .p_x(8)
                                     .flex_row()
                                     .items_center()
                                     .rounded(6)
                                     .text_ellipsis()
                                     .text_color(is_active ? text_color() : muted())
                                     .when(is_active, [](fw::Div&& d) -> fw::Div&& { return std::move(d).bg(hover()); })
                                     .child(tabs[i].read(app).display_name())
                                     .into_element());
  }
  auto rail = fw::div()
                  .w_px(rail_width)
                  .flex_shrink_0()
                  .flex_col()
                  .gap(2)
                  .p(8)
                  .bg(surface())
                  .border_r(1)
                  .border_color(border())
                  .children(std::move(entries));
  fw::AnyElement content;
  if (active < tabs.size()) {
    content = fw::make_view(tabs[active]).into_element();
  } else {
    std::vector<fw::AnyElement> lines;
    if (git_missing) {
      lines.push_back(fw::div().text_color(muted()).child(i18n::t("empty-git-missing")).into_element());
    } else {
      lines.push_back(fw::div().text_color(muted()).child(i18n::t("empty-tagline")).into_element());
      lines.push_back(fw::div().text_color(accent()).child(i18n::t("empty-open")).into_element());
    }
    content = fw::div().size_full().flex_col().items_center().justify_center().gap(8).children(std::move(lines)).into_element();
  }
  std::vector<fw::AnyElement> notes;
  for (const Toast& t : toasts) notes.push_back(render_toast(t));
  auto stack = fw::div().absolute().right_px(16).bottom_px(16).flex_col().gap(8).children(std::move(notes));
  return fw::div()
      .id("workspace")
      .track_focus(focus_handle)
      .key_context("Workspace")
      .size_full()
      .relative()
      .flex_col()
      .bg(background())
      .text_color(text_color())
      .text_size(13)
      .child(fw::div()
                 .h_px(38)
                 .flex_shrink_0()
                 .flex_row()
                 .items_center()
                 .justify_center()
                 .border_b(1)
                 .border_color(border())
                 .window_control_area(fw::WindowControlArea::Drag)
                 .child(window.title()))
      .child(fw::div().flex_1().min_h(fw::Length::px(0)).flex_row().child(std::move(rail)).child(
          fw::div().flex_1().min_w(fw::Length::px(0)).child(std::move(content))))
      .child(std::move(stack))
      .into_element();
}

}  // namespace workspace
