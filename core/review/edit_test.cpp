#include "review/edit.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "git/repo.h"
#include "review/comment_ops.h"
#include "testing/fixtures.h"
#include "testing/temp_repo.h"

namespace fs = std::filesystem;

namespace {

using namespace review;
using testing_support::read_file;
using testing_support::TempRepo;

// A repository with a.txt (10 lines) committed on main and changed in the
// work tree, the store of main, and the work-tree target.
struct Fixture {
  TempRepo r;
  git::Repo repo;
  ReviewStore store;
  target::ResolvedTarget worktree;

  Fixture() {
    r.write("a.txt", "l1\nl2\nl3\nl4\nl5\nl6\nl7\nl8\nl9\nl10\n");
    r.commit_all("first");
    // Left uncommitted on purpose: l11 and l12 exist on the work tree's new side but not on its
    // old side or in HEAD.
    r.write("a.txt", "l1\nl2\nl3\nl4\nl5\nl6\nl7\nl8\nl9\nl10\nl11\nl12\n");
    repo = testing_support::open_repo(r);
    store = ReviewStore::open(repo, "main");
    worktree = *target::resolve(target::Target::worktree(), repo);
  }

  Comment add(Side side, std::uint32_t line, std::optional<std::string> suggestion = std::nullopt) {
    NewComment c;
    c.file = "a.txt";
    c.line = line;
    c.side = side;
    c.body = "body";
    c.suggestion = std::move(suggestion);
    auto added = add_comment(store, repo, worktree, c);
    EXPECT_TRUE(added) << added.error().to_string();
    return *added;
  }

  // Counts newlines, and gives 0 while no log file exists, so two calls can be compared to see
  // whether anything was appended between them.
  std::size_t log_lines() const {
    if (!fs::exists(store.log_path)) return 0;
    const std::string text = read_file(store.log_path);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }

  // The returned reference points into `keep`, so the caller must keep that vector alive and
  // unchanged while using it. The edit has to be the newest event in the log, since only the last
  // one is looked at.
  const EditEvent& last_edit(std::vector<Event>& keep) const {
    keep = *store.load_events();
    const auto* e = keep.back().get_if<EditEvent>();
    EXPECT_NE(e, nullptr);
    return *e;
  }
};

TEST(EditComment, SeverityOnlyWritesOnlyTheSeverity) {
  Fixture f;
  const Comment c = f.add(Side::New, 2);
  CommentEdit edit;
  edit.severity = Severity::Major;
  // Three characters are enough here because the log holds a single comment; the event must still
  // record the full id.
  auto edited = edit_comment(f.store, f.repo, std::nullopt, c.id.substr(0, 3), edit);
  ASSERT_TRUE(edited) << edited.error().to_string();
  EXPECT_EQ(edited->severity, Severity::Major);
  EXPECT_EQ(edited->body, "body");
  std::vector<Event> keep;
  const EditEvent& e = f.last_edit(keep);
  EXPECT_EQ(e.id, c.id);
  EXPECT_EQ(e.severity, Severity::Major);
  // Fields not asked for stay absent in the event rather than being copied from the comment, which
  // is why the folded body is still "body".
  EXPECT_FALSE(e.body || e.suggestion || e.moved || e.range);
  EXPECT_EQ(e.via, std::nullopt);
}

TEST(EditComment, BodyAndEmptySuggestionOnTheNewSide) {
  Fixture f;
  const Comment c = f.add(Side::New, 2);
  CommentEdit edit;
  edit.body = "new body";
  // An empty string is a present value, so it passes the "nothing to change" check and is stored
  // as a suggestion, unlike nullopt.
  edit.suggestion = "";
  const ReviewStore agent_store = f.store.with_via(Via{"codex", std::nullopt});
  // The id is also accepted with a leading "#".
  auto edited = edit_comment(agent_store, f.repo, std::nullopt, "#" + c.id, edit);
  ASSERT_TRUE(edited) << edited.error().to_string();
  EXPECT_EQ(edited->body, "new body");
  EXPECT_EQ(edited->suggestion, "");
  std::vector<Event> keep;
  const EditEvent& e = f.last_edit(keep);
  // No author was passed in the edit, so the name in the store's via is used.
  EXPECT_EQ(e.author, "codex");
  EXPECT_EQ(e.via, (Via{"codex", std::nullopt}));
}

TEST(EditComment, RefusalsWriteNothing) {
  Fixture f;
  const Comment newc = f.add(Side::New, 2);
  const Comment oldc = f.add(Side::Old, 3);
  // Taken after both adds, so any growth seen at the end would come from a refused edit.
  const std::size_t before = f.log_lines();

  struct Case {
    std::string id;
    CommentEdit edit;
    std::string error;
  };
  CommentEdit nothing;
  CommentEdit old_suggestion;
  // The body alone would be a valid change; the refused suggestion must hold back the whole edit.
  old_suggestion.body = "also a body";
  old_suggestion.suggestion = "x";
  CommentEdit line_zero;
  // With no end line the first line is used for both ends, hence "0-0" in the message.
  line_zero.lines = EditLines{0, std::nullopt};
  CommentEdit backwards;
  backwards.lines = EditLines{5, 4};
  CommentEdit past_end;
  past_end.lines = EditLines{12, 13};
  CommentEdit past_old_end;
  past_old_end.lines = EditLines{11, std::nullopt};
  // The last case pairs an unknown id with an empty edit and expects the id error, which pins the
  // lookup as the first check.
  const std::vector<Case> cases = {
      {newc.id, nothing, "nothing to change: pass a new body, suggestion, severity or lines"},
      {oldc.id, old_suggestion, "suggestions apply to the new side only"},
      {newc.id, line_zero, "line range 0-0 is outside a.txt (12 lines on the new side)"},
      {newc.id, backwards, "line range 5-4 is outside a.txt (12 lines on the new side)"},
      {newc.id, past_end, "line range 12-13 is outside a.txt (12 lines on the new side)"},
      {oldc.id, past_old_end, "line range 11-11 is outside a.txt (10 lines on the old side)"},
      {"zzzz", nothing, "no comment with id zzzz in the review for main"},
  };
  for (const Case& c : cases) {
    auto r = edit_comment(f.store, f.repo, std::nullopt, c.id, c.edit);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), c.error);
  }
  EXPECT_EQ(f.log_lines(), before);
}

TEST(EditComment, NewLinesUseTheCommentsOwnTarget) {
  Fixture f;
  const Comment c = f.add(Side::New, 2);  // stored target: worktree (12 lines)
  CommentEdit edit;
  // Both lines are missing from HEAD, so success means that the work tree was read.
  edit.lines = EditLines{11, 12};
  auto edited = edit_comment(f.store, f.repo, std::nullopt, c.id, edit);
  ASSERT_TRUE(edited) << edited.error().to_string();
  EXPECT_EQ(edited->line, 11u);
  EXPECT_EQ(edited->end_line, 12u);
  // The anchor text is taken afresh from the new lines; keeping the old one would leave "l2" here.
  EXPECT_EQ(edited->anchor.lines, (std::vector<std::string>{"l11", "l12"}));
  std::vector<Event> keep;
  const EditEvent& e = f.last_edit(keep);
  ASSERT_TRUE(e.moved);
  EXPECT_EQ(e.moved->line, 11u);
  EXPECT_FALSE(e.range);

  // A given target wins: the committed side holds only 10 lines.
  const auto head = *target::resolve(target::Target::commit("HEAD"), f.repo);
  auto refused = edit_comment(f.store, f.repo, head, c.id, edit);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "line range 11-12 is outside a.txt (10 lines on the new side)");
}

TEST(EditComment, CommentWithoutTargetIsPlacedOnTheBranch) {
  Fixture f;
  // An add written by another writer without a target.
  AddEvent a;
  // A fixed id lets the edits below name the comment as "abc".
  a.id = "abc123";
  a.author = "ana";
  a.file = "a.txt";
  a.line = a.end_line = 1;
  a.body = "b";
  ASSERT_TRUE(f.store.append(a));
  CommentEdit edit;
  edit.lines = EditLines{3, std::nullopt};
  // "branch" needs a base branch, which this repository lacks.
  auto r = edit_comment(f.store, f.repo, std::nullopt, "abc", edit);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_string().find("base branch"), std::string::npos) << r.error().to_string();
  // Creating this branch is all that changes between the two calls: the same edit then finds its
  // base and succeeds.
  f.r.git({"branch", "develop"});
  auto ok = edit_comment(f.store, f.repo, std::nullopt, "abc", edit);
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(ok->line, 3u);
}

// A target text read from the log names a revision; git never takes it as an option.
TEST(EditComment, StoredTargetThatLooksLikeAnOptionIsNoOption) {
  Fixture f;
  // This file would appear if git obeyed `--output=` in the stored target. Its absence is checked
  // at the end because a refusal alone doesn't show that nothing was written.
  const fs::path trap = f.r.path() / "trap";
  AddEvent a;
  a.id = "abc123";
  a.author = "ana";
  a.file = "a.txt";
  a.side = Side::Old;
  a.line = a.end_line = 1;
  a.target = "--output=" + trap.string();
  ASSERT_TRUE(f.store.append(a));
  CommentEdit edit;
  edit.lines = EditLines{2, std::nullopt};
  EXPECT_FALSE(edit_comment(f.store, f.repo, std::nullopt, "abc", edit));
  // The new id shares no prefix with the first, so "def" picks out this comment. Its target puts
  // the same text at the left end of a range, a form that has to be split before git sees a
  // revision.
  a.id = "def456";
  a.target = "--output=" + trap.string() + "..HEAD";
  ASSERT_TRUE(f.store.append(a));
  EXPECT_FALSE(edit_comment(f.store, f.repo, std::nullopt, "def", edit));
  EXPECT_FALSE(fs::exists(trap));
}

TEST(ValueParsers, ExactWordsOnly) {
  EXPECT_EQ(*parse_kind("question"), CommentKind::Question);
  EXPECT_EQ(*parse_severity("critical"), Severity::Critical);
  EXPECT_EQ(*parse_status("dismissed"), Status::Dismissed);
  EXPECT_EQ(*parse_side("old"), Side::Old);
  struct Case {
    std::string error;
    std::string got;
  };
  // The near misses differ from accepted words by a capital, a leading space or being empty, so
  // the parsers must neither fold case nor trim. "all" is refused as a status as well.
  const std::vector<Case> cases = {
      {"expected one of: comment, question, suggestion", parse_kind("Comment").error().to_string()},
      {"expected one of: info, minor, major, critical", parse_severity("Major").error().to_string()},
      {"expected one of: info, minor, major, critical", parse_severity(" major").error().to_string()},
      {"expected one of: open, resolved, dismissed", parse_status("all").error().to_string()},
      {"expected one of: new, old", parse_side("").error().to_string()},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.error);
}

}  // namespace
