/*
 * Keeps the window's list of repository tabs and the state drawn around them: toasts, the settings
 * panel, the command palette, the sidebar and the numbers shown on tabs. Switching, opening in
 * front and closing tabs meet in show_tab, which sets the active index, moves the keyboard,
 * updates the title and saves. The order matters there: keep_tab_focus has to run while the old
 * tab is still in front, and show_tab after it. Overlays share one remembered focus,
 * focus_before_overlay, taken as they open and given back or dropped as they close. Background
 * work and observers hold the workspace weakly and come back to it through update. create builds
 * the workspace and wires those observers up.
 */
#include "workspace/workspace.h"

#include <algorithm>

#include "base/utf8.h"
#include "diff_view/diff_view.h"
#include "framework/timer.h"
#include "git/program.h"
#include "i18n/i18n.h"
#include "main/version.h"
#include "state/save.h"
#include "theme/theme.h"
#include "ui/color.h"
#include "ui/scrollbar.h"
#include "workspace/auto_fetch.h"

namespace workspace {

namespace fs = std::filesystem;

namespace {

// Paths compared component by component: "\\" and "/" are one separator, and
// repeated or trailing separators make no difference.
bool same_path(const fs::path& a, const fs::path& b) {
  // The comparison is of text alone: letter case counts, and "." parts or symbolic links are not
  // resolved. "a\b//c/" and "a/b/c" both become {"a", "b", "c"}.
  auto parts = [](const fs::path& p) {
    std::string s = p.string();
    std::replace(s.begin(), s.end(), '\\', '/');
    std::vector<std::string> out;
    for (const auto& c : fs::path(s)) {
      std::string t = c.string();
      // A "/" is kept just as the first part, so an absolute path stays apart from a relative one:
      // "/a/b" gives {"/", "a", "b"}, "a/b" gives {"a", "b"}.
      if (!t.empty() && t != "/") out.push_back(t);
      else if (out.empty() && t == "/") out.push_back(t);
    }
    return out;
  };
  return parts(a) == parts(b);
}

}  // namespace

Workspace::Workspace()
    : tab_menu_scrollbar(std::make_shared<ui::ScrollbarState>()), rail_scrollbar(std::make_shared<ui::ScrollbarState>()) {}
Workspace::~Workspace() = default;
Workspace::Workspace(Workspace&&) noexcept = default;
Workspace& Workspace::operator=(Workspace&&) noexcept = default;

// Shortens an error text for a toast by putting "It" where the folder's path stands whole. For the
// folder "/r", "/r is locked" becomes "It is locked", while "/r/.git/config: bad" is left as it
// was.
std::string failure_detail(const Error& error, const fs::path& path) {
  std::string text = error.to_string();
  std::string shown = utf8::lossy(path.native());
  // An empty search text would be found at each position without moving forward, and the loop
  // below would never end.
  if (shown.empty()) return text;
  std::string out;
  std::size_t pos = 0;
  while (true) {
    std::size_t at = text.find(shown, pos);
    if (at == std::string::npos) break;
    std::size_t end = at + shown.size();
    // The folder stands whole when the text goes on with nothing, a space or
    // a colon; inside a longer path (".../r/.git/config") it stays.
    bool whole = end == text.size() || text[end] == ' ' || text[end] == ':';
    // The text between the last match and this one is copied unchanged; the search then goes on
    // behind the match, so what was put in is not searched again.
    out.append(text, pos, at - pos);
    out += whole ? std::string("It") : shown;
    pos = end;
  }
  out.append(text, pos);
  return out;
}

// Maps the setting to the index handed to theme::set_current: 0 dark, 1 light, 2 high contrast.
// system_is_light counts for the System choice alone.
std::uint8_t palette_index(state::ThemeChoice theme, bool system_is_light) {
  switch (theme) {
    case state::ThemeChoice::Dark: return 0;
    case state::ThemeChoice::Light: return 1;
    case state::ThemeChoice::HighContrast: return 2;
    case state::ThemeChoice::System: return system_is_light ? 1 : 0;
  }
  // Reached just for a value outside the enumerators; it falls back to the dark palette.
  return 0;
}

// Returns the value set_current gave back, which the appearance observer in create compares with
// the active palette to decide whether to draw again.
std::uint8_t apply_palette(const state::Settings& settings) {
  bool light = settings.theme == state::ThemeChoice::System && fw::system_appearance() == fw::Appearance::Light;
  // The palette has to be switched before theme::current() is read below, or the prompt would get
  // the colours of the old one.
  const std::uint8_t before = theme::set_current(palette_index(settings.theme, light));
  // The folder prompt and the warnings are drawn in the same palette.
  const theme::Theme& t = theme::current();
  fw::PromptPalette p;
  p.window = ui::hsla(t.elevated_background);
  p.text = ui::hsla(t.text_color);
  p.field = ui::hsla(t.background);
  p.field_text = ui::hsla(t.text_color);
  p.button = ui::hsla(t.hover_background);
  p.button_text = ui::hsla(t.text_color);
  p.border = ui::hsla(t.control_border);
  p.highlight = ui::hsla(t.accent_color);
  p.highlight_text = ui::hsla(t.on_accent);
  p.faint_text = ui::hsla(t.text_faint);
  fw::set_prompt_palette(p);
  return before;
}

// Falls back to the application's name when there is no tab at the active index or the tab's
// display name is empty.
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

// With no tab in front the workspace's own handle stays the target, so the keyboard still has a
// place to go.
void focus_active_tab(Workspace& ws, fw::App& app) {
  // The tab's keys (moving through the diff, selecting, staging) are bound in
  // its diff view's context, so the focus goes there rather than to the tab,
  // unless one of its fields had the keyboard when the tab was left: that
  // field gets it back once the tab is drawn (the diff when it is not).
  fw::FocusHandle target = ws.focus_handle;
  fw::FocusId kept = 0;
  if (ws.active < ws.tabs.size()) {
    ws.tabs[ws.active].update(app, [&](repo_view::RepoView& tab, fw::Context<repo_view::RepoView>&) {
      target = tab.diff_view ? tab.diff_view.read(app).focus_handle : tab.focus_handle;
      // Taking the kept focus also clears it, so it is given back once and a later call goes to
      // the diff again.
      kept = std::exchange(tab.kept_focus, 0);
    });
  }
  ws.window.update([&](fw::Window& w) { w.focus_when_drawn(kept, target); });
}

// Notes on a tab which of its fields has the keyboard, for focus_active_tab to give back later. It
// has to run before the active index changes or tabs are removed, because the last step relies on
// the active tab still being the old one.
void keep_tab_focus(Workspace& ws, fw::App& app) {
  fw::Window* w = ws.window.get();
  if (!w) return;
  // The keyboard is in an overlay opened over the tab drawn (or was, while a
  // command chosen in the palette runs), or in the tab.
  for (fw::FocusId focus : {ws.focus_before_overlay, w->focused()}) {
    // The focus from before the overlay is tried against the tabs first, then the window's present
    // one. The first tab that contains it keeps it and the search ends.
    for (const Tab& tab : ws.tabs) {
      const fw::FocusId inside = tab.read(app).focus_handle.id();
      if (!w->focus_contains(inside, focus)) continue;
      tab.update(app, [&](repo_view::RepoView& v, fw::Context<repo_view::RepoView>&) { v.kept_focus = focus; });
      return;
    }
  }
  // A focus given since the last frame (a tab shown a moment ago, a key
  // before its frame) is the active tab's; while an overlay is open the one
  // it took the keyboard from is (the overlay's own belongs to no tab).
  const bool overlay = ws.settings_panel || ws.command_palette;
  const fw::FocusId focus = overlay ? ws.focus_before_overlay : w->focused();
  // Reached when no tab contained either focus. A focus without a context stack is one not drawn
  // yet; one that was drawn outside the tabs is not kept.
  if (focus != 0 && !w->context_stack_of(focus) && ws.active < ws.tabs.size())
    ws.tabs[ws.active].update(app, [&](repo_view::RepoView& v, fw::Context<repo_view::RepoView>&) { v.kept_focus = focus; });
}

// Goes over all tabs so that the one left is switched off in the same pass that switches the new
// one on.
void update_tab_activity(Workspace& ws, fw::App& app) {
  for (std::size_t i = 0; i < ws.tabs.size(); ++i) repo_view::set_active(ws.tabs[i], i == ws.active, app);
}

// With three tabs an active index of 5 becomes 2. The empty case is handled apart because size() -
// 1 would wrap around at zero.
void clamp_active(Workspace& ws) { ws.active = ws.tabs.empty() ? 0 : std::min(ws.active, ws.tabs.size() - 1); }

// An id outlives moves and removals that shift indices, so callers hold on to the id and look the
// index up again when they need it.
std::optional<std::size_t> tab_index(const Workspace& ws, fw::EntityId tab) {
  for (std::size_t i = 0; i < ws.tabs.size(); ++i)
    if (ws.tabs[i].id() == tab) return i;
  return std::nullopt;
}

namespace {

// The tab in front, or none.
fw::EntityId shown_tab(const Workspace& ws) { return ws.active < ws.tabs.size() ? ws.tabs[ws.active].id() : 0; }

// The palette lists and acts on the tab it was opened over: once another
// tab (or none) is in front it closes, its focus given to the tab it kept
// (keep_tab_focus has run) or to the settings panel it was opened over.
void close_palette_of(Workspace& ws, fw::EntityId tab) {
  // The caller has already changed the active index or the list, so shown_tab gives the new front
  // tab here and `tab` the old one.
  if (!ws.command_palette || shown_tab(ws) == tab) return;
  // Cleared as it is read, since no palette is left that this focus was taken for.
  const fw::FocusId before = std::exchange(ws.focus_before_overlay, 0);
  ws.command_palette.reset();
  ws.command_palette_subscription.reset();
  // Without the settings panel nothing is focused here; the caller gives the keyboard to the tab
  // or to the workspace.
  if (fw::Window* w = ws.window.get(); w && ws.settings_panel) w->refocus(before);
}

// Shows the tab at `index` and gives it the keyboard, unless the settings
// panel is open over it: the keys stay in the panel, and the tab gets the
// keyboard when the panel closes. `before` is the tab shown until now.
void show_tab(Workspace& ws, fw::Context<Workspace>& cx, std::size_t index, fw::EntityId before) {
  if (index >= ws.tabs.size()) return;
  // Set before the calls below, which all read the active index.
  ws.active = index;
  close_palette_of(ws, before);
  update_tab_activity(ws, cx.app());
  refresh_title(ws, cx.app());
  ws.tab_menu_open = false;
  ws.scroll_to_active_tab = true;
  // With an overlay still open, the remembered focus belonged to the tab just left. Zero makes a
  // later dismissal leave it out, and focus_active_tab picks the place in the new tab.
  if (ws.settings_panel || ws.command_palette) ws.focus_before_overlay = 0;
  else focus_active_tab(ws, cx.app());
  state::save(ws, cx.app());
  cx.notify();
}

}  // namespace

// The focus is kept before show_tab changes the index. An index past the end changes nothing.
void activate_tab(Workspace& ws, fw::Context<Workspace>& cx, std::size_t index) {
  if (index >= ws.tabs.size()) return;
  keep_tab_focus(ws, cx.app());
  show_tab(ws, cx, index, shown_tab(ws));
}

void close_tab(Workspace& ws, fw::Context<Workspace>& cx, std::size_t index) {
  if (index >= ws.tabs.size()) return;
  // A tab closed behind the one in front leaves the keyboard where it is.
  if (index != ws.active) keep_tab_focus(ws, cx.app());
  // Taken before the erase, because afterwards the index may stand for another tab or for none.
  const fw::EntityId before = shown_tab(ws);
  ws.tabs.erase(ws.tabs.begin() + static_cast<std::ptrdiff_t>(index));
  std::size_t n = ws.tabs.size();
  // Closing index 1 of five tabs while 3 is active makes 2 active, the same tab as before. When
  // the active tab itself goes, its right neighbour slides into its index, or the new last tab is
  // taken if there was none.
  if (ws.active >= n) ws.active = n == 0 ? 0 : n - 1;
  else if (index < ws.active) --ws.active;
  if (n == 0) {
    // shown_tab is now 0, so an open palette closes here as well. show_tab cannot serve this case,
    // as it returns at once when there is no tab at the index.
    close_palette_of(ws, before);
    refresh_title(ws, cx.app());
    if (!ws.settings_panel) ws.window.update([&](fw::Window& w) { ws.focus_handle.focus(w); });
    state::save(ws, cx.app());
    cx.notify();
    return;
  }
  show_tab(ws, cx, ws.active, before);
  state::save(ws, cx.app());
  cx.notify();
}

namespace {

// Keeps the tabs for which keep(index) holds, then activates the first of
// the old active tab, the menu's tab, or the first tab that remains.
template <class Keep>
void close_tabs_except(Workspace& ws, fw::Context<Workspace>& cx, std::size_t index, Keep keep) {
  // Does nothing unless both the active index and the menu's index stand for a tab, since both are
  // read below.
  if (ws.active >= ws.tabs.size() || index >= ws.tabs.size()) return;
  keep_tab_focus(ws, cx.app());
  // The ids are read before the tabs are moved out: the kept tabs get new indices, and the
  // moved-from entries are dropped.
  const fw::EntityId a = ws.tabs[ws.active].id(), k = ws.tabs[index].id();
  std::vector<Tab> kept;
  for (std::size_t i = 0; i < ws.tabs.size(); ++i)
    if (keep(i)) kept.push_back(std::move(ws.tabs[i]));
  ws.tabs = std::move(kept);
  // With tabs A B C D, D active and the ones right of B closed, D is gone and B is shown at index
  // 1. Had A been active, it would stay in front at index 0.
  std::size_t next = tab_index(ws, a).value_or(tab_index(ws, k).value_or(0));
  show_tab(ws, cx, next, a);
  cx.notify();
}

}  // namespace

void close_other_tabs(Workspace& ws, fw::Context<Workspace>& cx, std::size_t index) {
  close_tabs_except(ws, cx, index, [&](std::size_t i) { return i == index; });
}

void close_tabs_to_right(Workspace& ws, fw::Context<Workspace>& cx, std::size_t index) {
  // The menu's own tab is kept too, so there is always a tab left to show.
  close_tabs_except(ws, cx, index, [&](std::size_t i) { return i <= index; });
}

// Moves the dragged tab to `index` once the pointer has passed the middle of the bounds given for
// that place, and returns true when the order changed. The axis is y for the vertical list and x
// otherwise.
bool move_dragged_tab(Workspace& ws, fw::Context<Workspace>& cx, fw::EntityId dragged, std::size_t index,
                      fw::Bounds bounds, bool vertical, fw::Point pointer) {
  // Recorded even when the pointer is outside the bounds, and redrawn just the first time, not at
  // each movement.
  if (ws.dragged_tab != dragged) {
    ws.dragged_tab = dragged;
    cx.notify();
  }
  float o = vertical ? bounds.origin.y : bounds.origin.x;
  float s = vertical ? bounds.size.height : bounds.size.width;
  float p = vertical ? pointer.y : pointer.x;
  // The start belongs to the bounds and the end does not, so a pointer on the border of two
  // adjoining tabs counts for one of them.
  if (p < o || p >= o + s) return false;
  // The dragged tab may have been closed during the drag, so it is looked up by id again.
  auto found = tab_index(ws, dragged);
  if (!found || index >= ws.tabs.size()) return false;
  std::size_t g = *found;
  float m = o + s * 0.5f;
  // Waiting for the middle keeps tabs of unequal size from swapping back and forth under a still
  // pointer. Dragging from 0 over index 2 with bounds from 200 to 300 moves the tab when the
  // pointer is past 250; dragging from the right needs less than 250.
  if (!((g < index && p > m) || (g > index && p < m))) return false;
  Tab tab = std::move(ws.tabs[g]);
  ws.tabs.erase(ws.tabs.begin() + static_cast<std::ptrdiff_t>(g));
  // After the erase, inserting at `index` puts the tab exactly at that final index in both
  // directions.
  ws.tabs.insert(ws.tabs.begin() + static_cast<std::ptrdiff_t>(index), std::move(tab));
  std::size_t& a = ws.active;
  // Keeps the same tab active. Moving 0 to 2 turns an active 1 into 0; moving 3 to 1 turns an
  // active 2 into 3. Tabs outside the moved range keep their index.
  if (a == g) a = index;
  else if (g < a && a <= index) --a;
  else if (index <= a && a < g) ++a;
  state::save(ws, cx.app());
  cx.notify();
  return true;
}

// Adds a toast with no timer, so it stays until close_toast is called with the returned id. The
// toast goes to the back of the list, which callers that fill in more fields rely on.
std::uint64_t push_toast(Workspace& ws, fw::Context<Workspace>& cx, std::string title, std::optional<std::string> detail) {
  std::uint64_t id = ws.next_toast_id++;
  ws.toasts.push_back(Toast{id, std::move(title), std::move(detail), std::nullopt, false, {}});
  cx.notify();
  return id;
}

// An id that is already gone removes nothing, so the timer of a toast closed early does no harm.
// Ids come from a counter and are not positions in the list.
void close_toast(Workspace& ws, fw::Context<Workspace>& cx, std::uint64_t id) {
  std::erase_if(ws.toasts, [&](const Toast& t) { return t.id == id; });
  cx.notify();
}

void show_toast(Workspace& ws, fw::Context<Workspace>& cx, std::string title, std::optional<std::string> detail) {
  std::uint64_t id = push_toast(ws, cx, std::move(title), std::move(detail));
  // Just the id and a weak handle are held during the eight seconds; if the workspace is gone by
  // then, nothing is closed.
  cx.spawn([id](fw::WeakEntity<Workspace> weak, fw::App& app) -> fw::Task<void> {
      co_await fw::timer(std::chrono::seconds(8));
      weak.update(app, [&](Workspace& ws, fw::Context<Workspace>& cx) { close_toast(ws, cx, id); });
    }).detach();
}

namespace {

// What the strip and the rail show of a tab, read at each of their renders.
struct TabLook {
  // Compared field by field to decide on a redraw, so something newly shown of a tab in the strip
  // or rail has to be added here and in tab_look.
  std::string name, head_label;
  std::optional<std::string> branch, base, gone;
  std::size_t changed = 0;
  bool linked = false;
  friend bool operator==(const TabLook&, const TabLook&) = default;
};

TabLook tab_look(const repo_view::RepoView& v) {
  // The values follow the declaration order of TabLook, which this form of initialization depends
  // on.
  return {v.display_name(), v.head_label(),       v.meta.head_branch, v.base(),
          v.folder_gone,    v.meta.changed_files, v.is_linked_worktree};
}

}  // namespace

// Returns the id of a newly added tab, and nothing both when opening failed and when the
// repository already has a tab. restore_at is used just when `activate` is false.
std::optional<fw::EntityId> open_repo(Workspace& ws, fw::Context<Workspace>& cx, const fs::path& path,
                                      Result<git::Repo> result, bool activate, std::optional<std::size_t> restore_at) {
  fw::App& app = cx.app();
  if (!result) {
    std::string name = utf8::lossy(path.filename().native());
    // A path that ends in a separator has no file name, so the whole path is shown instead.
    if (name.empty()) name = utf8::lossy(path.native());
    std::string title = i18n::t(activate ? "toast-open-failed" : "toast-reopen-failed", {{"name", name}});
    show_toast(ws, cx, std::move(title), failure_detail(result.error(), path));
    // show_toast has just put its toast at the back, so this fills in that one.
    ws.toasts.back().path = utf8::lossy(path.native());
    cx.notify();
    return std::nullopt;
  }
  git::Repo repo = std::move(*result);
  for (std::size_t i = 0; i < ws.tabs.size(); ++i) {
    // One tab for each top folder: an open one is brought to the front or, without `activate`,
    // left where it is.
    if (ws.tabs[i].read(app).repo.top == repo.top) {
      if (activate) activate_tab(ws, cx, i);
      return std::nullopt;
    }
  }
  // Copied before the repository is moved into the view; the handlers below carry it and it also
  // decides the tab's place.
  fs::path common = repo.common_dir;
  Tab view = repo_view::new_view(std::move(repo), app);
  cx.template subscribe<repo_view::RepoViewEvent>(
        view, [common](Workspace& ws, const Tab&, const repo_view::RepoViewEvent& e, fw::Context<Workspace>& cx) {
          on_repo_view_event(ws, cx, common, e);
        })
      .detach();
  cx.template subscribe<repo_view::FetchSucceeded>(
        view, [common](Workspace& ws, const Tab&, const repo_view::FetchSucceeded&, fw::Context<Workspace>&) {
          // A fetch that succeeded lifts the block for the common folder, and with it for all tabs
          // that share that folder.
          ws.auto_fetch_blocked.erase(common);
        })
      .detach();
  // A tab's view draws only itself again when it changes (and a tab in the
  // background not even that): its entry in the strip or the rail is drawn
  // again when what it shows of the tab changed.
  cx.template observe(view, [seen = std::optional<TabLook>()](Workspace&, const Tab& tab,
                                                              fw::Context<Workspace>& cx) mutable {
      TabLook now = tab_look(tab.read(cx.app()));
      // `seen` starts empty, so the first change always redraws; after that a change that leaves
      // these values alone is ignored.
      if (seen == now) return;
      seen = std::move(now);
      cx.notify();
    })
      .detach();
  std::size_t position = ws.tabs.size();
  if (activate) {
    // Searching from the end finds the last tab with the same common folder and places the new one
    // right after it, so worktrees of one repository sit together. With A1 A2 B open, a further A
    // goes to index 2; with no relative it goes to the end.
    for (std::size_t i = ws.tabs.size(); i-- > 0;) {
      if (ws.tabs[i].read(app).repo.common_dir == common) {
        position = i + 1;
        break;
      }
    }
  }
  if (!activate && restore_at) {
    // The wanted place is cut to the present size. Inserting at or before the active tab moves
    // that tab one up, so 1 becomes 2. An active index that no tab fills yet is left alone.
    position = std::min(*restore_at, ws.tabs.size());
    if (position <= ws.active && ws.active < ws.tabs.size()) ++ws.active;
  }
  fw::EntityId id = view.id();
  ws.tabs.insert(ws.tabs.begin() + static_cast<std::ptrdiff_t>(position), std::move(view));
  if (activate) {
    activate_tab(ws, cx, position);
  } else {
    // A tab added without `activate` takes no keyboard and does not save; the flags are set again
    // because indices may have shifted.
    update_tab_activity(ws, app);
    refresh_title(ws, app);
  }
  cx.notify();
  return id;
}

void probe_repo(Workspace& ws, fw::Context<Workspace>& cx, const fs::path& path) {
  open_repo(ws, cx, path, git::Repo::open(path), true);
}

void prompt_open_repo(Workspace& ws, fw::Context<Workspace>& cx) {
  fw::PathPrompt p;
  p.files = false;
  p.directories = true;
  p.multiple = true;
  p.prompt = i18n::t("open-repo-prompt");
  ws.window.update([&](fw::Window& w) { p.parent = w.qwindow(); });
  auto answer = ws.platform.prompt_for_paths(std::move(p));
  cx.spawn([answer = std::move(answer)](fw::WeakEntity<Workspace> weak, fw::App& app) mutable -> fw::Task<void> {
      auto chosen = co_await std::move(answer);
      // The answer has two layers, and an empty one of either kind ends the task with nothing
      // opened.
      if (!chosen || !*chosen) co_return;
      weak.update(app, [&](Workspace& ws, fw::Context<Workspace>& cx) {
        // The folders are opened in order, each brought to the front in turn, so the last one that
        // opens or was already open ends up active.
        for (const std::string& folder : **chosen) probe_repo(ws, cx, fs::path(folder));
        state::save(ws, cx.app());
      });
    }).detach();
}

void check_git(Workspace& ws, fw::Context<Workspace>& cx) {
  // The test runs on a background task and the flag is set back on the workspace. The slot holds
  // one task, so a new check takes the place of the one before.
  ws.git_check = cx.spawn([](fw::WeakEntity<Workspace> weak, fw::App& app) -> fw::Task<void> {
    auto job = app.background_spawn([] { return git::git_runs(); });
    bool runs = co_await job;
    weak.update(app, [&](Workspace& ws, fw::Context<Workspace>& cx) {
      ws.git_missing = !runs;
      cx.notify();
    });
  });
}

void on_repo_view_event(Workspace& ws, fw::Context<Workspace>& cx, const fs::path&,
                        const repo_view::RepoViewEvent& event) {
  using Kind = repo_view::RepoViewEvent::Kind;
  switch (event.kind) {
    case Kind::OpenRepo:
      probe_repo(ws, cx, event.path);
      // Saved here as well, since a failed open or a repository already found does not save inside
      // open_repo itself.
      state::save(ws, cx.app());
      break;
    case Kind::FetchFinished:
      // The background fetch waits for its own fetches; nothing to forget.
      break;
    case Kind::WatchLimitReached:
      // The warning comes once for this workspace, however many tabs report the limit.
      if (ws.watch_limit_warned) break;
      ws.watch_limit_warned = true;
      // push_toast is used rather than show_toast so that the command stays readable until the
      // toast is closed.
      push_toast(ws, cx, i18n::t("toast-watch-limit"),
                 i18n::t("toast-watch-limit-detail", {{"command", "sudo sysctl fs.inotify.max_user_watches=524288"}}));
      break;
    case Kind::ShowSidebar:
      if (!ws.sidebar_hidden) break;
      ws.sidebar_hidden = false;
      state::save(ws, cx.app());
      cx.notify();
      break;
  }
}

namespace {

// Closes an overlay view and hands the focus back to the active tab.
void close_overlay(Workspace& ws, fw::Context<Workspace>& cx, std::optional<fw::AnyView>& view, fw::Subscription& sub) {
  // focus_before_overlay is left alone here: dismiss_overlay has taken it already, and
  // on_palette_event still needs it after this call.
  view.reset();
  sub.reset();
  focus_active_tab(ws, cx.app());
  cx.notify();
}

// The window's focus, as an overlay opens over it.
fw::FocusId focused_now(const Workspace& ws) {
  fw::Window* w = ws.window.get();
  return w ? w->focused() : 0;
}

}  // namespace

// Closes an overlay without a choice. The old focus is taken first and asked for last, after
// close_overlay has focused the active tab, so that it wins over the tab's default.
void dismiss_overlay(Workspace& ws, fw::Context<Workspace>& cx, std::optional<fw::AnyView>& view, fw::Subscription& sub) {
  const fw::FocusId before = std::exchange(ws.focus_before_overlay, 0);
  close_overlay(ws, cx, view, sub);
  if (fw::Window* w = ws.window.get()) w->refocus(before);
}

namespace {

// Shows a hidden sidebar and saves.
void show_sidebar(Workspace& ws, fw::Context<Workspace>& cx) {
  if (!ws.sidebar_hidden) return;
  ws.sidebar_hidden = false;
  state::save(ws, cx.app());
}

}  // namespace

void on_settings_panel_closed(Workspace& ws, fw::Context<Workspace>& cx) {
  dismiss_overlay(ws, cx, ws.settings_panel, ws.settings_panel_subscription);
}

void toggle_settings_panel(Workspace& ws, fw::Context<Workspace>& cx) {
  if (ws.settings_panel) {
    on_settings_panel_closed(ws, cx);
    return;
  }
  // Without a registered maker the panel does not open, and the remembered focus is not touched.
  auto* makers = cx.template try_global<PanelMakers>();
  if (!makers || !makers->settings_panel) return;
  // Read before the panel is made and shown, while the window's focus is still the one to come
  // back to.
  ws.focus_before_overlay = focused_now(ws);
  fw::AnyView view = makers->settings_panel(ws, cx.app());
  fw::WeakEntity<Workspace> weak = cx.weak_entity();
  // The handler holds the workspace weakly, because the workspace itself owns this subscription.
  ws.settings_panel_subscription =
      cx.app().subscribe_any<SettingsPanelClosed>(view.entity(), [weak](const SettingsPanelClosed&, fw::App& app) {
        weak.update(app, [](Workspace& ws, fw::Context<Workspace>& cx) { on_settings_panel_closed(ws, cx); });
      });
  ws.settings_panel = std::move(view);
  cx.notify();
}

void open_command_palette(Workspace& ws, fw::Context<Workspace>& cx) {
  // A second call while the palette is open closes it, which makes the same command a toggle.
  if (ws.command_palette) {
    dismiss_overlay(ws, cx, ws.command_palette, ws.command_palette_subscription);
    return;
  }
  auto* makers = cx.template try_global<PanelMakers>();
  if (!makers || !makers->command_palette) return;
  ws.focus_before_overlay = focused_now(ws);
  fw::AnyView view = makers->command_palette(ws, cx.app());
  fw::WeakEntity<Workspace> weak = cx.weak_entity();
  ws.command_palette_subscription =
      cx.app().subscribe_any<PaletteEvent>(view.entity(), [weak](const PaletteEvent& e, fw::App& app) {
        weak.update(app, [&](Workspace& ws, fw::Context<Workspace>& cx) { on_palette_event(ws, cx, e); });
      });
  ws.command_palette = std::move(view);
  cx.notify();
}

void on_palette_event(Workspace& ws, fw::Context<Workspace>& cx, const PaletteEvent& e) {
  // The event's data is copied first: closing drops the subscription that
  // delivers it.
  PaletteEvent event = e;
  if (event.kind == PaletteEvent::Dismissed) {
    dismiss_overlay(ws, cx, ws.command_palette, ws.command_palette_subscription);
    return;
  }
  // Not dismiss_overlay: the active tab gets the keyboard, and the focus from before the palette
  // is kept for the command below.
  close_overlay(ws, cx, ws.command_palette, ws.command_palette_subscription);
  if (event.kind == PaletteEvent::Command && event.action) {
    // Until the command has run, what had the keyboard before the palette
    // opened stays what its tab keeps, should the command bring another tab
    // to the front.
    std::shared_ptr<fw::Action> action = event.action;
    // Deferred so that the action is dispatched after this update has ended and the palette is
    // gone, with the keyboard already sent to the tab.
    cx.app().defer([action, weak = cx.weak_entity(), before = ws.focus_before_overlay](fw::App& app) {
      app.dispatch_action(*action);
      // A command that opened an overlay of its own has put its own there.
      weak.update(app, [before](Workspace& ws, fw::Context<Workspace>&) {
        // An unchanged value means the command put no focus of its own there, so it is cleared.
        if (ws.focus_before_overlay == before) ws.focus_before_overlay = 0;
      });
    });
    return;
  }
  // The other choices have no further use for the old focus, so it is dropped before the tab is
  // changed.
  ws.focus_before_overlay = 0;
  if (event.kind == PaletteEvent::Command) return;
  // Panes and files are shown in the sidebar, so a hidden one is brought back first.
  if (event.kind == PaletteEvent::Pane || event.kind == PaletteEvent::File) show_sidebar(ws, cx);
  if (ws.active >= ws.tabs.size()) return;
  ws.tabs[ws.active].update(cx.app(), [&](repo_view::RepoView& v, fw::Context<repo_view::RepoView>& tcx) {
    switch (event.kind) {
      case PaletteEvent::Scope:
        v.changes_menu.open = false;
        repo_view::set_scope(v, tcx, repo_view::Scope::Changes{static_cast<repo_view::ChangeScope>(event.choice)});
        tcx.notify();
        break;
      case PaletteEvent::Pane: {
        auto pane = static_cast<repo_view::SidebarPane>(event.choice);
        if (v.sidebar_pane != pane) {
          v.sidebar_pane = pane;
          tcx.notify();
        }
        break;
      }
      case PaletteEvent::Branch: repo_view::switch_to_branch(v, tcx, event.text); break;
      case PaletteEvent::File:
        v.sidebar_pane = repo_view::SidebarPane::Files;
        repo_view::reveal_file(v, tcx, event.text);
        break;
      case PaletteEvent::Commit:
        // The first seven characters serve as the short form and the full text follows; substr
        // takes a shorter text whole.
        repo_view::show_commit_in_history(v, tcx, event.text.substr(0, 7), event.text);
        break;
      // Dismissed and Command have returned above and do not get here.
      default: break;
    }
  });
  cx.notify();
}

void on_updater_event(Workspace& ws, fw::Context<Workspace>& cx, const UpdateState& s) {
  using Kind = UpdateState::Kind;
  switch (s.kind) {
    case Kind::Ready:
    case Kind::Available:
      // Announcing a version again forgets that it was dismissed; the dismissal of a different
      // version stays.
      if (ws.dismissed_update == s.version) ws.dismissed_update.reset();
      cx.notify();
      break;
    case Kind::Latest:
      show_toast(ws, cx, i18n::t("settings-update-latest", {{"version", std::string(app_main::APP_VERSION)}}), std::nullopt);
      // Marks the toast show_toast has just put at the back.
      ws.toasts.back().info = true;
      break;
    case Kind::Failed: show_toast(ws, cx, i18n::t("toast-update-check-failed"), s.message); break;
    default: break;
  }
}

// Shows the tab numbers once Alt has been held by itself for 400 ms. Letting it go after 200 ms,
// or adding Shift, drops the wait and no number appears.
void modifiers_changed(Workspace& ws, fw::Context<Workspace>& cx, fw::Modifiers m) {
  bool alt_alone = m.alt && !m.control && !m.shift && !m.platform && !m.function;
  if (alt_alone) {
    // Further events while waiting or showing do not start the wait again.
    if (ws.show_tab_numbers || ws.tab_numbers_timer) return;
    ws.tab_numbers_timer = cx.spawn([](fw::WeakEntity<Workspace> weak, fw::App& app) -> fw::Task<void> {
      co_await fw::timer(std::chrono::milliseconds(400));
      weak.update(app, [](Workspace& ws, fw::Context<Workspace>& cx) {
        // The slot is emptied after this task has ended (a task does not
        // drop itself while it runs).
        cx.defer([](Workspace& ws, fw::Context<Workspace>&) { ws.tab_numbers_timer = fw::Task<void>(); });
        ws.show_tab_numbers = true;
        cx.notify();
      });
    });
    return;
  }
  // Reached for any state other than Alt alone: the pending wait is dropped, and numbers already
  // shown are hidden.
  ws.tab_numbers_timer = fw::Task<void>();
  if (ws.show_tab_numbers) {
    ws.show_tab_numbers = false;
    cx.notify();
  }
}

// Builds the workspace from the saved values without opening tabs. The observers registered here
// are kept in ws.subscriptions and so live as long as the workspace.
fw::Entity<Workspace> create(fw::Window& window, fw::App& app, Init init) {
  auto entity = app.new_entity<Workspace>([&](fw::Context<Workspace>& cx) {
    Workspace ws;
    ws.window = window.handle();
    // No tab exists yet, so this index may point past the end for a while; code that reads it
    // compares it with tabs.size() first.
    ws.active = init.active;
    ws.rail_width = init.rail_width;
    ws.sidebar_width = init.sidebar_width;
    ws.sidebar_hidden = init.sidebar_hidden;
    // Starting from the path given at start-up keeps the first settings change from checking git
    // again when the path is the same.
    ws.applied_git_path = init.git_path;
    check_git(ws, cx);
    if (init.auto_fetch)
      ws.auto_fetch = cx.spawn([](fw::WeakEntity<Workspace> weak, fw::App& app) -> fw::Task<void> {
        co_await auto_fetch::run(weak, app);
      });
    fw::WeakEntity<Workspace> weak = cx.weak_entity();
    // The updater is optional: without the link, or once its entity is gone, the workspace runs
    // without these two observers.
    if (auto* link = cx.template try_global<UpdaterLink>(); link && link->entity.upgrade()) {
      fw::AnyWeakEntity updater = link->entity;
      ws.subscriptions.push_back(cx.app().observe_any(*updater.upgrade(), [weak](fw::App& app) {
        weak.update(app, [](Workspace&, fw::Context<Workspace>& cx) { cx.notify(); });
      }));
      ws.subscriptions.push_back(cx.app().subscribe_any<UpdaterEvent>(
          *link->entity.upgrade(), [weak](const UpdaterEvent&, fw::App& app) {
            // The state is asked for when the event arrives, not stored at the start, so
            // on_updater_event sees the present one.
            auto* link = app.try_global<UpdaterLink>();
            if (!link || !link->state) return;
            UpdateState s = link->state(app);
            weak.update(app, [&](Workspace& ws, fw::Context<Workspace>& cx) { on_updater_event(ws, cx, s); });
          }));
    }
    ws.subscriptions.push_back(cx.template observe_global<state::Settings>([](Workspace& ws, fw::Context<Workspace>& cx) {
      const state::Settings& s = state::Settings::global(cx.app());
      apply_palette(s);
      auto same = [](const std::optional<fs::path>& a, const std::optional<fs::path>& b) {
        // Two missing paths are equal, and a missing one differs from a set one; same_path is
        // asked just when both are there.
        if (!a || !b) return a.has_value() == b.has_value();
        return same_path(*a, *b);
      };
      if (!same(s.git_path, ws.applied_git_path)) {
        ws.applied_git_path = s.git_path;
        // The path is handed over before check_git, so that the check runs with the new one.
        git::set_git_path(s.git_path);
        check_git(ws, cx);
      }
      state::save(ws, cx.app());
      cx.notify();
    }));
    ws.subscriptions.push_back(fw::observe_system_appearance(app, [weak](fw::App& app) {
      weak.update(app, [](Workspace&, fw::Context<Workspace>& cx) {
        auto* s = cx.try_global<state::Settings>();
        if (!s) return;
        std::uint8_t before = apply_palette(*s);
        // With a fixed theme the palette index does not change with the system, so nothing is
        // drawn again.
        if (theme::ACTIVE_PALETTE.load() != before) cx.notify();
      });
    }));
    // Drafts and the one-branch choices need saving when they change, but no redraw of the
    // workspace.
    auto save = [](Workspace& ws, fw::Context<Workspace>& cx) { state::save(ws, cx.app()); };
    ws.subscriptions.push_back(cx.template observe_global<state::CommitDrafts>(save));
    ws.subscriptions.push_back(cx.template observe_global<state::OneBranchRepos>(save));
    ws.subscriptions.push_back(window.observe_activation([weak](bool active, fw::Window&, fw::App& app) {
      weak.update(app, [&](Workspace& ws, fw::Context<Workspace>& cx) {
        // Done on gaining and on losing activation: Alt may be released while another window has
        // the keyboard, and the numbers would otherwise stay.
        ws.tab_numbers_timer = fw::Task<void>();
        if (ws.show_tab_numbers) {
          ws.show_tab_numbers = false;
          cx.notify();
        }
        // Coming back to the window probes the front tab alone; the ones behind it are not touched
        // here.
        if (active && ws.active < ws.tabs.size())
          ws.tabs[ws.active].update(cx.app(), [](repo_view::RepoView& v, fw::Context<repo_view::RepoView>& tcx) {
            repo_view::probe(v, tcx);
          });
      });
    }));
    ws.subscriptions.push_back(window.observe_modifiers([weak](fw::Modifiers m, fw::Window&, fw::App& app) {
      weak.update(app, [&](Workspace& ws, fw::Context<Workspace>& cx) { modifiers_changed(ws, cx, m); });
    }));
    return ws;
  });
  return entity;
}

}  // namespace workspace
