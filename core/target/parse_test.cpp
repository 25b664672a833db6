/*
 * Checks target::parse in two directions: a table pairs texts with the Target each must give, and
 * a round trip feeds the text of Target::key back in. Both compare whole Targets and use
 * EXPECT_EQ, so one failing entry doesn't hide the later ones. Neither needs a repository, since
 * parsing only reads the text.
 */
#include "target/parse.h"

#include <gtest/gtest.h>

namespace {

using target::Target;

struct Case {
  std::string text;
  Target want;
};

// The entries on the border between two forms pin the order of the tests in parse: "commit:a..b"
// and "branch:main...x" show that prefixes win over dots, "Staged" that a word in another case
// falls through to a commit, and "main...a..b" that unequal ends stay one branch text.
TEST(TargetParse, TableOfForms) {
  const std::vector<Case> cases = {
      {"", Target::branch()},
      {"branch", Target::branch()},
      {"branch-committed", Target::branch(std::nullopt, true)},
      {"worktree", Target::worktree()},
      {"wt", Target::worktree()},
      {"uncommitted", Target::worktree()},
      {"staged", Target::staged()},
      {"  staged\n", Target::staged()},
      {"\u00a0staged\u2003", Target::staged()},
      {"cached", Target::staged()},
      {"index", Target::staged()},
      {"unstaged", Target::unstaged()},
      {"since-send", Target::since_send()},
      {"since-handoff", Target::since_send()},
      {"Staged", Target::commit("Staged")},
      {"sent:", Target::sent("")},
      {"sent:4b825dc", Target::sent("4b825dc")},
      {"commit:", Target::commit("")},
      {"commit: abc", Target::commit(" abc")},
      {"commit:a..b", Target::commit("a..b")},
      {"branch:", Target::branch(std::string(), false)},
      {"branch:main", Target::branch("main", false)},
      {"branch:main...x", Target::branch("main...x", false)},
      {"branch-committed:origin/main", Target::branch("origin/main", true)},
      {"branch-committed:", Target::branch(std::string(), true)},
      {"main...", Target::compare("main", "HEAD")},
      {"...feature", Target::compare("HEAD", "feature")},
      {"...", Target::compare("HEAD", "HEAD")},
      {"main...feature", Target::compare("main", "feature")},
      {"main...x..x", Target::compare("main", "x")},
      {"main.....HEAD", Target::compare("main", "HEAD")},
      {"main...a..b", Target::compare("main", "a..b")},
      {"..feature", Target::range("", "feature")},
      {"main..", Target::range("main", "HEAD")},
      {"a..b", Target::range("a", "b")},
      {"a..b..c", Target::range("a", "b..c")},
      {"HEAD~2", Target::commit("HEAD~2")},
      {"--output=/tmp/x", Target::commit("--output=/tmp/x")},
  };
  // The quotes around the text make leading and trailing white space visible in a failure message.
  for (const Case& c : cases) EXPECT_EQ(target::parse(c.text), c.want) << "text: \"" << c.text << "\"";
}

// A comment can store a key text that is parsed again later, so a form that parse read differently
// would make that comment name another target.
TEST(TargetParse, ReadsBackEveryKeyText) {
  const std::vector<Target> targets = {
      Target::branch(),          Target::branch(std::nullopt, true), Target::branch("origin/main"),
      Target::branch("main", true), Target::worktree(),              Target::staged(),
      Target::unstaged(),        Target::commit("abc123"),          Target::range("v1", "v2"),
      Target::compare("main", "feature/x"), Target::since_send(),   Target::sent("0123abcd"),
  };
  for (const Target& t : targets) EXPECT_EQ(target::parse(t.key()), t) << t.key();
}

}  // namespace
