// Jumps to a file in the diff view: the header comes to the top also for the
// last, short files, the scroll goes back to its usual limit once the reader
// scrolls up, and the file being read is the one at the top, a sliver of the
// one before it left aside.

#include <gtest/gtest.h>

#include <chrono>

#include "diff_view/actions.h"
#include "diff_view/diff_view.h"
#include "diff_view/testing/diff_models.h"
#include "diff_view/wheel.h"
#include "testing/temp_repo.h"

namespace {

using diff_view::Cx;
using diff_view::DiffView;
using diff_view::RevealTarget;

class FileJump : public ::testing::Test {
 protected:
  fw::App app;
  fw::Entity<DiffView> view;
  testing_support::TempRepo repo;

  // Two files of 200 changed lines, then two of one line each.
  void SetUp() override {
    app.set_global(state::Settings{});
    view = diff_view::new_diff_view(app);
    for (const char* f : {"a.txt", "b.txt", "c.txt", "d.txt"}) repo.write(f, "old\n");
    const std::string from = repo.commit_all("first");
    repo.write("a.txt", diff_view_testing::numbered_lines(200));
    repo.write("b.txt", diff_view_testing::numbered_lines(200));
    repo.write("c.txt", "new c\n");
    repo.write("d.txt", "new d\n");
    const std::string to = repo.commit_all("second");
    auto m = diff_view_testing::load_diff(repo, from, to, 3);
    view.update(app, [&](DiffView& v, Cx& cx) {
      v.viewport = {800, 600};
      diff_view::set_model(v, cx, m, {}, false);
    });
  }
  template <class F>
  void with(F&& f) {
    view.update(app, [&](DiffView& v, Cx& cx) { f(v, cx); });
  }
  const DiffView& state() { return view.read(app); }
  double header_top(std::size_t file) { return state().rows->top(state().rows->file_first_row[file]); }
  double usual_limit() { return state().rows->total_height() - 300; }
  // Smooth-scroll steps until the scroll arrives (at most two seconds of frames).
  void settle() {
    auto now = std::chrono::steady_clock::now();
    for (int i = 0; i < 240; ++i) {
      bool running = false;
      with([&](DiffView& v, Cx&) { running = diff_view::smooth_scroll_step(v, now); });
      if (!running) return;
      now += std::chrono::milliseconds(8);
    }
    ADD_FAILURE() << "the scroll never arrived";
  }
};

TEST_F(FileJump, TheLastShortFilesComeToTheTopAndTheLimitComesBackAfter) {
  ASSERT_EQ(state().model->files.size(), 4u);
  ASSERT_GT(header_top(2), usual_limit()) << "c.txt's header lies past the usual limit";
  struct Case {
    std::size_t file;
    bool by_key;  // a file jump with the keys, else a reveal
  };
  for (const Case c : {Case{3, false}, Case{2, false}, Case{0, false}, Case{3, true}}) {
    SCOPED_TRACE("file " + std::to_string(c.file) + (c.by_key ? " by key" : " revealed"));
    if (c.by_key) {
      const double before = header_top(c.file - 1);
      with([&](DiffView& v, Cx&) {
        v.scroll_y = before;
        v.scroll_target.reset();
      });
      with([](DiffView& v, Cx& cx) { diff_view::jump_to_file(v, cx, true); });
    } else {
      with([&](DiffView& v, Cx&) {
        ASSERT_TRUE(diff_view::reveal_target(v, RevealTarget::file(v.model->files[c.file]->path)));
      });
    }
    EXPECT_DOUBLE_EQ(state().scroll_target.value_or(-1), header_top(c.file));
    settle();
    EXPECT_DOUBLE_EQ(state().scroll_y, header_top(c.file));
    EXPECT_EQ(diff_view::file_at_top(state()), std::optional<std::uint64_t>(c.file));
  }

  // The wheel down goes no further than that header; up, within the usual
  // limit, the limit is the usual one again.
  with([](DiffView& v, Cx&) { diff_view::apply_wheel(v, fw::ScrollDelta::px({0, -500}), {}, 20); });
  EXPECT_DOUBLE_EQ(state().scroll_y, header_top(3));
  with([&](DiffView& v, Cx&) { diff_view::apply_wheel(v, fw::ScrollDelta::px({0, 400}), {}, 20); });
  ASSERT_LT(state().scroll_y, usual_limit());
  settle();
  EXPECT_DOUBLE_EQ(diff_view::scroll_limit(state()), usual_limit());
  with([](DiffView& v, Cx&) { diff_view::apply_wheel(v, fw::ScrollDelta::px({0, -5000}), {}, 20); });
  EXPECT_DOUBLE_EQ(state().scroll_y, usual_limit());
}

TEST_F(FileJump, ASliverOfTheFileAboveIsNotTheFileBeingRead) {
  const double b = header_top(1);
  struct Case {
    double y;
    std::optional<std::uint64_t> file;
  };
  // The row height is 20: less than half a row of a.txt left is a sliver.
  for (const Case c : {Case{0, 0}, Case{b - 40, 0}, Case{b - 11, 0}, Case{b - 9, 1}, Case{b - 3, 1}, Case{b, 1},
                       Case{b + 30, 1}}) {
    with([&](DiffView& v, Cx&) { v.scroll_y = c.y; });
    EXPECT_EQ(diff_view::file_at_top(state()), c.file) << "at " << c.y << ", b.txt's header at " << b;
  }
}

}  // namespace
