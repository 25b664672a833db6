/*
 * Turns binding texts and Qt key events into the same keystroke form, and picks the binding that a
 * key press selects. Binding texts go through Keystroke::parse and ContextPredicate::parse inside
 * key_binding, and Keymap stores the results in the order added. A key event goes through
 * keystroke_from_qt, then match_keystroke compares it with the stored bindings and tests their
 * predicates against the stack of key contexts. Both paths must spell a key the same way, since
 * keys are compared as plain strings. Matches point into the keymap's vector, so they last only
 * until the keymap is changed.
 */
#include "framework/keymap.h"

#include <Qt>
#include <algorithm>
#include <fmt/format.h>

#include "base/utf8.h"

namespace fw {

namespace {

// Expects lower case, which Keystroke::parse has already applied. The list holds the names
// keystroke_from_qt can produce; a name missing here could come from an event but could not be
// bound from text.
bool is_named_key(std::string_view k) {
  static constexpr std::string_view names[] = {
      "enter",  "tab",  "escape", "space", "backspace", "delete",   "up",       "down",
      "left",   "right", "home",  "end",   "pageup",    "pagedown", "insert",   "menu",
  };
  if (std::find(std::begin(names), std::end(names), k) != std::end(names)) return true;
  // "f12" gives 1, then 1 * 10 + 2 = 12. At most two digits get here, so n can't overflow, and the
  // range turns down "f0" and "f25". A lone "f" is too short for this branch and passes as a
  // single character instead.
  if (k.size() >= 2 && k.size() <= 3 && k[0] == 'f') {
    int n = 0;
    for (char c : k.substr(1)) {
      if (c < '0' || c > '9') return false;
      n = n * 10 + (c - '0');
    }
    return n >= 1 && n <= 24;
  }
  return false;
}

// One Unicode scalar value.
bool is_single_char(std::string_view k) {
  if (k.empty()) return false;
  auto c = static_cast<unsigned char>(k[0]);
  // The lead byte tells how long the UTF-8 sequence is: "é" is 0xC3 0xA9, and 0xC3 is below 0xE0,
  // so two bytes are expected.
  std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  return k.size() == len;
}

// Bytes of multi-byte characters lie outside 'A' to 'Z' and pass through unchanged, so UTF-8 text
// stays intact whatever the locale.
std::string lower_ascii(std::string_view s) {
  std::string r(s);
  for (char& c : r) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return r;
}

}  // namespace

Result<Keystroke> Keystroke::parse(std::string_view text) {
  if (text.empty()) return fail("empty keystroke");
  // Tested before the split at dashes: "ctrl-a ctrl-b" would otherwise be reported as having the
  // unknown modifier "a ctrl".
  if (text.find(' ') != std::string_view::npos) return fail(fmt::format("key sequences are not supported: \"{}\"", text));
  Keystroke k;
  std::string_view rest = text;
  for (;;) {
    // "ctrl--" has its first dash at 4 of 6 characters, so "ctrl" is taken as a modifier; the rest
    // is "-", whose dash is at 0, and the loop stops with the minus key. In "ctrl-" the dash is
    // the last character, so the whole text is left as the key and is rejected below.
    auto dash = rest.find('-');
    // The last component is the key; "ctrl--" binds the minus key.
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == rest.size()) break;
    std::string word = lower_ascii(rest.substr(0, dash));
    if (word == "ctrl" || word == "control") {
      k.modifiers.control = true;
    } else if (word == "alt") {
      k.modifiers.alt = true;
    } else if (word == "shift") {
      k.modifiers.shift = true;
    } else if (word == "cmd" || word == "super" || word == "win" || word == "platform") {
      k.modifiers.platform = true;
    } else if (word == "fn") {
      k.modifiers.function = true;
    } else {
      return fail(fmt::format("unknown modifier \"{}\" in keystroke \"{}\"", word, text));
    }
    rest = rest.substr(dash + 1);
  }
  std::string key = lower_ascii(rest);
  if (!is_named_key(key) && !is_single_char(key)) return fail(fmt::format("unknown key \"{}\" in keystroke \"{}\"", rest, text));
  k.key = std::move(key);
  return k;
}

// The platform modifier prints as "super-" whichever word was parsed, so "cmd-," becomes
// "super-,". The fixed order makes equal keystrokes print alike; key_char is left out.
std::string Keystroke::to_string() const {
  std::string s;
  if (modifiers.control) s += "ctrl-";
  if (modifiers.alt) s += "alt-";
  if (modifiers.shift) s += "shift-";
  if (modifiers.platform) s += "super-";
  if (modifiers.function) s += "fn-";
  s += key;
  return s;
}

Modifiers modifiers_from_qt(unsigned qt_modifiers) {
  Modifiers m;
  // Flags not tested here are dropped, such as the keypad flag, so Enter on the keypad gives the
  // same keystroke as the main Enter key.
  m.control = (qt_modifiers & Qt::ControlModifier) != 0;
  m.alt = (qt_modifiers & Qt::AltModifier) != 0;
  m.shift = (qt_modifiers & Qt::ShiftModifier) != 0;
  m.platform = (qt_modifiers & Qt::MetaModifier) != 0;
  return m;
}

std::optional<Keystroke> keystroke_from_qt(int qt_key, unsigned qt_modifiers, std::string_view text) {
  Keystroke k;
  k.modifiers = modifiers_from_qt(qt_modifiers);
  switch (qt_key) {
    // A modifier pressed alone makes no keystroke; it counts through the flags that come with the
    // next key.
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case 0:
    case Qt::Key_unknown:
      return std::nullopt;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      k.key = "enter";
      break;
    case Qt::Key_Tab:
      k.key = "tab";
      break;
    // Qt reports Shift+Tab as its own key. Mapping it to "tab" with shift set lets a "shift-tab"
    // binding match it.
    case Qt::Key_Backtab:
      k.key = "tab";
      k.modifiers.shift = true;
      break;
    case Qt::Key_Escape:
      k.key = "escape";
      break;
    case Qt::Key_Space:
      k.key = "space";
      break;
    case Qt::Key_Backspace:
      k.key = "backspace";
      break;
    case Qt::Key_Delete:
      k.key = "delete";
      break;
    case Qt::Key_Insert:
      k.key = "insert";
      break;
    case Qt::Key_Left:
      k.key = "left";
      break;
    case Qt::Key_Right:
      k.key = "right";
      break;
    case Qt::Key_Up:
      k.key = "up";
      break;
    case Qt::Key_Down:
      k.key = "down";
      break;
    case Qt::Key_Home:
      k.key = "home";
      break;
    case Qt::Key_End:
      k.key = "end";
      break;
    case Qt::Key_PageUp:
      k.key = "pageup";
      break;
    case Qt::Key_PageDown:
      k.key = "pagedown";
      break;
    case Qt::Key_Menu:
      k.key = "menu";
      break;
    default:
      // Qt numbers the function keys in sequence, so F5 gives 5 - 1 + 1 = 5. They lie above the
      // character range tested next.
      if (qt_key >= Qt::Key_F1 && qt_key <= Qt::Key_F24) {
        k.key = fmt::format("f{}", qt_key - Qt::Key_F1 + 1);
      } else if (qt_key >= 0x20 && qt_key < 0x01000000) {
        // Printable keys: Qt's code is the (upper-case) character.
        char32_t c = static_cast<char32_t>(qt_key);
        // Shift is already in the modifiers, so J and Shift+J both name the key "j" and differ
        // only in the flag.
        if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
        if (k.modifiers.shift) {
          // Base key of a shifted symbol on a US layout.
          static constexpr std::string_view shifted = "~!@#$%^&*()_+{}|:\"<>?";
          static constexpr std::string_view base = "`1234567890-=[]\\;',./";
          // Without this bound the cast to char would cut larger codes down: U+0121 would become
          // 0x21, which is "!", and turn into "1". The two tables are parallel: "}" is at index 14
          // in the first, and index 14 in the second is "]".
          if (c < 0x80) {
            auto at = shifted.find(static_cast<char>(c));
            if (at != std::string_view::npos) c = static_cast<char32_t>(base[at]);
          }
        }
        k.key.clear();
        utf8::append(k.key, c);
      } else {
        return std::nullopt;
      }
  }
  // Typed text: printable and not a shortcut chord.
  if (!text.empty() && !k.modifiers.control && !k.modifiers.platform) {
    // Bytes from 0x80 up count as printable, so UTF-8 text is kept, while the "\r" of Enter is not
    // and leaves key_char unset. Alt does not block text: alt-1 still types "1".
    bool printable = std::none_of(text.begin(), text.end(), [](char ch) {
      auto u = static_cast<unsigned char>(ch);
      return u < 0x20 || u == 0x7F;
    });
    if (printable) k.key_char = std::string(text);
  }
  return k;
}

// ---------------------------------------------------------------------------
// Key contexts.

Result<KeyContext> KeyContext::parse(std::string_view text) {
  KeyContext c;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    std::size_t start = i;
    while (i < text.size() && text[i] != ' ') ++i;
    std::string_view word = text.substr(start, i - start);
    // Trailing spaces end in an empty word, which must not become an identifier.
    if (word.empty()) continue;
    // The first "=" splits the word, so "a=b=c" sets a to "b=c", and "mode=" sets an empty value.
    auto eq = word.find('=');
    if (eq == std::string_view::npos) {
      c.add(std::string(word));
    } else {
      if (eq == 0) return fail(fmt::format("key context entry without a key: \"{}\"", word));
      c.set(std::string(word.substr(0, eq)), std::string(word.substr(eq + 1)));
    }
  }
  return c;
}

KeyContext& KeyContext::add(std::string identifier) {
  // Keeps the identifiers unique; adding one a second time changes nothing.
  if (!contains(identifier)) identifiers_.push_back(std::move(identifier));
  return *this;
}

KeyContext& KeyContext::set(std::string key, std::string value) {
  // A key holds one value and the last one set wins, so "mode=a mode=b" leaves mode as "b".
  for (auto& [k, v] : pairs_) {
    if (k == key) {
      v = std::move(value);
      return *this;
    }
  }
  pairs_.emplace_back(std::move(key), std::move(value));
  return *this;
}

bool KeyContext::contains(std::string_view identifier) const {
  return std::find(identifiers_.begin(), identifiers_.end(), identifier) != identifiers_.end();
}

// The view returned points into the stored string, so it must not be kept across a change to this
// context or past its lifetime.
std::optional<std::string_view> KeyContext::get(std::string_view key) const {
  for (const auto& [k, v] : pairs_) {
    if (k == key) return std::string_view(v);
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Predicates.

struct ContextPredicate::Node {
  // Identifier uses a; Equal and NotEqual use a and b; Not uses left; And and Or use left and
  // right.
  enum Kind { Identifier, Equal, NotEqual, Not, And, Or } kind;
  std::string a, b;  // identifier / key and value
  // Nodes are const once built, so copies of a predicate can share one tree.
  std::shared_ptr<const Node> left, right;
};

namespace {

using Node = ContextPredicate::Node;
using NodePtr = std::shared_ptr<const Node>;

// Recursive descent with one method for each level of precedence: parse_or calls parse_and, which
// calls parse_unary, which returns to parse_or inside parentheses. "a || b && c" therefore becomes
// "(a || (b && c))". The text is held as a view and must outlive the parser.
class PredicateParser {
 public:
  explicit PredicateParser(std::string_view text) : s_(text) {}

  Result<NodePtr> parse() {
    auto n = VT_TRY(parse_or());
    skip_space();
    // "a b" parses "a" and stops at offset 2; without this test the rest would be dropped
    // silently.
    if (i_ != s_.size()) return error("unexpected text");
    return n;
  }

 private:
  std::unexpected<Error> error(std::string_view what) {
    return fail(fmt::format("bad key context predicate \"{}\": {} at offset {}", s_, what, i_));
  }
  void skip_space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
  }
  bool eat(std::string_view tok) {
    skip_space();
    // A miss skips spaces but consumes no token, so callers can try one operator after another. i_
    // does not pass the end, which keeps substr in range.
    if (s_.substr(i_, tok.size()) == tok) {
      i_ += tok.size();
      return true;
    }
    return false;
  }
  static bool ident_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
  }
  Result<std::string> identifier() {
    skip_space();
    std::size_t start = i_;
    while (i_ < s_.size() && ident_char(s_[i_])) ++i_;
    if (start == i_) return error("expected an identifier");
    return std::string(s_.substr(start, i_ - start));
  }
  Result<NodePtr> parse_or() {
    auto left = VT_TRY(parse_and());
    while (eat("||")) {
      auto right = VT_TRY(parse_and());
      // The tree so far becomes the left side, so "a || b || c" groups as "((a || b) || c)".
      left = std::make_shared<Node>(Node{Node::Or, {}, {}, left, right});
    }
    return left;
  }
  Result<NodePtr> parse_and() {
    auto left = VT_TRY(parse_unary());
    while (eat("&&")) {
      auto right = VT_TRY(parse_unary());
      left = std::make_shared<Node>(Node{Node::And, {}, {}, left, right});
    }
    return left;
  }
  Result<NodePtr> parse_unary() {
    skip_space();
    // The look ahead keeps "!=" from being read as a negation; at this place it ends in an error
    // for a missing identifier. "!!a" works through the recursion.
    if (i_ < s_.size() && s_[i_] == '!' && s_.substr(i_, 2) != "!=") {
      ++i_;
      auto inner = VT_TRY(parse_unary());
      return std::make_shared<Node>(Node{Node::Not, {}, {}, inner, nullptr});
    }
    if (eat("(")) {
      auto inner = VT_TRY(parse_or());
      if (!eat(")")) return error("expected \")\"");
      return inner;
    }
    std::string a = VT_TRY(identifier());
    if (eat("==")) {
      std::string b = VT_TRY(identifier());
      return std::make_shared<Node>(Node{Node::Equal, std::move(a), std::move(b), nullptr, nullptr});
    }
    if (eat("!=")) {
      std::string b = VT_TRY(identifier());
      return std::make_shared<Node>(Node{Node::NotEqual, std::move(a), std::move(b), nullptr, nullptr});
    }
    return std::make_shared<Node>(Node{Node::Identifier, std::move(a), {}, nullptr, nullptr});
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

bool eval_node(const Node& n, const KeyContext& c) {
  switch (n.kind) {
    case Node::Identifier:
      return c.contains(n.a);
    case Node::Equal:
      // A key that is not set gives nullopt, which differs from any value: "other == x" is false
      // and "other != x" is true when other is missing.
      return c.get(n.a) == std::optional<std::string_view>(n.b);
    case Node::NotEqual:
      return c.get(n.a) != std::optional<std::string_view>(n.b);
    case Node::Not:
      return !eval_node(*n.left, c);
    case Node::And:
      return eval_node(*n.left, c) && eval_node(*n.right, c);
    case Node::Or:
      return eval_node(*n.left, c) || eval_node(*n.right, c);
  }
  return false;
}

// And and Or print their own parentheses, so the grouping shows and the text parses back to the
// same tree.
std::string node_text(const Node& n) {
  switch (n.kind) {
    case Node::Identifier:
      return n.a;
    case Node::Equal:
      return n.a + " == " + n.b;
    case Node::NotEqual:
      return n.a + " != " + n.b;
    case Node::Not:
      return "!" + node_text(*n.left);
    case Node::And:
      return "(" + node_text(*n.left) + " && " + node_text(*n.right) + ")";
    case Node::Or:
      return "(" + node_text(*n.left) + " || " + node_text(*n.right) + ")";
  }
  return {};
}

}  // namespace

Result<ContextPredicate> ContextPredicate::parse(std::string_view text) {
  PredicateParser p(text);
  ContextPredicate pred;
  pred.root_ = VT_TRY(p.parse());
  return pred;
}

// A predicate without a tree, as a default constructed one is, holds for no context.
bool ContextPredicate::eval(const KeyContext& context) const { return root_ && eval_node(*root_, context); }

std::string ContextPredicate::to_string() const { return root_ ? node_text(*root_) : std::string(); }

// ---------------------------------------------------------------------------
// Bindings and matching.

Result<KeyBinding> key_binding(std::string_view keystroke, ActionRef action, std::optional<std::string_view> context) {
  // bindings_for_action dereferences the action without a test, so a binding without one must not
  // reach a keymap.
  if (!action) return fail("key binding without an action");
  KeyBinding b;
  b.keystroke = VT_TRY(Keystroke::parse(keystroke));
  b.action = std::move(action);
  // Without a context the predicate stays unset and the binding is global. An empty context text
  // is not the same thing: it fails to parse.
  if (context) b.predicate = VT_TRY(ContextPredicate::parse(*context));
  return b;
}

void Keymap::add_bindings(std::vector<KeyBinding> bindings) {
  for (auto& b : bindings) bindings_.push_back(std::move(b));
  // The version moves even for an empty list, so a changed number means a call was made, not that
  // the bindings differ.
  ++version_;
}

void Keymap::clear() {
  bindings_.clear();
  ++version_;
}

std::vector<const KeyBinding*> Keymap::bindings_for_action(const Action& action) const {
  std::vector<const KeyBinding*> r;
  for (const auto& b : bindings_) {
    if (b.action->partial_eq(action)) r.push_back(&b);
  }
  return r;
}

namespace {
// The depth a binding matches at: the nearest context its predicate holds
// for, -1 for a global binding, nullopt when it does not apply.
std::optional<int> binding_depth(const KeyBinding& b, std::span<const KeyContext> contexts) {
  if (!b.predicate) return -1;
  // Walks from the focused element to the root, so the first hit is the nearest context. The index
  // is signed to let the loop end below 0.
  for (int i = static_cast<int>(contexts.size()) - 1; i >= 0; --i) {
    if (b.predicate->eval(contexts[static_cast<std::size_t>(i)])) return i;
  }
  return std::nullopt;
}

KeyMatch make_match(const KeyBinding& b, int depth) {
  KeyMatch m;
  m.kind = b.is_noop() ? KeyMatch::NoOp : KeyMatch::Dispatch;
  m.action = b.action;
  m.binding = &b;
  m.context_depth = depth;
  return m;
}
}  // namespace

KeyMatch match_keystroke(const Keymap& keymap, std::span<const KeyContext> contexts, const Keystroke& keystroke) {
  const auto& all = keymap.bindings();
  const KeyBinding* best = nullptr;
  // One below the -1 of a global binding, so that a global binding can still win when nothing else
  // matches.
  int best_depth = -2;
  // Later bindings win ties, so walk backwards and keep the first of the
  // deepest.
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    if (!it->keystroke.same_key(keystroke)) continue;
    auto depth = binding_depth(*it, contexts);
    if (!depth || *depth <= best_depth) continue;
    best = &*it;
    best_depth = *depth;
  }
  // The default match has kind None and depth -1, the same depth as a global binding, so callers
  // must tell them apart by kind.
  if (!best) return {};
  return make_match(*best, best_depth);
}

std::vector<KeyMatch> matching_bindings(const Keymap& keymap, std::span<const KeyContext> contexts,
                                        const Keystroke& keystroke) {
  std::vector<std::pair<std::pair<int, std::size_t>, const KeyBinding*>> found;
  const auto& all = keymap.bindings();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (!all[i].keystroke.same_key(keystroke)) continue;
    if (auto depth = binding_depth(all[i], contexts)) found.push_back({{*depth, i}, &all[i]});
  }
  // Sorts by depth, then by index, both descending. Indexes are distinct, so there are no ties,
  // and the first entry is the binding match_keystroke picks.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<KeyMatch> r;
  r.reserve(found.size());
  for (const auto& [key, b] : found) r.push_back(make_match(*b, key.first));
  return r;
}

}  // namespace fw
