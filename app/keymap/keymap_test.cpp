/*
 * Checks the default keymap at three levels: the registry filled by register_actions(), the
 * binding tables, and the action a keystroke resolves to on a given focus path. The registry is
 * shared by the whole process, so tests that look names up first call register_actions() or
 * install() themselves and do not lean on test order. Counts and positions are written out as
 * numbers, so adding an action or a binding means updating them here as well.
 */
#include "keymap/keymap.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "framework/app.h"

namespace {

// The text lists the names one element carries. "TextInput multiline" holds both words, so it
// satisfies "TextInput" as well as "TextInput && multiline".
fw::KeyContext ctx(const char* text) { return fw::KeyContext::parse(text).value(); }

// What a keystroke does with the given contexts on the focus path (root
// first): the action's name, "noop" or "none".
std::string outcome(const fw::Keymap& keymap, std::vector<fw::KeyContext> path, const char* keystroke) {
  // Keeping "none" apart from "noop" tells an unbound key from a shadowed one. Neither can be
  // mistaken for an app action, whose name contains "::".
  auto m = fw::match_keystroke(keymap, path, fw::Keystroke::parse(keystroke).value());
  if (m.kind == fw::KeyMatch::None) return "none";
  if (m.kind == fw::KeyMatch::NoOp) return "noop";
  return std::string(m.action->name());
}

// Adds the batches in the order of install(), but straight into a Keymap, so key lookups can be
// tested without an App.
fw::Keymap default_keymap() {
  fw::Keymap km;
  for (auto& batch : keymap::default_batches()) km.add_bindings(std::move(batch));
  return km;
}

std::string context_of(const fw::KeyBinding& b) { return b.predicate ? b.predicate->to_string() : ""; }

TEST(Actions, EveryActionIsRegisteredOnceUnderItsFullName) {
  keymap::register_actions();
  keymap::register_actions();  // a second call adds nothing
  std::map<std::string, int> names;
  std::map<std::string, int> per_namespace;
  for (const auto& r : fw::actions::all()) {
    std::string name(r.name);
    // The registry is not limited to this app's commands, so the framework's own actions and those
    // in a "_test" namespace are left out of the counts.
    if (name.starts_with("fw::") || name.find("_test::") != std::string::npos) continue;
    ++names[name];
    ++per_namespace[name.substr(0, name.find("::"))];
  }
  // 102 is the sum of the namespace counts below: 30 + 27 + 26 + 7 + 5 + 4 + 2 + 1.
  EXPECT_EQ(names.size(), 102u);
  for (const auto& [name, n] : names) EXPECT_EQ(n, 1) << name;
  EXPECT_EQ(per_namespace, (std::map<std::string, int>{{"vantrel", 30},
                                                         {"diff", 27},
                                                         {"text_input", 26},
                                                         {"branch_picker", 7},
                                                         {"commit_list", 5},
                                                         {"file_tree", 4},
                                                         {"commit_box", 2},
                                                         {"settings", 1}}));
  EXPECT_NE(fw::actions::find("diff::NextHunk"), nullptr);
  EXPECT_EQ(fw::actions::find("NextHunk"), nullptr);
  // The first four have no default binding, so they are found only if registration follows the
  // action list and not the binding tables.
  for (const char* name : {"vantrel::InstallCli", "text_input::DeleteToStart", "text_input::ShowCharacterPalette",
                           "vantrel::OpenLicenses", "settings::CloseSettings", "commit_box::NextField"}) {
    EXPECT_NE(fw::actions::find(name), nullptr) << name;
  }
}

TEST(Actions, BuildFromAnyJsonAndCompareByType) {
  keymap::register_actions();
  // Covers null, an empty object, a filled object (nlohmann turns the string-led pairs into one),
  // an array and a number. The actions carry no data, so each input must be accepted and its
  // content ignored.
  const nlohmann::json inputs[] = {nullptr, nlohmann::json::object(), {{"tab", 4}, {"x", "y"}},
                                   nlohmann::json::array({1, 2}), 7};
  for (const auto& r : fw::actions::all()) {
    if (std::string_view(r.name).starts_with("fw::")) continue;
    for (const auto& j : inputs) {
      auto a = fw::actions::build(r.name, j);
      ASSERT_NE(a, nullptr) << r.name << " from " << j.dump();
      EXPECT_EQ(a->name(), r.name);
      EXPECT_EQ(a->type(), r.type);
    }
    EXPECT_FALSE(r.schema()) << r.name;
    EXPECT_TRUE(r.deprecated_aliases.empty());
  }
  // Both types are called Copy, so equality has to go by type. Comparing only the last part of the
  // name would confuse the diff's copy with the text field's.
  fw::ActionRef diff_copy = diff::Copy{}, input_copy = text_input::Copy{};
  EXPECT_FALSE(diff_copy == input_copy);
  EXPECT_TRUE(diff_copy == fw::ActionRef(diff::Copy{}));
  auto clone = diff::Copy{}.boxed_clone();
  EXPECT_TRUE(clone->partial_eq(diff::Copy{}));
  EXPECT_EQ(clone->name(), "diff::Copy");
  EXPECT_FALSE(fw::ActionRef(branch_picker::Cancel{}) == fw::ActionRef(file_tree::Cancel{}));
  // Tab numbers are types, not data: JSON holding a number still gives that action.
  auto tab = fw::actions::build("vantrel::Tab3", 7);
  EXPECT_TRUE(tab->is<vantrel::Tab3>());
}

TEST(DefaultBindings, EveryBindingRunsARegisteredAction) {
  keymap::register_actions();
  auto all = keymap::default_bindings();
  // Text input, then the six middle batches (3 + 10 + 9 + 6 + 6 + 94 = 128), then the shadows.
  EXPECT_EQ(all.size(), 26u + 128u + 23u);
  for (const auto& b : all) {
    ASSERT_TRUE(b.action);
    if (b.is_noop()) continue;
    const auto* record = fw::actions::find(b.action->name());
    ASSERT_NE(record, nullptr) << b.action->name();
    // Finding the name is not enough: the record must also stand for the same type as the
    // binding's action.
    EXPECT_EQ(record->type, b.action->type()) << b.action->name();
  }
}

TEST(DefaultBindings, NoKeystrokeIsBoundTwiceInOneContext) {
  std::set<std::pair<std::string, std::string>> seen;
  for (const auto& b : keymap::default_bindings()) {
    // Contexts are compared as text, so "TextInput" and "TextInput && multiline" count as
    // different even though both match in a multi-line field. The shadows share "TextInput" with
    // the text input's own batch: binding ctrl-z there would fail this test, since undo-discard
    // already has a no-op on it.
    auto key = std::make_pair(context_of(b), b.keystroke.to_string());
    EXPECT_TRUE(seen.insert(key).second) << "\"" << key.second << "\" twice in \"" << key.first << "\"";
  }
}

TEST(DefaultBindings, BatchesComeInOrder) {
  auto batches = keymap::default_batches();
  std::vector<std::size_t> sizes;
  for (const auto& b : batches) sizes.push_back(b.size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{26, 3, 10, 9, 6, 6, 94, 23}));
  const char* contexts[] = {"", "CommitBox", "CommitList", "BranchPicker", "FileTree", "CommandPalette"};
  // Batch 0 mixes two contexts, and the main and shadow batches are checked separately, so the
  // loop covers 1 to 5.
  for (std::size_t i = 1; i < 6; ++i)
    for (const auto& b : batches[i]) EXPECT_EQ(context_of(b), contexts[i]);
  // The main batch: the Settings binding sits between ctrl-, and cmd-1.
  const auto& main = batches[6];
  // Fourteen both() calls give 28 bindings and five single keys bring them to 33, so "ctrl-,"
  // lands at index 32. A key written with "cmd" reads back as "super".
  EXPECT_EQ(main[32].keystroke.to_string(), "ctrl-,");
  EXPECT_EQ(context_of(main[33]), "Settings");
  EXPECT_EQ(main[34].keystroke.to_string(), "super-1");
  EXPECT_EQ(main[35].keystroke.to_string(), "ctrl-1");
  EXPECT_EQ(main.back().action->name(), "diff::CancelComment");
}

TEST(DefaultBindings, ShadowsCoverTheOneKeyShortcutsAndUndoDiscard) {
  auto batches = keymap::default_batches();
  std::vector<std::string> keys;
  for (const auto& b : batches.back()) {
    EXPECT_TRUE(b.is_noop());
    EXPECT_EQ(context_of(b), "TextInput");
    keys.push_back(b.keystroke.to_string());
  }
  // The order is that of the DiffView rows in main_batch(). Named keys such as "down" and "home"
  // are missing because they type no character, and the two undo chords come last because they end
  // that table.
  EXPECT_EQ(keys, (std::vector<std::string>{"j",  "k",       "space",   "shift-space", "g", "shift-g",
                                            "n",  "p",       "]",       "[",           "c", "shift-c",
                                            "u",  "x",       "shift-x", "e",           "m", "w",
                                            "s",  "shift-s", "d",       "super-z",     "ctrl-z"}));
  // Derived from whatever it is given.
  std::vector<fw::KeyBinding> given = {keymap::key_binding("q", diff::Top{}, "DiffView"),
                                       keymap::key_binding("ctrl-q", diff::Top{}),
                                       keymap::key_binding("alt-y", diff::Top{}),
                                       keymap::key_binding("enter", diff::Top{}),
                                       keymap::key_binding("shift-é", diff::Top{}),
                                       keymap::key_binding("alt-f5", vantrel::UndoDiscard{})};
  // Of the six, "ctrl-q" and "alt-y" drop out for their modifier and "enter" for being a named
  // key. "shift-é" stays because a character may take more than one byte, and "alt-f5" stays for
  // its action alone.
  keys.clear();
  for (const auto& b : keymap::text_input_shadow_bindings(given)) keys.push_back(b.keystroke.to_string());
  EXPECT_EQ(keys, (std::vector<std::string>{"q", "shift-é", "alt-f5"}));
}

TEST(DefaultBindings, CommandsHaveBothPlatformAndCtrlForms) {
  // Every global "cmd-" binding has a "ctrl-" twin to the same action (a
  // Linux desktop keeps most platform-key chords for itself), except the
  // bracket tab switches, which ctrl-tab serves.
  auto all = keymap::default_bindings();
  std::set<std::string> exceptions = {"vantrel::NextTab", "vantrel::PrevTab"};
  for (const auto& b : all) {
    // Bindings with a context are skipped, so pairs like DiffView's cmd-c and ctrl-c are not
    // covered here. The check also runs one way: ctrl-tab needs no cmd form.
    if (b.predicate || !b.keystroke.modifiers.platform) continue;
    std::string name(b.action->name());
    if (exceptions.contains(name)) continue;
    fw::Keystroke twin = b.keystroke;
    twin.modifiers.platform = false;
    twin.modifiers.control = true;
    bool found = false;
    for (const auto& o : all)
      if (!o.predicate && o.keystroke == twin && o.action == b.action) found = true;
    EXPECT_TRUE(found) << b.keystroke.to_string() << " " << name;
  }
}

TEST(DefaultBindings, KeysReachTheRightActionInEachContext) {
  auto km = default_keymap();
  auto ws = ctx("Workspace");
  auto diff_view = ctx("DiffView");
  auto composer = ctx("Composer");
  auto input = ctx("TextInput");
  auto multiline = ctx("TextInput multiline");
  struct Case {
    std::vector<fw::KeyContext> path;
    const char* key;
    const char* expected;
  };
  // The deeper context decides first. ctrl-p with the BranchPicker on the path gives SelectPrev
  // although the global Push is installed later, and "j" in the composer stops at TextInput's
  // no-op before DiffView's LineDown. An empty path still matches global bindings, as the cmd-q
  // row shows.
  for (const auto& c : std::initializer_list<Case>{
           // ctrl-p: push, except where a list selects its previous row.
           {{ws, diff_view}, "ctrl-p", "vantrel::Push"},
           {{ws, ctx("BranchPicker"), input}, "ctrl-p", "branch_picker::SelectPrev"},
           {{ws, ctx("CommandPalette"), input}, "ctrl-p", "branch_picker::SelectPrev"},
           {{ws, ctx("FileTree")}, "ctrl-p", "file_tree::SelectPrev"},
           // Typing in the composer types; its own keys still work.
           {{ws, diff_view, composer, multiline}, "j", "noop"},
           {{ws, diff_view, composer, multiline}, "space", "noop"},
           {{ws, diff_view, composer, multiline}, "shift-s", "noop"},
           {{ws, diff_view, composer, multiline}, "escape", "diff::CancelComment"},
           {{ws, diff_view, composer, multiline}, "ctrl-enter", "diff::SubmitComment"},
           {{ws, diff_view, composer, multiline}, "enter", "text_input::Newline"},
           {{ws, diff_view}, "j", "diff::LineDown"},
           // Undo discard only outside text fields.
           {{ws, diff_view}, "ctrl-z", "vantrel::UndoDiscard"},
           {{ws, diff_view}, "cmd-z", "vantrel::UndoDiscard"},
           {{ws, diff_view, composer, multiline}, "ctrl-z", "noop"},
           {{ws, input}, "cmd-z", "noop"},
           // Enter means something else in every list.
           {{ws, ctx("CommitBox"), input}, "enter", "commit_box::NextField"},
           {{ws, ctx("CommitList")}, "enter", "commit_list::LeaveCommits"},
           {{ws, ctx("BranchPicker"), input}, "enter", "branch_picker::Confirm"},
           {{ws, ctx("FileTree")}, "enter", "file_tree::Confirm"},
           {{ws, ctx("CommandPalette"), input}, "enter", "branch_picker::Confirm"},
           {{ws, input}, "enter", "none"},
           {{ws, diff_view}, "enter", "none"},
           // Single-line fields leave the vertical arrows to the list around them.
           {{ws, ctx("BranchPicker"), input}, "down", "branch_picker::SelectNext"},
           {{ws, ctx("CommitBox"), multiline}, "down", "text_input::Down"},
           {{ws, input}, "ctrl-a", "text_input::SelectAll"},
           {{ws, diff_view}, "ctrl-a", "diff::SelectAll"},
           {{ws, input}, "ctrl-backspace", "text_input::DeleteWordLeft"},
           // Global keys work everywhere, a text field included.
           {{ws, input}, "f5", "vantrel::Refresh"},
           {{}, "cmd-q", "vantrel::Quit"},
           {{}, "ctrl-q", "vantrel::Quit"},
           {{ws, input}, "ctrl-q", "vantrel::Quit"},
           {{ws}, "cmd-4", "vantrel::Tab4"},
           {{ws}, "ctrl-4", "vantrel::Tab4"},
           {{ws, diff_view}, "ctrl-9", "vantrel::Tab9"},
           {{ws}, "cmd-9", "vantrel::Tab9"},
           {{ws}, "alt-3", "vantrel::Tab3"},
           {{ws}, "alt-4", "none"},
           {{ws}, "ctrl-shift-tab", "vantrel::PrevTab"},
           {{ws}, "cmd-shift-]", "vantrel::NextTab"},
           {{ws, ctx("Settings")}, "escape", "settings::CloseSettings"},
           {{ws, ctx("BranchPicker")}, "alt-enter", "branch_picker::ConfirmWorktree"},
           {{ws, ctx("BranchPicker")}, "shift-enter", "branch_picker::ShowInGraph"},
           {{ws, ctx("CommitList")}, "shift-k", "commit_list::ExtendPrev"},
       }) {
    EXPECT_EQ(outcome(km, c.path, c.key), c.expected) << c.key;
  }
}

TEST(DefaultBindings, InstallPutsEveryBatchInTheAppKeymap) {
  fw::App app;
  keymap::install(app);
  EXPECT_EQ(app.keymap().bindings().size(), keymap::default_bindings().size());
  // The two are cmd-z and ctrl-z. Their shadows hold the no-op action, so they are not counted.
  EXPECT_EQ(app.keymap().bindings_for_action(vantrel::UndoDiscard{}).size(), 2u);
  EXPECT_NE(fw::actions::find("vantrel::Quit"), nullptr);
}

}  // namespace
