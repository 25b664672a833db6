// The diff pane inside a real repository tab: the reading position kept
// across a refresh of changed work-tree files, and a context expansion that
// waits for the whole file, which the tab loads, and then keeps its gap row
// where it was on screen; the whole file asked for in the uncommitted
// changes, where one path can stand in both the staged and the unstaged group.

#include <gtest/gtest.h>

#include "diff_view/diff_view.h"
#include "diff_view/testing/diff_models.h"
#include "repo_view/repo_view.h"
#include "repo_view/testing/tab_window.h"
#include "testing/fixtures.h"
#include "testing/run_until.h"

namespace {

using diff_view::Cx;
using diff_view::DiffView;
using diff_view::RowKind;
using testing_support::TempDir;
using testing_support::TempRepo;

class DiffInTab : public ::testing::Test {
 protected:
  TempDir config;
  testing_support::ScopedEnv env{"VANTREL_CONFIG_DIR", config.str()};
  fw::App app;
  TempRepo r;

  // a.txt of 300 lines, changed in the work tree at 40, 150 and every 20
  // lines from 180 on (enough rows below to scroll past the top ones).
  std::string changed_text(const std::string& head = {}) {
    std::string s = head;
    for (int i = 1; i <= 300; ++i)
      s += (i == 40 || i == 150 || (i >= 180 && i % 20 == 0) ? "CHANGED " : "line ") + std::to_string(i) + "\n";
    return s;
  }
  void SetUp() override {
    r.write("a.txt", diff_view_testing::numbered_lines(300));
    r.commit_all("one");
    r.git({"checkout", "-q", "-b", "feature"});
    r.write("a.txt", changed_text());
  }
  const DiffView& diff(app_testing::TabWindow& tw) { return tw.view().diff_view.read(app); }
  std::optional<std::size_t> row_of_new_line(const DiffView& v, std::uint32_t number) {
    const auto& t = *v.rows;
    for (std::size_t i = 0; i < t.size(); ++i) {
      const auto& row = t.rows[i];
      if (row.kind == RowKind::UnifiedLine && v.model->files[row.a]->path.view() == "a.txt" &&
          v.model->files[row.a]->lines[row.b].new_no == number)
        return i;
    }
    return std::nullopt;
  }
};

TEST_F(DiffInTab, RefreshKeepsTheLineAtTheTopWhereItWas) {
  app_testing::TabWindow tw(app, r.path());
  ASSERT_TRUE(tw.loaded());
  tw.frame();
  const auto first = row_of_new_line(diff(tw), 151);
  ASSERT_TRUE(first);
  tw.view().diff_view.update(app, [&](DiffView& v, Cx&) { v.scroll_y = v.rows->top(*first) + 5; });
  tw.frame();

  // The row at the top is new line 151, 5 px scrolled past its top. Lines
  // added above: the hunk now shows new lines 152 to 158, so the first shown
  // line at or after new line 151 takes its place.
  r.write("a.txt", changed_text("new 1\nnew 2\nnew 3\nnew 4\nnew 5\n"));
  const auto before = diff(tw).model;
  tw.window().handle_key_down(fw::KeyDownEvent{*fw::Keystroke::parse("ctrl-r")});
  ASSERT_TRUE(app_testing::run_until(app, [&] { return diff(tw).model != before && !tw.view().reload_pending; }));
  tw.frame();
  const DiffView& v = diff(tw);
  const auto again = row_of_new_line(v, 152);
  ASSERT_TRUE(again);
  EXPECT_DOUBLE_EQ(v.scroll_y, v.rows->top(*again) + 5);
}

TEST_F(DiffInTab, AnExpansionLoadsTheWholeFileAndKeepsItsGapInPlace) {
  app_testing::TabWindow tw(app, r.path());
  ASSERT_TRUE(tw.loaded());
  tw.frame();
  const auto& gap = diff(tw).rows->gaps.at(1);
  ASSERT_TRUE(gap.gap_expandable);
  const std::uint32_t from = gap.hidden_from, to = gap.hidden_to;
  const auto model_before = diff(tw).model;
  tw.view().diff_view.update(app, [&](DiffView& v, Cx& cx) {
    v.scroll_y = v.rows->top(v.rows->hunk_rows[1]) - 150;
    diff_view::expand_gap(v, cx, "a.txt", from, to, diff_view::ExpandMode::Below);
  });
  // The tab reloads the diff with the file whole; the pending gap is applied.
  ASSERT_TRUE(app_testing::run_until(app, [&] {
    return diff(tw).model != model_before && diff(tw).model->files[0]->whole && !diff(tw).pending_gap;
  }));
  tw.frame();
  const DiffView& v = diff(tw);
  const auto row = diff_view::gap_row(v, "a.txt", from, to);
  ASSERT_TRUE(row);
  EXPECT_DOUBLE_EQ(v.rows->top(*row) - v.scroll_y, 150);
  const auto& g = v.rows->gaps[v.rows->rows[*row].a];
  EXPECT_EQ(g.hidden_from, from + 20);
  EXPECT_EQ(g.hidden_to, to);
  // The 20 revealed lines sit right above the gap row, numbered from `from`.
  ASSERT_EQ(v.rows->rows[*row - 20].kind, RowKind::UnifiedLine);
  EXPECT_EQ(v.model->files[0]->lines[v.rows->rows[*row - 20].b].old_no, from);
  EXPECT_EQ(v.model->files[0]->lines[v.rows->rows[*row - 1].b].old_no, from + 19);
}


// Counts of git's --numstat for one file: "added<TAB>removed<TAB>path".
std::pair<std::uint32_t, std::uint32_t> numstat(TempRepo& r, std::vector<std::string> args) {
  const std::string out = r.git(std::move(args));
  const auto tab = out.find('\t');
  return {static_cast<std::uint32_t>(std::stoul(out.substr(0, tab))),
          static_cast<std::uint32_t>(std::stoul(out.substr(tab + 1)))};
}

TEST_F(DiffInTab, TheWholeFileOfAPathStagedAndChangedAgainLoadsInBothGroups) {
  // Staged: the fixture's changes. Unstaged on top: line 100 as well.
  r.git({"add", "a.txt"});
  std::string again = changed_text();
  again.replace(again.find("line 100\n"), 9, "AGAIN 100\n");
  r.write("a.txt", again);

  app_testing::TabWindow tw(app, r.path());
  ASSERT_TRUE(tw.loaded());
  tw.tab().update(app, [](repo_view::RepoView& v, fw::Context<repo_view::RepoView>& cx) {
    repo_view::set_scope(v, cx, repo_view::Scope::Changes{repo_view::ChangeScope::Uncommitted});
  });
  using Tag = model::DiffSource::Tag;
  auto index_of = [&](Tag tag) -> std::optional<std::size_t> {
    const auto& m = diff(tw).model;
    if (!m) return std::nullopt;
    for (std::size_t i = 0; i < m->files.size(); ++i)
      if (m->files[i]->path.view() == "a.txt" && m->files[i]->source.tag == tag) return i;
    return std::nullopt;
  };
  ASSERT_TRUE(app_testing::run_until(app, [&] { return tw.loaded() && index_of(Tag::Staged) && index_of(Tag::Unstaged); }));
  tw.frame();

  const std::size_t staged = *index_of(Tag::Staged);
  tw.view().diff_view.update(app, [&](DiffView& v, Cx& cx) { diff_view::toggle_whole_file(v, cx, staged); });
  // The view shows a path whole in every group it stands in: both copies load.
  auto whole = [&](Tag tag) {
    const auto i = index_of(tag);
    return i && diff(tw).model->files[*i]->whole;
  };
  ASSERT_TRUE(app_testing::run_until(app, [&] { return whole(Tag::Staged) && whole(Tag::Unstaged); }))
      << "staged whole: " << whole(Tag::Staged) << ", unstaged whole: " << whole(Tag::Unstaged);

  // Each copy is its own diff, all 300 lines of it: HEAD to the index, and
  // the index to the work tree.
  struct Want {
    Tag tag;
    std::vector<std::string> numstat;
  };
  const Want wants[] = {{Tag::Staged, {"diff", "--cached", "--numstat", "--", "a.txt"}},
                        {Tag::Unstaged, {"diff", "--numstat", "--", "a.txt"}}};
  for (const Want& w : wants) {
    const model::FileModel& f = *diff(tw).model->files[*index_of(w.tag)];
    std::uint32_t added = 0, removed = 0, last_new = 0;
    for (const auto& l : f.lines) {
      if (l.line_kind() == diff::LineKind::add) ++added;
      if (l.line_kind() == diff::LineKind::del) ++removed;
      last_new = std::max(last_new, l.new_no);
    }
    EXPECT_EQ(std::make_pair(added, removed), numstat(r, w.numstat)) << int(w.tag);
    EXPECT_EQ(last_new, 300u) << int(w.tag);
  }
}

}  // namespace
