/*
 * Turns edits in the settings panel into changes of the Settings global, and checks the git
 * program named in the panel's text field. Plain controls go through small setters that share one
 * copy-and-replace helper. The git field takes a longer path: its text is trimmed, probed on a
 * background task, and the result is applied on the UI thread, where it picks the status line and
 * decides whether the stored path changes. A path is stored only after its probe succeeds. Panel
 * creation fills the field before it starts the first check, because the check reads the field.
 */
#include "settings/settings_panel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "base/utf8.h"
#include "i18n/i18n.h"
#include "repo_view/repo_view.h"

namespace fs = std::filesystem;

namespace settings_view {

using PanelCx = fw::Context<SettingsPanel>;

// ---------------------------------------------------------------- GitCheck

bool GitCheck::problem() const {
  // Checking is not a problem, so the status raises no alarm while a probe is still running.
  return std::holds_alternative<NotFound>(value) || std::holds_alternative<Gone>(value) ||
         std::holds_alternative<Failed>(value);
}

std::string GitCheck::text() const {
  struct Visit {
    std::string operator()(const Checking&) const { return i18n::t("settings-git-checking"); }
    std::string operator()(const Runs& r) const {
      return i18n::t("settings-git-runs", {{"version", r.probe.version}, {"path", r.probe.program}});
    }
    std::string operator()(const Default& r) const {
      return i18n::t("settings-git-default", {{"version", r.probe.version}, {"path", r.probe.program}});
    }
    std::string operator()(const NotFound&) const { return i18n::t("settings-git-not-found"); }
    std::string operator()(const Gone& g) const { return i18n::t("settings-git-gone", {{"path", g.path}}); }
    std::string operator()(const Failed& f) const {
      using K = git::GitPathError;
      switch (f.error.kind) {
        case K::NotFullPath: return i18n::t("settings-git-not-full-path");
        case K::Folder: return i18n::t("settings-git-folder");
        case K::Missing: return i18n::t("settings-git-missing");
        case K::WontRun: return i18n::t("settings-git-wont-run", {{"error", f.error.message}});
        case K::NotGit: return i18n::t("settings-git-not-git");
        case K::TimedOut:
          return i18n::t("settings-git-timed-out", {{"seconds", std::int64_t(git::PROBE_TIME_LIMIT.count())}});
      }
      // Reached only if kind holds none of the values above; it makes every path return a text.
      return i18n::t("settings-git-not-git");
    }
  };
  return std::visit(Visit{}, value);
}

// ---------------------------------------------------------------- setters

namespace {

// The setter template: copy, change, normalise, compare, replace.
template <class F>
void change(fw::App& app, F&& f) {
  state::Settings next = state::Settings::global(app);
  f(next);
  // Since the whole record is normalised, a change to one field also corrects the others: with a
  // loaded context of 12000, tab width 3 and interval 7, toggling ignore_whitespace stores 9999, 4
  // and 5.
  repo_view::write_settings(app, std::move(next));
}

// Both ladders must stay in ascending order, because ladder_step takes the first match it meets in
// its direction.
constexpr std::array<std::uint32_t, 10> CONTEXT_LADDER{0, 1, 2, 3, 5, 8, 10, 20, 50, 9999};
constexpr std::array<std::uint32_t, 7> INTERVAL_LADDER{1, 2, 5, 10, 15, 30, 60};

// Accepts a current value that is not on the ladder and moves to the nearest rung on the asked
// side: on the context ladder 4 goes up to 5 or down to 3, and 30 goes up to 50 or down to 20.
template <std::size_t N>
std::uint32_t ladder_step(const std::array<std::uint32_t, N>& ladder, std::uint32_t current, bool up) {
  if (up) {
    for (std::uint32_t v : ladder)
      if (v > current) return v;
    // No rung is higher. The max keeps a value above the top from dropping when the user steps up.
    return std::max(current, ladder.back());
  }
  // Walks from the top so that the first smaller rung is the closest one; 12000 therefore steps
  // down to 9999, not to 50.
  for (auto it = ladder.rbegin(); it != ladder.rend(); ++it)
    if (*it < current) return *it;
  return std::min(current, ladder.front());
}

}  // namespace

std::uint32_t context_step(std::uint32_t current, bool up) {
  // 9999 and more stand for whole files: up stays there.
  if (up && current >= 9999) return current;
  return ladder_step(CONTEXT_LADDER, current, up);
}

std::uint32_t fetch_interval_step(std::uint32_t current, bool up) { return ladder_step(INTERVAL_LADDER, current, up); }

void step_context(fw::App& app, bool up) {
  change(app, [&](state::Settings& s) { s.context = context_step(s.context, up); });
}
void step_font_size(fw::App& app, bool up) {
  // Rounding after the step brings a fractional size back to whole numbers: 12.4 stepped up gives
  // 13.4, stored as 13. No range is checked here.
  change(app, [&](state::Settings& s) { s.font_size = std::round(s.font_size + (up ? 1.0f : -1.0f)); });
}
void step_fetch_interval(fw::App& app, bool up) {
  change(app, [&](state::Settings& s) { s.fetch_interval = fetch_interval_step(s.fetch_interval, up); });
}
void toggle_ignore_whitespace(fw::App& app) {
  change(app, [](state::Settings& s) { s.ignore_whitespace = !s.ignore_whitespace; });
}
void toggle_auto_fetch(fw::App& app) {
  change(app, [](state::Settings& s) { s.auto_fetch = !s.auto_fetch; });
}
void toggle_auto_update(fw::App& app) {
  change(app, [](state::Settings& s) { s.auto_update = !s.auto_update; });
}
void set_tab_width(fw::App& app, std::size_t index) {
  constexpr std::size_t widths[] = {2, 4, 8};
  // An index past the end picks the last entry, so 5 gives width 8. The setters below that use a
  // table clamp the same way, and each bound must follow its table's length.
  change(app, [&](state::Settings& s) { s.tab_width = widths[std::min<std::size_t>(index, 2)]; });
}
void set_show_whitespace(fw::App& app, std::size_t index) {
  using W = state::ShowWhitespace;
  constexpr W modes[] = {W::Off, W::Leading, W::All};
  change(app, [&](state::Settings& s) { s.show_whitespace = modes[std::min<std::size_t>(index, 2)]; });
}
void set_theme(fw::App& app, std::size_t index) {
  using T = state::ThemeChoice;
  constexpr T themes[] = {T::System, T::Dark, T::Light, T::HighContrast};
  change(app, [&](state::Settings& s) { s.theme = themes[std::min<std::size_t>(index, 3)]; });
}
void set_layout(fw::App& app, std::size_t index) {
  // Any index other than 0 means Split.
  change(app, [&](state::Settings& s) { s.layout = index == 0 ? state::DiffLayout::Unified : state::DiffLayout::Split; });
}
void set_tab_position(fw::App& app, std::size_t index) {
  change(app, [&](state::Settings& s) { s.tab_position = index == 0 ? state::TabPosition::Top : state::TabPosition::Left; });
}
void set_git_path(fw::App& app, std::optional<fs::path> path) {
  // The path is moved out of the parameter, which relies on change calling the lambda exactly
  // once.
  change(app, [&](state::Settings& s) { s.git_path = std::move(path); });
}

// ---------------------------------------------------------------- git row

std::optional<std::string> typed_git_path(std::string_view text) {
  // Compares against fixed ASCII characters, so the result depends on no locale and the bytes of
  // non-ASCII paths are left alone.
  auto white = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && white(text.front())) text.remove_prefix(1);
  while (!text.empty() && white(text.back())) text.remove_suffix(1);
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  // Blank text and a bare pair of quotes both end here. Callers read "none" as a request for the
  // default git, not as an error.
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

namespace {

using ProbeResult = std::expected<git::GitVersion, git::GitPathError>;

// Runs on a background thread since it starts a program and may wait for its time limit; it must
// not touch the panel or the app.
ProbeResult probe_job(const std::optional<std::string>& path) {
  if (!path) return git::probe_git(git::find_git());
  return git::check_git_path(*path);
}

// Two absent paths are equal, and an absent one never equals a present one. The comparison is of
// the path's text form and does not look at the disk.
bool same_path(const std::optional<fs::path>& a, const std::optional<fs::path>& b) {
  if (!a || !b) return a.has_value() == b.has_value();
  return *a == *b;
}

// The end of a check, on the UI thread.
void apply_probe(SettingsPanel& p, PanelCx& cx, const std::optional<std::string>& path, ProbeResult result) {
  if (!path) {
    // An emptied field clears the stored path even when no default git is found.
    set_git_path(cx.app(), std::nullopt);
    if (result)
      p.git_check.value = GitCheck::Default{std::move(*result)};
    else
      p.git_check.value = GitCheck::NotFound{};
  } else if (result) {
    // The only place where a checked path is stored.
    set_git_path(cx.app(), fs::path(*path));
    p.git_check.value = GitCheck::Runs{std::move(*result)};
  } else if (result.error().kind == git::GitPathError::Missing &&
             state::Settings::global(cx.app()).git_path &&
             same_path(state::Settings::global(cx.app()).git_path, fs::path(*path))) {
    // The missing file is the one already stored, so the message differs from that for a mistyped
    // path and the setting is kept.
    p.git_check.value = GitCheck::Gone{*path};
  } else {
    // The stored path stays as it was; only the status shows the refusal.
    p.git_check.value = GitCheck::Failed{std::move(result).error()};
  }
  cx.notify();
}

}  // namespace

void SettingsPanel::recheck_git(bool delay, PanelCx& cx) {
  std::optional<std::string> path = typed_git_path(git_input.read(cx.app()).text());
  // Set before any delay, so the previous result disappears with the first key of a burst.
  git_check.value = GitCheck::Checking{};
  cx.notify();
  // Assigning the task replaces the check before it, so the prefixes of a path being typed never
  // show a result. The path is captured by value, and the result is applied to exactly the text
  // that was probed.
  git_check_task = cx.spawn([path, delay](fw::WeakEntity<SettingsPanel> weak, fw::App& app) -> fw::Task<void> {
    if (delay) co_await fw::timer(GIT_CHECK_DELAY);
    auto job = app.background_spawn([path] { return probe_job(path); });
    ProbeResult result = co_await job;
    weak.update(app, [&](SettingsPanel& p, PanelCx& cx) { apply_probe(p, cx, path, std::move(result)); });
  });
}

void SettingsPanel::set_git_text(std::string text, PanelCx& cx) {
  git_input.update(cx.app(), [&](text_input::TextInput& input, fw::Context<text_input::TextInput>& icx) {
    input.set_text(std::move(text), icx);
  });
  recheck_git(false, cx);
}

void choose_git(SettingsPanel& panel, PanelCx& cx, fw::Window&) {
  fw::PathPrompt prompt;
  prompt.files = true;
  prompt.directories = false;
  prompt.multiple = false;
  prompt.prompt = i18n::t("settings-git-prompt");
  // Copied so that the coroutine need not reach into the panel while the prompt is open.
  auto ask = panel.prompt_for_paths;
  cx.spawn([ask, prompt](fw::WeakEntity<SettingsPanel> weak, fw::App& app) -> fw::Task<void> {
      auto answer = co_await ask(prompt);
      // Covers a failed prompt, a cancelled one and an empty list, in that order; the order also
      // guards the dereferences.
      if (!answer || !*answer || (*answer)->empty()) co_return;
      std::string picked = utf8::lossy((**answer)[0]);
      weak.update(app, [&](SettingsPanel& p, PanelCx& cx) { p.set_git_text(std::move(picked), cx); });
    }).detach();
}

namespace {

// Shows the path of the default git as the field's placeholder. If the probe fails, the translated
// placeholder from create stays.
void show_default_git(SettingsPanel& p, PanelCx& cx) {
  fw::WeakEntity<text_input::TextInput> field = p.git_input.downgrade();
  p.default_git_task = cx.spawn([field](fw::WeakEntity<SettingsPanel>, fw::App& app) -> fw::Task<void> {
    auto job = app.background_spawn([] { return git::probe_git(git::find_git()); });
    ProbeResult result = co_await job;
    if (!result) co_return;
    field.update(app, [&](text_input::TextInput& input, fw::Context<text_input::TextInput>& icx) {
      input.placeholder = result->program;
      icx.notify();
    });
  });
}

}  // namespace

fw::Entity<SettingsPanel> create(fw::App& app) {
  return app.new_entity<SettingsPanel>([&](PanelCx& cx) {
    SettingsPanel p;
    if (auto* link = cx.template try_global<workspace::UpdaterLink>())
      if (auto updater = link->entity.upgrade())
        p.subscriptions.push_back(cx.app().observe_any(*updater, [weak = cx.weak_entity()](fw::App& app) {
          weak.update(app, [](SettingsPanel&, PanelCx& cx) { cx.notify(); });
        }));
    const state::Settings& s = state::Settings::global(cx.app());
    std::string text = s.git_path ? utf8::lossy(s.git_path->string()) : std::string();
    p.git_input = cx.template new_entity<text_input::TextInput>([&](fw::Context<text_input::TextInput>& icx) {
      text_input::TextInput input(i18n::t("settings-git-placeholder"));
      input.set_text(text, icx);
      return input;
    });
    show_default_git(p, cx);
    // Edits use the delayed check; the subscription is kept in the panel, so it lasts as long as
    // the panel does.
    p.subscriptions.push_back(cx.template subscribe<text_input::TextInputChanged>(
        p.git_input, [](SettingsPanel& self, const fw::Entity<text_input::TextInput>&,
                        const text_input::TextInputChanged&, PanelCx& cx) { self.recheck_git(true, cx); }));
    p.subscriptions.push_back(
        cx.template observe_global<state::Settings>([](SettingsPanel&, PanelCx& cx) { cx.notify(); }));
    // Checks the stored path on opening, which is how a git program that has since gone gets
    // reported. The tasks started here hold weak handles rather than references to p, which is
    // about to be returned by value.
    p.recheck_git(false, cx);
    return p;
  });
}

fw::AnyView make(workspace::Workspace& ws, fw::App& app) {
  fw::Entity<SettingsPanel> panel = create(app);
  fw::FocusHandle focus = panel.read(app).focus_handle;
  // Without this the keyboard focus would stay where it was before the panel opened.
  ws.window.update([&](fw::Window& w) { focus.focus(w); });
  return fw::make_view(panel);
}

}  // namespace settings_view
