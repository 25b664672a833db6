#pragma once
// The app's fixed keymap: the registration of every action type and the
// default key bindings, in the order they are installed. There is no keymap
// file and no key setting.
//
// Install order: the text input's bindings ("TextInput", and
// "TextInput && multiline" for the multi-line ones), then one batch per view
// context (CommitBox, CommitList, BranchPicker, FileTree, CommandPalette),
// then the main batch (the global bindings, Settings, DiffView and Composer),
// then the shadow bindings derived from the main batch, which turn the
// one-key shortcuts and undo-discard into no-ops while a text field has focus.
// Commands are bound twice, with "cmd-" and with "ctrl-".

#include <optional>
#include <string_view>
#include <vector>

#include "framework/actions.h"
#include "framework/keymap.h"
#include "keymap/actions.h"

namespace fw {
class App;
}

namespace keymap {

// Adds every action type of keymap/actions.h to the framework's action
// registry. Runs once per process; later calls do nothing.
void register_actions();

// One binding; a keystroke or context that does not parse is a programming
// error and panics.
fw::KeyBinding key_binding(std::string_view keystroke, fw::ActionRef action,
                           std::optional<std::string_view> context = std::nullopt);

// The bindings of the text input's editing actions (26).
std::vector<fw::KeyBinding> text_input_bindings();

// The batches in install order: text input, CommitBox, CommitList,
// BranchPicker, FileTree, CommandPalette, main, shadows.
std::vector<std::vector<fw::KeyBinding>> default_batches();

// Every default binding, in install order (the batches joined).
std::vector<fw::KeyBinding> default_bindings();

// For each binding of `bindings` that is a one-key shortcut (a single
// character or "space", with no modifier but shift) or that runs
// vantrel::UndoDiscard: the same keystroke bound to the framework's no-op
// action in the "TextInput" context, in the given order.
std::vector<fw::KeyBinding> text_input_shadow_bindings(const std::vector<fw::KeyBinding>& bindings);

// Registers the actions and installs the default bindings in the app's
// keymap, one batch at a time.
void install(fw::App& app);

}  // namespace keymap
