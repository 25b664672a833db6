// What the palette lists when it opens: the window's commands (the menu's,
// About included) with their
// shortcuts, and the active tab's scopes, panes, branches, files and commits.

#include <algorithm>
#include <memory>
#include <optional>
#include <unicode/unistr.h>
#include <unordered_set>

#include "command_palette/command_palette.h"
#include "diff_view/diff_view.h"
#include "i18n/i18n.h"
#include "keymap/actions.h"
#include "ui/shared.h"

namespace command_palette {

namespace {

// The first character in upper case (the full mapping), the rest unchanged.
std::string capitalised(const std::string& key) {
  if (key.empty()) return key;
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(key);
  int32_t first_len = U16_LENGTH(u.char32At(0));
  icu::UnicodeString first = u.tempSubString(0, first_len);
  first.toUpper();
  std::string out;
  first.toUTF8String(out);
  u.tempSubString(first_len).toUTF8String(out);
  return out;
}

std::string key_name(const std::string& key) {
  if (key == "up") return "\u2191";
  if (key == "down") return "\u2193";
  if (key == "left") return "\u2190";
  if (key == "right") return "\u2192";
  if (key == "escape") return "Esc";
  if (key == "pageup") return "PgUp";
  if (key == "pagedown") return "PgDn";
  return capitalised(key);
}

struct Command {
  const char* message;
  std::shared_ptr<fw::Action> action;
  bool changes_repository = false;
};

template <class A>
Command command(const char* message, bool changes_repository = false) {
  return {message, std::make_shared<A>(), changes_repository};
}

constexpr bool CHANGES_REPOSITORY = true;

std::vector<Command> commands() {
  return {
      command<vantrel::SwitchBranch>("menu-switch-branch"),
      command<vantrel::FileHistory>("menu-file-history"),
      command<vantrel::Fetch>("menu-fetch", CHANGES_REPOSITORY),
      command<vantrel::Pull>("menu-pull", CHANGES_REPOSITORY),
      command<vantrel::Push>("menu-push", CHANGES_REPOSITORY),
      command<vantrel::StageAll>("menu-stage-all", CHANGES_REPOSITORY),
      command<vantrel::UndoDiscard>("menu-undo-discard", CHANGES_REPOSITORY),
      command<vantrel::Refresh>("menu-refresh"),
      command<diff::NextHunk>("menu-next-hunk"),
      command<diff::PrevHunk>("menu-prev-hunk"),
      command<diff::NextFile>("menu-next-file"),
      command<diff::PrevFile>("menu-prev-file"),
      command<diff::NextComment>("menu-next-comment"),
      command<diff::PrevComment>("menu-prev-comment"),
      command<diff::ToggleLayout>("menu-toggle-layout"),
      command<diff::CollapseAll>("menu-collapse-all"),
      command<diff::ExpandAll>("menu-expand-all"),
      command<diff::MoreContext>("menu-more-context"),
      command<diff::ToggleWholeFile>("menu-whole-file"),
      command<vantrel::ToggleSidebar>("menu-toggle-sidebar"),
      command<vantrel::ToggleAllBranches>("menu-toggle-all-branches"),
      command<vantrel::OpenRepo>("menu-open-repo"),
      command<vantrel::CloseTab>("menu-close-tab"),
      command<vantrel::NextTab>("menu-next-tab"),
      command<vantrel::PrevTab>("menu-prev-tab"),
      command<vantrel::OpenSettings>("menu-settings"),
      command<vantrel::CheckForUpdates>("menu-check-updates"),
      // The window draws no menu bar, so the About question is reached here.
      command<vantrel::About>("menu-about"),
  };
}

workspace::PaletteEvent event(std::uint8_t kind, std::uint8_t choice = 0, std::string text = {}) {
  workspace::PaletteEvent e;
  e.kind = kind;
  e.choice = choice;
  e.text = std::move(text);
  return e;
}

}  // namespace

std::string key_text(const fw::Keystroke& k) {
  std::string out;
  auto word = [&](const char* w) {
    out += w;
    out += '+';
  };
  if (k.modifiers.control) word("Ctrl");
  if (k.modifiers.alt) word("Alt");
  if (k.modifiers.shift) word("Shift");
  return out + key_name(k.key);
}

std::optional<std::string> key_text(const fw::Keymap& keymap, const std::vector<fw::KeyContext>& contexts,
                                    const fw::Action& action) {
  for (const fw::KeyBinding* b : keymap.bindings_for_action(action)) {
    if (b->keystroke.modifiers.platform) continue;
    // Live at the target and not overridden there by another binding of the
    // same keys.
    fw::KeyMatch m = fw::match_keystroke(keymap, contexts, b->keystroke);
    if (m.kind != fw::KeyMatch::Dispatch || !m.action || !m.action->partial_eq(action)) continue;
    return key_text(b->keystroke);
  }
  return std::nullopt;
}

std::vector<PaletteEntry> command_entries(const fw::Keymap& keymap,
                                          const std::optional<std::vector<fw::KeyContext>>& contexts) {
  std::vector<PaletteEntry> out;
  for (Command& c : commands()) {
    PaletteEntry e;
    e.label = i18n::t(c.message);
    if (contexts) e.key_text = key_text(keymap, *contexts, *c.action);
    e.action = event(workspace::PaletteEvent::Command);
    e.action.action = std::move(c.action);
    e.changes_repository = c.changes_repository;
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<PaletteEntry> tab_entries(const repo_view::RepoView& tab, const fw::App& app) {
  using repo_view::ChangeScope;
  using workspace::PaletteEvent;
  std::vector<PaletteEntry> out;

  std::optional<ChangeScope> shown = tab.scope.change();
  for (ChangeScope s : {ChangeScope::All, ChangeScope::Committed, ChangeScope::Uncommitted, ChangeScope::SinceSend}) {
    // All changes and Committed are listed with no base too, as the scope
    // menu lists them (the view then asks for a base): a query naming them
    // must find them rather than a command holding the same words.
    if (s == ChangeScope::SinceSend && !tab.send_state.has_sent) continue;
    // The scope shown is listed too, so that a query naming it finds it
    // rather than a command holding the same words; choosing it only closes
    // the palette.
    const bool is_shown = shown == s;
    PaletteEntry e = entry(i18n::t("palette-show", {{"what", repo_view::label(s)}}), std::nullopt,
                           event(is_shown ? PaletteEvent::Dismissed : PaletteEvent::Scope, static_cast<std::uint8_t>(s)));
    e.shown = is_shown;
    out.push_back(std::move(e));
  }

  const std::pair<repo_view::SidebarPane, const char*> panes[] = {
      {repo_view::SidebarPane::Files, "pane-files"},
      {repo_view::SidebarPane::Comments, "pane-comments"},
      {repo_view::SidebarPane::History, "pane-history"}};
  for (const auto& [pane, message] : panes)
    out.push_back(entry(i18n::t("palette-sidebar-tab", {{"tab", i18n::t(message)}}), std::nullopt,
                        event(PaletteEvent::Pane, static_cast<std::uint8_t>(pane))));

  for (const git::RefRecord& b : *tab.meta.branches) {
    if (b.remote) continue;
    if (tab.meta.head_branch && b.name == *tab.meta.head_branch) continue;
    out.push_back(entry(ui::ref_display_text(b.name), std::nullopt, event(PaletteEvent::Branch, 0, b.name)));
  }

  if (tab.diff_view) {
    if (const diff_view::DiffModelPtr& model = tab.diff_view.read(app).model) {
      std::unordered_set<std::string_view> seen;
      for (const auto& file : model->files) {
        std::string_view path = file->path.view();
        if (!seen.insert(path).second) continue;
        std::size_t slash = path.rfind('/');
        std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
        std::optional<std::string> folder;
        if (slash != std::string_view::npos) folder = ui::visible_control_chars(std::string(path.substr(0, slash)));
        out.push_back(entry(ui::visible_control_chars(std::move(name)), std::move(folder),
                            event(PaletteEvent::File, 0, std::string(path))));
      }
    }
  }

  constexpr std::size_t MAX_COMMITS = 200;
  const auto& commits = *tab.meta.commits;
  for (std::size_t i = 0; i < commits.size() && i < MAX_COMMITS; ++i) {
    const history::CommitRecord& c = commits[i];
    out.push_back(entry(c.subject, c.id.substr(0, 7), event(PaletteEvent::Commit, 0, c.id)));
  }
  return out;
}

namespace {

std::vector<PaletteEntry> window_commands(const workspace::Workspace& ws, const fw::App& app) {
  const repo_view::RepoView* tab = ws.active < ws.tabs.size() ? &ws.tabs[ws.active].read(app) : nullptr;
  fw::FocusHandle target = ws.focus_handle;
  if (tab && tab->diff_view) target = tab->diff_view.read(app).focus_handle;
  std::optional<std::vector<fw::KeyContext>> contexts;
  if (fw::Window* w = ws.window.get()) contexts = w->context_stack_of(target.id());
  return command_entries(app.keymap(), contexts);
}

// What the tab's entries are made from: when any of it changes, so may they.
struct TabSources {
  const void* branches = nullptr;
  const void* commits = nullptr;
  const void* model = nullptr;
  std::optional<std::string> head;
  std::optional<repo_view::ChangeScope> shown;
  std::optional<std::string> base;
  bool sent = false;
  friend bool operator==(const TabSources&, const TabSources&) = default;
};

TabSources sources_of(const repo_view::RepoView& tab, const fw::App& app) {
  TabSources s;
  s.branches = tab.meta.branches.get();
  s.commits = tab.meta.commits.get();
  if (tab.diff_view) s.model = tab.diff_view.read(app).model.get();
  s.head = tab.meta.head_branch;
  s.shown = tab.scope.change();
  s.base = tab.base();
  s.sent = tab.send_state.has_sent;
  return s;
}

}  // namespace

std::vector<PaletteEntry> build_entries(const workspace::Workspace& ws, const fw::App& app) {
  const repo_view::RepoView* tab = ws.active < ws.tabs.size() ? &ws.tabs[ws.active].read(app) : nullptr;
  std::vector<PaletteEntry> out = window_commands(ws, app);
  if (tab) {
    std::vector<PaletteEntry> more = tab_entries(*tab, app);
    for (PaletteEntry& e : more) out.push_back(std::move(e));
  }
  return out;
}

namespace {

// Menus over one another that the palette closes, one a frame.
constexpr int MENUS_CLOSED_AT_MOST = 4;

// While the palette's query has the focus, closes the menu that takes the
// keys as Escape closes it, and the next one, if any, once the frame
// without it is drawn.
void close_menus(fw::Window& w, fw::FocusId query, int left) {
  if (left <= 0 || w.focused() != query || !w.menu_holds_keys()) return;
  w.handle_key_down(fw::KeyDownEvent{*fw::Keystroke::parse("escape")});
  w.on_next_frame([query, left](fw::Window& w, fw::App&) { close_menus(w, query, left - 1); });
}

}  // namespace

fw::AnyView make(workspace::Workspace& ws, fw::App& app) {
  std::vector<PaletteEntry> entries = window_commands(ws, app);
  const std::size_t commands = entries.size();
  std::optional<workspace::Tab> tab;
  if (ws.active < ws.tabs.size()) tab = ws.tabs[ws.active];
  if (tab)
    for (PaletteEntry& e : tab_entries(tab->read(app), app)) entries.push_back(std::move(e));
  fw::Entity<CommandPalette> palette = create(app, std::move(entries));
  if (tab) {
    palette.update(app, [&](CommandPalette& p, fw::Context<CommandPalette>& cx) {
      p.fixed_entries = commands;
      // The tab's listings may arrive after the palette opened (its branches,
      // its commits, its diff): its rows follow them.
      p.tab_observation = cx.observe(
          *tab, [seen = sources_of(tab->read(app), app)](CommandPalette& p, const workspace::Tab& t,
                                                          fw::Context<CommandPalette>& cx) mutable {
            const repo_view::RepoView& v = t.read(cx.app());
            TabSources now = sources_of(v, cx.app());
            if (now == seen) return;
            seen = std::move(now);
            std::vector<PaletteEntry> next(p.entries.begin(),
                                           p.entries.begin() + std::ptrdiff_t(std::min(p.fixed_entries, p.entries.size())));
            for (PaletteEntry& e : tab_entries(v, cx.app())) next.push_back(std::move(e));
            set_entries(p, cx, std::move(next));
          });
    });
  }
  fw::FocusHandle query = palette.read(app).query.read(app).focus_handle;
  ws.window.update([&](fw::Window& w) { query.focus(w); });
  // An open menu takes the keys whatever holds the focus (one that came back
  // with its tab too): the palette opened over it closes it, so that what is
  // typed reaches the query. The menus' close listeners update the
  // Workspace, which is making the palette now: they run once it is done,
  // and the keys typed until the frame without the menu wait for that frame.
  app.defer([window = ws.window, query = query.id(), fallback = ws.focus_handle](fw::App&) {
    window.update([&](fw::Window& w) {
      if (!w.menu_holds_keys() || w.focused() != query) return;
      close_menus(w, query, MENUS_CLOSED_AT_MOST);
      w.focus_when_drawn(query, fallback);
    });
  });
  return fw::make_view(palette);
}

}  // namespace command_palette
