// End-to-end runs of the vantrel program's review commands against real
// repositories in temporary folders.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "cli/commands/e2e_support.h"

namespace {

namespace fs = std::filesystem;

using testing::HasSubstr;

// main with one commit of a.txt; a.txt's line 2 changed in the work tree.
struct Repo : e2e::Fixture {
  // The commit holds both files as first written, and the last write stays out of the index. So a
  // worktree target sees a.txt as +1 -1, a staged target sees no changes, and b.txt is a clean
  // tracked file that can still take comments.
  Repo() {
    repo.write("a.txt", "one\ntwo\nthree\nfour\nfive\n");
    repo.write("b.txt", "alpha\nbeta\n");
    repo.commit_all("init");
    repo.write("a.txt", "one\nTWO\nthree\nfour\nfive\n");
  }
  // The program prints its repository path resolved, so expected messages use the canonical form;
  // a temporary folder reached through a symbolic link would otherwise not compare equal.
  std::string top() const { return fs::canonical(repo.path()).string(); }
  // Adds a comment on the work tree and returns its id.
  std::string add(std::uint32_t line, const std::string& body, const std::vector<std::string>& more = {}) const {
    std::vector<std::string> args{"comment", "add", "-t", "worktree", "--file", "a.txt", "--line",
                                  std::to_string(line), "--body", body, "--json"};
    // The extra words go last, so a caller can append any option, such as {"--severity",
    // "critical"}, without knowing the fixed ones.
    args.insert(args.end(), more.begin(), more.end());
    // Expected texts such as "comment by tester" rely on this name.
    e2e::Run r = vt(args, {{"VANTREL_AUTHOR", "tester"}});
    EXPECT_EQ(r.status, 0) << r.err;
    // Exceptions are switched off in this parse. Output that isn't JSON gives a value that is no
    // object, so the helper returns an empty id after the failed expectation above instead of
    // throwing out of the test.
    auto j = nlohmann::json::parse(r.out, nullptr, false);
    return j.is_object() ? j["id"].get<std::string>() : std::string();
  }
};

// ---- status ----

TEST(StatusCommand, TextAndJsonSummaries) {
  Repo r;
  // Three comments produce the counts below: this one is open and critical, the next is open, and
  // the third is resolved. That reads as "2 open (1 critical), 3 total".
  std::string a = r.add(2, "why upper case?", {"--severity", "critical"});
  r.add(1, "fine");
  // The inner add runs while the argument list is being built, so the comment exists and its id is
  // known before resolve starts.
  r.vt({"comment", "resolve", r.add(3, "later"), "--body", "done"});
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"status", "-t", "worktree"},
       fmt::format("repo:     {}\nreviewing Uncommitted changes\nchanges:  1 file, +1 -1\n"
                   "comments: 2 open (1 critical), 3 total\n",
                   r.top())},
      {{"status", "-t", "staged"},
       fmt::format("repo:     {}\nreviewing Staged changes\nchanges:  0 files, +0 -0\n"
                   "comments: 2 open (1 critical), 3 total\n",
                   r.top())},
      {{"status", "-t", "worktree", "--json"},
       fmt::format("{{\"repo\":\"{}\",\"branch\":\"main\",\"base\":null,\"target\":\"worktree\","
                   "\"title\":\"Uncommitted changes\",\"commits\":0,\"files\":1,\"additions\":1,\"deletions\":1,"
                   "\"comments\":{{\"open\":2,\"total\":3}},\"feedback_waiting\":0,\"review_file\":\"{}\"}}\n",
                   r.top(), (fs::canonical(r.repo.path() / ".git") / "vantrel/reviews/main.jsonl").string())},
  };
  // The comment counts belong to the branch's review and not to the target: the staged case has no
  // changed files yet reports the same 2 open and 3 total. The JSON case also fixes where the
  // review is kept, a file named after the branch inside .git.
  for (const auto& c : cases) {
    e2e::Run run = r.vt(c.args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, c.out) << fmt::format("{}", fmt::join(c.args, " "));
  }
  // A waiting handoff adds the feedback line and counts in the JSON.
  r.vt({"send"});
  // The send above has no reader, so its handoff is still pending here. The feedback line comes
  // after the usual summary, which is why only the end of the output is compared.
  e2e::Run s = r.vt({"status", "-t", "worktree"});
  EXPECT_THAT(s.out, testing::EndsWith("feedback: sent from the app and waiting for you; run `vantrel inbox`\n"));
  (void)a;
}

// ---- comment add ----

TEST(CommentAdd, ReportsAndRefusals) {
  // The cases share one repository and one review, so the count at the end covers them all. Each
  // refusal has exit status 1 and prints nothing on standard output.
  Repo r;
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;  // a part of standard error
  } cases[] = {
      {{"--file", "a.txt", "--line", "2", "--body", "x"}, 0, "on a.txt:2: TWO\n", ""},
      {{"--file", "a.txt", "--line", "2", "--end-line", "3", "--body", "x"}, 0, "on a.txt:2-3: TWO \u2026\n", ""},
      {{"--file", "a.txt", "--line", "9", "--body", "x"}, 1, "",
       "vantrel: line range 9-9 is outside a.txt (5 lines on the new side)\n"},
      {{"--file", "a.txt", "--line", "2", "--body", "x", "--kind", "Question"}, 1, "",
       "vantrel: expected one of: comment, question, suggestion\n"},
      {{"--file", "a.txt", "--line", "2", "--body", "x", "--side", "left"}, 1, "", "vantrel: expected one of: new, old\n"},
      {{"--file", "../outside.txt", "--line", "1", "--body", "x"}, 1, "",
       fmt::format("vantrel: ../outside.txt: '../outside.txt' is outside repository at '{}'\n", r.top())},
      {{"--file", "/etc/passwd", "--line", "1", "--body", "x"}, 1, "",
       fmt::format("vantrel: /etc/passwd: '/etc/passwd' is outside repository at '{}'\n", r.top())},
      {{"--file", ".", "--line", "1", "--body", "x"}, 1, "", "vantrel: . is not a path inside the work tree\n"},
      {{"--file", "a.txt", "--line", "2", "--body", "-", "--suggest", "-"}, 1, "",
       "vantrel: only one of --body/--suggest can be read from stdin\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"comment", "add", "-t", "worktree"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Every case is given the same standard input. Only the last one asks for it, with two dashes,
    // and is refused because one stream can't supply both the body and the suggestion.
    e2e::Run run = r.vt(args, {}, "body text\n");
    EXPECT_EQ(run.status, c.status) << fmt::format("{}", fmt::join(c.args, " ")) << run.err;
    // A good add prints the new comment's id ahead of its place, and ids differ from run to run,
    // so only the end of the line is compared.
    if (c.out.empty())
      EXPECT_EQ(run.out, "");
    else
      EXPECT_THAT(run.out, testing::EndsWith(c.out));
    // A non-empty err must equal the whole of standard error. For the successful cases standard
    // error isn't looked at.
    if (!c.err.empty()) {
      EXPECT_EQ(run.err, c.err);
    }
  }
  // Only the three good adds were written.
  e2e::Run list = r.vt({"comments", "--json"});
  EXPECT_EQ(nlohmann::json::parse(list.out).size(), 2u);
}

// The body comes from standard input and the suggestion from the command line, with no --kind
// given, so the record shows what the program fills in by itself.
TEST(CommentAdd, JsonRecordAndSuggestionDefaults) {
  Repo r;
  e2e::Run run = r.vt({"comment", "add", "-t", "worktree", "--file", "a.txt", "--line", "2", "--body", "-", "--suggest",
                  "", "--json"},
                 {}, "first\nsecond\n");
  ASSERT_EQ(run.status, 0) << run.err;
  // ordered_json keeps the keys in the order they were printed, which the comparison below needs;
  // plain nlohmann::json would sort them by name.
  auto j = nlohmann::ordered_json::parse(run.out);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // This is the complete key list in output order. No severity was given, and the record has no
  // severity key at all, not a null one.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "author", "created", "kind", "status", "file", "side", "line",
                                            "end_line", "body", "suggestion", "target"}));
  // Passing --suggest alone is enough to turn the kind from comment into suggestion.
  EXPECT_EQ(j["kind"], "suggestion");
  // The input ended in a newline. That last one is dropped, while the one between the two lines
  // stays.
  EXPECT_EQ(j["body"], "first\nsecond");
  EXPECT_EQ(j["suggestion"], "");
  // The first newline is also the last character, so the record is exactly one line and callers
  // can read the output line by line.
  EXPECT_EQ(run.out.find('\n'), run.out.size() - 1);
}

// One batch mixes good and bad lines. The good ones are stored, each bad one is reported under its
// own line number, and the exit status is 1 because at least one failed.
TEST(CommentAdd, BatchLines) {
  Repo r;
  std::string input =
      "\n"
      "{\"file\":\"a.txt\",\"line\":2,\"body\":\"one\"}\n"
      "{\"file\":\"a.txt\",\"line\":3}\n"
      "[\"a.txt\",4,null,null,\"array\"]\n"
      "[\"a.txt\",4,null,null]\n"
      "{\"file\":\"a.txt\",\"line\":1,\"body\":\"x\",\"note\":1}\n"
      "{\"file\":\"a.txt\",\"line\":1,\"body\":\"x\",\"suggest\":\"a\",\"suggestion\":\"b\"}\n"
      "{\"file\":\"a.txt\",\"line\":1,\"body\":\"x\"} x\n"
      "{\"file\":\"a.txt\",\"line\":40,\"end_line\":42,\"body\":\"far\"}\n"
      "{\"file\":\"a.txt\",\"line\":1,\"body\":\"s\",\"side\":\"sideways\"}\n"
      "{\"file\":\"a.txt\",\"line\":5,\"body\":\"by\",\"suggestion\":\"FIVE\"}\n"
      "{\"file\":\"a.txt\",\"line\":1,\"body\":\"caf\xe9\"}\n";
  e2e::Run run = r.vt({"comment", "add", "-t", "worktree", "--batch", "-", "--author", "robot"}, {}, input);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "vantrel: line 3: missing field `body` at line 1 column 25\n"
            "vantrel: line 5: invalid length 4, expected struct BatchComment with 9 elements at line 1 column 21\n"
            "vantrel: line 6: unknown field `note`, expected one of `file`, `line`, `end_line`, `side`, `body`, "
            "`kind`, `severity`, `suggest`, `suggestion`, `author` at line 1 column 42\n"
            "vantrel: line 7: duplicate field `suggest` at line 1 column 62\n"
            "vantrel: line 8: trailing characters at line 1 column 38\n"
            "vantrel: line 12: invalid UTF-8 at line 1 column 37\n"
            "vantrel: line 9: line range 40-42 is outside a.txt (5 lines on the new side)\n"
            "vantrel: line 10: expected one of: new, old\n");
  std::vector<std::string> lines;
  // Cuts the output at each newline. A last piece without a newline would be left out, so the
  // count below also requires that every record line is ended.
  for (std::size_t p = 0, n; (n = run.out.find('\n', p)) != std::string::npos; p = n + 1)
    lines.push_back(run.out.substr(p, n - p));
  // This has to be an ASSERT, since the lines below index into the vector.
  ASSERT_EQ(lines.size(), 3u) << run.out;
  EXPECT_THAT(lines[0], testing::EndsWith(" on a.txt:2: TWO"));
  EXPECT_THAT(lines[1], testing::EndsWith(" on a.txt:4: four"));
  EXPECT_THAT(lines[2], testing::EndsWith(" on a.txt:5: five"));
  auto all = nlohmann::json::parse(r.vt({"comments", "--json"}).out);
  ASSERT_EQ(all.size(), 3u);
  // None of the good lines names an author, so all three take the one from the command line.
  for (const auto& c : all) EXPECT_EQ(c["author"], "robot");
  EXPECT_EQ(all[2]["kind"], "suggestion");
}

// In batch mode the details come from the input lines, so --kind and --severity on the command
// line have no effect. The program warns about them and still succeeds.
TEST(CommentAdd, BatchWarnsAboutOptionsItIgnores) {
  Repo r;
  std::string line = "{\"file\":\"a.txt\",\"line\":2,\"body\":\"one\"}\n";
  e2e::Run run = r.vt({"comment", "add", "-t", "worktree", "--batch", "-", "--severity", "major", "--kind", "question",
                  "--json"},
                 {}, line);
  EXPECT_EQ(run.status, 0) << run.err;
  // The warning lists the options in its own order, kind before severity, although they were typed
  // the other way round.
  EXPECT_THAT(run.err, HasSubstr("warning: --batch ignores --kind, --severity"));
  // With --json a batch prints one array for the whole run, even for a single comment.
  auto added = nlohmann::json::parse(run.out);
  ASSERT_EQ(added.size(), 1u);
  // Shows that the warning is true: the severity from the command line did not get into the
  // record.
  EXPECT_FALSE(added[0].contains("severity"));
  // Input made only of blank lines is an empty batch and not an error. It prints an empty array,
  // so a caller that parses the output needs no special case.
  e2e::Run quiet = r.vt({"comment", "add", "-t", "worktree", "--batch", "-", "--json"}, {}, "\n  \n");
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, "[]\n");
  EXPECT_EQ(quiet.err, "");
}

// Sixteen separate processes append to the same review at the same time. A lost write, a torn
// record or a repeated id would show in the counts at the end.
TEST(CommentAdd, ManyProcessesAtOnceKeepEveryComment) {
  Repo r;
  constexpr int kProcesses = 16;
  std::vector<std::thread> threads;
  // The vector gets its full size before any thread starts. Each thread writes only its own
  // element and nothing reallocates, so no lock is needed.
  std::vector<e2e::Run> runs(kProcesses);
  for (int i = 0; i < kProcesses; ++i)
    threads.emplace_back([&, i] {
      runs[i] = r.vt({"comment", "add", "-t", "worktree", "--file", "a.txt", "--line", std::to_string(1 + i % 5),
                      "--body", fmt::format("note {}", i)});
    });
  // The results may be read only after the joins, because a thread can still be writing its
  // element until then.
  for (auto& t : threads) t.join();
  for (const auto& run : runs) EXPECT_EQ(run.status, 0) << run.err;
  auto all = nlohmann::json::parse(r.vt({"comments", "--json"}).out);
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kProcesses));
  // Sets drop duplicates. Sixteen bodies mean that no process overwrote another's comment, and
  // sixteen ids mean that no two processes chose the same id.
  std::set<std::string> bodies, ids;
  for (const auto& c : all) {
    bodies.insert(c["body"].get<std::string>());
    ids.insert(c["id"].get<std::string>());
  }
  EXPECT_EQ(bodies.size(), static_cast<std::size_t>(kProcesses));
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kProcesses));
}

// ---- replies, status changes, edits, show ----

TEST(CommentThreads, ReplyStatusEditShow) {
  Repo r;
  std::string a = r.add(2, "why?");
  std::string b = r.add(4, "and this");
  // A few rules sit in this table. An id may be shortened to its first characters or written with
  // a leading #. An unknown id such as zz makes the exit status 1 but doesn't keep the others from
  // being resolved. An edit that names no change is refused. The reply's dash is stored as it
  // stands, where comment add would read standard input.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {{"comment", "reply", a, "--body", "-"}, 0, fmt::format("Replied to {}\n", a), ""},
      {{"comment", "resolve", a.substr(0, 4), "zz", "#" + b}, 1, fmt::format("{} is now resolved\n{} is now resolved\n", a, b),
       "vantrel: zz: no comment with id zz in the review for main\n"},
      {{"comment", "reopen", a}, 0, fmt::format("{} is now open\n", a), ""},
      {{"comment", "dismiss", b, "--body", "not needed"}, 0, fmt::format("{} is now dismissed\n", b), ""},
      {{"comment", "edit", a}, 1, "", "vantrel: nothing to change: pass a new body, suggestion, severity or lines\n"},
      {{"comment", "edit", a, "--line", "3", "--end-line", "4"}, 0, fmt::format("Edited {} on a.txt:3-4\n", a), ""},
      {{"comment", "show", a}, 0,
       fmt::format("[{}] a.txt:3-4 \u2014 comment by tester [open]\n    why?\n    \u21b3 tester: -\n", a), ""},
  };
  for (const auto& c : cases) {
    e2e::Run run = r.vt(c.args, {{"VANTREL_AUTHOR", "tester"}});
    EXPECT_EQ(run.status, c.status) << fmt::format("{}", fmt::join(c.args, " ")) << run.err;
    EXPECT_EQ(run.out, c.out) << fmt::format("{}", fmt::join(c.args, " "));
    EXPECT_EQ(run.err, c.err) << fmt::format("{}", fmt::join(c.args, " "));
  }
  auto shown = nlohmann::json::parse(r.vt({"comment", "show", a, "--json"}).out);
  EXPECT_EQ(shown["current"], nlohmann::json::parse(R"({"line":3,"end_line":4,"placement":"exact"})"));
  // Only the explicit reply counts. Resolving and reopening a without a --body added none.
  ASSERT_EQ(shown["replies"].size(), 1u);
  EXPECT_EQ(shown["replies"][0]["body"], "-");
}

// ---- diff ----

TEST(DiffCommand, TextWithInlineCommentsStatAndJson) {
  // On top of the changed a.txt there are two untracked files. They count in the --stat case,
  // while the cases that name a.txt leave them out.
  Repo r;
  r.repo.write("c.txt", "new file\n");
  r.repo.write("n\xe9w.txt", "named in Latin-1\n");  // shown with a replacement character
  // The body has a CRLF and a second line. The inline form prints only "first line", without the
  // carriage return, so that a comment takes one row of the diff.
  std::string a = r.add(2, "first line\r\nsecond");
  // In the text form the first number column is the old side and the second the new side, so a
  // removed line has only the first and an added one only the second. The --stat total sums the
  // three files: +1, +1 and +1 make +3, with the single -1 from a.txt. When --json and --stat are
  // both given, the output is JSON.
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"diff", "-t", "worktree", "a.txt"},
       fmt::format("# Uncommitted changes\n\n=== a.txt  +1 -1\n@@ -1,5 +1,5 @@ \n"
                   "    1     1 | one\n    2       |-two\n          2 |+TWO\n"
                   "            >> [{}] comment by tester: first line\n"
                   "    3     3 | three\n    4     4 | four\n    5     5 | five\n",
                   a)},
      {{"diff", "-t", "worktree", "--no-comments", "a.txt"},
       "# Uncommitted changes\n\n=== a.txt  +1 -1\n@@ -1,5 +1,5 @@ \n"
       "    1     1 | one\n    2       |-two\n          2 |+TWO\n"
       "    3     3 | three\n    4     4 | four\n    5     5 | five\n"},
      {{"diff", "-t", "worktree", "--stat"},
       "# Uncommitted changes\n    +1     -1  a.txt\n    +1     -0  c.txt (new, untracked)\n"
       "    +1     -0  n\xef\xbf\xbdw.txt (new, untracked)\n3 files, +3 -1\n"},
      {{"diff", "-t", "staged"}, "# Staged changes\n(no changes)\n"},
      {{"diff", "-t", "staged", "--stat"}, "# Staged changes\n0 files, +0 -0\n"},
      {{"diff", "-t", "staged", "--json", "--stat"},
       "{\"target\":{\"target\":{\"type\":\"staged\"},\"old\":{\"kind\":\"commit\",\"rev\":\"" + r.repo.rev("HEAD") +
           "\"},\"new\":{\"kind\":\"index\"},\"base\":null,\"commits\":[],\"branch\":null,\"subject\":null,"
           "\"title\":\"Staged changes\"},\"files\":[]}\n"},
  };
  for (const auto& c : cases) {
    // The author is the same name that add used when it made the comment, so "comment by tester"
    // fits either way.
    e2e::Run run = r.vt(c.args, {{"VANTREL_AUTHOR", "tester"}});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, c.out) << fmt::format("{}", fmt::join(c.args, " "));
  }
}

// ---- log and history ----

TEST(LogAndHistory, CommitsDecorationsAndRevisionSafety) {
  Repo r;
  r.repo.commit_all("second");
  r.repo.git({"tag", "v1"});
  std::string head = r.repo.rev("HEAD");
  e2e::Run log = r.vt({"log", "-t", "commit:HEAD"});
  EXPECT_EQ(log.status, 0) << log.err;
  // The name in brackets is asked from git, as the fixture decides who commits. git ends its
  // answer with a newline, and the substr takes that off. Ids are shortened to 10 characters.
  EXPECT_EQ(log.out, fmt::format("{} (HEAD -> main, tag: v1) second (", head.substr(0, 10)) +
                         r.repo.git({"log", "-1", "--format=%an"}).substr(0, r.repo.git({"log", "-1", "--format=%an"}).size() - 1) +
                         ")\n");

  // "./a.txt" is reduced to the repository path a.txt in the heading. Two commits touch the file
  // and -n 1 shows one, so the closing line says that the list was cut short.
  e2e::Run hist = r.vt({"history", "./a.txt", "-n", "1"});
  EXPECT_EQ(hist.status, 0) << hist.err;
  EXPECT_THAT(hist.out, testing::StartsWith("# History of a.txt (1 commit)\n\n" + head.substr(0, 10) + " second ("));
  EXPECT_THAT(hist.out, testing::EndsWith("    +1 -1  a.txt\n\n(stopped at 1; pass -n for more)\n"));
  e2e::Run none = r.vt({"history", "nothing.txt"});
  EXPECT_EQ(none.out, "(no commits change nothing.txt)\n");
  // At most no commits: the no-commits output, in text and JSON.
  e2e::Run zero = r.vt({"history", "a.txt", "-n", "0"});
  EXPECT_EQ(zero.status, 0) << zero.err;
  EXPECT_EQ(zero.out, "(no commits change a.txt)\n");
  e2e::Run zero_json = r.vt({"history", "a.txt", "-n", "0", "--json"});
  EXPECT_EQ(zero_json.status, 0) << zero_json.err;
  // A limit of 0 must look the same as a file without history, so that a caller parsing JSON sees
  // one kind of empty answer.
  EXPECT_EQ(zero_json.out, r.vt({"history", "nothing.txt", "--json"}).out);
  EXPECT_EQ(zero_json.out, "[]\n");

  // A revision that looks like an option never reaches git as one.
  fs::path written = r.repo.path() / "leak.txt";
  // git creates the file named by its --output option. Had the value been taken as an option,
  // leak.txt would exist, so its absence is the evidence, beside the error status.
  e2e::Run bad = r.vt({"history", "a.txt", "--rev=--output=" + written.string()});
  EXPECT_EQ(bad.status, 1);
  EXPECT_THAT(bad.err, testing::StartsWith("vantrel: "));
  EXPECT_FALSE(fs::exists(written));
  const std::string w = written.string();
  // These are the other places where a revision can be typed: alone, at either end of a range,
  // after commit: or sent:, and in --base. They go through different commands, and each has to
  // refuse the value.
  const std::vector<std::string> bad_runs[] = {
      {"log", "-t", "--output=" + w},         {"log", "-t", "HEAD..--output=" + w},
      {"log", "-t", "--output=" + w + "...main"}, {"diff", "-t", "commit:--output=" + w},
      {"diff", "--base=--output=" + w, "--stat"}, {"status", "-t", "sent:--output=" + w},
  };
  for (const auto& args : bad_runs) {
    e2e::Run refused = r.vt(args);
    EXPECT_EQ(refused.status, 1) << fmt::format("{}", fmt::join(args, " "));
    EXPECT_FALSE(fs::exists(written)) << fmt::format("{}", fmt::join(args, " "));
  }
}

// The whole of standard error is compared, so an extra prefix or a second line from git would fail
// the test.
TEST(LogAndHistory, GitFailuresReadAsOneLineInTheToolsWords) {
  Repo r;
  r.repo.write("sub/s.txt", "s\n");
  // The last case runs from here. Two steps up from sub leave the repository, while one step would
  // only reach its top, so the path is judged from the folder the command runs in.
  const fs::path sub = r.repo.path() / "sub";
  const std::string top = r.top();
  struct Case {
    std::vector<std::string> args;
    fs::path cwd;
    std::string err;
  } cases[] = {
      // A revision that doesn't exist (a target word in the wrong case is one).
      {{"diff", "-t", "Staged"}, r.repo.path(), "vantrel: Staged doesn't name a commit of this repository\n"},
      {{"log", "-t", "nosuch..HEAD"}, r.repo.path(), "vantrel: nosuch doesn't name a commit of this repository\n"},
      // git's own reason, once.
      {{"history", "a.txt", "--rev", "nosuch"}, r.repo.path(),
       "vantrel: can't read the history of a.txt: bad revision 'nosuch'\n"},
      {{"diff", "-t", "worktree", "../../f.txt"}, sub,
       fmt::format("vantrel: ../../f.txt: '../../f.txt' is outside repository at '{}'\n", top)},
  };
  for (const Case& c : cases) {
    // Calls e2e::run directly because each case brings its own working folder.
    e2e::Run run = e2e::run(c.args, c.cwd);
    EXPECT_EQ(run.status, 1) << fmt::format("{}", fmt::join(c.args, " "));
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
  }
}

// ---- comments, export ----

TEST(CommentsCommand, ListingFiltersAndErrors) {
  Repo r;
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  // On a review without comments the wording depends on the filter: the default listing speaks of
  // open comments, and --status all of comments in general. Status words are case-sensitive, so
  // "Open" is refused.
  std::vector<Case> empty_cases = {
      {{"comments"}, 0, "No open comments in the review of main.\n", ""},
      {{"comments", "--status", "all"}, 0, "No comments in the review of main.\n", ""},
      {{"comments", "--status", "Open"}, 1, "", "vantrel: expected one of: open, resolved, dismissed\n"},
      {{"comments", "--json"}, 0, "[]\n", ""},
  };
  for (const auto& c : empty_cases) {
    e2e::Run run = r.vt(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  }
  std::string late = r.add(4, "four");
  std::string early = r.add(2, "two");
  // b.txt has no changes in the work tree, and a comment on it is accepted all the same.
  e2e::Run b = r.vt({"comment", "add", "-t", "worktree", "--file", "b.txt", "--line", "1", "--body", "b", "--json"});
  std::string bid = nlohmann::json::parse(b.out)["id"];
  e2e::Run list = r.vt({"comments"}, {{"VANTREL_AUTHOR", "x"}});
  std::string author = nlohmann::json::parse(r.vt({"comment", "show", late, "--json"}).out)["author"];
  EXPECT_EQ(list.out, fmt::format("[{0}] a.txt:2 \u2014 comment by {3} [open]\n    two\n"
                                  "[{1}] a.txt:4 \u2014 comment by {3} [open]\n    four\n"
                                  "[{2}] b.txt:1 \u2014 comment by {3} [open]\n    b\n",
                                  early, late, bid, author));
  // The file is the repository path the typed one names.
  EXPECT_EQ(nlohmann::json::parse(r.vt({"comments", "--file", "./b.txt", "--json"}).out).size(), 1u);
  // The two comments on a.txt match although the path was typed with a leading "./".
  EXPECT_EQ(nlohmann::json::parse(r.vt({"comments", "--file", "./a.txt", "--json"}).out).size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(r.vt({"comments", "--file", "b.txt", "--json"}).out).size(), 1u);

  // Resolving one of the three comments separates the two exports: the plain one carries the 2
  // open ones, and --all carries 3.
  r.vt({"comment", "resolve", bid});
  // Parsed in printed order, so that begin() is the key the program wrote first.
  auto exported = nlohmann::ordered_json::parse(r.vt({"export", "--json"}).out);
  EXPECT_EQ(exported.begin().key(), "branch");
  EXPECT_EQ(exported["comments"].size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(r.vt({"export", "--json", "--all"}).out)["comments"].size(), 3u);
}

// Old-side comments of two targets on one file: each is placed in its own
// target's old side, whether its line is read ahead of the rest (the compact
// form writers produce) or only with the rest (other spacing).
TEST(CommentsCommand, OldSideCommentsArePlacedInTheirOwnTargetsText) {
  e2e::Fixture f;
  // The marked line is number 5 here. The commit x puts two lines above it, which makes it 7, and
  // y adds one more, which makes it 8. Every version thus has it in a different place.
  f.repo.write("a.txt", "l1\nl2\nl3\nl4\nmark\nl6\nl7\n");
  f.repo.commit_all("base");
  f.repo.git({"checkout", "-q", "-b", "feature"});
  f.repo.write("a.txt", "x1\nx2\nl1\nl2\nl3\nl4\nmark\nl6\nl7\n");
  f.repo.commit_all("x");
  f.repo.write("a.txt", "y1\nx1\nx2\nl1\nl2\nl3\nl4\nmark\nl6\nl7\n");
  const std::string y = f.repo.commit_all("y");
  // Where git has the marked line on each old side.
  auto mark_line = [&](const std::string& rev) {
    // Counts the newlines ahead of the marked line and adds one. On main four lines come before
    // it, which gives 5; in the parent of y there are six, which gives 7.
    const std::string text = f.repo.git({"show", rev + ":a.txt"});
    return static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(text.find("mark\n")), '\n')) + 1;
  };
  const int on_base = mark_line("main"), on_parent = mark_line(y + "^");
  // If both old sides had the line at the same number, a comment placed in the wrong target's text
  // would go unnoticed.
  ASSERT_NE(on_base, on_parent);
  // Comments on the old side of the given target and uses the target's name as the body. The line
  // must be a number of that target's own old text.
  auto add = [&](const std::string& target, int line) {
    e2e::Run r = f.vt({"comment", "add", "-t", target, "--side", "old", "--file", "a.txt", "--line",
                       std::to_string(line), "--body", target, "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    return nlohmann::json::parse(r.out)["id"].get<std::string>();
  };
  // The branch target compares with main, so its old side is main's text; the commit target
  // compares with the parent of y.
  const std::string on_branch = add("branch", on_base), on_commit = add("commit:" + y, on_parent);
  const fs::path log = f.repo.path() / ".git" / "vantrel" / "reviews" / "feature.jsonl";
  // Keeps the records as the program wrote them. Each round below starts from this copy, so at
  // most one record has the other spacing at a time.
  const std::string written = testing_support::read_file(log);
  // Three rounds: the file untouched, then with the branch comment respaced, then with the commit
  // comment respaced.
  for (const std::string& spaced : std::vector<std::string>{"", on_branch, on_commit}) {
    std::string text;
    std::istringstream lines(written);
    for (std::string l; std::getline(lines, l);) {
      // Finds the record by its id and puts one space after the colon. The 12 is the length of
      // "side":"old" with its quotes, so exactly that piece is replaced and the JSON keeps its
      // meaning.
      if (!spaced.empty() && l.find("\"id\":\"" + spaced + "\"") != std::string::npos)
        l.replace(l.find("\"side\":\"old\""), 12, "\"side\": \"old\"");
      text += l + "\n";
    }
    testing_support::write_file(log, text);
    e2e::Run list = f.vt({"comments", "--json"});
    ASSERT_EQ(list.status, 0) << list.err;
    std::map<std::string, std::pair<int, std::string>> placed;
    for (const auto& c : nlohmann::json::parse(list.out))
      placed[c["id"]] = {c["current"]["line"].get<int>(), c["current"]["placement"].get<std::string>()};
    // Both must stay exact at their own numbers, 5 for the branch and 7 for the commit, whichever
    // record was respaced.
    EXPECT_EQ(placed[on_branch], std::pair(on_base, std::string("exact"))) << spaced;
    EXPECT_EQ(placed[on_commit], std::pair(on_parent, std::string("exact"))) << spaced;
    // Both comments are on a.txt, so filtering by that file must print the same text as no filter.
    e2e::Run one = f.vt({"comments", "--file", "a.txt"});
    EXPECT_EQ(one.out, f.vt({"comments"}).out) << spaced;
  }
}

// ---- apply ----

TEST(ApplyCommand, AppliesGoodIdsAndReportsBadOnes) {
  Repo r;
  // The suggestion puts back the committed wording, so applying it makes a.txt equal to its first
  // version again.
  std::string s = r.add(2, "lower", {"--suggest", "two"});
  // The bad id comes first on purpose: it is reported and makes the exit status 1, but the good
  // one after it is still applied and resolved.
  e2e::Run run = r.vt({"apply", "nope", s, "--resolve"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, fmt::format("Applied {} to a.txt:2 and resolved it\n", s));
  EXPECT_EQ(run.err, "vantrel: nope: no comment with id nope in the review for main\n");
  EXPECT_EQ(r.repo.read("a.txt"), "one\ntwo\nthree\nfour\nfive\n");
}

// ---- inbox, send, wait ----

TEST(FeedbackCommands, InboxSendAndAck) {
  // Follows one comment through the whole exchange: listed as unsent, sent as a handoff, read,
  // kept when the output fails, and finally acknowledged. The steps depend on each other and on
  // their order.
  Repo r;
  e2e::Run none = r.vt({"inbox"});
  EXPECT_EQ(none.out, "No feedback waiting: nobody has pressed Send to agent since the last pickup.\n");
  EXPECT_EQ(r.vt({"inbox", "--json"}).out, "[]\n");

  std::string c = r.add(2, "person says", {});
  // Nothing has been sent yet, so the entry has a null id and is marked unsent. The review file
  // holds a single record at this point, which is why it can be parsed below as one JSON text;
  // after another event that would fail.
  e2e::Run unsent = r.vt({"inbox", "--json"});
  // The literal record; only the id and the time come from the stored event.
  const auto stored = nlohmann::json::parse(r.repo.read(".git/vantrel/reviews/main.jsonl"));
  EXPECT_EQ(unsent.out,
            fmt::format("[{{\"id\":null,\"unsent\":true,\"note\":null,\"threads\":[{{\"comment\":{{\"id\":\"{}\","
                        "\"author\":\"tester\",\"created\":{},\"kind\":\"comment\",\"status\":\"open\",\"file\":\"a.txt\","
                        "\"side\":\"new\",\"line\":2,\"end_line\":2,\"body\":\"person says\",\"target\":\"worktree\","
                        "\"current\":{{\"line\":2,\"end_line\":2,\"placement\":\"exact\"}}}},\"events\":[]}}]}}]\n",
                        c, stored["ts"].get<std::int64_t>()));

  e2e::Run sent = r.vt({"send", "--note", "please\nlook"});
  EXPECT_EQ(sent.status, 0) << sent.err;
  // The handoff's id is new on each run, so a pattern is used: an h followed by six hexadecimal
  // digits.
  EXPECT_THAT(sent.out, testing::MatchesRegex(
                            "Sent 1 thread \\(h[0-9a-f]{6}\\): no agent is waiting; tell yours to run `vantrel inbox`\\.\n"));
  // The search stops at the bracket, so + 1 steps over it, and 7 characters are the h and its six
  // digits.
  std::string hid = sent.out.substr(sent.out.find("(h") + 1, 7);

  // Reading without --ack changes nothing: the same handoff is still there further down. The
  // two-line note is printed with each line indented.
  e2e::Run text = r.vt({"inbox"});
  EXPECT_EQ(text.out, fmt::format("Feedback from {0} (just now, {1}):\n  please\n  look\n\n[{2}] a.txt:2\n"
                                  "    new comment by {0}: person says\n\n"
                                  "Fix what's asked, then `vantrel comment resolve <id> --body \"<what you changed>\"`; "
                                  "where you disagree, `vantrel comment reply <id> --body ...` and leave it open. "
                                  "Then `vantrel wait` for the next round.\n",
                                  nlohmann::json::parse(r.vt({"comment", "show", c, "--json"}).out)["author"]
                                      .get<std::string>(),
                                  hid, c));

  // Standard output that can't be written (closed, or a full device): the
  // command fails and nothing is acknowledged.
  for (const char* redirect : {">&-", ">/dev/full"}) {
    // A shell is needed for the redirections. The first closes standard output; the second sends
    // it to a device on which each write fails for lack of space.
    auto out = e2e::run_in_shell(std::string("inbox --ack ") + redirect, r.repo.path());
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->status.code, 1) << redirect;
    EXPECT_THAT(out->err, HasSubstr("vantrel: can't write to standard output")) << redirect;
  }
  auto still = nlohmann::json::parse(r.vt({"inbox", "--json"}).out);
  ASSERT_EQ(still.size(), 1u);
  // The same id as before is proof that neither failed run acknowledged the handoff. Feedback
  // would be lost if it were marked as read before it was printed.
  EXPECT_EQ(still[0]["id"], hid);

  e2e::Run ack = r.vt({"inbox", "--ack", "--json"});
  EXPECT_EQ(nlohmann::json::parse(ack.out).size(), 1u);
  // Acknowledged: only the unsent entry of the person's open thread is left.
  auto after = nlohmann::json::parse(r.vt({"inbox", "--json"}).out);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_TRUE(after[0]["id"].is_null());
  // Nothing was added to the thread between the two sends, and the second one counts 0 threads.
  e2e::Run again = r.vt({"send"});
  EXPECT_THAT(again.out, testing::StartsWith("Sent 0 threads ("));
}

// In the inbox test above a person's new comment shows up as unsent at once. The same comment made
// with an agent's environment must not, or an agent would be handed its own words as feedback.
TEST(FeedbackCommands, AnAgentsCommentIsNoFeedbackForIt) {
  struct Case {
    e2e::Env env;
    std::string via;
  } cases[] = {
      {{{"VANTREL_AGENT", "codex"}}, R"("via":{"client":"codex"})"},
      // A set AI_AGENT whose client part is empty is an agent all the same.
      {{{"AI_AGENT", "_x"}}, R"("via":{"client":""})"},
  };
  for (const Case& c : cases) {
    // A new repository for each case keeps the log and the inbox limited to that case's comment.
    Repo r;
    e2e::Run added = r.vt({"comment", "add", "-t", "worktree", "--file", "a.txt", "--line", "2", "--body", "mine"}, c.env);
    EXPECT_EQ(added.status, 0) << added.err;
    const std::string log = r.repo.read(".git/vantrel/reviews/main.jsonl");
    // The record keeps which client wrote it, and the inbox can only tell agents from people by
    // what was stored, since the reading command below runs without the agent's variables.
    EXPECT_THAT(log, HasSubstr(c.via)) << c.via;
    EXPECT_EQ(r.vt({"inbox", "--json"}).out, "[]\n") << c.via;
  }
}

TEST(WaitCommand, BadTimeoutsTimeoutAndWakeOnSend) {
  Repo r;
  struct Case {
    // The first bad value has an upper-case unit and the second a fraction. Both are refused
    // before any waiting starts, so not even the "Waiting for feedback" line is printed.
    std::string timeout;
    std::string err;
  } bad[] = {
      {"5M", "vantrel: expected a duration like 30s, 9m or 1h, not \"5M\"\n"},
      {"1.5h", "vantrel: expected a duration like 30s, 9m or 1h, not \"1.5h\"\n"},
  };
  for (const auto& c : bad) {
    e2e::Run run = r.vt({"wait", "--timeout", c.timeout});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
  }

  fs::path waiting = r.repo.path() / ".git/vantrel/waiting";
  // Running out of time has an exit status of its own, 2, so a caller can tell it from feedback
  // (0) and from an error (1).
  e2e::Run timed = r.vt({"wait", "--timeout", "1s"}, {{"VANTREL_AGENT", "codex"}});
  EXPECT_EQ(timed.status, 2);
  EXPECT_EQ(timed.out, "No feedback yet. Run `vantrel wait` again to keep waiting.\n");
  EXPECT_EQ(timed.err, "Waiting for feedback on main (Send to agent in Vantrel)\u2026\n");
  // No folder and an empty folder both mean that nobody is waiting, so either is accepted.
  EXPECT_TRUE(!fs::exists(waiting) || fs::is_empty(waiting));

  // The thread writes this, so it may be read only after waiter.join().
  e2e::Run woke;
  std::thread waiter([&] { woke = r.vt({"wait", "--timeout", "30", "--json"}, {{"VANTREL_AGENT", "codex"}}); });
  // The marker appears, and send names the waiting agent.
  bool marked = false;
  // Polls for at most 100 times 50 ms, five seconds, and stops as soon as the marker is there.
  // Sending earlier could find no waiting agent and give the other message.
  for (int i = 0; i < 100 && !marked; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    marked = fs::exists(waiting) && !fs::is_empty(waiting);
  }
  // This must stay an EXPECT. An ASSERT would return while the thread is still joinable, and
  // destroying it then ends the whole test program.
  EXPECT_TRUE(marked);
  e2e::Run sent = r.vt({"send"});
  EXPECT_THAT(sent.out, testing::EndsWith("): codex has it.\n"));
  waiter.join();
  EXPECT_EQ(woke.status, 0) << woke.err;
  auto entries = nlohmann::json::parse(woke.out);
  // This review has no comments, so the send carries no threads. It still wakes the waiter with
  // one entry, whose threads value is an array.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0]["threads"].is_array());
  // An inbox without entries shows that a wait which delivers its feedback also acknowledges it.
  EXPECT_EQ(r.vt({"inbox", "--json"}).out, "[]\n");
  EXPECT_TRUE(!fs::exists(waiting) || fs::is_empty(waiting));
}

// A wait stopped by Ctrl+C, by its host ending it or by a closed terminal
// takes its waiting marker away, so that a send no longer names an agent
// that has gone; the process still ends by that signal.
TEST(WaitCommand, AStoppedWaitTakesItsMarkerAway) {
  Repo r;
  const fs::path waiting = r.repo.path() / ".git/vantrel/waiting";
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    // The process is started directly, because the test needs its pid while it runs; the usual
    // helper returns only after the end.
    platform::Command cmd = cli_testing::vantrel_command({"wait", "--timeout", "60"}, r.repo.path(),
                                                         {{"VANTREL_AGENT", "codex"}, {"VANTREL_NO_SKILL_CHECK", "1"}});
    // Nobody reads the child's output here, so it is thrown away.
    cmd.out = cmd.err = platform::Stdio::Null;
    auto child = platform::spawn(cmd);
    ASSERT_TRUE(child);
    bool marked = false;
    // Waits up to five seconds for the marker. A signal sent sooner could arrive before there is
    // anything to take away, and the test would prove nothing.
    for (int i = 0; i < 200 && !marked; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      marked = fs::exists(waiting) && !fs::is_empty(waiting);
    }
    ASSERT_TRUE(marked) << "the wait wrote no marker";
    ASSERT_EQ(::kill(child->pid(), sig), 0);
    std::optional<platform::ExitStatus> ended;
    for (int i = 0; i < 400 && !ended; ++i) {
      // Two answers are nested here: the outer one says whether the call worked, and the inner one
      // whether the process has ended. Only when both hold is there a status to keep; otherwise
      // the loop sleeps, for ten seconds in all.
      if (auto w = child->try_wait(); w && *w) ended = **w;
      else std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (!ended) {
      // A wait that ignored the signal is killed and collected here, so it doesn't live on for its
      // 60 seconds after the assertion below has failed.
      child->kill();
      (void)child->wait();
    }
    ASSERT_TRUE(ended) << "the wait did not end";
    // The process must be reported as ended by the signal itself. A normal exit after tidying up
    // would hide from the parent why it stopped.
    EXPECT_EQ(ended->signal, sig);
    EXPECT_TRUE(!fs::exists(waiting) || fs::is_empty(waiting)) << "the marker stayed";
  }
  // A send now finds nobody waiting.
  r.add(2, "a comment to send");
  e2e::Run sent = r.vt({"send"});
  EXPECT_EQ(sent.out.find("codex has it"), std::string::npos) << sent.out;
}

}  // namespace

namespace {

// ---- open ----

// A copy of the program in a folder of its own, so the folder beside it can
// hold a stand-in desktop app that records the folder it was given.
struct OpenSetup {
  testing_support::TempDir bin{"vantrel-open-bin"};
  testing_support::TempDir work{"vantrel-open-work"};
  // Built from work, so it has to stay declared after it: members are initialised in the order of
  // their declaration.
  fs::path record = work.path() / "opened.txt";
  OpenSetup() {
    fs::copy_file(VANTREL_EXE, bin.path() / "vantrel");
  }
  void add_app(const fs::path& folder) const {
    fs::path app = folder / "vantrel-app";
    testing_support::write_file(app, "#!/bin/sh\nprintf '%s' \"$1\" > '" + record.string() + "'\n");
    // Without the execute permission the script couldn't be started at all.
    fs::permissions(app, fs::perms::owner_all);
  }
  // The caller sets PATH, so the search for the app depends only on the case and not on what the
  // machine has installed. If the program can't be run, the result is an untouched e2e::Run.
  e2e::Run open(const std::vector<std::string>& args, const std::string& path_var) const {
    platform::Command cmd((bin.path() / "vantrel").string());
    cmd.args = args;
    cmd.cwd = work.str();
    cmd.set_env("PATH", path_var);
    cmd.set_env("VANTREL_NO_SKILL_CHECK", "1");
    auto out = platform::output(cmd);
    e2e::Run r;
    if (!out) return r;
    r.out = out->out;
    r.err = out->err;
    r.status = out->status.code;
    return r;
  }
  std::string opened() const {
    // The app runs on its own after open has returned, so its record may come a little later. This
    // looks 100 times with 20 ms between, about two seconds, before it gives up.
    for (int i = 0; i < 100; ++i) {
      if (fs::exists(record)) return testing_support::read_file(record);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "(not started)";
  }
};

TEST(OpenCommand, StartsTheAppBesideTheProgramWithTheCanonicalFolder) {
  OpenSetup s;
  s.add_app(s.bin.path());
  fs::create_directories(s.work.path() / "sub");
  // The PATH holds only system folders, so the app can be found only beside the program. The typed
  // path has a detour through "..", which the app must not see.
  e2e::Run r = s.open({"open", "sub/../sub"}, "/usr/bin:/bin");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(s.opened(), fs::canonical(s.work.path() / "sub").string());
}

// A folder that doesn't exist has no canonical form, so the text is handed on as typed and the
// command still succeeds.
TEST(OpenCommand, MissingPathIsPassedUnchanged) {
  OpenSetup s;
  s.add_app(s.bin.path());
  e2e::Run r = s.open({"open", "no/such/folder"}, "/usr/bin:/bin");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(s.opened(), "no/such/folder");
}

TEST(OpenCommand, ReadsARelativePathFromTheDashCFolder) {
  OpenSetup s;
  s.add_app(s.bin.path());
  fs::create_directories(s.work.path() / "sub/repo");
  fs::create_directories(s.work.path() / "repo");  // the same name where the process starts
  struct Case {
    std::vector<std::string> words;
    std::string opened;
  };
  // The option works before or after the command word. A missing path is joined to the -C folder
  // and left unresolved, "sub/no/such", and an absolute path isn't affected by -C.
  const std::vector<Case> cases = {
      {{"-C", "sub", "open", "repo"}, fs::canonical(s.work.path() / "sub/repo").string()},
      {{"open", "repo", "-C", "sub"}, fs::canonical(s.work.path() / "sub/repo").string()},
      {{"-C", "sub", "open", "no/such"}, "sub/no/such"},
      {{"-C", "sub", "open", (s.work.path() / "repo").string()}, fs::canonical(s.work.path() / "repo").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.words, " ")));
    // The record of the case before must go first, or opened() would find it at once and return
    // the old path.
    fs::remove(s.record);
    e2e::Run r = s.open(c.words, "/usr/bin:/bin");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(s.opened(), c.opened);
  }
}

TEST(OpenCommand, NeverStartsAnAppFromTheCurrentFolder) {
  OpenSetup s;
  s.add_app(s.work.path());  // only in the current folder
  // In PATH a dot and an empty entry both stand for the current folder. The app is there, so an
  // ordinary search would find and start it in the last two cases.
  for (const char* path_var : {"/usr/bin:/bin", ".:/usr/bin", ":/usr/bin"}) {
    e2e::Run r = s.open({"open"}, path_var);
    EXPECT_EQ(r.status, 1) << path_var;
    EXPECT_THAT(r.err, testing::StartsWith("vantrel: couldn't start vantrel-app (build the desktop app first"))
        << path_var;
    // A script that was started by mistake gets time to write its record; checking at once could
    // miss it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(fs::exists(s.record)) << path_var;
  }
}

}  // namespace

namespace {

TEST(LogAndHistory, EveryCommitOfARangeInTheTargetsOrder) {
  e2e::Fixture f;
  f.repo.write("x.txt", "0\n");
  f.repo.commit_all("base");
  // The branch keeps pointing at this commit while main moves on, so base..main holds exactly the
  // five changes.
  f.repo.git({"branch", "base"});
  for (int i = 1; i <= 5; ++i) {
    f.repo.write("x.txt", std::to_string(i) + "\n");
    f.repo.commit_all(fmt::format("change {}", i));
  }
  std::string expected = f.repo.git({"log", "--format=%H %s (%an)", "base..main"});
  e2e::Run run = f.vt({"log", "--base", "base"});
  ASSERT_EQ(run.status, 0) << run.err;
  // Short ids, and HEAD's branch on the newest commit.
  std::string want;
  bool first = true;
  for (std::size_t p = 0, n; (n = expected.find('\n', p)) != std::string::npos; p = n + 1) {
    std::string line = expected.substr(p, n - p);
    // git prints the 40-digit id, and from position 40 on comes " change 5 (name)". The first 10
    // digits, the decoration on the first line only, and that rest give the line the program
    // should print.
    want += line.substr(0, 10) + (first ? " (HEAD -> main)" : "") + line.substr(40) + "\n";
    first = false;
  }
  EXPECT_EQ(run.out, want);
  auto json = nlohmann::json::parse(f.vt({"log", "--base", "base", "--json"}).out);
  ASSERT_EQ(json.size(), 5u);
  // Newest first, the same order as in the text form.
  EXPECT_EQ(json[0]["subject"], "change 5");
  EXPECT_EQ(json[4]["subject"], "change 1");
}

TEST(LogAndHistory, CommitsOfEveryKindOfTargetAsGitListsThem) {
  // A merged side branch and committer dates out of order, so a walk in
  // another order or over another range shows.
  e2e::Fixture f;
  f.repo.write("x.txt", "0\n");
  f.repo.commit_all("root");
  // The first 40 characters are the id without git's closing newline.
  const std::string root = f.repo.git({"rev-parse", "HEAD"}).substr(0, 40);
  f.repo.git({"branch", "base"});
  f.repo.git({"checkout", "-q", "-b", "side"});
  f.repo.write("y.txt", "side\n");
  f.repo.git({"add", "y.txt"});
  f.repo.git({"-c", "user.name=S", "-c", "user.email=s@example.com", "commit", "-q", "-m", "on the side",
              "--date=2001-01-01T00:00:00"});
  f.repo.git({"checkout", "-q", "main"});
  for (int i = 1; i <= 3; ++i) {
    f.repo.write("x.txt", std::to_string(i) + "\n");
    f.repo.commit_all(fmt::format("change {}", i));
  }
  f.repo.git({"merge", "-q", "--no-ff", "-m", "merge side", "side"});
  const std::string merge = f.repo.git({"rev-parse", "HEAD"}).substr(0, 40);
  // A branch that merged the last change the other way round: two best common
  // ancestors with main, and the range from git's merge base holds the other.
  f.repo.git({"checkout", "-q", "-b", "crossed", "side"});
  f.repo.git({"merge", "-q", "--no-ff", "-m", "side merges main", "main~1"});
  f.repo.git({"checkout", "-q", "main"});
  const std::string crossed_base = f.repo.git({"merge-base", "crossed", "main"}).substr(0, 40);
  // Runs git rev-list with the given words and returns one id per line, in git's order. The
  // expected lists thus come from git itself and not from numbers written here.
  auto rev_list = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "rev-list");
    std::vector<std::string> ids;
    std::string out = f.repo.git(args);
    for (std::size_t p = 0, n; (n = out.find('\n', p)) != std::string::npos; p = n + 1) ids.push_back(out.substr(p, n - p));
    return ids;
  };
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> want;
  };
  // Three dots start from the merge base: for base...side that is base itself, so the list equals
  // base..side. A commit target is one commit, whether it is a merge or the root without a parent.
  // main..base is empty because base is an ancestor of main. --base crossed and crossed...main
  // must agree on the single merge base that git picks.
  const std::vector<Case> cases = {
      {{"--base", "base"}, rev_list({"base..main"})},
      {{"-t", "base..main"}, rev_list({"base..main"})},
      {{"-t", "side..main"}, rev_list({"side..main"})},
      {{"-t", "base...side"}, rev_list({"base..side"})},
      {{"-t", "commit:" + merge}, {merge}},
      {{"-t", "commit:" + root}, {root}},
      {{"-t", "main..base"}, {}},
      {{"--base", "crossed"}, rev_list({crossed_base + "..main"})},
      {{"-t", "crossed...main"}, rev_list({crossed_base + "..main"})},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"log", "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    e2e::Run run = f.vt(args);
    ASSERT_EQ(run.status, 0) << c.args.back() << ": " << run.err;
    auto json = nlohmann::json::parse(run.out);
    std::vector<std::string> got;
    for (const auto& commit : json) got.push_back(commit.at("sha"));
    // Compares the vectors element by element, so the same commits in another order fail too.
    EXPECT_EQ(got, c.want) << c.args.back();
  }
}

}  // namespace

namespace {

TEST(WaitCommand, UnwritableOutputAcknowledgesNothing) {
  Repo r;
  r.add(2, "look here");
  ASSERT_EQ(r.vt({"send"}).status, 0);
  for (const char* redirect : {">&-", ">/dev/full"}) {
    // The handoff is already waiting, so the command has something to deliver at once and fails
    // only when it writes. The five seconds are just a limit.
    auto out = e2e::run_in_shell(std::string("wait --timeout 5 --json ") + redirect, r.repo.path());
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->status.code, 1) << redirect;
    EXPECT_THAT(out->err, HasSubstr("vantrel: can't write to standard output")) << redirect;
    auto pending = nlohmann::json::parse(r.vt({"inbox", "--json"}).out);
    ASSERT_EQ(pending.size(), 1u) << redirect;
    // A sent handoff has an id, while an entry for unsent comments has null. A non-null id
    // therefore shows that this handoff is still pending and wasn't used up by the failed run.
    EXPECT_FALSE(pending[0]["id"].is_null()) << redirect;
  }
  fs::path waiting = r.repo.path() / ".git/vantrel/waiting";
  // A wait that fails to write must remove its marker as well, or later sends would name an agent
  // that is no longer there.
  EXPECT_TRUE(!fs::exists(waiting) || fs::is_empty(waiting));
}

}  // namespace
