// The copy of the index that the program's reads are given, between whole
// runs of the built program: the stat data one run refreshed serve the next,
// and a copy that a process still reads outlives a sweep from a process that
// can't see it (another pid namespace, as a coding agent in a container has).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "git/index_copy.h"
#include "platform/process.h"
#include "testing/fixtures.h"
#include "testing/temp_repo.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempRepo;

constexpr int FILES = 20;

std::string name_of(int i) { return "src/f" + std::to_string(i) + ".c"; }

struct IndexCopyRuns : ::testing::Test {
  TempRepo r;
  fs::path git_dir() const { return r.path() / ".git"; }
  void SetUp() override {
    for (int i = 0; i < FILES; ++i) r.write(name_of(i), "int f" + std::to_string(i) + ";\n");
    r.commit_all("start");
    r.git({"branch", "-M", "main"});
    r.git({"checkout", "-q", "-b", "topic"});
    r.write(name_of(0), "int f0 = 0;\n");
    make_stale();
  }
  // Same bytes, other times, as a checkout or a build leaves them.
  void make_stale() const {
    for (int i = 1; i < FILES; ++i) ASSERT_TRUE(testing_support::set_file_time(r, name_of(i), 1'600'000'000 + i));
  }
  // Whether the given index file (the repository's own by default) holds
  // each touched file's own time, by git's listing.
  bool refreshed(const std::optional<fs::path>& file = std::nullopt) const {
    std::vector<std::string> touched;
    for (int i = 1; i < FILES; ++i) touched.push_back(name_of(i));
    return testing_support::index_holds_file_times(r, touched, file);
  }
  // The copies beside the index (their locks left out).
  std::vector<fs::path> copies() const {
    std::vector<fs::path> out;
    for (const auto& name : testing_support::index_side_files(git_dir()))
      if (!name.ends_with(".lock") && !name.ends_with(".hold")) out.push_back(git_dir() / name);
    return out;
  }
  // `vantrel -C <repo> status`, run under `wrapper` (words put before the
  // program), killed after a minute; its exit code and output.
  std::pair<int, std::string> status(const std::vector<std::string>& wrapper = {}) const {
    return vantrel({"status"}, wrapper);
  }
  // `vantrel -C <repo> <args>`, as status runs it.
  std::pair<int, std::string> vantrel(const std::vector<std::string>& args,
                                      const std::vector<std::string>& wrapper = {}) const {
    platform::Command cmd("timeout");
    cmd.args = {"60"};
    cmd.args.insert(cmd.args.end(), wrapper.begin(), wrapper.end());
    cmd.args.insert(cmd.args.end(), {VANTREL_EXE, "-C", r.path().string()});
    cmd.args.insert(cmd.args.end(), args.begin(), args.end());
    for (const char* name : {"VANTREL_AGENT", "CODEX_THREAD_ID", "CODEX_SANDBOX", "CLAUDECODE",
                             "CLAUDE_CODE_SESSION_ID", "AI_AGENT"})
      cmd.unset_env(name);
    cmd.set_env("VANTREL_NO_SKILL_CHECK", "1");
    auto out = platform::output(cmd);
    EXPECT_TRUE(out) << "vantrel did not start";
    if (!out) return {-1, {}};
    return {out->status.code, out->out + out->err};
  }
};

// A run on a stale index leaves the stat data it refreshed in the copy, for
// the next run, and the index as it was; the next run finds them there and
// adds no copy of its own.
TEST_F(IndexCopyRuns, TheStatDataOneRunRefreshedServeTheNext) {
  const std::string index = testing_support::read_file(git_dir() / "index");
  const auto first = status();
  ASSERT_EQ(first.first, 0) << first.second;
  ASSERT_EQ(copies().size(), 1u) << ::testing::PrintToString(testing_support::index_side_files(git_dir()));
  const fs::path copy = copies()[0];
  EXPECT_TRUE(refreshed(copy));
  EXPECT_FALSE(refreshed());
  EXPECT_EQ(testing_support::read_file(git_dir() / "index"), index);
  const auto second = status();
  ASSERT_EQ(second.first, 0) << second.second;
  EXPECT_EQ(second.second, first.second);
  EXPECT_EQ(copies(), std::vector<fs::path>{copy});
  EXPECT_EQ(testing_support::read_file(git_dir() / "index"), index);
}

// This process reads a copy; the index is replaced, and a run in a pid
// namespace of its own (where no process of this one's id exists) sweeps
// the copies of earlier indexes: the copy still read stays, and this
// process's reads through it see the index it holds. Once this process is
// done, the next such run removes it.
TEST_F(IndexCopyRuns, ACopyStillReadOutlivesASweepFromAnotherPidNamespace) {
  const std::vector<std::string> elsewhere = {"unshare", "--pid", "--fork", "--mount-proc"};
  {
    platform::Command probe("unshare");
    probe.args = {"--pid", "--fork", "--mount-proc", "true"};
    auto out = platform::output(probe);
    if (!out || out->status.code != 0) GTEST_SKIP() << "no pid namespace can be made here";
  }
  const std::string before = r.git({"--no-optional-locks", "status", "--porcelain"});
  fs::path held;
  {
    auto keep = git::keep_reading_index(git_dir());
    const git::Repo reading = git::with_reading_index(testing_support::repo_of(r));
    ASSERT_TRUE(reading.index_name);
    held = reading.index_name->path;
    r.git({"add", name_of(0)});
    for (int run = 0; run < 3; ++run) {
      SCOPED_TRACE(run);
      const auto swept = status(elsewhere);
      ASSERT_EQ(swept.first, 0) << swept.second;
      EXPECT_TRUE(fs::exists(held)) << "the copy still read was removed";
      auto out = git::run(reading, {"status", "--porcelain"});
      ASSERT_TRUE(out) << out.error().to_string();
      EXPECT_EQ(*out, before);
    }
  }
  const auto swept = status(elsewhere);
  ASSERT_EQ(swept.first, 0) << swept.second;
  EXPECT_FALSE(fs::exists(held));
  EXPECT_EQ(copies().size(), 1u) << ::testing::PrintToString(testing_support::index_side_files(git_dir()));
}

// The inode of a file, or 0.
ino_t inode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A lock beside the copy as a killed run leaves it, no process holding the
// copy: the next runs read the copy without waiting for the lock and without
// reading the index itself (git's diff of the work tree would write the stale
// stat data back there, under the index's own lock), and git refreshes the
// copy again.
TEST_F(IndexCopyRuns, ALockAKilledRunLeftBesideTheCopyIsClearedByTheNextRun) {
  struct Case {
    const char* name;
    bool copy_there;
    std::function<void(const fs::path& index, const fs::path& copy)> leave;
  };
  const std::vector<Case> cases = {
      {"killed between making the copy and putting it in place", false,
       [](const fs::path& index, const fs::path& copy) { fs::create_hard_link(index, copy.native() + ".lock"); }},
      {"a git killed while it wrote the refreshed copy", true,
       [](const fs::path&, const fs::path& copy) {
         testing_support::write_file(copy.native() + ".lock", testing_support::read_file(copy).substr(0, 100));
       }},
  };
  const fs::path index = git_dir() / "index";
  const auto first = status();
  ASSERT_EQ(first.first, 0) << first.second;
  ASSERT_EQ(copies().size(), 1u);
  const fs::path copy = copies()[0];
  const std::string bytes = testing_support::read_file(index);
  const ino_t inode = inode_of(index);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(copy);
    if (c.copy_there) fs::create_hard_link(index, copy);
    c.leave(index, copy);
    const auto run = status();
    ASSERT_EQ(run.first, 0) << run.second;
    EXPECT_EQ(run.second, first.second);
    const auto diff = vantrel({"diff", "-t", "unstaged"});
    ASSERT_EQ(diff.first, 0) << diff.second;
    EXPECT_EQ(copies(), std::vector<fs::path>{copy});
    EXPECT_FALSE(fs::exists(copy.native() + ".lock"));
    EXPECT_TRUE(refreshed(copy)) << "git did not refresh the copy";
    EXPECT_FALSE(fs::exists(git_dir() / "index.lock"));
    EXPECT_EQ(inode_of(index), inode) << "the index was written";
    EXPECT_TRUE(testing_support::read_file(index) == bytes) << "the index was rewritten";
  }
}

// While this process holds the copy (as the app does), a lock beside it
// that has stood for long was left by a killed git: a run reads a copy of
// the index under another name, which git refreshes and the next run finds,
// and the index is never written.
TEST_F(IndexCopyRuns, AStuckLockBesideACopyThatAProcessHoldsIsSteppedAroundByTheNextRun) {
  const fs::path index = git_dir() / "index";
  const std::string bytes = testing_support::read_file(index);
  const ino_t inode = inode_of(index);
  auto keep = git::keep_reading_index(git_dir());
  const git::Repo reading = git::with_reading_index(testing_support::repo_of(r));
  ASSERT_TRUE(reading.index_name);
  const fs::path held = reading.index_name->path, lock = held.native() + ".lock";
  testing_support::write_file(lock, "");
  const timespec long_ago[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, lock.c_str(), long_ago, 0), 0);
  const auto first = status();
  ASSERT_EQ(first.first, 0) << first.second;
  auto sorted = [](std::vector<fs::path> paths) {
    std::sort(paths.begin(), paths.end());
    return paths;
  };
  const std::vector<fs::path> now = sorted(copies());
  ASSERT_EQ(now.size(), 2u) << ::testing::PrintToString(testing_support::index_side_files(git_dir()));
  const fs::path stepped = now[0] == held ? now[1] : now[0];
  EXPECT_TRUE(refreshed(stepped)) << "git did not refresh the copy read";
  const auto second = status();
  ASSERT_EQ(second.first, 0) << second.second;
  EXPECT_EQ(second.second, first.second);
  EXPECT_EQ(sorted(copies()), now);
  EXPECT_TRUE(fs::exists(held));
  EXPECT_FALSE(fs::exists(git_dir() / "index.lock"));
  EXPECT_EQ(inode_of(index), inode) << "the index was written";
  EXPECT_TRUE(testing_support::read_file(index) == bytes) << "the index was rewritten";
}

}  // namespace
