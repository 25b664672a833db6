// The tab's repository name and HEAD label, and the texts and positions that
// applying metadata derives: the Resolve menu's labels and the commit list's
// top row after a switch between one branch and all.

#include <gtest/gtest.h>

#include "repo_view/repo_view.h"
#include "repo_view/tab_meta.h"

namespace {

using repo_view::RepoView;

// The name comes from the third path, the git folder that linked worktrees share: "/w/app/.git"
// gives "app" even when the tab is open on "/w/feature". A bare folder loses its ".git" ending,
// unless nothing would be left, and a tab character is drawn as an arrow.
TEST(TabLabels, TheRepositorysNameIsTheMainWorkTreesFolder) {
  struct Case {
    const char* name;
    git::Repo repo;
    std::string want;
  };
  const Case cases[] = {
      {"linked worktree", git::Repo::new_("/w/feature", "/w/app/.git/worktrees/feature", "/w/app/.git"), "app"},
      {"bare", git::Repo::new_("/w/tools.git", "/w/tools.git", "/w/tools.git"), "tools"},
      {"only .git is kept", git::Repo::new_("/w/x/.git", "/w/x/.git/.git", "/w/x/.git/.git"), ".git"},
      {"tab made visible", git::Repo::new_("/w/a\tb", "/w/a\tb/.git", "/w/a\tb/.git"), "a\u21e5b"},
  };
  for (const Case& c : cases) {
    RepoView v;
    v.repo = c.repo;
    EXPECT_EQ(v.display_name(), c.want) << c.name;
  }
}

TEST(TabLabels, ADetachedHeadIsNamedByItsNewestTagTheLastListedOnATie) {
  RepoView v;
  EXPECT_EQ(v.head_label(), "detached HEAD");  // before the metadata
  repo_view::RepoMeta m;
  m.head_id = "c1";
  // Adds a tag with the latest time, 99, on another commit to whatever list is given. A label that
  // forgot to compare commits would therefore read "elsewhere" and fail.
  auto tags = [](std::vector<std::pair<std::string, std::int64_t>> list) {
    std::vector<git::TagRecord> out;
    for (auto& [name, time] : list) out.push_back(git::TagRecord{name, "c1", std::nullopt, time});
    out.push_back(git::TagRecord{"elsewhere", "c0", std::nullopt, 99});
    return std::make_shared<const std::vector<git::TagRecord>>(std::move(out));
  };
  m.tags = tags({{"alpha", 10}, {"beta", 20}});
  v.meta = m;
  EXPECT_EQ(v.head_label(), "beta (detached)");
  // Equal times: the later entry wins, so the comparison has to let an equal time replace the one
  // found before.
  m.tags = tags({{"alpha", 20}, {"beta", 20}});
  v.meta = m;
  EXPECT_EQ(v.head_label(), "beta (detached)");
  // Now the sole tag is the one on the other commit, so the label falls back to the plain text.
  m.tags = tags({});
  v.meta = m;
  EXPECT_EQ(v.head_label(), "detached HEAD");
  m.head_branch = "main";
  v.meta = m;
  EXPECT_EQ(v.head_label(), "main");
}

// The wording depends on the operation first. A merge without names says "our version" although a
// branch is checked out; the branch's name is used when there is no operation at all, which is how
// a stash arrives here. A revert's incoming side is the state from before the named commit.
TEST(ApplyingMetadata, ResolveLabelsByOperation) {
  using git::OperationKind;
  auto op = [](OperationKind k, std::optional<std::string> ours, std::optional<std::string> theirs) {
    git::RepoOperation o;
    o.kind = k;
    o.ours = std::move(ours);
    o.theirs = std::move(theirs);
    return o;
  };
  struct Case {
    const char* name;
    std::optional<git::RepoOperation> op;
    std::optional<std::string> branch;
    std::pair<std::string, std::string> want;
  };
  const Case cases[] = {
      {"merge, both named", op(OperationKind::Merge, "main", "topic"), "main",
       {"Keep the version from main", "Keep the version from topic"}},
      {"merge, none named", op(OperationKind::Merge, {}, {}), "main", {"Keep our version", "Keep their version"}},
      {"revert", op(OperationKind::Revert, "main", "abc123"), "main",
       {"Keep the version from main", "Keep the version from before abc123"}},
      {"cherry-pick", op(OperationKind::CherryPick, "main", "abc123"), "main",
       {"Keep the version from main", "Keep the version from abc123"}},
      {"stash on a branch", std::nullopt, "main", {"Keep the version from main", "Keep the incoming version"}},
      {"stash on a detached HEAD", std::nullopt, std::nullopt, {"Keep our version", "Keep the incoming version"}},
  };
  for (const Case& c : cases) {
    repo_view::RepoMeta m;
    m.operation = c.op;
    m.head_branch = c.branch;
    EXPECT_EQ(meta::resolve_labels(m), c.want) << c.name;
  }
}

// The cases fit one row up for each full 88 units of viewport height: 440 gives 5, so row 12 leads
// to top row 7, while 87.9 gives none. Row 3 would come out below zero and stops at 0.
TEST(ApplyingMetadata, TheSelectedCommitIsBroughtHalfAViewportDown) {
  EXPECT_EQ(meta::reveal_top(12, 440), 7u);
  EXPECT_EQ(meta::reveal_top(3, 440), 0u);
  EXPECT_EQ(meta::reveal_top(12, 0), 12u);  // not measured yet
  EXPECT_EQ(meta::reveal_top(12, 87.9f), 12u);
  EXPECT_EQ(meta::reveal_top(12, 88), 11u);
}

}  // namespace
