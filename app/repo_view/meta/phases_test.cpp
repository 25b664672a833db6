// The metadata reads on real repositories: badges, the history's revisions
// and limits, the branch's own and unpushed commits, stashes, unborn and
// detached HEADs, and a folder where git fails.

#include "repo_view/meta/phases.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "testing/fixtures.h"
#include "testing/temp_repo.h"

namespace meta {
namespace {

using testing_support::TempDir;
using testing_support::TempRepo;

// Both phases as a full load runs them.
struct Read {
  PhaseOne one;
  PhaseTwo two;
};
// Runs phase two on what phase one found, so the head id, branches and stashes of both come from
// the same read. A chosen base replaces the default one unchecked, which lets a test pass a name
// that doesn't exist. previous_stashes stays empty here, so no file count is carried over from an
// earlier read.
Read read_all(const git::Repo& repo, std::optional<std::string> chosen_base = std::nullopt, bool all = false) {
  Read r;
  r.one = phase_one(repo);
  PhaseTwoInput in;
  in.base = chosen_base ? chosen_base : r.one.default_base;
  in.head_id = r.one.head_id;
  in.head_branch = r.one.head_branch;
  in.all_branches = all;
  in.upstream = upstream_of(r.one.branches, r.one.head_id);
  in.stashes = r.one.stashes;
  r.two = phase_two(repo, in);
  return r;
}

// Flattens the labels of one commit into text and kind, in the order ref_labels gave them. A label
// that carries an upstream reads "main>origin/main". The tests below expect kind 0 for the current
// branch or a detached HEAD, 1 for another local branch, 2 for a tag and 3 for a remote branch. A
// commit without labels gives an empty list.
std::vector<std::pair<std::string, int>> badges(const RefLabels& labels, const std::string& id) {
  std::vector<std::pair<std::string, int>> out;
  if (auto it = labels.find(id); it != labels.end())
    for (const auto& l : it->second) out.emplace_back(*l.name + (l.upstream ? ">" + *l.upstream : ""), l.kind);
  return out;
}

// `n` empty commits on the current branch, made by one git fast-import.
void empty_commits(const TempRepo& r, int n) {
  std::string branch = "refs/heads/" + r.git({"symbolic-ref", "--short", "HEAD"});
  // Git ends its output with a line feed, which would otherwise split the "commit" line of the
  // stream in two.
  branch.erase(branch.find_last_not_of('\n') + 1);
  std::string head = r.rev("HEAD");
  // Dated after HEAD, as git's walks expect of children.
  std::int64_t after = std::stoll(r.git({"log", "-1", "--format=%ct"})) + 1;
  std::string stream;
  for (int i = 0; i < n; ++i) {
    std::string msg = "c" + std::to_string(i);
    // The number after "data" has to be the exact byte length of the message: "c7" is announced as
    // 2, "c10" as 3. With no file commands after it, a commit keeps its parent's tree, which makes
    // it empty.
    stream += "commit " + branch + "\ncommitter T <t@e> " + std::to_string(after + i) + " +0000\ndata " +
              std::to_string(msg.size()) + "\n" + msg + "\n";
    // Only the first commit names its parent. Without it fast-import would start the branch from
    // no ancestor, while later commits on the same branch follow the one before them in the
    // stream.
    if (i == 0) stream += "from " + head + "\n";
  }
  testing_support::write_file(r.path() / ".git/stream", stream);
  // An alias that starts with "!" is run by a shell at the top of the work tree, so the stream can
  // be redirected into fast-import from a relative path.
  r.git({"-c", "alias.imp=!git fast-import --quiet < .git/stream", "imp"});
  // fast-import moves the branch but leaves the index and the work tree alone; the reset sets both
  // to the new tip.
  r.git({"reset", "-q", "--hard"});
}

TEST(MetaPhases, BadgesOfABranchInStepWithItsUpstreamAndAfterANewCommit) {
  TempDir remote_dir;
  testing_support::git_in(remote_dir.path(), {"init", "-q", "--bare", "-b", "main"});
  TempRepo r;
  r.write("a.txt", "a\n");
  std::string first = r.commit_all("first");
  r.git({"remote", "add", "origin", remote_dir.str()});
  r.git({"push", "-q", "-u", "origin", "main"});
  git::Repo repo = testing_support::open_repo(r);

  Read a = read_all(repo);
  RefLabels la = ref_labels(a.two.commits, a.one.branches, a.one.tags, a.one.head_branch, a.one.head_id);
  // While both refs sit on one commit, the branch and its upstream share a single label.
  EXPECT_EQ(badges(la, first), (std::vector<std::pair<std::string, int>>{{"main>origin/main", 0}}));
  EXPECT_TRUE(a.two.unpushed.empty());
  EXPECT_EQ(a.two.remotes.remotes, (std::vector<std::string>{"origin"}));

  r.write("a.txt", "b\n");
  std::string second = r.commit_all("second");
  // The same Repo object is read again, so the new commit must show up without reopening it.
  Read b = read_all(repo);
  RefLabels lb = ref_labels(b.two.commits, b.one.branches, b.one.tags, b.one.head_branch, b.one.head_id);
  EXPECT_EQ(badges(lb, second), (std::vector<std::pair<std::string, int>>{{"main", 0}}));
  // Once the branch has moved on, its upstream gets a label of its own on the older commit.
  EXPECT_EQ(badges(lb, first), (std::vector<std::pair<std::string, int>>{{"origin/main", 3}}));
  EXPECT_EQ(b.two.unpushed, (std::unordered_set<std::string>{second}));
  EXPECT_EQ(b.two.last_message, "second");
  ASSERT_EQ(b.two.commits.size(), 2u);
  EXPECT_EQ(b.two.commits[0].id, second);
}

TEST(MetaPhases, ABaseJoinsTheHistoryOnlyWithin100Commits) {
  TempRepo r;
  r.write("a.txt", "a\n");
  std::string root = r.commit_all("root");
  // topic stays at the root while main gains 100 commits, so the base is exactly 100 ahead of
  // HEAD.
  r.git({"branch", "topic"});
  empty_commits(r, 100);
  r.git({"checkout", "-q", "topic"});
  git::Repo repo = testing_support::open_repo(r);

  Read at100 = read_all(repo, "main");
  EXPECT_EQ(at100.two.base_count, 100u);
  // The 100 commits of main plus the root that both branches share.
  EXPECT_EQ(at100.two.commits.size(), 101u);
  EXPECT_TRUE(at100.two.branch_commits.empty());

  r.git({"checkout", "-q", "main"});
  empty_commits(r, 1);
  r.git({"checkout", "-q", "topic"});
  r.write("b.txt", "b\n");
  std::string own = r.commit_all("own");
  Read at101 = read_all(repo, "main");
  // The count is still exact past the limit; what drops out is the base's commits in the history.
  EXPECT_EQ(at101.two.base_count, 101u);
  ASSERT_EQ(at101.two.commits.size(), 2u);  // HEAD's history only
  EXPECT_EQ(at101.two.commits[0].id, own);
  EXPECT_EQ(at101.two.commits[1].id, root);
  // root is on main as well, so only the commit made on topic counts as the branch's own.
  EXPECT_EQ(at101.two.branch_commits, (std::unordered_set<std::string>{own}));
  // A base that doesn't exist: no count, no commits of its own, HEAD's history.
  Read gone = read_all(repo, "no-such-base");
  EXPECT_FALSE(gone.two.base_count);
  EXPECT_TRUE(gone.two.branch_commits.empty());
  EXPECT_EQ(gone.two.commits.size(), 2u);
}

TEST(MetaPhases, ADetachedHeadOnATagAndAllBranchesWithNothingOfItsOwn) {
  TempRepo r;
  r.write("a.txt", "a\n");
  r.commit_all("one");
  r.write("a.txt", "b\n");
  std::string two = r.commit_all("two");
  r.git({"tag", "v2"});
  r.git({"checkout", "-q", "--detach", "HEAD"});
  git::Repo repo = testing_support::open_repo(r);
  Read d = read_all(repo, "main", true);
  EXPECT_FALSE(d.one.head_branch);
  EXPECT_TRUE(d.two.stashes.empty());
  RefLabels l = ref_labels(d.two.commits, d.one.branches, d.one.tags, d.one.head_branch, d.one.head_id);
  EXPECT_EQ(badges(l, two), (std::vector<std::pair<std::string, int>>{{"HEAD", 0}, {"main", 1}, {"v2", 2}}));
  // Both listed commits can be reached from HEAD. The two checks after it tell the empty results
  // apart: no set at all when the flag is false, but an empty set when the head id isn't in the
  // list.
  auto reach = head_reachable(d.two.commits, d.two.branch_commits, true, d.one.head_id);
  ASSERT_TRUE(reach);
  EXPECT_EQ(reach->size(), 2u);
  EXPECT_FALSE(head_reachable(d.two.commits, d.two.branch_commits, false, d.one.head_id));
  EXPECT_EQ(head_reachable(d.two.commits, {}, true, std::string("not-listed")), graph::IndexSet{});

  LightRead light = light_read(repo);
  ASSERT_TRUE(light.tags);  // re-read on a detached HEAD
  EXPECT_EQ(light.tags->size(), 1u);
  EXPECT_EQ(light.head_id, two);
}

TEST(MetaPhases, AnUnbornBranchAndAFolderWhereGitFails) {
  TempRepo r;
  git::Repo repo = testing_support::open_repo(r);
  Read u = read_all(repo);
  // An unborn HEAD still names its branch; only the commit id is absent.
  EXPECT_EQ(u.one.head_branch, "main");
  EXPECT_FALSE(u.one.head_id);
  EXPECT_TRUE(u.two.commits.empty());
  EXPECT_FALSE(u.two.last_message);
  EXPECT_FALSE(u.two.undo_blocker);
  EXPECT_FALSE(light_read(repo).tags);

  TempDir plain;
  // Built straight from paths, with a git dir that was never created, so that the git calls fail
  // and the read has to fall back to empty values.
  git::Repo broken = git::Repo::new_(plain.path(), plain.path() / ".git", plain.path() / ".git");
  Read f = read_all(broken, "main");
  EXPECT_FALSE(f.one.head_branch);
  EXPECT_FALSE(f.one.head_id);
  EXPECT_TRUE(f.one.branches.empty());
  EXPECT_EQ(f.one.status.entries, 0u);
  EXPECT_FALSE(f.two.base_count);
  EXPECT_TRUE(f.two.commits.empty());
}

TEST(MetaPhases, StashesOfTheBranchAtMost20WithKnownCountsReused) {
  PhaseTwoInput in;
  in.head_branch = "main";
  for (int i = 0; i < 25; ++i) in.stashes.push_back(git::StashEntry{"m" + std::to_string(i), "", "main"});
  // Puts the foreign stashes at positions 0, 2 and 4: o, m0, o, m1, o, m2 and so on. The branch
  // filter must therefore come before the limit of 20; the other way round, only m0 to m16 would
  // be left.
  for (int i = 0; i < 3; ++i) in.stashes.insert(in.stashes.begin() + 2 * i, git::StashEntry{"o", "", "other"});
  in.previous_stashes.push_back(git::StashEntry{"m1", "", "main", 0, 0, 7});
  TempDir plain;  // git fails here: a count not known before is 0
  git::Repo none = git::Repo::new_(plain.path(), plain.path() / ".git", plain.path() / ".git");
  auto kept = stash_counts(none, in);
  ASSERT_EQ(kept.size(), 20u);
  EXPECT_EQ(kept.front().id, "m0");
  EXPECT_EQ(kept.back().id, "m19");
  EXPECT_EQ(kept[1].files, 7u);
  EXPECT_EQ(kept[2].files, 0u);
  // Without a current branch no stash can belong to it, so none is kept.
  in.head_branch.reset();
  EXPECT_TRUE(stash_counts(none, in).empty());
}

TEST(MetaPhases, CountsAsRevListPrintsThem) {
  struct Case {
    std::string_view text;
    std::optional<std::uint64_t> want;
  };
  // Whitespace around the number and one plus sign are accepted. Trailing letters, a minus sign, a
  // second plus sign, empty text and a value too large for 64 bits give no count rather than a
  // partial one.
  for (const Case& c : std::initializer_list<Case>{
           {"12\n", 12}, {"  +7 \r\n", 7}, {"0", 0}, {"", std::nullopt}, {"12abc", std::nullopt},
           {"-1", std::nullopt}, {"++1", std::nullopt}, {"99999999999999999999999", std::nullopt}})
    EXPECT_EQ(parse_count(c.text), c.want) << c.text;
}

// Porcelain status lines in byte order, from git's text or a summary's map.
std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    // A last line without a line feed is still taken.
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  std::sort(out.begin(), out.end());
  return out;
}
// A path may hold several codes and gives one line for each. The caller checks that s.codes is set
// before calling, as it is dereferenced here.
std::vector<std::string> status_lines(const git::StatusSummary& s) {
  std::vector<std::string> out;
  for (const auto& [path, codes] : *s.codes)
    for (const auto& c : codes) out.push_back(std::string{c.x, c.y} + " " + path);
  std::sort(out.begin(), out.end());
  return out;
}

// The stat data of the index after a checkout that rewrote files with the same
// bytes: the status is git's, and the read leaves the index as it was (the
// tab writes the refreshed stat data back after its load, in its own turn
// at the index).
TEST(PhaseOne, ReadsAStaleIndexAsGitDoesAndLeavesItAsItWas) {
  TempRepo r;
  r.write("a.c", "int a;\n");
  r.write("src/b.c", "int b;\n");
  r.commit_all("start");
  r.write("src/b.c", "int b = 2;\n");
  r.git({"add", "src/b.c"});
  r.write("a.c", "int a = 1;\n");
  r.write("notes.txt", "untracked\n");
  // Moves the file times away from those recorded in the index, so the stat data no longer matches
  // and the contents have to be compared.
  for (const char* f : {"a.c", "src/b.c"}) {
    timespec times[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (r.path() / f).c_str(), times, 0), 0);
  }
  // Without --no-optional-locks this status could itself write the refreshed stat data to the
  // index, and phase_one would no longer meet a stale one.
  const std::string status = r.git({"--no-optional-locks", "status", "--porcelain", "--untracked-files=all"});
  const std::string before = r.git({"ls-files", "--debug", "src/b.c"});
  // Confirms the setup: the index must not yet know the new file time.
  ASSERT_EQ(before.find("mtime: 1600000000:0"), std::string::npos) << before;

  PhaseOne one = phase_one(testing_support::repo_of(r));

  EXPECT_EQ(r.git({"ls-files", "--debug", "src/b.c"}), before);
  ASSERT_TRUE(one.status.codes);
  EXPECT_EQ(status_lines(one.status), sorted_lines(status));
  // This status may refresh the index, so it has to come after the check that phase_one left it
  // alone.
  EXPECT_EQ(r.git({"status", "--porcelain", "--untracked-files=all"}), status);
}

// At an opening the facts are asked first and the rest after them: what the
// phase reads is the same as when all six are asked at once, and as git says.
TEST(PhaseOne, TheOpeningsOrderReadsWhatGitSays) {
  TempRepo r;
  r.write("a.c", "int a;\n");
  r.commit_all("start");
  r.git({"tag", "v1"});
  r.git({"checkout", "-q", "-b", "topic"});
  r.write("a.c", "int a = 1;\n");
  r.commit_all("topic");
  r.write("b.c", "stashed\n");
  r.git({"add", "b.c"});
  r.git({"stash", "-q"});
  r.write("a.c", "int a = 2;\n");
  r.write("notes.txt", "untracked\n");
  const std::string status = r.git({"--no-optional-locks", "status", "--porcelain", "--untracked-files=all"});
  const git::Repo repo = testing_support::repo_of(r);

  PhaseOne plain = phase_one(repo);
  auto cell = std::make_shared<HeadFactsCell>();
  std::optional<HeadFacts> handed;
  PhaseOne opening;
  {
    HeadFactsPromise promise(cell);
    // Waits on a second thread while phase_one runs on this one. The thread is declared after the
    // promise, so it is joined before the promise is destroyed, and handed can be read without a
    // lock after the block.
    std::jthread waiter([&] { handed = cell->wait(); });
    opening = phase_one(repo, &promise);
  }
  for (PhaseOne* one : {&plain, &opening}) {
    EXPECT_EQ(one->head_branch, "topic");
    EXPECT_EQ(one->head_id, r.rev("HEAD"));
    EXPECT_EQ(one->default_base, "main");
    ASSERT_EQ(one->stashes.size(), 1u);
    EXPECT_EQ(one->stashes[0].id, r.rev("stash@{0}"));
    ASSERT_EQ(one->tags.size(), 1u);
    EXPECT_EQ(one->tags[0].name, "v1");
    std::vector<std::string> names;
    for (const auto& b : one->branches) names.push_back(b.name);
    EXPECT_EQ(names, (std::vector<std::string>{"main", "topic"}));
    ASSERT_TRUE(one->status.codes);
    EXPECT_EQ(status_lines(one->status), sorted_lines(status));
    EXPECT_TRUE(one->index_stamp);
  }
  ASSERT_TRUE(handed);
  EXPECT_EQ(handed->head_branch, "topic");
  EXPECT_EQ(handed->head_id, r.rev("HEAD"));
  EXPECT_EQ(handed->default_base, "main");
  // The base's id is that of main, which differs from HEAD because topic has a commit of its own.
  EXPECT_EQ(handed->default_base_id, r.rev("main"));
}

}  // namespace
}  // namespace meta
