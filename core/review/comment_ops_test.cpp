/*
 * Runs the comment operations against temporary git repositories and checks the returned comment
 * or error, the events in the log and the bytes left on disk. A test usually builds a fixture,
 * adds a comment through it, changes the work tree or the store, then replies, sets a status or
 * applies a suggestion. Log counts matter as much as results: a refused operation must leave no
 * event behind. The apply tests follow a suggestion from its captured anchor through relocation to
 * the rename over the file, including links, leftovers and failed writes at the temporary name.
 * The writability tests come last and need particular permissions, one of them root.
 */
#include "review/comment_ops.h"

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "git/refs.h"
#include "git/repo.h"
#include "review/threads.h"
#include "testing/fixtures.h"
#include "testing/temp_repo.h"

namespace fs = std::filesystem;

namespace {

using namespace review;
using testing_support::TempDir;
using testing_support::TempRepo;
using testing_support::read_file;
using testing_support::write_file;

// The texts of the lines all differ, so a captured line can match in one place only and the
// expected anchors and moves are unambiguous.
const std::string kTen = "l1\nl2\nl3\nl4\nl5\nl6\nl7\nl8\nl9\nl10\n";

// Copies the views into strings of their own, because they point into `text`, which is often a
// temporary.
std::vector<std::string> lines_of(const std::string& text) {
  const std::vector<std::string_view> lines = git::textio::split_lines(text);
  return {lines.begin(), lines.end()};
}

// The events of the log, in file order.
std::vector<LoggedEvent> logged(const ReviewStore& s) {
  // A log that was never written reads as no events, so a test can check that nothing was recorded
  // without creating the file first. A line that doesn't parse fails the test and is left out of
  // the result.
  std::vector<LoggedEvent> out;
  if (!fs::exists(s.log_path)) return out;
  for (const auto& l : lines_of(read_file(s.log_path))) {
    auto e = LoggedEvent::from_line(l);
    EXPECT_TRUE(e) << l;
    if (e) out.push_back(*e);
  }
  return out;
}

// The names in `folder` that are temporary files of a write of `name`.
std::vector<std::string> temps_of(const fs::path& folder, const std::string& name) {
  std::vector<std::string> found;
  // Uses the same name check as the sweep before a write, so it lists what a sweep would consider,
  // links included, whether or not it would remove them.
  for (const auto& entry : fs::directory_iterator(folder))
    if (is_apply_temp_of(entry.path().filename().string(), name)) found.push_back(entry.path().filename().string());
  return found;
}

// A committed repository holding src/a.txt (10 lines), with the store of "main"
// and the worktree target resolved.
struct Fixture {
  // Declared first and therefore destroyed last: the other members refer to the repository this
  // one holds on disk.
  TempRepo r;
  git::Repo repo;
  ReviewStore store;
  target::ResolvedTarget worktree;

  // The order matters: the commit gives the review's old side a HEAD to read, and the store and
  // the target are both built from the opened repository. A constructor can't use ASSERT_TRUE,
  // which returns a value-less result, so failures are reported with EXPECT_TRUE.
  Fixture() {
    r.write("src/a.txt", kTen);
    r.commit_all("first");
    repo = testing_support::open_repo(r);
    store = ReviewStore::open(repo, "main");
    auto res = target::resolve(target::Target::worktree(), repo);
    EXPECT_TRUE(res) << res.error().to_string();
    worktree = *res;
  }

  // Builds a request without adding it, so a test can change side, kind or suggestion first. The
  // side stays at its default, the new one.
  NewComment on(std::string file, std::uint32_t line, std::optional<std::uint32_t> end = std::nullopt) const {
    NewComment c;
    c.file = std::move(file);
    c.line = line;
    c.end_line = end;
    c.body = "look here";
    return c;
  }

  // Adds a suggestion on the new side of the work tree and returns its comment.
  Comment suggest(const std::string& file, std::uint32_t line, std::uint32_t end, std::string suggestion) {
    NewComment c = on(file, line, end);
    c.suggestion = std::move(suggestion);
    auto added = add_comment(store, repo, worktree, c);
    EXPECT_TRUE(added) << added.error().to_string();
    // An add that failed has already been reported above; the empty comment only lets this
    // value-returning helper finish.
    return added ? *added : Comment{};
  }
};

// ---- Adding ----

TEST(CommentAdd, WorktreeLinesWithContext) {
  Fixture f;
  auto c = add_comment(f.store, f.repo, f.worktree, f.on("src/a.txt", 3, 5));
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_EQ(c->anchor, (Anchor{{"l3", "l4", "l5"}, {"l1", "l2"}, {"l6", "l7", "l8"}}));
  EXPECT_EQ(c->commented_lines, c->anchor.lines);
  EXPECT_EQ(c->status, Status::Open);
  EXPECT_TRUE(c->replies.empty());
  EXPECT_EQ(c->kind, CommentKind::Comment);
  EXPECT_EQ(c->target, "worktree");
  EXPECT_EQ(c->line, 3u);
  EXPECT_EQ(c->end_line, 5u);
  // The id is six lower-case hex digits; the reply tests rely on its being long enough to cut
  // prefixes of two and three characters from.
  EXPECT_EQ(c->id.size(), 6u);
  EXPECT_EQ(c->id.find_first_not_of("0123456789abcdef"), std::string::npos);

  auto log = logged(f.store);
  ASSERT_EQ(log.size(), 1u);
  const auto* add = log[0].event.get_if<AddEvent>();
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add->id, c->id);
  EXPECT_EQ(add->end_line, 5u);
  EXPECT_EQ(add->body, "look here");
  // What the store folds is what was returned.
  auto all = f.store.comments();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1u);
  // Compares the whole comment, so a field that the add returned but the log failed to keep would
  // show here.
  EXPECT_EQ((*all)[0], *c);

  // Without an end line the comment is on the single line.
  auto one = add_comment(f.store, f.repo, f.worktree, f.on("src/a.txt", 7));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->end_line, 7u);
  EXPECT_EQ(one->anchor.lines, std::vector<std::string>{"l7"});
}

TEST(CommentAdd, RangeChecks) {
  Fixture f;
  struct Case {
    std::uint32_t line;
    std::optional<std::uint32_t> end;
    std::string message;
  };
  // One case for each way a range can be wrong: a start below 1, a start after the end, a start
  // past the last line, and a start inside the file with an end one line too far.
  const std::vector<Case> cases = {
      {0, std::nullopt, "line range 0-0 is outside src/a.txt (10 lines on the new side)"},
      {5, 4, "line range 5-4 is outside src/a.txt (10 lines on the new side)"},
      {11, std::nullopt, "line range 11-11 is outside src/a.txt (10 lines on the new side)"},
      {10, 11, "line range 10-11 is outside src/a.txt (10 lines on the new side)"},
  };
  for (const auto& c : cases) {
    auto res = add_comment(f.store, f.repo, f.worktree, f.on("src/a.txt", c.line, c.end));
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().to_string(), c.message);
  }
  // The range is checked before the event is built, so the four refusals leave the log empty.
  EXPECT_TRUE(logged(f.store).empty());

  // An empty file takes exactly line 1, with an anchor without lines.
  f.r.write("empty.txt", "");
  auto res = add_comment(f.store, f.repo, f.worktree, f.on("empty.txt", 1));
  // The upper bound is the larger of the line count and 1. With 0 lines, range 1-1 passes and
  // captures nothing, while 2-2 is refused.
  ASSERT_TRUE(res) << res.error().to_string();
  EXPECT_EQ(res->anchor, Anchor{});
  EXPECT_FALSE(add_comment(f.store, f.repo, f.worktree, f.on("empty.txt", 2)));
}

TEST(CommentAdd, SidesAndMissingFiles) {
  Fixture f;
  f.r.write("src/a.txt", "changed\n");
  // The old side of a worktree review is HEAD: the committed text.
  NewComment old_side = f.on("src/a.txt", 9);
  old_side.side = Side::Old;
  auto c = add_comment(f.store, f.repo, f.worktree, old_side);
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_EQ(c->anchor.lines, std::vector<std::string>{"l9"});

  // A file only in the work tree does not exist on the old side.
  f.r.write("new.txt", "n\n");
  NewComment gone = f.on("new.txt", 1);
  gone.side = Side::Old;
  auto res = add_comment(f.store, f.repo, f.worktree, gone);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().to_string(), "new.txt doesn't exist on the old side of Uncommitted changes");

  // The empty tree as the old side: nothing exists there.
  auto root = target::ResolvedTarget::commit(f.r.rev("HEAD"), std::nullopt, "first");
  // Without a parent the old side is the empty tree, which is answered as "no such file" before
  // git is asked. The same path exists in the commit itself, so the refusal comes from the side
  // and not from the name.
  NewComment on_root = f.on("src/a.txt", 1);
  on_root.side = Side::Old;
  res = add_comment(f.store, f.repo, root, on_root);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().to_string(), "src/a.txt doesn't exist on the old side of " + root.label(true));

  // The index side reads the staged text.
  f.r.git({"add", "src/a.txt"});
  auto staged = target::resolve(target::Target::staged(), f.repo);
  ASSERT_TRUE(staged);
  auto on_index = add_comment(f.store, f.repo, *staged, f.on("src/a.txt", 1));
  ASSERT_TRUE(on_index) << on_index.error().to_string();
  EXPECT_EQ(on_index->anchor.lines, std::vector<std::string>{"changed"});
  EXPECT_EQ(on_index->target, "staged");
}

TEST(CommentAdd, KindsAndSuggestions) {
  Fixture f;
  NewComment s = f.on("src/a.txt", 2);
  // No kind is set, so the suggestion itself decides it. The next request sets one, and an
  // explicit kind wins even though a suggestion is present.
  s.suggestion = "L2";
  auto c = add_comment(f.store, f.repo, f.worktree, s);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->kind, CommentKind::Suggestion);
  EXPECT_EQ(c->suggestion, "L2");

  s.kind = CommentKind::Question;
  s.severity = Severity::Major;
  c = add_comment(f.store, f.repo, f.worktree, s);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->kind, CommentKind::Question);
  EXPECT_EQ(c->severity, Severity::Major);

  // The side is checked before the path or the range, so the otherwise valid request fails with
  // this message and the log stays at the two earlier adds.
  s.side = Side::Old;
  auto res = add_comment(f.store, f.repo, f.worktree, s);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().to_string(), "suggestions apply to the new side only");
  EXPECT_EQ(logged(f.store).size(), 2u);
}

TEST(CommentAdd, SinceSendRecordsTheSentTree) {
  Fixture f;
  // The id of a tree, not of a commit. The comment's target is recorded as this id and not as the
  // general "since send" key, so it goes on naming the tree it was made against.
  const std::string tree = f.r.rev("HEAD^{tree}");
  auto resolved = target::ResolvedTarget::since_send(f.repo, target::Target::since_send(), tree, "main");
  ASSERT_TRUE(resolved) << resolved.error().to_string();
  auto c = add_comment(f.store, f.repo, *resolved, f.on("src/a.txt", 1));
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_EQ(c->target, "sent:" + tree);
}

TEST(CommentAdd, BatchIdsNeverPrefixEachOther) {
  Fixture f;
  // Starts with a one-letter id, so each generated id must also avoid beginning with "a"; with
  // six-digit ids alone, only equal ids could be prefixes of each other.
  std::vector<std::string> ids = {"a"};
  for (int i = 0; i < 20; ++i) {
    auto c = add_comment_with_ids(f.store, f.repo, f.worktree, f.on("src/a.txt", 1), ids);
    ASSERT_TRUE(c);
    EXPECT_EQ(ids.back(), c->id);
  }
  // The first id and the twenty added ones. The pairs below are compared in both directions,
  // because being a prefix isn't symmetric.
  ASSERT_EQ(ids.size(), 21u);
  for (std::size_t i = 0; i < ids.size(); ++i)
    for (std::size_t j = 0; j < ids.size(); ++j)
      if (i != j) {
        EXPECT_FALSE(ids[j].starts_with(ids[i])) << ids[i] << " " << ids[j];
      }

  // A failed add leaves the list as it was.
  auto res = add_comment_with_ids(f.store, f.repo, f.worktree, f.on("src/a.txt", 99), ids);
  EXPECT_FALSE(res);
  EXPECT_EQ(ids.size(), 21u);
}

TEST(CommentAdd, RefusesPathsOutsideTheWorkTree) {
  Fixture f;
  TempDir outside;
  write_file(outside.path() / "secret.txt", "secret\n");
  fs::create_directory_symlink(outside.path(), f.r.path() / "out");
  fs::create_symlink(outside.path() / "secret.txt", f.r.path() / "leak.txt");
  // An empty name, absolute paths, steps that climb out at once or after entering a folder, and a
  // path whose folder is a link leading out.
  const std::vector<std::string> files = {"", "/etc/passwd", (outside.path() / "secret.txt").string(),
                                          "../secret.txt", "src/../../secret.txt", "out/secret.txt"};
  for (const auto& file : files) {
    auto res = add_comment(f.store, f.repo, f.worktree, f.on(file, 1));
    EXPECT_FALSE(res) << file;
  }
  EXPECT_TRUE(logged(f.store).empty());
  // A link inside the tree that points out of it is the name it points at,
  // as git diffs it: what lies outside is never read.
  auto link = add_comment(f.store, f.repo, f.worktree, f.on("leak.txt", 1));
  ASSERT_TRUE(link) << link.error().to_string();
  EXPECT_EQ(link->anchor.lines, std::vector<std::string>{(outside.path() / "secret.txt").string()});
  // The quotes in the needle matter: the logged link target ends in "secret.txt" and is allowed,
  // while the file's content would appear as a line that is exactly "secret".
  EXPECT_EQ(read_file(f.store.log_path).find("\"secret\""), std::string::npos);
}

TEST(CommentAdd, RevisionsThatReadAsOptionsAreRefused) {
  Fixture f;
  const fs::path planted = f.r.path() / "planted";
  // The new side's revision begins with a dash, so git could take it for an option that writes a
  // file. The refusal comes before git is called, which the absence of `planted` confirms.
  auto resolved = target::ResolvedTarget::range(f.r.rev("HEAD"), "--output=" + planted.string(), {});
  auto res = add_comment(f.store, f.repo, resolved, f.on("src/a.txt", 1));
  ASSERT_FALSE(res);
  EXPECT_NE(res.error().to_string().find("not a revision"), std::string::npos) << res.error().to_string();
  EXPECT_FALSE(fs::exists(planted));
  EXPECT_TRUE(logged(f.store).empty());
}

// ---- Replies and status ----

TEST(CommentReplyAndStatus, PrefixesAndRepeats) {
  Fixture f;
  auto c = add_comment(f.store, f.repo, f.worktree, f.on("src/a.txt", 1));
  ASSERT_TRUE(c);
  // A part of the id is enough while it fits one comment, with or without a leading "#". The
  // comment returned is folded again after the append, so it already holds the new reply.
  auto r1 = reply(f.store, f.repo, c->id.substr(0, 3), "first", "ann");
  ASSERT_TRUE(r1) << r1.error().to_string();
  auto r2 = reply(f.store, f.repo, "#" + c->id.substr(0, 2), "second");
  ASSERT_TRUE(r2) << r2.error().to_string();
  ASSERT_EQ(r2->replies.size(), 2u);
  EXPECT_EQ(r2->replies[0].author, "ann");
  EXPECT_EQ(r2->replies.back().body, "second");

  auto s1 = set_status(f.store, f.repo, c->id, Status::Resolved);
  ASSERT_TRUE(s1);
  EXPECT_EQ(s1->status, Status::Resolved);
  auto s2 = set_status(f.store, f.repo, c->id, Status::Resolved);
  ASSERT_TRUE(s2);
  EXPECT_EQ(s2->status, Status::Resolved);
  auto log = logged(f.store);
  // One add, two replies and two status events: setting the status that a comment already has
  // still appends an event.
  ASSERT_EQ(log.size(), 5u);
  EXPECT_NE(log[3].event.get_if<StatusEvent>(), nullptr);
  EXPECT_NE(log[4].event.get_if<StatusEvent>(), nullptr);

  auto missing = reply(f.store, f.repo, "zzz", "x");
  ASSERT_FALSE(missing);
  // The comment is looked up before an event is built, so an unknown prefix adds nothing and the
  // count stays at five.
  EXPECT_EQ(missing.error().to_string(), "no comment with id zzz in the review for main");
  EXPECT_EQ(logged(f.store).size(), 5u);
}

TEST(CommentReplyAndStatus, CarriesTheStoresAgent) {
  Fixture f;
  // Set on the store before the first add, because each operation copies the store's value into
  // the event it appends.
  f.store.via = Via{"agent-x", "s1"};
  auto c = add_comment(f.store, f.repo, f.worktree, f.on("src/a.txt", 1));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->via, f.store.via);
  auto r = reply(f.store, f.repo, c->id, "ok");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->replies[0].via, f.store.via);
  for (const auto& e : logged(f.store)) {
    ASSERT_NE(e.event.via(), nullptr);
    EXPECT_EQ(*e.event.via(), *f.store.via);
  }
}

// ---- Applying ----

struct ApplyCase {
  const char* what;
  std::string before;
  // 1-based and inclusive, as in a request, and counted in `before`.
  std::uint32_t line, end;
  std::string suggestion;
  std::string after;
  std::uint32_t out_line, out_end;
};

TEST(CommentApply, LineEndingsAndRanges) {
  const std::vector<ApplyCase> cases = {
      {"crlf kept everywhere", "a\r\nb\r\nc\r\n", 1, 2, "x", "x\r\nc\r\n", 1, 1},
      {"mixed endings: untouched lines keep theirs", "a\r\nb\nc\r\nd\n", 3, 3, "X\nY", "a\r\nb\nX\r\nY\r\nd\n", 3, 4},
      {"lf file", "a\nb\nc\n", 2, 2, "B1\nB2\n", "a\nB1\nB2\nc\n", 2, 3},
      {"no final line feed stays without", "a\nb", 2, 2, "B1\nB2", "a\nB1\nB2", 2, 3},
      {"delete the middle", "a\nb\nc\n", 2, 2, "", "a\nc\n", 2, 1},
      {"delete the last line of a file without final lf", "a\r\nb", 2, 2, "", "a", 2, 1},
      {"delete the last line of a file with final lf", "a\r\nb\r\n", 2, 2, "", "a\r\n", 2, 1},
      {"delete everything", "a\nb\n", 1, 2, "", "", 1, 0},
      {"replace the last line, crlf", "a\r\nb\r\n", 2, 2, "c", "a\r\nc\r\n", 2, 2},
      {"crlf file, lf-ended last replaced", "a\r\nb\n", 2, 2, "c\nd", "a\r\nc\nd\n", 2, 3},
  };
  for (const auto& c : cases) {
    // A fixture for each case, so no file or comment of an earlier one takes part.
    Fixture f;
    f.r.write("f.txt", c.before);
    Comment comment = f.suggest("f.txt", c.line, c.end, c.suggestion);
    auto out = apply_suggestion(f.store, f.repo, comment.id, false);
    ASSERT_TRUE(out) << c.what << ": " << out.error().to_string();
    EXPECT_EQ(f.r.read("f.txt"), c.after) << c.what;
    EXPECT_EQ(out->line, c.out_line) << c.what;
    EXPECT_EQ(out->end_line, c.out_end) << c.what;
    // The file isn't changed between the suggestion and the apply, so the lines must be found
    // where they were.
    EXPECT_EQ(out->relocation.placement, anchor::Placement::Exact) << c.what;
    EXPECT_EQ(temps_of(f.r.path(), "f.txt"), std::vector<std::string>{}) << c.what;
  }
}

TEST(CommentApply, RecordsTheNewPlaceAndResolves) {
  Fixture f;
  // Replaces two lines by three, so the end of the new range differs from the end of the old one
  // as well as from the original position.
  Comment c = f.suggest("src/a.txt", 4, 5, "four\nfive\nfive-and-a-half");
  // Two lines inserted above: the lines are found further down.
  f.r.write("src/a.txt", "new1\nnew2\n" + kTen);
  auto out = apply_suggestion(f.store, f.repo, c.id, true);
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(out->relocation, (anchor::Relocation{6, 7, anchor::Placement::Moved}));
  EXPECT_EQ(out->line, 6u);
  EXPECT_EQ(out->end_line, 8u);
  EXPECT_EQ(f.r.read("src/a.txt"), "new1\nnew2\nl1\nl2\nl3\nfour\nfive\nfive-and-a-half\nl6\nl7\nl8\nl9\nl10\n");

  auto log = logged(f.store);
  // The add, then the edit with the new place, then the status. The edit is appended before the
  // status, and both only after the file has been replaced.
  ASSERT_EQ(log.size(), 3u);
  const auto* edit = log[1].event.get_if<EditEvent>();
  ASSERT_NE(edit, nullptr);
  ASSERT_TRUE(edit->moved);
  EXPECT_EQ(edit->moved->line, 6u);
  EXPECT_EQ(edit->moved->end_line, 8u);
  // Captured from the file as written, so a later relocation looks for the inserted text. The
  // context above is the nearest three lines, which leaves out new1 and new2.
  EXPECT_EQ(edit->moved->anchor,
            (Anchor{{"four", "five", "five-and-a-half"}, {"l1", "l2", "l3"}, {"l6", "l7", "l8"}}));
  const auto* status = log[2].event.get_if<StatusEvent>();
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->status, Status::Resolved);

  // The fold puts the comment on the new lines and keeps the replaced code.
  auto folded = f.store.find_comment(c.id);
  ASSERT_TRUE(folded);
  EXPECT_EQ(folded->line, 6u);
  EXPECT_EQ(folded->commented_lines, (std::vector<std::string>{"l4", "l5"}));
  EXPECT_EQ(folded->status, Status::Resolved);
}

TEST(CommentApply, DeletingWritesNoEdit) {
  Fixture f;
  Comment c = f.suggest("src/a.txt", 2, 3, "");
  auto out = apply_suggestion(f.store, f.repo, c.id, false);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->end_line, out->line - 1);
  EXPECT_EQ(logged(f.store).size(), 1u);
  EXPECT_EQ(f.r.read("src/a.txt"), "l1\nl4\nl5\nl6\nl7\nl8\nl9\nl10\n");
}

TEST(CommentApply, Refusals) {
  Fixture f;
  Comment c = f.suggest("src/a.txt", 2, 2, "two");
  // Neither the commented line nor its context is left, so the anchor can't be placed and the file
  // must stay as it is.
  f.r.write("src/a.txt", "rewritten\n");
  auto res = apply_suggestion(f.store, f.repo, c.id, false);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().to_string(),
            "the code comment " + c.id + " refers to has changed; can't apply its suggestion safely");
  EXPECT_EQ(f.r.read("src/a.txt"), "rewritten\n");

  auto plain = add_comment(f.store, f.repo, f.worktree, f.on("src/a.txt", 1));
  ASSERT_TRUE(plain);
  res = apply_suggestion(f.store, f.repo, plain->id, false);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().to_string(), "comment " + plain->id + " has no suggestion");

  // A changed copy handed straight to the work-tree half: the add refuses a suggestion on the old
  // side, so such a comment can't be made through the store.
  Comment old_side = c;
  old_side.side = Side::Old;
  res = write_suggestion(f.repo, old_side);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().to_string(), "comment " + c.id + " is on the old side; nothing to apply");

  // The byte 0xff can't occur in UTF-8. The encoding is checked before the anchor is looked for,
  // so the message is about the encoding although the anchor wouldn't match either.
  f.r.write("bin.txt", "a\xff\n");
  Comment bin = c;
  bin.file = "bin.txt";
  res = write_suggestion(f.repo, bin);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().to_string(), "bin.txt isn't UTF-8");

  Comment missing = c;
  missing.file = "nope.txt";
  res = write_suggestion(f.repo, missing);
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().to_string().starts_with("reading " + (f.repo.top / "nope.txt").string() + ": "))
      << res.error().to_string();
  // The system's error number survives the added context, so a caller can tell a missing file from
  // other failures.
  EXPECT_EQ(res.error().sys_errno(), ENOENT);
  // The two adds only; none of the refusals recorded anything.
  EXPECT_EQ(logged(f.store).size(), 2u);
}

TEST(CommentApply, KeepsThePermissionBits) {
  Fixture f;
  f.r.write("run.sh", "#!/bin/sh\necho one\n");
  // The temporary file is created with mode 0600 and gets the bits of the replaced file before the
  // rename; without that step the script would stop being executable.
  fs::permissions(f.r.path() / "run.sh", fs::perms(0755));
  Comment c = f.suggest("run.sh", 2, 2, "echo two");
  ASSERT_TRUE(apply_suggestion(f.store, f.repo, c.id, false));
  EXPECT_EQ(f.r.read("run.sh"), "#!/bin/sh\necho two\n");
  EXPECT_EQ(fs::status(f.r.path() / "run.sh").permissions() & fs::perms::mask, fs::perms(0755));

  f.r.write("ro.txt", "x\n");
  // A read-only file can still be replaced, because a rename needs write permission on the folder
  // and not on the file. The result must be read-only again.
  fs::permissions(f.r.path() / "ro.txt", fs::perms(0444));
  Comment ro = f.suggest("ro.txt", 1, 1, "y");
  ASSERT_TRUE(apply_suggestion(f.store, f.repo, ro.id, false));
  EXPECT_EQ(fs::status(f.r.path() / "ro.txt").permissions() & fs::perms::mask, fs::perms(0444));
}

TEST(CommentApply, RefusesPathsOutsideTheWorkTree) {
  Fixture f;
  TempDir outside;
  // Holds the same text as src/a.txt, so the anchor would match here: a path wrongly let through
  // would change this file instead of failing later for another reason.
  write_file(outside.path() / "l.txt", kTen);
  fs::create_directory_symlink(outside.path(), f.r.path() / "out");
  fs::create_symlink(outside.path() / "l.txt", f.r.path() / "leak.txt");
  // Points at a file inside the work tree and is refused all the same, because the rename would
  // put a regular file in the link's place.
  fs::create_symlink("src/a.txt", f.r.path() / "inside-link.txt");
  Comment c = f.suggest("src/a.txt", 2, 2, "pwned");
  const std::vector<std::string> files = {"",
                                          "/etc/passwd",
                                          (outside.path() / "l.txt").string(),
                                          "../l.txt",
                                          "src/../../l.txt",
                                          "out/l.txt",
                                          "leak.txt",
                                          "inside-link.txt",
                                          "src",
                                          "src/"};
  for (const auto& file : files) {
    Comment bad = c;
    bad.file = file;
    auto res = write_suggestion(f.repo, bad);
    EXPECT_FALSE(res) << file;
  }
  EXPECT_EQ(read_file(outside.path() / "l.txt"), kTen);
  EXPECT_EQ(f.r.read("src/a.txt"), kTen);
  // The content of src/a.txt alone wouldn't show a replaced link, so the link itself is checked
  // too.
  EXPECT_TRUE(fs::is_symlink(f.r.path() / "inside-link.txt"));
}

// A link planted under a temporary name, the old fixed one or one a write
// of this process could pick, is never written through: the write takes a
// name of its own, and the link is left as it is.
TEST(CommentApply, PlantedTemporaryLinkIsNotFollowed) {
  Fixture f;
  TempDir outside;
  write_file(outside.path() / "victim", "keep\n");
  const fs::path fixed = f.r.path() / "src" / "a.txt.vantrel-tmp";
  // Has the full form of a temporary name with this process's id, so both links match what the
  // sweep looks for. The sweep opens names without following links, so it skips them instead of
  // removing them.
  const fs::path own = f.r.path() / "src" / fmt::format("a.txt.vantrel-tmp.{}.0123456789abcdef", ::getpid());
  fs::create_symlink(outside.path() / "victim", fixed);
  fs::create_symlink(outside.path() / "victim", own);
  Comment c = f.suggest("src/a.txt", 2, 2, "two");
  auto res = apply_suggestion(f.store, f.repo, c.id, false);
  ASSERT_TRUE(res) << res.error().to_string();
  // Writing through either link would have changed this file, which lies outside the repository.
  EXPECT_EQ(read_file(outside.path() / "victim"), "keep\n");
  EXPECT_EQ(f.r.read("src/a.txt"), "l1\ntwo\nl3\nl4\nl5\nl6\nl7\nl8\nl9\nl10\n");
  EXPECT_TRUE(fs::is_symlink(fixed));
  EXPECT_TRUE(fs::is_symlink(own));
}

// What a write killed before its rename leaves: its temporary file, whole or
// half written, under the old fixed name or a name of its own. The next
// apply of a suggestion on the file is not stopped by it and removes it;
// one whose writer still holds it (a live process) stays.
TEST(CommentApply, LeftoversOfEndedWritesAreRemoved) {
  Fixture f;
  const fs::path src = f.r.path() / "src";
  // The last name carries the id of this running process and must be removed as well: a leftover
  // is recognised by its file not being locked, not by the process id in its name.
  const std::vector<std::string> leftovers = {"a.txt.vantrel-tmp", "a.txt.vantrel-tmp.4000001.00000000deadbeef",
                                              fmt::format("a.txt.vantrel-tmp.{}.fedcba9876543210", ::getpid())};
  for (const auto& name : leftovers) write_file(src / name, "l1\nhalf");
  // A name of another write that is held by a live process: a child that
  // locks it as a writer does and waits.
  const fs::path held = src / "a.txt.vantrel-tmp.4000002.0000000000000001";
  write_file(held, "busy");
  // Lets the child report that it holds the lock; without waiting for that, the apply could sweep
  // the file before it was locked.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Opened by the child after the fork, so the parent shares no descriptor of it and the lock
    // ends when the child does.
    const int fd = ::open(held.c_str(), O_RDONLY);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    (void)::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  // The parent has closed its own writing end, so a child that fails to lock and exits makes this
  // read return 0 and fail the test instead of blocking.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  // Files of another file's writes are not this file's leftovers.
  write_file(src / "b.txt.vantrel-tmp", "other");

  Comment c = f.suggest("src/a.txt", 2, 2, "two");
  auto res = apply_suggestion(f.store, f.repo, c.id, false);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // Checked only after the child has been killed and reaped, because a failed ASSERT leaves the
  // test at once and would leave the child waiting.
  ASSERT_TRUE(res) << res.error().to_string();
  EXPECT_EQ(f.r.read("src/a.txt"), "l1\ntwo\nl3\nl4\nl5\nl6\nl7\nl8\nl9\nl10\n");
  // The three unlocked files are gone and the locked one remains. The write itself wasn't held up,
  // since it uses another name.
  EXPECT_EQ(temps_of(src, "a.txt"), std::vector<std::string>{held.filename().string()});
  EXPECT_TRUE(fs::exists(src / "b.txt.vantrel-tmp"));
  // Once its holder has ended it is a leftover like the others.
  Comment again = f.suggest("src/a.txt", 3, 3, "three");
  ASSERT_TRUE(apply_suggestion(f.store, f.repo, again.id, false));
  EXPECT_EQ(temps_of(src, "a.txt"), std::vector<std::string>{});
}

TEST(CommentApply, TemporaryNames) {
  // The suffix may end the name or be followed by a process id in decimal and exactly 16
  // lower-case hex digits. The refused names below break one part each: an upper-case digit, an id
  // that isn't a number, 15 digits, and a letter straight after the suffix.
  EXPECT_TRUE(is_apply_temp_of("f.txt.vantrel-tmp", "f.txt"));
  EXPECT_TRUE(is_apply_temp_of("f.txt.vantrel-tmp.12.0123456789abcdef", "f.txt"));
  EXPECT_FALSE(is_apply_temp_of("f.txt.vantrel-tmp.12.0123456789abcdeF", "f.txt"));
  EXPECT_FALSE(is_apply_temp_of("f.txt.vantrel-tmp.x.0123456789abcdef", "f.txt"));
  EXPECT_FALSE(is_apply_temp_of("f.txt.vantrel-tmp.12.0123456789abcde", "f.txt"));
  EXPECT_FALSE(is_apply_temp_of("f.txt.vantrel-tmpx", "f.txt"));
  // The temporary file of a file named like a temporary file is that file's.
  EXPECT_FALSE(is_apply_temp_of("f.txt.vantrel-tmp.vantrel-tmp", "f.txt"));
  // After the first suffix the id is "1", but what follows it runs to the end of the name and is
  // longer than 16 characters, so the file isn't one of f.txt.
  EXPECT_FALSE(is_apply_temp_of("f.txt.vantrel-tmp.1.ab.vantrel-tmp.2.0123456789abcdef", "f.txt"));
  // The search runs from the last suffix backwards. The last one is followed by a valid tail, so
  // everything before it is the target, even though that contains the suffix too.
  EXPECT_EQ(apply_temp_target("f.txt.vantrel-tmp.1.ab.vantrel-tmp.2.0123456789abcdef"),
            std::optional<std::string_view>("f.txt.vantrel-tmp.1.ab"));
  EXPECT_EQ(apply_temp_target("f.txt.vantrel-tmp"), std::optional<std::string_view>("f.txt"));
  EXPECT_EQ(apply_temp_target("f.txt"), std::nullopt);
  // Nothing stands before the suffix, and an empty name can't be the target of a write.
  EXPECT_EQ(apply_temp_target(".vantrel-tmp"), std::nullopt);
}

TEST(CommentApply, FailedWriteRemovesTheTemporaryFile) {
  Fixture f;
  f.r.write("big.txt", "a\nb\n");
  // 65536 bytes on one line, far more than the limit set below, so the write of the temporary file
  // has to fail.
  Comment c = f.suggest("big.txt", 1, 1, std::string(1 << 16, 'x'));
  // Files larger than 1 KiB can't be written while the limit holds.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  // With the signal ignored, a write beyond the limit returns an error instead of ending the
  // process.
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  // Only the soft limit is lowered; the hard one stays, so the old value can be restored without
  // privileges.
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // Calls the work-tree half directly, so the limit applies to the temporary file and not to the
  // log. The limit is lifted before the results are checked.
  auto res = write_suggestion(f.repo, c);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().to_string().starts_with("writing ")) << res.error().to_string();
  EXPECT_EQ(f.r.read("big.txt"), "a\nb\n");
  // The failed write removes its own temporary file instead of leaving it to the next write's
  // sweep.
  EXPECT_EQ(temps_of(f.r.path(), "big.txt"), std::vector<std::string>{});
}

// ---- Writability ----

using testing_support::as_nobody;
using testing_support::is_root;

TEST(CommentCheckWritable, LogThenSpoolThenBoth) {
  Fixture f;
  ASSERT_TRUE(f.store.check_writable());
  EXPECT_TRUE(fs::exists(f.store.log_path));
  // The check appends an empty string, which creates the log but adds no event to it.
  EXPECT_EQ(fs::file_size(f.store.log_path), 0u);

  // Another failure than a denial names the log.
  Fixture g;
  // A plain file where a folder is needed isn't a permission error, so the spool isn't tried and
  // the log's own error is returned.
  write_file(g.repo.common_dir / "vantrel" / "reviews", "not a folder");
  auto res = g.store.check_writable();
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().to_string().starts_with("writing " + g.store.log_path.string() + ": "))
      << res.error().to_string();
}

TEST(CommentCheckWritable, DeniedLogFallsBackOrFails) {
  if (!is_root()) GTEST_SKIP() << "needs root to act as another user";
  {
    Fixture f;
    // Opens the top folder alone to the other user. The log stays out of reach and the check has
    // to turn to the spool.
    fs::permissions(f.r.path(), fs::perms::all);
    std::string out = as_nobody([&] {
      auto res = f.store.check_writable();
      return res ? std::string("ok") : res.error().to_string();
    });
    EXPECT_EQ(out, "ok");
    EXPECT_TRUE(fs::exists(f.store.spool_path));
    EXPECT_FALSE(fs::exists(f.store.log_path));
  }
  {
    Fixture f;
    // The top folder now refuses the spool too, while src and a.txt are opened to all users. The
    // suggestion could therefore be written if it were tried, and the unchanged file shows that
    // the store is checked first.
    fs::permissions(f.r.path(), fs::perms(0755));
    fs::permissions(f.r.path() / "src", fs::perms::all);
    fs::permissions(f.r.path() / "src" / "a.txt", fs::perms::all);
    // Added before the change of user, so the comment is already in the log and can be found; only
    // the writing is denied.
    Comment c = f.suggest("src/a.txt", 2, 2, "two");
    std::string out = as_nobody([&] {
      auto res = apply_suggestion(f.store, f.repo, c.id, false);
      return res ? std::string("ok") : res.error().to_string();
    });
    EXPECT_EQ(out, fmt::format("can't write the review: {} (Permission denied) and {} (Permission denied). If an "
                               "agent sandbox blocks writes, allow one of these paths",
                               f.store.log_path.string(), f.store.spool_path.string()));
    // The work tree was not touched.
    EXPECT_EQ(f.r.read("src/a.txt"), kTen);
  }
}

}  // namespace
