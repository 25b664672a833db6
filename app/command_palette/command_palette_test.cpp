// The command palette: its filter, selection and confirmation on a list of
// entries, the entries it builds for a window, and the whole road through a
// real window on repositories made for each test (Ctrl+K, typing, Enter).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "command_palette/command_palette.h"
#include <QImage>

#include "diff_view/diff_view.h"
#include "framework/screenshot.h"
#include "i18n/i18n.h"
#include "keymap/actions.h"
#include "keymap/keymap.h"
#include "settings/settings_panel.h"
#include "testing/fixtures.h"
#include "testing/run_until.h"
#include "testing/temp_repo.h"
#include "theme/theme.h"
#include "ui/color.h"
#include "ui/testing/view_harness.h"
#include "workspace/workspace.h"

namespace fs = std::filesystem;
using command_palette::CommandPalette;
using command_palette::PaletteEntry;
using testing_support::TempDir;
using testing_support::TempRepo;
using workspace::PaletteEvent;
using workspace::Workspace;

namespace {

PaletteEvent ev(std::uint8_t kind, std::string text = {}) {
  PaletteEvent e;
  e.kind = kind;
  e.text = std::move(text);
  return e;
}

// A palette over hand-made entries, with the events it emits.
class PaletteList : public ::testing::Test {
 protected:
  fw::App app;
  std::optional<fw::Entity<CommandPalette>> palette;
  std::vector<PaletteEvent> events;
  fw::Subscription sub;

  void make(std::vector<PaletteEntry> entries) {
    palette = command_palette::create(app, std::move(entries));
    sub = app.subscribe_any<PaletteEvent>(*palette, [this](const PaletteEvent& e, fw::App&) { events.push_back(e); });
  }
  void type(const std::string& text) {
    auto query = palette->read(app).query;
    query.update(app, [&](text_input::TextInput& t, fw::Context<text_input::TextInput>& cx) {
      t.set_text("", cx);
      t.replace_text(text, cx);
    });
    app.flush_effects();
  }
  template <class F>
  void act(F f) {
    palette->update(app, [&](CommandPalette& p, fw::Context<CommandPalette>& cx) { f(p, cx); });
    app.flush_effects();
  }
  std::vector<std::string> labels() {
    std::vector<std::string> out;
    const CommandPalette& p = palette->read(app);
    for (const auto& m : p.matches) out.push_back(p.entries[m.entry].label);
    return out;
  }
  const CommandPalette& state() { return palette->read(app); }
};

std::vector<PaletteEntry> sample() {
  std::vector<PaletteEntry> out;
  PaletteEntry fetch = command_palette::entry("Fetch", std::nullopt, ev(PaletteEvent::Command));
  fetch.key_text = "Ctrl+Shift+T";
  out.push_back(fetch);
  out.push_back(command_palette::entry("Push", std::nullopt, ev(PaletteEvent::Command, "push")));
  out.push_back(command_palette::entry("main.rs", "src/app", ev(PaletteEvent::File, "src/app/main.rs")));
  out.push_back(command_palette::entry("feature", std::nullopt, ev(PaletteEvent::Branch, "feature")));
  return out;
}

TEST_F(PaletteList, EmptyQueryListsEveryEntryInOrderWithoutHighlights) {
  make(sample());
  for (const char* q : {"", "   "}) {
    type(q);
    EXPECT_EQ(labels(), (std::vector<std::string>{"Fetch", "Push", "main.rs", "feature"})) << "[" << q << "]";
    for (const auto& m : state().matches) EXPECT_TRUE(m.highlights.empty());
  }
}

TEST_F(PaletteList, QueriesMatchLabelAndDetailButHighlightOnlyTheLabel) {
  make(sample());
  struct Case {
    const char* query;
    std::vector<std::string> first;
    std::vector<fuzzy::ByteRange> highlights;
  };
  const Case cases[] = {
      {"fetch", {"Fetch"}, {{0, 5}}},
      // A word may match in the detail; the detail is never highlighted.
      {"main src", {"main.rs"}, {{0, 4}}},
      // A word with an upper-case letter respects case.
      {"FETCH", {}, {}},
      {"Fetch", {"Fetch"}, {{0, 5}}},
  };
  for (const Case& c : cases) {
    type(c.query);
    std::vector<std::string> got = labels();
    if (c.first.empty()) {
      EXPECT_TRUE(got.empty()) << c.query;
      continue;
    }
    ASSERT_FALSE(got.empty()) << c.query;
    EXPECT_EQ(got[0], c.first[0]) << c.query;
    EXPECT_EQ(state().matches[0].highlights, c.highlights) << c.query;
  }
  // Equal scores keep the list order.
  make({command_palette::entry("abc", std::nullopt, ev(PaletteEvent::Command)),
        command_palette::entry("abc", std::nullopt, ev(PaletteEvent::Branch, "abc"))});
  type("abc");
  ASSERT_EQ(state().matches.size(), 2u);
  EXPECT_EQ(state().matches[0].entry, 0u);
  EXPECT_EQ(state().matches[1].entry, 1u);
}

// The entries a tab on a branch with a base offers while it shows its
// uncommitted files: the commands, the other scopes, the panes, a branch, a
// file and commits, with the texts the window builds them from.
std::vector<PaletteEntry> tab_like_entries(const fw::App& app) {
  std::vector<fw::KeyContext> contexts{*fw::KeyContext::parse("Workspace"), *fw::KeyContext::parse("DiffView")};
  std::vector<PaletteEntry> out = command_palette::command_entries(app.keymap(), contexts);
  using repo_view::ChangeScope;
  for (ChangeScope s : {ChangeScope::All, ChangeScope::Committed}) {
    PaletteEvent e = ev(PaletteEvent::Scope);
    e.choice = static_cast<std::uint8_t>(s);
    out.push_back(command_palette::entry(i18n::t("palette-show", {{"what", repo_view::label(s)}}), std::nullopt, e));
  }
  for (const char* pane : {"pane-files", "pane-comments", "pane-history"})
    out.push_back(command_palette::entry(i18n::t("palette-sidebar-tab", {{"tab", i18n::t(pane)}}), std::nullopt,
                                         ev(PaletteEvent::Pane)));
  out.push_back(command_palette::entry("topic", std::nullopt, ev(PaletteEvent::Branch, "topic")));
  out.push_back(command_palette::entry("main.rs", "src/app", ev(PaletteEvent::File, "src/app/main.rs")));
  out.push_back(command_palette::entry("Wholesome files cleanup", "abc1234", ev(PaletteEvent::Commit, "abc1234")));
  out.push_back(command_palette::entry("pushed it", "def5678", ev(PaletteEvent::Commit, "def5678")));
  return out;
}

// A label that holds the query as whole words comes before looser matches
// (even ones the matcher scores higher), and among equals a view comes before
// a command that changes the repository: Enter never stages everything for a
// query that names a scope.
TEST_F(PaletteList, WholeWordsAndViewsComeFirst) {
  keymap::install(app);
  make(tab_like_entries(app));
  struct Case {
    const char* query;
    const char* first;
  };
  const Case cases[] = {
      {"all changes", "Show All changes"},
      {"all ch", "Show All changes"},  // no whole words yet: the equals keep the view first
      {"changes all", "Show All changes"},
      {"whole file", "Show Whole File"},  // "Wholesome files" scores higher but holds neither word
      {"push", "Push"},                   // "pushed it" scores the same but "push" is not its word
      {"stage", "Stage All Changes"},
      {"stage all", "Stage All Changes"},
      {"fetch", "Fetch"},
      {"committed", "Show Committed"},
      {"sidebar history", "Sidebar: History"},
      {"main", "main.rs"},
      {"topic", "topic"},
  };
  for (const Case& c : cases) {
    type(c.query);
    std::vector<std::string> got = labels();
    ASSERT_FALSE(got.empty()) << c.query;
    EXPECT_EQ(got[0], c.first) << c.query;
  }
  // The command is still offered, right after the view.
  type("all changes");
  std::vector<std::string> got = labels();
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[1], "Stage All Changes");
  // A scope named in other letter case is still named, and listed first,
  // though its label doesn't match the words as typed.
  for (const char* query : {"All Changes", "ALL CHANGES", "All changes"}) {
    type(query);
    got = labels();
    ASSERT_FALSE(got.empty()) << query;
    EXPECT_EQ(got[0], "Show All changes") << query;
  }
  type("All Changes");
  got = labels();
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[1], "Stage All Changes");
}

// A label that is the query itself comes before longer ones that the list
// holds earlier and that score the same: a branch 3.0 before 3.0a, a file
// before a longer one, one typed as is before one equal without case.
TEST_F(PaletteList, TheLabelThatIsTheQueryComesFirst) {
  make({command_palette::entry("3.0a", std::nullopt, ev(PaletteEvent::Branch, "3.0a")),
        command_palette::entry("3.0", std::nullopt, ev(PaletteEvent::Branch, "3.0")),
        command_palette::entry("Main", std::nullopt, ev(PaletteEvent::Branch, "Main")),
        command_palette::entry("main", std::nullopt, ev(PaletteEvent::Branch, "main")),
        command_palette::entry("notes.md", "docs", ev(PaletteEvent::File, "docs/notes.md")),
        command_palette::entry("notes", "docs", ev(PaletteEvent::File, "docs/notes"))});
  struct Case {
    const char* query;
    std::vector<std::string> first;
  };
  const Case cases[] = {
      {"3.0", {"3.0", "3.0a"}},
      {"main", {"main", "Main"}},
      {"notes", {"notes", "notes.md"}},  // its detail does not make it longer
  };
  for (const Case& c : cases) {
    type(c.query);
    std::vector<std::string> got = labels();
    got.resize(std::min(got.size(), c.first.size()));
    EXPECT_EQ(got, c.first) << c.query;
  }
}

// Once the query names a change scope, a command that changes the
// repository comes after every entry holding the query's words, even one it
// outscores (its words start its label); it is still listed.
TEST_F(PaletteList, AQueryNamingAScopeNeverPutsARepositoryCommandFirst) {
  PaletteEntry stage = command_palette::entry("All changes staged", std::nullopt, ev(PaletteEvent::Command));
  stage.changes_repository = true;
  PaletteEntry scope = command_palette::entry("Show All changes", std::nullopt, ev(PaletteEvent::Scope));
  PaletteEntry shown = command_palette::entry("Show All changes", std::nullopt, ev(PaletteEvent::Dismissed));
  shown.shown = true;
  for (const PaletteEntry& named : {scope, shown}) {
    SCOPED_TRACE(named.shown ? "shown" : "another scope");
    make({stage, named});
    type("all changes");
    EXPECT_EQ(labels(), (std::vector<std::string>{"Show All changes", "All changes staged"}));
    // A query that names no scope ranks by score as before.
    type("all ch");
    EXPECT_EQ(labels(), (std::vector<std::string>{"All changes staged", "Show All changes"}));
  }
}

// A branch named like a change scope ("git branch uncommitted") is listed
// after the scope's entry, however the scope is typed, and Enter shows the
// scope; the branch still comes before what only holds the letters.
TEST_F(PaletteList, AScopesEntryComesBeforeABranchNamedLikeIt) {
  auto scope = [](repo_view::ChangeScope s, bool shown) {
    PaletteEvent e = ev(shown ? PaletteEvent::Dismissed : PaletteEvent::Scope);
    e.choice = static_cast<std::uint8_t>(s);
    PaletteEntry entry = command_palette::entry(i18n::t("palette-show", {{"what", repo_view::label(s)}}), std::nullopt, e);
    entry.shown = shown;
    return entry;
  };
  struct Case {
    const char* query;
    bool uncommitted_shown;
    std::vector<std::string> first;
  };
  const Case cases[] = {
      {"uncommitted", false, {"Show Uncommitted", "uncommitted"}},
      {"Uncommitted", false, {"Show Uncommitted"}},  // an upper-case letter respects case: no branch
      {"uncommitted", true, {"Show Uncommitted", "uncommitted"}},
      {"committed", false, {"Show Committed", "committed"}},
      {"uncommitted-fix", false, {"uncommitted-fix"}},
      // Begun: the scope's name begins with the query as the branch's does.
      {"uncom", false, {"Show Uncommitted", "uncommitted", "uncommitted-fix"}},
      {"uncom", true, {"Show Uncommitted", "uncommitted", "uncommitted-fix"}},
      {"u", false, {"Show Uncommitted"}},
      {"uncommit", false, {"Show Uncommitted", "uncommitted"}},
      {"comm", false, {"Show Committed", "committed"}},
      // Only the letters, in both: the scope's name holds them as closely.
      {"ucmt", false, {"Show Uncommitted", "uncommitted"}},
      // Several words, begun.
      {"show unc", false, {"Show Uncommitted"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.query) + (c.uncommitted_shown ? " (shown)" : ""));
    make({command_palette::entry("uncommitted", std::nullopt, ev(PaletteEvent::Branch, "uncommitted")),
          command_palette::entry("committed", std::nullopt, ev(PaletteEvent::Branch, "committed")),
          command_palette::entry("uncommitted-fix", std::nullopt, ev(PaletteEvent::Branch, "uncommitted-fix")),
          scope(repo_view::ChangeScope::Committed, false), scope(repo_view::ChangeScope::Uncommitted, c.uncommitted_shown)});
    type(c.query);
    std::vector<std::string> got = labels();
    got.resize(std::min(got.size(), c.first.size()));
    EXPECT_EQ(got, c.first);
  }
  // A branch that answers the query more closely than the scope does still
  // comes first: its name is the query, or holds it as a whole word.
  for (const char* query : {"uncom", "unc"}) {
    SCOPED_TRACE(query);
    make({command_palette::entry("uncommitted", std::nullopt, ev(PaletteEvent::Branch, "uncommitted")),
          command_palette::entry(query, std::nullopt, ev(PaletteEvent::Branch, query)),
          command_palette::entry(std::string(query) + "-fix", std::nullopt, ev(PaletteEvent::Branch, "x")),
          scope(repo_view::ChangeScope::Uncommitted, false)});
    type(query);
    std::vector<std::string> got = labels();
    got.resize(std::min<std::size_t>(got.size(), 4));
    EXPECT_EQ(got, (std::vector<std::string>{query, std::string(query) + "-fix", "Show Uncommitted", "uncommitted"}));
  }
  for (const char* query : {"uncommitted", "uncom", "Uncom"}) {
    SCOPED_TRACE(query);
    events.clear();
    make({command_palette::entry("uncommitted", std::nullopt, ev(PaletteEvent::Branch, "uncommitted")),
          scope(repo_view::ChangeScope::Uncommitted, false)});
    type(query);
    act([](CommandPalette& p, auto& cx) { command_palette::confirm_selected(p, cx); });
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, PaletteEvent::Scope);
  }
}

TEST_F(PaletteList, SelectionWrapsAndTypingPutsItBackOnTheFirstRow) {
  make(sample());
  type("e");  // Fetch, feature, ... every entry holding an e
  std::size_t n = state().matches.size();
  ASSERT_GE(n, 2u);
  act([](auto& p, auto& cx) { command_palette::select_prev(p, cx); });
  EXPECT_EQ(state().selected, n - 1);
  act([](auto& p, auto& cx) { command_palette::select_next(p, cx); });
  EXPECT_EQ(state().selected, 0u);
  act([](auto& p, auto& cx) { command_palette::select_next(p, cx); });
  EXPECT_EQ(state().selected, 1u);
  type("f");
  EXPECT_EQ(state().selected, 0u);
}

TEST_F(PaletteList, NothingMatchingConfirmsNothingAndEscapeDismisses) {
  make(sample());
  type("zzzz");
  EXPECT_TRUE(state().matches.empty());
  act([](auto& p, auto& cx) {
    command_palette::select_next(p, cx);
    command_palette::confirm_selected(p, cx);
  });
  EXPECT_TRUE(events.empty());
  act([](auto& p, auto& cx) { command_palette::cancel(p, cx); });
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, PaletteEvent::Dismissed);
}

// A confirm queued behind another (a second Enter, or a press, before the
// window has closed the palette) must not reach the entry after the
// confirmed one.
TEST_F(PaletteList, ASecondConfirmNeverPicksTheNextEntry) {
  make(sample());
  act([](auto& p, auto& cx) {
    command_palette::confirm(p, cx, 0);
    command_palette::confirm(p, cx, 0);
    command_palette::confirm_selected(p, cx);
  });
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, PaletteEvent::Command);
  EXPECT_EQ(events[0].text, "");
  // The other rows still confirm their own entries.
  act([](auto& p, auto& cx) { command_palette::confirm(p, cx, 3); });
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].kind, PaletteEvent::Branch);
  EXPECT_EQ(events[1].text, "feature");
}

// Entries that arrive while the palette is open (a branch listing that came
// late) are filtered with the query typed so far; a row the keyboard moved to
// stays selected; a palette whose row was confirmed keeps its entries.
TEST_F(PaletteList, EntriesArrivingLateKeepTheQueryAndTheChosenRow) {
  make(sample());
  type("fe");
  ASSERT_EQ(labels(), (std::vector<std::string>{"Fetch", "feature"}));
  std::vector<PaletteEntry> more = sample();
  more.push_back(command_palette::entry("fern", std::nullopt, ev(PaletteEvent::Branch, "fern")));
  act([&](auto& p, auto& cx) { command_palette::set_entries(p, cx, more); });
  EXPECT_EQ(state().query.read(app).text(), "fe");
  EXPECT_EQ(labels(), (std::vector<std::string>{"Fetch", "feature", "fern"}));
  EXPECT_EQ(state().selected, 0u);

  // The keyboard on "feature": it stays there when an entry that ranks first
  // comes.
  act([](auto& p, auto& cx) { command_palette::select_next(p, cx); });
  ASSERT_EQ(labels()[state().selected], "feature");
  std::vector<PaletteEntry> first = more;
  first.push_back(command_palette::entry("fe", std::nullopt, ev(PaletteEvent::Branch, "fe")));
  act([&](auto& p, auto& cx) { command_palette::set_entries(p, cx, first); });
  ASSERT_EQ(labels(), (std::vector<std::string>{"fe", "Fetch", "feature", "fern"}));
  EXPECT_EQ(labels()[state().selected], "feature");

  // Confirmed: the entries stay as they are.
  act([](auto& p, auto& cx) { command_palette::confirm_selected(p, cx); });
  act([&](auto& p, auto& cx) { command_palette::set_entries(p, cx, sample()); });
  EXPECT_EQ(labels(), (std::vector<std::string>{"fe", "Fetch", "feature", "fern"}));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].text, "feature");
}

// The palette as drawn, in each palette at scale 1 and 2 (PNG files in the
// test's temporary folder): the keyboard's row and the row under the pointer
// have backgrounds of their own, and a label cut for its width still marks
// the letters the query matched in the part it shows.
class PalettePicture : public ::testing::TestWithParam<std::tuple<std::uint8_t, float>> {};

TEST_P(PalettePicture, TheKeyboardsRowTheHoveredRowAndTheMarksOfACutLabel) {
  const auto [index, scale] = GetParam();
  theme::set_current(index);
  std::optional<fw::Entity<CommandPalette>> palette;
  ui::testing::ViewHarness h(
      [&palette](fw::Window&, fw::Context<ui::testing::Probe>&) {
        fw::Div root = fw::div().size_full().bg(ui::hsla(theme::current().background)).pt(20).flex().flex_row()
                           .justify_center();
        if (palette) root = std::move(root).child(fw::make_view(*palette));
        return std::move(root).into_element();
      },
      {640, 200}, scale);
  h.window->record_element_bounds(true);
  const std::string first = "Teach the parser to take tabs, carriage returns and every other kind of line ending";
  const std::string second = "Let the parser read the old reader's files and keep going after the first bad line";
  palette = command_palette::create(
      h.app, {command_palette::entry("Fetch", std::nullopt, ev(PaletteEvent::Command)),
              command_palette::entry(first, "abc1234", ev(PaletteEvent::Commit, "abc1234")),
              command_palette::entry(second, "def5678", ev(PaletteEvent::Commit, "def5678"))});
  palette->read(h.app).query.update(h.app, [](text_input::TextInput& t, fw::Context<text_input::TextInput>& cx) {
    t.replace_text("parser", cx);
  });
  h.app.flush_effects();
  ASSERT_EQ(palette->read(h.app).matches.size(), 2u);
  h.frame();
  auto row = [&](int i) { return h.window->element_bounds("palette-row#" + std::to_string(i)); };
  ASSERT_TRUE(row(0) && row(1));
  h.move({row(1)->origin.x + row(1)->size.width / 2, row(1)->origin.y + row(1)->size.height / 2});
  h.frame();
  const QImage img = h.frame();
  const std::string path = (std::filesystem::path(::testing::TempDir()) /
                            ("palette-rows-" + std::to_string(index) + "@" + std::to_string(int(scale)) + "x.png"))
                               .string();
  ASSERT_TRUE(fw::save_png(img, path));

  const theme::Theme& t = theme::current();
  auto rgb_at = [&](float x, float y) {
    return std::uint32_t(img.pixel(int(x * scale), int(y * scale))) & 0xffffff;
  };
  // Beside the label, inside the row's padding.
  auto fill_of = [&](int i) { return rgb_at(row(i)->origin.x + 4, row(i)->origin.y + row(i)->size.height / 2); };
  const std::uint32_t selected = ui::testing::over(t.selected_background, t.elevated_background);
  const std::uint32_t hovered = ui::testing::over(t.hover_background, t.elevated_background);
  EXPECT_TRUE(ui::testing::near_rgb(fill_of(0), selected, 2)) << std::hex << fill_of(0) << " want " << selected;
  EXPECT_TRUE(ui::testing::near_rgb(fill_of(1), hovered, 2)) << std::hex << fill_of(1) << " want " << hovered;
  EXPECT_FALSE(ui::testing::near_rgb(selected, hovered, 12)) << "the two rows look alike";

  // Both labels are longer than their 336 px and cut; the matched "parser"
  // lies in the part shown and is drawn in the accent colour.
  const std::uint32_t accent = ui::testing::over(t.accent_color, t.elevated_background);
  for (int i : {0, 1}) {
    SCOPED_TRACE(i);
    // The label's place: after the row's 10 px padding, at most 336 px.
    const fw::Bounds r = *row(i);
    int marked = 0;
    for (float y = r.origin.y; y < r.origin.y + r.size.height; y += 1 / scale)
      for (float x = r.origin.x + 10; x < r.origin.x + 10 + command_palette::LABEL_MAX_WIDTH; x += 1 / scale)
        marked += ui::testing::near_rgb(rgb_at(x, y), accent, 24);
    EXPECT_GT(marked, 0) << "no letter of the cut label is marked";
    auto label = h.window->element_bounds("palette-label#" + std::to_string(i));
    ASSERT_TRUE(label);
    EXPECT_LE(label->size.width, command_palette::LABEL_MAX_WIDTH + 0.5f);
  }
  theme::set_current(theme::Dark);
}

// The scope shown carries its mark at the row's right end, after the label,
// where a command's key chip would stand.
TEST_P(PalettePicture, TheShownScopesMark) {
  const auto [index, scale] = GetParam();
  theme::set_current(index);
  std::optional<fw::Entity<CommandPalette>> palette;
  ui::testing::ViewHarness h(
      [&palette](fw::Window&, fw::Context<ui::testing::Probe>&) {
        fw::Div root = fw::div().size_full().bg(ui::hsla(theme::current().background)).pt(20).flex().flex_row()
                           .justify_center();
        if (palette) root = std::move(root).child(fw::make_view(*palette));
        return std::move(root).into_element();
      },
      {640, 160}, scale);
  h.window->record_element_bounds(true);
  PaletteEntry stage = command_palette::entry("Stage All Changes", std::nullopt, ev(PaletteEvent::Command));
  stage.key_text = "Ctrl+Shift+S";
  stage.changes_repository = true;
  PaletteEntry shown = command_palette::entry("Show All changes", std::nullopt, ev(PaletteEvent::Dismissed));
  shown.shown = true;
  palette = command_palette::create(h.app, {stage, shown});
  palette->read(h.app).query.update(h.app, [](text_input::TextInput& t, fw::Context<text_input::TextInput>& cx) {
    t.replace_text("all changes", cx);
  });
  h.app.flush_effects();
  ASSERT_EQ(palette->read(h.app).matches.size(), 2u);
  EXPECT_EQ(palette->read(h.app).matches[0].entry, 1u);
  const QImage img = h.frame();
  ASSERT_TRUE(fw::save_png(img, (std::filesystem::path(::testing::TempDir()) /
                                 ("palette-shown-" + std::to_string(index) + "@" + std::to_string(int(scale)) + "x.png"))
                                    .string()));
  auto row = h.window->element_bounds("palette-row#0");
  auto label = h.window->element_bounds("palette-label#0");
  auto mark = h.window->element_bounds("palette-shown#0");
  ASSERT_TRUE(row && label && mark);
  EXPECT_FALSE(h.window->element_bounds("palette-shown#1"));
  EXPECT_GT(mark->size.width, 0);
  EXPECT_GE(mark->origin.x, label->origin.x + label->size.width);
  // At the right end, inside the row's 10 px padding.
  EXPECT_NEAR(mark->origin.x + mark->size.width, row->origin.x + row->size.width - 10, 1);
  EXPECT_GE(mark->origin.y, row->origin.y);
  EXPECT_LE(mark->origin.y + mark->size.height, row->origin.y + row->size.height);
  theme::set_current(theme::Dark);
}

INSTANTIATE_TEST_SUITE_P(Palettes, PalettePicture,
                         ::testing::Combine(::testing::Values<std::uint8_t>(0, 1, 2), ::testing::Values(1.0f, 2.0f)));

TEST(PaletteKeys, KeyTexts) {
  struct Case {
    const char* stroke;
    const char* text;
  };
  const Case cases[] = {{"ctrl-shift-t", "Ctrl+Shift+T"}, {"ctrl-,", "Ctrl+,"}, {"n", "N"},     {"shift-c", "Shift+C"},
                        {"ctrl-tab", "Ctrl+Tab"},         {"up", "\u2191"},    {"escape", "Esc"}, {"pagedown", "PgDn"},
                        {"f5", "F5"},                     {"alt-]", "Alt+]"},  {"ctrl-alt-shift-x", "Ctrl+Alt+Shift+X"}};
  for (const Case& c : cases) EXPECT_EQ(command_palette::key_text(*fw::Keystroke::parse(c.stroke)), c.text) << c.stroke;
}

// Without a tab: the commands in order, About last; the diff view's keys are
// not live.
TEST(PaletteKeys, CommandsWithoutATab) {
  fw::App app;
  keymap::install(app);
  std::vector<fw::KeyContext> contexts{*fw::KeyContext::parse("Workspace")};
  auto entries = command_palette::command_entries(app.keymap(), contexts);
  ASSERT_EQ(entries.size(), 28u);
  EXPECT_EQ(entries[0].label, "Switch Branch…");
  EXPECT_EQ(entries[0].key_text, "Ctrl+Shift+B");
  EXPECT_EQ(entries[2].key_text, "Ctrl+Shift+T");
  EXPECT_EQ(entries[4].key_text, "Ctrl+P");
  EXPECT_EQ(entries[7].label, "Refresh");
  EXPECT_EQ(entries[7].key_text, "Ctrl+R");
  EXPECT_EQ(entries[8].label, "Next Hunk");
  EXPECT_EQ(entries[8].key_text, std::nullopt);
  EXPECT_EQ(entries[6].key_text, std::nullopt);  // Undo Discard lives in the diff view
  EXPECT_EQ(entries[23].key_text, "Ctrl+Tab");
  EXPECT_EQ(entries[25].label, "Settings…");
  EXPECT_EQ(entries[25].key_text, "Ctrl+,");
  EXPECT_EQ(entries[26].label, "Check for Updates…");
  EXPECT_EQ(entries[26].key_text, std::nullopt);
  EXPECT_EQ(entries[27].label, "About Vantrel");
  // In the diff view's context its keys show.
  contexts.push_back(*fw::KeyContext::parse("DiffView"));
  entries = command_palette::command_entries(app.keymap(), contexts);
  EXPECT_EQ(entries[8].key_text, "N");
  EXPECT_EQ(entries[6].key_text, "Ctrl+Z");
  EXPECT_EQ(entries[13].key_text, "Shift+C");
  EXPECT_EQ(entries[10].key_text, "]");
  EXPECT_EQ(entries[4].key_text, "Ctrl+P");
  // A target not drawn in the last frame: no key texts at all.
  for (const auto& e : command_palette::command_entries(app.keymap(), std::nullopt)) EXPECT_FALSE(e.key_text);
}

// ------------------------------------------------------------------ window

class PaletteWindow : public ::testing::Test {
 protected:
  TempDir config;
  testing_support::ScopedEnv env{"VANTREL_CONFIG_DIR", config.str()};
  fw::App app;
  fw::WindowHandle handle;
  fw::Entity<Workspace> ws;

  void start() {
    app.set_global(state::Settings{});
    keymap::install(app);
    app.set_global(workspace::PanelMakers{settings_view::make, command_palette::make});
    fw::WindowOptions options;
    options.show = false;
    options.size = {1000, 700};
    options.scale_factor = 1;
    handle = fw::open_window(app, options, [&](fw::Window& window, fw::App& app) {
      workspace::Init init;
      init.auto_fetch = false;
      ws = workspace::create(window, app, init);
      return fw::make_view(ws);
    });
  }
  void TearDown() override { app_testing::close_windows(app); }
  fw::Window& window() { return *handle.get(); }
  const Workspace& state() { return ws.read(app); }
  void frame() { (void)fw::render_window(window()); }
  void open(const fs::path& path) {
    ws.update(app, [&](Workspace& w, fw::Context<Workspace>& cx) {
      workspace::open_repo(w, cx, path, git::Repo::open(path), true);
    });
  }
  void key(std::string_view stroke) {
    frame();
    window().handle_key_down(fw::KeyDownEvent{*fw::Keystroke::parse(stroke)});
    app.flush_effects();
  }
  // Types as the keyboard does: each character through the window.
  void type(std::string_view text) {
    for (char c : text) {
      frame();
      fw::Keystroke k;
      k.key = std::string(1, c == ' ' ? ' ' : c);
      if (c == ' ') k.key = "space";
      k.key_char = std::string(1, c);
      window().handle_key_down(fw::KeyDownEvent{k});
      app.flush_effects();
    }
  }
  std::optional<fw::Entity<CommandPalette>> palette() {
    if (!state().command_palette) return std::nullopt;
    return state().command_palette->entity().downcast<CommandPalette>();
  }
  std::vector<std::string> labels() {
    std::vector<std::string> out;
    auto p = palette();
    if (!p) return out;
    for (const auto& m : p->read(app).matches) out.push_back(p->read(app).entries[m.entry].label);
    return out;
  }
  bool settle(const std::function<bool()>& done) { return app_testing::run_until(app, done, std::chrono::seconds(20)); }
  const repo_view::RepoView& tab() { return state().tabs[state().active].read(app); }
};

TEST_F(PaletteWindow, CtrlKOpensTheCommandsAndTogglesOff) {
  start();
  frame();
  key("ctrl-k");
  ASSERT_TRUE(palette());
  EXPECT_EQ(labels().size(), 28u);
  // The query field has the focus: typed letters go into it.
  type("sidebar");
  EXPECT_EQ(palette()->read(app).query.read(app).text(), "sidebar");
  EXPECT_EQ(labels().front(), "Toggle Sidebar");
  key("ctrl-k");
  EXPECT_FALSE(palette());
  EXPECT_EQ(window().focused(), state().focus_handle.id());
}

// Typing part of a command and Enter runs it as its key would; a tab's
// entries follow the commands.
TEST_F(PaletteWindow, EnterRunsTheCommandAndTheTabEntriesAreListed) {
  TempRepo repo;
  repo.write("src/app/main.rs", "fn main() {}\n");
  repo.write("README.md", "hi\n");
  repo.commit_all("first");
  repo.git({"branch", "-M", "main"});
  repo.git({"branch", "topic"});
  repo.write("README.md", "hi again\n");
  start();
  open(repo.path());
  ASSERT_TRUE(settle([&] { return !tab().meta_pending && tab().diff_view.read(app).model != nullptr; }));
  frame();
  key("ctrl-k");
  ASSERT_TRUE(palette());
  std::vector<std::string> all = labels();
  ASSERT_GT(all.size(), 28u);
  std::vector<std::string> extra(all.begin() + 28, all.end());
  EXPECT_THAT(extra, ::testing::Contains("Sidebar: Files"));
  EXPECT_THAT(extra, ::testing::Contains("Sidebar: History"));
  EXPECT_THAT(extra, ::testing::Contains("topic"));
  EXPECT_THAT(extra, ::testing::Not(::testing::Contains("main")));
  EXPECT_THAT(extra, ::testing::Contains("README.md"));
  EXPECT_THAT(extra, ::testing::Contains("first"));
  // The diff view's keys show beside their commands with a tab open.
  const CommandPalette& p = palette()->read(app);
  EXPECT_EQ(p.entries[8].key_text, "N");

  type("toggle sid");
  key("enter");
  EXPECT_FALSE(palette());
  ASSERT_TRUE(settle([&] { return state().sidebar_hidden; }));
  EXPECT_EQ(window().focused(), tab().diff_view.read(app).focus_handle.id());
}

// A dismissed Push does nothing; a scope entry switches the tab's scope.
TEST_F(PaletteWindow, DismissedPushDoesNothingAndAScopeEntryApplies) {
  TempRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all("first");
  repo.git({"branch", "-M", "main"});
  repo.git({"checkout", "-q", "-b", "feature"});
  repo.write("a.txt", "b\n");
  repo.commit_all("second");
  repo.write("a.txt", "c\n");
  start();
  open(repo.path());
  ASSERT_TRUE(settle([&] { return !tab().meta_pending && tab().base(); }));
  std::size_t requests = tab().requests.size();
  key("ctrl-k");
  type("push");
  EXPECT_EQ(labels().front(), "Push");
  key("escape");
  EXPECT_FALSE(palette());
  app_testing::run_until(app, [] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(tab().requests.size(), requests);

  // The entries that switch the scope name the other scopes; each one
  // picked applies.
  key("ctrl-k");
  std::optional<PaletteEntry> scope;
  for (const PaletteEntry& e : palette()->read(app).entries)
    if (e.action.kind == PaletteEvent::Scope) {
      EXPECT_NE(tab().scope.change(), static_cast<repo_view::ChangeScope>(e.action.choice)) << e.label;
      if (!scope) scope = e;
    }
  ASSERT_TRUE(scope);
  type(scope->label);
  ASSERT_FALSE(labels().empty());
  EXPECT_EQ(labels().front(), scope->label);
  key("enter");
  EXPECT_EQ(tab().scope.change(), static_cast<repo_view::ChangeScope>(scope->action.choice));
}

// The scope the tab shows is listed too, marked, so that a query naming it
// finds it rather than the command holding the same words: Enter on it only
// closes the palette, giving the keyboard back as Escape does, and stages
// nothing. No query naming a scope puts a command that changes the
// repository first.
TEST_F(PaletteWindow, TheShownScopeIsListedAndEnterOnItOnlyCloses) {
  TempRepo repo;
  repo.write("a.txt", "a\n");
  repo.write("b.txt", "b\n");
  repo.commit_all("first");
  repo.git({"branch", "-M", "main"});
  repo.git({"checkout", "-q", "-b", "feature"});
  repo.write("a.txt", "a2\n");
  repo.commit_all("second");
  repo.write("b.txt", "b2\n");
  repo.write("c.txt", "new\n");
  start();
  open(repo.path());
  ASSERT_TRUE(settle([&] { return !tab().meta_pending && tab().base(); }));
  ASSERT_EQ(tab().scope.change(), repo_view::ChangeScope::All);
  const std::string status = repo.git({"status", "--porcelain"});
  const std::size_t requests = tab().requests.size();

  key("ctrl-k");
  ASSERT_TRUE(palette());
  std::vector<std::string> shown;
  for (const PaletteEntry& e : palette()->read(app).entries)
    if (e.shown) shown.push_back(e.label);
  EXPECT_EQ(shown, std::vector<std::string>{"Show All changes"});
  key("escape");

  const char* queries[] = {"all changes", "all", "changes", "show all", "uncommitted", "committed",
                           "staged",      "unstaged", "branch", "last send", "show"};
  for (const char* q : queries) {
    SCOPED_TRACE(q);
    key("ctrl-k");
    ASSERT_TRUE(palette());
    type(q);
    const CommandPalette& p = palette()->read(app);
    if (!p.matches.empty()) {
      EXPECT_FALSE(p.entries[p.matches[0].entry].changes_repository) << labels().front();
    }
    key("escape");
    ASSERT_FALSE(palette());
  }

  key("ctrl-k");
  type("all changes");
  ASSERT_FALSE(labels().empty());
  EXPECT_EQ(labels().front(), "Show All changes");
  EXPECT_TRUE(palette()->read(app).entries[palette()->read(app).matches[0].entry].shown);
  key("enter");
  EXPECT_FALSE(palette());
  EXPECT_EQ(window().focused(), tab().diff_view.read(app).focus_handle.id());
  app_testing::run_until(app, [] { return false; }, std::chrono::milliseconds(500));
  EXPECT_EQ(tab().scope.change(), repo_view::ChangeScope::All);
  EXPECT_EQ(tab().requests.size(), requests);
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "");
  EXPECT_EQ(repo.git({"status", "--porcelain"}), status);
}

// On the default branch with no base to compare against, the scope menu
// still offers All changes and Committed, and so does the palette: a query
// naming them finds the view, never Stage All Changes, which Enter would run.
TEST_F(PaletteWindow, ScopesWithoutABaseAreListedAsTheMenuListsThem) {
  TempRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all("first");
  repo.git({"branch", "-M", "main"});
  repo.write("a.txt", "a2\n");
  repo.write("c.txt", "new\n");
  start();
  open(repo.path());
  ASSERT_TRUE(settle([&] { return !tab().meta_pending; }));
  ASSERT_FALSE(tab().base());
  const std::string status = repo.git({"status", "--porcelain"});

  for (const char* q : {"all changes", "All Changes", "committed"}) {
    SCOPED_TRACE(q);
    key("ctrl-k");
    ASSERT_TRUE(palette());
    type(q);
    ASSERT_FALSE(labels().empty());
    const CommandPalette& p = palette()->read(app);
    EXPECT_FALSE(p.entries[p.matches[0].entry].changes_repository) << labels().front();
    key("escape");
    ASSERT_FALSE(palette());
  }
  key("ctrl-k");
  type("all changes");
  ASSERT_FALSE(labels().empty());
  EXPECT_EQ(labels().front(), "Show All changes");
  key("enter");
  EXPECT_FALSE(palette());
  ASSERT_TRUE(settle([&] { return tab().scope.change() == repo_view::ChangeScope::All; }));
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "");
  EXPECT_EQ(repo.git({"status", "--porcelain"}), status);
}

// Fetch through the palette updates the remote-tracking branch; a Push
// dismissed from the palette leaves the remote as it was; a branch entry
// switches the work tree to that branch.
TEST_F(PaletteWindow, FetchPushAndBranchThroughThePalette) {
  TempDir root;
  fs::path remote = root.path() / "remote.git";
  testing_support::git_in(root.path(), {"init", "-q", "--bare", "-b", "main", remote.string()});
  TempRepo other;
  other.write("a.txt", "a\n");
  other.commit_all("first");
  other.git({"branch", "-M", "main"});
  other.git({"remote", "add", "origin", remote.string()});
  other.git({"push", "-q", "origin", "main"});
  fs::path mine = root.path() / "mine";
  testing_support::git_in(root.path(), {"clone", "-q", remote.string(), mine.string()});
  testing_support::git_in(mine, {"branch", "topic"});
  testing_support::git_in(mine, {"config", "user.name", "t"});
  testing_support::git_in(mine, {"config", "user.email", "t@t"});
  testing_support::write_file(mine / "b.txt", "mine\n");
  testing_support::git_in(mine, {"add", "b.txt"});
  testing_support::git_in(mine, {"commit", "-qm", "mine"});
  // The remote moves on after the clone.
  other.write("a.txt", "b\n");
  std::string newer = other.commit_all("second");
  other.git({"push", "-q", "origin", "main"});
  auto tracking = [&] {
    return testing_support::git_in(mine, {"rev-parse", "refs/remotes/origin/main"}, true);
  };
  std::string remote_main = testing_support::git_in(remote, {"rev-parse", "main"});
  ASSERT_NE(tracking().substr(0, 40), newer.substr(0, 40));

  start();
  open(mine);
  ASSERT_TRUE(settle([&] { return !tab().meta_pending; }));

  key("ctrl-k");
  type("push");
  ASSERT_FALSE(labels().empty());
  EXPECT_EQ(labels().front(), "Push");
  key("escape");
  EXPECT_FALSE(palette());
  app_testing::run_until(app, [] { return false; }, std::chrono::milliseconds(500));
  EXPECT_EQ(testing_support::git_in(remote, {"rev-parse", "main"}), remote_main);

  key("ctrl-k");
  type("fetch");
  EXPECT_EQ(labels().front(), "Fetch");
  key("enter");
  EXPECT_FALSE(palette());
  ASSERT_TRUE(settle([&] { return tracking().substr(0, 40) == newer.substr(0, 40); })) << tracking();
  // The tab takes one operation at a time: the fetch's slot empties first.
  ASSERT_TRUE(settle([&] { return !tab().op_task; }));

  key("ctrl-k");
  type("topic");
  ASSERT_FALSE(labels().empty());
  EXPECT_EQ(labels().front(), "topic");
  key("enter");
  EXPECT_FALSE(palette());
  auto head = [&] { return testing_support::git_in(mine, {"symbolic-ref", "--short", "HEAD"}, true); };
  ASSERT_TRUE(settle([&] { return head() == "topic\n"; })) << head();
}

// The About question, which no menu bar reaches here, is a palette command.
TEST_F(PaletteWindow, AboutIsReached) {
  start();
  std::vector<fw::MessagePrompt> prompts;
  ws.update(app, [&](Workspace& w, fw::Context<Workspace>&) {
    w.platform.prompt = [&](fw::MessagePrompt p) -> fw::Task<std::optional<std::size_t>> {
      prompts.push_back(p);
      co_return std::nullopt;
    };
  });
  frame();
  key("ctrl-k");
  type("about");
  EXPECT_EQ(labels().front(), "About Vantrel");
  key("enter");
  ASSERT_TRUE(settle([&] { return !prompts.empty(); }));
  EXPECT_THAT(prompts[0].message, ::testing::HasSubstr("Vantrel"));
}

}  // namespace

namespace {

// A palette opened while a popup menu is open over the window takes the
// typed text: the menu that had the keys gives them up to the palette drawn
// over it. The menus: the tab's context menu and the tab's changes menu,
// opened in front and also brought back with their tab after a switch to
// another tab and back.
TEST_F(PaletteWindow, APaletteOpenedOverAnOpenMenuTakesTheTypedText) {
  TempRepo one, two;
  for (TempRepo* r : {&one, &two}) {
    r->write("a.txt", "a\n");
    r->commit_all("first");
    r->git({"branch", "-M", "main"});
    r->write("a.txt", "b\n");
  }
  start();
  // The tabs on top, where a tab has its context menu.
  state::Settings top = state::Settings::global(app);
  top.tab_position = state::TabPosition::Top;
  app.set_global(std::move(top));
  window().record_element_bounds(true);
  open(one.path());
  open(two.path());
  ASSERT_TRUE(settle([&] {
    return state().tabs.size() == 2 && !state().tabs[0].read(app).meta_pending && !state().tabs[1].read(app).meta_pending;
  }));
  frame();
  struct Case {
    const char* name;
    bool switch_away;
    std::function<void()> open_menu;
    const char* menu;
  };
  auto tab_menu = [&] {
    ws.update(app, [&](Workspace& w, fw::Context<Workspace>& cx) {
      w.tab_context_menu = workspace::TabContextMenu{w.tabs[w.active].id(), {200, 20}};
      cx.notify();
    });
    app.flush_effects();
  };
  auto changes_menu = [&] {
    state().tabs[state().active].update(app, [](repo_view::RepoView& v, fw::Context<repo_view::RepoView>& cx) {
      v.changes_menu.open = true;
      cx.notify();
    });
    app.flush_effects();
  };
  const Case cases[] = {
      {"tab menu", false, tab_menu, "tab-context-menu"},
      {"tab menu back with its tab", true, tab_menu, "tab-context-menu"},
      {"changes menu", false, changes_menu, "changes-menu"},
      {"changes menu back with its tab", true, changes_menu, "changes-menu"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.open_menu();
    frame();
    ASSERT_TRUE(window().element_bounds(c.menu)) << "the menu is drawn";
    if (c.switch_away) {
      key("ctrl-tab");
      frame();
      key("ctrl-tab");
      frame();
    }
    key("ctrl-k");
    ASSERT_TRUE(palette());
    type("sidebar");
    EXPECT_EQ(palette()->read(app).query.read(app).text(), "sidebar");
    key("escape");
    frame();
    if (palette()) key("escape");
    frame();
    if (window().element_bounds(c.menu)) key("escape");
    frame();
  }
}

}  // namespace
