#include "cli/output.h"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "diff/binary.h"
#include "feedback/waiting_marker.h"
#include "git/repo.h"
#include "review/comment_ops.h"
#include "testing/fixtures.h"
#include "testing/temp_repo.h"

namespace fs = std::filesystem;

namespace {

using target::Target;
using testing_support::TempRepo;

TEST(TargetFromArgs, TargetAndBase) {
  struct Case {
    cli::TargetArgs args;
    Target want;
  };
  // The base must replace the one in "branch:dev", must be kept as an empty base when it is ""
  // (not the same as no base), and must have no effect on worktree or compare targets. The spaces
  // around "staged" check that the text is trimmed.
  const std::vector<Case> cases = {
      {{std::nullopt, std::nullopt}, Target::branch()},
      {{std::nullopt, "main"}, Target::branch("main")},
      {{"branch:dev", "main"}, Target::branch("main")},
      {{"branch-committed", ""}, Target::branch(std::string(), true)},
      {{"worktree", "main"}, Target::worktree()},
      {{"a...b", "main"}, Target::compare("a", "b")},
      {{" staged ", std::nullopt}, Target::staged()},
  };
  for (const Case& c : cases) EXPECT_EQ(cli::target_from_args(c.args), c.want) << c.args.target.value_or("-");
}

TEST(LineRangeText, SingleAndRange) {
  EXPECT_EQ(cli::line_range_text(4, 4), "4");
  EXPECT_EQ(cli::line_range_text(4, 9), "4-9");
  // An end before the start isn't swapped or shown; the first line stands alone.
  EXPECT_EQ(cli::line_range_text(9, 4), "9");
}

struct Repo {
  TempRepo r;
  git::Repo repo;
  Repo() {
    r.write("a.txt", "l1\nl2\n\n   \nl5\nl6\nl7\nl8\nl9\nl10\n");
    r.commit_all("first");
    r.write("a.txt", "l1\nl2\n\n   \nl5\nl6\nl7\nl8\nl9 changed\nl10\n");
    repo = testing_support::open_repo(r);
  }
};

// Walks through the conditions in turn: no agent, an agent with nobody waiting, an agent with a
// waiting marker on its branch, and the same marker seen from another branch. The marker is
// written only after the two hint texts are checked, as from then on no hint is due on main.
TEST(WaitHint, OnlyForAnAgentThatNobodyWaitsFor) {
  Repo f;
  const auto store = review::ReviewStore::open(f.repo, "main");
  EXPECT_EQ(cli::wait_hint_text(f.repo, store), std::nullopt);

  const auto claude = store.with_via(review::Via{"claude", std::nullopt});
  auto text = cli::wait_hint_text(f.repo, claude);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "vantrel: nothing is listening for feedback on main. When you finish this round, run `vantrel wait "
            "--timeout 110m` in the background (Bash run_in_background, timeout 7200000) and tell the user they can "
            "press Send to agent in Vantrel. You're notified when it returns; if it exits 2, start it again.\n");
  const auto other = store.with_via(review::Via{"codex", std::nullopt});
  // The client changes only the advice after the shared opening. Both texts are compared in full,
  // so rewording the hint means changing them here too.
  EXPECT_EQ(*cli::wait_hint_text(f.repo, other),
            "vantrel: nothing is listening for feedback on main. When you finish this round, ask the user whether to "
            "wait for their feedback: `vantrel wait` blocks until they press Send to agent in Vantrel, then prints "
            "it.\n");

  review::Waiting w{"claude", review::Via{"claude", std::nullopt}, "main", 77, 1};
  auto marker = feedback::write_waiting(f.repo, w);
  ASSERT_TRUE(marker);
  EXPECT_EQ(cli::wait_hint_text(f.repo, claude), std::nullopt);
  // A marker for another branch doesn't count.
  const auto dev = review::ReviewStore::open(f.repo, "dev").with_via(review::Via{"claude", std::nullopt});
  EXPECT_TRUE(cli::wait_hint_text(f.repo, dev));
}

TEST(CommentWarnings, BlankLinesAndLinesOutsideTheChanges) {
  Repo f;
  const auto store = review::ReviewStore::open(f.repo, "main");
  const auto worktree = *target::resolve(Target::worktree(), f.repo);
  // Adds a comment through add_comment, so its anchor lines come from the repository's file. The
  // blank check reads those lines, and a comment made by hand would only test what the test itself
  // had put there.
  const auto add = [&](std::uint32_t line, std::uint32_t end, review::Side side) {
    review::NewComment c;
    c.file = "a.txt";
    c.line = line;
    c.end_line = end;
    c.side = side;
    c.body = "x";
    auto added = review::add_comment(store, f.repo, worktree, c);
    EXPECT_TRUE(added) << added.error().to_string();
    return *added;
  };
  // The two contexts differ only in target_given, which picks the wording, and each starts with
  // its own empty cache.
  cli::WarnContext plain{f.repo, worktree, false, {}};
  cli::WarnContext given{f.repo, worktree, true, {}};

  // Blank lines inside the hunk's context: only the blank warning.
  EXPECT_EQ(cli::comment_warning_text(plain, add(3, 4, review::Side::New)),
            "warning: a.txt:3-4 is blank. Check the line number: comments go on the new line numbers (the second "
            "column of `vantrel diff`).\n");
  EXPECT_EQ(cli::comment_warning_text(plain, add(9, 9, review::Side::New)), std::nullopt);
  EXPECT_EQ(cli::comment_warning_text(plain, add(9, 9, review::Side::Old)), std::nullopt);
  EXPECT_EQ(cli::comment_warning_text(plain, add(1, 2, review::Side::New)),
            "warning: a.txt:1-2 isn't in the changes being reviewed (Uncommitted changes). If you took the line "
            "number from `vantrel diff -t <target>`, pass the same `-t` to `comment add`.\n");
  EXPECT_EQ(cli::comment_warning_text(given, add(1, 1, review::Side::New)),
            "warning: a.txt:1 isn't in the changes of Uncommitted changes; the app shows it as \"not in diff\".\n");
  // Three of the four calls with this context needed the diff of a.txt, and they share one entry;
  // the blank one returned before the lookup.
  EXPECT_EQ(plain.cache.size(), 1u);
}

TEST(CommentWarnings, NewSideLineOnlyRemovedIsOutside) {
  TempRepo r;
  r.write("a.txt", "a\nb\nc\nd\ne\nf\ng\nh\n");
  r.commit_all("first");
  r.write("a.txt", "a\nb\nc\nd\n");
  const git::Repo repo = testing_support::open_repo(r);
  const auto worktree = *target::resolve(Target::worktree(), repo);
  review::Comment c;
  c.file = "a.txt";
  c.line = c.end_line = 6;  // exists only as a removed line
  // A line that isn't blank, so the blank warning can't answer in place of the one under test.
  c.anchor.lines = {"f"};
  cli::WarnContext ctx{repo, worktree, true, {}};
  EXPECT_TRUE(cli::comment_warning_text(ctx, c));
  c.side = review::Side::Old;
  EXPECT_EQ(cli::comment_warning_text(ctx, c), std::nullopt);
}

// git's own diff leaves out a file it doesn't track, so this passes only because the load asks for
// untracked files when the new side is the work tree.
TEST(CommentWarnings, UntrackedFileIsInTheChanges) {
  Repo f;
  f.r.write("new.txt", "n1\nn2\n");
  const auto worktree = *target::resolve(Target::worktree(), f.repo);
  review::Comment c;
  c.file = "new.txt";
  c.line = c.end_line = 2;
  c.anchor.lines = {"n2"};
  cli::WarnContext ctx{f.repo, worktree, false, {}};
  EXPECT_EQ(cli::comment_warning_text(ctx, c), std::nullopt);
}

// One load fills the cache for many paths; the warnings then run no git.
TEST(CommentWarnings, PreloadedPathsNeedNoMoreLoads) {
  Repo f;
  f.r.write("new.txt", "n1\nn2\n");
  const auto worktree = *target::resolve(Target::worktree(), f.repo);
  cli::WarnContext ctx{f.repo, worktree, false, {}};
  // One changed file, one untracked and one that doesn't exist. The last must get an entry as
  // well, an empty one, or the warning for it would start a load of its own.
  cli::preload_file_diffs(ctx, {"a.txt", "new.txt", "absent.txt"});
  ASSERT_EQ(ctx.cache.size(), 3u);
  EXPECT_TRUE(ctx.cache["a.txt"]);
  EXPECT_TRUE(ctx.cache["new.txt"]);  // untracked files of the work tree are in the changes
  EXPECT_FALSE(ctx.cache["absent.txt"]);
  review::Comment c;
  c.file = "new.txt";
  c.line = c.end_line = 2;
  c.anchor.lines = {"n2"};
  // Created after the preload, so that the count at the end covers the two warnings and not the
  // load that filled the cache.
  testing_support::GitTrace trace;
  EXPECT_EQ(cli::comment_warning_text(ctx, c), std::nullopt);
  c.file = "absent.txt";
  // The empty entry counts as an answer: the warning is given without asking git again.
  EXPECT_TRUE(cli::comment_warning_text(ctx, c));
  EXPECT_EQ(trace.all(), 0);
}

// Reads `input` through a pipe standing in for standard input.
Result<std::string> from_pipe(std::string_view text, std::string_view input, bool& used) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  // All the input is written before anything reads it, so it has to fit into the pipe's buffer or
  // the write would block for good. The write end is then closed, since reading to the end
  // finishes only when no writer is left.
  EXPECT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(fds[1]);
  auto r = cli::read_text_arg_from(text, used, fds[0]);
  ::close(fds[0]);
  return r;
}

TEST(ReadTextArg, StandardInputOnce) {
  // Carried from call to call on purpose: a plain text leaves it false, the first "-" sets it, and
  // the next "-" is refused because of it. The later checks set it back to false by hand to get a
  // fresh read.
  bool used = false;
  EXPECT_EQ(*from_pipe("plain", "ignored", used), "plain");
  EXPECT_FALSE(used);
  EXPECT_EQ(*from_pipe("-", "fix this\n\n", used), "fix this\n");
  EXPECT_TRUE(used);
  auto second = from_pipe("-", "x", used);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().to_string(), "only one of --body/--suggest can be read from stdin");
  used = false;
  // Only the line feed goes; the carriage return before it belongs to the text.
  EXPECT_EQ(*from_pipe("-", "x\r\n", used), "x\r");
  used = false;
  EXPECT_FALSE(from_pipe("-", "bad \xff", used));
  // A read that fails says what was being read.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  used = false;
  // Hands over the end of the pipe that is open only for writing, so the read fails at once with a
  // known system error, which must appear after the words that say what was being read.
  auto failed = cli::read_text_arg_from("-", used, fds[1]);
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "reading standard input: Bad file descriptor");
}

// The path git takes a path argument typed in `folder` for, or its refusal
// (git's message without "fatal: "): the file of the last commit that
// changed a file of that path.
Result<std::string> path_git_takes(const fs::path& folder, const std::string& argument) {
  int code = 0;
  std::string err;
  // Asks the log and not the index, so that a file deleted in a later commit still has an answer.
  // With --literal-pathspecs characters such as * are taken as they stand, and -z keeps git from
  // quoting unusual names, such as one with a backslash.
  std::string out = testing_support::git_in(
      folder, {"--literal-pathspecs", "log", "-1", "--format=", "--name-only", "-z", "--", argument}, true, &code,
      &err);
  if (code != 0) {
    // Brings git's message into the form of the tool's own errors, which have neither the "fatal:
    // " nor the final line feed.
    if (err.starts_with("fatal: ")) err.erase(0, 7);
    while (!err.empty() && err.back() == '\n') err.pop_back();
    return fail(err);
  }
  // The length of 2 is needed: without it the string would end at the zero byte and hold only the
  // line feed.
  const std::size_t from = out.find_first_not_of(std::string("\n\0", 2));
  // Success without a name means that no commit touched such a path. The caller checks for this,
  // so that a case with a mistyped path can't pass as an agreement on nothing.
  if (from == std::string::npos) return std::string();
  return out.substr(from, out.find('\0', from) - from);
}

// Paths read from a start folder as git reads them: git names the file (or
// the refusal) each form of a path stands for.
TEST(NormalizePath, ReadFromTheStartFolderAsGitReadsIt) {
  TempRepo r;
  r.write("README.md", "x");
  // m.c exists both at the top and in src, so a path read from the wrong folder gives another name
  // and not just a failure.
  r.write("m.c", "top");
  r.write("src/m.c", "src");
  r.write("src/lib/u.c", "u");
  r.write("src/gone.c", "g");
  r.write("src/a\\b.c", "b");
  r.commit_all("files");
  // Gone from the work tree and from the last commit, yet typing its path must still work; only
  // the log can confirm it.
  r.git({"rm", "-q", "src/gone.c"});
  r.git({"commit", "-q", "-m", "gone"});
  // The temporary folder may itself be reached through a link; resolving it first means that the
  // only links in play are the ones made below.
  const fs::path top = fs::canonical(r.path());
  // A folder of the work tree reached through a link inside it, and the
  // whole work tree reached through a link outside it.
  fs::create_directory_symlink("src/lib", top / "lnk");
  testing_support::TempDir links;
  const fs::path via = links.path() / "via";
  fs::create_directory_symlink(top, via);
  // Exists but lies outside the work tree, so its refusal can't be put down to a missing file.
  testing_support::write_file(links.path() / "elsewhere.c", "e");

  struct Case {
    fs::path start;
    std::string argument;
  };
  const std::vector<Case> cases = {
      {top / "src", "m.c"},
      {top / "src", "./m.c"},
      {top / "src", ".//m.c"},
      {top / "src", "lib/../m.c"},
      {top / "src", "../src/../src/m.c"},
      {top / "src", "../m.c"},
      {top / "src", "../README.md"},
      {top / "src", "lib//u.c"},
      {top / "src", "gone.c"},
      {top / "src", "a\\b.c"},
      {top / "src", (top / "src/m.c").string()},
      {top / "src", (top / "src/./lib/../m.c").string()},
      {top / "src", (via / "src/m.c").string()},
      {top / "src", (via / "src/../m.c").string()},
      {top / "src", "../../x"},
      {top / "src", "../../../../README.md"},
      {top / "src", "/etc/passwd"},
      {top / "src", (links.path() / "elsewhere.c").string()},
      {top, "src/m.c"},
      {top, "./src/m.c"},
      {top, "src//m.c"},
      {top, "../x"},
      {via / "src", "m.c"},
      {via / "src", "../README.md"},
      {top / "lnk", "u.c"},
      {top / "lnk", "../m.c"},
      {top / "src", ""},
      {top, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start.string() + ": " + c.argument);
    // Both sides get the same start folder and argument, and must agree on whether the path is
    // taken, then on the path or on the exact words of the refusal. The start folder has to exist,
    // because git is run in it.
    Result<std::string> want = path_git_takes(c.start, c.argument);
    Result<std::string> got = cli::normalize_path(top, c.start, c.argument);
    ASSERT_EQ(got.has_value(), want.has_value()) << (got ? *got : got.error().to_string()) << " / "
                                                 << (want ? *want : want.error().to_string());
    if (want) {
      EXPECT_FALSE(want->empty());
      EXPECT_EQ(*got, *want);
    } else {
      EXPECT_EQ(got.error().to_string(), want.error().to_string());
    }
  }
  // The folders themselves, as git names the start folder.
  std::string prefix = testing_support::git_in(top / "src", {"rev-parse", "--show-prefix"});
  // git prints the folder with a final slash and a line feed, while normalize_path gives it
  // without, so both are added before comparing.
  EXPECT_EQ(cli::normalize_path(top, top / "src", ".").value_or("?") + "/\n", prefix);
  // The top of the work tree is the empty string, so "?" marks a failure that couldn't be told
  // from it otherwise.
  EXPECT_EQ(cli::normalize_path(top, top / "src", "..").value_or("?"), "");
  // A slash typed at the end is kept and not trimmed.
  EXPECT_EQ(cli::normalize_path(top, top / "src", "lib/").value_or("?"), "src/lib/");
}

TEST(FileHeaderText, StatusAndNote) {
  // Both paths are set whatever the status, so a test shows which of them the text really uses;
  // the copied file below drops its old path to get the "?".
  const auto file = [](diff::FileStatus s) {
    diff::FileDiff f;
    f.status = s;
    f.old_path = "old.png";
    f.new_path = "new.png";
    return f;
  };
  diff::FileDiff added = file(diff::FileStatus::added);
  diff::FileDiff untracked = added;
  untracked.untracked = true;
  diff::FileDiff mode = file(diff::FileStatus::mode_changed);
  // new_mode stays unset, and the missing half must show as "?" without hiding the known one.
  mode.old_mode = "100644";
  diff::FileDiff renamed_png = file(diff::FileStatus::renamed);
  renamed_png.binary = true;
  renamed_png.file_type = diff::FileType{diff::FileKind::image, "PNG image"};
  renamed_png.old_size = 5000;
  renamed_png.new_size = 3000;
  diff::FileDiff copied = file(diff::FileStatus::copied);
  copied.old_path.reset();
  copied.binary = true;
  diff::FileDiff lfs = file(diff::FileStatus::modified);
  lfs.lfs = true;
  lfs.binary = true;
  diff::FileDiff large = file(diff::FileStatus::deleted);
  large.too_large = true;
  large.old_size = large.new_size = 42;

  EXPECT_EQ(cli::file_header_text(file(diff::FileStatus::modified)), "");
  EXPECT_EQ(cli::file_header_text(added), " (new)");
  EXPECT_EQ(cli::file_header_text(untracked), " (new, untracked)");
  EXPECT_EQ(cli::file_header_text(mode), " (mode 100644 → ?)");
  // The size part comes from size_change_text itself, so this test covers where it is placed and
  // not how sizes are written.
  EXPECT_EQ(cli::file_header_text(renamed_png), " (renamed from old.png) [binary · PNG image · " +
                                                    *diff::size_change_text(5000, 3000) + "]");
  EXPECT_EQ(cli::file_header_text(copied), " (copied from ?) [binary]");
  // Also marked binary, which shows that the LFS note takes precedence. No sizes are set, so the
  // note ends without a separator.
  EXPECT_EQ(cli::file_header_text(lfs), " [Git LFS object]");
  EXPECT_EQ(cli::file_header_text(large), " (deleted) [too large to show · " + *diff::size_change_text(42, 42) + "]");
}

TEST(GroupByComment, ThreadsInFirstEventOrder) {
  using namespace review;
  const auto reply = [](std::string id) {
    ReplyEvent e;
    e.id = std::move(id);
    return Event(e);
  };
  AddEvent a;
  a.id = "A";
  EditEvent e;
  e.id = "B";
  HandoffEvent h;
  h.id = "h000001";
  AckEvent k;
  k.id = "A";
  // The ack has the id "A" and still must not join that thread. B's first event is a reply and not
  // an add, which shows that a group can begin with any of the kept kinds.
  const std::vector<Event> events = {a, reply("B"), reply("A"), h, k, e};
  const auto groups = cli::group_by_comment(events);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0], (cli::CommentEvents{"A", {events[0], events[2]}}));
  EXPECT_EQ(groups[1], (cli::CommentEvents{"B", {events[1], events[5]}}));
}

TEST(ErrorTexts, NotARepositoryAndDurations) {
  EXPECT_TRUE(cli::is_not_a_repository("fatal: not a git repository (or any of the parent directories): .git"));
  // The search is case-sensitive, so only git's own spelling counts.
  EXPECT_FALSE(cli::is_not_a_repository("fatal: Not A Git Repository"));
  EXPECT_EQ(cli::duration_error("5 \"m\"\\\n").to_string(),
            "expected a duration like 30s, 9m or 1h, not \"5 \\\"m\\\"\\\\\\n\"");
}

TEST(ParseTimeout, UnitsZeroAndRefusals) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> want;
  };
  // Covers each unit, white space around the text but not inside it, and both overflow checks.
  // 5124095576030431 hours is 18446744073709551600 seconds, 15 below the largest 64-bit value, so
  // one hour more can't fit; 307445734561825861 minutes is past it by 45 seconds.
  const std::vector<Case> cases = {
      {"90", 90},         {"90s", 90},  {"2m", 120},        {"1h", 3600},       {" 5m\n", 300},
      {"0", 0},           {"0h", 0},    {"9m", 540},        {"5M", std::nullopt}, {"1.5h", std::nullopt},
      {"5 m", std::nullopt}, {"10ms", std::nullopt}, {"", std::nullopt}, {"m", std::nullopt}, {"+5m", std::nullopt},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"999999999999999999999", std::nullopt},
      // Hours or minutes past 64 bits of seconds would wrap to a short wait.
      {"5124095576030432h", std::nullopt},
      {"5124095576030431h", 5124095576030431ull * 3600},
      {"307445734561825861m", std::nullopt},
  };
  for (const Case& c : cases) {
    auto r = cli::parse_timeout(c.text);
    if (c.want) {
      ASSERT_TRUE(r) << c.text << ": " << r.error().to_string();
      EXPECT_EQ(*r, *c.want) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      // Only the start is compared, because for some refusals the cause follows the general
      // message.
      EXPECT_TRUE(r.error().to_string().starts_with("expected a duration like 30s, 9m or 1h, not \""))
          << r.error().to_string();
    }
  }
  // An unknown unit has no cause beneath it, so the whole text can be compared; the empty text on
  // the next line does have one, for its missing number.
  EXPECT_EQ(cli::parse_timeout("5M").error().to_string(), "expected a duration like 30s, 9m or 1h, not \"5M\"");
  EXPECT_NE(cli::parse_timeout("").error().cause(), nullptr);
}

}  // namespace
