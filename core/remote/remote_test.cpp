/*
 * Checks the network layer in steps, from text handling that needs no process up to real git runs
 * against a bare repository reached by path. The first tests feed made-up standard error to the
 * line splitter, the classifier and the link finder, and compare exact results. The lock tests
 * hold a mutex on one thread while another waits for it. The remaining tests run git in temporary
 * repositories, where the Remotes fixture supplies an origin and two clones, and slow or stalled
 * remotes are made by putting a sleep into the transport command. Tests with threads wait on
 * something observable, such as a progress text, a held lock or a log line, and bound that wait
 * with a deadline.
 */
#include "remote/remote.h"

#include <chrono>
#include <filesystem>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include "git/operation.h"
#include "git/runner.h"
#include "testing/temp_repo.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using remote::NetworkErrorKind;
using testing_support::git_in;
using testing_support::TempDir;
using testing_support::TempRepo;
using testing_support::write_file;

// Collects progress texts.
struct Progress {
  // Guards texts, because a waiting call reports from its own thread while the test thread polls.
  std::mutex mutex;
  std::vector<std::string> texts;
  // The returned function holds a pointer to this object, so the object must outlive every run
  // that was given the function.
  remote::SyncProgress fn() {
    return [this](const std::string& t) {
      std::lock_guard l(mutex);
      texts.push_back(t);
    };
  }
  // Returns a copy made under the lock, so the caller can compare it while the other thread goes
  // on adding.
  std::vector<std::string> snapshot() {
    std::lock_guard l(mutex);
    return texts;
  }
};

// ---- Standard error lines and progress --------------------------------------

std::pair<std::vector<std::string>, std::string> run_lines(const std::vector<std::string>& pieces) {
  // One splitter takes all the pieces, so an unfinished line carries over from one feed() to the
  // next. finish() comes last because it decides what becomes of the text still pending.
  std::vector<std::string> progress;
  remote::SyncProgress fn = [&](const std::string& t) { progress.push_back(t); };
  remote::detail::StderrLines lines;
  for (const auto& p : pieces) lines.feed(p, fn);
  return {progress, lines.finish()};
}

TEST(StderrLines, ProgressIsReportedAndDropped) {
  auto [progress, kept] = run_lines({
      "Receiving objects:  45% (45/100), 1.00 MiB | 2.00 MiB/s\r",
      "Receiving objects: 100% (100/100), done.\n",
      "remote: Counting objects:  10% (1/10)\r",
      "Enumerating objects: 5, done.\n",
      "Total 3 (delta 0), reused 0 (delta 0)\n",
      "Delta compression using up to 8 threads\n",
      "From /some/where\n",
  });
  // The 45% line ends with a carriage return and the 100% line with a line feed, and both are
  // reported. The "Enumerating", "Total" and "Delta compression" lines have no percentage, so they
  // yield no text, yet they still count as progress and are left out of the kept lines.
  EXPECT_EQ(progress, (std::vector<std::string>{"Receiving objects 45%", "Receiving objects 100%",
                                                "Counting objects 10%"}));
  EXPECT_EQ(kept, "From /some/where");
}

TEST(StderrLines, LinesAcrossPiecesAndLineEnds) {
  // The first two pieces form one line, "Resolving deltas:  50% (1/2)", so a percentage is found
  // only if the halves are joined first. The kept lines are "first", two empty ones and the
  // unended "last", hence three line feeds in a row.
  auto [progress, kept] = run_lines({"Resolving del", "tas:  50% (1/2)\r", "first\nnot kept\r\n", "\nlast"});
  EXPECT_EQ(progress, (std::vector<std::string>{"Resolving deltas 50%"}));
  // "not kept" ends with a carriage return; the empty line its line feed ends
  // is kept, and so is the blank line after it.
  EXPECT_EQ(kept, "first\n\n\nlast");
  // An unended last line that is progress is neither kept nor reported.
  auto [p2, k2] = run_lines({"x\nWriting objects:  30%"});
  EXPECT_TRUE(p2.empty());
  EXPECT_EQ(k2, "x");
}

TEST(StderrLines, ProgressText) {
  struct Case {
    std::string line;
    std::optional<std::string> text;
  };
  // The edges of the format: a plus sign before the number is accepted, but at least one digit
  // must follow it. The number must fit 32 unsigned bits, so 4294967295 passes and 4294967296 does
  // not. Phase names are matched with their case, and the "remote:" prefix needs the space after
  // it. The ideographic space shows that leading white space is not just ASCII.
  const Case cases[] = {
      {"Compressing objects: 7% (1/14)", "Compressing objects 7%"},
      {"remote: Compressing objects: +7%", "Compressing objects 7%"},
      {"  \u3000Updating files: 99%", "Updating files 99%"},
      {"Writing objects:", std::nullopt},
      {"Writing objects: %", std::nullopt},
      {"Writing objects: +%", std::nullopt},
      {"Writing objects: 4294967296%", std::nullopt},
      {"Writing objects: 4294967295%", "Writing objects 4294967295%"},
      {"Unknown phase: 50%", std::nullopt},
      {"writing objects: 50%", std::nullopt},
      {"remote:Counting objects: 50%", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(remote::detail::progress_text(c.line), c.text) << c.line;
  // A line can be progress without having a text to report, as here with no percentage. "Totally"
  // shows that beginning with the letters of "Total" is not enough.
  EXPECT_TRUE(remote::is_progress_line("remote: Total 5 (delta 1)"));
  EXPECT_FALSE(remote::is_progress_line("Totally"));
}

// ---- Classification and links ---------------------------------------------------

TEST(Classify, FirstTableWins) {
  // When several patterns match, the order of the tables decides: the case with both an
  // authentication failure and a rejected ref is Auth. That case is also in capitals, so the
  // comparison ignores case. The one with empty standard error shows that standard output is
  // searched too, and a failure that matches nothing ends as Other.
  struct Case {
    std::string err, out;
    NetworkErrorKind kind;
  };
  const Case cases[] = {
      {"fatal: Authentication failed for 'https://x/'\n", "", NetworkErrorKind::Auth},
      {"fatal: could not read Username for 'https://x': terminal prompts disabled\n", "", NetworkErrorKind::Auth},
      {" ! [rejected]  main -> main (fetch first)\nerror: failed to push\n", "", NetworkErrorKind::Rejected},
      {"AUTHENTICATION FAILED\n ! [rejected] main -> main (non-fast-forward)\n", "", NetworkErrorKind::Auth},
      {"hint: x\nfatal: Need to specify how to reconcile divergent branches.\n", "", NetworkErrorKind::Diverged},
      {"fatal: Not possible to fast-forward, aborting.\n", "", NetworkErrorKind::Diverged},
      {"error: Your local changes to the following files would be overwritten by merge:\n", "",
       NetworkErrorKind::LocalChanges},
      {"", "Please commit or stash them.", NetworkErrorKind::LocalChanges},
      {"fatal: '/nowhere' does not appear to be a git repository\n", "", NetworkErrorKind::Other},
      // The Kelvin sign lower-cases to "k".
      {"Host \u212Aey verification failed.\n", "", NetworkErrorKind::Auth},
  };
  for (const auto& c : cases) {
    // NetworkOutput begins with standard output while Case begins with standard error, so the two
    // are swapped here.
    remote::NetworkOutput out{c.out, c.err, false};
    EXPECT_EQ(remote::classify_error(out).kind, c.kind) << c.err << c.out;
  }
  remote::NetworkOutput out{"", "hint: try again\nfatal: could not read Password\n", false};
  // The message passes over the hint line and drops the "fatal: " prefix, leaving the part that
  // tells a person what happened.
  EXPECT_EQ(remote::classify_error(out).message, "could not read Password");
}

TEST(PushLinks, OnlyRemoteLinesAndEachOnce) {
  // The third and fourth lines repeat one link, which must come out once, at its first position. A
  // link counts after a space or a tab but not inside a word, and one line may give several. The
  // carriage returns must not stick to a link, and the last line has no line end at all.
  const std::string err =
      "remote: \r\n"
      "remote: Create a pull request:\r\n"
      "remote:   https://example.com/pr/new/feature\r\n"
      "remote: again https://example.com/pr/new/feature and http://example.com/x\n"
      "see https://example.com/not-remote\n"
      "remote: xhttps://example.com/inside-a-word\n"
      "remote:\thttps://example.com/tab";
  EXPECT_EQ(remote::detail::push_links(err),
            (std::vector<std::string>{"https://example.com/pr/new/feature", "http://example.com/x",
                                      "https://example.com/tab"}));
}

// ---- Locks ----------------------------------------------------------------------

TEST(RepoLock, KeyedByPathComponents) {
  // Comparing shared pointers compares addresses, so equality means the very same mutex. A
  // trailing or doubled slash leaves the path's components alone, while "A" and "a" are different
  // components and get different locks.
  auto a = remote::repo_lock("/tmp/vantrel-lock-test/a/.git");
  EXPECT_EQ(a, remote::repo_lock("/tmp/vantrel-lock-test/a/.git/"));
  EXPECT_EQ(a, remote::repo_lock("/tmp/vantrel-lock-test//a/.git"));
  EXPECT_NE(a, remote::repo_lock("/tmp/vantrel-lock-test/A/.git"));
}

TEST(RepoLock, BusyCanceledAndWaiting) {
  auto mutex = remote::repo_lock("/tmp/vantrel-lock-test/busy");
  remote::SyncOptions plain;
  auto held = remote::lock_repo(mutex, plain, nullptr);
  ASSERT_TRUE(held);

  // Only a background call can be tried on this thread: it returns at once, whereas a waiting call
  // would wait for a lock that this same thread holds.
  remote::SyncOptions background{nullptr, true};
  auto busy = remote::lock_repo(mutex, background, nullptr);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().kind, NetworkErrorKind::Busy);
  EXPECT_EQ(busy.error().message, "Another fetch, pull or push is running");

  remote::SyncOptions cancelable{std::make_shared<std::atomic<bool>>(false), false};
  Progress progress;
  std::thread waiter([&] {
    // A failed ASSERT in here leaves only the lambda, so the test still goes on to join the
    // thread.
    auto r = remote::lock_repo(mutex, cancelable, progress.fn());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, NetworkErrorKind::Canceled);
    EXPECT_EQ(r.error().message, "Canceled");
  });
  // Cancel only once the waiter is waiting for the lock.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // The waiting text is the sign that the waiter found the lock taken. Without this loop the flag
  // could be set before lock_repo was even called, and the wait itself would go untested. The
  // deadline keeps a missing text from hanging the test.
  while (progress.snapshot().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  cancelable.cancel->store(true);
  waiter.join();
  // The whole list is compared, so the waiting text must come exactly once, however long the wait
  // lasts.
  EXPECT_EQ(progress.snapshot(), (std::vector<std::string>{"Waiting for another fetch to finish"}));

  // Unlocked through the unique_lock, which then knows it no longer owns the mutex. Unlocking the
  // mutex directly would make the unique_lock unlock it a second time when it is destroyed.
  held->lock.unlock();
  auto again = remote::lock_repo(mutex, background, nullptr);
  EXPECT_TRUE(again);
}

// ---- Real remotes -----------------------------------------------------------------

// A bare "origin" reached by path, and two clones of it: "local" (the one
// under test) and "other" (someone else pushing).
class Remotes : public ::testing::Test {
 protected:
  // The order matters: "other" commits and pushes first, so that "local" is cloned from an origin
  // with a commit and starts with shared.txt and a main that tracks origin/main. A failed ASSERT
  // here keeps the test body from running with an unopened repo.
  void SetUp() override {
    git_in(dirs.path(), {"clone", "-q", origin.str(), "other"});
    configure(other());
    commit(other(), "shared.txt", "one\ntwo\nthree\n", "first");
    git_in(other(), {"push", "-q", "origin", "main"});
    git_in(dirs.path(), {"clone", "-q", origin.str(), "local"});
    configure(local());
    auto r = git::Repo::open(local());
    ASSERT_TRUE(r) << r.error().to_string();
    repo = *r;
  }
  // Sets the identity in the clone itself, so commits don't depend on the settings of the machine,
  // and turns off signing, which could ask for a key.
  static void configure(const fs::path& dir) {
    git_in(dir, {"config", "user.name", "Test User"});
    git_in(dir, {"config", "user.email", "test@example.com"});
    git_in(dir, {"config", "commit.gpgsign", "false"});
  }
  // Returns the new commit's id. rev-parse ends its output with a line feed, which is cut off: 41
  // characters become 40 for a SHA-1 id.
  static std::string commit(const fs::path& dir, const std::string& file, const std::string& content,
                            const std::string& msg) {
    write_file(dir / file, content);
    git_in(dir, {"add", "--", file});
    git_in(dir, {"commit", "-q", "-m", msg});
    std::string id = git_in(dir, {"rev-parse", "HEAD"});
    return id.substr(0, id.size() - 1);
  }
  fs::path local() const { return dirs.path() / "local"; }
  fs::path other() const { return dirs.path() / "other"; }

  TempRepo origin{true};
  TempDir dirs;
  git::Repo repo;
};

TEST_F(Remotes, FetchAndPullCountNewCommits) {
  commit(other(), "a.txt", "a\n", "second");
  commit(other(), "b.txt", "b\n", "third");
  git_in(other(), {"push", "-q", "origin", "main"});

  Progress progress;
  auto fetched = remote::fetch(repo, {}, progress.fn());
  ASSERT_TRUE(fetched) << fetched.error().message;
  // The fetch moves only origin/main; the local branch stays where it was, which is what leaves
  // the pull below something to count.
  EXPECT_EQ(git_in(local(), {"rev-parse", "origin/main"}), git_in(other(), {"rev-parse", "HEAD"}));
  EXPECT_TRUE(remote::last_fetch_time(repo).has_value());

  auto pulled = remote::pull(repo, remote::PullMode::Default, {}, progress.fn());
  ASSERT_TRUE(pulled) << pulled.error().message;
  // The commits were already downloaded by the fetch, so 2 is the number the branch gained, not
  // the number transferred.
  EXPECT_EQ(*pulled, 2u);
  EXPECT_TRUE(fs::exists(local() / "b.txt"));

  auto nothing = remote::pull(repo, remote::PullMode::Rebase, {}, progress.fn());
  ASSERT_TRUE(nothing) << nothing.error().message;
  // Being up to date is a success with a count of zero, not an error.
  EXPECT_EQ(*nothing, 0u);
}

TEST_F(Remotes, PullIntoARepositoryWithoutCommits) {
  TempRepo empty_origin(true);
  // Both clones are made while the origin is still empty, so "fresh" has a branch without any
  // commit when it pulls.
  git_in(dirs.path(), {"clone", "-q", empty_origin.str(), "fresh"});
  git_in(dirs.path(), {"clone", "-q", empty_origin.str(), "pusher"});
  configure(dirs.path() / "pusher");
  commit(dirs.path() / "pusher", "x.txt", "x\n", "only");
  git_in(dirs.path() / "pusher", {"push", "-q", "origin", "main"});
  auto fresh = git::Repo::open(dirs.path() / "fresh");
  ASSERT_TRUE(fresh) << fresh.error().to_string();
  auto pulled = remote::pull(*fresh, remote::PullMode::Default, {}, nullptr);
  ASSERT_TRUE(pulled) << pulled.error().message;
  // One commit arrives, but there was no commit before the pull to count from, so the result is 0.
  // The file check below shows that the pull did its work.
  EXPECT_EQ(*pulled, 0u);
  EXPECT_TRUE(fs::exists(dirs.path() / "fresh" / "x.txt"));
}

// The stages build on each other: "ours" stays unmerged in the local clone from the first stage
// on, so every later pull needs a real merge. Moving or dropping a stage changes what the next one
// tests.
TEST_F(Remotes, PullFailureKinds) {
  // Diverged: both sides committed, and no way to combine them was chosen.
  commit(other(), "theirs.txt", "t\n", "theirs");
  git_in(other(), {"push", "-q", "origin", "main"});
  commit(local(), "ours.txt", "o\n", "ours");
  git_in(local(), {"config", "pull.rebase", "false"});
  // The Default mode leaves the choice to git's configuration, so the refusal is set up there:
  // with fast-forwards only, two branches that each have their own commit can't be combined.
  git_in(local(), {"config", "pull.ff", "only"});
  auto diverged = remote::pull(repo, remote::PullMode::Default, {}, nullptr);
  ASSERT_FALSE(diverged);
  EXPECT_EQ(diverged.error().kind, NetworkErrorKind::Diverged) << diverged.error().message;
  // Left in place, this setting could refuse the merges that the next stages need.
  git_in(local(), {"config", "--unset", "pull.ff"});

  // Local changes in the way of the merge.
  commit(other(), "shared.txt", "one\nTWO\nthree\n", "change shared");
  git_in(other(), {"push", "-q", "origin", "main"});
  // The edit is not committed, and the incoming commit changes the same file, so git stops before
  // it starts merging.
  write_file(local() / "shared.txt", "one\ntwo\nthree\nlocal edit\n");
  auto in_the_way = remote::pull(repo, remote::PullMode::Merge, {}, nullptr);
  ASSERT_FALSE(in_the_way);
  EXPECT_EQ(in_the_way.error().kind, NetworkErrorKind::LocalChanges) << in_the_way.error().message;
  git_in(local(), {"checkout", "--", "shared.txt"});

  // A conflicting merge is left in progress: conflicts.
  commit(local(), "shared.txt", "one\nzwei\nthree\n", "our change");
  // Both sides changed the second line, to "TWO" and to "zwei", which git can't combine on its
  // own.
  auto conflicts = remote::pull(repo, remote::PullMode::Merge, {}, nullptr);
  ASSERT_FALSE(conflicts);
  EXPECT_EQ(conflicts.error().kind, NetworkErrorKind::Conflicts) << conflicts.error().message;
  EXPECT_TRUE(fs::exists(repo.git_dir / "MERGE_HEAD"));
  // Git prints its CONFLICT lines on standard output, so a message built from standard error alone
  // would not contain them.
  EXPECT_NE(conflicts.error().message.find("CONFLICT"), std::string::npos) << conflicts.error().message;

  // Pulling again while that merge is unfinished is refused by git; that is
  // no conflict of this pull.
  auto refused = remote::pull(repo, remote::PullMode::Merge, {}, nullptr);
  // The repository has conflicts both before and after this pull, so finding them afterwards is
  // not enough to call the failure Conflicts.
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().kind, NetworkErrorKind::Conflicts) << refused.error().message;
  EXPECT_EQ(refused.error().kind, NetworkErrorKind::Other);
  EXPECT_NE(refused.error().message.find("Pulling is not possible"), std::string::npos) << refused.error().message;
  // The same once the conflict is resolved but the merge not yet committed.
  git_in(local(), {"add", "shared.txt"});
  // Adding the file clears the conflict from the index but leaves MERGE_HEAD, so git refuses for
  // another reason and with another text.
  auto unfinished = remote::pull(repo, remote::PullMode::Merge, {}, nullptr);
  ASSERT_FALSE(unfinished);
  EXPECT_EQ(unfinished.error().kind, NetworkErrorKind::Other) << unfinished.error().message;
  EXPECT_NE(unfinished.error().message.find("MERGE_HEAD exists"), std::string::npos) << unfinished.error().message;
}

TEST_F(Remotes, PushRejectedAndPublished) {
  commit(other(), "theirs.txt", "t\n", "theirs");
  git_in(other(), {"push", "-q", "origin", "main"});
  commit(local(), "ours.txt", "o\n", "ours");
  // No remote is named and only one exists, so the push goes to origin, whose main has a commit
  // this clone lacks.
  auto rejected = remote::push(repo, "main", std::nullopt, {}, nullptr);
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error().kind, NetworkErrorKind::Rejected) << rejected.error().message;

  // The remote prints a link (twice) from its hook.
  write_file(origin.path() / "hooks" / "pre-receive",
             "#!/bin/sh\ncat >/dev/null\necho 'Open: https://example.com/pr/1'\necho 'https://example.com/pr/1'\n"
             "echo 'xhttps://example.com/no'\n");
  // Git runs a hook only if it is executable. The script first reads its input to the end, as git
  // writes the pushed refs there, and its last echo succeeds, so the push is accepted. Git passes
  // the echoed text on to the pusher as "remote:" lines.
  fs::permissions(origin.path() / "hooks" / "pre-receive", fs::perms::owner_all);
  // A new branch has no counterpart on the origin, so the rejection of main above doesn't affect
  // it.
  git_in(local(), {"checkout", "-q", "-b", "feature"});
  commit(local(), "feature.txt", "f\n", "feature");
  auto links = remote::push(repo, "feature", std::string("origin"), {}, nullptr);
  ASSERT_TRUE(links) << links.error().message;
  EXPECT_EQ(*links, (std::vector<std::string>{"https://example.com/pr/1"}));
  // The push also recorded the remote as the branch's own, so later pulls of the branch know where
  // to go.
  EXPECT_EQ(git_in(local(), {"config", "branch.feature.remote"}), "origin\n");
  EXPECT_EQ(git_in(origin.path(), {"rev-parse", "feature"}), git_in(local(), {"rev-parse", "HEAD"}));
}

TEST_F(Remotes, SecondPushWaitsForTheFirst) {
  // The first push is slow: the remote's receive-pack starts after a pause.
  git_in(local(), {"config", "remote.origin.receivepack", "sleep 1; git-receive-pack"});
  commit(local(), "a.txt", "a\n", "a");
  // Written by the thread and read only after join(), which is what makes the plain variable
  // enough.
  std::optional<remote::NetResult<std::vector<std::string>>> first;
  std::thread t1([&] { first = remote::push(repo, "main", std::nullopt, {}, nullptr); });
  // Go on once the first push holds the repository's lock.
  auto mutex = remote::repo_lock(repo.common_dir);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    // A successful try_lock means that the push has not taken the lock yet, so it is given back at
    // once and tried again. The first push is not a background run, so if it meets this brief hold
    // it waits instead of failing as busy.
    if (!mutex->try_lock()) break;
    mutex->unlock();
    std::this_thread::sleep_for(2ms);
  }

  remote::SyncOptions background{nullptr, true};
  // A separate Repo object still meets the same lock, because the lock is keyed by the common
  // directory and not by the object.
  auto busy = remote::push(repo.clone(), "main", std::nullopt, background, nullptr);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().kind, NetworkErrorKind::Busy);

  Progress progress;
  // Waits until the first push is done. By then main is already on the origin, and a push with
  // nothing to send still succeeds.
  auto second = remote::push(repo.clone(), "main", std::nullopt, {}, progress.fn());
  t1.join();
  ASSERT_TRUE(first && *first) << (*first).error().message;
  ASSERT_TRUE(second) << second.error().message;
  auto texts = progress.snapshot();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.front(), "Waiting for another fetch to finish");
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Waiting for another fetch to finish"), 1);
}

TEST_F(Remotes, CancelEndsAFetchAndAPullOfAStalledRemote) {
  commit(other(), "a.txt", "a\n", "second");
  git_in(other(), {"push", "-q", "origin", "main"});

  // The 30 seconds are well above the 10 allowed below, so a run that merely waited for the remote
  // to wake up would fail the test.
  git_in(local(), {"config", "remote.origin.uploadpack", "sleep 30; git-upload-pack"});
  // The thread keeps a reference to the options, so they must live until it is joined.
  auto cancel_soon = [](remote::SyncOptions& options) {
    return std::thread([&options] {
      std::this_thread::sleep_for(200ms);
      options.cancel->store(true);
    });
  };
  remote::SyncOptions options{std::make_shared<std::atomic<bool>>(false), false};
  std::thread canceler = cancel_soon(options);
  auto start = std::chrono::steady_clock::now();
  auto fetched = remote::fetch(repo, options, nullptr);
  canceler.join();
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().kind, NetworkErrorKind::Canceled);
  EXPECT_EQ(fetched.error().message, "Canceled");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

  // A pull of a remote that never answers stops the same way, and frees the
  // repository's lock.
  options.cancel->store(false);
  // The thread was joined above, which this assignment requires: assigning to a thread object that
  // is still joinable ends the program.
  canceler = cancel_soon(options);
  start = std::chrono::steady_clock::now();
  auto stalled = remote::pull(repo, remote::PullMode::Merge, options, nullptr);
  canceler.join();
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().kind, NetworkErrorKind::Canceled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // The canceled pull must not leave a merge or another operation half done.
  EXPECT_FALSE(git::operation_kind(repo));

  // Not canceled, it pulls.
  git_in(local(), {"config", "remote.origin.uploadpack", "sleep 0.3; git-upload-pack"});
  // This also shows that the canceled pull released the lock: nothing sets the new flag, so the
  // call would otherwise wait without end.
  auto pulled = remote::pull(repo, remote::PullMode::Merge, remote::SyncOptions{std::make_shared<std::atomic<bool>>(false), false}, nullptr);
  ASSERT_TRUE(pulled) << pulled.error().message;
  EXPECT_EQ(*pulled, 1u);
}

// The numbers in a transport's log once it has `count` lines, waited for.
std::vector<std::string> log_lines(const fs::path& log, std::size_t count) {
  // After the deadline this returns whatever is there, possibly nothing, so callers must check the
  // size before they index.
  std::vector<std::string> lines;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  do {
    // Each round reads the file from its beginning, so the lines of the round before have to go
    // first.
    lines.clear();
    std::error_code ec;
    if (fs::exists(log, ec)) {
      std::istringstream in(testing_support::read_file(log));
      for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    if (lines.size() >= count) break;
    std::this_thread::sleep_for(10ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return lines;
}

// Reads the process state from /proc. A missing or empty stat file means the process is gone. A
// zombie counts as ended too: it no longer runs and only waits for its parent to collect it.
bool has_ended(pid_t pid) {
  std::error_code ec;
  std::string stat = fs::exists("/proc/" + std::to_string(pid) + "/stat", ec)
                         ? testing_support::read_file("/proc/" + std::to_string(pid) + "/stat")
                         : std::string();
  // The name in parentheses may itself contain a closing one, so the last is searched for. In
  // "4242 (sleep) S 1" it is at 11, and the state letter is two further on, at 13.
  auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z';
}

bool ends_within(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!has_ended(pid) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  // Asked once more after the loop, so that a process that ends during the last pause still
  // counts.
  return has_ended(pid);
}

// A remote that never answers: its upload-pack writes its number and its
// sleeping child's, notes a request to end, and waits.
void stall_transport(const fs::path& repo, const fs::path& log) {
  const std::string f = "'" + log.string() + "'";
  // The sleep runs in the background because a shell handles a trapped signal only after its
  // foreground command ends, while wait is interrupted at once. The trap is set before the numbers
  // are written, so a reader who sees them knows it is in place. Git appends the repository path
  // to the command, and the closing colon takes it as an ignored argument.
  git_in(repo, {"config", "remote.origin.uploadpack",
                "trap 'echo asked to end >> " + f + "; exit 1' TERM; sleep 30 & echo $$ $! >> " + f + "; wait; :"});
}

TEST_F(Remotes, ACanceledRunAsksGitAndItsTransportToEndFirst) {
  const fs::path log = dirs.path() / "transport.log";
  stall_transport(local(), log);
  remote::SyncOptions options{std::make_shared<std::atomic<bool>>(false), false};
  std::thread canceler([&] {
    (void)log_lines(log, 1);
    // Set only after the transport has written its numbers, so the cancel meets a running
    // transport and not a git that is still starting.
    options.cancel->store(true);
  });
  auto fetched = remote::fetch(repo, options, nullptr);
  canceler.join();
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().kind, NetworkErrorKind::Canceled);
  const std::vector<std::string> lines = log_lines(log, 2);
  ASSERT_GE(lines.size(), 1u);
  // The second line comes from the trap, which a SIGKILL would never run, so it proves that a
  // request to end came first.
  EXPECT_EQ(lines.size(), 2u) << "the transport was not asked to end before it was killed";
  if (lines.size() == 2) {
    EXPECT_EQ(lines[1], "asked to end");
  }
  std::istringstream pids(lines[0]);
  // The first line holds the shell's number and its sleeping child's. The trap ends only the
  // shell, so the child must have been ended separately; its own 30 seconds are longer than this
  // limit.
  for (long pid; pids >> pid;) EXPECT_TRUE(ends_within(static_cast<pid_t>(pid), 5s)) << pid << " still runs";
}

using RemotesDeathTest = Remotes;

// googletest runs suites whose names end in DeathTest before the others, so the fork happens
// before other tests start threads. The statement runs in the forked child, and the checks after
// it run in the parent.
TEST_F(RemotesDeathTest, AKilledProgramTakesItsNetworkGitAlong) {
  const fs::path log = dirs.path() / "transport.log";
  stall_transport(local(), log);
  EXPECT_EXIT(
      {
        // Only this process's own end of the test's pipe tells the test it is
        // gone: its children don't get the pipe.
        std::error_code ec;
        for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
          // Entries in this directory are named after the descriptor numbers, so the name converts
          // directly.
          const int fd = std::atoi(it->path().filename().c_str());
          // The descriptors stay open in this process and are closed when a child executes git.
          // Numbers 0 to 2 are the standard streams and are left alone.
          if (fd > 2) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        std::thread killer([&] {
          // SIGKILL can't be caught, so no destructor or handler gets to end git; whatever ends it
          // must be arranged before. The exit codes tell the other outcomes apart: 1 if the
          // transport never started, 2 if the fetch returned.
          if (!log_lines(log, 1).empty()) ::raise(SIGKILL);
          ::_exit(1);
        });
        (void)remote::fetch(repo, remote::SyncOptions{std::make_shared<std::atomic<bool>>(false), false}, nullptr);
        killer.join();
        ::_exit(2);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  // The log file is how the parent learns the numbers, because the child's memory is gone with it.
  const std::vector<std::string> lines = log_lines(log, 1);
  ASSERT_FALSE(lines.empty());
  std::istringstream pids(lines[0]);
  int seen = 0;
  for (long pid; pids >> pid; ++seen) {
    EXPECT_TRUE(ends_within(static_cast<pid_t>(pid), 5s)) << pid << " outlived the program that started it";
    // A process that failed the check is ended here, so it doesn't run on after the test.
    if (!has_ended(static_cast<pid_t>(pid))) ::kill(static_cast<pid_t>(pid), SIGKILL);
  }
  // Without this count, a first line with no numbers would skip the loop and pass.
  EXPECT_EQ(seen, 2);
}

TEST_F(Remotes, BackgroundRunsHaveATimeLimit) {
  git_in(local(), {"config", "remote.origin.uploadpack", "sleep 30; git-upload-pack"});
  remote::SyncOptions background{nullptr, true};
  const auto start = std::chrono::steady_clock::now();
  // Calls the variant with a chosen limit, because the normal one for background runs is 300
  // seconds. The options must say background, as the limit applies to those runs alone.
  auto r = remote::detail::run_network_limited(repo, {"fetch", "origin"}, background, nullptr, 300ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, NetworkErrorKind::Timeout);
  EXPECT_EQ(r.error().message, "The remote didn't answer in time");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST_F(Remotes, FailedStartAndMissingRemote) {
  // Git itself starts normally and fails on the missing path, so its own text is expected in the
  // message, under the kind for anything unrecognized.
  git_in(local(), {"remote", "set-url", "origin", (dirs.path() / "nowhere").string()});
  auto r = remote::fetch(repo, {}, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, NetworkErrorKind::Other);
  EXPECT_NE(r.error().message.find("does not appear to be a git repository"), std::string::npos)
      << r.error().message;
}

// ---- Configuration and fetch time --------------------------------------------------

TEST(RemoteConfig, PushRemoteRules) {
  struct Case {
    std::vector<std::vector<std::string>> config;
    std::optional<std::string> branch;
    std::vector<std::string> remotes;
    std::optional<std::string> push_remote;
  };
  // Together the cases fix the order of preference: the branch's pushRemote, then
  // remote.pushDefault, then the branch's remote, then a single existing remote. In the fifth case
  // pushRemote is ".", git's name for the repository itself, so it is passed over and "fork" wins
  // over "origin". Two remotes with no setting give no answer, even if one is called origin.
  const Case cases[] = {
      {{}, "main", {}, std::nullopt},
      {{{"remote.origin.url", "/x"}}, "main", {"origin"}, "origin"},
      {{{"remote.origin.url", "/x"}, {"remote.fork.url", "/y"}}, "main", {"origin", "fork"}, std::nullopt},
      {{{"remote.origin.url", "/x"}, {"remote.fork.url", "/y"}, {"branch.main.remote", "origin"}},
       "main",
       {"origin", "fork"},
       "origin"},
      {{{"remote.origin.url", "/x"},
        {"remote.fork.url", "/y"},
        {"remote.pushDefault", "fork"},
        {"branch.main.remote", "origin"},
        {"branch.main.pushRemote", "."}},
       "main",
       {"origin", "fork"},
       "fork"},
      {{{"remote.origin.url", "/x"}, {"remote.fork.url", "/y"}, {"branch.main.pushRemote", "fork"}},
       "main",
       {"origin", "fork"},
       "fork"},
      // Without a branch only the push default and a single remote count.
      {{{"remote.origin.url", "/x"}, {"remote.fork.url", "/y"}, {"branch.main.pushRemote", "fork"}},
       std::nullopt,
       {"origin", "fork"},
       std::nullopt},
  };
  for (const auto& c : cases) {
    // A new repository for each case, so no setting carries over to the next.
    TempRepo t;
    for (const auto& kv : c.config) t.git({"config", "--add", kv[0], kv[1]});
    auto repo = git::Repo::open(t.path());
    ASSERT_TRUE(repo);
    std::optional<std::string_view> branch;
    // The view points into the case's own string, which outlives the call.
    if (c.branch) branch = *c.branch;
    auto rc = remote::remote_config(*repo, branch);
    EXPECT_EQ(rc.remotes, c.remotes);
    EXPECT_EQ(rc.push_remote, c.push_remote);
  }
}

TEST(LastFetchTime, NewerOfTheWorktreeAndTheCommonDir) {
  TempRepo t;
  t.write("a", "a\n");
  // A linked worktree needs a commit to check out.
  t.commit_all("first");
  auto repo = git::Repo::open(t.path());
  ASSERT_TRUE(repo);
  EXPECT_EQ(remote::last_fetch_time(*repo), std::nullopt);
  TempDir wt_parent;
  t.git({"worktree", "add", "-q", (wt_parent.path() / "wt").string()});
  auto linked = git::Repo::open(wt_parent.path() / "wt");
  ASSERT_TRUE(linked);
  // If the two directories were the same, the steps below couldn't tell which FETCH_HEAD was read.
  ASSERT_NE(linked->git_dir, linked->common_dir);

  auto set_time = [](const fs::path& p, time_t when) {
    // Writing sets the time to now, so the chosen time has to be set after it.
    write_file(p, "");
    struct utimbuf times {when, when};
    ASSERT_EQ(::utime(p.c_str(), &times), 0);
  };
  set_time(linked->common_dir / "FETCH_HEAD", 1'700'000'000);
  EXPECT_EQ(remote::last_fetch_time(*linked), 1'700'000'000u);
  // The worktree's own file is now 500 seconds newer than the shared one and must win; the next
  // step turns this around, so neither place can simply be preferred.
  set_time(linked->git_dir / "FETCH_HEAD", 1'700'000'500);
  EXPECT_EQ(remote::last_fetch_time(*linked), 1'700'000'500u);
  set_time(linked->common_dir / "FETCH_HEAD", 1'800'000'000);
  EXPECT_EQ(remote::last_fetch_time(*linked), 1'800'000'000u);
  // The main worktree's git directory is the common one, so it sees the same file.
  EXPECT_EQ(remote::last_fetch_time(*repo), 1'800'000'000u);
}

}  // namespace
