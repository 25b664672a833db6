// The skill installer: its rules in-process, and `vantrel setup` run end to
// end against home folders and repositories made for each test.

#include "cli/setup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "cli/skill_text.h"
#include "cli/testing_e2e.h"
#include "testing/fixtures.h"
#include "testing/temp_repo.h"

namespace setup {
namespace {

namespace fs = std::filesystem;
using cli_testing::EnvOverrides;
using cli_testing::run_vantrel;
using testing_support::read_file;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::TempRepo;
using testing_support::write_file;

// The first alias of each row, in table order, so a name's position here is its index in
// AGENT_TABLE: claude is 0, codex 1, opencode 5, goose 7, zed 12 and shared 15.
// Homes.RulesAndEmptyVariables relies on those indexes, so moving a row means changing both
// places.
const std::string KNOWN =
    "claude, codex, gemini, copilot, cursor, opencode, amp, goose, roo, junie, droid, qwen, zed, cline, kiro, shared";
// Ours by its front matter but with a body unlike SKILL_TEXT, so an install must replace it and a
// removal may delete it.
const std::string OLD_OURS = "---\nname: vantrel\ndescription: older\n---\n\n# Vantrel\n\nOld text.\n";
// The same file layout under another skill's name: neither installing nor removing may touch it.
const std::string OTHER = "---\nname: someone-else\n---\n\nNot ours.\n";

// Puts a carriage return before each newline, so "a\nb\n" becomes "a\r\nb\r\n". The input must not
// hold carriage returns already, or they would be doubled; BuiltInTexts checks that for
// SKILL_TEXT.
std::string with_crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Ownership rests on the front matter alone. This answer decides whether setup may overwrite or
// delete a file, so a wrong yes would cost users their own files.
TEST(SkillFile, IsOurSkill) {
  // Little-endian UTF-16: the byte order mark FF FE, then each ASCII character followed by a zero
  // byte.
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string("---\r\nname: vantrel\r\n---\r\n")) {
    utf16 += c;
    utf16 += '\0';
  }
  utf16 += 'x';  // an odd last byte is dropped
  struct Case {
    std::string bytes;
    bool ours;
  };
  // Accepted: blanks after the opening "---" or around the name line, repeated byte order marks,
  // CRLF line ends, and front matter that is never closed. Refused: anything before the opening
  // "---", even one space; a name that comes after the closing line, where "--- " with a trailing
  // blank also closes; a longer name such as "vantrelx"; and "name:vantrel" without the space.
  const std::vector<Case> cases = {
      {std::string(cli::SKILL_TEXT), true},
      {"---\nname: vantrel\n---\n", true},
      {"---   \n  name: vantrel \t\n", true},
      {"\xEF\xBB\xBF\xEF\xBB\xBF---\nname: vantrel\n", true},
      {"---\r\ndescription: x\r\nname: vantrel\r\n---\r\n", true},
      {utf16, true},
      {"", false},
      {"\xEF\xBB\xBF", false},
      {"name: vantrel\n", false},
      {" ---\nname: vantrel\n", false},
      {"---\n---\nname: vantrel\n", false},
      {"---\ndescription: x\n--- \nname: vantrel\n", false},
      {"---\nname: vantrelx\n", false},
      {"---\nname:vantrel\n", false},
      {OTHER, false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_our_skill(c.bytes), c.ours) << c.bytes;
}

TEST(SkillFile, SameSkillTextIgnoresCarriageReturnsOnly) {
  EXPECT_TRUE(same_skill_text(cli::SKILL_TEXT));
  EXPECT_TRUE(same_skill_text(with_crlf(cli::SKILL_TEXT)));
  // A carriage return is skipped wherever it stands, even with no newline after it, while one
  // extra newline already makes the text differ.
  EXPECT_TRUE(same_skill_text(std::string(cli::SKILL_TEXT) + "\r"));
  EXPECT_FALSE(same_skill_text(std::string(cli::SKILL_TEXT) + "\n"));
  // Drops only the final newline, so a copy that lost its last byte counts as different.
  EXPECT_FALSE(same_skill_text(cli::SKILL_TEXT.substr(0, cli::SKILL_TEXT.size() - 1)));
  EXPECT_FALSE(same_skill_text(""));
  EXPECT_FALSE(same_skill_text(OLD_OURS));
}

// The built-in text has no carriage returns and ends in exactly one newline. The comparison leaves
// carriage returns out of account, so a stray one in the text would go unnoticed there.
TEST(SkillFile, BuiltInTexts) {
  for (std::string_view text : {cli::SKILL_TEXT, cli::AGENTS_GUIDE}) {
    EXPECT_EQ(text.find('\r'), std::string_view::npos);
    EXPECT_TRUE(text.ends_with("\n"));
    EXPECT_FALSE(text.ends_with("\n\n"));
  }
  EXPECT_TRUE(cli::SKILL_TEXT.starts_with(
      "---\nname: vantrel\ndescription: Code review with the `vantrel` command. Use when the user mentions vantrel or "
      "Vantrel, asks you to review their changes, branch or a commit, or asks you to address, fix, answer or follow "
      "up on review comments or review feedback.\n---\n\n# Vantrel\n\n"));
  // The installer has to recognise its own output; otherwise a later run would refuse to update or
  // remove the file it wrote.
  EXPECT_TRUE(is_our_skill(cli::SKILL_TEXT));
  EXPECT_TRUE(cli::AGENTS_GUIDE.starts_with("# vantrel — guide for agents\n\n"));
  // Each search starts where the previous heading was found, so the headings must appear in this
  // order and not merely be present.
  std::size_t at = 0;
  for (const char* heading : {"\n## Workflow\n", "\n## Addressing feedback\n", "\n## Waiting for feedback\n",
                              "\n## Targets\n", "\n## How comments stay attached\n", "\n## Good review comments\n"}) {
    std::size_t found = cli::AGENTS_GUIDE.find(heading, at);
    // Stops the test on a miss, because the next search would otherwise start from npos and report
    // every later heading as missing too.
    ASSERT_NE(found, std::string_view::npos) << heading;
    at = found;
  }
  // Example lines: commands padded to 31 columns before their comment.
  EXPECT_NE(cli::AGENTS_GUIDE.find("\n       vantrel status                 # branch, base, files changed, open "
                                   "comments\n"),
            std::string_view::npos);
  EXPECT_NE(cli::AGENTS_GUIDE.find("\n    vantrel inbox                  # what they sent"), std::string_view::npos);
  EXPECT_NE(cli::AGENTS_GUIDE.find("| `<base>...<branch>` |"), std::string_view::npos);
}

// Six additions make three targets: the repeated "Claude Code" is dropped, the empty name changes
// nothing in the existing Shared target, and the empty name for Kiro creates a target without
// names.
TEST(Targets, GroupingAndOrder) {
  std::vector<SetupTarget> t;
  group_by_key(t, SkillsFolderKind::Claude, "Claude Code");
  group_by_key(t, SkillsFolderKind::Shared, "Codex");
  group_by_key(t, SkillsFolderKind::Claude, "Claude Code");
  group_by_key(t, SkillsFolderKind::Shared, "");
  group_by_key(t, SkillsFolderKind::Kiro, "");
  group_by_key(t, SkillsFolderKind::Shared, "Cursor");
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].names, (std::vector<std::string>{"Claude Code"}));
  EXPECT_EQ(t[1].names, (std::vector<std::string>{"Codex", "Cursor"}));
  EXPECT_TRUE(t[2].names.empty());
  // Before sorting, the targets stand in order of first addition: Claude, Shared, Kiro, or 1, 0,
  // 3. Sorting gives 0, 1, 3, the order in which setup reports them.
  sort_targets(t);
  EXPECT_EQ(t[0].kind, SkillsFolderKind::Shared);
  EXPECT_EQ(t[1].kind, SkillsFolderKind::Claude);
  EXPECT_EQ(t[2].kind, SkillsFolderKind::Kiro);
  EXPECT_EQ(agents(), KNOWN);
  EXPECT_EQ(or_question_mark(std::nullopt), "?");
  EXPECT_EQ(or_question_mark(fs::path("/a/b")), "/a/b");
  EXPECT_EQ(join_relative("/h", "Block/goose"), fs::path("/h/Block/goose"));
}

// CODEX_HOME is set but empty and so counts as unset, giving $HOME/.codex. CLAUDE_CONFIG_DIR has a
// value, which is the whole path, with no ".claude" added to it.
TEST(Homes, RulesAndEmptyVariables) {
  ScopedEnv home("HOME", "/home/u");
  ScopedEnv codex("CODEX_HOME", "");
  ScopedEnv claude("CLAUDE_CONFIG_DIR", "/cfg/claude");
  ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(agent_home(AGENT_TABLE[1].home), fs::path("/home/u/.codex"));
  EXPECT_EQ(agent_home(AGENT_TABLE[0].home), fs::path("/cfg/claude"));
  // The Claude skills folder follows the agent's own home rule, so the variable moves it as well;
  // with these variables the other three kinds lie under $HOME.
  EXPECT_EQ(shared_skills_dir(SkillsFolderKind::Claude), fs::path("/cfg/claude/skills"));
  EXPECT_EQ(shared_skills_dir(SkillsFolderKind::Shared), fs::path("/home/u/.agents/skills"));
  EXPECT_EQ(shared_skills_dir(SkillsFolderKind::Cline), fs::path("/home/u/.cline/skills"));
  EXPECT_EQ(shared_skills_dir(SkillsFolderKind::Kiro), fs::path("/home/u/.kiro/skills"));
  EXPECT_EQ(agent_home(AGENT_TABLE[5].home), fs::path("/home/u/.config/opencode"));
  EXPECT_EQ(agent_home(AGENT_TABLE[7].home), fs::path("/home/u/.config/Block/goose"));
  // The last row, shared, has no home folder, so its rule gives none whatever the environment
  // holds.
  EXPECT_FALSE(agent_home(AGENT_TABLE[15].home));
  // Changing the variables midway also shows that agent_home reads the environment on each call
  // and keeps no earlier answer.
  ScopedEnv codex_elsewhere("CODEX_HOME", "/elsewhere/codex");
  ScopedEnv config_elsewhere("XDG_CONFIG_HOME", "/xdg");
  EXPECT_EQ(agent_home(AGENT_TABLE[1].home), fs::path("/elsewhere/codex"));
  // Zed uses the application-data rule, whose base here is XDG_CONFIG_HOME too, so the value
  // replaces "$HOME/.config" and the folder is added to it.
  EXPECT_EQ(agent_home(AGENT_TABLE[12].home), fs::path("/xdg/Zed"));
}

// ---- `vantrel setup` end to end ----

struct Setup : ::testing::Test {
  // GoogleTest builds a new fixture object for each test, so each one starts with an empty home
  // and an empty work folder.
  TempDir home{"vantrel-home"};
  TempDir work{"vantrel-work"};  // the current folder of the runs

  // GIT_CEILING_DIRECTORIES keeps git from searching for a repository above the work folder.
  // Without it, a repository around the temporary folder would be found, and the test that expects
  // no repository would fail. A test's own variables are added at the end of the list.
  EnvOverrides env(EnvOverrides more = {}) const {
    EnvOverrides e = {{"HOME", home.str()}, {"GIT_CEILING_DIRECTORIES", work.path().parent_path().string()}};
    e.insert(e.end(), more.begin(), more.end());
    return e;
  }
  // Runs in the work folder unless another one is given, and puts the subcommand in front of the
  // arguments.
  cli_testing::Run setup(std::vector<std::string> args, EnvOverrides more = {}, const fs::path& cwd = {}) const {
    args.insert(args.begin(), "setup");
    return run_vantrel(args, cwd.empty() ? work.path() : cwd, env(std::move(more)));
  }
  std::string h(const std::string& rel) const { return (home.path() / rel).string(); }
  // Takes a skills folder relative to the home folder, such as ".claude/skills", and gives the
  // full path as the messages print it.
  std::string skill_file(const std::string& skills) const { return h(skills + "/vantrel/SKILL.md"); }
};

TEST_F(Setup, NamedAgentsInstallOncePerFolderInKindOrder) {
  // Both names are aliases of one row, so they make a single target, one line of output and one
  // mention of the agent.
  auto r = setup({"claude", "claude-code"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "Installed the vantrel skill at " + skill_file(".claude/skills") + " (Claude Code)\n");
  EXPECT_EQ(read_file(skill_file(".claude/skills")), cli::SKILL_TEXT);

  // Codex is served through the shared folder, not through one under .codex. The Claude copy from
  // the first run is already current, so it is only reported.
  r = setup({"codex", "claude"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Installed the vantrel skill at " + skill_file(".agents/skills") +
                       " (Codex)\nThe vantrel skill is up to date at " + skill_file(".claude/skills") +
                       " (Claude Code)\n");
  // No temporary file is left in the folder.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(home.path() / ".agents/skills/vantrel"))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"SKILL.md"}));
}

TEST_F(Setup, UnknownNamesTouchNothing) {
  // Aliases are case-sensitive, so "CLAUDE" and "Codex" are unknown, and both are named in one
  // message. The valid "claude" isn't installed either, because names are checked before anything
  // is written.
  auto r = setup({"claude", "CLAUDE", "Codex"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vantrel: don't know where CLAUDE, Codex keeps skills (known: " + KNOWN +
                       "). If it reads .agents/skills, run `vantrel setup shared`; otherwise `vantrel setup --to <its "
                       "skills folder>`\n");
  EXPECT_FALSE(fs::exists(home.path() / ".claude"));
}

// The shared row has no display name, so its line ends without parentheses. The old copy goes
// because its front matter is ours, and only the emptied "vantrel" folder goes with it, not the
// "skills" folder above.
TEST_F(Setup, SharedRemovesTheOldCodexCopy) {
  write_file(home.path() / ".codex/skills/vantrel/SKILL.md", OLD_OURS);
  auto r = setup({"shared"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Installed the vantrel skill at " + skill_file(".agents/skills") + "\nRemoved the old Codex copy from " +
                       h(".codex/skills/vantrel") + "\n");
  EXPECT_FALSE(fs::exists(home.path() / ".codex/skills/vantrel"));
  EXPECT_TRUE(fs::exists(home.path() / ".codex/skills"));
}

TEST_F(Setup, DetectionByHomeFolders) {
  fs::create_directories(home.path() / ".cursor");
  fs::create_directories(home.path() / ".codex");
  // Both agents read the shared folder, so there is one line. The names follow the table order,
  // Codex before Cursor, although .cursor was created first.
  auto r = setup({}, {{"CODEX_HOME", ""}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Installed the vantrel skill at " + skill_file(".agents/skills") + " (Codex, Cursor)\n");

  // CODEX_HOME set: that folder itself is Codex's home.
  fs::remove_all(home.path() / ".codex");
  // With both folders gone, only CODEX_HOME can lead to an agent. The shared copy from the first
  // run is still there, hence "up to date", and the old copy is looked for under CODEX_HOME
  // instead of ~/.codex.
  fs::remove_all(home.path() / ".cursor");
  TempDir codex("vantrel-codex");
  write_file(codex.path() / "skills/vantrel/SKILL.md", OLD_OURS);
  r = setup({}, {{"CODEX_HOME", codex.str()}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "The vantrel skill is up to date at " + skill_file(".agents/skills") +
                       " (Codex)\nRemoved the old Codex copy from " + (codex.path() / "skills/vantrel").string() + "\n");
}

// Finding no agent is an error when installing, unlike a bare --remove, which ends with 0. The
// message names the home folders of the first two rows as examples.
TEST_F(Setup, NoAgentsFound) {
  auto r = setup({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vantrel: found no agents (looked for " + h(".claude") + ", " + h(".codex") +
                       " and others); name yours: `vantrel setup <agent>` (known: " + KNOWN + ")\n");
}

TEST_F(Setup, UpToDateUpdatedAndForeignFiles) {
  // A copy that differs only in line ends is current and keeps its bytes; it isn't rewritten with
  // plain newlines.
  write_file(skill_file(".claude/skills"), with_crlf(cli::SKILL_TEXT));
  auto r = setup({"claude"});
  EXPECT_EQ(r.out, "The vantrel skill is up to date at " + skill_file(".claude/skills") + " (Claude Code)\n");
  EXPECT_EQ(read_file(skill_file(".claude/skills")), with_crlf(cli::SKILL_TEXT));

  write_file(skill_file(".claude/skills"), OLD_OURS);
  r = setup({"claude"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Updated the vantrel skill at " + skill_file(".claude/skills") + " (Claude Code)\n");
  EXPECT_EQ(read_file(skill_file(".claude/skills")), cli::SKILL_TEXT);

  // Another skill's file is left alone; the other target is still served.
  write_file(skill_file(".claude/skills"), OTHER);
  // One refused target sets the exit code to 1 but doesn't stop the others: the error goes to
  // standard error while Kiro's line still reaches standard output.
  r = setup({"claude", "kiro"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vantrel: " + skill_file(".claude/skills") +
                       " isn't the vantrel skill, so it was left alone; move it and run `vantrel setup` again\n");
  EXPECT_EQ(r.out, "Installed the vantrel skill at " + skill_file(".kiro/skills") + " (Kiro)\n");
  EXPECT_EQ(read_file(skill_file(".claude/skills")), OTHER);
}

// Mode 0444 protects the file but not its folder, where files can still be created. That is why
// the test checks both the old text and the number of entries.
TEST_F(Setup, ReadOnlySkillFileIsLeftAlone) {
  write_file(skill_file(".claude/skills"), OLD_OURS);
  ::chmod(skill_file(".claude/skills").c_str(), 0444);
  auto r = setup({"claude"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vantrel: " + skill_file(".claude/skills") +
                       " is read-only, so it was left alone; make it writable and run `vantrel setup` again\n");
  EXPECT_EQ(read_file(skill_file(".claude/skills")), OLD_OURS);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(home.path() / ".claude/skills/vantrel")) ++entries;
  EXPECT_EQ(entries, 1u);  // the temporary file was deleted again
}

// Here the "vantrel" folder itself is the link. Installing through it would change a file
// somewhere else, so it is refused and the linked file keeps its text.
TEST_F(Setup, LinkedSkillFolder) {
  TempDir elsewhere("vantrel-elsewhere");
  write_file(elsewhere.path() / "SKILL.md", OLD_OURS);
  fs::create_directories(home.path() / ".claude/skills");
  fs::create_directory_symlink(elsewhere.path(), home.path() / ".claude/skills/vantrel");
  auto r = setup({"claude"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vantrel: " + h(".claude/skills/vantrel") +
                       " is a symbolic link, so it was left alone; remove it and run `vantrel setup` again\n");
  EXPECT_EQ(read_file(elsewhere.path() / "SKILL.md"), OLD_OURS);

  // Removing deletes the link alone.
  r = setup({"claude", "--remove"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Removed the vantrel skill from " + h(".claude/skills/vantrel") + " (Claude Code)\n");
  // symlink_status looks at the link itself. A plain exists on the path would follow the link and
  // tell about its target instead.
  EXPECT_FALSE(fs::exists(fs::symlink_status(home.path() / ".claude/skills/vantrel")));
  EXPECT_EQ(read_file(elsewhere.path() / "SKILL.md"), OLD_OURS);
}

TEST_F(Setup, Removing) {
  // Nothing anywhere.
  auto r = setup({"--remove"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "The vantrel skill isn't installed anywhere `vantrel setup` puts it.\n");
  r = setup({"--remove", "claude"});
  EXPECT_EQ(r.out, "The vantrel skill isn't in " + h(".claude/skills") + " (Claude Code)\n");

  // A folder holding other files stays; an emptied one goes.
  write_file(skill_file(".claude/skills"), OLD_OURS);
  write_file(home.path() / ".claude/skills/vantrel/notes.txt", "mine");
  write_file(skill_file(".agents/skills"), std::string(cli::SKILL_TEXT));
  write_file(skill_file(".kiro/skills"), OTHER);
  // The lines come in kind order and carry no agent names, since none were given. A file that
  // isn't ours is reported on standard output and the exit code stays 0, whereas installing over
  // it is a failure.
  r = setup({"--remove"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "Removed the vantrel skill from " + h(".agents/skills/vantrel") +
                       "\nRemoved the vantrel skill from " + h(".claude/skills/vantrel") + "\nLeft " +
                       skill_file(".kiro/skills") + ": it isn't the vantrel skill\n");
  EXPECT_FALSE(fs::exists(home.path() / ".agents/skills/vantrel"));
  EXPECT_TRUE(fs::exists(home.path() / ".agents/skills"));
  EXPECT_TRUE(fs::exists(home.path() / ".claude/skills/vantrel/notes.txt"));
  EXPECT_FALSE(fs::exists(skill_file(".claude/skills")));
  EXPECT_EQ(read_file(skill_file(".kiro/skills")), OTHER);
}

TEST_F(Setup, ToFolderAndTheSkillPrintedByAgents) {
  fs::create_directories(work.path() / "sub");
  // What `vantrel agents --skill` prints must match SKILL_TEXT, so a copy saved by hand counts as
  // current. One extra newline in the output would turn this into "Updated".
  auto printed = run_vantrel({"agents", "--skill"}, work.path(), env());
  write_file(work.path() / "sub/skills/vantrel/SKILL.md", printed.out);
  // A relative --to is taken from the -C folder, so the path shown is sub/skills/...; the absolute
  // path further down ignores -C.
  auto r = setup({"-C", "sub", "--to", "skills"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "The vantrel skill is up to date at sub/skills/vantrel/SKILL.md\n");
  r = setup({"--to", "fresh"});
  EXPECT_EQ(r.out, "Installed the vantrel skill at fresh/vantrel/SKILL.md\n");
  EXPECT_EQ(read_file(work.path() / "fresh/vantrel/SKILL.md"), cli::SKILL_TEXT);
  r = setup({"--to", "fresh", "--remove"});
  EXPECT_EQ(r.out, "Removed the vantrel skill from fresh/vantrel\n");
  r = setup({"--to", (work.path() / "abs").string(), "-C", "sub"});
  EXPECT_EQ(r.out, "Installed the vantrel skill at " + (work.path() / "abs/vantrel/SKILL.md").string() + "\n");
}

TEST_F(Setup, Project) {
  TempRepo repo;
  // The messages show the work-tree top with links resolved, and the temporary folder may itself
  // be reached through a link, so the expected path is resolved too.
  const std::string top = fs::canonical(repo.path()).string();
  // Without names, a project gets the shared and the Claude folders even though neither exists
  // yet. The reminder to commit appears only when a run wrote something, so the second run leaves
  // it out.
  auto r = setup({"--project"}, {}, repo.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Installed the vantrel skill at " + top + "/.agents/skills/vantrel/SKILL.md\n" +
                       "Installed the vantrel skill at " + top + "/.claude/skills/vantrel/SKILL.md\n" +
                       "These files are in the repository: commit them to share the skill with everyone who works on "
                       "it.\n");
  r = setup({"--project"}, {}, repo.path());
  EXPECT_EQ(r.out, "The vantrel skill is up to date at " + top + "/.agents/skills/vantrel/SKILL.md\n" +
                       "The vantrel skill is up to date at " + top + "/.claude/skills/vantrel/SKILL.md\n");

  // An existing .kiro folder in the repository adds Kiro to the targets of a run without names.
  fs::create_directories(repo.path() / ".kiro");
  fs::create_directories(repo.path() / "deep/er");
  // An agent's project folder can differ from its home one: Cline uses .claude/skills in a project
  // but .cline/skills at home. Starting from deep/er still leads to the top of the work tree.
  r = setup({"-C", "deep/er", "--project", "cline"}, {}, repo.path());
  EXPECT_EQ(r.out, "The vantrel skill is up to date at " + top + "/.claude/skills/vantrel/SKILL.md (Cline)\n");
  r = setup({"--project"}, {}, repo.path() / "deep");
  EXPECT_EQ(r.out, "The vantrel skill is up to date at " + top + "/.agents/skills/vantrel/SKILL.md\n" +
                       "The vantrel skill is up to date at " + top + "/.claude/skills/vantrel/SKILL.md\n" +
                       "Installed the vantrel skill at " + top + "/.kiro/skills/vantrel/SKILL.md\n" +
                       "These files are in the repository: commit them to share the skill with everyone who works on "
                       "it.\n");
  // A project install writes nothing to the home-level shared folder.
  EXPECT_FALSE(fs::exists(home.path() / ".agents"));
}

TEST_F(Setup, ProjectOutsideARepository) {
  // Without -C the folder is shown as "."; a folder that doesn't exist gets its own wording.
  // Neither run leaves anything behind.
  auto r = setup({"--project"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vantrel: `vantrel setup --project` installs into a git repository: . isn't a git repository\n");
  r = setup({"--project", "-C", "missing"});
  EXPECT_EQ(r.err,
            "vantrel: `vantrel setup --project` installs into a git repository: missing doesn't exist or isn't a "
            "folder\n");
  EXPECT_TRUE(fs::is_empty(work.path()));
}

// A repository's own content can't send the write outside it: a link planted
// in a parent folder of the skill file is refused, whatever it points to.
TEST_F(Setup, ProjectRefusesLinksAboveTheSkillFolder) {
  TempRepo repo;
  TempDir outside("vantrel-outside");
  const std::string top = fs::canonical(repo.path()).string();
  // The links sit at different depths, one at .claude and one at .agents/skills, so each folder
  // between the top and the skill folder has to be checked. The messages name the link itself, not
  // the skill file beneath it.
  fs::create_directory_symlink(outside.path(), repo.path() / ".claude");
  fs::create_directories(repo.path() / ".agents");
  fs::create_directory_symlink(outside.path(), repo.path() / ".agents/skills");

  auto r = setup({"--project"}, {}, repo.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vantrel: " + top + "/.agents/skills is a symbolic link, so it was left alone; remove it and run "
                   "`vantrel setup` again\nvantrel: " + top +
                       "/.claude is a symbolic link, so it was left alone; remove it and run `vantrel setup` again\n");
  EXPECT_TRUE(fs::is_empty(outside.path()));

  // Removing doesn't reach through it either.
  write_file(outside.path() / "skills/vantrel/SKILL.md", OLD_OURS);
  r = setup({"--project", "--remove", "claude"}, {}, repo.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(outside.path() / "skills/vantrel/SKILL.md"), OLD_OURS);
}

}  // namespace
}  // namespace setup
