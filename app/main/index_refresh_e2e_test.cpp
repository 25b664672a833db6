// The index's stale stat data in the real program: opened on a repository
// whose index no longer matches its files' times (as after a clone, a
// checkout or a build), the program shows the branch's rows, then writes the
// refreshed stat data back, as git's own status would, without loading its
// tab again for that write; an index lock held by another process is left
// alone and the index with it.


#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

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
  // Whether the index holds each tracked file's own time (git's listing).
  bool refreshed() const {
    const auto held = testing_support::index_mtimes(repo_);
    for (int i = 0; i < FILES; ++i) {
      const auto entry = held.find(name_of(i));
      const std::string own = testing_support::file_mtime(repo_, name_of(i));
      if (entry == held.end() || own.empty() || entry->second != own) return false;
    }
    return true;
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

// The committed changes (a diff of two commits, which reads no index), a
// branch made in a terminal (a metadata load and a reload), then the
// refresh of the stale stat data after that load: one status read for
// the load, one diff, and none for the refresh's write.
TEST_F(IndexRefresh, AMetadataLoadWritesTheRefreshedIndexAndNothingIsLoadedAgainForIt) {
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
  const std::size_t statuses = started(WHOLE_STATUS).size(), diffs = started(COMMITTED_DIFF).size();
  repo_.git({"branch", "made-in-a-terminal"});
  ASSERT_TRUE(wait_for([&] { return refreshed(); }, seconds(20))) << why("the refreshed index");
  // Time for the watcher's report of that write and anything it would start.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_TRUE(running());
  auto whole = started(WHOLE_STATUS);
  EXPECT_EQ(whole.size(), statuses + 1) << ::testing::PrintToString(whole) << "\nindex written by: " << index_writers();
  EXPECT_EQ(started(COMMITTED_DIFF).size(), diffs + 1);
  EXPECT_FALSE(fs::exists(repo_.path() / ".git" / "index.lock"));
  EXPECT_EQ(repo_.git({"status", "--porcelain"}), " M a.c\n");
  // A change made after it is still seen.
  repo_.write(name_of(3), "int f3 = 3;\n");
  repo_.git({"commit", "-qam", "f3"});
  ASSERT_TRUE(wait_for([&] { return element("file-header-1").has_value(); }, seconds(20))) << why(name_of(3));
}

TEST_F(IndexRefresh, AnIndexLockOfAnotherProcessIsLeftAloneWithTheIndex) {
  const fs::path index = repo_.path() / ".git" / "index";
  const fs::path lock = repo_.path() / ".git" / "index.lock";
  testing_support::write_file(lock, "held by another writer");
  const std::string bytes = testing_support::read_file(index);
  start({repo_.path()});
  ASSERT_TRUE(wait_element("file-header-0", seconds(30))) << why("the rows");
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_TRUE(running());
  EXPECT_EQ(testing_support::read_file(index), bytes);
  EXPECT_EQ(testing_support::read_file(lock), "held by another writer");
  EXPECT_FALSE(refreshed());
}

}  // namespace
