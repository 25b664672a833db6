/*
 * Builds the default key bindings as an ordered list of batches and hands them to the app's
 * keymap, after putting the action types into the registry. The hand-written rows pass through
 * key_binding(), so a misspelt keystroke or context panics as soon as its batch is built.
 * default_batches() alone fixes the order, and both install() and default_bindings() read from it.
 * The shadow batch is computed from the finished main batch and follows changes to it without
 * further editing.
 */
#include "keymap/keymap.h"

#include <mutex>

#include "base/panic.h"
#include "base/utf8.h"
#include "framework/app.h"

namespace keymap {

void register_actions() {
  // The flag is static, so it covers the whole process and not one App. Threads that arrive during
  // the first call wait in call_once until the registry is filled.
  static std::once_flag once;
  std::call_once(once, [] {
#define VANTREL_REGISTER(ns, Name) fw::actions::register_action(fw::actions::record_for<ns::Name>());
    VANTREL_ACTIONS(VANTREL_REGISTER)
#undef VANTREL_REGISTER
  });
}

fw::KeyBinding key_binding(std::string_view keystroke, fw::ActionRef action, std::optional<std::string_view> context) {
  auto b = fw::key_binding(keystroke, std::move(action), context);
  if (!b) panic("bad default key binding \"" + std::string(keystroke) + "\": " + b.error().to_string());
  return std::move(*b);
}

namespace {

using B = std::vector<fw::KeyBinding>;

fw::KeyBinding kb(std::string_view keystroke, fw::ActionRef action, std::optional<std::string_view> context = {}) {
  return keymap::key_binding(keystroke, std::move(action), context);
}

// The word-and-clipboard modifier of the text input and the platform's
// primary modifier for "confirm" keys.
constexpr std::string_view PRIMARY = "ctrl";

std::string primary(std::string_view rest) { return std::string(PRIMARY) + "-" + std::string(rest); }

B commit_box_batch() {
  constexpr std::string_view c = "CommitBox";
  return {
      kb(primary("enter"), commit_box::Commit{}, c),
      kb("enter", commit_box::NextField{}, c),
      kb("tab", commit_box::NextField{}, c),
  };
}

B commit_list_batch() {
  constexpr std::string_view c = "CommitList";
  return {
      kb("down", commit_list::NextCommit{}, c),     kb("j", commit_list::NextCommit{}, c),
      kb("up", commit_list::PrevCommit{}, c),       kb("k", commit_list::PrevCommit{}, c),
      kb("shift-down", commit_list::ExtendNext{}, c), kb("shift-j", commit_list::ExtendNext{}, c),
      kb("shift-up", commit_list::ExtendPrev{}, c), kb("shift-k", commit_list::ExtendPrev{}, c),
      kb("enter", commit_list::LeaveCommits{}, c),  kb("escape", commit_list::LeaveCommits{}, c),
  };
}

// ctrl-n and ctrl-p repeat the arrows. ctrl-p is also the global Push, but the picker's context
// wins while it is on the focus path, although the main batch is installed later.
B branch_picker_batch() {
  constexpr std::string_view c = "BranchPicker";
  return {
      kb("down", branch_picker::SelectNext{}, c),
      kb("up", branch_picker::SelectPrev{}, c),
      kb("ctrl-n", branch_picker::SelectNext{}, c),
      kb("ctrl-p", branch_picker::SelectPrev{}, c),
      kb("enter", branch_picker::Confirm{}, c),
      kb(primary("enter"), branch_picker::ConfirmCompare{}, c),
      kb("alt-enter", branch_picker::ConfirmWorktree{}, c),
      kb("shift-enter", branch_picker::ShowInGraph{}, c),
      kb("escape", branch_picker::Cancel{}, c),
  };
}

B file_tree_batch() {
  constexpr std::string_view c = "FileTree";
  return {
      kb("down", file_tree::SelectNext{}, c),   kb("up", file_tree::SelectPrev{}, c),
      kb("ctrl-n", file_tree::SelectNext{}, c), kb("ctrl-p", file_tree::SelectPrev{}, c),
      kb("enter", file_tree::Confirm{}, c),     kb("escape", file_tree::Cancel{}, c),
  };
}

// The command palette moves through its list with the branch picker's actions.
B command_palette_batch() {
  // Only the actions are shared with the picker. The context is the palette's own, so the picker's
  // modified Enter forms are not bound here.
  constexpr std::string_view c = "CommandPalette";
  return {
      kb("down", branch_picker::SelectNext{}, c),   kb("up", branch_picker::SelectPrev{}, c),
      kb("ctrl-n", branch_picker::SelectNext{}, c), kb("ctrl-p", branch_picker::SelectPrev{}, c),
      kb("enter", branch_picker::Confirm{}, c),     kb("escape", branch_picker::Cancel{}, c),
  };
}

// Both the platform key and ctrl.
void both(B& out, std::string_view rest, const fw::ActionRef& action) {
  // The cmd form goes in before the ctrl form, and the tests that index into the main batch rely
  // on this order.
  out.push_back(kb("cmd-" + std::string(rest), action));
  out.push_back(kb("ctrl-" + std::string(rest), action));
}

B main_batch() {
  B b;
  both(b, "k", vantrel::OpenCommandPalette{});
  both(b, "o", vantrel::OpenRepo{});
  both(b, "w", vantrel::CloseTab{});
  b.push_back(kb("ctrl-tab", vantrel::NextTab{}));
  b.push_back(kb("ctrl-shift-tab", vantrel::PrevTab{}));
  b.push_back(kb("cmd-shift-]", vantrel::NextTab{}));
  b.push_back(kb("cmd-shift-[", vantrel::PrevTab{}));
  both(b, "b", vantrel::ToggleSidebar{});
  both(b, "r", vantrel::Refresh{});
  b.push_back(kb("f5", vantrel::Refresh{}));
  both(b, "shift-b", vantrel::SwitchBranch{});
  both(b, "shift-a", vantrel::ToggleAllBranches{});
  both(b, "shift-h", vantrel::FileHistory{});
  both(b, "shift-t", vantrel::Fetch{});
  both(b, "shift-p", vantrel::Pull{});
  both(b, "p", vantrel::Push{});
  both(b, "shift-s", vantrel::StageAll{});
  // Most Linux desktops keep the platform key with Q or a digit for
  // themselves, so Quit and the tab keys take ctrl as well.
  both(b, "q", vantrel::Quit{});
  both(b, ",", vantrel::OpenSettings{});
  b.push_back(kb("escape", settings::CloseSettings{}, "Settings"));
  const fw::ActionRef tabs[] = {vantrel::Tab1{}, vantrel::Tab2{}, vantrel::Tab3{}, vantrel::Tab4{}, vantrel::Tab5{},
                                vantrel::Tab6{}, vantrel::Tab7{}, vantrel::Tab8{}, vantrel::Tab9{}};
  // Digits start at 1 while the array starts at 0: i = 3 binds cmd-4 and ctrl-4 to Tab4. The next
  // loop adds alt for the first three only, so alt-4 stays unbound.
  for (int i = 0; i < 9; ++i) both(b, std::to_string(i + 1), tabs[i]);
  for (int i = 0; i < 3; ++i) b.push_back(kb("alt-" + std::to_string(i + 1), tabs[i]));

  constexpr std::string_view d = "DiffView";
  // A row whose key is one character or "space" also becomes a no-op in text fields, through the
  // shadow batch, which keeps the order of this table. A named key such as "pagedown" gets no
  // shadow, so it still reaches the view from a text field inside it.
  const std::pair<std::string_view, fw::ActionRef> diff_keys[] = {
      {"j", diff::LineDown{}},
      {"down", diff::LineDown{}},
      {"k", diff::LineUp{}},
      {"up", diff::LineUp{}},
      {"space", diff::PageDown{}},
      {"pagedown", diff::PageDown{}},
      {"shift-space", diff::PageUp{}},
      {"pageup", diff::PageUp{}},
      {"home", diff::Top{}},
      {"g", diff::Top{}},
      {"end", diff::Bottom{}},
      {"shift-g", diff::Bottom{}},
      {"n", diff::NextHunk{}},
      {"p", diff::PrevHunk{}},
      {"]", diff::NextFile{}},
      {"[", diff::PrevFile{}},
      {"c", diff::NextComment{}},
      {"shift-c", diff::PrevComment{}},
      {"u", diff::ToggleLayout{}},
      {"x", diff::ToggleFile{}},
      {"shift-x", diff::CollapseAll{}},
      {"e", diff::ExpandAll{}},
      {"m", diff::MoreContext{}},
      {"w", diff::ToggleWholeFile{}},
      {"cmd-c", diff::Copy{}},
      {"ctrl-c", diff::Copy{}},
      {"cmd-shift-c", diff::CopyNewSide{}},
      {"ctrl-shift-c", diff::CopyNewSide{}},
      {"cmd-a", diff::SelectAll{}},
      {"ctrl-a", diff::SelectAll{}},
      {"escape", diff::ClearSelection{}},
      {"s", diff::StageSelection{}},
      {"shift-s", diff::UnstageSelection{}},
      {"d", diff::DiscardSelection{}},
      {"cmd-z", vantrel::UndoDiscard{}},
      {"ctrl-z", vantrel::UndoDiscard{}},
  };
  for (const auto& [k, a] : diff_keys) b.push_back(kb(k, a, d));

  // Plain Enter is left to the comment's text field, where it runs Newline. Without an Escape of
  // its own here, the key would fall through to ClearSelection of the surrounding DiffView.
  constexpr std::string_view c = "Composer";
  b.push_back(kb("cmd-enter", diff::SubmitComment{}, c));
  b.push_back(kb("ctrl-enter", diff::SubmitComment{}, c));
  b.push_back(kb("escape", diff::CancelComment{}, c));
  return b;
}

// One Unicode scalar value.
bool single_character(std::string_view key) {
  // Decodes one scalar from the start and requires that it used up the whole string. An "é" of two
  // bytes passes, while "f5" decodes one byte of two and fails.
  char32_t cp = 0;
  std::size_t bad = 0;
  return !key.empty() && utf8::decode(key, 0, cp, bad) == key.size();
}

}  // namespace

B text_input_bindings() {
  constexpr std::string_view t = "TextInput";
  // Enter and the vertical arrows are limited to multi-line fields, so that in a single-line field
  // they go on to the surrounding context. Bound under t, "enter" would take the key from the
  // BranchPicker's Confirm.
  constexpr std::string_view m = "TextInput && multiline";
  return {
      kb("backspace", text_input::Backspace{}, t),
      kb("shift-backspace", text_input::Backspace{}, t),
      kb("delete", text_input::Delete{}, t),
      kb(primary("backspace"), text_input::DeleteWordLeft{}, t),
      kb("left", text_input::Left{}, t),
      kb("right", text_input::Right{}, t),
      kb(primary("left"), text_input::WordLeft{}, t),
      kb(primary("right"), text_input::WordRight{}, t),
      kb("shift-left", text_input::SelectLeft{}, t),
      kb("shift-right", text_input::SelectRight{}, t),
      kb(primary("shift-left"), text_input::SelectWordLeft{}, t),
      kb(primary("shift-right"), text_input::SelectWordRight{}, t),
      kb(primary("a"), text_input::SelectAll{}, t),
      kb("home", text_input::Home{}, t),
      kb("end", text_input::End{}, t),
      kb("shift-home", text_input::SelectHome{}, t),
      kb("shift-end", text_input::SelectEnd{}, t),
      kb(primary("v"), text_input::Paste{}, t),
      kb(primary("c"), text_input::Copy{}, t),
      kb(primary("x"), text_input::Cut{}, t),
      kb("enter", text_input::Newline{}, m),
      kb("shift-enter", text_input::Newline{}, m),
      kb("up", text_input::Up{}, m),
      kb("down", text_input::Down{}, m),
      kb("shift-up", text_input::SelectUp{}, m),
      kb("shift-down", text_input::SelectDown{}, m),
  };
}

B text_input_shadow_bindings(const B& bindings) {
  const vantrel::UndoDiscard undo;
  B out;
  for (const auto& b : bindings) {
    const auto& m = b.keystroke.modifiers;
    // Shift is not tested, because shift with a character still types text: "shift-s" counts as
    // one key, "ctrl-s" does not. "space" is a named key that types a character, so the length
    // check alone would miss it.
    bool one_key = !m.control && !m.alt && !m.platform && !m.function &&
                   (b.keystroke.key == "space" || single_character(b.keystroke.key));
    // The undo-discard chords carry a modifier and fail the test above, yet without a shadow they
    // would still run the undo from a text field inside the DiffView.
    bool undo_discard = b.action && b.action->partial_eq(undo);
    if (!one_key && !undo_discard) continue;
    fw::KeyBinding shadow;
    // The original context is dropped. The shadow of DiffView's "j" matches in TextInput, which
    // lies deeper on the focus path, so the no-op is found before LineDown.
    shadow.keystroke = b.keystroke;
    shadow.action = fw::ActionRef(fw::NoAction{});
    shadow.predicate = fw::ContextPredicate::parse("TextInput").value();
    out.push_back(std::move(shadow));
  }
  return out;
}

std::vector<B> default_batches() {
  std::vector<B> batches;
  batches.push_back(text_input_bindings());
  batches.push_back(commit_box_batch());
  batches.push_back(commit_list_batch());
  batches.push_back(branch_picker_batch());
  batches.push_back(file_tree_batch());
  batches.push_back(command_palette_batch());
  batches.push_back(main_batch());
  // back() is the main batch only because that was pushed just above; a batch inserted between the
  // two would be shadowed in its place. The argument is complete before push_back runs, so growing
  // the vector cannot disturb the reference.
  batches.push_back(text_input_shadow_bindings(batches.back()));
  return batches;
}

B default_bindings() {
  B all;
  for (auto& batch : default_batches())
    for (auto& b : batch) all.push_back(std::move(b));
  return all;
}

void install(fw::App& app) {
  // Only the registration is guarded against repeats. A second install() on the same app passes
  // every batch to bind_keys again.
  register_actions();
  for (auto& batch : default_batches()) app.bind_keys(std::move(batch));
}

}  // namespace keymap
