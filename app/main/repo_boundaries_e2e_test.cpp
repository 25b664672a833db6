// In the real vantrel-app: a suggestion that another writer left in the
// review log on a path git refuses as invalid (".git.", which reads as the
// git folder on other file systems) is drawn on that untracked file, but its
// Apply writes nothing and records nothing, and the comment stays open; the
// next Apply, on a file of the work tree, goes through.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "testing/fixtures.h"
#include "testing/live_app.h"
#include "testing/temp_repo.h"
#include "testing/x_session.h"

namespace {

namespace fs = std::filesystem;
using app_testing::LiveApp;
using app_testing::wait_for;

std::string planted_add(const std::string& id, const std::string& file, const std::string& first_line,
                        const std::string& suggestion) {
  return testing_support::planted_add_line(
      {.id = id, .file = file, .first_line = first_line, .suggestion = suggestion, .target = "branch",
       .body = "planted on " + file});
}

class RepoBoundariesApp : public LiveApp {};

TEST_F(RepoBoundariesApp, ApplyOnAnInvalidPathWritesNothing) {
  branch_changing(repo_, {{"src/m.c", "int m;\nint n;\n"}}, {{"src/m.c", "int m;\nint n;\nint more;\n"}});
  repo_.write(".git.", "[core]\n\tx = 1\n");
  const fs::path log = repo_.path() / ".git/vantrel/reviews/feature.jsonl";
  fs::create_directories(log.parent_path());
  testing_support::write_file(log, planted_add("bad001", ".git.", "[core]", "[core]\n\thooksPath = /some/dir") +
                                       planted_add("0dd001", "src/m.c", "int m;", "int m2;"));
  start({repo_.path()});

  ASSERT_TRUE(wait_element("Apply-bad001")) << why("the planted comment's card was drawn");
  click(*element("Apply-bad001"));
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  app_testing::save_window_picture(app_testing::window_picture(*x_, window_), "repo-boundaries-refused-apply");
  ASSERT_TRUE(wait_element("Apply-0dd001")) << why("the good comment's card was drawn");
  click(*element("Apply-0dd001"));
  ASSERT_TRUE(wait_for([&] { return repo_.read("src/m.c") == "int m2;\nint n;\nint more;\n"; },
                       std::chrono::seconds(15)))
      << why("the second suggestion was applied");
  EXPECT_EQ(repo_.read(".git."), "[core]\n\tx = 1\n");
  const std::string logged = testing_support::read_file(log);
  EXPECT_EQ(logged.find("\"id\":\"bad001\"", logged.find('\n') + 1), std::string::npos) << logged;
  EXPECT_TRUE(element("Apply-bad001").has_value()) << "the refused comment stays open";
  EXPECT_FALSE(crash_reported());
}

}  // namespace
