/*
 * Checks the wording, buttons and follow-up jobs that discard_prompt picks for a job, given the
 * files in view. The files are plain models built in memory by file() and many(), so no repository
 * or window takes part. The tests compare titles, details and buttons as exact strings, so a
 * change of wording has to be made here too. The optional second job matters as well:
 * await_discard_answer sends it when button 1 is chosen.
 */
#include "diff_view/staging/discard_prompt.h"

#include <gtest/gtest.h>

#include "diff_view/staging/collectors.h"

namespace diff_view::staging {
namespace {

using model::DiffSource;
using model::FileModelPtr;
using DiscardFiles = stage::StagingJob::DiscardFiles;

FileModelPtr file(std::string path, bool untracked = false, DiffSource source = DiffSource::unstaged()) {
  auto f = std::make_shared<model::FileModel>();
  f->path = model::SharedText(std::move(path));
  f->untracked = untracked;
  f->source = source;
  return f;
}

const std::string HINT = "You can undo it (Ctrl+Z) until you discard something else.";

TEST(DiscardPrompt, OneFile) {
  const std::vector<FileModelPtr> files{file("src/new.rs", true), file("src/lib.rs"), file("src/lib.rs", false, DiffSource::staged())};
  auto deleting = discard_prompt(files, DiscardFiles{{"src/new.rs"}});
  ASSERT_TRUE(deleting);
  EXPECT_EQ(deleting->title, "Delete new.rs?");
  EXPECT_EQ(deleting->detail, "It's untracked, so discarding it deletes it. " + HINT);
  EXPECT_EQ(deleting->buttons, (std::vector<std::string>{"Delete", "Cancel"}));
  EXPECT_FALSE(deleting->second);

  // The staged copy of the same path is not counted.
  auto tracked = discard_prompt(files, DiscardFiles{{"src/lib.rs"}});
  ASSERT_TRUE(tracked);
  EXPECT_EQ(tracked->title, "Discard changes to lib.rs?");
  EXPECT_EQ(tracked->detail, "Its unstaged changes will be lost; anything staged stays. " + HINT);
  EXPECT_EQ(tracked->buttons, (std::vector<std::string>{"Discard", "Cancel"}));

  // Control characters in a name show as symbols.
  const std::vector<FileModelPtr> odd{file("a\tb")};
  // The job names the file by its raw path, tab included; the title swaps the tab for U+21E5.
  EXPECT_EQ(discard_prompt(odd, DiscardFiles{{"a\tb"}})->title, "Discard changes to a\u21E5b?");

  // Nothing to discard: no prompt.
  EXPECT_FALSE(discard_prompt(files, DiscardFiles{{"elsewhere.txt"}}));
  EXPECT_FALSE(discard_prompt({}, DiscardFiles{{"src/lib.rs"}}));
  // All is a request that gets no prompt, and a DiscardLines without files has no lines to count.
  EXPECT_FALSE(discard_prompt(files, stage::StagingJob::All{}));
  EXPECT_FALSE(discard_prompt(files, stage::StagingJob::DiscardLines{}));
}

// `untracked` untracked files, `in_build` of them under build/ and
// `in_gen` of those under build/gen/, then `tracked` tracked files.
std::vector<FileModelPtr> many(int untracked, int in_build, int in_gen, int tracked, int spread = 0) {
  std::vector<FileModelPtr> out;
  for (int i = 0; i < untracked; ++i) {
    std::string path;
    // A spread deals the files out in turn and leaves in_build and in_gen unused: with 2, d0 gets
    // the even numbers and d1 the odd ones.
    if (spread) {
      path = "d" + std::to_string(i % spread) + "/f" + std::to_string(i);
    } else if (i < in_gen) {
      // in_gen is counted within in_build: many(30, 25, 16, 0) puts 16 files in build/gen/, 9 in
      // build/o0/ to build/o2/ and 5 at the top.
      path = "build/gen/g" + std::to_string(i);
    } else if (i < in_build) {
      // Three subfolders keep each of them below half: 25 files split 9, 8 and 8, so out of 30
      // only build/ itself holds more than 15.
      path = "build/o" + std::to_string(i % 3) + "/b" + std::to_string(i);
    } else {
      path = "top" + std::to_string(i);
    }
    out.push_back(file(path, true));
  }
  for (int i = 0; i < tracked; ++i) out.push_back(file("src/t" + std::to_string(i) + ".c"));
  return out;
}

TEST(DiscardPrompt, DiscardAllWithTheFolderHoldingMostUntrackedFiles) {
  struct Case {
    const char* name;
    std::vector<FileModelPtr> files;
    std::string detail;
    bool keep_button;
  };
  // For 30 untracked files, over half means at least 16. In the second case build/ has 25 and
  // build/gen/ 16, both enough, and the deeper folder is named. The 19 files share build/ yet get
  // no folder sentence, as they are too few.
  const Case cases[] = {
      {"mixed, build/", many(30, 25, 0, 2),
       "Unstaged changes to 2 files will be lost, and 30 untracked files deleted. 25 of them are in build/.", true},
      {"the longest folder over half", many(30, 25, 16, 0),
       "30 untracked files will be deleted. 16 of them are in build/gen/.", false},
      {"19 untracked: no folder sentence", many(19, 19, 0, 0), "19 untracked files will be deleted.", false},
      {"20 spread thinly", many(20, 0, 0, 0, 2), "20 untracked files will be deleted.", false},
      {"tracked only", many(0, 0, 0, 3), "Unstaged changes to 3 files will be lost.", false},
  };
  for (const Case& c : cases) {
    DiscardFiles job;
    for (const auto& f : c.files) job.paths.push_back(f->path.str());
    auto p = discard_prompt(c.files, job);
    ASSERT_TRUE(p) << c.name;
    EXPECT_EQ(p->title, "Discard all unstaged changes?") << c.name;
    EXPECT_EQ(p->detail, c.detail + " " + HINT) << c.name;
    EXPECT_EQ(p->buttons.size(), c.keep_button ? 3u : 2u) << c.name;
    // The button and the second job must come together: without a second job, index 1 has to be
    // Cancel.
    EXPECT_EQ(p->second.has_value(), c.keep_button) << c.name;
  }
  // 20 spread over two folders: each holds 10, exactly half, which is not more.
  const auto spread = many(20, 0, 0, 0, 2);
  // These views borrow the path strings of spread, which has to outlive them.
  std::vector<std::string_view> paths;
  for (const auto& f : spread) paths.push_back(f->path.view());
  EXPECT_FALSE(folder_holding_most(paths));
}

TEST(DiscardPrompt, KeepUntrackedFilesSendsOnlyTheTrackedOnes) {
  auto files = many(30, 25, 0, 2);
  files.push_back(file("moved.txt"));
  // Makes moved.txt a rename of was.txt, so one tracked file stands for two paths.
  files.back()->old_path = model::SharedText(std::string("was.txt"));
  DiscardFiles job{discard_all_paths(files)};
  auto p = discard_prompt(files, job);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->buttons, (std::vector<std::string>{"Discard", "Keep untracked files", "Cancel"}));
  EXPECT_EQ(std::get<DiscardFiles>(p->job).paths, job.paths);
  ASSERT_TRUE(p->second);
  // The renamed file's old path stays with it.
  EXPECT_EQ(std::get<DiscardFiles>(*p->second).paths,
            (std::vector<std::string>{"src/t0.c", "src/t1.c", "moved.txt", "was.txt"}));
}

TEST(DiscardPrompt, LinesAndConflictMarkers) {
  stage::StagingJob::DiscardLines two;
  // The prompt needs just the number of lines, so their contents are left at the defaults: 3 + 2
  // gives the 5 in the title.
  two.files.push_back({"a/x.txt", std::vector<stage::PickedLine>(3), false});
  two.files.push_back({"b/y.txt", std::vector<stage::PickedLine>(2), false});
  const std::vector<FileModelPtr> files{file("a/x.txt"), file("b/y.txt")};
  auto p = discard_prompt(files, two);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->title, "Discard 5 changed lines?");
  EXPECT_EQ(p->detail, "They'll be taken out of 2 files. " + HINT);
  EXPECT_EQ(p->buttons, (std::vector<std::string>{"Discard", "Cancel"}));

  // With one file and one line left, the title turns singular and the detail names the file in
  // place of a count.
  two.files.resize(1);
  two.files[0].lines.resize(1);
  p = discard_prompt(files, two);
  EXPECT_EQ(p->title, "Discard 1 changed line?");
  EXPECT_EQ(p->detail, "They'll be taken out of x.txt. " + HINT);

  p = discard_prompt(files, stage::StagingJob::RedoConflict{"a/x.txt"});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->title, "Restore the conflict markers in x.txt?");
  EXPECT_EQ(p->detail, "Your edits to it will be lost, and its markers made afresh from both sides. " + HINT);
  EXPECT_EQ(p->buttons, (std::vector<std::string>{"Restore", "Cancel"}));
}

}  // namespace
}  // namespace diff_view::staging
