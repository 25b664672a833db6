// The program run end to end: exit statuses, the git call line, the commands
// that need no repository, repository discovery, and the choice of review.

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/dispatch.h"
#include "cli/skill_text.h"
#include "cli/testing_e2e.h"
#include "git/runner.h"
#include "testing/fixtures.h"
#include "testing/temp_repo.h"

namespace cli {
namespace {

namespace fs = std::filesystem;
using cli_testing::EnvOverrides;
using cli_testing::run_vantrel;
using testing_support::TempDir;
using testing_support::TempRepo;

struct Case {
  std::string name;
  std::vector<std::string> args;
  EnvOverrides env;
  int status;
  std::optional<std::string> out;  // compared whole when set
  std::string err;                 // compared whole
};

// A folder that belongs to no repository (git is told to stop looking above it).
struct Outside {
  TempDir dir{"vantrel-outside"};
  EnvOverrides env() const { return {{"GIT_CEILING_DIRECTORIES", dir.path().parent_path().string()}}; }
};

TEST(Program, StatusesAndStreams) {
  Outside outside;
  fs::create_directories(outside.dir.path() / "folder");
  testing_support::write_file(outside.dir.path() / "file", "x");
  auto env = [&](EnvOverrides more) {
    EnvOverrides e = outside.env();
    e.insert(e.end(), more.begin(), more.end());
    return e;
  };
  const std::vector<Case> cases = {
      {"guide", {"agents"}, env({}), 0, std::string(AGENTS_GUIDE), ""},
      {"skill", {"agents", "--skill"}, env({}), 0, std::string(SKILL_TEXT), ""},
      {"guide needs no folder", {"-C", "no/such/folder", "agents"}, env({}), 0, std::string(AGENTS_GUIDE), ""},
      {"guide counts no git", {"agents"}, env({{"VANTREL_COUNT_GIT", ""}}), 0, std::string(AGENTS_GUIDE),
       "git_calls: 0\n"},
      {"outside a repository", {"status"}, env({}), 1, "", "vantrel: . isn't a git repository\n"},
      {"outside, by -C", {"-C", "folder", "log"}, env({}), 1, "", "vantrel: folder isn't a git repository\n"},
      {"missing -C folder", {"status", "-C", "no/such"}, env({}), 1, "",
       "vantrel: no/such doesn't exist or isn't a folder\n"},
      {"-C names a file", {"-C", "file", "comments"}, env({}), 1, "", "vantrel: file doesn't exist or isn't a folder\n"},
      {"usage error counts nothing", {"frob"}, env({{"VANTREL_COUNT_GIT", "1"}}), 2, "", ""},
      {"version counts nothing", {"--version"}, env({{"VANTREL_COUNT_GIT", "1"}}), 0, "vantrel 1.1.17\n", ""},
      {"help on request", {"status", "--help"}, env({{"VANTREL_COUNT_GIT", "1"}}), 0, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run_vantrel(c.args, outside.dir.path(), c.env);
    EXPECT_EQ(r.status, c.status);
    if (c.out) {
      EXPECT_EQ(r.out, *c.out);
    }
    if (c.status == 2) {
      EXPECT_TRUE(r.err.starts_with("error: ")) << r.err;
      EXPECT_EQ(r.err.find("git_calls"), std::string::npos);
    } else {
      EXPECT_EQ(r.err, c.err);
    }
  }
}

// Texts that can't be written (standard output closed, or a full device) are
// a failure, not a success.
TEST(Program, GuideThatCantBeWrittenFails) {
  Outside outside;
  for (const char* redirect : {">&-", ">/dev/full"}) {
    SCOPED_TRACE(redirect);
    auto r = cli_testing::run_command(cli_testing::through_shell(
        cli_testing::vantrel_command({}, outside.dir.path(), outside.env()), std::string("agents --skill ") + redirect));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("vantrel: can't write to standard output", 0), 0u) << r.err;
  }
}

TEST(Program, FailingCommandPrintsErrorThenGitCalls) {
  Outside outside;
  auto r = run_vantrel({"status"}, outside.dir.path(), {{"VANTREL_COUNT_GIT", ""}, outside.env()[0]});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(std::regex_match(r.err, std::regex("vantrel: \\. isn't a git repository\ngit_calls: [1-9][0-9]*\n")))
      << r.err;
}

// git keeps its context and count options in an int: a bigger number reaches
// it wrapped ("+0 -0" for a real change) unless the command line refuses it.
TEST(Program, NumbersGitCantTakeAreUsageErrors) {
  TempRepo repo;
  repo.write("f.txt", testing_support::numbered_lines(1, 9));
  repo.commit_all("first");
  repo.write("f.txt", testing_support::numbered_lines(1, 4) + "LINE 5\n" + testing_support::numbered_lines(6, 9));
  repo.commit_all("second");
  repo.write("f.txt", testing_support::numbered_lines(1, 4) + "LINE 5\n" + testing_support::numbered_lines(6, 7) +
                          "LINE 8\n" + testing_support::numbered_lines(9, 9));
  // git's count of the uncommitted change is the oracle.
  ASSERT_EQ(repo.git({"diff", "--numstat", "HEAD"}), "1\t1\tf.txt\n");
  const std::string stat = "    +1     -1  f.txt\n1 file, +1 -1\n";

  struct NumberCase {
    std::vector<std::string> args;
    int status;
    std::string out_has;  // for status 0: a text the output holds
  };
  const std::string no_int = "expected a whole number from 0 to 2147483647";
  const std::vector<NumberCase> cases = {
      {{"diff", "-t", "worktree", "--stat", "-U", "3000000000"}, 2, ""},
      {{"diff", "-t", "worktree", "-U", "3000000000"}, 2, ""},
      {{"diff", "-t", "worktree", "--context=2147483648"}, 2, ""},
      {{"diff", "-t", "worktree", "-U4294967295"}, 2, ""},
      {{"diff", "-t", "worktree", "--stat", "-U", "2147483647"}, 0, stat},
      {{"diff", "-t", "worktree", "--stat", "-U", "0"}, 0, stat},
      {{"diff", "-t", "worktree", "-U", "2147483647"}, 0, "=== f.txt  +1 -1\n"},
      {{"history", "f.txt", "-p", "-U", "3000000000"}, 2, ""},
      {{"history", "f.txt", "-p", "--context", "2147483648"}, 2, ""},
      {{"history", "f.txt", "-p", "-U", "2147483647"}, 0, "+LINE 5"},
      // The commit limit is no git option of its own: a larger one than git
      // counts asks for every commit.
      {{"history", "f.txt", "-n", "3000000000"}, 0, "first"},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
    auto r = run_vantrel(c.args, repo.path(), {{"VANTREL_NO_SKILL_CHECK", "1"}});
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (c.status == 2) {
      EXPECT_TRUE(r.err.starts_with("error: invalid value ")) << r.err;
      EXPECT_NE(r.err.find(no_int), std::string::npos) << r.err;
      EXPECT_EQ(r.out, "");
    } else {
      EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
      EXPECT_EQ(r.err, "");
    }
  }
}

// What `comment add` echoes of the commented line reaches the terminal as
// text: a binary file's control bytes (an escape sequence that would retitle
// the terminal) show as their pictures. A suggestion file that isn't UTF-8
// text is refused before anything is stored, since applying it would write
// replacement characters into the file.
TEST(Program, CommentAddEchoesTheLineAsTextAndRefusesASuggestionThatIsntText) {
  TempRepo repo;
  repo.write("keep.txt", "k\n");
  repo.commit_all("first");
  repo.git({"checkout", "-q", "-b", "feature"});
  static constexpr char ESCAPES[] = "\0\x1b]0;PWNED\x07\x1b[31mred\tend\xff\n";
  repo.write("esc.bin", std::string(ESCAPES, sizeof ESCAPES - 1));
  repo.write("t.txt", "one\ntwo\n");
  repo.commit_all("second");
  repo.write("bad.txt", "fixed \xff\xfe\n");
  const EnvOverrides env = {{"VANTREL_NO_SKILL_CHECK", "1"}};

  auto added = run_vantrel({"comment", "add", "--file", "esc.bin", "--line", "1", "--body", "b"}, repo.path(), env);
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.out.find('\x1b'), std::string::npos) << added.out;
  EXPECT_EQ(added.out.find('\x07'), std::string::npos) << added.out;
  EXPECT_EQ(added.out.find('\0'), std::string::npos) << added.out;
  EXPECT_NE(added.out.find("\u2400\u241b]0;PWNED\u2407\u241b[31mred\tend\uFFFD"), std::string::npos) << added.out;

  auto refused = run_vantrel(
      {"comment", "add", "--file", "t.txt", "--line", "1", "--body", "b", "--suggest-file", "bad.txt"}, repo.path(), env);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "vantrel: bad.txt isn't valid UTF-8 text\n");
  auto listed = run_vantrel({"comments", "--json"}, repo.path(), env);
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out.find("t.txt"), std::string::npos) << "a refused comment was stored: " << listed.out;
  EXPECT_NE(listed.out.find("esc.bin"), std::string::npos) << listed.out;
}

TEST(Program, BareRepository) {
  TempRepo bare(true);
  auto r = run_vantrel({"status"}, bare.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vantrel: . is a bare repository; open one of its worktrees instead\n");
}

TEST(Program, OpensTheRepositoryOfARelativeFolderAndImportsItsSpools) {
  TempRepo repo;
  repo.write("sub/deeper/file.txt", "one\n");
  repo.commit_all("first");
  // A spooled event in the work tree: any repository command moves it into the log.
  const std::string line = R"({"type":"reply","id":"abc123","ts":1,"author":"x","body":"hi"})";
  repo.write(".vantrel/spool/main.jsonl", line + "\n");
  const fs::path log = repo.path() / ".git" / "vantrel" / "reviews" / "main.jsonl";
  ASSERT_FALSE(fs::exists(log));

  // Started from the repository's parent with a relative -C into a sub-folder.
  auto r = run_vantrel({"-C", (repo.path().filename() / "sub" / "deeper").string(), "comments", "--json"},
                       repo.path().parent_path());
  EXPECT_EQ(r.err.find("isn't a git repository"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("doesn't exist"), std::string::npos) << r.err;
  ASSERT_TRUE(fs::exists(log));
  EXPECT_NE(testing_support::read_file(log).find(line), std::string::npos);
}

// The git program the PATH gives (the first "git" file on it).
fs::path git_on_path() {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find(':', start), path.size());
    const fs::path candidate = fs::path(path.substr(start, end - start)) / "git";
    std::error_code ec;
    if (end > start && fs::is_regular_file(candidate, ec)) return candidate;
    start = end + 1;
  }
  return "git";
}

// log, status and diff start reading with the plain "git" before the
// repository is open. When the program looked up turns out to be another one
// (here a Git for Windows layout first on the PATH), what they read is asked
// again of that program.
TEST(Program, AReadingBeforeTheOpenIsAskedAgainOfTheProgramFound) {
  TempRepo repo;
  repo.write("a.txt", "zero\n");
  repo.commit_all("root");
  repo.git({"branch", "base"});
  for (int i = 1; i <= 3; ++i) {
    repo.write("a.txt", std::to_string(i) + "\n");
    repo.commit_all("change " + std::to_string(i));
  }
  TempDir layout("vantrel-layout");
  const fs::path calls = layout.path() / "calls";
  const std::string real = git_on_path().string();
  testing_support::write_script(layout.path() / "cmd" / "git", "exec '" + real + "' \"$@\"\n");
  testing_support::write_script(layout.path() / "mingw64" / "bin" / "git",
                                "echo \"$@\" >> '" + calls.string() + "'\nexec '" + real + "' \"$@\"\n");
  fs::create_directories(layout.path() / "usr" / "bin");
  const EnvOverrides env{{"PATH", (layout.path() / "cmd").string() + ":" + std::getenv("PATH")}};

  // git is the oracle for the lines: short id, decorations, subject, author.
  std::string want;
  std::istringstream listed(repo.git({"log", "--format=%H%x09%s%x09%an", "base..HEAD"}));
  for (std::string line; std::getline(listed, line);) {
    const auto tab = line.find('\t'), tab2 = line.rfind('\t');
    want += line.substr(0, 10) + (want.empty() ? " (HEAD -> main)" : "") + " " + line.substr(tab + 1, tab2 - tab - 1) +
            " (" + line.substr(tab2 + 1) + ")\n";
  }
  auto log = run_vantrel({"log", "--base", "base"}, repo.path(), env);
  EXPECT_EQ(log.status, 0) << log.err;
  EXPECT_EQ(log.out, want);
  std::string asked = testing_support::read_file(calls);
  EXPECT_NE(asked.find("rev-list --end-of-options"), std::string::npos) << asked;
  EXPECT_NE(asked.find("merge-base --end-of-options base"), std::string::npos) << asked;

  fs::remove(calls);
  auto status = run_vantrel({"status", "--base", "base"}, repo.path(), env);
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_NE(status.out.find("reviewing main vs base (3 commits)"), std::string::npos) << status.out;
  asked = testing_support::read_file(calls);
  EXPECT_NE(asked.find("merge-base --end-of-options base"), std::string::npos) << asked;
}

TEST(Dispatch, ChoosesTheReview) {
  TempRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all("first");
  repo.git({"branch", "feature"});
  auto opened = git::Repo::open(repo.path());
  ASSERT_TRUE(opened);

  EXPECT_EQ(choose_review(*opened, std::nullopt, std::nullopt).branch, "main");
  EXPECT_EQ(choose_review(*opened, std::string("feature"), std::nullopt).branch, "feature");
  // --review wins over the target's branch, and is used unchanged.
  target::Target compare{target::Target::Compare{"main", "feature"}};
  EXPECT_EQ(choose_review(*opened, std::string("other/x"), compare).branch, "other/x");
  EXPECT_EQ(choose_review(*opened, std::nullopt, compare).branch, "feature");
  target::Target branch{target::Target::Branch{}};
  EXPECT_EQ(choose_review(*opened, std::nullopt, branch).branch, "main");

  repo.git({"checkout", "-q", "--detach"});
  EXPECT_EQ(choose_review(*opened, std::nullopt, std::nullopt).branch, "detached");
  EXPECT_EQ(choose_review(*opened, std::nullopt, branch).branch, "detached");
}

// A branch target without a base reads the checked-out branch for its
// default base; the choice of the review takes that answer and git is not
// asked a second time.
TEST(Dispatch, StatusAsksForTheCheckedOutBranchOnce) {
  TempRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all("first");
  repo.git({"checkout", "-q", "-b", "feature"});
  repo.write("a.txt", "b\n");
  repo.commit_all("second");
  TempDir traces;
  const fs::path reviews = fs::canonical(repo.path()) / ".git" / "vantrel" / "reviews";
  for (const bool detached : {false, true}) {
    if (detached) repo.git({"checkout", "-q", "--detach"});
    const fs::path trace = traces.path() / (detached ? "detached" : "feature");
    auto r = run_vantrel({"status", "--json"}, repo.path(), {{"GIT_TRACE", trace.string()}});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string file = detached ? "detached.jsonl" : "feature.jsonl";
    EXPECT_NE(r.out.find("\"review_file\":\"" + (reviews / file).string() + "\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(detached ? "\"branch\":null" : "\"branch\":\"feature\""), std::string::npos) << r.out;
    const std::string asked = testing_support::read_file(trace);
    std::size_t count = 0;
    for (std::size_t at = asked.find("symbolic-ref --quiet --short HEAD"); at != std::string::npos;
         at = asked.find("symbolic-ref --quiet --short HEAD", at + 1))
      ++count;
    EXPECT_EQ(count, 1u) << asked;
  }
}

// ---- The installed-skill note ----

struct SkillNote : ::testing::Test {
  TempDir home{"vantrel-home"};
  TempRepo repo;
  const std::string stale = "---\nname: vantrel\ndescription: an older one\n---\n\n# Vantrel\n";

  void SetUp() override {
    repo.write("a.txt", "a\n");
    repo.commit_all("first");
  }
  EnvOverrides env(EnvOverrides more = {}) const {
    EnvOverrides e = {{"HOME", home.str()}};
    e.insert(e.end(), more.begin(), more.end());
    return e;
  }
  fs::path claude_home_skill() const { return home.path() / ".claude/skills/vantrel/SKILL.md"; }
  std::string note(const fs::path& p, const std::string& update) const {
    return "vantrel: the skill at " + p.string() + " differs from this version of vantrel's; run `" + update +
           "` to update it (VANTREL_NO_SKILL_CHECK=1 hides this note)\n";
  }
  // The first line of standard error (the note, when there is one).
  std::string first_err_line(const std::vector<std::string>& args, const EnvOverrides& e) const {
    auto r = run_vantrel(args, repo.path(), e);
    std::size_t nl = r.err.find('\n');
    return nl == std::string::npos ? r.err : r.err.substr(0, nl + 1);
  }
};

TEST_F(SkillNote, StaleCopyOfOursAtHomeLevel) {
  testing_support::write_file(claude_home_skill(), stale);
  const std::string expected = note(claude_home_skill(), "vantrel setup");
  for (const char* cmd : {"status", "diff", "log", "comments", "export"}) {
    SCOPED_TRACE(cmd);
    EXPECT_EQ(first_err_line({cmd}, env()), expected);
  }
  EXPECT_EQ(first_err_line({"history", "a.txt"}, env()), expected);
  // An empty switch does not hide it; any other value does.
  EXPECT_EQ(first_err_line({"log"}, env({{"VANTREL_NO_SKILL_CHECK", ""}})), expected);
  EXPECT_NE(first_err_line({"log"}, env({{"VANTREL_NO_SKILL_CHECK", "1"}})), expected);
  EXPECT_NE(first_err_line({"log"}, env({{"VANTREL_NO_SKILL_CHECK", "no"}})), expected);
}

TEST_F(SkillNote, NeverWithJsonOtherCommandsOrAnAgent) {
  testing_support::write_file(claude_home_skill(), stale);
  const std::string expected = note(claude_home_skill(), "vantrel setup");
  const std::vector<std::vector<std::string>> quiet = {
      {"status", "--json"},   {"diff", "--json"},        {"log", "--json"},        {"history", "a.txt", "--json"},
      {"comments", "--json"}, {"export", "--json"},      {"comment", "show", "x"}, {"apply", "x"},
      {"inbox"},              {"send", "--note", "n"},   {"wait", "--timeout", "bad"},
  };
  for (const auto& args : quiet) {
    SCOPED_TRACE(args[0]);
    EXPECT_NE(first_err_line(args, env()), expected);
  }
  EXPECT_NE(first_err_line({"log"}, env({{"VANTREL_AGENT", "robot"}})), expected);
  EXPECT_NE(first_err_line({"log"}, env({{"CLAUDECODE", "1"}})), expected);
  EXPECT_NE(first_err_line({"log"}, env({{"AI_AGENT", "cursor_cli"}})), expected);
}

TEST_F(SkillNote, BlankAgentVariableIsNoAgent) {
  testing_support::write_file(claude_home_skill(), stale);
  const std::string expected = note(claude_home_skill(), "vantrel setup");
  EXPECT_EQ(first_err_line({"log"}, env({{"VANTREL_AGENT", "   "}})), expected);
  EXPECT_EQ(first_err_line({"log"}, env({{"VANTREL_AGENT", ""}, {"AI_AGENT", " "}})), expected);
}

TEST_F(SkillNote, ProjectCopyAndCandidateOrder) {
  const fs::path project = repo.path() / ".claude/skills/vantrel/SKILL.md";
  testing_support::write_file(project, stale);
  EXPECT_EQ(first_err_line({"log"}, env()), note(project, "vantrel setup --project"));
  // Home level before project level, Shared before Claude.
  testing_support::write_file(claude_home_skill(), stale);
  EXPECT_EQ(first_err_line({"log"}, env()), note(claude_home_skill(), "vantrel setup"));
  const fs::path shared = home.path() / ".agents/skills/vantrel/SKILL.md";
  testing_support::write_file(shared, stale);
  EXPECT_EQ(first_err_line({"log"}, env()), note(shared, "vantrel setup"));
  // CLAUDE_CONFIG_DIR moves Claude Code's home.
  fs::remove(shared);
  TempDir claude("vantrel-claude");
  testing_support::write_file(claude.path() / "skills/vantrel/SKILL.md", stale);
  EXPECT_EQ(first_err_line({"log"}, env({{"CLAUDE_CONFIG_DIR", claude.str()}})),
            note(claude.path() / "skills/vantrel/SKILL.md", "vantrel setup"));
}

TEST_F(SkillNote, NoNoteForCurrentCopiesOrOtherSkills) {
  std::string crlf;
  for (char c : SKILL_TEXT) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  testing_support::write_file(claude_home_skill(), crlf);
  testing_support::write_file(home.path() / ".agents/skills/vantrel/SKILL.md", std::string(SKILL_TEXT));
  testing_support::write_file(repo.path() / ".claude/skills/vantrel/SKILL.md", "---\nname: other\n---\nold\n");
  std::string first = first_err_line({"log"}, env());
  EXPECT_EQ(first.find("differs from this version"), std::string::npos) << first;
}

}  // namespace
}  // namespace cli

namespace cli {
namespace {

// The wait hint follows status, comments, apply and the comment sub-commands
// but show, and only for a detected agent.
TEST(Dispatch, WaitHintAfterTheRightCommands) {
  TempRepo repo;
  repo.write("a.txt", "one\ntwo\n");
  repo.commit_all("first");
  repo.write("a.txt", "one\nTWO\n");
  const EnvOverrides agent = {{"VANTREL_AGENT", "robot"}, {"VANTREL_NO_SKILL_CHECK", "1"}};
  auto added = run_vantrel({"comment", "add", "--file", "a.txt", "--line", "2", "--body", "b", "-t", "worktree",
                            "--json"},
                           repo.path(), agent);
  ASSERT_EQ(added.status, 0) << added.err;
  const std::string hint = "vantrel: nothing is listening for feedback on main.";
  EXPECT_NE(added.err.find(hint), std::string::npos) << added.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(added.out, m, std::regex("\"id\":\"([0-9a-f]+)\""))) << added.out;
  const std::string id = m[1];

  struct HintCase {
    std::vector<std::string> args;
    bool hint;
  };
  const std::vector<HintCase> cases = {
      {{"comments"}, true},          {{"comment", "show", id}, false}, {{"comment", "reply", id, "--body", "x"}, true},
      {{"apply", "nosuchid"}, true}, {{"diff", "-t", "worktree"}, false}, {{"inbox"}, false},
      {{"log"}, false},
  };
  for (const HintCase& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    auto r = run_vantrel(c.args, repo.path(), agent);
    EXPECT_EQ(r.err.find(hint) != std::string::npos, c.hint) << r.err;
  }
  // No agent, no hint.
  auto r = run_vantrel({"comments"}, repo.path(), {{"VANTREL_NO_SKILL_CHECK", "1"}});
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace cli
