#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "anchor/anchor.h"
#include "diff/load.h"
#include "git/objects.h"
#include "git/repo.h"
#include "git/runner.h"
#include "model/placement.h"
#include "model/review_load.h"
#include "review/comment_ops.h"
#include "review/store.h"
#include "target/parse.h"
#include "target/resolve.h"
#include "testing/fixtures.h"
#include "testing/temp_repo.h"

namespace {

namespace fs = std::filesystem;
using diff::SideSource;
using model::DiffSource;
using model::FileModel;
using model::FileModelPtr;
using testing_support::numbered_lines;
using testing_support::open_repo;
using testing_support::TempRepo;

target::ResolvedTarget resolved(SideSource old_side, SideSource new_side, target::Target t = target::Target::worktree()) {
  target::ResolvedTarget rt;
  rt.target = std::move(t);
  rt.old_side = std::move(old_side);
  rt.new_side = std::move(new_side);
  return rt;
}

void append_models(const git::Repo& repo, const target::ResolvedTarget& review, DiffSource source,
                   std::vector<FileModelPtr>& files, std::uint32_t context = 3) {
  const model::Sides sides = model::sides_for_source(review, nullptr, source);
  diff::LoadParams p{repo, sides.old_side, sides.new_side, context, false, sides.new_side.is_worktree(), {}};
  auto r = diff::load(p, [&](std::size_t, diff::FileDiff f) {
    const std::uint64_t key = model::content_key(sides, f, 4);
    files.push_back(std::make_shared<FileModel>(model::build_file_for_source(repo, source, std::move(f), key, 4, context)));
  });
  ASSERT_TRUE(r) << r.error().to_string();
}

// A comment on lines [line, end] of `text` on a side, anchored as the writer would have.
review::Comment comment_on(const std::string& file, review::Side side, const std::string& text, std::uint32_t line,
                           std::uint32_t end) {
  review::Comment c;
  c.id = "c" + std::to_string(line);
  c.file = file;
  c.side = side;
  c.line = line;
  c.end_line = end;
  const auto lines = anchor::split_lines(text);
  c.anchor = anchor::capture(lines, line, end);
  return c;
}

TEST(PlaceComments, FollowsMovedLinesToTheirNewPlace) {
  TempRepo r;
  const std::string original = numbered_lines(1, 30);
  r.write("f.txt", original);
  r.commit_all("base");
  // Two lines inserted at the top: lines 4-6 now stand at 6-8; line 7 changed.
  std::string now = "new a\nnew b\n" + numbered_lines(1, 4) + "line 5\nline 6\nLINE 7\n" + numbered_lines(8, 30);
  r.write("f.txt", now);
  const git::Repo repo = open_repo(r);
  const auto review = resolved(SideSource::commit(r.rev("HEAD")), SideSource::worktree());
  std::vector<FileModelPtr> files;
  append_models(repo, review, DiffSource::none(), files);
  ASSERT_EQ(files.size(), 1u);

  const review::Comment c = comment_on("f.txt", review::Side::New, original, 4, 6);
  const auto placed = model::place_comments(repo, review, files, std::vector<review::Comment>{c});
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(placed[0].file, 0u);
  EXPECT_EQ(placed[0].relocation, 1);
  EXPECT_EQ(placed[0].range, (std::pair<std::uint32_t, std::uint32_t>{6, 8}));
  ASSERT_TRUE(placed[0].line);
  const model::ModelLine& l = files[0]->lines[*placed[0].line];
  EXPECT_EQ(l.new_no, 8u);
  EXPECT_NE(l.line_kind(), diff::LineKind::del);
  EXPECT_EQ(placed[0].comment, c);
}

// A symbolic link is diffed by the name it points at: a comment on it is
// anchored on that name, as the writer reads the work tree, and stays in
// place when the file it points at changes (the link itself did not). The
// same for a link to a folder.
TEST(PlaceComments, ACommentOnASymbolicLinkIsAnchoredOnTheNameItPointsAt) {
  TempRepo r;
  r.write("target.txt", "target\n");
  r.write("sub/inner.txt", "inner\n");
  r.commit_all("base");
  r.git({"branch", "-M", "main"});
  fs::create_symlink("target.txt", r.path() / "link");
  fs::create_directory_symlink("sub", r.path() / "dirlink");
  r.git({"add", "link", "dirlink"});
  const git::Repo repo = open_repo(r);
  review::ReviewStore store = review::ReviewStore::open(repo, "main");
  const auto worktree = target::resolve(target::Target::worktree(), repo);
  ASSERT_TRUE(worktree) << worktree.error().to_string();
  struct Case {
    const char* link;
    const char* points_at;
  };
  for (const Case& c : {Case{"link", "target.txt"}, Case{"dirlink", "sub"}}) {
    SCOPED_TRACE(c.link);
    EXPECT_EQ(git::read_worktree_file(repo, c.link), std::optional<std::string>(c.points_at));
    review::NewComment nc;
    nc.file = c.link;
    nc.line = 1;
    nc.body = "why this link";
    auto added = review::add_comment(store, repo, *worktree, nc);
    ASSERT_TRUE(added) << added.error().to_string();
    EXPECT_EQ(added->anchor.lines, std::vector<std::string>{c.points_at});
    r.write("target.txt", "changed\n");
    r.write("sub/inner.txt", "changed\n");
    std::vector<FileModelPtr> files;
    append_models(repo, *worktree, DiffSource::none(), files);
    const auto placed = model::place_comments(repo, *worktree, files, std::vector<review::Comment>{*added});
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_TRUE(placed[0].file);
    EXPECT_EQ(placed[0].relocation, 0);
  }
}

TEST(PlaceComments, OutsideHunksBinaryAndAddedFiles) {
  TempRepo r;
  r.write("f.txt", numbered_lines(1, 60));
  r.write("img.bin", std::string("\0\1\2\3", 4));
  r.commit_all("base");
  r.write("f.txt", numbered_lines(1, 9) + "ten\n" + numbered_lines(11, 49) + "fifty\n" + numbered_lines(51, 60));
  r.write("img.bin", std::string("\0\1\2\4", 4));
  r.write("added.txt", "one\ntwo\n");
  r.git({"add", "-N", "added.txt"});
  const git::Repo repo = open_repo(r);
  const auto review = resolved(SideSource::commit(r.rev("HEAD")), SideSource::worktree());
  std::vector<FileModelPtr> files;
  append_models(repo, review, DiffSource::none(), files);
  auto idx = [&](std::string_view p) {
    for (std::size_t i = 0; i < files.size(); ++i)
      if (files[i]->path == p) return i;
    return files.size();
  };
  const std::string now = r.read("f.txt");
  std::vector<review::Comment> cs = {
      comment_on("f.txt", review::Side::New, now, 28, 30),            // between the two hunks
      comment_on("img.bin", review::Side::New, "", 3, 4),              // binary
      comment_on("added.txt", review::Side::Old, "one\ntwo\n", 1, 1),  // old side of an added file
      comment_on("f.txt", review::Side::Old, numbered_lines(1, 60), 10, 10),
  };
  const auto placed = model::place_comments(repo, review, files, cs);
  ASSERT_EQ(placed.size(), 4u);

  EXPECT_EQ(placed[0].file, idx("f.txt"));
  EXPECT_EQ(placed[0].relocation, 0);
  EXPECT_EQ(placed[0].range, (std::pair<std::uint32_t, std::uint32_t>{28, 30}));
  EXPECT_FALSE(placed[0].line);

  EXPECT_EQ(placed[1].file, idx("img.bin"));
  EXPECT_FALSE(placed[1].line);
  EXPECT_EQ(placed[1].relocation, 0);
  EXPECT_EQ(placed[1].range, (std::pair<std::uint32_t, std::uint32_t>{3, 4}));

  EXPECT_EQ(placed[2].file, idx("added.txt"));
  EXPECT_EQ(placed[2].relocation, 2);
  EXPECT_FALSE(placed[2].line);

  // An old-side comment lands on the removed line, not on the added one.
  ASSERT_TRUE(placed[3].line);
  const model::ModelLine& l = files[idx("f.txt")]->lines[*placed[3].line];
  EXPECT_EQ(l.line_kind(), diff::LineKind::del);
  EXPECT_EQ(l.old_no, 10u);
}

TEST(PlaceComments, PrefersTheUnstagedEntryAndReadsEachSideOnce) {
  TempRepo r;
  r.write("f.txt", numbered_lines(1, 20));
  r.commit_all("base");
  r.write("f.txt", numbered_lines(1, 4) + "staged five\n" + numbered_lines(6, 20));
  r.git({"add", "f.txt"});
  r.write("f.txt", numbered_lines(1, 4) + "staged five\n" + numbered_lines(6, 14) + "unstaged\n" + numbered_lines(16, 20));
  const git::Repo repo = open_repo(r);
  const auto review = resolved(SideSource::commit(r.rev("HEAD")), SideSource::worktree());
  std::vector<FileModelPtr> files;
  append_models(repo, review, DiffSource::staged(), files);
  append_models(repo, review, DiffSource::unstaged(), files);
  ASSERT_EQ(files.size(), 2u);
  const std::string now = r.read("f.txt");
  const std::string staged = r.git({"show", ":f.txt"});
  const std::vector<review::Comment> cs = {comment_on("f.txt", review::Side::New, now, 15, 15),
                                           comment_on("f.txt", review::Side::Old, staged, 5, 5),
                                           comment_on("f.txt", review::Side::Old, staged, 6, 6)};

  // Old-side comments of the unstaged entry read the index: git once for both.
  setenv("VANTREL_COUNT_GIT", "1", 1);
  const bool counting = git::count_git_flag();
  const std::uint64_t before = git::GIT_CALLS.load();
  const auto placed = model::place_comments(repo, review, files, cs);
  const std::uint64_t calls = git::GIT_CALLS.load() - before;
  for (const auto& p : placed) EXPECT_EQ(p.file, 1u);
  ASSERT_TRUE(placed[0].line);
  EXPECT_EQ(files[1]->lines[*placed[0].line].new_no, 15u);
  EXPECT_EQ(placed[1].relocation, 0);
  EXPECT_EQ(placed[2].relocation, 0);
  if (counting) {
    EXPECT_EQ(calls, 1u);
  }

  // Only a staged entry: it is used.
  std::vector<FileModelPtr> staged_only{files[0]};
  EXPECT_EQ(model::place_comments(repo, review, staged_only, cs)[0].file, 0u);
}

// Many comments over several texts are placed together as each one is
// placed alone: in their order, on their own file entry and side, moved or
// outdated as their own text says, also when the texts are read side by side.
// A stop asked for before the placing leaves every comment unplaced, in order.
TEST(PlaceComments, ManyCommentsOnSeveralTextsArePlacedAsEachAlone) {
  TempRepo r;
  for (int f = 0; f < 6; ++f) r.write("f" + std::to_string(f) + ".txt", numbered_lines(1, 40));
  r.write("kept.txt", numbered_lines(1, 10));
  r.commit_all("base");
  std::map<std::string, std::string> before, now;
  for (int f = 0; f < 6; ++f) {
    const std::string name = "f" + std::to_string(f) + ".txt";
    before[name] = numbered_lines(1, 40);
    // Lines inserted at the top of the even files; line 20 changed in the odd ones.
    now[name] = f % 2 == 0 ? std::string(f + 1, '\n') + numbered_lines(1, 40)
                           : numbered_lines(1, 19) + "twenty changed\n" + numbered_lines(21, 40);
    r.write(name, now[name]);
  }
  const git::Repo repo = open_repo(r);
  const auto review = resolved(SideSource::commit(r.rev("HEAD")), SideSource::worktree());
  std::vector<FileModelPtr> files;
  append_models(repo, review, DiffSource::none(), files);
  ASSERT_EQ(files.size(), 6u);

  std::vector<review::Comment> cs;
  for (std::uint32_t line = 1; line + 2 <= 40; line += 3) {
    for (int f = 5; f >= 0; --f) {
      const std::string name = "f" + std::to_string(f) + ".txt";
      // Written on the text before the change, new side and old side by turns.
      const review::Side side = (line + f) % 2 ? review::Side::New : review::Side::Old;
      cs.push_back(comment_on(name, side, before[name], line, line + 1));
      cs.back().id = name + ":" + std::to_string(line);
    }
  }
  cs.push_back(comment_on("kept.txt", review::Side::New, numbered_lines(1, 10), 2, 3));   // not in the diff
  cs.push_back(comment_on("../outside.txt", review::Side::New, numbered_lines(1, 10), 1, 1));  // never read
  cs.push_back(comment_on("gone.txt", review::Side::New, numbered_lines(1, 10), 1, 1));  // no such file

  const auto together = model::place_comments(repo, review, files, cs);
  ASSERT_EQ(together.size(), cs.size());
  std::size_t moved = 0, outdated = 0;
  for (std::size_t k = 0; k < cs.size(); ++k) {
    SCOPED_TRACE(cs[k].id + " " + cs[k].file);
    const auto alone = model::place_comments(repo, review, files, std::vector<review::Comment>{cs[k]});
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_EQ(together[k].comment, cs[k]);
    EXPECT_EQ(together[k].file, alone[0].file);
    EXPECT_EQ(together[k].line, alone[0].line);
    EXPECT_EQ(together[k].range, alone[0].range);
    EXPECT_EQ(together[k].relocation, alone[0].relocation);
    moved += together[k].relocation == 1;
    outdated += together[k].relocation == 2;
  }
  // The table reaches each kind of place: moved lines, unreadable and
  // missing texts (and comments left where they were).
  EXPECT_GT(moved, 10u);
  EXPECT_GE(outdated, 2u);
  EXPECT_EQ(together[together.size() - 2].relocation, 2);
  EXPECT_EQ(together.back().relocation, 2);

  std::stop_source stop;
  stop.request_stop();
  const auto stopped =
      model::place_comments(repo, review, files, std::vector<review::Comment>(cs.begin(), cs.end()), stop.get_token());
  ASSERT_EQ(stopped.size(), cs.size());
  for (std::size_t k = 0; k < cs.size(); ++k) {
    EXPECT_EQ(stopped[k].comment, cs[k]);
    EXPECT_FALSE(stopped[k].line);
  }
}

// The number git gives the line `text` that `git diff <args>` marks with
// `mark` ('-': its old number, '+': its new one); none when git shows no such line.
std::optional<std::uint32_t> git_line_number(const TempRepo& r, std::vector<std::string> args, char mark,
                                             const std::string& text) {
  args.insert(args.begin(), "diff");
  args.push_back("-U0");
  std::uint32_t old_no = 0, new_no = 0;
  bool in_hunk = false;
  const std::string out = r.git(args);
  std::size_t at = 0;
  while (at < out.size()) {
    std::size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    at = end + 1;
    if (line.starts_with("@@ ")) {
      // Without context a hunk's removed lines start at its old start, its
      // added lines at its new start.
      unsigned a = 0, c = 0;
      in_hunk = std::sscanf(line.c_str(), "@@ -%u", &a) == 1 &&
                std::sscanf(line.c_str() + line.find(" +"), " +%u", &c) == 1;
      old_no = a;
      new_no = c;
      continue;
    }
    if (!in_hunk || line.empty()) continue;
    if (line[0] == mark && line.substr(1) == text) return mark == '-' ? old_no : new_no;
    if (line[0] == '-') ++old_no;
    if (line[0] == '+') ++new_no;
  }
  return std::nullopt;
}

// A comment written on a line of the staged or the unstaged copy of a file,
// with lines staged above it: stored under the number git gives that line in
// the copy's own diff, anchored on that line's text, found there by the
// command line's reading of the stored comment, and drawn on that row.
TEST(CommentTarget, CommentsOnTheStagedAndUnstagedCopiesNameTheLinesTheRowsShow) {
  TempRepo r;
  r.write("src/calc.c", numbered_lines(1, 40));
  r.commit_all("base");
  // Staged: five lines on top, line 10 removed, line 12 changed.
  const std::string staged = numbered_lines(1, 5, "staged") + numbered_lines(1, 9) + "line 11\nline 12 staged\n" +
                             numbered_lines(13, 40);
  r.write("src/calc.c", staged);
  r.git({"add", "src/calc.c"});
  // Unstaged: one line on top, the index's line 26 (line 22) removed, its line 30 changed.
  const std::string worktree = "unstaged top\n" + numbered_lines(1, 5, "staged") + numbered_lines(1, 9) +
                               "line 11\nline 12 staged\n" + numbered_lines(13, 21) + numbered_lines(23, 25) +
                               "line 26 unstaged\n" + numbered_lines(27, 40);
  r.write("src/calc.c", worktree);
  const git::Repo repo = open_repo(r);
  auto review = target::resolve(target::Target::worktree(), repo);
  ASSERT_TRUE(review) << review.error().to_string();
  std::vector<FileModelPtr> files;
  append_models(repo, *review, DiffSource::staged(), files);
  append_models(repo, *review, DiffSource::unstaged(), files);
  ASSERT_EQ(files.size(), 2u);
  const review::ReviewStore store = review::ReviewStore::open(repo, "main");

  struct Case {
    DiffSource source;
    review::Side side;
    std::string text;
    std::vector<std::string> git_args;  // the copy's own diff
  } cases[] = {
      {DiffSource::staged(), review::Side::Old, "line 10", {"--cached"}},
      {DiffSource::staged(), review::Side::New, "line 12 staged", {"--cached"}},
      {DiffSource::unstaged(), review::Side::Old, "line 22", {}},
      {DiffSource::unstaged(), review::Side::New, "line 26 unstaged", {}},
  };
  for (const Case& c : cases) {
    const bool old_side = c.side == review::Side::Old;
    SCOPED_TRACE(c.source.debug_text() + (old_side ? " old: " : " new: ") + c.text);
    const std::optional<std::uint32_t> want = git_line_number(r, c.git_args, old_side ? '-' : '+', c.text);
    ASSERT_TRUE(want);

    // The row of the line in its copy, and the number it shows, as the diff view takes it.
    std::size_t file = files.size();
    for (std::size_t i = 0; i < files.size(); ++i)
      if (files[i]->source == c.source) file = i;
    ASSERT_LT(file, files.size());
    const FileModel& m = *files[file];
    std::optional<std::size_t> row;
    for (std::size_t i = 0; i < m.lines.size() && !row; ++i)
      if (m.lines[i].line_kind() == (old_side ? diff::LineKind::del : diff::LineKind::add) &&
          model::stored_text(m, i) == c.text)
        row = i;
    ASSERT_TRUE(row);
    const std::uint32_t shown = old_side ? m.lines[*row].old_no : m.lines[*row].new_no;
    EXPECT_EQ(shown, *want);

    review::NewComment request;
    request.file = "src/calc.c";
    request.line = shown;
    request.side = c.side;
    request.body = "this one";
    auto added = review::add_comment(store, repo, model::comment_target(*review, c.source, c.side), request);
    ASSERT_TRUE(added) << added.error().to_string();
    const review::Comment& comment = *added;
    EXPECT_EQ(comment.line, *want);
    EXPECT_EQ(comment.end_line, *want);
    EXPECT_EQ(comment.anchor.lines, std::vector<std::string>{c.text});

    // The command line finds an old-side comment in the old side of its own
    // target, a new-side one in the work tree.
    std::optional<std::string> read;
    if (old_side) {
      auto own = target::resolve(target::parse(comment.target.value_or("branch")), repo);
      ASSERT_TRUE(own) << own.error().to_string();
      read = own->old_side.is_index() ? r.git({"cat-file", "blob", ":0:src/calc.c"})
                                      : r.git({"cat-file", "blob", own->old_side.id + ":src/calc.c"});
    } else {
      read = r.read("src/calc.c");
    }
    const anchor::Relocation found = anchor::relocate_in_text(comment, *read);
    ASSERT_NE(found.placement, anchor::Placement::Outdated);
    EXPECT_EQ(anchor::split_lines(*read)[found.line - 1], c.text);
    if (old_side) {
      EXPECT_EQ(found.placement, anchor::Placement::Exact);
    }

    // Drawn on the row it was written on when that copy is the file's
    // unstaged one (a file's comments go on its unstaged copy).
    if (c.source == DiffSource::unstaged()) {
      const auto placed = model::place_comments(repo, *review, files, std::vector<review::Comment>{comment});
      ASSERT_EQ(placed.size(), 1u);
      EXPECT_EQ(placed[0].file, file);
      EXPECT_EQ(placed[0].line, *row);
      EXPECT_EQ(placed[0].relocation, 0);
    }
  }
}

// Comments on the review's own sides keep the review as their target; the
// copies' index sides take the copy's target, with the copy's sides.
TEST(CommentTarget, OnlyTheIndexSidesOfTheCopiesTakeTheirOwnTarget) {
  target::ResolvedTarget worktree = resolved(SideSource::commit("abc"), SideSource::worktree());
  struct Case {
    DiffSource source;
    review::Side side;
    target::Target want;
    SideSource old_side, new_side;
  } cases[] = {
      {DiffSource::staged(), review::Side::Old, target::Target::worktree(), SideSource::commit("abc"), SideSource::worktree()},
      {DiffSource::staged(), review::Side::New, target::Target::staged(), SideSource::commit("abc"), SideSource::index()},
      {DiffSource::unstaged(), review::Side::Old, target::Target::unstaged(), SideSource::index(), SideSource::worktree()},
      {DiffSource::unstaged(), review::Side::New, target::Target::worktree(), SideSource::commit("abc"), SideSource::worktree()},
      {DiffSource::none(), review::Side::Old, target::Target::worktree(), SideSource::commit("abc"), SideSource::worktree()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source.debug_text() + (c.side == review::Side::Old ? " old" : " new"));
    const target::ResolvedTarget got = model::comment_target(worktree, c.source, c.side);
    EXPECT_EQ(got.target.key(), c.want.key());
    EXPECT_EQ(got.old_side.debug_text(), c.old_side.debug_text());
    EXPECT_EQ(got.new_side.debug_text(), c.new_side.debug_text());
  }
  // Other reviews have no copies: every comment keeps the review.
  const target::ResolvedTarget commit = resolved(SideSource::commit("a"), SideSource::commit("b"), target::Target::commit("b"));
  EXPECT_TRUE(model::comment_target(commit, DiffSource::commit(0), review::Side::Old) == commit);
}

TEST(PlaceComments, CommentOnAFileOutsideTheDiffIsRelocatedButNotPlaced) {
  TempRepo r;
  r.write("quiet.txt", numbered_lines(1, 10));
  r.write("loud.txt", "a\n");
  r.commit_all("base");
  r.write("quiet.txt", "top\n" + numbered_lines(1, 10));
  r.git({"commit", "-qam", "moved"});
  r.write("loud.txt", "b\n");
  const git::Repo repo = open_repo(r);
  const auto review = resolved(SideSource::commit(r.rev("HEAD")), SideSource::worktree());
  std::vector<FileModelPtr> files;
  append_models(repo, review, DiffSource::none(), files);
  ASSERT_EQ(files.size(), 1u);
  const auto placed = model::place_comments(
      repo, review, files, std::vector<review::Comment>{comment_on("quiet.txt", review::Side::New, numbered_lines(1, 10), 3, 3)});
  EXPECT_FALSE(placed[0].file);
  EXPECT_FALSE(placed[0].line);
  EXPECT_EQ(placed[0].relocation, 1);
  EXPECT_EQ(placed[0].range, (std::pair<std::uint32_t, std::uint32_t>{4, 4}));
}

// Comment paths come from the review log, which any writer can fill: paths
// that leave the work tree are never read, whichever side they are on.
TEST(PlaceComments, PathsLeavingTheWorkTreeAreNotRead) {
  TempRepo r;
  testing_support::TempDir outside;
  const std::string secret = numbered_lines(1, 10);
  testing_support::write_file(outside.path() / "secret.txt", secret);
  r.write("f.txt", "a\n");
  r.commit_all("base");
  r.write("f.txt", "b\n");
  fs::create_directory_symlink(outside.path(), r.path() / "out");
  fs::create_symlink(outside.path() / "secret.txt", r.path() / "link.txt");
  const git::Repo repo = open_repo(r);
  const std::string rel_up = fs::relative(outside.path() / "secret.txt", r.path()).string();
  ASSERT_TRUE(rel_up.starts_with(".."));
  const auto worktree_review = resolved(SideSource::commit(r.rev("HEAD")), SideSource::worktree());
  const auto index_review = resolved(SideSource::commit(r.rev("HEAD")), SideSource::index(), target::Target::staged());
  std::vector<FileModelPtr> files;

  for (const std::string& path : {rel_up, (outside.path() / "secret.txt").string(), std::string("out/secret.txt"),
                                  std::string("f.txt/../../") + rel_up}) {
    const review::Comment c = comment_on(path, review::Side::New, secret, 3, 4);
    for (const auto* review : {&worktree_review, &index_review}) {
      const auto placed = model::place_comments(repo, *review, files, std::vector<review::Comment>{c});
      ASSERT_EQ(placed.size(), 1u);
      EXPECT_EQ(placed[0].relocation, 2) << path;
      EXPECT_EQ(placed[0].range, (std::pair<std::uint32_t, std::uint32_t>{3, 4})) << path;
    }
  }
  // A link inside the tree that points out of it is read as the name it
  // points at, as git diffs it: the secret's lines are not found there.
  const auto link = model::place_comments(repo, worktree_review, files,
                                          std::vector<review::Comment>{comment_on("link.txt", review::Side::New, secret, 3, 4)});
  EXPECT_EQ(link[0].relocation, 2);
  // A plain file inside the tree is read.
  r.write("inside.txt", secret);
  const auto ok = model::place_comments(repo, worktree_review, files,
                                        std::vector<review::Comment>{comment_on("inside.txt", review::Side::New, secret, 3, 4)});
  EXPECT_EQ(ok[0].relocation, 0);
  // Reads are bounded: a work-tree file past the limit gives no text.
  std::string huge = secret;
  huge.resize(model::kMaxPlacementRead + 1, 'x');
  r.write("huge.txt", huge);
  const auto big = model::place_comments(repo, worktree_review, files,
                                         std::vector<review::Comment>{comment_on("huge.txt", review::Side::New, secret, 3, 4)});
  EXPECT_EQ(big[0].relocation, 2);
}

}  // namespace
