// The lines of a stage the tab could not take, selected again in the diff:
// in the copy of the file they came from, whole, on the side the layout
// draws them on.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diff_view/input/testing/diff_pane.h"
#include "diff_view/input/text_ops.h"
#include "diff_view/staging/testing/worktree_review.h"
#include "repo_view/events.h"
#include "testing/temp_repo.h"

namespace {

using diff::LineKind;
using model::DiffSource;
using staging_testing::file_index;
using staging_testing::line_of;
using Side = diff_view::SelectionSide;

std::string numbered(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += "int line_" + std::to_string(i) + ";\n";
  return out;
}

// The staged copy inserts three lines before line 100; the unstaged copy two
// more after the first of them and removes line 150: the unstaged copy's
// added lines are new lines 101 and 102, as two of the staged copy's are.
TEST(PickedAgain, TheLinesOfTheirOwnCopyOnTheLayoutsSide) {
  testing_support::TempRepo r;
  const std::string base = numbered(1, 200);
  r.write("c.c", base);
  r.commit_all("base");
  std::string index = base;
  index.replace(index.find("int line_100;"), 0, "int staged_a1;\nint staged_a2;\nint staged_a3;\n");
  r.write("c.c", index);
  r.git({"add", "c.c"});
  std::string work = index;
  work.replace(work.find("int staged_a2;"), 0, "int work_b1;\nint work_b2;\n");
  work.erase(work.find("int line_150;\n"), 14);
  r.write("c.c", work);
  // git's numbers: the added lines, and line 150 of HEAD as line 153 of the index.
  const std::string diff = r.git({"diff", "-U0", "--", "c.c"});
  ASSERT_NE(diff.find("@@ -100,0 +101,2 @@"), std::string::npos) << diff;
  ASSERT_NE(diff.find("@@ -153 +154,0 @@"), std::string::npos) << diff;

  const auto m = staging_testing::load_worktree(r);
  const std::size_t staged = file_index(*m, "c.c", DiffSource::staged());
  const std::size_t unstaged = file_index(*m, "c.c", DiffSource::unstaged());
  const stage::PickedLine b1{"int work_b1;", 101, LineKind::add}, b2{"int work_b2;", 102, LineKind::add};
  const stage::PickedLine gone{"int line_150;", 153, LineKind::del};
  const stage::PickedLine a2{"int staged_a2;", 101, LineKind::add};

  struct Case {
    const char* name;
    std::vector<stage::PickedLine> lines;
    bool from_staged;
    state::DiffLayout layout;
    std::size_t file;
    std::string first, last;
    Side side;
  };
  const std::vector<Case> cases = {
      {"added lines, unified", {b1, b2}, false, state::DiffLayout::Unified, unstaged, "int work_b1;", "int work_b2;",
       Side::Both},
      {"added lines, split", {b1, b2}, false, state::DiffLayout::Split, unstaged, "int work_b1;", "int work_b2;",
       Side::New},
      {"a removed line, split", {gone}, false, state::DiffLayout::Split, unstaged, "int line_150;", "int line_150;",
       Side::Old},
      {"both kinds, unified", {b1, gone}, false, state::DiffLayout::Unified, unstaged, "int work_b1;", "int line_150;",
       Side::Both},
      // A hunk's removed and added lines lie in both columns of the split layout.
      {"both kinds, split", {b1, gone}, false, state::DiffLayout::Split, unstaged, "int work_b1;", "int line_150;",
       Side::Both},
      {"an unstage: the staged copy", {a2}, true, state::DiffLayout::Unified, staged, "int staged_a2;",
       "int staged_a2;", Side::Both},
  };
  for (const Case& c : cases) {
    const std::vector<stage::FilePicks> picks{{"c.c", c.lines, false}};
    const auto s = repo_view::selection_of_picks(m->files, picks, c.from_staged, c.layout);
    ASSERT_TRUE(s) << c.name;
    EXPECT_EQ(s->anchor.file, c.file) << c.name;
    EXPECT_EQ(s->head.file, c.file) << c.name;
    EXPECT_EQ(s->anchor.line, line_of(*m, c.file, c.first)) << c.name;
    EXPECT_EQ(s->anchor.column, 0u) << c.name;
    EXPECT_EQ(s->head.line, line_of(*m, c.file, c.last)) << c.name;
    EXPECT_EQ(s->side, c.side) << c.name;
    EXPECT_TRUE(s->whole_lines) << c.name;
    // Copied, the selection gives the lines' text.
    const staging_testing::AllShown shown(*m);
    std::string want;
    for (std::uint32_t l = s->anchor.line; l <= s->head.line; ++l)
      if (diff_view::input::on_side(c.side, m->files[c.file]->lines[l].line_kind()))
        want += std::string(model::stored_text(*m->files[c.file], l)) + "\n";
    EXPECT_EQ(diff_view::input::copy_text(m->files, shown, *s, false).text, want) << c.name;
  }
  // Lines the copy does not have select nothing.
  const std::vector<stage::FilePicks> elsewhere{{"c.c", {{"int staged_a1;", 100, LineKind::add}}, false}};
  EXPECT_FALSE(repo_view::selection_of_picks(m->files, elsewhere, false, state::DiffLayout::Unified));
}

}  // namespace
