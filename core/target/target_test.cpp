/*
 * Pins the texts and comparisons that a stored target depends on. One table runs key() for every
 * variant, another runs kind() into kind_name(), and the tests between them cover the default
 * target and equality. Expected keys are written out in full, so a change of spelling fails here
 * before it can part new keys from recorded ones.
 */
#include "target/target.h"

#include <gtest/gtest.h>

namespace {

using target::Target;

TEST(TargetKey, EveryVariant) {
  struct Case {
    Target target;
    std::string key;
  };
  const Case cases[] = {
      {Target::branch(), "branch"},
      {Target::branch(std::nullopt, true), "branch-committed"},
      {Target::branch("origin/main"), "branch:origin/main"},
      {Target::branch("main", true), "branch-committed:main"},
      {Target::branch(""), "branch:"},
      {Target::worktree(), "worktree"},
      {Target::staged(), "staged"},
      {Target::unstaged(), "unstaged"},
      {Target::commit("HEAD~2"), "commit:HEAD~2"},
      {Target::range("a1", "b2"), "a1..b2"},
      {Target::compare("main", "feature/x"), "main...feature/x"},
      {Target::since_send(), "since-send"},
      {Target::sent("4b825dc6"), "sent:4b825dc6"},
      // Field texts go in unchanged, separators included.
      {Target::commit("a:b..c"), "commit:a:b..c"},
      {Target::range("x..y", "z"), "x..y..z"},
      {Target::compare("a...b", "c:d"), "a...b...c:d"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.target.key(), c.key);
}

TEST(TargetKey, DefaultIsTheBranchAgainstTheDefaultBase) {
  // Checked by equality as well as by key, so both the variant and its fields must match what
  // branch() builds.
  EXPECT_EQ(Target(), Target::branch());
  EXPECT_EQ(Target().key(), "branch");
}

TEST(TargetEquality, SameVariantAndFields) {
  EXPECT_EQ(Target::branch("main"), Target::branch("main"));
  EXPECT_NE(Target::branch(), Target::branch(std::nullopt, true));
  EXPECT_NE(Target::branch(), Target::branch(""));  // absent base differs from an empty one
  EXPECT_NE(Target::branch("main"), Target::branch("master"));
  // The fields hold the same texts, yet the targets differ because std::variant compares the held
  // alternative before its value.
  EXPECT_NE(Target::range("a", "b"), Target::compare("a", "b"));
  EXPECT_NE(Target::range("a", "b"), Target::range("b", "a"));
  EXPECT_NE(Target::worktree(), Target::staged());
  EXPECT_EQ(Target::since_send(), Target::since_send());
  EXPECT_NE(Target::sent("abc"), Target::sent("abcd"));

  // Copies are deep.
  Target original = Target::compare("main", "topic");
  Target copy = original;
  copy.get_if<Target::Compare>()->branch = "other";
  EXPECT_EQ(original.get_if<Target::Compare>()->branch, "topic");
}

TEST(TargetKind, PositionsAndJsonNames) {
  EXPECT_EQ(Target::branch().kind(), Target::Kind::Branch);
  EXPECT_EQ(Target::sent("t").kind(), Target::Kind::Sent);
  // Positions count from zero, so SinceSend, eighth in the list, is 7. A variant inserted before
  // it would move this number and break the cast in kind() unless the enum moved too.
  EXPECT_EQ(static_cast<int>(Target::since_send().kind()), 7);
  const std::pair<Target, std::string_view> names[] = {
      {Target::branch(), "branch"},       {Target::worktree(), "worktree"},     {Target::staged(), "staged"},
      {Target::unstaged(), "unstaged"},   {Target::commit("c"), "commit"},      {Target::range("a", "b"), "range"},
      {Target::compare("a", "b"), "compare"}, {Target::since_send(), "since_send"}, {Target::sent("t"), "sent"},
  };
  for (const auto& [t, name] : names) EXPECT_EQ(target::kind_name(t.kind()), name);
}

}  // namespace
