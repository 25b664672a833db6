#include "diff_view/input/text_ops.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "diff_view/staging/testing/worktree_review.h"
#include "testing/temp_repo.h"

namespace diff_view::input {
namespace {

using model::DiffSource;
using model::LineSelection;
using model::SelectionPoint;
using staging_testing::AllShown;
using staging_testing::file_index;
using staging_testing::hunk_body_lines;
using staging_testing::load_worktree;
using testing_support::TempRepo;

TEST(ColumnAt, AsciiRoundsToTheNearestCellAndWideTextWalksCharacters) {
  struct Case {
    std::string text;
    float x;
    std::uint32_t column;
  } cases[] = {
      {"hello", 100, 0},            // left of the text
      {"hello", 100 + 8 * 2.4f, 2},  // nearer the boundary after "he"
      {"hello", 100 + 8 * 2.5f, 3},  // halves round away from zero
      {"hello", 100 + 8 * 40, 5},   // past the end
      {"a漢b", 100 + 8 + 7, 1},      // less than half into the wide character
      {"a漢b", 100 + 8 + 9, 4},      // more than half into it: after its 3 bytes
      {"e\u0301x", 100 + 8 + 1, 3},  // the combining accent has no width
  };
  for (const Case& c : cases) EXPECT_EQ(column_at(c.text, c.x, 100, 0, 8, 16), c.column) << c.text << " at " << c.x;
  // The horizontal scroll offset moves the text left.
  EXPECT_EQ(column_at("hello", 100, 100, 16, 8, 16), 2u);
}

model::FileModel one_line_file(std::string text) {
  model::FileModel f;
  f.lines.push_back(model::ModelLine{1, 1, 0, 0, false});
  f.text = std::move(text);
  return f;
}

TEST(ExpandToUnit, WordsOverMultiByteText) {
  const model::FileModel f = one_line_file("let größe = ärger_2 + 漢字;");
  auto word = [&](std::uint32_t column) {
    auto [a, b] = expand_to_unit(f, SelectionPoint{0, 0, column}, SelectionUnit::Word);
    return f.text.substr(a.column, b.column - a.column);
  };
  EXPECT_EQ(word(5), "größe");                  // inside a word of two-byte letters
  EXPECT_EQ(word(4), "größe");                  // on its first byte
  EXPECT_EQ(word(std::uint32_t(f.text.find("ärger"))), "ärger_2");  // "_" and digits join the word
  EXPECT_EQ(word(std::uint32_t(f.text.find("漢") + 3)), "漢字");
  EXPECT_EQ(word(std::uint32_t(f.text.find(" = ") + 1)), "=");
  EXPECT_EQ(word(3), " ");
  EXPECT_EQ(word(1000), ";");  // past the end: the last character's run

  const model::FileModel ends_in_word = one_line_file("call(x) done");
  auto [a, b] = expand_to_unit(ends_in_word, SelectionPoint{0, 0, 99}, SelectionUnit::Word);
  EXPECT_EQ(ends_in_word.text.substr(a.column, b.column - a.column), "done");

  const model::FileModel empty = one_line_file("");
  auto [e0, e1] = expand_to_unit(empty, SelectionPoint{0, 0, 0}, SelectionUnit::Word);
  EXPECT_EQ(e0, e1);
  EXPECT_EQ(e0.column, 0u);

  auto [l0, l1] = expand_to_unit(f, SelectionPoint{0, 0, 7}, SelectionUnit::Line);
  EXPECT_EQ(l0.column, 0u);
  EXPECT_EQ(l1.column, f.text.size());
}

// A file with tabs, changed in two hunks, against git's own diff.
struct TabbedRepo {
  TempRepo r;
  TabbedRepo() {
    std::string base;
    for (int i = 1; i <= 30; ++i) base += (i % 3 ? "\tline " : "x\tcol\t") + std::to_string(i) + "\n";
    r.write("t.c", base);
    r.commit_all("base");
    std::string changed = base;
    changed.replace(changed.find("\tline 4\n"), 8, "\tline four\n\t\tmore\n");
    changed.replace(changed.find("\tline 25\n"), 9, "");
    r.write("t.c", changed);
  }
};

LineSelection whole_file(const model::DiffModel& m, std::size_t f, LineSelection::SideFilter side) {
  const auto last = static_cast<std::uint32_t>(m.files[f]->lines.size() - 1);
  const auto fi = static_cast<std::uint32_t>(f);
  return LineSelection{SelectionPoint{fi, 0, 0},
                       SelectionPoint{fi, last, line_len(*m.files[f], last)}, side, true};
}

std::string join(const std::vector<std::string>& lines, bool new_side_only) {
  std::string out;
  for (const auto& l : lines) {
    if (new_side_only && l[0] == '-') continue;
    out += l.substr(1) + "\n";
  }
  return out;
}

TEST(CopyText, AWholeFileCopiesGitsHunkBodiesWithRealTabs) {
  TabbedRepo t;
  const auto m = load_worktree(t.r);
  const std::size_t f = file_index(*m, "t.c", DiffSource::unstaged());
  const auto body = hunk_body_lines(t.r.git({"diff", "--", "t.c"}));
  ASSERT_GT(body.size(), 10u);
  AllShown shown(*m);
  for (bool new_only : {false, true}) {
    const CopiedText c = copy_text(m->files, shown, whole_file(*m, f, LineSelection::SideFilter::Both), new_only);
    EXPECT_EQ(c.text, join(body, new_only)) << new_only;
    EXPECT_NE(c.text.find("x\tcol\t"), std::string::npos);
  }
}

TEST(CopyText, SidesColumnsAndHiddenLines) {
  TabbedRepo t;
  const auto m = load_worktree(t.r);
  const std::size_t f = file_index(*m, "t.c", DiffSource::unstaged());
  const auto fi = static_cast<std::uint32_t>(f);
  const auto body = hunk_body_lines(t.r.git({"diff", "--", "t.c"}));
  AllShown shown(*m);
  auto copy = [&](LineSelection s, bool new_only = false) { return copy_text(m->files, shown, s, new_only); };

  // The old column of the split layout: context and removed lines; with the
  // new side only, just the context lines.
  std::string old_side, context;
  for (const auto& l : body) {
    if (l[0] != '+') old_side += l.substr(1) + "\n";
    if (l[0] == ' ') context += l.substr(1) + "\n";
  }
  EXPECT_EQ(copy(whole_file(*m, f, LineSelection::SideFilter::Old)).text, old_side);
  EXPECT_EQ(copy(whole_file(*m, f, LineSelection::SideFilter::Old), true).text, context);

  // A character selection from column 4 of one line to column 0 of the next:
  // the first line's tail and its line feed, one line. Line 2 of the model is
  // "x\tcol\t3", stored as "x   col 3".
  const CopiedText tail = copy(LineSelection{SelectionPoint{fi, 2, 4}, SelectionPoint{fi, 3, 0},
                                             LineSelection::SideFilter::Both, false});
  EXPECT_EQ(tail.text, "col\t3\n");
  EXPECT_EQ(tail.lines, 1u);
  // Anchor and head in either order copy the same.
  EXPECT_EQ(copy(LineSelection{SelectionPoint{fi, 3, 0}, SelectionPoint{fi, 2, 4}, LineSelection::SideFilter::Both,
                               false})
                .text,
            "col\t3\n");
  // A whole-lines selection that ends in an empty range still copies that line.
  const CopiedText whole_end = copy(LineSelection{SelectionPoint{fi, 2, 0}, SelectionPoint{fi, 3, 0},
                                                  LineSelection::SideFilter::Both, true});
  EXPECT_EQ(whole_end.lines, 2u);

  // Removed lines only, new side only: nothing.
  std::uint32_t removed = 0;
  while (m->files[f]->lines[removed].kind != 2) ++removed;
  EXPECT_EQ(copy(LineSelection{SelectionPoint{fi, removed, 0}, SelectionPoint{fi, removed, 3},
                               LineSelection::SideFilter::Both, true},
                 true)
                .text,
            "");

  // Lines folded away are left out even inside the selection.
  auto partial = shown.ranges;
  partial[f] = {{0, 2}, {4, m->files[f]->lines.size()}};
  const CopiedText gap = copy_text(
      m->files, [&](std::size_t i) { return LineRanges(partial[i]); },
      LineSelection{SelectionPoint{fi, 0, 0}, SelectionPoint{fi, 4, line_len(*m->files[f], 4)},
                    LineSelection::SideFilter::Both, true},
      false);
  EXPECT_EQ(gap.lines, 3u);
  EXPECT_EQ(gap.text, body[0].substr(1) + "\n" + body[1].substr(1) + "\n" + body[4].substr(1) + "\n");
}

TEST(LocationText, NewAndOldForms) {
  TempRepo r;
  r.write("old/name.txt", "a\nb\nc\n");
  r.commit_all("base");
  std::filesystem::create_directories(r.path() / "new");
  r.git({"mv", "old/name.txt", "new/name.txt"});
  r.write("new/name.txt", "a\nB\nc\n");
  r.git({"add", "-A"});
  const auto m = load_worktree(r);
  const model::FileModel& f = *m->files[file_index(*m, "new/name.txt", DiffSource::staged())];
  auto index_of = [&](std::uint8_t kind) {
    for (std::size_t i = 0; i < f.lines.size(); ++i)
      if (f.lines[i].kind == kind) return i;
    ADD_FAILURE();
    return std::size_t(0);
  };
  const std::size_t ctx = index_of(0), add = index_of(1), del = index_of(2);
  struct Case {
    std::size_t line;
    Side side;
    bool split;
    std::string text;
  } cases[] = {
      {add, Side::Both, false, "new/name.txt:2"},
      {del, Side::Both, false, "old/name.txt:2 (old)"},
      {ctx, Side::Both, false, "new/name.txt:1"},
      {ctx, Side::Old, true, "old/name.txt:1 (old)"},
      {ctx, Side::New, true, "new/name.txt:1"},
      {del, Side::Old, true, "old/name.txt:2 (old)"},
  };
  for (const Case& c : cases) EXPECT_EQ(location_text(f, c.line, c.side, c.split), c.text);
}

}  // namespace
}  // namespace diff_view::input
