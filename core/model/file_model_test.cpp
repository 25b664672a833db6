/*
 * Checks how a parsed diff becomes a FileModel. Most tests build small FileDiff values through
 * hunk() and file(), pass them to build_file with a content key, a context size and a tab width,
 * and compare the result with values worked out by hand. The model joins the text of its lines
 * into one string with tabs expanded to spaces, so many checks are about getting from stored byte
 * positions back to the original text. Other tests query a built model by line number, selection
 * or width, race threads on its highlight slot, or feed it real git output through the parser.
 */
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "diff/parser.h"
#include "model/file_model.h"
#include "testing/temp_repo.h"

namespace {

using diff::DiffLine;
using diff::FileDiff;
using diff::Hunk;
using diff::LineKind;
using model::build_file;
using model::FileModel;

// Builds a hunk from lines written with their diff prefix (" ", "+", "-"),
// numbering them as git would.
Hunk hunk(std::uint32_t old_start, std::uint32_t new_start, std::vector<std::string> lines, std::string section = "") {
  // An entry must carry its prefix character, even for a blank line: l.substr(1) below throws
  // std::out_of_range on an empty string.
  Hunk h;
  h.old_start = old_start;
  h.new_start = new_start;
  h.section = std::move(section);
  for (const auto& l : lines) {
    // A context line passes both tests and counts on both sides: " keep", "-int x = 1;", "+int x =
    // 2;", " tail" gives 3 old and 3 new lines.
    if (l[0] != '+') ++h.old_count;
    if (l[0] != '-') ++h.new_count;
  }
  // The counts have to be complete before numbering starts, because a side without lines carries
  // the number of the line before the hunk, and its counter then begins one later.
  std::uint32_t o = h.old_count == 0 ? old_start + 1 : old_start;
  std::uint32_t n = h.new_count == 0 ? new_start + 1 : new_start;
  for (const auto& l : lines) {
    DiffLine d;
    d.text = l.substr(1);
    if (l[0] == '+') {
      d.kind = LineKind::add;
      d.new_no = n++;
    } else if (l[0] == '-') {
      d.kind = LineKind::del;
      d.old_no = o++;
    } else {
      d.kind = LineKind::context;
      d.old_no = o++;
      d.new_no = n++;
    }
    h.lines.push_back(std::move(d));
  }
  return h;
}

// Gives both sides the same path, so a test of an added, deleted or renamed file resets or changes
// one of them itself. The added and deleted lines are tallied from the line kinds while the hunks
// are still in the parameter; the move into f comes last.
FileDiff file(std::vector<Hunk> hunks, std::string path = "src/a.c") {
  FileDiff f;
  f.old_path = path;
  f.new_path = path;
  for (auto& h : hunks)
    for (auto& l : h.lines) {
      f.additions += l.kind == LineKind::add;
      f.deletions += l.kind == LineKind::del;
    }
  f.hunks = std::move(hunks);
  return f;
}

// Cuts the tab records of one line out of the shared byte table. k counts the lines that have
// tabs, so it indexes tab_starts and not m.lines; the last such line has no following start, and
// its records run to the end of the table.
std::vector<std::uint8_t> records(const FileModel& m, std::size_t k) {
  const std::size_t b = m.tab_starts[k];
  const std::size_t e = k + 1 < m.tab_starts.size() ? m.tab_starts[k + 1] : m.tab_table.size();
  return {m.tab_table.begin() + static_cast<std::ptrdiff_t>(b), m.tab_table.begin() + static_cast<std::ptrdiff_t>(e)};
}

TEST(FileModel, BuildsLineTableHunksAndText) {
  FileDiff f = file({hunk(10, 10, {" keep", "-int x = 1;", "+int x = 2;", " tail"}, "int main()"),
                     hunk(30, 30, {"+added"})});
  f.old_oid = "aaaa";
  f.new_oid = "bbbb";
  f.old_mode = "100644";
  f.new_mode = "100644";
  const FileModel m = build_file(f, 77, 3, 4);
  EXPECT_EQ(m.path, "src/a.c");
  EXPECT_EQ(m.key, "src/a.c");
  EXPECT_FALSE(m.old_path.has_value());
  EXPECT_EQ(m.text, "keepint x = 1;int x = 2;tailadded");
  ASSERT_EQ(m.lines.size(), 5u);
  // The fields checked are old number, new number, offset into m.text and kind, where 0 is
  // context, 1 an addition and 2 a deletion. A number of 0 means the line does not exist on that
  // side. Offsets add up the stored lengths: 4 for "keep", then 10 for each "int x" line, then 4
  // for "tail", which puts "added" at 28.
  EXPECT_EQ(m.lines[0], (model::ModelLine{10, 10, 0, 0, false}));
  EXPECT_EQ(m.lines[1], (model::ModelLine{11, 0, 4, 2, false}));
  EXPECT_EQ(m.lines[2], (model::ModelLine{0, 11, 14, 1, false}));
  EXPECT_EQ(m.lines[4], (model::ModelLine{0, 30, 28, 1, false}));
  EXPECT_EQ(model::stored_text(m, 3), "tail");
  EXPECT_EQ(model::stored_text(m, 4), "added");
  ASSERT_EQ(m.hunks.size(), 2u);
  EXPECT_EQ(m.hunks[0].section, "int main()");
  EXPECT_EQ(m.hunks[0].first_line, 0u);
  EXPECT_EQ(m.hunks[0].end_line, 4u);
  EXPECT_EQ(m.hunks[0].old_start, 10u);
  // The end is exclusive: three old lines from 10 on are 10, 11 and 12, so the hunk ends at 13.
  EXPECT_EQ(m.hunks[0].old_end, 13u);
  EXPECT_EQ(m.hunks[0].hidden_before, 9u);
  EXPECT_EQ(m.hunks[1].old_start, 31u);  // old count 0: git names the line before
  EXPECT_EQ(m.hunks[1].old_end, 31u);
  // The gap runs from the previous hunk's exclusive end to this start: 31 - 13 = 18 old lines, 13
  // to 30.
  EXPECT_EQ(m.hunks[1].hidden_before, 18u);
  // Word ranges of the changed pair: only the digit.
  EXPECT_EQ(m.word_lines, (std::vector<std::uint32_t>{1, 2}));
  // Byte ranges are relative to the line, not to m.text, and exclude their end: in "int x = 1;"
  // the digit is byte 8.
  EXPECT_EQ(m.word_ranges[0], (std::pair<std::uint32_t, std::uint32_t>{8, 9}));
  EXPECT_EQ(model::line_word_ranges(m, 2).size(), 1u);
  EXPECT_TRUE(model::line_word_ranges(m, 0).empty());
  EXPECT_TRUE(m.special.is_plain());
  EXPECT_EQ(m.old_oid, "aaaa");
  EXPECT_EQ(m.content_key, 77u);
  EXPECT_EQ(m.tab_width, 4u);
  EXPECT_EQ(m.additions, 2u);
  EXPECT_EQ(m.deletions, 1u);
  EXPECT_EQ(m.source, model::DiffSource::none());
  EXPECT_FALSE(m.highlights.is_set());
  EXPECT_TRUE(m.tab_lines.empty());
}

TEST(FileModel, HunkAtTheTopAndOverlappingHunks) {
  const FileModel top = build_file(file({hunk(0, 1, {"+a", "+b"})}), 0, 3, 4);
  EXPECT_EQ(top.hunks[0].old_start, 1u);
  EXPECT_EQ(top.hunks[0].old_end, 1u);
  EXPECT_EQ(top.hunks[0].hidden_before, 0u);
  // A second hunk starting before the previous hunk's end hides nothing.
  const FileModel m = build_file(file({hunk(5, 5, {" a", " b", "-c"}), hunk(6, 6, {"-z"})}), 0, 3, 4);
  EXPECT_EQ(m.hunks[1].hidden_before, 0u);
}

// One line with tabs, its stored form and its tab records. A record is a distance followed by a
// width: the bytes since the end of the previous tab's spaces, or since the line start, and then
// the number of spaces the tab became.
struct TabCase {
  std::string line;
  std::uint64_t width;
  std::string stored;
  std::vector<std::uint8_t> records;
};

TEST(FileModel, TabExpansionAndRecords) {
  // A tab fills up to the next multiple of the width and takes at least one column, so "abcd" at
  // width 4 is followed by 4 spaces. Columns and bytes differ for non-ASCII text: the two-byte
  // character in the third case fills one column, which gives distance 2 but width 3.
  const std::vector<TabCase> cases = {
      {"a\tb", 4, "a   b", {1, 3}},
      {"\t\tx", 4, "        x", {0, 4, 0, 4}},
      {"\xc3\xa9\tx", 4, "\xc3\xa9   x", {2, 3}},
      {"abcd\t", 4, "abcd    ", {4, 4}},
      {"ab\tc", 8, "ab      c", {2, 6}},
      {"a\t", 2, "a ", {1, 1}},
  };
  for (const auto& c : cases) {
    const FileModel m = build_file(file({hunk(1, 1, {"+" + c.line})}), 0, 3, c.width);
    EXPECT_EQ(m.text, c.stored) << c.line;
    ASSERT_EQ(m.tab_lines, (std::vector<std::uint32_t>{0})) << c.line;
    EXPECT_EQ(records(m, 0), c.records) << c.line;
    // The round trip: reading the full stored range has to give back the line with its tabs, which
    // works only if the records agree with the spaces in the text.
    EXPECT_EQ(model::line_text(m, 0, 0, c.stored.size()), c.line) << c.line;
    EXPECT_EQ(model::expand_tabs(c.line, c.width), c.stored);
  }
  EXPECT_EQ(model::expand_tabs("", 4), "");
  EXPECT_EQ(model::expand_tabs("a\tb", 0), "a b");  // a width of 0 would never reach a tab stop
  EXPECT_EQ(model::expand_tabs("\t", 1000).size(), 255u);  // one record's width byte holds at most 255
  EXPECT_EQ(model::expand_tabs("no tabs", 4), "no tabs");
  EXPECT_EQ(model::expand_tabs("a\tb\nc\td", 4), "a   b\nc   d");  // a line feed resets the column

  // A whole file's text is expanded in one allocation of about its size, not
  // left at twice it by growing as the tabs widen it.
  std::string whole;
  for (int i = 0; i < 1000; ++i) whole += "\tint value = 1;\n";
  const std::string expanded = model::expand_tabs(whole, 4);
  // Each line grows from 16 bytes to 19, as its tab becomes 4 spaces. The capacity may exceed the
  // 19000 bytes by an eighth, so up to 21375 passes.
  EXPECT_EQ(expanded.size(), 19000u);
  EXPECT_LE(expanded.capacity(), expanded.size() + expanded.size() / 8);

  // A long run before a tab needs a two-byte distance.
  const std::string run(200, 'x');
  const FileModel m = build_file(file({hunk(1, 1, {"+" + run + "\ty"})}), 0, 3, 4);
  // The distance is stored seven bits at a time, low bits first, with the high bit set while more
  // follow: 200 is 72 + 1 * 128, so the bytes are 0x48 | 0x80 = 0xC8 and 0x01. Column 200 is
  // already a tab stop, so the tab takes a full 4.
  EXPECT_EQ(records(m, 0), (std::vector<std::uint8_t>{0xC8, 0x01, 4}));
  EXPECT_EQ(model::line_text(m, 0, 0, 205), run + "\ty");
}

TEST(FileModel, TabRecordsAreFoundPerLine) {
  const FileModel m = build_file(file({hunk(1, 1, {" plain", "-\told", "+new\t", " also plain", "+\tx\ty"})}), 0, 3, 4);
  EXPECT_EQ(m.tab_lines, (std::vector<std::uint32_t>{1, 2, 4}));
  EXPECT_EQ(model::line_text(m, 1, 0, 7), "\told");
  EXPECT_EQ(model::line_text(m, 2, 0, 4), "new\t");
  // The second tab starts at column 5, behind 4 spaces and "x", and takes 3 columns to reach 8;
  // with "y" the stored line is 9 bytes long.
  EXPECT_EQ(model::line_text(m, 4, 0, 9), "\tx\ty");
  EXPECT_TRUE(model::line_text(m, 0, 0, 5).borrowed());
  EXPECT_EQ(model::line_text(m, 3, 5, 10), "plain");
}

TEST(FileModel, LineTextRangesInsideTabs) {
  // "a\tb" stored as "a   b": the tab's spaces are bytes 1..4.
  const FileModel m = build_file(file({hunk(1, 1, {"+a\tb"})}), 0, 3, 4);
  // A tab belongs to the range that holds its first space, here byte 1. Cutting a line at any
  // point therefore yields the tab exactly once: bytes 0 to 2 give "a\t", bytes 2 to 5 give "b",
  // and together they are the whole line.
  EXPECT_EQ(model::line_text(m, 0, 2, 5), "b");    // starts inside the spaces: tab dropped
  EXPECT_EQ(model::line_text(m, 0, 0, 2), "a\t");  // ends inside the spaces: the tab comes back
  EXPECT_EQ(model::line_text(m, 0, 1, 4), "\t");
  EXPECT_EQ(model::line_text(m, 0, 4, 5), "b");
  EXPECT_TRUE(model::line_text(m, 0, 4, 5).borrowed());  // no tab involved: a view
  EXPECT_EQ(model::line_text(m, 0, 0, 1), "a");
  EXPECT_EQ(model::line_text(m, 0, 2, 2), "");
}

TEST(FileModel, WordRangesAreMappedThroughTabs) {
  // Unexpanded "\tfoo = 1" / "\tbar = 1": the changed word is bytes 1..4; stored at 4..7.
  const FileModel m = build_file(file({hunk(1, 1, {"-\tfoo = 1;", "+\tbar = 1;"})}), 0, 3, 4);
  ASSERT_EQ(m.word_ranges.size(), 2u);
  // Expanding the leading tab turns 1 byte into 4, so everything behind it moves by 3: 1..4
  // becomes 4..7. Without the mapping the range would mark the indentation instead of the word.
  EXPECT_EQ(m.word_ranges[0], (std::pair<std::uint32_t, std::uint32_t>{4, 7}));
  EXPECT_EQ(model::stored_text(m, 1).substr(4, 3), "bar");
  // A range from byte 2 to 5 behind a leading tab lands at 5..8 (tab width 4).
  const FileModel m2 = build_file(file({hunk(1, 1, {"-\tx(abc, 1)", "+\tx(xyz, 1)"})}), 0, 3, 4);
  ASSERT_EQ(m2.word_ranges.size(), 2u);
  EXPECT_EQ(m2.word_ranges[0], (std::pair<std::uint32_t, std::uint32_t>{6, 9}));
  EXPECT_EQ(model::stored_text(m2, 0).substr(6, 3), "abc");
}

TEST(FileModel, ReachesEnd) {
  struct Case {
    FileDiff f;
    bool want;
  };
  FileDiff added = file({hunk(0, 1, {"+a"})});
  added.status = diff::FileStatus::added;
  FileDiff deleted = file({hunk(1, 0, {"-a", "-b", "-c", "-d"})});
  deleted.status = diff::FileStatus::deleted;
  std::vector<Case> cases;
  // The end of the file counts as reached when the last hunk has fewer trailing context lines than
  // the requested 3, since git would have shown more had there been any. Here " d" and " e" are 2,
  // so it is reached; the next case has 3, and more lines may follow.
  cases.push_back({file({hunk(1, 1, {" a", "-b", "+c", " d", " e"})}), true});
  cases.push_back({file({hunk(1, 1, {" a", "-b", "+c", " d", " e", " f"})}), false});
  cases.push_back({file({}), true});
  cases.push_back({added, true});
  cases.push_back({deleted, true});
  cases.push_back({file({hunk(1, 1, {" a", " b", " c", " d"})}), false});
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(build_file(cases[i].f, 0, 3, 4).reaches_end, cases[i].want) << i;
  // With a context of 0, nothing trailing is ever "fewer than" the context.
  EXPECT_FALSE(build_file(file({hunk(1, 1, {"-b", "+c"})}), 0, 0, 4).reaches_end);
}

TEST(FileModel, SymlinksAndSubmodules) {
  FileDiff link = file({hunk(1, 1, {"-old/target", "+new/target"})}, "ln");
  // Git marks a symlink with mode 120000 and stores the link's target as its content, so the
  // removed and added lines are the two targets.
  link.old_mode = "120000";
  link.new_mode = "120000";
  const FileModel lm = build_file(link, 0, 3, 4);
  ASSERT_NE(lm.special.symlink(), nullptr);
  EXPECT_EQ(lm.special.symlink()->old_target, "old/target");
  EXPECT_EQ(lm.special.symlink()->new_target, "new/target");

  FileDiff fresh = file({hunk(0, 1, {"+t"})}, "ln2");
  // An added file has no old side: the old path goes, the old mode stays unset, and the old target
  // is expected to be absent rather than an empty string.
  fresh.old_path.reset();
  fresh.status = diff::FileStatus::added;
  fresh.new_mode = "120000";
  const FileModel fm = build_file(fresh, 0, 3, 4);
  ASSERT_NE(fm.special.symlink(), nullptr);
  EXPECT_FALSE(fm.special.symlink()->old_target.has_value());
  EXPECT_EQ(fm.special.symlink()->new_target, "t");

  FileDiff sub = file({hunk(1, 1, {"-Subproject commit 1111", "+Subproject commit 2222-dirty"})}, "vendor/lib");
  // Mode 160000 is git's entry for a submodule, whose diff text is a "Subproject commit" line per
  // side. The commit id is taken from that line without its "-dirty" suffix, and the subject stays
  // unset here.
  sub.old_mode = "160000";
  sub.new_mode = "160000";
  const FileModel sm = build_file(sub, 0, 3, 4);
  ASSERT_NE(sm.special.submodule(), nullptr);
  EXPECT_EQ(sm.special.submodule()->old_side, (model::SubmoduleSide{"1111", std::nullopt}));
  EXPECT_EQ(sm.special.submodule()->new_side, (model::SubmoduleSide{"2222", std::nullopt}));

  EXPECT_EQ(model::parse_submodule_line("Subproject commit abc-dirty"), "abc");
  // Prefix and suffix are stripped as often as they repeat, and a bare id passes through
  // unchanged.
  EXPECT_EQ(model::parse_submodule_line("Subproject commit Subproject commit abc-dirty-dirty"), "abc");
  EXPECT_EQ(model::parse_submodule_line("abc"), "abc");
}

TEST(FileModel, PathsAndCopiedFields) {
  FileDiff f = file({}, "new/name");
  // A differing old path survives into the model because the status is renamed; the modified file
  // further down has two differing paths as well and loses the old one.
  f.old_path = "old/name";
  f.status = diff::FileStatus::renamed;
  f.similarity = 90;
  f.binary = true;
  f.old_size = 12;
  f.file_type = diff::FileType{diff::FileKind::image, "PNG image"};
  const FileModel m = build_file(f, 5, 3, 8);
  EXPECT_EQ(m.path, "new/name");
  ASSERT_TRUE(m.old_path.has_value());
  EXPECT_EQ(*m.old_path, "old/name");
  EXPECT_TRUE(m.binary);
  EXPECT_EQ(m.old_size, 12u);
  EXPECT_FALSE(m.new_size.has_value());
  EXPECT_EQ(m.file_type->label, "PNG image");
  EXPECT_EQ(m.status, diff::FileStatus::renamed);

  FileDiff gone = file({hunk(1, 0, {"-x"})});
  gone.new_path.reset();
  gone.status = diff::FileStatus::deleted;
  EXPECT_EQ(build_file(gone, 0, 3, 4).path, "src/a.c");  // the old path when there is no new one
  FileDiff modified = file({}, "p");
  modified.old_path = "q";  // a modified file keeps no old path
  EXPECT_FALSE(build_file(modified, 0, 3, 4).old_path.has_value());
  // With neither path set the model's path is empty.
  EXPECT_EQ(build_file(FileDiff{}, 0, 3, 4).path, "");
}

TEST(FileModel, LineIndexForNumber) {
  // Lines: 0 ctx(o5,n5) 1 del(o6) 2 del(o7) 3 add(n6) 4 ctx(o8,n7) | 5 ctx(o20,n19) 6 add(n20)
  const FileModel m =
      build_file(file({hunk(5, 5, {" a", "-b", "-c", "+d", " e"}), hunk(20, 19, {" f", "+g"})}), 0, 3, 4);
  using model::Side;
  struct Case {
    Side side;
    std::uint32_t n;
    std::size_t count, want;
  };
  const std::vector<Case> cases = {
      {Side::Old, 5, 7, 0}, {Side::Old, 7, 7, 2}, {Side::Old, 8, 7, 4},  {Side::Old, 9, 7, 5},
      {Side::Old, 99, 7, 7}, {Side::New, 6, 7, 3}, {Side::New, 20, 7, 6}, {Side::New, 7, 7, 4},
      {Side::Old, 1, 7, 0},  {Side::New, 20, 3, 3}, {Side::Old, 7, 0, 0},
  };
  for (const auto& c : cases) {
    const auto [index, next] = model::line_index_for_number(m, c.side, c.n, c.count);
    EXPECT_EQ(index, c.want) << c.n;
    EXPECT_EQ(next, c.count + 1);
  }
}

TEST(FileModel, SideLineText) {
  // Lines: 0 ctx, 1 del "\told", 2 add "new", 3 add "more"
  const FileModel m = build_file(file({hunk(1, 1, {" ctx", "-\told", "+new", "+more"})}), 0, 3, 4);
  using model::LineSelection;
  using model::ShownRange;
  const std::vector<ShownRange> shown = {{0, 4}};
  LineSelection sel;
  // A selection end is file, line and column. Shown ranges are line ranges with an exclusive end,
  // so {0, 4} covers all four lines.
  sel.anchor = {0, 0, 0};
  sel.head = {0, 3, 2};
  EXPECT_FALSE(model::side_line_text(sel, shown, 0, m, 0).has_value());  // context line
  EXPECT_EQ(model::side_line_text(sel, shown, 0, m, 1), (model::SideLine{"\told", 2, LineKind::del}));
  EXPECT_EQ(model::side_line_text(sel, shown, 0, m, 2), (model::SideLine{"new", 2, LineKind::add}));
  // The selection stops at column 2 of this line, but the text returned is the whole line: columns
  // decide whether a line takes part, not how much of it comes back.
  EXPECT_EQ(model::side_line_text(sel, shown, 0, m, 3), (model::SideLine{"more", 3, LineKind::add}));
  // The ends in either order.
  std::swap(sel.anchor, sel.head);
  EXPECT_TRUE(model::side_line_text(sel, shown, 0, m, 3).has_value());
  // The end at column 0 of its line takes nothing of it, unless whole lines are selected.
  sel.head = {0, 0, 0};
  sel.anchor = {0, 3, 0};
  EXPECT_FALSE(model::side_line_text(sel, shown, 0, m, 3).has_value());
  EXPECT_TRUE(model::side_line_text(sel, shown, 0, m, 2).has_value());
  sel.whole_lines = true;
  EXPECT_TRUE(model::side_line_text(sel, shown, 0, m, 3).has_value());
  sel.whole_lines = false;
  // Within one line: columns decide; capped at the text length.
  sel.anchor = {0, 2, 1};
  sel.head = {0, 2, 1};
  EXPECT_FALSE(model::side_line_text(sel, shown, 0, m, 2).has_value());
  // Column 99 is capped at the 3 bytes of "new", leaving 1 to 3 selected. With the anchor at 50
  // both ends are capped to 3, and the selection is empty.
  sel.head = {0, 2, 99};
  EXPECT_TRUE(model::side_line_text(sel, shown, 0, m, 2).has_value());
  sel.anchor = {0, 2, 50};
  EXPECT_FALSE(model::side_line_text(sel, shown, 0, m, 2).has_value());
  // Side filter.
  sel.anchor = {0, 0, 0};
  sel.head = {0, 3, 4};
  sel.side = LineSelection::SideFilter::New;
  EXPECT_FALSE(model::side_line_text(sel, shown, 0, m, 1).has_value());
  EXPECT_TRUE(model::side_line_text(sel, shown, 0, m, 2).has_value());
  sel.side = LineSelection::SideFilter::Old;
  EXPECT_TRUE(model::side_line_text(sel, shown, 0, m, 1).has_value());
  EXPECT_FALSE(model::side_line_text(sel, shown, 0, m, 2).has_value());
  sel.side = LineSelection::SideFilter::Both;
  // Outside the shown ranges, or outside the selection's files.
  const std::vector<ShownRange> part = {{0, 1}, {3, 4}};
  EXPECT_FALSE(model::side_line_text(sel, part, 0, m, 2).has_value());
  EXPECT_TRUE(model::side_line_text(sel, part, 0, m, 3).has_value());
  EXPECT_FALSE(model::side_line_text(sel, {}, 0, m, 2).has_value());
  EXPECT_FALSE(model::side_line_text(sel, shown, 1, m, 2).has_value());
  sel.anchor = {0, 0, 0};
  sel.head = {2, 0, 0};
  EXPECT_TRUE(model::side_line_text(sel, shown, 1, m, 2).has_value());  // a file in the middle
}

TEST(FileModel, LineTextWidth) {
  std::vector<model::FileModelPtr> models;
  models.push_back(std::make_shared<FileModel>(build_file(file({hunk(1, 1, {"+a\tb"})}), 0, 3, 4)));
  const model::TextWidth width = [](std::string_view s) { return 7.5f * static_cast<float>(s.size()); };
  // Five stored bytes at 7.5 each make 37.5; measuring the three bytes of "a\tb" would give 22.5.
  EXPECT_FLOAT_EQ(model::line_text_width(models, 0, 0, width), 37.5f);  // "a   b": the stored text
  EXPECT_FLOAT_EQ(model::line_text_width(models, 0, model::NO_LINE, width), 0.0f);
}

TEST(FileModel, HighlightSlotIsSetOnce) {
  auto m = std::make_shared<FileModel>(build_file(file({hunk(1, 1, {"+a"})}), 0, 3, 4));
  std::vector<std::thread> writers;
  std::atomic<int> wins{0};
  // Each writer copies t, which the loop keeps changing, and shares the rest by reference. The
  // counter is atomic because the threads add to it at the same time, and the joins come before
  // any check so that the result is final.
  for (int t = 0; t < 8; ++t)
    writers.emplace_back([&, t] {
      model::HighlightPair p;
      p.new_side = highlight::LineHighlights{{static_cast<std::uint8_t>(t)}, {0, 1}};
      wins += m->highlights.set(std::move(p));
    });
  for (auto& w : writers) w.join();
  EXPECT_EQ(wins.load(), 1);
  ASSERT_TRUE(m->highlights.is_set());
  // The pair is stored as the winner passed it: it filled only the new side, so the old one stays
  // absent.
  EXPECT_FALSE(m->highlights.get()->old_side.has_value());
  EXPECT_EQ(m->highlights.get()->new_side->line_offsets.size(), 2u);
}

TEST(FileModel, GitDiffLinesComeBackWithTheirTabs) {
  // Real git output through the parser: every line's text, restored from the
  // model, equals the parsed line; word ranges fall inside their lines.
  testing_support::TempRepo repo;
  repo.write("t.c", "int main() {\n\tint a = 1;\n\t\tif (x)\treturn;\n\xc3\xa9\tcaf\xc3\xa9\n}\n");
  repo.commit_all("first");
  repo.write("t.c", "int main() {\n\tint a = 2;\n\t\tif (y)\treturn;\n\xc3\xa9\t\tcaf\xc3\xa9!\n}\n");
  const auto files = diff::parse_all(repo.git({"diff", "--no-color"}));
  ASSERT_EQ(files.size(), 1u);
  for (std::uint64_t width : {2u, 4u, 8u}) {
    const FileModel m = build_file(files[0], 0, 3, width);
    // Counts lines across all hunks, because the model keeps them in one table in diff order. The
    // check after the loops makes sure no line was missed or added.
    std::size_t i = 0;
    for (const auto& h : files[0].hunks)
      for (const auto& l : h.lines) {
        const std::string_view stored = model::stored_text(m, i);
        EXPECT_EQ(stored.find('\t'), std::string_view::npos);
        EXPECT_EQ(model::line_text(m, i, 0, stored.size()), l.text) << i;
        for (auto [s, e] : model::line_word_ranges(m, i)) EXPECT_TRUE(s < e && e <= stored.size());
        ++i;
      }
    ASSERT_EQ(i, m.lines.size());
    EXPECT_FALSE(m.word_ranges.empty());
  }
}

TEST(DiffSource, DebugTextAndOrder) {
  using model::DiffSource;
  EXPECT_EQ(DiffSource::none().debug_text(), "None");
  EXPECT_EQ(DiffSource::unstaged().debug_text(), "Unstaged");
  EXPECT_EQ(DiffSource::commit(3).debug_text(), "Commit(3)");
  EXPECT_LT(DiffSource::none(), DiffSource::staged());
  EXPECT_LT(DiffSource::working(), DiffSource::commit(0));
  // Commits are ordered by number, not by text: as strings, "Commit(10)" would come before
  // "Commit(2)".
  EXPECT_LT(DiffSource::commit(2), DiffSource::commit(10));
}

}  // namespace
