// The index's stale stat data in the real program: opened on a repository
// whose index no longer matches its files' times (as after a clone, a
// checkout or a build), the program shows the branch's rows at once and
// keeps the refreshed stat data in its own copy of the index, never in the
// index itself; beside a person's git run in a terminal it takes the index
// lock no more often than that git alone does, and an index lock held by
// another process is left alone and the index with it.


#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "testing/fixtures.h"
#include "testing/live_app.h"
#include "testing/temp_repo.h"

namespace {

using app_testing::LiveApp;
using app_testing::wait_for;
using testing_support::TempDir;
namespace fs = std::filesystem;
using std::chrono::seconds;

constexpr int FILES = 30;

std::string name_of(int i) { return "src/f" + std::to_string(i) + ".c"; }

class IndexRefresh : public LiveApp {
 protected:
  TempDir trace_dir_;
  fs::path trace_ = trace_dir_.path() / "git.trace";

  void SetUp() override {
    LiveApp::SetUp();
    if (IsSkipped()) return;
    std::map<std::string, std::string> base{{"a.c", "int a;\n"}}, feature{{"a.c", "int a = 1;\n"}};
    for (int i = 0; i < FILES; ++i) base[name_of(i)] = feature[name_of(i)] = "int f" + std::to_string(i) + ";\n";
    branch_changing(repo_, base, feature);
    repo_.write("a.c", "int a = 2;\n");
    make_stale();
    ASSERT_FALSE(refreshed());
    // Git's own record of every command the program starts.
    env_.emplace_back("GIT_TRACE2_EVENT", trace_.string());
  }
  // Same bytes, other times: the index's stat data no longer matches.
  void make_stale() const {
    static long at = 1'600'000'000L;
    at += 1000;
    for (int i = 0; i < FILES; ++i) ASSERT_TRUE(testing_support::set_file_time(repo_, name_of(i), at + i));
  }
  fs::path git_dir() const { return repo_.path() / ".git"; }
  // The index file as it stands: its bytes and its time.
  std::pair<std::string, fs::file_time_type> index_file() const {
    return {testing_support::read_file(git_dir() / "index"), fs::last_write_time(git_dir() / "index")};
  }
  // Whether the given index file (the repository's own by default) holds each
  // tracked file's own time (git's listing).
  bool refreshed(const std::optional<fs::path>& file = std::nullopt) const {
    std::vector<std::string> paths;
    for (int i = 0; i < FILES; ++i) paths.push_back(name_of(i));
    return testing_support::index_holds_file_times(repo_, paths, file);
  }
  // The start records of the git commands the program started whose
  // argument list holds this text.
  std::vector<std::string> started(const std::string& args) const {
    std::string text = fs::exists(trace_) ? testing_support::read_file(trace_) : std::string();
    std::vector<std::string> out;
    for (std::size_t at = 0; (at = text.find("\"event\":\"start\"", at)) != std::string::npos; ++at) {
      std::size_t end = text.find('\n', at);
      std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
      if (line.find(args) != std::string::npos) out.push_back(line);
    }
    return out;
  }
  // The arguments of the traced git commands that wrote the index.
  std::string index_writers() const {
    std::string text = fs::exists(trace_) ? testing_support::read_file(trace_) : std::string();
    std::map<std::string, std::string> argv;
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(at, end - at);
      at = end + 1;
      std::size_t sid = line.find("\"sid\":\"");
      if (sid == std::string::npos) continue;
      std::string id = line.substr(sid + 7, line.find('"', sid + 7) - sid - 7);
      if (line.find("\"event\":\"start\"") != std::string::npos) argv[id] = line.substr(line.find("\"argv\""));
      if (line.find("\"label\":\"do_write_index\"") != std::string::npos &&
          line.find("region_enter") != std::string::npos)
        out += "\n  " + argv[id];
    }
    return out;
  }
};

// A whole status read: the list ends there.
constexpr const char* WHOLE_STATUS = R"("status","--porcelain","-z","--untracked-files=all"])";
// A patch run of the diff (the first run of a long one lists its files first).
constexpr const char* COMMITTED_DIFF = R"("--no-color","--no-ext-diff")";

// The copies of the index beside it (their locks left out).
std::vector<fs::path> copies_in(const fs::path& git_dir) {
  std::vector<fs::path> out;
  for (const auto& name : testing_support::index_side_files(git_dir))
    if (!name.ends_with(".lock") && !name.ends_with(".hold")) out.push_back(git_dir / name);
  return out;
}

// The committed changes (a diff of two commits, which reads no index), a
// branch made in a terminal (a metadata load and a reload) over stale stat
// data: one status read for the load, one diff, the index left as it was,
// and the refreshed stat data in the program's copy for the next read.
TEST_F(IndexRefresh, AMetadataLoadLeavesTheIndexAsItWasAndKeepsTheRefreshInItsCopy) {
  start({repo_.path()});
  ASSERT_TRUE(wait_element("file-header-0", seconds(30))) << why("the rows");
  // The scope bar's chips move while the first loads come in: the chip is
  // pressed once it has stayed in place, again if the menu did not open.
  bool menu = false;
  for (int attempt = 0; attempt < 3 && !menu; ++attempt) {
    ASSERT_TRUE(wait_still("scope-changes")) << why("a still changes chip");
    click(*element("scope-changes"));
    menu = wait_element("changes-Committed", seconds(5));
  }
  ASSERT_TRUE(menu) << why("the changes menu");
  click(*element("changes-Committed"));
  ASSERT_TRUE(wait_drawn([](const auto& b) { return !b.contains("changes-menu") && b.contains("file-header-0"); }))
      << why("the committed changes");
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  make_stale();
  ASSERT_FALSE(refreshed());
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the tab's read of the new times
  const auto before = index_file();
  const std::size_t statuses = started(WHOLE_STATUS).size(), diffs = started(COMMITTED_DIFF).size();
  repo_.git({"branch", "made-in-a-terminal"});
  ASSERT_TRUE(wait_for([&] { return started(WHOLE_STATUS).size() > statuses; }, seconds(20))) << why("the status read");
  // Time for that read, and for anything a write of the index would start.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  ASSERT_TRUE(running());
  auto whole = started(WHOLE_STATUS);
  EXPECT_EQ(whole.size(), statuses + 1) << ::testing::PrintToString(whole) << "\nindex written by: " << index_writers();
  EXPECT_EQ(started(COMMITTED_DIFF).size(), diffs + 1);
  EXPECT_TRUE(index_file() == before) << "the index was written by: " << index_writers();
  EXPECT_FALSE(refreshed());
  const auto copies = copies_in(git_dir());
  ASSERT_EQ(copies.size(), 1u) << ::testing::PrintToString(testing_support::index_side_files(git_dir()));
  EXPECT_TRUE(refreshed(copies[0]));
  EXPECT_FALSE(fs::exists(git_dir() / "index.lock"));
  EXPECT_EQ(repo_.git({"status", "--porcelain"}), " M a.c\n");
  // A change made after it is still seen.
  repo_.write(name_of(3), "int f3 = 3;\n");
  repo_.git({"commit", "-qam", "f3"});
  ASSERT_TRUE(wait_for([&] { return element("file-header-1").has_value(); }, seconds(20))) << why(name_of(3));
}

// The creations of the index lock in a git dir, seen by inotify.
class LockWatch {
 public:
  explicit LockWatch(const fs::path& git_dir) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0 && ::inotify_add_watch(fd_, git_dir.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~LockWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  LockWatch(const LockWatch&) = delete;
  LockWatch& operator=(const LockWatch&) = delete;
  bool ok() const { return fd_ >= 0; }
  // Reads what came in so far; the number of creations of "index.lock" since
  // the watch began, or -1 when events were lost.
  int created() {
    alignas(inotify_event) char buffer[1 << 16];
    for (;;) {
      ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (char* at = buffer; at < buffer + n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(at);
        if (e->mask & IN_Q_OVERFLOW) lost_ = true;
        if (e->len > 0 && std::string_view(e->name) == "index.lock" && (e->mask & IN_CREATE)) ++count_;
        at += sizeof(inotify_event) + e->len;
      }
    }
    return lost_ ? -1 : count_;
  }

 private:
  int fd_ = -1;
  int count_ = 0;
  bool lost_ = false;
};

// A person's loop in a terminal: edit a file, stage it, reset hard, with a
// pause after each round for whatever the program does about it. The index
// lock's creations meanwhile (and for a while after), and the rounds whose
// git failed, with git's message.
struct LoopSeen {
  int locks = -1;
  int failed = 0;
  std::string errors;
};

LoopSeen persons_loop(const testing_support::TempRepo& repo, int rounds) {
  LoopSeen seen;
  LockWatch watch(repo.path() / ".git");
  EXPECT_TRUE(watch.ok());
  if (!watch.ok()) return seen;
  for (int i = 0; i < rounds; ++i) {
    repo.write("a.c", "int a = " + std::to_string(100 + i) + ";\n");
    for (std::vector<std::string> args : {std::vector<std::string>{"add", "a.c"}, {"reset", "-q", "--hard"}}) {
      int code = 0;
      std::string err;
      testing_support::git_in(repo.path(), args, true, &code, &err);
      if (code != 0) {
        ++seen.failed;
        seen.errors += err;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    if (watch.created() < 0) return seen;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  seen.locks = watch.created();
  return seen;
}

// The person's git alone, then beside the program left open on the same
// repository: with the program the index lock is created no more often, and
// none of the person's commands fails; the program still shows the branch.
TEST_F(IndexRefresh, ThePersonsGitMeetsTheIndexLockNoMoreOftenWithTheProgramOpen) {
  constexpr int ROUNDS = 20;
  const LoopSeen alone = persons_loop(repo_, ROUNDS);
  ASSERT_GE(alone.locks, 2 * ROUNDS) << "git alone: " << alone.errors;
  ASSERT_EQ(alone.failed, 0) << alone.errors;
  make_stale();
  start({repo_.path()});
  ASSERT_TRUE(wait_element("file-header-0", seconds(30))) << why("the rows");
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));  // the opening's reads
  const LoopSeen beside = persons_loop(repo_, ROUNDS);
  RecordProperty("index_locks_alone", alone.locks);
  RecordProperty("index_locks_beside_the_program", beside.locks);
  ASSERT_TRUE(running());
  EXPECT_GE(beside.locks, 0) << "events were lost";
  EXPECT_LE(beside.locks, alone.locks) << "index written by: " << index_writers();
  EXPECT_EQ(beside.failed, 0) << beside.errors;
  EXPECT_FALSE(fs::exists(git_dir() / "index.lock"));
  EXPECT_TRUE(element("file-header-0").has_value()) << why("the rows after the loop");
}

// Runs of the command-line tool in a pid namespace of their own, where the
// program's process id names no process, as a coding agent in a container
// with the repository mounted runs it: they leave the program's copy alone,
// and the program's next read of the work tree shows what git shows.
TEST_F(IndexRefresh, RunsOfTheToolInAnotherPidNamespaceLeaveTheProgramsCopyAlone) {
  const std::vector<std::string> elsewhere = {"timeout", "60", "unshare", "--pid", "--fork", "--mount-proc",
                                              VANTREL_EXE, "-C", repo_.path().string(), "status"};
  {
    platform::Command probe("unshare");
    probe.args = {"--pid", "--fork", "--mount-proc", "true"};
    auto out = platform::output(probe);
    if (!out || out->status.code != 0) GTEST_SKIP() << "no pid namespace can be made here";
  }
  start({repo_.path()});
  ASSERT_TRUE(wait_element("file-header-0", seconds(30))) << why("the rows");
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the opening's reads
  const auto copies = copies_in(git_dir());
  ASSERT_EQ(copies.size(), 1u) << ::testing::PrintToString(testing_support::index_side_files(git_dir()));
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    platform::Command cmd(elsewhere[0]);
    cmd.args.assign(elsewhere.begin() + 1, elsewhere.end());
    cmd.set_env("VANTREL_NO_SKILL_CHECK", "1");
    cmd.unset_env("VANTREL_AGENT");
    auto out = platform::output(cmd);
    ASSERT_TRUE(out && out->status.code == 0) << (out ? out->err : std::string("did not start"));
    EXPECT_TRUE(fs::exists(copies[0])) << "the program's copy was removed";
  }
  // A branch made in a terminal: the tab reads the whole status and the diff
  // of the work tree again, and sees the one file git sees changed, not every
  // tracked file untracked.
  const std::size_t statuses = started(WHOLE_STATUS).size();
  repo_.git({"branch", "made-in-a-terminal"});
  ASSERT_TRUE(wait_for([&] { return started(WHOLE_STATUS).size() > statuses; }, seconds(20))) << why("the status read");
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_TRUE(running());
  EXPECT_EQ(repo_.git({"--no-optional-locks", "status", "--porcelain"}), " M a.c\n");
  EXPECT_TRUE(element("file-header-0").has_value()) << why("the rows after the runs");
  EXPECT_FALSE(element("file-header-1").has_value()) << why("one file changed");
  EXPECT_TRUE(fs::exists(copies[0]));
}

TEST_F(IndexRefresh, AnIndexLockOfAnotherProcessIsLeftAloneWithTheIndex) {
  const fs::path lock = git_dir() / "index.lock";
  testing_support::write_file(lock, "held by another writer");
  const auto before = index_file();
  start({repo_.path()});
  ASSERT_TRUE(wait_element("file-header-0", seconds(30))) << why("the rows");
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_TRUE(running());
  EXPECT_TRUE(index_file() == before) << "the index was written";
  EXPECT_EQ(testing_support::read_file(lock), "held by another writer");
  EXPECT_FALSE(refreshed());
}

}  // namespace
