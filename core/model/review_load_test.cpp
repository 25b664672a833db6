/*
 * Runs the loader against real git in throwaway repositories and compares the models it returns
 * with git's own diffs, with hashes computed separately and with each other. A typical test builds
 * a repository, opens it, calls the load helper and checks the file listing, the content keys or
 * the identity of the file pointers. Pointer identity matters: an equal FileModelPtr means a file
 * was reused, a different one that it was modelled again. Tests about timing pass a channel
 * sender, and some replace git with a shell script that holds a command back until another has
 * started. The last tests check the content key, the hasher and the small value types without a
 * repository.
 */
#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <optional>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "anchor/anchor.h"
#include "git/program.h"
#include "git/refs.h"
#include "git/repo.h"
#include "git/runner.h"
#include "model/review_load.h"
#include "review/store.h"
#include "testing/fixtures.h"
#include "testing/siphash_vectors.h"
#include "testing/temp_repo.h"

namespace {

using namespace std::string_literals;
using model::DiffSource;
using model::FileModelPtr;
using model::LoadMessage;
using model::ReviewModel;
using target::Target;
using testing_support::numbered_lines;
using testing_support::open_repo;
using testing_support::TempRepo;

// "<key>@<source>" of every file, in model order.
std::vector<std::string> listing(const ReviewModel& m) {
  // A staged file's key in a worktree review carries NUL separators, which become '|' so that the
  // expected lists stay readable, as in "|staged|f.txt@Staged". The source is appended because one
  // path can stand in two groups.
  std::vector<std::string> out;
  for (const FileModelPtr& f : m.model->files) {
    std::string key = f->key.str();
    std::replace(key.begin(), key.end(), '\0', '|');
    out.push_back(key + "@" + f->source.debug_text());
  }
  return out;
}

// The content keys of the files, in model order.
std::vector<std::uint64_t> content_keys(const ReviewModel& m) {
  std::vector<std::uint64_t> keys;
  for (const FileModelPtr& f : m.model->files) keys.push_back(f->content_key);
  return keys;
}

// The line rows of every file, summed here rather than by the loader's helper.
std::uint64_t lines_of_files(const std::vector<FileModelPtr>& files) {
  std::uint64_t n = 0;
  for (const FileModelPtr& f : files) n += f->lines.size();
  return n;
}

// The result points into the model's own file list, so it is valid only while that model lives. It
// is null when no file has both this path and this source.
const FileModelPtr* find(const ReviewModel& m, std::string_view path, DiffSource source) {
  for (const FileModelPtr& f : m.model->files)
    if (f->path == path && f->source == source) return &f;
  return nullptr;
}

// A failed load is recorded as a test failure, but the test goes on with a default ReviewModel
// whose `model` pointer is null. The error text is read only on failure, because gtest evaluates
// the streamed message only then.
ReviewModel load(const git::Repo& repo, const Target& t, const model::DiffOptions& options = {},
                 std::shared_ptr<const model::DiffModel> previous = nullptr, model::LoadInput input = {},
                 model::LoadSender* sender = nullptr) {
  auto r = model::load_review(repo, t, input, options, std::move(previous), sender);
  EXPECT_TRUE(r) << r.error().to_string();
  return r ? std::move(*r) : ReviewModel{};
}

// A branch "feature" off main with one committed, one staged, one unstaged
// and one untracked change.
struct FeatureRepo {
  TempRepo r;
  // The order of steps decides which group each change ends up in. The commit on feature comes
  // before the other edits, since commit_all would otherwise take them in, and the one `git add`
  // names staged.txt alone, so whatever is written after it stays out of the index.
  FeatureRepo() {
    r.write("committed.txt", numbered_lines(1, 10));
    r.write("staged.txt", numbered_lines(1, 10));
    r.write("unstaged.txt", numbered_lines(1, 10));
    r.write("file2.txt", numbered_lines(1, 10));
    r.write("file10.txt", numbered_lines(1, 10));
    r.commit_all("base");
    r.git({"checkout", "-q", "-b", "feature"});
    r.write("committed.txt", numbered_lines(1, 10) + "committed\n");
    r.commit_all("on feature");
    r.write("staged.txt", numbered_lines(1, 10) + "staged\n");
    r.git({"add", "staged.txt"});
    r.write("unstaged.txt", numbered_lines(1, 10) + "unstaged\n");
    // Ten lines become one in both files, which gives 11 diff rows each. The two names also tell
    // numeric order from byte order: file2 has to come before file10.
    r.write("file10.txt", "ten\n");
    r.write("file2.txt", "two\n");
    r.write("untracked.txt", "new\n");
  }
};

// One repository is loaded through four targets, so the differences between the listings come from
// the target alone: which changes it covers, how it groups them and whether it looks for
// conflicts.
TEST(LoadReview, BranchWithEveryKindOfChange) {
  FeatureRepo fx;
  const git::Repo repo = open_repo(fx.r);

  // A branch review that reaches into the work tree is a single diff, so staged, unstaged and
  // untracked changes share the source None and are sorted together.
  const ReviewModel branch = load(repo, Target::branch("main"));
  EXPECT_EQ(listing(branch), (std::vector<std::string>{"committed.txt@None", "file2.txt@None", "file10.txt@None",
                                                       "staged.txt@None", "unstaged.txt@None", "untracked.txt@None"}));
  EXPECT_EQ(branch.branch, "feature");
  EXPECT_FALSE(branch.model->worktree_target);
  EXPECT_TRUE(branch.model->new_side_is_worktree);
  // 0 means that conflicts were looked up and none found. The two targets below whose new side is
  // a commit report 2, not looked up.
  EXPECT_EQ(branch.model->conflicts, 0);
  EXPECT_FALSE(branch.model->commits);
  EXPECT_EQ(branch.model->state_a, 3);
  EXPECT_EQ(branch.model->state_b, 3);
  EXPECT_TRUE((*find(branch, "untracked.txt", DiffSource::none()))->untracked);
  // git's own diff of the branch against the work tree, and the untracked file as new.
  const std::uint64_t lines = testing_support::hunk_body_lines(fx.r, {"diff", "main"}) +
                              testing_support::hunk_body_lines(fx.r, {"diff", "--no-index", "/dev/null", "untracked.txt"});
  // With three context lines, a line appended to a ten-line file gives 3 + 1 = 4 rows, a file cut
  // from ten lines to one gives 10 + 1 = 11, and the untracked file gives 1. The sum is 35, and
  // spelling it out guards against a miscount in the helper that reads git's output.
  EXPECT_EQ(lines, 4u + 11u + 11u + 4u + 4u + 1u);
  EXPECT_EQ(branch.model->total_lines, lines);
  // The model hash covers the content keys in display order, so a changed order changes it as well
  // as a changed file.
  EXPECT_EQ(branch.model_hash, testing_support::siphash13_of_words(content_keys(branch)));

  // Here the index separates two groups, staged before unstaged, and untracked files are sorted in
  // with the unstaged ones. committed.txt is absent because it equals HEAD.
  const ReviewModel worktree = load(repo, Target::worktree());
  EXPECT_EQ(listing(worktree), (std::vector<std::string>{"|staged|staged.txt@Staged", "file2.txt@Unstaged",
                                                         "file10.txt@Unstaged", "unstaged.txt@Unstaged",
                                                         "untracked.txt@Unstaged"}));
  EXPECT_TRUE(worktree.model->worktree_target);
  EXPECT_EQ(worktree.model->conflicts, 0);

  // The second argument limits the branch to its commits, so the new side is a commit and none of
  // the uncommitted files appear.
  const ReviewModel committed = load(repo, Target::branch("main", true));
  EXPECT_EQ(listing(committed), std::vector<std::string>{"committed.txt@None"});
  EXPECT_FALSE(committed.model->new_side_is_worktree);
  EXPECT_EQ(committed.model->conflicts, 2);

  const ReviewModel commit = load(repo, Target::commit("HEAD"));
  EXPECT_EQ(listing(commit), std::vector<std::string>{"committed.txt@None"});
  EXPECT_EQ(commit.model->conflicts, 2);
}

// The index holds a version that differs from both HEAD and the work tree, so the path has one
// diff from HEAD to the index and another from the index to the work tree. Their content keys must
// differ, or a later load could reuse one entry for the other.
TEST(LoadReview, FileWithStagedAndUnstagedChangesIsListedTwice) {
  TempRepo r;
  r.write("f.txt", numbered_lines(1, 10));
  r.commit_all("base");
  r.write("f.txt", numbered_lines(1, 10) + "staged\n");
  r.git({"add", "f.txt"});
  r.write("f.txt", numbered_lines(1, 10) + "staged\nunstaged\n");
  const ReviewModel m = load(open_repo(r), Target::worktree());
  EXPECT_EQ(listing(m), (std::vector<std::string>{"|staged|f.txt@Staged", "f.txt@Unstaged"}));
  EXPECT_NE(m.model->files[0]->content_key, m.model->files[1]->content_key);
}

TEST(LoadReview, NothingChangedGivesAnEmptyModelAndNoSnapshot) {
  TempRepo r;
  r.write("f.txt", "a\n");
  r.commit_all("base");
  auto [tx, rx] = channel::make<LoadMessage>();
  const ReviewModel m = load(open_repo(r), Target::worktree(), {}, nullptr, {}, &tx);
  EXPECT_TRUE(m.model->files.empty());
  EXPECT_EQ(m.model->total_lines, 0u);
  // The load has already returned, so anything it sent would be waiting here. The finished model
  // comes back as the return value and is not sent on the channel.
  EXPECT_FALSE(rx.try_recv());
}

// A repository without a commit has nothing to compare a branch with, so the resolver's error must
// reach the caller with its text intact. The loader is called directly because the load helper
// treats an error as a test failure.
TEST(LoadReview, ResolutionErrorsPassThrough) {
  TempRepo r;
  r.write("f.txt", "a\n");
  auto res = model::load_review(open_repo(r), Target::branch(), {}, {}, nullptr, nullptr);
  ASSERT_FALSE(res);
  EXPECT_NE(res.error().to_string().find("no commits yet"), std::string::npos) << res.error().to_string();
  // The uncommitted changes of such a repository load.
  const ReviewModel m = load(open_repo(r), Target::worktree());
  EXPECT_EQ(listing(m), std::vector<std::string>{"f.txt@Unstaged"});
}

// The threshold is inclusive and is tested after whole files: 399 lines send nothing and 400 send
// one snapshot. With three files of 300 lines the first leaves the count at 300 and the second
// brings it to 600, so the snapshot holds two files, and the third does not cause another. 200 +
// 199 = 399 stays below the threshold.
TEST(LoadReview, EarlySnapshotOnceFourHundredLinesAreModelled) {
  struct Case {
    std::vector<int> files;  // added lines per file
    int partials;
    std::size_t partial_files;
  } cases[] = {{{399}, 0, 0}, {{400}, 1, 1}, {{300, 300, 300}, 1, 2}, {{200, 199}, 0, 0}, {{1000, 5}, 1, 1}};
  for (const Case& c : cases) {
    TempRepo r;
    r.write("seed", "x\n");
    // Committing the seed first keeps it out of the diff of HEAD, which then holds just the
    // generated files with their known line counts.
    r.commit_all("base");
    for (std::size_t i = 0; i < c.files.size(); ++i) r.write("f" + std::to_string(i) + ".txt", numbered_lines(1, c.files[i]));
    r.commit_all("add");
    auto [tx, rx] = channel::make<LoadMessage>();
    const ReviewModel m = load(open_repo(r), Target::commit("HEAD"), {}, nullptr, {}, &tx);
    EXPECT_EQ(m.model->files.size(), c.files.size());
    int partials = 0;
    // The load is over, so the loop drains whatever was sent and ends at the first empty read.
    while (auto msg = rx.try_recv()) {
      auto* p = std::get_if<LoadMessage::Partial>(&msg->value);
      ASSERT_TRUE(p);
      ++partials;
      EXPECT_EQ(p->model.model->files.size(), c.partial_files);
      EXPECT_TRUE(p->model.comments.empty());
      // A snapshot goes out before conflicts are known, so it says 2, not looked up, rather than
      // claiming there are none.
      EXPECT_EQ(p->model.model->conflicts, 2);
      EXPECT_EQ(p->model.model->total_lines, lines_of_files(p->model.model->files));
      // The snapshot shares the final model's files.
      for (const auto& f : p->model.model->files)
        EXPECT_NE(std::find(m.model->files.begin(), m.model->files.end(), f), m.model->files.end());
    }
    EXPECT_EQ(partials, c.partials) << c.files.size() << " files, first " << c.files[0];
  }
}

// git is held up by a slow text conversion after it has written the file
// that makes the early snapshot (f0, whose end git marks by the start of f1;
// the rest stays in git until the conversion is done): the snapshot goes out
// while git waits, not once it writes again. The conversion waits while the
// gate file stands (20 s at most).
TEST(LoadReview, EarlySnapshotGoesOutWhileGitHoldsTheNextFileBack) {
  TempRepo r;
  r.write("seed", "x\n");
  r.write("zz.slow", "one\n");
  r.write(".gitattributes", "*.slow diff=slow\n");
  r.commit_all("base");
  r.write("f0.txt", numbered_lines(1, 500));
  r.write("f1.txt", numbered_lines(1, 300));
  std::string long_lines;
  // Nearly 180 KB, well beyond the 64 KiB that a Linux pipe holds by default, so git cannot hand
  // over this file unless the loader keeps reading while it models the earlier ones.
  for (int i = 0; i < 3000; ++i) long_lines += "a line long enough to fill the pipe between git and us " + std::to_string(i) + "\n";
  r.write("f2.txt", long_lines);
  r.write("zz.slow", "two\n");
  r.git({"add", "-A"});
  // The gate lies inside .git, which keeps it out of the work tree's files. It must exist before
  // the load starts, or the conversion would not wait at all.
  const std::filesystem::path gate = r.path() / ".git" / "slow-gate";
  testing_support::write_file(gate, "");
  // The loop sleeps 400 times 0.05 s, hence the 20 s limit. Git adds the name of the file to
  // convert to the command, so the closing `cat` prints that file unchanged.
  r.git({"config", "diff.slow.textconv",
         "i=0; while [ -e '" + gate.string() + "' ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done; cat"});
  const git::Repo repo = open_repo(r);
  auto [tx, rx] = channel::make<LoadMessage>();
  std::optional<ReviewModel> m;
  // The load needs its own thread because this one must receive while git is still waiting. The
  // sender is moved into the closure and goes away with it, so a load that ends without a snapshot
  // closes the channel. `m` is captured by reference and may be read only after the join.
  std::thread loading([&, sender = std::move(tx)]() mutable { m = load(repo, Target::staged(), {}, nullptr, {}, &sender); });
  LoadMessage first;
  // Ten seconds is half of the conversion's limit, so a snapshot that arrives in time was sent
  // while the gate could still hold git back.
  const channel::RecvStatus got = rx.recv_timeout(std::chrono::seconds(10), first);
  // The gate is checked before it is removed: if it still stands, the snapshot did not depend on
  // the conversion finishing. Removing it then lets git, and with it the load, come to an end.
  const bool gate_stood = std::filesystem::exists(gate);
  std::filesystem::remove(gate);
  // The join comes before the first ASSERT, since a failing ASSERT returns from the test and
  // destroying a thread that is still joinable terminates the process.
  loading.join();
  ASSERT_EQ(got, channel::RecvStatus::Ok) << "no early snapshot while git held the slow file back";
  EXPECT_TRUE(gate_stood);
  auto* p = std::get_if<LoadMessage::Partial>(&first.value);
  ASSERT_TRUE(p) << "the load ended before its snapshot";
  ASSERT_GE(p->model.model->files.size(), 1u);
  EXPECT_EQ(p->model.model->files[0]->path.view(), "f0.txt");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->model->files.size(), 4u);
}

// A branch whose merge base with main is not main's tip: its diff starts as
// soon as the merge base is known, while git still lists the branch's commits.
// git here is a wrapper whose listing of a commit range waits (at most 10 s)
// for the diff to have started, and says so in its log when it waited in vain.
TEST(LoadReview, BranchDiffStartsWhileItsCommitsAreListed) {
  TempRepo r;
  r.write("a.txt", numbered_lines(1, 10));
  r.commit_all("base");
  r.git({"checkout", "-q", "-b", "feature"});
  // Growing from 10 to 450 lines adds at least 440 diff rows, enough for this one file to bring on
  // the early snapshot checked at the end.
  r.write("a.txt", numbered_lines(1, 450));
  r.commit_all("one");
  r.write("b.txt", "b\n");
  r.commit_all("two");
  r.git({"checkout", "-q", "main"});
  // This commit on main leaves the merge base one commit behind main's tip, so the base's own
  // commit is not the final old side.
  r.write("m.txt", "m\n");
  r.commit_all("main moves on");
  r.git({"checkout", "-q", "feature"});
  const std::string feature_tip = r.git({"rev-parse", "HEAD"}, true);

  testing_support::TempDir dir;
  const std::filesystem::path log = dir.path() / "log", started = dir.path() / "diff-started";
  // The path of the real git is taken before the wrapper is installed. Looked up later, it could
  // name the wrapper, which would then run itself without end.
  const std::string real_git = git::find_git().program;
  // An argument `diff` leaves the marker file, and an argument containing ".." marks a commit
  // range. A rev-list over a range polls for the marker 1000 times at 0.01 s, then logs a line if
  // it is still missing. Every call ends in the real git with its arguments unchanged, so the load
  // gets true results either way.
  testing_support::write_file(dir.path() / "git",
                              "#!/bin/sh\n"
                              "listing=; for a in \"$@\"; do\n"
                              "  case \"$a\" in diff) touch '" + started.string() + "';; *..*) listing=1;; esac\n"
                              "done\n"
                              "case \" $* \" in *' rev-list '*) if [ -n \"$listing\" ]; then\n"
                              "  i=0; while [ ! -e '" + started.string() + "' ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done\n"
                              "  [ -e '" + started.string() + "' ] || echo 'listed before the diff' >> '" + log.string() + "'\n"
                              "fi;; esac\n"
                              "exec '" + real_git + "' \"$@\"\n");
  // The script is run as a program, so it needs the execute permission.
  std::filesystem::permissions(dir.path() / "git", std::filesystem::perms::owner_all);
  const git::Repo repo = open_repo(r);
  testing_support::ScopedGitPath wrapper(dir.path() / "git");

  auto [tx, rx] = channel::make<LoadMessage>();
  const ReviewModel m = load(repo, Target::branch("main", true), {}, nullptr, {}, &tx);
  // The marker proves that the load really went through the wrapper. Without this check a missing
  // log would also fit a wrapper that was not used.
  EXPECT_TRUE(std::filesystem::exists(started));
  EXPECT_FALSE(std::filesystem::exists(log)) << testing_support::read_file(log);
  // The same target as when the commits come first: the merge base, HEAD, and both commits.
  ASSERT_EQ(m.target.commits.size(), 2u);
  // Commits are listed newest first, so the front one is the tip of feature, "two".
  EXPECT_EQ(m.target.commits.front(), git::textio::trim(feature_tip));
  EXPECT_EQ(m.target.base, "main");
  EXPECT_EQ(m.target.label(false), "feature vs main (2 commits)");
  ASSERT_EQ(m.model->files.size(), 2u);
  // The early snapshot carries the whole target too.
  int partials = 0;
  while (auto msg = rx.try_recv()) {
    auto* p = std::get_if<LoadMessage::Partial>(&msg->value);
    ASSERT_TRUE(p);
    ++partials;
    EXPECT_EQ(p->model.target, m.target);
  }
  // a.txt alone passes 400 rows, so exactly one snapshot is due, and it must already carry the
  // target with both commits although the diff started before they were listed.
  EXPECT_EQ(partials, 1);
}

// A branch's diff starts on the base's own commit before git has found the
// merge base or listed the unmerged paths, and gives what a load of the
// resolved target gives: the same
// files, content keys and target, whether the base is an ancestor of HEAD (the
// likely sides are the final ones) or main moved on (the diff of the likely
// sides is stopped and the merge base's diff runs in its place). git here is a
// wrapper whose merge base and unmerged paths wait (at most 10 s) for a diff
// to have started, and say so in its log when they waited in vain.
TEST(LoadReview, BranchDiffStartsOnTheBaseBeforeItsMergeBaseIsKnown) {
  for (const bool main_moves_on : {false, true}) {
    TempRepo r;
    r.write("a.txt", numbered_lines(1, 10));
    r.write("gone.txt", "gone\n");
    r.commit_all("base");
    r.git({"checkout", "-q", "-b", "feature"});
    r.write("a.txt", numbered_lines(1, 450));
    r.commit_all("one");
    // m.txt and the removal of gone.txt exist only on main. A diff from main's tip would list
    // m.txt as deleted and gone.txt as added, whereas the diff from the merge base shows neither,
    // so a file left over from the stopped diff would show up in the listing.
    if (main_moves_on) {
      r.git({"checkout", "-q", "main"});
      r.write("m.txt", "m\n");
      r.git({"rm", "-q", "gone.txt"});
      r.commit_all("main moves on");
      r.git({"checkout", "-q", "feature"});
    }
    r.write("b.txt", "uncommitted\n");
    const git::Repo repo = open_repo(r);
    const std::string merge_base(git::textio::trim(r.git({"merge-base", "main", "HEAD"}, true)));

    for (const bool committed : {false, true}) {
      const Target t = Target::branch("main", committed);
      // Resolving and loading the reference model come before the wrapper is in place, so they do
      // not wait for its marker.
      auto resolved = target::resolve(t, repo, std::nullopt);
      ASSERT_TRUE(resolved) << resolved.error().to_string();
      model::LoadInput given;
      given.resolved_target = *resolved;
      const ReviewModel expected = load(repo, t, {}, nullptr, given);

      testing_support::TempDir dir;
      const std::filesystem::path log = dir.path() / "log", started = dir.path() / "diff-started";
      // Both the merge-base call and the listing of unmerged paths wait for the marker here. A
      // loader that started its diff only after either of them would use up the 10 s and leave a
      // line in the log.
      testing_support::write_file(dir.path() / "git",
                                  "#!/bin/sh\n"
                                  "mb=; for a in \"$@\"; do\n"
                                  "  case \"$a\" in diff) touch '" + started.string() + "';; merge-base|--unmerged) mb=1;; esac\n"
                                  "done\n"
                                  "if [ -n \"$mb\" ]; then\n"
                                  "  i=0; while [ ! -e '" + started.string() + "' ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done\n"
                                  "  [ -e '" + started.string() + "' ] || echo \"$* before the diff\" >> '" + log.string() + "'\n"
                                  "fi\n"
                                  "exec '" + git::find_git().program + "' \"$@\"\n");
      std::filesystem::permissions(dir.path() / "git", std::filesystem::perms::owner_all);
      testing_support::ScopedGitPath wrapper(dir.path() / "git");

      auto [tx, rx] = channel::make<LoadMessage>();
      const ReviewModel m = load(repo, t, {}, nullptr, {}, &tx);
      const std::string what = std::string(main_moves_on ? "main moved on" : "main is an ancestor") +
                               (committed ? ", committed" : ", with the work tree");
      EXPECT_FALSE(std::filesystem::exists(log)) << what << ": " << testing_support::read_file(log);
      // Git computed this merge base directly. When main has moved on it differs from main's tip,
      // so the check fails if the likely old side is kept.
      EXPECT_EQ(m.target.old_side, diff::SideSource::commit(merge_base)) << what;
      EXPECT_EQ(m.target, expected.target) << what;
      EXPECT_EQ(listing(m), listing(expected)) << what;
      EXPECT_EQ(content_keys(m), content_keys(expected)) << what;
      EXPECT_EQ(m.model_hash, expected.model_hash) << what;
      EXPECT_EQ(m.model->total_lines, expected.model->total_lines) << what;
      const std::vector<std::string> files =
          committed ? std::vector<std::string>{"a.txt@None"} : std::vector<std::string>{"a.txt@None", "b.txt@None"};
      EXPECT_EQ(listing(m), files) << what;
      // The early snapshot, when one came, is of the final sides' files.
      while (auto msg = rx.try_recv()) {
        auto* p = std::get_if<LoadMessage::Partial>(&msg->value);
        ASSERT_TRUE(p) << what;
        EXPECT_EQ(p->model.target, m.target) << what;
        for (const auto& f : p->model.model->files)
          EXPECT_NE(std::find(m.model->files.begin(), m.model->files.end(), f), m.model->files.end()) << what;
      }
    }
  }
}

TEST(LoadReview, ClosedReceiverDoesNotStopTheLoad) {
  TempRepo r;
  r.write("seed", "x\n");
  r.commit_all("base");
  r.write("big.txt", numbered_lines(1, 500));
  r.write("more.txt", numbered_lines(1, 5));
  r.commit_all("add");
  auto [tx, rx] = channel::make<LoadMessage>();
  { auto gone = std::move(rx); }
  // The receiver is already destroyed. big.txt has 500 lines and so triggers a send that cannot be
  // delivered, and more.txt must still be modelled after it.
  const ReviewModel m = load(open_repo(r), Target::commit("HEAD"), {}, nullptr, {}, &tx);
  EXPECT_EQ(m.model->files.size(), 2u);
}

// Reuse goes by content key. Two loads of an unchanged work tree must therefore yield the very
// same file objects, not merely equal ones.
TEST(LoadReview, UnchangedFilesAreReusedFromThePreviousModel) {
  FeatureRepo fx;
  const git::Repo repo = open_repo(fx.r);
  const ReviewModel first = load(repo, Target::worktree());
  const ReviewModel second = load(repo, Target::worktree(), {}, first.model);
  ASSERT_EQ(second.model->files.size(), first.model->files.size());
  for (std::size_t i = 0; i < first.model->files.size(); ++i) EXPECT_EQ(second.model->files[i], first.model->files[i]);
  EXPECT_EQ(second.model_hash, first.model_hash);

  // A different tab width is a different content: nothing reused.
  model::DiffOptions wide;
  // Tab width is part of the content key, so the old models do not match although the diffs are
  // identical.
  wide.tab_width = 8;
  const ReviewModel third = load(repo, Target::worktree(), wide, first.model);
  for (std::size_t i = 0; i < first.model->files.size(); ++i) EXPECT_NE(third.model->files[i], first.model->files[i]);
  EXPECT_NE(third.model_hash, first.model_hash);

  // A previous model of another kind of target: a full load, still reusing by key.
  model::LoadInput input;
  // Only unstaged.txt is reported as changed, while file2.txt is changed below without a report.
  // The previous model is of a branch target and cannot be patched into a worktree review, so the
  // loader must read everything and notice file2.txt.
  input.changed_paths = std::vector<std::string>{"unstaged.txt"};
  const ReviewModel branch = load(repo, Target::branch("main"));
  fx.r.write("file2.txt", "two changed behind the watcher's back\n");
  const ReviewModel again = load(repo, Target::worktree(), {}, branch.model, input);
  // file2.txt now has a single line, so the last row is its added line, with number 1 on the new
  // side.
  EXPECT_EQ((*find(again, "file2.txt", DiffSource::unstaged()))->lines.back().new_no, 1u);
  EXPECT_EQ(std::string(model::stored_text(**find(again, "file2.txt", DiffSource::unstaged()),
                                           (*find(again, "file2.txt", DiffSource::unstaged()))->lines.size() - 1)),
            "two changed behind the watcher's back");
}

TEST(LoadReview, PartialRebuildRemodelsOnlyTheChangedPaths) {
  FeatureRepo fx;
  const git::Repo repo = open_repo(fx.r);
  const ReviewModel first = load(repo, Target::worktree());
  const FileModelPtr old_unstaged = *find(first, "unstaged.txt", DiffSource::unstaged());

  // file2.txt changes too, but the watcher reports only unstaged.txt: the
  // partial rebuild does not look at file2.txt, so its old model stays.
  fx.r.write("unstaged.txt", numbered_lines(1, 10) + "unstaged again\n");
  fx.r.write("file2.txt", "two, unreported\n");
  model::LoadInput input;
  input.changed_paths = std::vector<std::string>{"unstaged.txt"};
  const ReviewModel partial = load(repo, Target::worktree(), {}, first.model, input);
  // Replacing one file must leave the others at their places, and the new unstaged.txt belongs
  // where the old one stood.
  EXPECT_EQ(listing(partial), listing(first));
  EXPECT_NE(*find(partial, "unstaged.txt", DiffSource::unstaged()), old_unstaged);
  EXPECT_EQ(*find(partial, "file2.txt", DiffSource::unstaged()), *find(first, "file2.txt", DiffSource::unstaged()));
  EXPECT_EQ(*find(partial, "staged.txt", DiffSource::staged()), *find(first, "staged.txt", DiffSource::staged()));
  EXPECT_EQ(partial.model->conflicts, first.model->conflicts);
  // The staged and the unstaged diff as git gives them, and the untracked file's one line.
  EXPECT_EQ(partial.model->total_lines, testing_support::hunk_body_lines(fx.r, {"diff", "--cached"}) +
                                            testing_support::hunk_body_lines(fx.r, {"diff"}) + 1);

  // Cases that need the full load, which notices file2.txt.
  const std::vector<std::vector<std::string>> full_cases = {
      {"docs/.gitattributes"}, {".gitattributes"}, {"brand_new.txt"}, {}};
  fx.r.write("brand_new.txt", "untracked now\n");
  // An attributes file can change how git diffs other paths, wherever it lies, so its name alone
  // rules out a partial rebuild. brand_new.txt is untracked and has no entry in the previous model
  // to replace. An empty list says nothing about what changed.
  for (const auto& paths : full_cases) {
    input.changed_paths = paths;
    const ReviewModel m = load(repo, Target::worktree(), {}, first.model, input);
    EXPECT_NE(*find(m, "file2.txt", DiffSource::unstaged()), *find(first, "file2.txt", DiffSource::unstaged()))
        << (paths.empty() ? "(none)" : paths[0]);
  }
}

// The diff of the reported path now comes back empty, which has to remove the old entry. Keeping
// it would go on showing a change that no longer exists.
TEST(LoadReview, PartialRebuildDropsAFileThatMatchesTheIndexAgain) {
  FeatureRepo fx;
  const git::Repo repo = open_repo(fx.r);
  const ReviewModel first = load(repo, Target::worktree());
  fx.r.write("unstaged.txt", numbered_lines(1, 10));  // equal to the index again
  model::LoadInput input;
  input.changed_paths = std::vector<std::string>{"unstaged.txt"};
  const ReviewModel m = load(repo, Target::worktree(), {}, first.model, input);
  EXPECT_EQ(listing(m), (std::vector<std::string>{"|staged|staged.txt@Staged", "file2.txt@Unstaged",
                                                  "file10.txt@Unstaged", "untracked.txt@Unstaged"}));
}

TEST(ReloadChangedPaths, RefusesWhatOnlyAFullLoadGetsRight) {
  FeatureRepo fx;
  const git::Repo repo = open_repo(fx.r);
  const ReviewModel first = load(repo, Target::worktree());
  model::ReuseMap reuse;
  const auto& prev = *first.model;
  // The resolved target and the empty reuse map stay fixed. An empty result means that the caller
  // must do a full load.
  auto reload = [&](std::vector<std::string> paths, const model::DiffModel& previous) {
    return model::reload_changed_paths(repo, first.target, {}, reuse, paths, previous);
  };
  // This accepted call is the control: the refusals below each change one thing about it, so each
  // refusal can be put down to that change.
  EXPECT_TRUE(reload({"unstaged.txt"}, prev));
  // The untracked file's model is touched and was not a modified file.
  EXPECT_FALSE(reload({"untracked.txt"}, prev));
  // A folder covering it too.
  fx.r.write("dir/x.txt", "x\n");
  EXPECT_FALSE(reload({"dir"}, prev));
  // A file deleted in the work tree.
  fx.r.write("gone.txt", "g\n");
  fx.r.git({"add", "gone.txt"});
  // The file is in the index but gone from disk, so its change is a deletion rather than an edit.
  std::filesystem::remove(fx.r.path() / "gone.txt");
  EXPECT_FALSE(reload({"gone.txt"}, prev));
  // A model with unknown conflicts.
  model::DiffModel unknown = prev;
  unknown.conflicts = 2;
  EXPECT_FALSE(reload({"unstaged.txt"}, unknown));
  // A target whose new side is not the work tree.
  target::ResolvedTarget commit_target = first.target;
  commit_target.new_side = diff::SideSource::commit(fx.r.rev("HEAD"));
  // Called without the lambda, which is bound to the worktree target of the first load.
  EXPECT_FALSE(model::reload_changed_paths(repo, commit_target, {}, reuse, std::vector<std::string>{"unstaged.txt"}, prev));
}

// A folder covers a path only where the match ends at a separator, so "src" covers "src/a.rs" but
// not "src2/a.rs". A trailing slash makes no difference, an empty string covers nothing, and a
// file does not cover the folder above it.
TEST(PathCovers, FoldersCoverWhatLiesBeneath) {
  struct Case {
    const char* changed;
    const char* path;
    bool covers;
  } cases[] = {{"src", "src/a.rs", true},    {"src", "src2/a.rs", false}, {"src/a.rs", "src/a.rs", true},
               {"src/", "src/a.rs", true},   {"src/a", "src/a.rs", false}, {"", "a", false},
               {"a/b", "a/b/c/d", true},     {"a/b/c/d", "a/b", false}};
  for (const Case& c : cases) EXPECT_EQ(model::path_covers(c.changed, c.path), c.covers) << c.changed << " " << c.path;
}

TEST(LoadReview, ConflictedFilesOnlyInTheirOwnGroup) {
  TempRepo r;
  r.write("clash.txt", "base\n");
  r.write("quiet.txt", "base quiet\n");
  r.write("other.txt", "o\n");
  r.commit_all("base");
  r.git({"checkout", "-q", "-b", "theirs"});
  r.write("clash.txt", "theirs\n");
  r.write("quiet.txt", "theirs quiet\n");
  r.commit_all("theirs");
  r.git({"checkout", "-q", "main"});
  r.git({"checkout", "-q", "-b", "ours"});
  r.write("clash.txt", "ours\n");
  r.write("quiet.txt", "ours quiet\n");
  r.commit_all("ours");
  // Both branches rewrote the single line of clash.txt and of quiet.txt, so the merge stops with
  // these two unmerged. other.txt is untouched by it and later becomes an ordinary unstaged
  // change.
  r.git({"merge", "-q", "theirs"}, true);
  // quiet.txt is still unmerged but reads as HEAD's version: git prints no diff for it.
  r.write("quiet.txt", "ours quiet\n");
  r.write("other.txt", "o changed\n");
  const git::Repo repo = open_repo(r);

  const ReviewModel m = load(repo, Target::worktree());
  // Unmerged files come first with source None and are absent from the staged and unstaged groups,
  // where they would otherwise be listed again.
  EXPECT_EQ(listing(m), (std::vector<std::string>{"clash.txt@None", "quiet.txt@None", "other.txt@Unstaged"}));
  EXPECT_EQ(m.model->conflicts, 1);
  const FileModelPtr& quiet = *find(m, "quiet.txt", DiffSource::none());
  // git gives no record for quiet.txt, so its entry is a placeholder with no hunks and the status
  // modified. Without it an unresolved conflict would be missing from the list.
  EXPECT_TRUE(quiet->hunks.empty());
  EXPECT_EQ(quiet->status, diff::FileStatus::modified);
  EXPECT_EQ(m.model->total_lines, lines_of_files(m.model->files));

  // A branch target whose new side is the work tree: one group, placeholders added.
  const ReviewModel b = load(repo, Target::branch("main"));
  EXPECT_EQ(b.model->conflicts, 1);
  ASSERT_TRUE(find(b, "quiet.txt", DiffSource::none()));
  ASSERT_TRUE(find(b, "clash.txt", DiffSource::none()));
  // Counting by path alone, whatever the source, catches a placeholder added next to an entry that
  // the diff already supplied.
  std::size_t quiet_count = 0;
  for (const auto& f : b.model->files) quiet_count += f->path == "quiet.txt";
  EXPECT_EQ(quiet_count, 1u);
}

review::AddEvent add_event(std::string id, std::string file, std::uint32_t line, std::uint32_t end,
                           const std::string& text) {
  review::AddEvent a;
  a.id = std::move(id);
  a.ts = 1'700'000'000;
  a.author = "Ann";
  a.file = std::move(file);
  a.side = review::Side::New;
  a.line = line;
  a.end_line = end;
  a.body = "look here";
  // The anchor is captured from the text passed in, which need not be the file's content. A test
  // can thus make a comment that fits the file or one whose lines occur nowhere in it.
  a.anchor = anchor::capture(anchor::split_lines(text), line, end);
  return a;
}

TEST(LoadReview, CommentOutsideTheHunksLoadsTheFileWhole) {
  TempRepo r;
  r.write("f.txt", numbered_lines(1, 80));
  r.write("g.txt", numbered_lines(1, 80));
  r.commit_all("base");
  const std::string f_now = numbered_lines(1, 69) + "changed 70\n" + numbered_lines(71, 80);
  r.write("f.txt", f_now);
  r.write("g.txt", numbered_lines(1, 69) + "changed 70\n" + numbered_lines(71, 80));
  const git::Repo repo = open_repo(r);
  const auto store = review::ReviewStore::open(repo, "main");
  ASSERT_TRUE(store.append(add_event("aaaaaa", "f.txt", 20, 22, f_now)));
  // An anchor that is found nowhere changes nothing.
  review::AddEvent lost = add_event("bbbbbb", "g.txt", 20, 22, numbered_lines(1, 80, "other"));
  ASSERT_TRUE(store.append(lost));

  const ReviewModel m = load(repo, Target::worktree());
  ASSERT_EQ(m.comments.size(), 2u);
  const FileModelPtr& f = *find(m, "f.txt", DiffSource::unstaged());
  EXPECT_TRUE(f->whole);
  EXPECT_EQ(f->lines.size(), 81u);
  ASSERT_EQ(m.comments[0].comment.id, "aaaaaa");
  ASSERT_TRUE(m.comments[0].line);
  EXPECT_EQ(f->lines[*m.comments[0].line].new_no, 22u);
  EXPECT_EQ(m.comments[0].relocation, 0);

  EXPECT_FALSE((*find(m, "g.txt", DiffSource::unstaged()))->whole);
  EXPECT_EQ(m.comments[1].relocation, 2);
  EXPECT_FALSE(m.comments[1].line);
  // The store was opened above for "main", and the load has to arrive at the same branch name to
  // find these comments.
  EXPECT_EQ(m.branch, "main");
  EXPECT_EQ(m.model->total_lines, lines_of_files(m.model->files));
}

TEST(LoadReview, WholeFilesAskedForAreLoadedAndHighlighted) {
  TempRepo r;
  r.write("f.txt", numbered_lines(1, 50));
  r.write("g.txt", numbered_lines(1, 50));
  r.commit_all("base");
  r.write("f.txt", numbered_lines(1, 24) + "x\n" + numbered_lines(26, 50));
  r.write("g.txt", numbered_lines(1, 24) + "y\n" + numbered_lines(26, 50));
  model::DiffOptions options;
  options.whole_files = {"g.txt"};
  // The counter is atomic because the highlighter's interface, with its shared `next` index,
  // allows several threads to work through one list.
  std::atomic<int> jobs{0};
  const model::Highlighter h = [&](std::span<const model::ContentJob> list, std::atomic<std::size_t>& next) {
    std::vector<model::ContentResult> out;
    // fetch_add hands out each position once, so callers sharing `next` split the jobs between
    // them, and the loop ends at the first position past the list. Each result repeats the job's
    // position and side, which tell the loader where it belongs.
    for (std::size_t i; (i = next.fetch_add(1)) < list.size();) {
      ++jobs;
      out.push_back({list[i].position, list[i].side, highlight::LineHighlights{{1}, {0, 1}}});
    }
    return out;
  };
  auto res = model::load_review(open_repo(r), Target::worktree(), {}, options, nullptr, nullptr, &h);
  ASSERT_TRUE(res) << res.error().to_string();
  const FileModelPtr& g = *find(*res, "g.txt", DiffSource::unstaged());
  EXPECT_TRUE(g->whole);
  ASSERT_TRUE(g->highlights.is_set());
  EXPECT_TRUE(g->highlights.get()->old_side && g->highlights.get()->new_side);
  EXPECT_FALSE((*find(*res, "f.txt", DiffSource::unstaged()))->whole);
  EXPECT_FALSE((*find(*res, "f.txt", DiffSource::unstaged()))->highlights.is_set());
  // One job for the old side of g.txt and one for the new. f.txt shows only its hunk and asks for
  // none.
  EXPECT_EQ(jobs.load(), 2);
}

TEST(LoadPrefetch, BuildsEverythingWithoutASnapshot) {
  FeatureRepo fx;
  const git::Repo repo = open_repo(fx.r);
  auto a = model::load_prefetch(repo, Target::worktree(), {}, {});
  auto b = model::load_prefetch(repo, Target::worktree(), {}, {});
  ASSERT_TRUE(a && b);
  EXPECT_EQ(listing(*a), listing(*b));
  EXPECT_EQ(a->model_hash, b->model_hash);
  // The listings and hashes agree while the file objects differ, which shows that neither load
  // borrowed files from the other.
  for (std::size_t i = 0; i < a->model->files.size(); ++i) EXPECT_NE(a->model->files[i], b->model->files[i]);
}

TEST(LoadReview, GivenResolvedTargetIsUsedAsIs) {
  FeatureRepo fx;
  const git::Repo repo = open_repo(fx.r);
  target::ResolvedTarget rt;
  // "whatever" names no commit in this repository, so resolving it again would fail. The load can
  // succeed only by taking the given sides.
  rt.target = Target::commit("whatever");
  rt.old_side = diff::SideSource::commit(fx.r.rev("main"));
  rt.new_side = diff::SideSource::commit(fx.r.rev("HEAD"));
  model::LoadInput input;
  input.resolved_target = rt;
  input.branch_hint = review::BranchHint::named("topic");
  const ReviewModel m = load(repo, Target::commit("whatever"), {}, nullptr, input);
  EXPECT_EQ(listing(m), std::vector<std::string>{"committed.txt@None"});
  EXPECT_EQ(m.target, rt);
  // The checked-out branch is feature, so "topic" can only come from the named hint.
  EXPECT_EQ(m.branch, "topic");
}

// Each comparison changes one input and keeps the others, so a key that ignored the sides, the
// record or the tab width would fail its own line.
TEST(ContentKey, DependsOnSidesRecordAndTabWidth) {
  diff::FileDiff f;
  f.new_path = "a.txt";
  const model::Sides s1{diff::SideSource::commit("abc"), diff::SideSource::worktree()};
  const model::Sides s2{diff::SideSource::index(), diff::SideSource::worktree()};
  const std::uint64_t k = model::content_key(s1, f, 4);
  EXPECT_EQ(model::content_key(s1, f, 4), k);
  EXPECT_NE(model::content_key(s2, f, 4), k);
  EXPECT_NE(model::content_key(s1, f, 8), k);
  diff::FileDiff g = f;
  g.additions = 1;
  EXPECT_NE(model::content_key(s1, g, 4), k);
}

TEST(SipHasher13, MatchesTheOneShotHashHoweverTheBytesArrive) {
  // A fixed seed makes the data and the way it is cut the same on every run, so a failure can be
  // repeated.
  std::mt19937 rng(7);
  // The hasher works in words of 8 bytes, so the lengths lie on and next to word boundaries, along
  // with no input and a long one.
  for (std::size_t len : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 64u, 65u, 1000u}) {
    std::string data(len, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    const std::uint64_t want = review::siphash(1, 3, 0, 0, data);
    model::SipHasher13 whole;
    whole.write(data.data(), data.size());
    EXPECT_EQ(whole.finish(), want) << len;
    model::SipHasher13 pieces;
    for (std::size_t i = 0; i < len;) {
      // Pieces of 1 to 11 bytes leave partial words pending, complete them and run over into the
      // next word. The minimum cuts the last piece to the bytes that remain, and for length 0
      // nothing is written at all.
      const std::size_t n = std::min<std::size_t>(1 + rng() % 11, len - i);
      pieces.write(data.data() + i, n);
      i += n;
    }
    EXPECT_EQ(pieces.finish(), want) << len;
  }
}

TEST(SipHasher13, PublishedVectorsWholeAndByteByByte) {
  using testing_support::SIPHASH_VECTOR_K0;
  using testing_support::SIPHASH_VECTOR_K1;
  for (const auto& v : testing_support::SIPHASH13_VECTORS) {
    const std::string msg = testing_support::siphash_vector_message(v.length);
    model::SipHasher13 whole(SIPHASH_VECTOR_K0, SIPHASH_VECTOR_K1);
    whole.write(msg.data(), msg.size());
    EXPECT_EQ(whole.finish(), v.hash) << v.length;
    model::SipHasher13 bytes(SIPHASH_VECTOR_K0, SIPHASH_VECTOR_K1);
    // Writing single bytes makes each full word pass through the pending tail, while the whole
    // write above hands over complete words at once.
    for (char c : msg) bytes.write(&c, 1);
    EXPECT_EQ(bytes.finish(), v.hash) << v.length;
  }
}

// An end before its start gives zero instead of wrapping around in the unsigned fields. 2500 ms
// splits into 2 whole seconds and 500,000,000 ns.
TEST(LoadDuration, ZeroWhenTheClockCannotMeasure) {
  const auto t = std::chrono::steady_clock::now();
  EXPECT_EQ(model::LoadDuration::between(t, t - std::chrono::seconds(1)), (model::LoadDuration{0, 0}));
  EXPECT_EQ(model::LoadDuration::between(t, t + std::chrono::milliseconds(2500)), (model::LoadDuration{2, 500'000'000}));
}

TEST(ChangeScope, DebugTexts) {
  EXPECT_EQ(model::debug_text(model::ChangeScope::All), "All");
  EXPECT_EQ(model::debug_text(model::ChangeScope::Committed), "Committed");
  EXPECT_EQ(model::debug_text(model::ChangeScope::Uncommitted), "Uncommitted");
  EXPECT_EQ(model::debug_text(model::ChangeScope::SinceSend), "SinceSend");
}

}  // namespace
