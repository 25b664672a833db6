/*
 * Runs the key binding code from texts and Qt key codes through to the chosen binding, mostly as
 * tables of cases in a loop. The keystroke and predicate tests need no keymap, while the
 * precedence, ordering and lookup tests each build a fresh one with test_keymap. That keymap sets
 * installation order against context depth, so moving its calls around can change what the tests
 * prove. Rows give accepted input with its expected result, and separate lists hold the texts that
 * must fail to parse.
 */
#include "framework/keymap.h"

#include <gtest/gtest.h>

#include <Qt>

// Declared at global scope, so the full names the tests compare read "km_test::Push", while the
// built-in no-op reads "fw::NoAction".
FW_ACTION(km_test, Push)
FW_ACTION(km_test, SelectPrev)
FW_ACTION(km_test, LineDown)
FW_ACTION(km_test, Newline)
FW_ACTION(km_test, NextField)
FW_ACTION(km_test, Cancel)
FW_ACTION(km_test, ClearSelection)
FW_ACTION(km_test, First)
FW_ACTION(km_test, Second)

namespace fw {
namespace {

TEST(Keystroke, ParsesAndPrints) {
  struct Case {
    const char* text;
    const char* canonical;
  };
  // The pairs cover what parsing normalizes: "cmd" prints as "super", modifiers are put in a fixed
  // order and "G" becomes "g". "ctrl--" and "-" cover a dash that is the key itself, and "é" a key
  // of two bytes.
  for (auto c : std::initializer_list<Case>{
           {"ctrl-shift-p", "ctrl-shift-p"},
           {"cmd-,", "super-,"},
           {"shift-space", "shift-space"},
           {"f5", "f5"},
           {"ctrl--", "ctrl--"},
           {"-", "-"},
           {"cmd-shift-]", "shift-super-]"},
           {"alt-1", "alt-1"},
           {"shift-G", "shift-g"},
           {"ctrl-enter", "ctrl-enter"},
           {"é", "é"},
       }) {
    auto k = Keystroke::parse(c.text);
    // Stops the test here on a failure, since the next lines read the value.
    ASSERT_TRUE(k) << c.text << ": " << k.error().to_string();
    EXPECT_EQ(k->to_string(), c.canonical) << c.text;
    // The canonical text parses back to the same keystroke.
    EXPECT_EQ(Keystroke::parse(k->to_string()).value(), *k) << c.text;
  }
  // Each text fails for its own reason: nothing to parse, an unknown modifier, no key after the
  // dash, a key that is neither named nor a single character, a sequence with a space, and a
  // function key past f24.
  for (const char* bad : {"", "hyper-a", "ctrl-", "ctrl-abc", "ctrl-a ctrl-b", "f25"}) {
    EXPECT_FALSE(Keystroke::parse(bad)) << bad;
  }
}

TEST(Keystroke, FromQtKeyEvents) {
  struct Case {
    int key;
    unsigned mods;
    const char* text;
    const char* expected;
    const char* typed;  // null: types nothing
  };
  // The modifiers decide part of the typed column: Ctrl or Meta drops the text even when it is
  // printable, as with "," under Ctrl, while Alt keeps it. Enter without Ctrl types nothing
  // because "\r" is a control character.
  for (auto c : std::initializer_list<Case>{
           {Qt::Key_J, Qt::NoModifier, "j", "j", "j"},
           {Qt::Key_J, Qt::ShiftModifier, "J", "shift-j", "J"},
           {Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier, "\x10", "ctrl-shift-p", nullptr},
           {Qt::Key_BraceRight, Qt::MetaModifier | Qt::ShiftModifier, "}", "shift-super-]", nullptr},
           {Qt::Key_Comma, Qt::ControlModifier, ",", "ctrl-,", nullptr},
           {Qt::Key_Return, Qt::ControlModifier, "\r", "ctrl-enter", nullptr},
           {Qt::Key_Enter, Qt::KeypadModifier, "\r", "enter", nullptr},
           {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, "", "ctrl-shift-tab", nullptr},
           {Qt::Key_Space, Qt::ShiftModifier, " ", "shift-space", " "},
           {Qt::Key_F5, Qt::NoModifier, "", "f5", nullptr},
           {Qt::Key_1, Qt::AltModifier, "1", "alt-1", "1"},
           {Qt::Key_PageDown, Qt::NoModifier, "", "pagedown", nullptr},
       }) {
    auto k = keystroke_from_qt(c.key, c.mods, c.text);
    ASSERT_TRUE(k) << c.expected;
    EXPECT_EQ(k->to_string(), c.expected);
    EXPECT_EQ(k->key_char, c.typed ? std::optional<std::string>(c.typed) : std::nullopt) << c.expected;
  }
  // A modifier pressed alone gives no keystroke, even though its own flag is set.
  EXPECT_FALSE(keystroke_from_qt(Qt::Key_Shift, Qt::ShiftModifier, ""));
  EXPECT_FALSE(keystroke_from_qt(Qt::Key_Control, Qt::ControlModifier, ""));
}

TEST(ContextPredicate, Evaluates) {
  auto ctx = KeyContext::parse("TextInput multiline mode=full").value();
  struct Case {
    const char* predicate;
    bool expected;
  };
  // Only TextInput, multiline and mode=full are set, so DiffView, Composer and other stand for
  // missing names. "other != x" is true because a missing key differs from every value.
  for (auto c : std::initializer_list<Case>{
           {"TextInput", true},
           {"DiffView", false},
           {"TextInput && multiline", true},
           {"TextInput && !multiline", false},
           {"DiffView || multiline", true},
           {"!(DiffView || Composer)", true},
           {"mode == full", true},
           {"mode != full", false},
           {"mode == compact", false},
           {"other != x", true},
           {"TextInput && (DiffView || mode == full)", true},
       }) {
    auto p = ContextPredicate::parse(c.predicate);
    ASSERT_TRUE(p) << c.predicate << ": " << p.error().to_string();
    EXPECT_EQ(p->eval(ctx), c.expected) << c.predicate << " parsed as " << p->to_string();
  }
  // "a b" and "a ) b" start with a valid predicate and fail on the text left over; the others lack
  // an operand or a closing parenthesis.
  for (const char* bad : {"", "&&", "a &&", "(a", "a b", "== a", "a ==", "a ) b"}) {
    EXPECT_FALSE(ContextPredicate::parse(bad)) << bad;
  }
}

// The keymap the matching cases run against, in installation order.
Keymap test_keymap() {
  Keymap km;
  auto b = [](const char* key, ActionRef a, std::optional<std::string_view> ctx = std::nullopt) {
    return key_binding(key, std::move(a), ctx).value();
  };
  // Installed before the CommitBox binding for the same key, so it can win in the commit body only
  // through its nearer context, not by being later.
  km.add_bindings({b("enter", km_test::Newline{}, "TextInput && multiline")});
  km.add_bindings({b("enter", km_test::NextField{}, "CommitBox"), b("tab", km_test::NextField{}, "CommitBox")});
  km.add_bindings({b("ctrl-p", km_test::SelectPrev{}, "BranchPicker"), b("escape", km_test::Cancel{}, "BranchPicker")});
  // This group comes after the picker's bindings, so the global ctrl-p is later than the picker's
  // own and must still lose to it. The x pair ties as global bindings and the y pair ties in one
  // context; in both the later action, Second, has to win.
  km.add_bindings({
      b("ctrl-p", km_test::Push{}),
      b("j", km_test::LineDown{}, "DiffView"),
      b("escape", km_test::ClearSelection{}, "DiffView"),
      b("x", km_test::First{}),
      b("x", km_test::Second{}),
      b("y", km_test::First{}, "DiffView"),
      b("y", km_test::Second{}, "DiffView"),
  });
  // For the composer stack this matches at index 3, the text input, and the DiffView binding for j
  // at index 1, so the no-op wins.
  km.add_bindings({b("j", NoAction{}, "TextInput")});
  return km;
}

TEST(Keymap, PrecedenceTable) {
  Keymap km = test_keymap();
  auto ctx = [](const char* t) { return KeyContext::parse(t).value(); };
  // Stacks run from the root to the focused element, so the last entry is the nearest context.
  const std::vector<KeyContext> diff = {ctx("Workspace"), ctx("DiffView")};
  const std::vector<KeyContext> composer_input = {ctx("Workspace"), ctx("DiffView"), ctx("Composer"),
                                                  ctx("TextInput multiline")};
  const std::vector<KeyContext> picker = {ctx("Workspace"), ctx("BranchPicker"), ctx("TextInput")};
  const std::vector<KeyContext> commit_subject = {ctx("Workspace"), ctx("CommitBox"), ctx("TextInput")};
  const std::vector<KeyContext> commit_body = {ctx("Workspace"), ctx("CommitBox"), ctx("TextInput multiline")};
  const std::vector<KeyContext> root = {ctx("Workspace")};

  struct Case {
    const char* what;
    const std::vector<KeyContext>* stack;
    const char* key;
    // NoOp and None are told apart here: a no-op match carries its action, while no match carries
    // none.
    KeyMatch::Kind kind;
    const char* action;  // full name, or null
  };
  for (auto c : std::initializer_list<Case>{
           {"global binding anywhere", &root, "ctrl-p", KeyMatch::Dispatch, "km_test::Push"},
           {"global binding under a context without its own", &diff, "ctrl-p", KeyMatch::Dispatch, "km_test::Push"},
           {"context binding beats the global one", &picker, "ctrl-p", KeyMatch::Dispatch, "km_test::SelectPrev"},
           {"context binding on the path", &diff, "j", KeyMatch::Dispatch, "km_test::LineDown"},
           {"nearer no-op shadows the view's binding", &composer_input, "j", KeyMatch::NoOp, "fw::NoAction"},
           {"nearer context wins although installed earlier", &commit_body, "enter", KeyMatch::Dispatch,
            "km_test::Newline"},
           {"predicate fails on the input: the box's binding", &commit_subject, "enter", KeyMatch::Dispatch,
            "km_test::NextField"},
           {"later global binding wins among equals", &root, "x", KeyMatch::Dispatch, "km_test::Second"},
           {"later context binding wins among equals", &diff, "y", KeyMatch::Dispatch, "km_test::Second"},
           {"binding for a context off the path", &root, "j", KeyMatch::None, nullptr},
           {"no binding at all", &diff, "q", KeyMatch::None, nullptr},
           {"modifiers must be equal", &diff, "shift-j", KeyMatch::None, nullptr},
           {"escape in the picker", &picker, "escape", KeyMatch::Dispatch, "km_test::Cancel"},
           {"escape in the diff", &diff, "escape", KeyMatch::Dispatch, "km_test::ClearSelection"},
       }) {
    // Each row uses the same keymap, which is only read here, so rows don't affect each other.
    auto m = match_keystroke(km, *c.stack, Keystroke::parse(c.key).value());
    EXPECT_EQ(m.kind, c.kind) << c.what;
    if (c.action) {
      ASSERT_TRUE(m.action) << c.what;
      EXPECT_EQ(m.action->name(), c.action) << c.what;
    } else {
      EXPECT_FALSE(m.action) << c.what;
    }
  }
}

TEST(Keymap, MatchingBindingsAreOrderedByPrecedence) {
  Keymap km = test_keymap();
  std::vector<KeyContext> picker = {KeyContext::parse("BranchPicker").value()};
  auto all = matching_bindings(km, picker, Keystroke::parse("ctrl-p").value());
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].action->name(), "km_test::SelectPrev");
  // With one context in the stack its index is 0; the global binding follows with -1.
  EXPECT_EQ(all[0].context_depth, 0);
  EXPECT_EQ(all[1].action->name(), "km_test::Push");
  EXPECT_EQ(all[1].context_depth, -1);
  // The first of the list is what match_keystroke picks.
  EXPECT_EQ(match_keystroke(km, picker, Keystroke::parse("ctrl-p").value()).binding, all[0].binding);
}

TEST(Keymap, BindingsForAnAction) {
  Keymap km = test_keymap();
  auto found = km.bindings_for_action(km_test::NextField{});
  ASSERT_EQ(found.size(), 2u);
  // Found by action and returned in the order added, even though both bindings sit behind a
  // predicate: no context is tested in this lookup.
  EXPECT_EQ(found[0]->keystroke.to_string(), "enter");
  EXPECT_EQ(found[1]->keystroke.to_string(), "tab");
  // Compares for a change only, since the number itself depends on how many calls test_keymap
  // makes.
  auto before = km.version();
  km.clear();
  EXPECT_NE(km.version(), before);
  EXPECT_TRUE(km.bindings_for_action(km_test::NextField{}).empty());
}

TEST(Keymap, KeyBindingRejectsBadTexts) {
  // One failure for each argument: a keystroke without a key, a predicate without a right side,
  // and an empty action.
  EXPECT_FALSE(key_binding("ctrl-", km_test::Push{}));
  EXPECT_FALSE(key_binding("a", km_test::Push{}, "A &&"));
  EXPECT_FALSE(key_binding("a", ActionRef{}));
  auto ok = key_binding("a", km_test::Push{}, "A && B");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->predicate->to_string(), "(A && B)");
}

}  // namespace
}  // namespace fw
