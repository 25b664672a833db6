/*
 * Places marker files of chosen age, content and name in temporary repositories and checks what
 * waiting_agents returns and what it leaves on disk. Ages are set through the modification time,
 * so no test has to wait for a marker to grow old. Both outcomes matter: a file can be skipped yet
 * kept, or deleted as stale. Two tests run the reader beside another thread, one to catch it
 * blocking on a pipe and one to catch it during a rewrite.
 */
#include "feedback/waiting.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "git/runner.h"
#include "testing/fixtures.h"
#include "testing/temp_repo.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using review::Waiting;
using testing_support::read_file;
using testing_support::TempRepo;
using testing_support::write_file;

using testing_support::open_repo;

// Tests put a label in `author` to recognise which marker a returned record came from.
Waiting record(std::string author, std::string branch, std::uint32_t pid = 4242) {
  return Waiting{std::move(author), review::Via{"claude", std::nullopt}, std::move(branch), pid, 1'700'000'000};
}

// Writes a marker whose last write lies `age` in the past (negative: in the future).
fs::path put(const fs::path& dir, const std::string& name, std::string_view bytes,
             std::chrono::seconds age = 0s) {
  const fs::path p = dir / name;
  write_file(p, bytes);
  // Has to follow the write, which itself sets the time to now.
  fs::last_write_time(p, fs::file_time_type::clock::now() - age);
  return p;
}

// The constructor creates the common marker folder, so tests can put files there directly.
struct Fixture {
  TempRepo t;
  git::Repo repo;
  fs::path common;
  Fixture() {
    t.commit_all("first");
    repo = open_repo(t.path());
    common = repo.common_dir / "vantrel" / "waiting";
    fs::create_directories(common);
  }
};

TEST(WaitingDirs, CommonDirThenEveryWorktree) {
  TempRepo t;
  t.commit_all("first");
  testing_support::TempDir other;
  const fs::path linked = other.path() / "linked";
  t.git({"worktree", "add", "-q", linked.string(), "-b", "side"});
  // Opened from the linked worktree, yet the first folder is expected in the main repository's
  // .git, which the worktrees share.
  const auto repo = open_repo(linked);
  const auto dirs = feedback::waiting_dirs(repo);
  ASSERT_EQ(dirs.size(), 3u);
  EXPECT_EQ(dirs[0], t.path() / ".git" / "vantrel" / "waiting");
  // One common folder and two worktrees make three. A set is used because the order of the
  // worktrees isn't part of the check.
  std::set<fs::path> rest{dirs[1], dirs[2]};
  EXPECT_EQ(rest, (std::set<fs::path>{t.path() / ".vantrel" / "waiting", linked / ".vantrel" / "waiting"}));
  // Nothing was made.
  EXPECT_FALSE(fs::exists(dirs[0]));
}

TEST(WaitingAgents, NoFoldersNoAgents) {
  // The marker folders don't exist here; failing to open one skips it and isn't an error.
  TempRepo t;
  const auto repo = open_repo(t.path());
  EXPECT_TRUE(feedback::waiting_agents(repo, "main").empty());
}

TEST(WaitingAgents, FreshForNinetySecondsThenDeleted) {
  Fixture f;
  // The limit is strict: a marker lives while now - 90 s < its time, so one aged exactly 90 s is
  // already stale. The 89 s case leaves about a second for the test to reach the reader. A time 5
  // s ahead counts as stale too, or a wrong clock could keep a marker alive far too long.
  struct Case {
    std::string name;
    std::chrono::seconds age;
    bool live;
  };
  const Case cases[] = {
      {"now.json", 0s, true},   {"aged-89.json", 89s, true},  {"aged-90.json", 90s, false},
      {"aged-600.json", 600s, false}, {"future.json", -5s, false},
  };
  for (const Case& c : cases) put(f.common, c.name, Waiting::to_json(record(c.name, "main")), c.age);

  const auto found = feedback::waiting_agents(f.repo, "main");
  std::set<std::string> authors;
  for (const auto& w : found) authors.insert(w.author);
  for (const Case& c : cases) {
    EXPECT_EQ(authors.count(c.name), c.live ? 1u : 0u) << c.name;
    // Stale markers must be gone from disk, not just missing from the result.
    EXPECT_EQ(fs::exists(f.common / c.name), c.live) << c.name;
  }
  EXPECT_EQ(found.size(), 2u);
}

TEST(WaitingAgents, FreshMarkersThatDontParseStayUntilTheyAge) {
  Fixture f;
  // Four variants follow: cut in half, followed by a second value, empty, and surrounded by white
  // space. The last is the one that still parses.
  const std::string whole = Waiting::to_json(record("a", "main"));
  const fs::path broken = put(f.common, "broken.json", whole.substr(0, whole.size() / 2));
  const fs::path second_value = put(f.common, "second.json", whole + " {}");
  const fs::path empty = put(f.common, "empty.json", "");
  const fs::path spaced = put(f.common, "spaced.json", "\n  " + whole + " \r\n");

  const auto found = feedback::waiting_agents(f.repo, "main");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], record("a", "main"));
  for (const fs::path& p : {broken, second_value, empty}) EXPECT_TRUE(fs::exists(p)) << p;

  // Moves the files past the limit. Age is checked before the content is read, so they're now
  // deleted although they still don't parse.
  for (const fs::path& p : {broken, second_value, empty}) fs::last_write_time(p, fs::file_time_type::clock::now() - 91s);
  EXPECT_EQ(feedback::waiting_agents(f.repo, "main").size(), 1u);
  for (const fs::path& p : {broken, second_value, empty}) EXPECT_FALSE(fs::exists(p)) << p;
}

// The padding alone is 65 KiB, over the reader's limit of 64 KiB, so the huge file is refused
// before parsing.
TEST(WaitingAgents, OnlyMarkerSizedFilesAreReadAndAPipeIsNeverWaitedOn) {
  Fixture f;
  const std::string whole = Waiting::to_json(record("a", "main"));
  // Well-formed JSON past the size cap (trailing white space is allowed) is no marker.
  put(f.common, "huge.json", Waiting::to_json(record("huge", "main")) + std::string(65 * 1024, ' '));
  put(f.common, "ok.json", whole);
  // Opening a pipe for reading normally blocks until a writer appears. The reader opens with
  // O_NONBLOCK, gets end of file at once and has no record to parse.
  const fs::path fifo = f.common / "pipe.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::vector<Waiting> found;
  // Both threads use this flag at the same time, so it is atomic. `found` needs no lock because it
  // is read after the join.
  std::atomic<bool> finished{false};
  std::thread reader([&] {
    found = feedback::waiting_agents(f.repo, "main");
    finished = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!finished && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  // A reader stuck opening the pipe is let go by opening its other end, so a
  // fault fails here instead of hanging the test.
  const bool reader_was_blocked = !finished;
  if (reader_was_blocked) {
    // O_NONBLOCK makes this open fail instead of hanging when no reader has the pipe open.
    const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (w >= 0) ::close(w);
  }
  reader.join();
  EXPECT_FALSE(reader_was_blocked) << "the reader waited on a pipe";
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], record("a", "main"));
}

TEST(WaitingAgents, OtherBranchesAreNeitherReturnedNorDeleted) {
  Fixture f;
  // The branch is compared after the age check, so this marker survives because it is fresh. A
  // stale one would be deleted whatever its branch.
  const fs::path p = put(f.common, "x.json", Waiting::to_json(record("a", "feature/x")));
  EXPECT_TRUE(feedback::waiting_agents(f.repo, "main").empty());
  EXPECT_TRUE(fs::exists(p));
  EXPECT_EQ(feedback::waiting_agents(f.repo, "feature/x").size(), 1u);
  EXPECT_TRUE(feedback::waiting_agents(f.repo, "Feature/x").empty());  // exact text
}

TEST(WaitingAgents, FoldersInsideAreNeverDeleted) {
  Fixture f;
  const fs::path sub = f.common / "sub";
  // While fresh, the folder is opened like a marker, but reading it fails and it is skipped.
  fs::create_directories(sub);
  put(f.common, "ok.json", Waiting::to_json(record("a", "main")));
  EXPECT_EQ(feedback::waiting_agents(f.repo, "main").size(), 1u);
  // Now the folder counts as stale and the reader tries to unlink it, which fails on a directory.
  fs::last_write_time(sub, fs::file_time_type::clock::now() - 200s);
  EXPECT_EQ(feedback::waiting_agents(f.repo, "main").size(), 1u);
  EXPECT_TRUE(fs::is_directory(sub));
}

TEST(WaitingAgents, BothPlacesAreSearchedCommonDirFirst) {
  Fixture f;
  const fs::path local = f.t.path() / ".vantrel" / "waiting";
  fs::create_directories(local);
  // Both folders get the same file name, which shows that markers aren't merged by name.
  put(local, "claude-4242.json", Waiting::to_json(record("from-worktree", "main")));
  put(f.common, "claude-4242.json", Waiting::to_json(record("from-common", "main")));
  const auto found = feedback::waiting_agents(f.repo, "main");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].author, "from-common");
  EXPECT_EQ(found[1].author, "from-worktree");
}

TEST(WaitingAgents, AFreshMarkerOfAnEndedProcessIsStillShown) {
  Fixture f;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // _exit ends the child without running the exit handlers it inherited from the test program.
  if (child == 0) ::_exit(0);
  int st = 0;
  // Waiting for the child makes sure that it has ended before its id goes into a marker. The
  // reader goes by age and doesn't look at the process.
  ASSERT_EQ(::waitpid(child, &st, 0), child);
  put(f.common, "gone.json", Waiting::to_json(record("gone", "main", static_cast<std::uint32_t>(child))));
  EXPECT_EQ(feedback::waiting_agents(f.repo, "main").size(), 1u);
}

TEST(WaitingAgents, WritersTemporaryFilesAreLeftAlone) {
  Fixture f;
  const std::string json = Waiting::to_json(record("a", "main"));
  const fs::path marker = f.common / "claude-4242.json";
  const fs::path temp = feedback::temporary_marker_path(marker);
  EXPECT_EQ(temp.parent_path(), f.common);
  EXPECT_TRUE(feedback::is_temporary_marker_name(temp.filename().string()));
  EXPECT_FALSE(feedback::is_temporary_marker_name("claude-4242.json"));
  EXPECT_TRUE(feedback::is_temporary_marker_name("claude-4242.json.tmp"));

  // Fresh and complete, so it would be returned if its name didn't rule it out.
  put(f.common, temp.filename().string(), json);
  // This name matches by its ending alone and ".half" by its leading dot alone, so both halves of
  // the name rule are tested. At 300 s old, either would be deleted if it were taken for a marker.
  const fs::path old_temp = put(f.common, "x.json.tmp", json, 300s);
  const fs::path hidden = put(f.common, ".half", json.substr(0, 5), 300s);
  EXPECT_TRUE(feedback::waiting_agents(f.repo, "main").empty());
  EXPECT_TRUE(fs::exists(temp));
  EXPECT_TRUE(fs::exists(old_temp));
  EXPECT_TRUE(fs::exists(hidden));
}

TEST(WaitingAgents, AMarkerBeingRewrittenIsNeverLostOrDoubled) {
  Fixture f;
  const fs::path marker = f.common / "claude-4242.json";
  const std::string json = Waiting::to_json(record("a", "main"));
  // The marker must exist before the threads start, or an early scan could rightly find none.
  write_file(marker, json);

  std::atomic<bool> stop{false};
  std::thread writer([&] {
    // The writer's way: a temporary file, then a rename over the marker.
    const fs::path temp = feedback::temporary_marker_path(marker);
    while (!stop.load()) {
      // This write isn't atomic, but a half-written state shows only under the temporary name,
      // which the reader skips.
      write_file(temp, json);
      std::error_code ec;
      fs::rename(temp, marker, ec);
    }
  });
  int wrong = 0;
  for (int i = 0; i < 300; ++i) {
    // A result of 0 would mean that the marker was missed or read incomplete, and 2 that it was
    // returned twice or its temporary file was counted.
    if (feedback::waiting_agents(f.repo, "main").size() != 1) ++wrong;
  }
  stop = true;
  // The writer has to finish before the marker is read back, so that no rename is under way during
  // the last check.
  writer.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(read_file(marker), json);
}

}  // namespace
