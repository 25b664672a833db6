// The row table against git's own diff of the same commits, and the table's
// side lists, marks, folds, comments and positions.

#include "diff_view/rows/rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string_view>

#include "diff_view/diff_view.h"
#include "diff_view/testing/diff_models.h"

namespace {

using diff_view::CommentList;
using diff_view::DiffRows;
using diff_view::DiffView;
using diff_view::RowKind;
using diff_view_testing::GitFile;
using testing_support::TempRepo;

// Two commits: a.txt changed in several places (a change at its very end),
// b.txt changed once in its middle, c.txt added.
struct TwoCommits {
  TempRepo r;
  std::string from, to;
  TwoCommits() {
    r.write("a.txt", diff_view_testing::numbered_lines(200));
    r.write("b.txt", diff_view_testing::numbered_lines(60, "item"));
    from = r.commit_all("first");
    std::string a;
    for (int i = 1; i <= 200; ++i) {
      std::string l = "line " + std::to_string(i);
      if (i == 10 || i == 120 || i == 200) l = "changed " + std::to_string(i);
      if (i >= 50 && i <= 52) continue;  // removed
      a += l + "\n";
      if (i == 80) a += "inserted after 80\nand another\n";
    }
    r.write("a.txt", a);
    std::string b;
    for (int i = 1; i <= 60; ++i) b += (i == 30 ? std::string("ITEM 30") : "item " + std::to_string(i)) + "\n";
    r.write("b.txt", b);
    r.write("c.txt", "new\nfile\n");
    to = r.commit_all("second");
  }
};

// What the rows of git's diff must be, worked out from git's hunks alone.
struct Expected {
  std::vector<double> tops;
  std::size_t line_rows = 0;
  std::vector<std::size_t> hunk_header_rows;
};

Expected expected_rows(const std::vector<GitFile>& files, std::uint32_t context, bool split, double r,
                       const std::set<std::string>& added) {
  Expected e;
  double y = 0;
  auto push = [&](double h) {
    e.tops.push_back(y);
    y += h;
  };
  for (const GitFile& f : files) {
    const bool expandable = !added.contains(f.path);
    push(38);  // file header
    std::uint32_t prev_end = 1;
    for (const auto& h : f.hunks) {
      const bool hidden = h.old_start > prev_end;
      e.hunk_header_rows.push_back(e.tops.size());
      push(!h.section.empty() || (expandable && hidden) ? 8 + r : 4);
      prev_end = h.old_start + h.old_count;
      if (!split) {
        for (std::size_t k = 0; k < h.kinds.size(); ++k) push(r), ++e.line_rows;
      } else {
        const std::string& k = h.kinds;
        std::size_t i = 0;
        while (i < k.size()) {
          if (k[i] == ' ') {
            push(r), ++e.line_rows, ++i;
            continue;
          }
          std::size_t removed = 0, added_n = 0;
          while (i < k.size() && k[i] == '-') ++removed, ++i;
          while (i < k.size() && k[i] == '+') ++added_n, ++i;
          for (std::size_t n = 0; n < std::max(removed, added_n); ++n) push(r), ++e.line_rows;
        }
      }
    }
    // Git stops before the file's end when fewer context lines follow the
    // last change than asked for: then the end is not known.
    std::size_t trailing = 0;
    if (!f.hunks.empty())
      for (auto it = f.hunks.back().kinds.rbegin(); it != f.hunks.back().kinds.rend() && *it == ' '; ++it) ++trailing;
    const bool reaches_end = trailing < context;
    if (expandable && !reaches_end) push(8 + r);  // trailing gap
    push(14);                                     // spacer
  }
  e.tops.push_back(y);
  return e;
}

struct RowCase {
  std::uint32_t context;
  state::DiffLayout layout;
  float font_size;
};

class RowsAgainstGit : public ::testing::TestWithParam<RowCase> {};

TEST_P(RowsAgainstGit, TopsAndCountsMatchGitsDiff) {
  const RowCase c = GetParam();
  TwoCommits repo;
  DiffView v;
  v.layout = c.layout;
  v.font_size = c.font_size;
  v.model = diff_view_testing::load_diff(repo.r, repo.from, repo.to, c.context);
  diff_view::rows::build_rows(v);
  const DiffRows& t = *v.rows;

  const auto git = diff_view_testing::git_diff(repo.r, repo.from, repo.to, c.context);
  ASSERT_EQ(git.size(), 3u);
  const double r = std::round(c.font_size * 20.0 / 13.0);
  const Expected e = expected_rows(git, c.context, c.layout == state::DiffLayout::Split, r, {"c.txt"});

  ASSERT_EQ(t.tops.size(), e.tops.size());
  for (std::size_t i = 0; i < e.tops.size(); ++i) ASSERT_DOUBLE_EQ(t.tops[i], e.tops[i]) << "row " << i;
  std::size_t line_rows = 0;
  for (const auto& row : t.rows)
    line_rows += row.kind == RowKind::UnifiedLine || row.kind == RowKind::SplitLine;
  EXPECT_EQ(line_rows, e.line_rows);
  std::vector<std::size_t> hunk_rows(t.hunk_rows.begin(), t.hunk_rows.end());
  EXPECT_EQ(hunk_rows, e.hunk_header_rows);
  for (std::size_t row : e.hunk_header_rows) EXPECT_EQ(t.rows[row].kind, RowKind::HunkHeader);
  ASSERT_EQ(t.file_first_row.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(t.rows[t.file_first_row[i]].kind, RowKind::FileHeader);

  // The lines shown per file are exactly git's hunk bodies, in order.
  for (std::size_t fi = 0; fi < git.size(); ++fi) {
    std::string kinds;
    for (const auto& h : git[fi].hunks) kinds += h.kinds;
    std::string shown;
    for (auto [s, end] : t.file_line_ranges[fi])
      for (std::uint64_t l = s; l < end; ++l) shown += " +-"[v.model->files[fi]->lines[l].kind];
    EXPECT_EQ(shown, kinds) << git[fi].path;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RowsAgainstGit,
                         ::testing::Values(RowCase{0, state::DiffLayout::Unified, 13},
                                           RowCase{1, state::DiffLayout::Split, 13},
                                           RowCase{3, state::DiffLayout::Unified, 13},
                                           RowCase{3, state::DiffLayout::Split, 20},
                                           RowCase{10, state::DiffLayout::Unified, 17},
                                           RowCase{25, state::DiffLayout::Split, 13}));

// A model of one file built by hand: lines of the given kinds ('c', '+', '-').
std::shared_ptr<model::DiffModel> one_file(const std::string& kinds, bool whole = false) {
  auto f = std::make_shared<model::FileModel>();
  f->path = model::SharedText(std::string("f.txt"));
  std::uint32_t o = 1, n = 1;
  for (char k : kinds) {
    model::ModelLine l;
    l.offset = static_cast<std::uint32_t>(f->text.size());
    f->text += "x";
    if (k == 'c') l.old_no = o++, l.new_no = n++;
    if (k == '-') l.kind = 2, l.old_no = o++;
    if (k == '+') l.kind = 1, l.new_no = n++;
    f->lines.push_back(l);
  }
  model::HunkEntry h;
  h.first_line = 0;
  h.end_line = kinds.size();
  h.old_start = 1;
  h.old_end = o;
  f->hunks.push_back(h);
  f->whole = whole;
  f->reaches_end = true;
  auto m = std::make_shared<model::DiffModel>();
  m->files.push_back(f);
  m->total_lines = kinds.size();
  return m;
}

TEST(DiffRows, SplitPairsRunsAndMarksThem) {
  DiffView v;
  v.layout = state::DiffLayout::Split;
  v.model = one_file("c---+c++");
  diff_view::rows::build_rows(v);
  const DiffRows& t = *v.rows;
  using diff_view::NO_SIDE;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  for (const auto& row : t.rows)
    if (row.kind == RowKind::SplitLine) pairs.emplace_back(row.b, row.c);
  EXPECT_EQ(pairs, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                       {0, 0}, {1, 4}, {2, NO_SIDE}, {3, NO_SIDE}, {5, 5}, {NO_SIDE, 6}, {NO_SIDE, 7}}));
  // (r1, a0) marks added, the two lone removed lines removed, then two added rows.
  std::vector<std::uint8_t> kinds;
  for (const auto& m : t.overview_marks) kinds.push_back(m.kind);
  EXPECT_EQ(kinds, (std::vector<std::uint8_t>{4, 5, 4}));
  EXPECT_EQ(t.overview_marks[1].end_row - t.overview_marks[1].first_row, 2u);
}

TEST(DiffRows, NoModelGivesNoTopsAndAnEmptyModelOneTop) {
  DiffView v;
  diff_view::rows::build_rows(v);
  EXPECT_TRUE(v.rows->tops.empty());
  EXPECT_TRUE(v.rows->rows.empty());
  v.model = std::make_shared<model::DiffModel>();
  diff_view::rows::build_rows(v);
  EXPECT_EQ(v.rows->tops, std::vector<double>{0});
}

TEST(DiffRows, FoldedFileKeepsItsHeaderAndAShortSpacer) {
  DiffView v;
  v.model = one_file("c-+c");
  v.collapsed_files.insert("f.txt");
  diff_view::rows::build_rows(v);
  const DiffRows& t = *v.rows;
  ASSERT_EQ(t.rows.size(), 2u);
  EXPECT_EQ(t.rows[0].kind, RowKind::FileHeader);
  EXPECT_EQ(t.rows[1].kind, RowKind::Spacer);
  EXPECT_EQ(t.tops, (std::vector<double>{0, 38, 45}));
  ASSERT_EQ(t.file_line_ranges.size(), 1u);
  EXPECT_TRUE(t.file_line_ranges[0].empty());
  EXPECT_TRUE(t.hunk_rows.empty());
}

model::PlacedComment comment_on(std::optional<std::uint64_t> file, std::optional<std::uint64_t> line, std::string id,
                                review::Status status = review::Status::Open, std::uint32_t first = 0) {
  model::PlacedComment c;
  c.file = file;
  c.line = line;
  c.comment.id = std::move(id);
  c.comment.status = status;
  c.range = {first, first};
  return c;
}

TEST(DiffRows, CommentCardsFollowTheirLinesAndUnplacedOnesHead) {
  DiffView v;
  v.model = one_file("cc-+cc");
  CommentList list;
  // Line index 4 is new line 4 (old 3); the card goes below it.
  list.push_back(comment_on(0, 4, "a", review::Status::Open, 3));
  list.push_back(comment_on(std::nullopt, std::nullopt, "gone"));
  list.push_back(comment_on(std::nullopt, std::nullopt, "closed", review::Status::Resolved));
  list.push_back(comment_on(0, 4, "b", review::Status::Dismissed, 3));
  v.comments = std::make_shared<const CommentList>(list);
  v.card_heights = {100};
  diff_view::rows::build_rows(v);
  const DiffRows& t = *v.rows;
  std::vector<RowKind> kinds;
  for (const auto& row : t.rows) kinds.push_back(row.kind);
  using K = RowKind;
  EXPECT_EQ(kinds, (std::vector<K>{K::UnplacedHeader, K::CommentCard, K::Spacer, K::FileHeader, K::HunkHeader,
                                   K::UnifiedLine, K::UnifiedLine, K::UnifiedLine, K::UnifiedLine, K::UnifiedLine,
                                   K::CommentCard, K::CommentCard, K::UnifiedLine, K::Spacer}));
  // The unplaced open card, then card "a"; the dismissed one gets a row but no entry.
  EXPECT_EQ(t.comment_rows, (std::vector<std::uint64_t>{1, 10}));
  EXPECT_DOUBLE_EQ(t.height(10), 100);  // measured
  EXPECT_DOUBLE_EQ(t.height(11), 80);   // not measured: 4 rows
  // Comment "a" on new lines 3 to 4 covers line indexes 3 and 4 on the new side.
  EXPECT_EQ(t.commented(0, 4), diff_view::COMMENTED_NEW);
  EXPECT_EQ(t.commented(0, 3), diff_view::COMMENTED_NEW);
  EXPECT_EQ(t.commented(0, 2), 0);

  v.list_unplaced_comments = false;
  diff_view::rows::build_rows(v);
  EXPECT_EQ(v.rows->rows[0].kind, K::UnplacedHeader);
  EXPECT_EQ(v.rows->rows[1].kind, K::FileHeader);
}

// Row tops stay exact far beyond 2^24 px, where a float can no longer tell
// neighbouring pixels apart.
TEST(DiffRows, TopsStayExactPastTwoToTheTwentyFour) {
  DiffView v;
  v.font_size = 11;  // rows of 17 px: odd tops, which a float can't hold there
  v.model = diff_view_testing::synthetic_diff(1, 1'200'000);
  diff_view::rows::build_rows(v);
  const DiffRows& t = *v.rows;
  ASSERT_GT(t.total_height(), double(1 << 24) * 1.1);
  // Every line row is 17 px after the one before it.
  std::size_t checked = 0;
  for (std::size_t i = 1; i < t.size(); ++i) {
    if (t.rows[i].kind != RowKind::UnifiedLine || t.rows[i - 1].kind != RowKind::UnifiedLine) continue;
    ASSERT_EQ(t.top(i) - t.top(i - 1), 17.0) << "row " << i;
    ++checked;
  }
  EXPECT_GT(checked, 1'000'000u);
  // The row at a far offset is found exactly, one pixel either side too.
  const std::size_t far = t.size() - 10;
  EXPECT_EQ(t.row_at(t.top(far)), far);
  EXPECT_EQ(t.row_at(t.top(far) + 1), far);
  EXPECT_EQ(t.row_at(t.top(far) - 1), far - 1);
  EXPECT_EQ(t.first_visible(t.top(far)), far);
}

TEST(DiffRows, VisibleRowsScaleWithTheFontSize) {
  // The rows within one viewport are the viewport height over the row height
  // (round(size x 20 / 13)): a larger font shows fewer rows.
  for (float size : {10.0f, 13.0f, 20.0f}) {
    DiffView v;
    v.font_size = size;
    v.model = diff_view_testing::synthetic_diff(1, 2000);
    diff_view::rows::build_rows(v);
    const DiffRows& t = *v.rows;
    const double r = std::round(size * 20.0 / 13.0);
    const double y = t.top(500);  // a line row well inside a hunk
    ASSERT_EQ(t.rows[500].kind, RowKind::UnifiedLine);
    const double height = 20 * r;  // 20 rows of lines fit exactly
    const std::size_t first = t.first_visible(y), last = t.first_visible(y + height);
    std::size_t lines = 0;
    for (std::size_t i = first; i < last; ++i) lines += t.rows[i].kind == RowKind::UnifiedLine;
    EXPECT_LE(lines, 20u) << size;
    EXPECT_GE(lines, 18u) << size;  // a hunk header may take a line's place
  }
}

}  // namespace

namespace {

std::shared_ptr<model::FileModel> plain_file(std::string path, const std::string& kinds, model::DiffSource source) {
  auto m = one_file(kinds);
  auto f = m->files[0];
  f->path = model::SharedText(std::move(path));
  f->source = source;
  return f;
}

TEST(DiffRows, GroupHeadingsPreviewsNotesAndStageableHunks) {
  using model::DiffSource;
  auto m = std::make_shared<model::DiffModel>();
  // Two hunks in a staged file: the headers offer their buttons.
  auto staged = plain_file("s.txt", "c-+cc+c", DiffSource::staged());
  staged->hunks[0].end_line = 3;
  model::HunkEntry h2;
  h2.first_line = 3;
  h2.end_line = 7;
  h2.old_start = 3;
  h2.old_end = 6;
  h2.hidden_before = 0;
  staged->hunks.push_back(h2);
  staged->hunks[0].old_end = 3;
  m->files.push_back(staged);
  m->files.push_back(plain_file("t.txt", "c+", DiffSource::staged()));
  auto image = plain_file("i.png", "", DiffSource::unstaged());
  image->lines.clear();
  image->hunks.clear();
  image->binary = true;
  image->file_type = diff::FileType{diff::FileKind::image, "PNG"};
  m->files.push_back(image);
  auto pdf = plain_file("d.pdf", "", DiffSource::unstaged());
  pdf->lines.clear();
  pdf->hunks.clear();
  pdf->binary = true;
  pdf->file_type = diff::FileType{diff::FileKind::pdf, "PDF"};
  m->files.push_back(pdf);
  auto sub = plain_file("sub", "-+", DiffSource::commit(2));
  sub->special.value = model::SpecialContent::Submodule{};
  m->files.push_back(sub);
  m->files.push_back(plain_file("u.txt", "c+", DiffSource::commit(3)));

  DiffView v;
  v.model = m;
  diff_view::rows::build_rows(v);
  const DiffRows& t = *v.rows;
  using K = RowKind;
  std::vector<K> kinds;
  for (const auto& row : t.rows) kinds.push_back(row.kind);
  const std::vector<K> want{
      K::GroupHeading, K::FileHeader, K::HunkHeader, K::UnifiedLine, K::UnifiedLine, K::UnifiedLine, K::HunkHeader,
      K::UnifiedLine,  K::UnifiedLine, K::UnifiedLine, K::UnifiedLine, K::Spacer,
      K::FileHeader, K::HunkHeader, K::UnifiedLine, K::UnifiedLine, K::Spacer,  // same group: no heading
      K::GroupHeading, K::FileHeader, K::Preview, K::Spacer,                   // a binary image
      K::FileHeader, K::FileNote, K::Spacer,                                   // a binary PDF
      K::GroupHeading, K::FileHeader, K::FileNote, K::Spacer,                  // a submodule: no hunks
      K::GroupHeading, K::FileHeader, K::HunkHeader, K::UnifiedLine, K::UnifiedLine, K::Spacer,
  };
  EXPECT_EQ(kinds, want);
  EXPECT_EQ(t.group_rows, (std::vector<std::uint64_t>{0, 17, 24, 28}));
  EXPECT_EQ(t.rows[24].a, 4u);  // the commit group's tag and number
  EXPECT_EQ(t.rows[24].b, 2u);
  EXPECT_EQ(t.rows[28].b, 3u);
  EXPECT_DOUBLE_EQ(t.height(0), 40);
  EXPECT_DOUBLE_EQ(t.height(19), 290);
  EXPECT_DOUBLE_EQ(t.height(22), 36);
  ASSERT_EQ(t.gaps.size(), 4u);
  // Both hunks of the two-hunk staged file have changes; the second file has one hunk only.
  EXPECT_TRUE(t.gaps[0].has_changes);
  EXPECT_TRUE(t.gaps[1].has_changes);
  EXPECT_FALSE(t.gaps[2].has_changes);
  EXPECT_DOUBLE_EQ(t.height(2), 28);
  EXPECT_DOUBLE_EQ(t.height(13), 4);  // nothing to show: a thin divider
  EXPECT_EQ(t.file_first_row, (std::vector<std::uint64_t>{1, 12, 18, 21, 25, 29}));

  // The uncommitted changes with conflicted files only (the group without a
  // source) still get their heading; other lists without groups get none.
  auto conflicted = std::make_shared<model::DiffModel>();
  conflicted->files.push_back(plain_file("x.txt", "c+", DiffSource::none()));
  v.model = conflicted;
  diff_view::rows::build_rows(v);
  EXPECT_TRUE(v.rows->group_rows.empty());
  conflicted->worktree_target = true;
  diff_view::rows::build_rows(v);
  EXPECT_EQ(v.rows->group_rows, std::vector<std::uint64_t>{0});
  EXPECT_EQ(v.rows->rows[0].a, 0u);
}

TEST(DiffRows, AHeadingAlreadyInViewIsNotRepeatedOnTheHunk) {
  TempRepo r;
  std::string text = "int main() {\n";
  for (int i = 1; i <= 40; ++i) text += "  step(" + std::to_string(i) + ");\n";
  text += "}\n";
  r.write("m.c", text);
  const std::string from = r.commit_all("one");
  text.replace(text.find("step(30)"), 8, "jump(30)");
  r.write("m.c", text);
  const std::string to = r.commit_all("two");
  auto hunks = diff_view_testing::load_diff(r, from, to, 3);
  ASSERT_EQ(hunks->files[0]->hunks.size(), 1u);
  ASSERT_EQ(hunks->files[0]->hunks[0].section.view(), "int main() {");  // git's own heading
  auto whole = diff_view_testing::with_whole_files(r, from, to, *hunks, {0});
  ASSERT_TRUE(whole->files[0]->whole);

  DiffView v;
  v.model = whole;
  diff_view::rows::build_rows(v);
  EXPECT_EQ(v.rows->gaps[0].section.view(), "int main() {");
  // Revealing the lines above the hunk up to the heading: the heading is in view.
  v.expansions["m.c"].ranges = {{1, 28}};
  diff_view::rows::build_rows(v);
  ASSERT_EQ(v.rows->gaps.size(), 2u);  // the merged view and the trailing gap
  EXPECT_EQ(v.rows->gaps[0].hidden_from, 0u);
  EXPECT_TRUE(v.rows->gaps[0].section.empty());
  EXPECT_EQ(v.rows->gaps[1].hidden_from, 35u);
  EXPECT_EQ(v.rows->gaps[1].hidden_to, 43u);
  // A revealed stretch that stops short of the heading keeps it.
  v.expansions["m.c"].ranges = {{10, 20}};
  diff_view::rows::build_rows(v);
  ASSERT_EQ(v.rows->gaps.size(), 3u);
  EXPECT_TRUE(v.rows->gaps[0].section.empty()) << "a view of context only has no heading";
  EXPECT_EQ(v.rows->gaps[1].section.view(), "int main() {");
  EXPECT_EQ(v.rows->gaps[1].hidden_from, 20u);
  EXPECT_EQ(v.rows->gaps[1].hidden_to, 28u);
}

// A rebuild from the inputs of the table in place keeps that table; a change
// of any input the table is made from builds a new one, the same as a fresh
// build.
TEST(DiffRows, ARebuildKeepsTheTableOnlyWhileItsInputsStay) {
  TwoCommits repo;
  const auto model = diff_view_testing::load_diff(repo.r, repo.from, repo.to, 3);
  struct Change {
    const char* what;
    std::function<void(DiffView&)> apply;
  };
  const std::vector<Change> changes{
      {"nothing", [](DiffView&) {}},
      {"layout", [](DiffView& v) { v.layout = state::DiffLayout::Split; }},
      {"font size", [](DiffView& v) { v.font_size = 20; }},
      {"folded file", [](DiffView& v) { v.collapsed_files.insert("a.txt"); }},
      {"expansion", [](DiffView& v) { v.expansions["a.txt"].ranges = {{20, 40}}; }},
      {"card heights", [](DiffView& v) { v.card_heights = {50}; }},
      {"commit card height", [](DiffView& v) { v.commit_card_height = 120; }},
      {"unplaced listing", [](DiffView& v) { v.list_unplaced_comments = false; }},
      {"comment list", [](DiffView& v) { v.comments = std::make_shared<const CommentList>(*v.comments); }},
      {"model", [&](DiffView& v) { v.model = std::make_shared<const model::DiffModel>(*model); }},
      {"table replaced", [](DiffView& v) { v.rows = std::make_shared<const DiffRows>(); }},
  };
  for (const Change& c : changes) {
    DiffView v;
    v.model = model;
    diff_view::rows::build_rows(v);
    const std::shared_ptr<const DiffRows> before = v.rows;
    c.apply(v);
    const std::shared_ptr<const DiffRows> replaced = v.rows;
    diff_view::rows::build_rows_if_changed(v);
    const bool unchanged = std::string_view(c.what) == "nothing";
    if (unchanged) {
      EXPECT_EQ(v.rows, before) << c.what;
    } else {
      EXPECT_NE(v.rows, before) << c.what;
      EXPECT_NE(v.rows, replaced) << c.what;
    }
    const std::shared_ptr<const DiffRows> fresh = diff_view::rows::build_table(v);
    EXPECT_EQ(v.rows->tops, fresh->tops) << c.what;
    EXPECT_EQ(v.rows->rows.size(), fresh->rows.size()) << c.what;
  }
}

}  // namespace
