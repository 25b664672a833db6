#pragma once
// The command palette: one text field over a list of entries (the window's
// commands, the active tab's change scopes, sidebar panes, branches, files
// and commits). Typing narrows the list with the fuzzy matcher, best match
// first; the arrow keys move the selection; Enter or a press on a row
// confirms it and Escape dismisses. The palette never acts itself: it emits a
// workspace::PaletteEvent, and the Workspace closes it and carries the entry
// out.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/element.h"
#include "framework/keymap.h"
#include "framework/list.h"
#include "framework/window.h"
#include "fuzzy/fuzzy.h"
#include "text_input/text_input.h"
#include "workspace/workspace.h"

namespace command_palette {

// One row. `action` is what confirming it emits (kind Command, Scope, Pane,
// Branch, File or Commit; Dismissed for the scope the tab already shows).
struct PaletteEntry {
  std::string label;
  std::optional<std::string> detail;
  std::optional<std::string> key_text;
  workspace::PaletteEvent action;
  // A command that changes the repository (fetch, pull, push, stage all,
  // undo discard): among equal matches it comes after the others, and after
  // every entry holding the words of a query that names a change scope.
  bool changes_repository = false;
  // The change scope the tab already shows: listed with a mark, and
  // confirming it only closes the palette (its action is a dismissal).
  bool shown = false;
  // Set once the row has been confirmed: the entry stays in the list (so the
  // rows keep their entries) but confirms nothing more.
  bool confirmed = false;
};

// An entry without key text.
PaletteEntry entry(std::string label, std::optional<std::string> detail, workspace::PaletteEvent action);

// A shown row: its entry and the byte ranges of the label to emphasise.
struct PaletteMatch {
  std::size_t entry = 0;
  std::vector<fuzzy::ByteRange> highlights;
};

// Rows of the list, and how many show at most before it scrolls.
inline constexpr float ROW_HEIGHT = 30;
inline constexpr std::size_t VISIBLE_ROWS = 12;
inline constexpr float PALETTE_WIDTH = 560;
inline constexpr float LABEL_MAX_WIDTH = 336;

class CommandPalette {
 public:
  fw::Entity<text_input::TextInput> query;
  std::vector<PaletteEntry> entries;
  // What the filter searches per entry: the label, or the label, a space and the detail.
  std::vector<std::string> search_texts;
  std::vector<PaletteMatch> matches;
  std::size_t selected = 0;
  fw::UniformListScrollHandle scroll;
  fuzzy::Matcher matcher{fuzzy::Config::paths()};
  fuzzy::Ranking ranking;
  fw::Subscription query_subscription;
  // The first entries (the commands) stay; the ones after them are the
  // active tab's, made again while the palette is open when what they list
  // changes (a branch listing that arrives after the palette opened).
  std::size_t fixed_entries = 0;
  fw::Subscription tab_observation;

  fw::AnyElement render(fw::Window& window, fw::Context<CommandPalette>& cx);
};

// Makes the palette over `entries` with its query field, filtered once with
// the empty query (every entry in order, row 0 selected).
fw::Entity<CommandPalette> create(fw::App& app, std::vector<PaletteEntry> entries);

// Recomputes the rows from the query, selects row 0 and scrolls to the top.
void filter(CommandPalette& p, fw::Context<CommandPalette>& cx);
// Replaces the entries and filters them with the query typed so far. A row
// the keyboard moved to stays selected while its entry is still listed; once
// a row has been confirmed the palette is closing and keeps its entries.
void set_entries(CommandPalette& p, fw::Context<CommandPalette>& cx, std::vector<PaletteEntry> entries);
void select_next(CommandPalette& p, fw::Context<CommandPalette>& cx);
void select_prev(CommandPalette& p, fw::Context<CommandPalette>& cx);
// Emits Confirmed with the row's entry; a row past the last, or one already
// confirmed, does nothing.
void confirm(CommandPalette& p, fw::Context<CommandPalette>& cx, std::size_t row);
void confirm_selected(CommandPalette& p, fw::Context<CommandPalette>& cx);
// Emits Dismissed.
void cancel(CommandPalette& p, fw::Context<CommandPalette>& cx);

// --- the entries (entries.cpp) ---

// The text of a key binding: "Ctrl+Shift+T", "Ctrl+,", "N", "↑".
std::string key_text(const fw::Keystroke& keystroke);
// The shortcut shown for `action` where `contexts` (root first) are the key
// contexts around the target: its first live binding without the Super key.
std::optional<std::string> key_text(const fw::Keymap& keymap, const std::vector<fw::KeyContext>& contexts,
                                    const fw::Action& action);
// The command entries (the menu's 27 and About), with their shortcuts at the target (none when the
// target was not in the last frame).
std::vector<PaletteEntry> command_entries(const fw::Keymap& keymap,
                                          const std::optional<std::vector<fw::KeyContext>>& contexts);
// The active tab's entries: scopes, panes, branches, files, commits.
std::vector<PaletteEntry> tab_entries(const repo_view::RepoView& tab, const fw::App& app);
// Everything the palette lists when it opens in this window.
std::vector<PaletteEntry> build_entries(const workspace::Workspace& ws, const fw::App& app);

// The Workspace's maker of the palette: builds the entries, makes the view and
// gives its query field the keyboard focus.
fw::AnyView make(workspace::Workspace& ws, fw::App& app);

}  // namespace command_palette
