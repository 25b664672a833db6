#pragma once
// Keystrokes, key contexts, context predicates, key bindings and the keymap,
// with the pure matching function the window uses for every key press.
//
// Precedence, for the bindings whose keystroke equals the pressed one:
// - a binding whose predicate holds for a context on the focus path beats a
//   global binding (no predicate);
// - among context bindings, the one matching the context nearest the focused
//   element wins;
// - among bindings of equal standing, the one added later wins.
// A winning binding to `NoAction` dispatches nothing: the keystroke goes on to
// the focused text input as typed text.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "framework/actions.h"

namespace fw {

struct Modifiers {
  bool control = false;
  bool alt = false;
  bool shift = false;
  bool platform = false;  // "cmd" in keystroke texts: the Super key here
  bool function = false;
  bool operator==(const Modifiers&) const = default;
  bool any() const { return control || alt || shift || platform || function; }
};

struct Keystroke {
  Modifiers modifiers;
  // The key's name: a single character in lower case ("j", "[", ","), or a
  // named key ("enter", "tab", "escape", "space", "backspace", "delete",
  // "up", "down", "left", "right", "home", "end", "pageup", "pagedown",
  // "insert", "f1".."f24").
  std::string key;
  // The text the key types, when it types any (not used for matching).
  std::optional<std::string> key_char;

  // Parses "ctrl-shift-p", "cmd-,", "shift-space", "f5", "ctrl--". Modifier
  // words: ctrl, alt, shift, cmd (also "super", "win"), fn.
  static Result<Keystroke> parse(std::string_view text);
  // The canonical text: modifiers in the order ctrl, alt, shift, super, fn.
  std::string to_string() const;
  // Same key and same modifiers.
  bool same_key(const Keystroke& o) const { return modifiers == o.modifiers && key == o.key; }
  bool operator==(const Keystroke& o) const { return same_key(o); }
};

// A keystroke from a Qt key event (Qt::Key, Qt::KeyboardModifiers and the
// event's text). Nothing for a lone modifier key. A shifted symbol is reported
// as the shift modifier with its base key on a US layout ("shift-]" for "}").
std::optional<Keystroke> keystroke_from_qt(int qt_key, unsigned qt_modifiers, std::string_view text);
// The modifiers held in Qt's keyboard modifier flags.
Modifiers modifiers_from_qt(unsigned qt_modifiers);

// The key context one element sets: identifiers ("TextInput", "multiline") and
// key=value pairs ("mode=full").
class KeyContext {
 public:
  KeyContext() = default;
  // "TextInput multiline mode=full"
  static Result<KeyContext> parse(std::string_view text);
  KeyContext& add(std::string identifier);
  KeyContext& set(std::string key, std::string value);
  bool contains(std::string_view identifier) const;
  std::optional<std::string_view> get(std::string_view key) const;
  bool empty() const { return identifiers_.empty() && pairs_.empty(); }

 private:
  std::vector<std::string> identifiers_;
  std::vector<std::pair<std::string, std::string>> pairs_;
};

// A predicate over one key context: identifiers, "a == b", "a != b", "!",
// "&&", "||" and parentheses ("TextInput && multiline").
class ContextPredicate {
 public:
  static Result<ContextPredicate> parse(std::string_view text);
  bool eval(const KeyContext& context) const;
  // The parsed form, for messages and tests: "(TextInput && multiline)".
  std::string to_string() const;

  struct Node;

 private:
  std::shared_ptr<const Node> root_;
};

struct KeyBinding {
  Keystroke keystroke;
  ActionRef action;
  std::optional<ContextPredicate> predicate;  // none: a global binding
  bool is_noop() const { return action && action->is<NoAction>(); }
};

// Builds a binding; a keystroke or predicate that does not parse is an error.
Result<KeyBinding> key_binding(std::string_view keystroke, ActionRef action,
                               std::optional<std::string_view> context = std::nullopt);

struct KeyMatch {
  enum Kind {
    None,      // no binding: the keystroke goes on as typed text, if any
    Dispatch,  // dispatch `action`
    NoOp,      // a NoAction binding won: dispatch nothing, let the key through as text
  };
  Kind kind = None;
  ActionRef action;
  const KeyBinding* binding = nullptr;
  // Index in the context stack of the context the binding matched; -1 for a
  // global binding.
  int context_depth = -1;
};

class Keymap {
 public:
  // Adds bindings after the existing ones (so they take precedence among
  // bindings of equal standing).
  void add_bindings(std::vector<KeyBinding> bindings);
  void clear();
  const std::vector<KeyBinding>& bindings() const { return bindings_; }
  // Bindings of an action (by action equality), in the order added.
  std::vector<const KeyBinding*> bindings_for_action(const Action& action) const;
  // Changes on every add or clear.
  std::uint64_t version() const { return version_; }

 private:
  std::vector<KeyBinding> bindings_;
  std::uint64_t version_ = 0;
};

// The binding a keystroke selects. `contexts` runs from the root to the
// focused element: one entry per element on the focus path that sets a key
// context.
KeyMatch match_keystroke(const Keymap& keymap, std::span<const KeyContext> contexts, const Keystroke& keystroke);

// Every binding that matches, best first (what the precedence rules order).
std::vector<KeyMatch> matching_bindings(const Keymap& keymap, std::span<const KeyContext> contexts,
                                        const Keystroke& keystroke);

}  // namespace fw
