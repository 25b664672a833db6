/*
 * Builds small git repositories, loads them as a review model, and checks which outcome the
 * staging decisions give for a selection, a hunk at the cursor or a control. Inputs stands in for
 * the view: it answers the callbacks that the decisions read, from the model's own lines and
 * hunks. Many tests go on to run the returned job on the repository and read the result back
 * through git or the work tree, so both the choice of lines and its effect are checked. A
 * repository has to be in its final state before it is loaded, because file, line and hunk indexes
 * come from that load.
 */
#include "diff_view/staging/decide.h"

#include <gtest/gtest.h>

#include "diff_view/staging/collectors.h"
#include "diff_view/staging/testing/worktree_review.h"
#include "discard/requests.h"
#include "stage/requests.h"
#include "testing/fixtures.h"
#include "testing/temp_repo.h"

namespace diff_view::staging {
namespace {

using model::DiffSource;
using model::LineSelection;
using model::SelectionPoint;
using staging_testing::AllShown;
using staging_testing::file_index;
using staging_testing::load_worktree;
using testing_support::TempRepo;
using Request = stage::StagingJob::Request;

// Inputs over a loaded model with every line shown; hunks are the model's
// own hunk table, numbered across files in model order.
struct Inputs {
  // Owns the model that `in.model` points at with a raw pointer, so it has to live as long as `in`
  // is used.
  std::shared_ptr<const model::DiffModel> model;
  std::shared_ptr<AllShown> shown;
  // The position in this vector is the gap index that `hunk_at_cursor` and `in.hunk` use.
  std::vector<HunkSpan> hunks;
  std::vector<std::string> conflicted_paths;
  // Its `hunk` and `conflicted` callbacks capture `this`, so an Inputs has to be used where it was
  // built; a copy would still call into the first object.
  StagingInputs in;

  // The parameter has been moved from by the time the body runs, so everything below reads the
  // member `model`.
  explicit Inputs(std::shared_ptr<const model::DiffModel> m) : model(std::move(m)) {
    shown = std::make_shared<AllShown>(*model);
    // Numbering runs on across files: if file 0 has two hunks and file 1 has one, the gaps are 0
    // and 1, then 2.
    for (std::size_t f = 0; f < model->files.size(); ++f)
      for (const auto& h : model->files[f]->hunks) hunks.push_back({f, h.first_line, h.end_line});
    in.model = model.get();
    in.shown = [s = shown](std::size_t f) { return (*s)(f); };
    in.hunk = [this](std::uint32_t g) -> std::optional<HunkSpan> {
      if (g >= hunks.size()) return std::nullopt;
      return hunks[g];
    };
    // The list is read at call time, so a test can name conflicted paths after construction.
    in.conflicted = [this](std::string_view p) {
      return std::find(conflicted_paths.begin(), conflicted_paths.end(), p) != conflicted_paths.end();
    };
  }
  // The first hunk of a file.
  std::uint32_t hunk_of(std::size_t file) const {
    for (std::size_t i = 0; i < hunks.size(); ++i)
      if (hunks[i].file == file) return static_cast<std::uint32_t>(i);
    // ADD_FAILURE marks the test as failed but does not leave the function, and the ASSERT macros
    // can't be used where a value is returned, so a dummy index follows.
    ADD_FAILURE() << "no hunk in file " << file;
    return 0;
  }
  // A whole-lines selection of lines [a, b] of a file in the unified layout.
  void select(std::size_t file, std::uint32_t a, std::uint32_t b, bool whole = true, std::uint32_t end_column = 0) {
    const auto f = static_cast<std::uint32_t>(file);
    // With `whole` left at true the end line counts in full even at column 0; tests of column
    // limits have to pass false.
    in.selection = LineSelection{SelectionPoint{f, a, 0}, SelectionPoint{f, b, end_column}, LineSelection::SideFilter::Both,
                                 whole};
  }
  // The index of the first line of a file whose stored text is `text`.
  std::uint32_t line_of(std::size_t file, std::string_view text) const {
    const auto& m = *model->files[file];
    // The first match wins, so a caller should look for a text that is unique in the file,
    // counting both removed and added lines.
    for (std::size_t i = 0; i < m.lines.size(); ++i)
      if (model::stored_text(m, i) == text) return static_cast<std::uint32_t>(i);
    ADD_FAILURE() << "no line " << text;
    return 0;
  }
};

std::string flash_of(const Outcome& o) {
  if (const auto* f = std::get_if<outcome::Flash>(&o)) return f->text;
  return "<no flash>";
}

// A repository with f.txt committed as ten numbered lines, then changed in two
// far apart places, and a staged change to s.txt.
struct TwoHunks {
  TempRepo r;
  TwoHunks() {
    std::string base;
    for (int i = 1; i <= 20; ++i) base += "line " + std::to_string(i) + "\n";
    r.write("f.txt", base);
    r.write("s.txt", "one\ntwo\n");
    r.commit_all("base");
    std::string changed = base;
    // The newline in the search text makes it match a whole line, and the lengths 7 and 8 count
    // it. The second search runs on the already changed string, so the extra line put in here
    // can't shift its position wrongly.
    changed.replace(changed.find("line 2\n"), 7, "line two\n\tindented\n");
    changed.replace(changed.find("line 18\n"), 8, "line eighteen\n");
    r.write("f.txt", changed);
    // Only s.txt is added to the index below; f.txt stays an unstaged change, which gives the
    // tests one file of each kind.
    r.write("s.txt", "one\nTWO\n");
    r.git({"add", "s.txt"});
  }
};

TEST(StageSelection, StagesExactlyTheSelectedChangedLines) {
  TwoHunks t;
  Inputs in(load_worktree(t.r));
  const std::size_t f = file_index(*in.model, "f.txt", DiffSource::unstaged());
  // From the start of "line two" to column 0 of the line after "\tindented":
  // the removed "line 2", "line two" and the tab line; the end line is empty.
  const std::uint32_t from = in.line_of(f, "line 2");
  // The stored text has the tab expanded to four spaces, so the search uses spaces, while the job
  // checked below has to carry the real tab.
  const std::uint32_t to = in.line_of(f, "    indented") + 1;
  // Column 0 with `whole` false ends the selection just before the line `to`, so that line must
  // not be picked.
  in.select(f, from, to, false, 0);
  const Outcome o = stage_selection(in.in, false);
  const auto* send = std::get_if<outcome::Send>(&o);
  ASSERT_NE(send, nullptr) << flash_of(o);
  EXPECT_TRUE(send->clear_selection);
  const auto& lines = std::get<stage::StagingJob::Lines>(send->job);
  EXPECT_FALSE(lines.unstage);
  ASSERT_EQ(lines.files.size(), 1u);
  EXPECT_EQ(lines.files[0].path, "f.txt");
  ASSERT_EQ(lines.files[0].lines.size(), 3u);
  EXPECT_EQ(lines.files[0].lines[2].text, "\tindented");  // the tab comes back

  ASSERT_TRUE(stage::run_index_request(testing_support::open_repo(t.r), lines));
  // Git's index now holds the first change only; the second stays unstaged.
  std::string want_index;
  for (int i = 1; i <= 20; ++i) want_index += i == 2 ? "line two\n\tindented\n" : "line " + std::to_string(i) + "\n";
  EXPECT_EQ(t.r.git({"show", ":f.txt"}), want_index);
  EXPECT_EQ(t.r.git({"diff", "--", "f.txt"}).find("line two"), std::string::npos);
  EXPECT_NE(t.r.git({"diff", "--", "f.txt"}).find("+line eighteen"), std::string::npos);
}

// The changed lines of a diff, as git wrote them ("+x", "-y"); context left out.
std::vector<std::string> changed_lines(std::string_view diff) {
  // The first character is the diff sign, so the empty check has to come before it is read.
  std::vector<std::string> out;
  for (std::string& l : staging_testing::hunk_body_lines(diff))
    if (!l.empty() && l[0] != ' ') out.push_back(std::move(l));
  return out;
}

// A selection from the start of the file to a changed line: that end line is
// taken only when some of it is selected (a column past 0, or whole lines),
// whichever side the layout selects and whichever job runs. Each row runs its
// job through git and reads back the lines that moved.
TEST(SelectedLines, AChangedEndLineCountsOnlyWhenPartOfItIsSelected) {
  enum class Op { Stage, Unstage, Discard };
  using Side = LineSelection::SideFilter;
  using V = std::vector<std::string>;
  // One row: how the selection ends, which job runs, and the signed lines expected to move, in
  // diff order with removals before additions.
  struct Case {
    const char* layout;
    Op op;
    Side side;
    const char* end_line;  // the stored text of the line the selection ends on
    std::uint32_t end_column;
    bool whole;
    V moved;
  };
  // "1 2 3 4 5 6" became "1 TWO 3 FOUR FIVE 6": lines 1, -2, +TWO, 3, -4, -5,
  // +FOUR, +FIVE, 6.
  const Case cases[] = {
      {"unified", Op::Stage, Side::Both, "FOUR", 0, false, {"-2", "+TWO", "-4", "-5"}},
      {"unified", Op::Stage, Side::Both, "FOUR", 1, false, {"-2", "+TWO", "-4", "-5", "+FOUR"}},
      {"unified", Op::Stage, Side::Both, "FOUR", 0, true, {"-2", "+TWO", "-4", "-5", "+FOUR"}},
      {"unified", Op::Stage, Side::Both, "5", 0, false, {"-2", "+TWO", "-4"}},
      {"unified", Op::Stage, Side::Both, "5", 1, false, {"-2", "+TWO", "-4", "-5"}},
      {"split, new side", Op::Stage, Side::New, "FOUR", 0, false, {"+TWO"}},
      {"split, new side", Op::Stage, Side::New, "FOUR", 4, false, {"+TWO", "+FOUR"}},
      {"split, old side", Op::Stage, Side::Old, "5", 0, false, {"-2", "-4"}},
      {"split, old side", Op::Stage, Side::Old, "5", 1, false, {"-2", "-4", "-5"}},
      {"unified", Op::Unstage, Side::Both, "FOUR", 0, false, {"-2", "+TWO", "-4", "-5"}},
      {"unified", Op::Unstage, Side::Both, "5", 0, false, {"-2", "+TWO", "-4"}},
      {"split, new side", Op::Unstage, Side::New, "FOUR", 0, false, {"+TWO"}},
      {"split, old side", Op::Unstage, Side::Old, "5", 0, false, {"-2", "-4"}},
      {"unified", Op::Discard, Side::Both, "FOUR", 0, false, {"-2", "+TWO", "-4", "-5"}},
      {"unified", Op::Discard, Side::Both, "5", 0, false, {"-2", "+TWO", "-4"}},
      {"split, new side", Op::Discard, Side::New, "FOUR", 0, false, {"+TWO"}},
      {"split, old side", Op::Discard, Side::Old, "5", 0, false, {"-2", "-4"}},
      {"split, old side", Op::Discard, Side::Old, "5", 1, false, {"-2", "-4", "-5"}},
  };
  // Indexed by the numeric value of Op, so the order has to match the enumerators.
  static constexpr const char* op_names[] = {"stage", "unstage", "discard"};
  for (const Case& c : cases) {
    const std::string what = std::string(op_names[int(c.op)]) + ", " + c.layout + ", to " + c.end_line + ":" +
                             std::to_string(c.end_column) + (c.whole ? " whole lines" : "");
    // Each row gets its own repository, because running the job changes the index or the work
    // tree.
    TempRepo r;
    r.write("f.txt", "1\n2\n3\n4\n5\n6\n");
    r.commit_all("base");
    // Kept in a variable because the discard rows compare the file with it afterwards.
    const std::string work = "1\nTWO\n3\nFOUR\nFIVE\n6\n";
    r.write("f.txt", work);
    // Unstaging needs the change in the index. The work tree then equals the index, so whatever
    // the later plain diff shows was put there by the job.
    if (c.op == Op::Unstage) r.git({"add", "f.txt"});
    Inputs in(load_worktree(r));
    const std::size_t f =
        file_index(*in.model, "f.txt", c.op == Op::Unstage ? DiffSource::staged() : DiffSource::unstaged());
    const auto file = static_cast<std::uint32_t>(f);
    // The selection starts on the context line "1", so each row also checks that context is left
    // out. Ending on "5" at column 0, it spans line indexes 0 to 4 and skips index 5, which leaves
    // -2, +TWO and -4.
    in.in.selection = LineSelection{SelectionPoint{file, 0, 0},
                                    SelectionPoint{file, in.line_of(f, c.end_line), c.end_column}, c.side, c.whole};
    V moved;
    if (c.op == Op::Discard) {
      const Outcome o = discard_selection(in.in);
      const auto* confirm = std::get_if<outcome::Confirm>(&o);
      ASSERT_NE(confirm, nullptr) << what << ": " << flash_of(o);
      ASSERT_TRUE(discard::run_discard_request(testing_support::open_repo(r),
                                               std::get<stage::StagingJob::DiscardLines>(confirm->job))
                      .has_value())
          << what;
      // What the discard took away: the work tree after it against before it.
      testing_support::TempDir copies;
      testing_support::write_file(copies.path() / "after", r.read("f.txt"));
      testing_support::write_file(copies.path() / "before", work);
      // Comparing "after" with "before" keeps the signs of the original change: an added line that
      // was discarded is missing from "after" and shows as "+". Git exits with 1 here when the
      // files differ, which is the expected case.
      moved = changed_lines(testing_support::git_in(copies.path(), {"diff", "--no-index", "after", "before"}, true));
    } else {
      const Outcome o = stage_selection(in.in, c.op == Op::Unstage);
      const auto* send = std::get_if<outcome::Send>(&o);
      ASSERT_NE(send, nullptr) << what << ": " << flash_of(o);
      ASSERT_TRUE(stage::run_index_request(testing_support::open_repo(r), std::get<stage::StagingJob::Lines>(send->job)))
          << what;
      // Staged lines are in the index; unstaged ones are back between the index and the work tree.
      moved = changed_lines(r.git({"diff", c.op == Op::Stage ? "--cached" : "--no-ext-diff", "--", "f.txt"}));
    }
    // A mismatch is only recorded, so the remaining rows still run; the ASSERT checks above end
    // the whole test.
    EXPECT_EQ(moved, c.moved) << what;
  }
}

TEST(StageSelection, WithoutSelectionStagesTheHunkAtTheCursor) {
  TwoHunks t;
  Inputs in(load_worktree(t.r));
  const std::size_t f = file_index(*in.model, "f.txt", DiffSource::unstaged());
  in.in.hunk_at_cursor = in.hunk_of(f) + 1;  // the second hunk of f.txt
  const Outcome o = stage_selection(in.in, false);
  const auto* send = std::get_if<outcome::Send>(&o);
  ASSERT_NE(send, nullptr) << flash_of(o);
  // The job came from the hunk, not from a selection, so there is nothing to clear.
  EXPECT_FALSE(send->clear_selection);
  const auto& lines = std::get<stage::StagingJob::Lines>(send->job);
  ASSERT_TRUE(stage::run_index_request(testing_support::open_repo(t.r), lines));
  const std::string cached = t.r.git({"diff", "--cached", "--", "f.txt"});
  EXPECT_NE(cached.find("-line 18\n+line eighteen\n"), std::string::npos) << cached;
  EXPECT_EQ(cached.find("line two"), std::string::npos) << cached;
}

TEST(StageSelection, UnstagingAStagedHunk) {
  TwoHunks t;
  Inputs in(load_worktree(t.r));
  const std::size_t s = file_index(*in.model, "s.txt", DiffSource::staged());
  // The same staged hunk is tried with both keys: staging refuses it, and unstaging sends a job.
  in.in.hunk_at_cursor = in.hunk_of(s);
  EXPECT_EQ(flash_of(stage_selection(in.in, false)), "That's already staged; ⇧S unstages it");
  const Outcome o = stage_selection(in.in, true);
  const auto* send = std::get_if<outcome::Send>(&o);
  ASSERT_NE(send, nullptr) << flash_of(o);
  const auto& lines = std::get<stage::StagingJob::Lines>(send->job);
  EXPECT_TRUE(lines.unstage);
  ASSERT_TRUE(stage::run_index_request(testing_support::open_repo(t.r), lines));
  // The index matches the commit again, while the check below shows that the work tree keeps the
  // edit.
  EXPECT_EQ(t.r.git({"diff", "--cached"}), "");
  EXPECT_EQ(t.r.read("s.txt"), "one\nTWO\n");
}

TEST(StageSelection, Refusals) {
  TwoHunks t;
  const auto model = load_worktree(t.r);
  const std::size_t f = file_index(*model, "f.txt", DiffSource::unstaged());
  const std::size_t s = file_index(*model, "s.txt", DiffSource::staged());
  struct Case {
    const char* name;
    std::function<void(Inputs&)> setup;
    bool unstage;
    const char* flash;  // nullptr: nothing at all
  };
  // In f.txt index 0 is context and 1 to 3 are the first change, so 0 to 3 holds lines that could
  // be staged if nothing else refused. The empty click sits on a changed line but covers no text;
  // it counts as no selection, and with no hunk at the cursor either, the answer is the same as in
  // the first row.
  const Case cases[] = {
      {"no hunk on screen", [](Inputs&) {}, false, "No hunk on screen"},
      {"only context lines", [&](Inputs& in) { in.select(f, 0, 0); }, false, "No changed lines are selected"},
      {"staged lines staged again", [&](Inputs& in) { in.select(s, 0, 2); }, false,
       "That's already staged; ⇧S unstages it"},
      {"unstaged lines unstaged", [&](Inputs& in) { in.select(f, 0, 3); }, true, "That isn't staged; S stages it"},
      {"conflicted file", [&](Inputs& in) { in.select(f, 0, 3); in.conflicted_paths = {"f.txt"}; }, false,
       "Stage this file whole"},
      {"conflicted hunk", [&](Inputs& in) { in.in.hunk_at_cursor = in.hunk_of(f); in.conflicted_paths = {"f.txt"}; },
       false, "Stage this file whole"},
      {"busy", [&](Inputs& in) { in.select(f, 0, 3); in.in.busy = true; }, false, nullptr},
      {"an empty click", [&](Inputs& in) { in.select(f, 2, 2, false, 0); }, false, "No hunk on screen"},
  };
  for (const Case& c : cases) {
    // The model is shared, but the inputs are new for each row, so a selection, a busy state or a
    // conflict can't leak into the next one.
    Inputs in(model);
    c.setup(in);
    const Outcome o = stage_selection(in.in, c.unstage);
    if (c.flash) {
      EXPECT_EQ(flash_of(o), c.flash) << c.name;
    } else {
      // Busy gives the empty outcome, not a flash, so the two have to be told apart here.
      EXPECT_TRUE(std::holds_alternative<std::monostate>(o)) << c.name;
    }
  }
}

TEST(StageSelection, OutsideTheUncommittedChanges) {
  TempRepo r;
  r.write("a.txt", "a\n");
  r.commit_all("one");
  r.write("a.txt", "b\n");
  r.commit_all("two");
  // Loads a single commit in place of the work tree, so its files are neither staged nor unstaged
  // changes.
  auto res = model::load_review(testing_support::open_repo(r), target::Target::commit(r.rev("HEAD")), {}, {},
                                nullptr, nullptr);
  ASSERT_TRUE(res);
  Inputs in(res->model);
  // Covers the removed "a" and the added "b": changed lines are selected, and the refusal comes
  // from the kind of review alone.
  in.select(0, 0, 1);
  EXPECT_EQ(flash_of(stage_selection(in.in, false)), "Stage from Uncommitted changes");
  EXPECT_EQ(flash_of(discard_selection(in.in)), "Discard from Uncommitted changes");
}

TEST(StageSelection, ASelectionOverAStagedAndAnUnstagedCopyTakesTheWantedOne) {
  TempRepo r;
  r.write("a.txt", "1\n2\n3\n");
  r.commit_all("base");
  r.write("a.txt", "1\nTWO\n3\n");
  r.git({"add", "a.txt"});
  // The path now appears twice in the model: the staged copy changes 2 to TWO, and the unstaged
  // one only adds "four".
  r.write("a.txt", "1\nTWO\n3\nfour\n");
  Inputs in(load_worktree(r));
  const std::size_t staged = file_index(*in.model, "a.txt", DiffSource::staged());
  const std::size_t unstaged = file_index(*in.model, "a.txt", DiffSource::unstaged());
  // The selection has to run forward through the files, and taking the minimum and maximum keeps
  // the test free of which copy the model lists first.
  const auto lo = static_cast<std::uint32_t>(std::min(staged, unstaged));
  const auto hi = static_cast<std::uint32_t>(std::max(staged, unstaged));
  in.in.selection = LineSelection{SelectionPoint{lo, 0, 0},
                                  SelectionPoint{hi, static_cast<std::uint32_t>(in.model->files[hi]->lines.size() - 1), 1},
                                  LineSelection::SideFilter::Both, true};
  for (bool unstage : {false, true}) {
    const Outcome o = stage_selection(in.in, unstage);
    const auto* send = std::get_if<outcome::Send>(&o);
    ASSERT_NE(send, nullptr) << flash_of(o);
    const auto& files = std::get<stage::StagingJob::Lines>(send->job).files;
    // The copy on the other side has changed lines in the selection too, but must add no second
    // entry.
    ASSERT_EQ(files.size(), 1u);
    std::vector<std::string> texts;
    for (const auto& l : files[0].lines) texts.push_back(l.text);
    EXPECT_EQ(texts, unstage ? std::vector<std::string>({"2", "TWO"}) : std::vector<std::string>({"four"}));
  }
}

TEST(DiscardSelection, AsksFirstAndTheConfirmedJobRestoresTheLines) {
  TwoHunks t;
  Inputs in(load_worktree(t.r));
  const std::size_t f = file_index(*in.model, "f.txt", DiffSource::unstaged());
  const std::uint32_t l = in.line_of(f, "line eighteen");
  in.select(f, l - 1, l);  // the removed "line 18" and the added line
  const Outcome o = discard_selection(in.in);
  const auto* confirm = std::get_if<outcome::Confirm>(&o);
  ASSERT_NE(confirm, nullptr) << flash_of(o);
  const auto& job = std::get<stage::StagingJob::DiscardLines>(confirm->job);
  ASSERT_EQ(job.files.size(), 1u);
  EXPECT_EQ(job.files[0].lines.size(), 2u);
  // The decision only asks for confirmation and touches nothing, so the test runs the job itself,
  // as a confirmed prompt would.
  ASSERT_TRUE(discard::run_discard_request(testing_support::open_repo(t.r), job).has_value());
  const std::string bytes = t.r.read("f.txt");
  // The change that was not selected has to survive the discard.
  EXPECT_NE(bytes.find("line two\n\tindented\n"), std::string::npos);
  EXPECT_NE(bytes.find("line 17\nline 18\nline 19\n"), std::string::npos);

  // Loaded again because the discard changed the work tree and the first model no longer matches
  // it.
  Inputs staged(load_worktree(t.r));
  staged.in.hunk_at_cursor = staged.hunk_of(file_index(*staged.model, "s.txt", DiffSource::staged()));
  EXPECT_EQ(flash_of(discard_selection(staged.in)), "Unstage it first; only unstaged changes can be discarded");
}

TEST(StageControls, FilesHunksAndGroups) {
  TempRepo r;
  r.write("old.txt", "same\ncontent\nhere\n");
  r.write("k.txt", "k\n");
  r.commit_all("base");
  // Renaming through git stages the move at once, while the edits to k.txt and u.txt below stay
  // out of the index.
  r.git({"mv", "old.txt", "new.txt"});
  r.write("k.txt", "K\n");
  r.write("u.txt", "untracked\n");
  Inputs in(load_worktree(r));
  const std::size_t renamed = file_index(*in.model, "new.txt", DiffSource::staged());
  auto files = stage_job(in.in, StageRequest{StageRequest::File{renamed}});
  ASSERT_TRUE(files);
  const auto& f = std::get<stage::StagingJob::Files>(*files);
  // A rename touches two index entries, so both paths go into the job; with the new one alone, the
  // removal of the old path would stay staged.
  EXPECT_EQ(f.paths, (std::vector<std::string>{"new.txt", "old.txt"}));
  // The request names only the file; the direction follows from that file being staged.
  EXPECT_TRUE(f.unstage);

  auto all = stage_job(in.in, StageRequest{StageRequest::All{DiffSource::unstaged()}});
  ASSERT_TRUE(all);
  EXPECT_FALSE(std::get<stage::StagingJob::All>(*all).unstage);

  auto discard_all = discard_job(in.in, StageRequest{StageRequest::All{DiffSource::unstaged()}});
  ASSERT_TRUE(discard_all);
  // The untracked file is included, and the staged rename is not.
  EXPECT_EQ(std::get<stage::StagingJob::DiscardFiles>(*discard_all).paths, (std::vector<std::string>{"k.txt", "u.txt"}));

  // Indexes past the end, as a control left from an earlier model might carry, give no job.
  EXPECT_FALSE(stage_job(in.in, StageRequest{StageRequest::Hunk{999}}));
  EXPECT_FALSE(discard_job(in.in, StageRequest{StageRequest::File{999}}));
  // With no model the callbacks are empty too, and calling an empty std::function throws, so the
  // model has to be checked before they are used.
  StagingInputs none;
  EXPECT_FALSE(stage_job(none, StageRequest{StageRequest::All{}}));
}

}  // namespace
}  // namespace diff_view::staging
