/*
 * Exercises action values and the process-wide registry together. Registrars at namespace scope
 * fill the registry before the tests run, and the tests then find and build those actions by name.
 * Records are never removed, so a name can be registered only once per process.
 */
#include "framework/actions.h"

#include <gtest/gtest.h>

// Two types share the bare name Copy, so only the namespace part tells them apart.
FW_ACTION(act_test, Copy)
FW_ACTION(act_other, Copy)
FW_REGISTER_ACTION(act_test::Copy)
FW_REGISTER_ACTION(act_other::Copy)

namespace act_test {
// An action with data: equality compares it, JSON builds it.
struct ScrollBy final : fw::ActionBase<ScrollBy> {
  static constexpr std::string_view NAME = "act_test::ScrollBy";
  int lines = 0;
  bool operator==(const ScrollBy& o) const { return lines == o.lines; }
  static std::optional<ScrollBy> from_json(const nlohmann::json& j) {
    // A string such as "x" stops here, and the registry's build then returns null.
    if (!j.is_number_integer()) return std::nullopt;
    ScrollBy s;
    s.lines = j.get<int>();
    return s;
  }
};
}  // namespace act_test
FW_REGISTER_ACTION(act_test::ScrollBy)

namespace fw {
namespace {

TEST(Actions, IdentityEqualityAndClone) {
  act_test::Copy a, b;
  act_other::Copy other;
  EXPECT_TRUE(a.partial_eq(b));
  EXPECT_FALSE(a.partial_eq(other));
  EXPECT_EQ(a.name(), "act_test::Copy");
  EXPECT_EQ(other.name(), "act_other::Copy");
  BoxedAction clone = a.boxed_clone();
  EXPECT_TRUE(clone->partial_eq(a));
  EXPECT_EQ(clone->name(), a.name());
  EXPECT_TRUE(clone->is<act_test::Copy>());
  // Each ActionRef owns a separate allocation, so equality here must come from partial_eq and not
  // from the pointers.
  EXPECT_EQ(ActionRef(act_test::Copy{}), ActionRef(act_test::Copy{}));
  EXPECT_FALSE(ActionRef(act_test::Copy{}) == ActionRef(act_other::Copy{}));

  act_test::ScrollBy one, two;
  one.lines = 1;
  two.lines = 2;
  EXPECT_FALSE(one.partial_eq(two));
  EXPECT_TRUE(one.partial_eq(*one.boxed_clone()));
}

TEST(Actions, RegistryBuildsByFullName) {
  // Copy has no from_json, so its builder ignores the value, whatever its JSON type.
  for (const auto& json : {nlohmann::json(), nlohmann::json::object(), nlohmann::json{{"any", 1}},
                           nlohmann::json::array({1, 2}), nlohmann::json(7)}) {
    auto built = actions::build("act_test::Copy", json);
    ASSERT_TRUE(built) << json.dump();
    EXPECT_TRUE(built->is<act_test::Copy>());
  }
  EXPECT_EQ(actions::build("Copy", nullptr), nullptr);
  EXPECT_EQ(actions::build("act_test::Missing", nullptr), nullptr);
  auto scroll = actions::build("act_test::ScrollBy", 3);
  ASSERT_TRUE(scroll);
  EXPECT_EQ(scroll->as<act_test::ScrollBy>()->lines, 3);
  EXPECT_EQ(actions::build("act_test::ScrollBy", "x"), nullptr);
  ASSERT_TRUE(actions::find("fw::NoAction"));
  // The schema pointer itself is set by record_for and can be called; it is the returned optional
  // that is empty.
  EXPECT_FALSE(actions::find("act_test::Copy")->schema());
  int seen = 0;
  for (const auto& r : actions::all()) seen += r.name == "act_test::Copy";
  EXPECT_EQ(seen, 1);
}

// Declared without FW_REGISTER_ACTION, since the explicit list below registers them and a second
// registration would panic.
FW_ACTION(act_list, One)
FW_ACTION(act_list, Two)

TEST(Actions, ExplicitListRegistration) {
  // (Registered once per process, also when the tests repeat.)
  static const bool once = (actions::register_actions<act_list::One, act_list::Two>(), true);
  (void)once;
  ASSERT_TRUE(actions::find("act_list::One"));
  EXPECT_TRUE(actions::build("act_list::Two", nullptr)->is<act_list::Two>());
}

// The death test runs its statement in a child process, so the panic does not end the test run.
TEST(Actions, DuplicateNamesDie) {
  EXPECT_DEATH(actions::register_action(actions::record_for<act_test::Copy>()), "registered twice");
}

}  // namespace
}  // namespace fw
