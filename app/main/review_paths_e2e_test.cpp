// Comments an older version left in the review log, in the real
// vantrel-app: one stored as "./src/m.c" or "src//m.c" is drawn on src/m.c
// and applied there; Apply on a suggestion stored on a path in a git folder
// writes nothing and leaves the comment open.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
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

// An add event as an older version wrote it, on line 1 of `file` as stored.
std::string planted_add(const std::string& id, const std::string& file, const std::string& first_line,
                        const std::string& suggestion) {
  return testing_support::planted_add_line({.id = id,
                                            .file = file,
                                            .first_line = first_line,
                                            .suggestion = suggestion,
                                            .target = "branch",
                                            .author = "older",
                                            .body = "planted on " + file});
}

class ReviewPathsApp : public LiveApp {
 protected:
  // The branch "feature" changes src/m.c; the work tree holds an untracked
  // folder ".GIT" that git lists. The log holds what `lines` plants.
  void start_with(const std::string& lines) {
    branch_changing(repo_, {{"src/m.c", "int m;\nint n;\n"}}, {{"src/m.c", "int m;\nint n;\nint more;\n"}});
    repo_.write(".GIT/config", "[core]\n\tx = 1\n");
    log_ = repo_.path() / ".git/vantrel/reviews/feature.jsonl";
    fs::create_directories(log_.parent_path());
    testing_support::write_file(log_, lines);
    start({repo_.path()});
  }
  // Presses the Apply button of comment `id`'s card.
  void press_apply(const std::string& id) {
    ASSERT_TRUE(wait_element("Apply-" + id)) << why("comment " + id + " offered Apply");
    click(*element("Apply-" + id));
  }
  fs::path log_;
};

// Stored as "./src/m.c" and "src//m.c": both cards are drawn in src/m.c's
// diff, and Apply writes src/m.c.
TEST_F(ReviewPathsApp, CommentsStoredInOtherSpellingsAreDrawnAndAppliedOnTheirFile) {
  start_with(planted_add("0dd001", "./src/m.c", "int m;", "int m2;") +
             planted_add("0dd002", "src//m.c", "int n;", "int n2;"));
  ASSERT_TRUE(wait_drawn([](const auto& b) { return b.contains("comment-0dd001") && b.contains("comment-0dd002"); }))
      << why("both cards were drawn in the diff");
  // src/m.c is the second file, after the untracked .GIT/config; the cards
  // are drawn in its diff, on the lines they name.
  ASSERT_TRUE(element("file-header-1")) << why("src/m.c's header was drawn");
  const fw::Bounds header = *element("file-header-1");
  const fw::Bounds diff = *element("diff-view");
  EXPECT_GT(element("comment-0dd001")->origin.y, header.origin.y);
  EXPECT_GE(element("comment-0dd001")->origin.x, diff.origin.x);
  EXPECT_GT(element("comment-0dd002")->origin.y, element("comment-0dd001")->origin.y);
  app_testing::save_window_picture(app_testing::window_picture(*x_, window_), "review-paths-spellings");

  ASSERT_NO_FATAL_FAILURE(press_apply("0dd001"));
  EXPECT_TRUE(wait_for([&] { return repo_.read("src/m.c") == "int m2;\nint n;\nint more;\n"; },
                       std::chrono::seconds(15)))
      << repo_.read("src/m.c");
  // The log's planted lines stay as they were written.
  EXPECT_EQ(testing_support::read_file(log_).rfind(planted_add("0dd001", "./src/m.c", "int m;", "int m2;"), 0), 0u);
  EXPECT_FALSE(crash_reported());
}

// A suggestion on ".GIT/config" is drawn on the untracked file's diff, but
// Apply writes nothing there and the comment stays open; the next Apply on
// src/m.c goes through, so the refused one had its turn.
TEST_F(ReviewPathsApp, ApplyOnAGitFolderPathWritesNothing) {
  start_with(planted_add("bad001", ".GIT/config", "[core]", "[core]\n\thooksPath = /some/dir") +
             planted_add("0dd001", "src/m.c", "int m;", "int m2;"));
  ASSERT_NO_FATAL_FAILURE(press_apply("bad001"));
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  app_testing::save_window_picture(app_testing::window_picture(*x_, window_), "review-paths-refused-apply");
  ASSERT_NO_FATAL_FAILURE(press_apply("0dd001"));
  ASSERT_TRUE(wait_for([&] { return repo_.read("src/m.c") == "int m2;\nint n;\nint more;\n"; },
                       std::chrono::seconds(15)))
      << why("the second suggestion was applied");
  EXPECT_EQ(repo_.read(".GIT/config"), "[core]\n\tx = 1\n");
  // Nothing was recorded for the refused one: no new place, no status.
  const std::string log = testing_support::read_file(log_);
  EXPECT_EQ(log.find("\"id\":\"bad001\"", log.find('\n') + 1), std::string::npos) << log;
  EXPECT_TRUE(element("Apply-bad001").has_value()) << "the refused comment stays open";
  EXPECT_FALSE(crash_reported());
}

}  // namespace
