// Apply on a comment card with a suggested change: the card's button asks
// for Apply, and the tab's write of it (the review library's apply) leaves
// the work tree exactly as `vantrel apply` leaves a copy of the repository.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "diff_view/comments/comment_card.h"
#include "review/comment_ops.h"
#include "review/store.h"
#include "target/resolve.h"
#include "testing/fixtures.h"
#include "testing/temp_repo.h"
#include "ui/testing/view_harness.h"

namespace comments = diff_view::comments;

namespace {

TEST(CommentCardApply, ChangesTheFileAsTheCommandLineToolDoes) {
  const char* exe = VANTREL_EXE;  // the built command-line tool
  testing_support::TempRepo repo;
  repo.write("src/a.txt", "one\n\ttwo\r\nthree\nfour\n");
  repo.commit_all("base");
  repo.write("src/a.txt", "one\n\ttwo\r\nthree\nfour\nfive\n");
  git::Repo r = git::Repo::open(repo.path()).value();
  auto resolved = target::resolve(target::Target::worktree(), r);
  ASSERT_TRUE(resolved) << resolved.error().to_string();
  auto store = review::ReviewStore::for_target(r, resolved->target);
  review::NewComment add;
  add.file = "src/a.txt";
  add.line = 2;
  add.end_line = 3;
  add.body = "Simpler";
  add.suggestion = "TWO\nTHREE\n";
  auto comment = review::add_comment(store, r, *resolved, add);
  ASSERT_TRUE(comment) << comment.error().to_string();

  // The twin the command-line tool applies in.
  testing_support::TempDir twin_dir;
  const std::filesystem::path twin = twin_dir.path() / "twin";
  std::filesystem::copy(repo.path(), twin, std::filesystem::copy_options::recursive);

  model::PlacedComment placed;
  placed.file = 0;
  placed.line = 1;
  placed.comment = *comment;
  placed.range = {comment->line, comment->end_line};
  std::vector<std::pair<std::string, comments::CardAction>> asked;
  {
    ui::testing::ViewHarness h(
        [&](fw::Window&, fw::Context<ui::testing::Probe>&) {
          comments::CommentCardInput in{placed};
          in.width = 600;
          in.action = [&](const std::string& id, comments::CardAction a, fw::Window&, fw::App&) {
            asked.emplace_back(id, a);
          };
          return fw::div().child(comments::comment_card(in)).into_element();
        },
        {700, 400});
    h.window->record_element_bounds(true);
    h.frame();
    auto b = h.window->element_bounds("Apply-" + comment->id);
    ASSERT_TRUE(b);
    fw::Point p{b->left() + b->size.width / 2, b->top() + b->size.height / 2};
    h.move(p);
    h.frame();
    h.down(p);
    h.up(p);
  }
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].first, comment->id);
  EXPECT_EQ(asked[0].second, comments::CardAction::Apply);

  // The tab's write.
  ASSERT_TRUE(review::apply_suggestion(store, r, asked[0].first, false));
  // The command-line tool on the twin.
  const std::string cmd = "cd '" + twin.string() + "' && '" + exe + "' apply " + comment->id + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  EXPECT_EQ(repo.read("src/a.txt"), testing_support::read_file(twin / "src/a.txt"));
  EXPECT_NE(repo.read("src/a.txt").find("TWO"), std::string::npos);
  EXPECT_NE(repo.read("src/a.txt"), "one\n\ttwo\r\nthree\nfour\nfive\n");
}

}  // namespace
