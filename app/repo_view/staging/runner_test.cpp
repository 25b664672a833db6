// Staging jobs of a tab on real repositories: what git holds afterwards, the
// flashes, the undo of a discard, one job at a time, and the busy text.

#include "repo_view/staging/runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

#include "testing/fixtures.h"
#include "testing/run_until.h"
#include "testing/temp_repo.h"

namespace stagetest {

using namespace std::chrono_literals;
using Job = stage::StagingJob;
using testing_support::TempRepo;

// The least a tab must hold for the runner's templates to compile against it, followed by fields
// in which the three functions below record how the runner called them.
struct Tab {
  git::Repo repo;
  std::optional<repo_view::Flash> flash;
  std::optional<std::string> flash_link;
  bool offer_undo_commit = false;
  bool undo_discard_offered = false;
  repo_view::FlashLifetimes flash_lifetimes;
  std::optional<fw::Task<void>> staging_task;
  std::optional<std::string> staging_busy_text;
  std::uint64_t staging_started_serial = 0;
  staging::SharedBackup last_discard_backup;

  // What the tab's neighbours would do.
  std::vector<model::FileModelPtr> files;  // the diff on screen
  // The last value passed, while diff_busy_sets counts only the calls that passed true:
  // apply_outcome passes false after every job, even one that ended before the busy delay.
  bool diff_busy = false;
  int diff_busy_sets = 0;
  // Raised by the last call apply_outcome makes, so a test that sees it rise also finds the flash,
  // the backup and the emptied task slot in place.
  int jobs_done = 0;
  std::optional<refresh::IndexStamp> stamp;
};

// This and the next two functions are found by argument-dependent lookup from the runner's
// templates, so they must stay in the namespace of Tab.
void set_diff_staging_busy(Tab& t, fw::Context<Tab>&, bool busy) {
  if (busy) ++t.diff_busy_sets;
  t.diff_busy = busy;
}
staging::DiffFiles discard_diff_files(Tab& t, fw::Context<Tab>&) {
  return std::make_shared<const std::vector<model::FileModelPtr>>(t.files);
}
void after_staging_job(Tab& t, fw::Context<Tab>&, std::optional<refresh::IndexStamp> stamp) {
  ++t.jobs_done;
  t.stamp = stamp;
}

// A file of a diff; with an old path it stands for a rename, which both of its paths name.
model::FileModelPtr file(std::string path, std::optional<std::string> old_path = std::nullopt) {
  auto f = std::make_shared<model::FileModel>();
  f->path = model::SharedText(std::move(path));
  if (old_path) f->old_path = model::SharedText(std::move(*old_path));
  return f;
}

// An added line picked for a job. Its number counts from 1 in the changed file: in "one, two,
// added, three" the line "added" is 3.
stage::PickedLine added(std::string text, std::uint32_t line) { return {std::move(text), line, diff::LineKind::add}; }

// A repository with one commit, and a tab open on it. Members are destroyed in reverse order: the
// tab handle first, then the app, and the repository on disk last.
struct Rig {
  TempRepo r;
  fw::App app;
  fw::Entity<Tab> tab;

  Rig() {
    r.write("src/a.txt", "one\ntwo\nthree\n");
    r.write("b.txt", "bee\n");
    r.commit_all("first");
    Tab t;
    t.repo = git::Repo::open(r.path()).value();
    tab = app.insert_entity(std::move(t));
  }
  const Tab& read() { return tab.read(app); }
  // An empty string stands for no flash at all.
  std::string flash() {
    const auto& f = read().flash;
    return f ? f->str() : std::string();
  }
  // Only starts the job and returns run_job's answer; the outcome reaches the tab later, while
  // run_until runs the app.
  bool run(Job::Request request) {
    return tab.update(app, [&](Tab& t, fw::Context<Tab>& cx) { return staging::run_job(t, cx, std::move(request)); });
  }
  // Runs a job and waits until its outcome is applied.
  void run_and_wait(Job::Request request) {
    // Read before the job starts, so that an earlier job isn't taken for this one: after one
    // finished job, the wait ends at 2. A failed ASSERT returns from this helper only, and the
    // test that called it goes on.
    const int before = read().jobs_done;
    ASSERT_TRUE(run(std::move(request)));
    ASSERT_TRUE(app_testing::run_until(app, [&] { return read().jobs_done > before; }, 30s));
  }
  // Needs a backup in the tab. Without one no job starts, jobs_done never rises, and the wait
  // fails after 30 seconds.
  void undo_and_wait() {
    const int before = read().jobs_done;
    tab.update(app, [](Tab& t, fw::Context<Tab>& cx) { staging::undo_last_discard(t, cx); });
    ASSERT_TRUE(app_testing::run_until(app, [&] { return read().jobs_done > before; }, 30s));
  }
  std::string git(std::vector<std::string> args) { return r.git(std::move(args)); }
};

// Checks the texts without a tab or a repository, counting the files first as spawn_texts does on
// the pool.
TEST(StagingTexts, BusyAndDoneTextsByJob) {
  const std::vector<model::FileModelPtr> files = {file("docs/new.md", "docs/old.md"), file("src/a.txt")};
  struct Case {
    const char* name;
    Job::Request request;
    std::string busy;
    std::optional<std::string> done;
  };
  // An empty last field means the job has no done text. The paths new.md and old.md are one
  // renamed file, so they give "1 file" and the new name; with src/a.txt the three paths give "2
  // files". Lines are summed over the files: 3 + 2 = 5.
  const std::vector<Case> cases = {
      {"stage", Job::Files{{"a"}, false}, "Staging…", {}},
      {"unstage lines", Job::Lines{{}, true}, "Unstaging…", {}},
      {"unstage all", Job::All{true}, "Unstaging…", {}},
      {"discard one file", Job::DiscardFiles{{"src/a.txt"}}, "Discarding 1 file…", "Discarded a.txt"},
      {"discard a renamed file", Job::DiscardFiles{{"docs/new.md", "docs/old.md"}}, "Discarding 1 file…",
       "Discarded new.md"},
      {"discard two files", Job::DiscardFiles{{"docs/new.md", "docs/old.md", "src/a.txt"}}, "Discarding 2 files…",
       "Discarded all unstaged changes"},
      {"discard lines", Job::DiscardLines{{{"a", {added("x", 1), added("y", 2), added("z", 3)}, false},
                                          {"b", {added("p", 1), added("q", 2)}, false}}},
       "Discarding lines…", "Discarded 5 lines"},
      {"discard one line", Job::DiscardLines{{{"a", {added("x", 1)}, false}}}, "Discarding lines…",
       "Discarded 1 line"},
      {"take side", Job::TakeSide{"src/c.txt", true}, "Resolving…", "Resolved c.txt"},
      {"redo", Job::RedoConflict{"c.txt"}, "Resolving…", "Restored the conflict markers in c.txt"},
  };
  for (const Case& c : cases) {
    std::size_t n = 0;
    // The other kinds of job keep 0, the count that run_job passes for them.
    if (const auto* d = std::get_if<Job::DiscardFiles>(&c.request)) n = staging::count_files(d->paths, files);
    staging::JobTexts t = staging::job_texts(c.request, n);
    EXPECT_EQ(t.busy, c.busy) << c.name;
    EXPECT_EQ(t.done, c.done) << c.name;
  }
  auto backup = std::make_shared<discard::DiscardBackup>();
  // Three empty entries are enough here, since the busy text and the total come from their number.
  backup->files.resize(3);
  backup->conflicts = {"src/c.txt"};
  staging::JobTexts undo = staging::job_texts(Job::UndoDiscard{backup}, 0);
  EXPECT_EQ(undo.busy, "Bringing back 3 files…");
  EXPECT_EQ(undo.undo_total, 3u);
  EXPECT_EQ(undo.undo_resolve_path, "src/c.txt");
}

TEST(StagingTexts, FilesAreCountedByTheDiffsFiles) {
  const std::vector<model::FileModelPtr> files = {file("new.md", "old.md"), file("a.txt")};
  const std::vector<std::string> renamed = {"new.md", "old.md"};
  EXPECT_EQ(staging::count_files(renamed, files), 1u);
  EXPECT_EQ(staging::count_files(renamed, {}), 2u) << "without a diff each path counts";
  // a.txt names the second file, old.md the renamed first one, and gone.txt none, so it counts by
  // itself: 1 + 1 + 1 = 3.
  const std::vector<std::string> mixed = {"a.txt", "gone.txt", "old.md"};
  EXPECT_EQ(staging::count_files(mixed, files), 3u);
}

// The count by hashing against the plain reading of its rule: each path
// names the first file whose path or old path it is, and a path that names
// none counts once by itself. Small alphabets make the paths collide: a
// staged and an unstaged copy of one path, an old path that is another
// file's path, a path listed twice.
TEST(StagingTexts, CountOfFilesMatchesTheirPlainCount) {
  // Keeps the indexes of the files already named, so the two paths of a rename add one entry.
  // Unknown paths are kept by their text, so a repeated one adds nothing.
  auto oracle = [](std::span<const std::string> paths, std::span<const model::FileModelPtr> files) {
    std::vector<std::size_t> named;
    std::vector<std::string> unknown;
    for (const std::string& p : paths) {
      std::optional<std::size_t> hit;
      // Stops at the first hit, which decides the file when one path fits several of them.
      for (std::size_t i = 0; i < files.size() && !hit; ++i)
        if (files[i]->path == p || (files[i]->old_path && *files[i]->old_path == p)) hit = i;
      if (hit) {
        if (std::find(named.begin(), named.end(), *hit) == named.end()) named.push_back(*hit);
      } else if (std::find(unknown.begin(), unknown.end(), p) == unknown.end()) {
        unknown.push_back(p);
      }
    }
    return named.size() + unknown.size();
  };
  // A fixed seed repeats the same draws in each run of a build, so the round named by a failure
  // can be reached again.
  std::mt19937 rng(31);
  auto name = [&](int alphabet) { return "d/" + std::to_string(rng() % alphabet); };
  for (int round = 0; round < 300; ++round) {
    // Goes from 2 names in round 0 to 13 in round 11, then starts again at 2: few names give many
    // collisions, more names give more unknown paths.
    const int alphabet = 2 + round % 12;
    std::vector<model::FileModelPtr> files;
    // Draws 0 to 9 files, about a third of them renames, and below 0 to 13 paths, so an empty diff
    // and an empty list of paths can come up too.
    for (int i = 0, n = int(rng() % 10); i < n; ++i)
      files.push_back(rng() % 3 == 0 ? file(name(alphabet), name(alphabet)) : file(name(alphabet)));
    std::vector<std::string> paths;
    for (int i = 0, n = int(rng() % 14); i < n; ++i) paths.push_back(name(alphabet));
    ASSERT_EQ(staging::count_files(paths, files), oracle(paths, files)) << "round " << round;
    // Without files the count is simply the number of distinct paths.
    ASSERT_EQ(staging::count_files(paths, {}), oracle(paths, {})) << "round " << round;
  }
}

TEST(StagingTexts, UndoOutcomes) {
  // The cases hold spans into these vectors, so the vectors must outlive them.
  const std::vector<std::string> none, one = {"src/a.txt"}, two = {"a", "b"}, three = {"a", "b", "c"};
  struct Case {
    std::span<const std::string> skipped;
    std::size_t total;
    std::optional<std::string> resolve;
    const char* want;
  };
  // The text turns on how many of the total were skipped: 0 of 2 is a full return, 3 of 3 is
  // nothing, 1 of 3 names the file and 2 of 3 gives only the number. With a path in conflict and
  // nothing skipped, the text names that file instead.
  const std::vector<Case> cases = {
      {none, 1, "src/c.txt", "c.txt is back as it was, in conflict"},
      {none, 2, std::nullopt, "Brought back what was discarded"},
      {one, 1, std::nullopt, "Nothing was brought back: src/a.txt changed since the discard"},
      {one, 3, std::nullopt, "Brought back what was discarded, except src/a.txt, which changed since"},
      {three, 3, std::nullopt, "Nothing was brought back: every file changed since the discard"},
      {two, 3, std::nullopt, "Brought back what was discarded, except 2 files that changed since"},
  };
  for (const Case& c : cases) EXPECT_EQ(staging::undo_text(c.skipped, c.total, c.resolve), c.want) << c.want;
}

// Asks git itself for the index and the work tree after each job, instead of relying on the tab's
// own state.
TEST(StagingRunner, StagesAndUnstagesAsGitSays) {
  Rig rig;
  rig.r.write("src/a.txt", "one\nTWO\nthree\n");
  rig.r.write("new.txt", "fresh\n");
  rig.run_and_wait(Job::Files{{"src/a.txt", "new.txt"}, false});
  EXPECT_EQ(rig.git({"diff", "--cached", "--name-only"}), "new.txt\nsrc/a.txt\n");
  EXPECT_EQ(rig.git({"diff", "--name-only"}), "");
  EXPECT_FALSE(rig.read().flash) << "staging is not flashed";
  EXPECT_FALSE(rig.read().staging_task);
  EXPECT_TRUE(rig.read().stamp) << "the index stamp after the job is handed on";

  rig.run_and_wait(Job::All{true});
  EXPECT_EQ(rig.git({"diff", "--cached", "--name-only"}), "");
  // new.txt is missing from this list because unstaging makes it untracked again, and git diff
  // doesn't list untracked files.
  EXPECT_EQ(rig.git({"diff", "--name-only"}), "src/a.txt\n");
}

TEST(StagingRunner, DiscardOffersUndoAndUndoBringsTheBytesBack) {
  Rig rig;
  // The mixed line endings show whether the undo restores the exact bytes, which a rewrite line by
  // line could change.
  const std::string edited = "one\r\ntwo changed\nthree\nfour\n";
  rig.r.write("src/a.txt", edited);
  rig.r.write("b.txt", "bee edited\n");
  // Set before the job, because run_job takes the files of the diff when it starts.
  rig.tab.update(rig.app, [](Tab& t, auto&) { t.files = {file("src/a.txt"), file("b.txt")}; });
  rig.run_and_wait(Job::DiscardFiles{{"src/a.txt"}});
  EXPECT_EQ(rig.r.read("src/a.txt"), "one\ntwo\nthree\n");
  // The edit of b.txt, which the job didn't name, is still there.
  EXPECT_EQ(rig.git({"diff", "--name-only"}), "b.txt\n");
  EXPECT_EQ(rig.flash(), "Discarded a.txt");
  EXPECT_TRUE(rig.read().undo_discard_offered);
  ASSERT_TRUE(rig.read().last_discard_backup);

  rig.undo_and_wait();
  EXPECT_EQ(rig.r.read("src/a.txt"), edited);
  EXPECT_EQ(rig.flash(), "Brought back what was discarded");
  // A finished undo clears the backup, so the same discard can't be undone a second time.
  EXPECT_FALSE(rig.read().last_discard_backup);
  EXPECT_FALSE(rig.read().undo_discard_offered);
}

// A name that is not UTF-8: the job names the file by its bytes, git
// discards it, and the flash shows the name with U+FFFD.
TEST(StagingRunner, ADiscardOfAFileWhoseNameIsNotUtf8DiscardsItAndShowsTheName) {
  Rig rig;
  // Neither 0xFF nor 0xFE can occur in UTF-8. The test needs a file system that accepts such a
  // name.
  const std::string bad = "bad\xff\xfeutf8.txt";
  rig.r.write(bad, "one\n");
  rig.r.commit_all("second");
  rig.r.write(bad, "one\nmore\n");
  // The path is the text to show, with one U+FFFD (EF BF BD) for each bad byte; path_bytes keeps
  // the name as it is on disk.
  auto f = file("bad\xef\xbf\xbd\xef\xbf\xbdutf8.txt");
  f->path_bytes = bad;
  rig.tab.update(rig.app, [&](Tab& t, auto&) { t.files = {f}; });
  rig.run_and_wait(Job::DiscardFiles{{model::git_path(*f)}});
  EXPECT_EQ(rig.r.read(bad), "one\n");
  EXPECT_EQ(rig.git({"status", "--porcelain"}), "");
  EXPECT_EQ(rig.flash(), "Discarded bad\xef\xbf\xbd\xef\xbf\xbdutf8.txt");
  EXPECT_TRUE(rig.read().undo_discard_offered);
}

// A discard that changed no file is told as such, with no offer to undo it.
TEST(StagingRunner, ADiscardThatChangedNothingIsNotFlashedAsDone) {
  Rig rig;
  rig.r.write("b.txt", "bee edited\n");
  // One file unchanged, one edited and one that exists only in the list. The cases name the first
  // and the last, never the edited one.
  rig.tab.update(rig.app, [](Tab& t, auto&) { t.files = {file("src/a.txt"), file("b.txt"), file("gone.txt")}; });
  struct Case {
    std::vector<std::string> paths;
    std::string flash;
  };
  // One file is named in the flash; two get the general text.
  const std::vector<Case> cases = {
      {{"src/a.txt"}, "Nothing was discarded: a.txt has no unstaged changes"},
      {{"gone.txt"}, "Nothing was discarded: gone.txt has no unstaged changes"},
      {{"src/a.txt", "gone.txt"}, "Nothing was discarded: there were no unstaged changes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.paths.front());
    rig.run_and_wait(Job::DiscardFiles{c.paths});
    EXPECT_EQ(rig.flash(), c.flash);
    EXPECT_FALSE(rig.read().undo_discard_offered);
    // The cases share one rig, so a backup left behind by any of them would show up here or in a
    // later case.
    EXPECT_FALSE(rig.read().last_discard_backup);
  }
  EXPECT_EQ(rig.r.read("b.txt"), "bee edited\n");
}

TEST(StagingRunner, UndoAfterTheFileChangedAgainSaysSoAndDropsTheBackup) {
  Rig rig;
  rig.r.write("src/a.txt", "edited\n");
  rig.run_and_wait(Job::DiscardFiles{{"src/a.txt"}});
  // The file no longer holds what the discard left, so the undo skips it: 1 skipped of 1 means
  // nothing came back.
  rig.r.write("src/a.txt", "edited again\n");
  rig.undo_and_wait();
  EXPECT_EQ(rig.r.read("src/a.txt"), "edited again\n");
  EXPECT_EQ(rig.flash(), "Nothing was brought back: src/a.txt changed since the discard");
  // An undo that ran drops the backup even if it skipped every file.
  EXPECT_FALSE(rig.read().last_discard_backup);
}

TEST(StagingRunner, ADiscardOfLinesThatFailsPartWayIsReportedAndCanBeUndone) {
  Rig rig;
  rig.r.write("src/a.txt", "one\ntwo\nadded\nthree\n");
  rig.r.write("b.txt", "bee\nmore\n");
  // The second file's pick no longer matches its diff.
  rig.run_and_wait(Job::DiscardLines{{{"src/a.txt", {added("added", 3)}, false},
                                      {"b.txt", {added("not there", 2)}, false}}});
  EXPECT_EQ(rig.r.read("src/a.txt"), "one\ntwo\nthree\n") << "the first file's lines are gone";
  EXPECT_EQ(rig.r.read("b.txt"), "bee\nmore\n") << "the failing file is untouched";
  // rfind with position 0 matches only at the start, so the flash must begin with the name of the
  // failing file.
  EXPECT_EQ(rig.flash().rfind("b.txt: ", 0), 0u) << rig.flash();
  EXPECT_NE(rig.flash().find("The file changed since it was shown"), std::string::npos) << rig.flash();
  // A failed outcome that carries a backup takes the branch of apply_outcome that flashes the
  // error together with the undo offer.
  EXPECT_TRUE(rig.read().undo_discard_offered);
  ASSERT_TRUE(rig.read().last_discard_backup);

  rig.undo_and_wait();
  EXPECT_EQ(rig.r.read("src/a.txt"), "one\ntwo\nadded\nthree\n");
}

TEST(StagingRunner, AFailureIsFlashedWithItsCausesAndTheBackupStays) {
  Rig rig;
  rig.r.write("src/a.txt", "edited\n");
  rig.run_and_wait(Job::DiscardFiles{{"src/a.txt"}});
  const staging::SharedBackup backup = rig.read().last_discard_backup;
  ASSERT_TRUE(backup);
  // Fails without a backup of its own, as the file was never in conflict, so apply_outcome leaves
  // last_discard_backup alone.
  rig.run_and_wait(Job::RedoConflict{"src/a.txt"});
  EXPECT_EQ(rig.flash(), "src/a.txt isn't in conflict any more");
  EXPECT_EQ(rig.read().last_discard_backup, backup) << "a failure keeps the earlier backup";
  // The flash of the failure replaced the one that made the offer; the undo itself would still
  // find its backup.
  EXPECT_FALSE(rig.read().undo_discard_offered);
  EXPECT_EQ(rig.read().jobs_done, 2) << "the status refresh and the reload follow a failure too";
}

TEST(StagingRunner, TheDiscardOfferEndsWithItsFlashAndTheBackupStays) {
  Rig rig;
  // Short lifetimes, so the test needn't wait the usual 12 seconds for the offer to end.
  rig.tab.update(rig.app, [](Tab& t, auto&) { t.flash_lifetimes = {200ms, 600ms, 700ms}; });
  rig.r.write("src/a.txt", "edited\n");
  // Taken before the job starts, so the time measured below covers the job as well as the flash;
  // only a lower bound is checked.
  const auto at = fw::Clock::now();
  rig.run_and_wait(Job::DiscardFiles{{"src/a.txt"}});
  ASSERT_TRUE(app_testing::run_until(rig.app, [&] { return !rig.read().flash; }, 10s));
  EXPECT_GE(fw::Clock::now() - at, 600ms);
  EXPECT_FALSE(rig.read().undo_discard_offered);
  EXPECT_TRUE(rig.read().last_discard_backup) << "Undo discard still works after the offer ends";
}

// A git program that takes its time, so a job is still running.
struct SlowGit {
  // Declared before the path, because the script is written into it; the path setting is also
  // undone before the directory goes.
  testing_support::TempDir dir;
  // Half a second for each call is well over the 150 ms of BUSY_DELAY, so the busy text has time
  // to appear.
  testing_support::ScopedGitPath path{
      testing_support::write_script(dir.path() / "git", "#!/bin/sh\nsleep 0.5\nexec git \"$@\"\n")};
};

TEST(StagingRunner, ASecondJobWhileOneRunsIsRefusedAndSaysSo) {
  Rig rig;
  rig.r.write("src/a.txt", "edited\n");
  // Made after the rig, so the first commit is finished before the slow program is in place.
  SlowGit slow;
  ASSERT_TRUE(rig.run(Job::Files{{"src/a.txt"}, false}));
  // Refused however fast the first job is: run_job fills staging_task before it returns, and only
  // an applied outcome empties it.
  EXPECT_FALSE(rig.run(Job::DiscardFiles{{"b.txt"}}));
  EXPECT_EQ(rig.flash(), "The last stage, unstage or discard is still running; try again when it's done");
  // The running job shows its busy text after a while and marks the diff busy.
  ASSERT_TRUE(app_testing::run_until(rig.app, [&] { return rig.read().staging_busy_text.has_value(); }, 10s));
  EXPECT_EQ(rig.read().staging_busy_text, "Staging…");
  EXPECT_TRUE(rig.read().diff_busy);
  ASSERT_TRUE(app_testing::run_until(rig.app, [&] { return rig.read().jobs_done == 1; }, 30s));
  EXPECT_FALSE(rig.read().staging_busy_text);
  EXPECT_FALSE(rig.read().diff_busy);
  // Only the busy timer passes true, and it fires once for each job; the refused job never had a
  // timer.
  EXPECT_EQ(rig.read().diff_busy_sets, 1);
  EXPECT_EQ(rig.git({"diff", "--cached", "--name-only"}), "src/a.txt\n");
  EXPECT_EQ(rig.r.read("b.txt"), "bee\n") << "the refused discard did nothing";
}

TEST(StagingRunner, UndoWithoutABackupSaysThereIsNone) {
  Rig rig;
  // No job starts, so there is nothing to wait for: the flash is set before the call returns.
  rig.tab.update(rig.app, [](Tab& t, fw::Context<Tab>& cx) { EXPECT_FALSE(staging::undo_last_discard(t, cx)); });
  EXPECT_EQ(rig.flash(), "There's no discard to undo");
  EXPECT_FALSE(rig.read().staging_task);
}

// A merge that stops with src/a.txt in conflict and other.txt changed.
struct ConflictRig : Rig {
  // The base constructor has already made the first commit. Both branches then change the second
  // line of src/a.txt, so git can't merge them by itself. The checkout relies on the first branch
  // being called main.
  ConflictRig() {
    git({"checkout", "-q", "-b", "topic"});
    r.write("src/a.txt", "one\ntheirs\nthree\n");
    r.commit_all("theirs");
    git({"checkout", "-q", "main"});
    r.write("src/a.txt", "one\nours\nthree\n");
    r.commit_all("ours");
    // Stops in conflict, for which git exits with a non-zero status; the tests start from this
    // state.
    r.git({"merge", "topic"}, true);
    r.write("other.txt", "changed meanwhile\n");
  }
  // The filter U keeps only unmerged paths, so an empty answer means no conflict is left.
  std::string unmerged() { return git({"diff", "--name-only", "--diff-filter=U"}); }
};

TEST(StagingRunner, MarkingResolvedAndStagingEverythingLeaveFilesWithMarkersInConflict) {
  ConflictRig rig;
  ASSERT_EQ(rig.unmerged(), "src/a.txt\n");
  ASSERT_NE(rig.r.read("src/a.txt").find("<<<<<<< "), std::string::npos);

  rig.run_and_wait(Job::All{false});
  EXPECT_EQ(rig.unmerged(), "src/a.txt\n") << "staging everything marks nothing with markers resolved";
  EXPECT_EQ(rig.git({"ls-files", "--others", "--exclude-standard"}), "") << "other.txt was staged";

  rig.run_and_wait(Job::Files{{"src/a.txt"}, false});
  EXPECT_EQ(rig.unmerged(), "src/a.txt\n");
  EXPECT_EQ(rig.flash(), "a.txt still has conflict markers; resolve them before marking it resolved");

  // The same request now succeeds, because the text no longer holds markers.
  rig.r.write("src/a.txt", "one\nours and theirs\nthree\n");
  rig.run_and_wait(Job::Files{{"src/a.txt"}, false});
  EXPECT_EQ(rig.unmerged(), "");
  // A path after a bare colon reads stage 0 of the index, which a file has only once it is no
  // longer unmerged.
  EXPECT_EQ(rig.git({"show", ":src/a.txt"}), "one\nours and theirs\nthree\n");
}

TEST(StagingRunner, TakingASideIsUndoneBackIntoConflict) {
  ConflictRig rig;
  // With true the job takes the side of the branch being merged, here topic, as the content
  // checked below shows.
  rig.run_and_wait(Job::TakeSide{"src/a.txt", true});
  EXPECT_EQ(rig.flash(), "Resolved a.txt");
  EXPECT_EQ(rig.unmerged(), "");
  EXPECT_EQ(rig.r.read("src/a.txt"), "one\ntheirs\nthree\n");
  // Taking a side leaves a backup as a discard does, so the same undo applies; it restores the
  // unmerged index entries, not just the text.
  rig.undo_and_wait();
  EXPECT_EQ(rig.flash(), "a.txt is back as it was, in conflict");
  EXPECT_EQ(rig.unmerged(), "src/a.txt\n");
}

}  // namespace stagetest
