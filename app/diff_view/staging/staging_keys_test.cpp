/*
 * Drives the diff view over a temporary git repository and checks both the jobs it emits and what
 * git and the work tree hold afterwards. SetUp writes the changes and opens the view; keys, clicks
 * or card handlers then make it emit a job, which run_sent_job runs before reloading the view.
 * Jobs that need a warning appear only after answer_prompt has pressed a button and the waiting
 * task has run on, so tests call run_until before they read them. Events pile up until
 * clear_events, which is why it stands between steps.
 */
#include "diff_view/staging/staging.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "diff_view/input/testing/diff_pane.h"
#include "diff_view/staging/card_handlers.h"
#include "diff_view/staging/testing/prompts.h"
#include "diff_view/staging/testing/worktree_review.h"
#include "discard/requests.h"
#include "stage/requests.h"
#include "testing/fixtures.h"
#include "testing/run_until.h"

namespace diff_view::staging {
namespace {

using model::DiffSource;
using staging_testing::answer_prompt;
using staging_testing::file_index;
using staging_testing::line_of;
using staging_testing::load_worktree;
using testing_support::TempRepo;
using Request = stage::StagingJob::Request;

// Ends every line with a newline and puts `as` in place of line `changed`. Since `as` may hold
// newlines itself, numbered(1, 40, 3, "line three\n\tplus") gives 41 lines; the default 0 changes
// nothing when counting from 1.
std::string numbered(int from, int to, int changed = 0, const char* as = "") {
  std::string out;
  for (int i = from; i <= to; ++i) out += i == changed ? std::string(as) + "\n" : "line " + std::to_string(i) + "\n";
  return out;
}

// f.txt changed in two far apart hunks (one with a tab), s.txt staged, u.txt
// untracked; the view over its uncommitted changes.
class StagingKeys : public staging_testing::DiffPane {
 protected:
  TempRepo r;
  std::string head_f;
  void SetUp() override {
    head_f = numbered(1, 40);
    r.write("f.txt", head_f);
    r.write("s.txt", "one\ntwo\n");
    r.commit_all("base");
    std::string f = head_f;
    // The replaced lengths 7 and 8 take in the newline. This first hunk has 3 changed lines, one
    // removed and two added; the second has 2, one of each.
    f.replace(f.find("line 3\n"), 7, "line three\n\tplus\n");
    f.replace(f.find("line 35\n"), 8, "line thirty-five\n");
    r.write("f.txt", f);
    r.write("s.txt", "one\nTWO\n");
    r.git({"add", "s.txt"});
    r.write("u.txt", "new file\n");
    // Opened last, so that the loaded model shows the finished state of the files.
    open(load_worktree(r));
  }
  const model::DiffModel& model() { return *state().model; }
  // The index belongs to the model in view now; look it up again after a reload, since staging can
  // add or remove a file's entry in a group.
  std::size_t file(std::string_view path, DiffSource source = DiffSource::unstaged()) {
    return file_index(model(), path, source);
  }
  // Selects whole lines [a, b] of a file (unified layout).
  void select_lines(std::size_t f, std::string_view a, std::string_view b) {
    // The texts are matched as the pane shows them, with tabs drawn as spaces: the file's "\tplus"
    // is asked for as "    plus".
    view.update(app, [](DiffView& v, Cx&) { v.scroll_y = 0; });
    press({text_x(1), row_y(f, line_of(model(), f, a))}, 3);
    move({text_x(1), row_y(f, line_of(model(), f, b))});
    release({text_x(1), row_y(f, line_of(model(), f, b))});
  }
  // Runs the one job the view sent, as the tab's runner would, and reloads.
  std::optional<discard::DiscardBackup> run_sent_job() {
    const auto sent = jobs();
    EXPECT_EQ(sent.size(), 1u);
    if (sent.size() != 1) return std::nullopt;
    clear_events();
    const git::Repo repo = testing_support::open_repo(r);
    std::optional<discard::DiscardBackup> backup;
    std::visit(
        [&](const auto& job) {
          using J = std::decay_t<decltype(job)>;
          // Chosen at compile time for each job type: what stage::run_index_request accepts goes
          // there, the rest goes to the discard runner.
          if constexpr (requires { stage::run_index_request(repo, job); }) {
            auto done = stage::run_index_request(repo, job);
            EXPECT_TRUE(done) << done.error().to_string();
          } else {
            auto done = discard::run_discard_request(repo, job);
            // Only a DiscardResult carries a backup; for every other job the returned optional
            // stays empty.
            if constexpr (std::is_same_v<std::decay_t<decltype(done)>, discard::DiscardResult>) {
              EXPECT_TRUE(done.has_value());
              if (done) backup = std::move(*done);
            }
          }
          (void)sizeof(J);
        },
        sent[0]);
    reload(r);
    return backup;
  }
  // Runs the undo straight on the repository and does not reload, so a test that goes on using the
  // view calls reload first.
  void undo(discard::DiscardBackup backup) {
    auto shared = std::make_shared<const discard::DiscardBackup>(std::move(backup));
    auto undone = discard::run_discard_request(testing_support::open_repo(r), stage::StagingJob::UndoDiscard{shared});
    EXPECT_TRUE(undone) << undone.error().to_string();
  }
  // Compares HEAD with the index; an empty string means nothing of f.txt is staged.
  std::string cached() { return r.git({"diff", "--cached", "--", "f.txt"}); }
  std::string unstaged() { return r.git({"diff", "--", "f.txt"}); }
};

TEST_F(StagingKeys, SKeyStagesTheSelectedLinesAndShiftSUnstagesThem) {
  select_lines(file("f.txt"), "line 3", "    plus");
  key("s");
  EXPECT_FALSE(state().selection);
  run_sent_job();
  EXPECT_EQ(r.git({"show", ":f.txt"}), numbered(1, 40, 3, "line three\n\tplus"));
  EXPECT_NE(unstaged().find("+line thirty-five"), std::string::npos);
  EXPECT_EQ(unstaged().find("plus"), std::string::npos);

  // The staged lines now sit in the Staged group; shift-s takes them back.
  const std::size_t staged = file("f.txt", DiffSource::staged());
  select_lines(staged, "line 3", "    plus");
  key("s");
  EXPECT_EQ(flashes(), std::vector<std::string>{"That's already staged; ⇧S unstages it"});
  clear_events();
  key("shift-s");
  ASSERT_EQ(jobs().size(), 1u);
  const auto back = std::get<stage::StagingJob::Lines>(jobs()[0]);
  EXPECT_TRUE(back.unstage);
  ASSERT_EQ(back.files.size(), 1u);
  EXPECT_EQ(back.files[0].lines.size(), 3u);
  run_sent_job();
  EXPECT_EQ(cached(), "");
  // The work tree never changed.
  std::string work = numbered(1, 40, 3, "line three\n\tplus");
  work.replace(work.find("line 35\n"), 8, "line thirty-five\n");
  EXPECT_EQ(r.read("f.txt"), work);
}

TEST_F(StagingKeys, WithoutASelectionSStagesTheHunkAtTheTopOfThePane) {
  // Scroll so that a line inside the second hunk of f.txt is at the top.
  const std::size_t f = file("f.txt");
  const std::uint32_t l = line_of(model(), f, "line thirty-five");
  view.update(app, [&](DiffView& v, Cx&) {
    const auto& rows = *v.rows;
    // In a unified row, a is the file index and b the line. Putting that row's top at scroll_y
    // leaves the hunk header above the pane, so hunk_at_cursor has to walk up to find it.
    for (std::size_t i = 0; i < rows.rows.size(); ++i)
      if (rows.rows[i].kind == RowKind::UnifiedLine && rows.rows[i].a == f && rows.rows[i].b == l) v.scroll_y = rows.tops[i];
  });
  key("s");
  run_sent_job();
  const std::string c = cached();
  EXPECT_NE(c.find("-line 35\n+line thirty-five\n"), std::string::npos) << c;
  // The first hunk must stay out of the index, which shows that one hunk was sent and not the
  // whole file.
  EXPECT_EQ(c.find("three"), std::string::npos) << c;
}

TEST_F(StagingKeys, DKeyDiscardsLinesOnlyAfterTheWarningAndUndoBringsThemBack) {
  const std::string before = r.read("f.txt");
  select_lines(file("f.txt"), "line 3", "    plus");
  key("d");
  auto seen = answer_prompt(app, "Cancel");
  ASSERT_TRUE(seen);
  EXPECT_TRUE(seen->warning);
  EXPECT_EQ(seen->message, "Discard 3 changed lines?");
  EXPECT_EQ(seen->detail, "They'll be taken out of f.txt. You can undo it (Ctrl+Z) until you discard something else.");
  EXPECT_EQ(seen->buttons, (std::vector<std::string>{"Discard", "Cancel"}));
  // Lets the cancelled answer run through, so that a job emitted by mistake would be seen by the
  // next check.
  app.flush_effects();
  EXPECT_TRUE(jobs().empty());
  EXPECT_TRUE(state().selection);  // a cancelled discard keeps the selection

  key("d");
  ASSERT_TRUE(answer_prompt(app, "Discard"));
  // The answer comes back through a spawned task, so the job may not be there yet when
  // answer_prompt returns.
  ASSERT_TRUE(app_testing::run_until(app, [&] { return !jobs().empty(); }));
  EXPECT_FALSE(state().selection);
  auto backup = run_sent_job();
  ASSERT_TRUE(backup);
  std::string want = head_f;
  want.replace(want.find("line 35\n"), 8, "line thirty-five\n");
  EXPECT_EQ(r.read("f.txt"), want);
  EXPECT_EQ(cached(), "");
  undo(std::move(*backup));
  EXPECT_EQ(r.read("f.txt"), before);
}

TEST_F(StagingKeys, FileControlsDiscardAndDeleteAfterTheirPrompts) {
  const std::string before = r.read("f.txt");
  // on_discard_click returns the handler, which is called here directly with the window and app in
  // place of a mouse click.
  cards::on_discard_click(view.downgrade(), StageRequest{StageRequest::File{file("f.txt")}})(window(), app);
  auto seen = answer_prompt(app, "Discard");
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->message, "Discard changes to f.txt?");
  ASSERT_TRUE(app_testing::run_until(app, [&] { return !jobs().empty(); }));
  auto backup = run_sent_job();
  ASSERT_TRUE(backup);
  EXPECT_EQ(r.read("f.txt"), head_f);
  EXPECT_EQ(r.git({"diff", "--cached", "--name-only"}), "s.txt\n");  // the staged change stays
  undo(std::move(*backup));
  EXPECT_EQ(r.read("f.txt"), before);

  // The undo wrote to the work tree without telling the view, and the next click needs a model
  // that matches the files.
  reload(r);
  cards::on_discard_click(view.downgrade(), StageRequest{StageRequest::File{file("u.txt")}})(window(), app);
  seen = answer_prompt(app, "Delete");
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->message, "Delete u.txt?");
  ASSERT_TRUE(app_testing::run_until(app, [&] { return !jobs().empty(); }));
  backup = run_sent_job();
  EXPECT_FALSE(std::filesystem::exists(r.path() / "u.txt"));
  ASSERT_TRUE(backup);
  // The deleted file was never in git, so its bytes can come only from the backup.
  undo(std::move(*backup));
  EXPECT_EQ(r.read("u.txt"), "new file\n");

  // The stage control of a file stages it whole; of a staged one unstages it.
  reload(r);
  cards::on_stage_click(view.downgrade(), StageRequest{StageRequest::File{file("s.txt", DiffSource::staged())}})(window(), app);
  run_sent_job();
  EXPECT_EQ(r.git({"diff", "--cached", "--name-only"}), "");
  // file() is called again because run_sent_job has reloaded the model.
  cards::on_stage_click(view.downgrade(), StageRequest{StageRequest::File{file("f.txt")}})(window(), app);
  run_sent_job();
  EXPECT_EQ(r.git({"diff", "--cached", "--name-only"}), "f.txt\n");
}

TEST_F(StagingKeys, TheResolveMenuTakesASideAtOnceAndRestoresMarkersOnlyWhenConfirmed) {
  // f.txt has no real conflict; that is enough here, as the jobs are inspected and not run.
  cards::on_resolve_click(view.downgrade(), file("f.txt"))({500, 300}, window(), app);
  ASSERT_TRUE(state().resolve_menu);
  EXPECT_EQ(state().resolve_menu->path, "f.txt");
  cards::on_resolve_choice(view.downgrade(), cards::ResolveChoice::Theirs)(window(), app);
  EXPECT_FALSE(state().resolve_menu);
  ASSERT_EQ(jobs().size(), 1u);
  const auto take = std::get<stage::StagingJob::TakeSide>(jobs()[0]);
  EXPECT_EQ(take.path, "f.txt");
  EXPECT_TRUE(take.theirs);
  // Drops the TakeSide job, or the check for no jobs after Cancel would find it.
  clear_events();

  cards::on_resolve_click(view.downgrade(), file("f.txt"))({500, 300}, window(), app);
  cards::on_resolve_choice(view.downgrade(), cards::ResolveChoice::Redo)(window(), app);
  EXPECT_FALSE(state().resolve_menu);
  auto seen = answer_prompt(app, "Cancel");
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->message, "Restore the conflict markers in f.txt?");
  app.flush_effects();
  EXPECT_TRUE(jobs().empty());

  // While a staging job runs the items do nothing.
  cards::on_resolve_click(view.downgrade(), file("f.txt"))({500, 300}, window(), app);
  // Set after the menu is open, so it is the choice that has to refuse, not the opening.
  view.update(app, [](DiffView& v, Cx&) { v.staging_busy = true; });
  cards::on_resolve_choice(view.downgrade(), cards::ResolveChoice::Ours)(window(), app);
  EXPECT_TRUE(jobs().empty());
}

}  // namespace
}  // namespace diff_view::staging

namespace diff_view::staging {
namespace {

// The file header's controls clicked in the window: stage sends the file,
// "⋯" opens the file menu without folding, a click elsewhere folds.
TEST_F(StagingKeys, FileHeaderControlsThroughTheWindow) {
  // Turned on before the first frame below, because the bounds are recorded while drawing.
  window().record_element_bounds(true);
  const std::string n = std::to_string(file("f.txt"));
  auto bounds = [&](const std::string& id) {
    frame();
    return window().element_bounds(id);
  };
  auto middle = [](fw::Bounds b) { return fw::Point{b.left() + b.size.width / 2, b.top() + b.size.height / 2}; };

  auto stage = bounds("stage-file-" + n);
  ASSERT_TRUE(stage);
  click(middle(*stage));
  ASSERT_EQ(jobs().size(), 1u);
  const auto files = std::get<stage::StagingJob::Files>(jobs()[0]);
  EXPECT_EQ(files.paths, std::vector<std::string>{"f.txt"});
  EXPECT_FALSE(files.unstage);
  EXPECT_TRUE(state().collapsed_files.empty()) << "the click did not fold the file";
  clear_events();

  auto more = bounds("file-more-" + n);
  ASSERT_TRUE(more);
  click(middle(*more));
  bool menu = false;
  for (const auto& e : events)
    if (const auto* m = std::get_if<DiffViewEvent::OpenFileMenu>(&e.value)) menu = m->file == file("f.txt");
  EXPECT_TRUE(menu);
  EXPECT_TRUE(state().collapsed_files.empty());

  auto header = bounds("file-header-" + n);
  ASSERT_TRUE(header);
  // The point 300 to the right of the header's left edge lies away from the controls, so the click
  // reaches the header and folds the file, which is remembered by its path.
  click({header->left() + 300, header->top() + header->size.height / 2});
  EXPECT_TRUE(state().collapsed_files.contains("f.txt"));
}

// A left press on "⋯" opens the file menu and goes no further: the diff
// beneath it does not take the press, so the selected lines stay selected.
TEST_F(StagingKeys, APressOnTheFileMenuControlKeepsTheSelection) {
  window().record_element_bounds(true);
  const std::size_t f = file("f.txt");
  select_lines(f, "line three", "line three");
  ASSERT_TRUE(state().selection);
  const LineSelection selected = *state().selection;
  clear_events();

  frame();
  const auto more = window().element_bounds("file-more-" + std::to_string(f));
  ASSERT_TRUE(more);
  click({more->left() + more->size.width / 2, more->top() + more->size.height / 2});
  bool menu = false;
  for (const auto& e : events)
    if (const auto* m = std::get_if<DiffViewEvent::OpenFileMenu>(&e.value)) menu = m->file == f;
  EXPECT_TRUE(menu);
  ASSERT_TRUE(state().selection) << "the press reached the diff and cleared the selection";
  EXPECT_EQ(state().selection->anchor, selected.anchor);
  EXPECT_EQ(state().selection->head, selected.head);
  EXPECT_TRUE(state().selection->whole_lines);
  EXPECT_TRUE(state().collapsed_files.empty());
}

// While a staging job runs, a click on a file's dimmed Stage or Discard
// button does nothing: no job, and the header under it doesn't fold the file.
TEST_F(StagingKeys, AClickOnABusyStageButtonNeitherStagesNorFolds) {
  window().record_element_bounds(true);
  const std::size_t f = file("f.txt");
  view.update(app, [](DiffView& v, Cx& cx) {
    v.staging_busy = true;
    cx.notify();
  });
  for (const std::string id : {"stage-file-", "discard-file-"}) {
    clear_events();
    frame();
    const auto button = window().element_bounds(id + std::to_string(f));
    ASSERT_TRUE(button) << id;
    click({button->left() + button->size.width / 2, button->top() + button->size.height / 2});
    frame();
    EXPECT_TRUE(jobs().empty()) << id;
    EXPECT_TRUE(state().collapsed_files.empty()) << id << ": the click folded the file";
  }
  // Once the job is over the same click stages the file, as git shows.
  view.update(app, [](DiffView& v, Cx& cx) {
    v.staging_busy = false;
    cx.notify();
  });
  frame();
  const auto stage = window().element_bounds("stage-file-" + std::to_string(f));
  ASSERT_TRUE(stage);
  click({stage->left() + stage->size.width / 2, stage->top() + stage->size.height / 2});
  // run_sent_job also checks that the click sent exactly one job.
  run_sent_job();
  // Empty because both hunks of f.txt are in the index now.
  EXPECT_EQ(unstaged(), "");
  EXPECT_TRUE(state().collapsed_files.empty());
}

}  // namespace
}  // namespace diff_view::staging
