/*
 * Runs commit, undo and message lookup against real git repositories made in temporary
 * directories, and checks both the returned value and what git itself reports afterwards. Within a
 * test the steps build on one another: a refused commit leaves its staged change for the next
 * call, and an undo needs the history made just before it, so moving a step changes what later
 * ones expect. Many error texts are compared word for word, so rewording a message in the stage
 * code means changing it here too.
 */
#include "stage/commit.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/fixtures.h"
#include "testing/temp_repo.h"

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::TempRepo;

namespace {

using testing_support::repo_of;

using testing_support::porcelain_status;

// With executable false the hook gets mode 0644, which is how a test makes a hook file that git
// finds but doesn't run.
void write_hook(const TempRepo& r, const std::string& name, const std::string& body, bool executable = true) {
  testing_support::write_script(r.path() / ".git" / "hooks" / name, body, executable ? 0755 : 0644);
}

using testing_support::GitTrace;

// ---- Commit -----------------------------------------------------------------

TEST(Commit, CommitsTheMessageUnchangedAndReturnsTheNewHead) {
  TempRepo r;
  r.write("a", "1\n");
  r.git({"add", "a"});
  auto id = stage::commit(repo_of(r), "Subject line\n\nBody   \n", false, false);
  ASSERT_TRUE(id) << id.error().text;
  EXPECT_EQ(*id, r.rev("HEAD"));
  // The message goes to git as it is, and git's own clean-up drops the three spaces after "Body".
  // The second line feed at the end comes from git log, which ends each entry with one.
  EXPECT_EQ(r.git({"log", "-1", "--format=%B"}), "Subject line\n\nBody\n\n");

  r.write("a", "2\n");
  r.git({"add", "a"});
  GitTrace trace;
  auto amended = stage::commit(repo_of(r), "Amended", true, true);
  ASSERT_TRUE(amended) << amended.error().text;
  // "-F -" makes git read the message from standard input, so its text doesn't appear among the
  // arguments.
  EXPECT_TRUE(trace.saw("commit -F - --amend --no-verify"));
  // Still one commit after the second call: amending replaced the first one instead of adding to
  // it.
  EXPECT_EQ(r.git({"rev-list", "--count", "HEAD"}), "1\n");
  EXPECT_EQ(r.git({"show", "HEAD:a"}), "2\n");
}

TEST(Commit, FailuresCarryGitsTextAndWhetherHooksRan) {
  TempRepo r;
  r.write("a", "1\n");
  r.commit_all("base");
  const git::Repo repo = repo_of(r);

  // Nothing staged: git explains on its standard output.
  auto empty = stage::commit(repo, "x", false, false);
  ASSERT_FALSE(empty);
  EXPECT_NE(empty.error().text.find("nothing to commit"), std::string::npos) << empty.error().text;
  // Hooks were allowed here, but the repository has none yet, so the flag stays false.
  EXPECT_FALSE(empty.error().hooks_ran);

  write_hook(r, "pre-commit", "echo 'fix the tabs first' >&2\nexit 1\n");
  r.write("a", "2\n");
  r.git({"add", "a"});
  auto refused = stage::commit(repo, "x", false, false);
  ASSERT_FALSE(refused);
  // An exact match: the hook's standard error comes back without its final line feed and with
  // nothing added by the app.
  EXPECT_EQ(refused.error().text, "fix the tabs first");
  EXPECT_TRUE(refused.error().hooks_ran);

  // Skipping the hooks: a failure never blames them.
  auto skipped = stage::commit(repo, "", false, true);
  // The empty message makes git refuse, while the pre-commit hook from above is still in place.
  // The flag therefore has to follow no_verify and not just the presence of a hook.
  ASSERT_FALSE(skipped);
  EXPECT_FALSE(skipped.error().hooks_ran);
  // The change staged before the two failures is still in the index, which gives this call
  // something to commit.
  auto done = stage::commit(repo, "x", false, true);
  EXPECT_TRUE(done);
}

TEST(Commit, SigningFailuresGetANoteAboutThePassphrase) {
  TempRepo r;
  r.write("a", "1\n");
  r.git({"add", "a"});
  const fs::path fake_gpg = r.path() / ".git" / "fake-gpg";
  testing_support::write_file(fake_gpg, "#!/bin/sh\nexit 2\n");
  ::chmod(fake_gpg.c_str(), 0755);
  r.git({"config", "commit.gpgsign", "true"});
  r.git({"config", "gpg.program", fake_gpg.string()});
  auto failed = stage::commit(repo_of(r), "signed", false, false);
  ASSERT_FALSE(failed);
  // git writes "error: " in front of this sentence, so a text that starts with "gpg" also shows
  // that the prefix was taken off.
  EXPECT_TRUE(failed.error().text.starts_with("gpg failed to sign the data")) << failed.error().text;
  EXPECT_TRUE(failed.error().text.ends_with(stage::kSigningNote));
  // Pins the note's length, its two leading line feeds included, so an accidental edit of the text
  // is noticed.
  EXPECT_EQ(stage::kSigningNote.size(), 136u);

  // A hook failure that merely mentions signing gets no note.
  r.git({"config", "commit.gpgsign", "false"});
  // Signing is off again by now, so this failure comes from the hook alone, and the exact
  // comparison below leaves no room for a note.
  write_hook(r, "commit-msg", "echo 'please sign off' >&2\nexit 1\n");
  auto hook = stage::commit(repo_of(r), "x", false, false);
  ASSERT_FALSE(hook);
  EXPECT_EQ(hook.error().text, "please sign off");
}

TEST(Commit, TheJobStagesEverythingFirstWhenAsked) {
  TempRepo r;
  r.write("a", "1\n");
  r.commit_all("base");
  r.write("a", "2\n");
  r.write("new/b", "b\n");
  // The fields are filled by position: amend and no_verify are false, and the last true is
  // stage_all_first.
  stage::CommitJob job{repo_of(r), "all of it", false, false, true};
  auto id = stage::run_commit_job(job);
  ASSERT_TRUE(id) << id.error().text;
  // An empty status shows that the untracked new/b was committed along with the edit to a.
  EXPECT_EQ(porcelain_status(r), "");

  // A failed stage-all makes no commit.
  r.write("a", "3\n");
  // git takes index.lock before it writes the index and gives up when the file is already there,
  // which makes staging fail reliably.
  testing_support::write_file(r.path() / ".git" / "index.lock", "");
  auto failed = stage::run_commit_job(job);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().text.find("index.lock"), std::string::npos) << failed.error().text;
  EXPECT_FALSE(failed.error().hooks_ran);
  // The same job with the same message left HEAD at the earlier commit, so the failure came before
  // git commit could do anything.
  EXPECT_EQ(r.rev("HEAD"), *id);
}

TEST(Hooks, CountOnlyWhenGitWouldRunThem) {
  TempRepo r;
  const git::Repo repo = repo_of(r);
  EXPECT_FALSE(stage::has_commit_hooks(repo));
  // The sample hooks and a hook without the execute bit are ignored by git too.
  write_hook(r, "pre-commit", "exit 1\n", /*executable=*/false);
  EXPECT_FALSE(stage::has_commit_hooks(repo));
  r.write("a", "1\n");
  r.git({"add", "a"});
  // The hook's body is "exit 1", so this commit could not succeed if git ran it; that confirms the
  // false answer above against git itself.
  EXPECT_TRUE(stage::commit(repo, "x", false, false));

  // A directory usually has its execute bits set, so a check of the mode alone would take this one
  // for a hook.
  fs::create_directories(r.path() / ".git" / "hooks" / "commit-msg");
  EXPECT_FALSE(stage::has_commit_hooks(repo));
  fs::remove(r.path() / ".git" / "hooks" / "commit-msg");
  write_hook(r, "commit-msg", "exit 0\n");
  EXPECT_TRUE(stage::has_commit_hooks(repo));

  // Hooks elsewhere, through core.hooksPath and a link.
  TempRepo other;
  testing_support::write_file(other.path() / "my-hooks" / "real", "#!/bin/sh\nexit 0\n");
  ::chmod((other.path() / "my-hooks" / "real").c_str(), 0755);
  // The link's target is relative to the link's own directory, so the check has to follow it to
  // reach the executable file.
  fs::create_symlink("real", other.path() / "my-hooks" / "pre-commit");
  EXPECT_FALSE(stage::has_commit_hooks(repo_of(other)));
  // A relative core.hooksPath is taken from the top of the working tree. Before it is set, the
  // hook in my-hooks doesn't count.
  other.git({"config", "core.hooksPath", "my-hooks"});
  EXPECT_TRUE(stage::has_commit_hooks(repo_of(other)));
}

// ---- Undo -------------------------------------------------------------------

TEST(Undo, TakesTheLastCommitBackKeepingItsChangesStaged) {
  TempRepo r;
  r.write("a", "1\n");
  const std::string base = r.commit_all("base");
  r.write("a", "2\n");
  r.write("b", "b\n");
  const std::string second = r.commit_all("second\n\nwith a body");
  auto undone = stage::undo_last_commit(repo_of(r));
  ASSERT_TRUE(undone) << undone.error().to_string();
  EXPECT_EQ(undone->old_head, second);
  // The message comes back whole, body included, so that it can be offered again for the next
  // commit.
  EXPECT_EQ(undone->message, "second\n\nwith a body");
  EXPECT_EQ(r.rev("HEAD"), base);
  // The letter is in the first column and the second is blank: the changes are in the index, and
  // the working tree matches it.
  EXPECT_EQ(porcelain_status(r), "M  a\nA  b\n");
}

TEST(Undo, TheFirstCommitLeavesAnUnbornBranchWithEverythingStaged) {
  TempRepo r;
  r.write("a", "1\n");
  r.write("d/b", "2\n");
  const std::string first = r.commit_all("first");
  GitTrace trace;
  auto undone = stage::undo_last_commit(repo_of(r));
  ASSERT_TRUE(undone) << undone.error().to_string();
  EXPECT_EQ(undone->old_head, first);
  // A first commit has no parent to move back to, so the branch ref is deleted instead. Passing
  // the old id makes git delete the ref only while it still points at that commit.
  EXPECT_TRUE(trace.saw(fmt::format("update-ref -m 'vantrel: undo first commit' -d refs/heads/main {}", first)));
  // HEAD still names main although the ref is gone, so the next commit creates the branch again.
  EXPECT_EQ(r.git({"symbolic-ref", "HEAD"}), "refs/heads/main\n");
  int code = 0;
  // Failure is allowed because an unborn branch has no commit for HEAD to resolve to; the exit
  // code is what gets checked.
  r.git({"rev-parse", "--verify", "--quiet", "HEAD"}, true, &code);
  EXPECT_NE(code, 0);
  EXPECT_EQ(porcelain_status(r), "A  a\nA  d/b\n");
  EXPECT_EQ(stage::undo_last_commit(repo_of(r)).error().to_string(), "There's no commit to undo");
}

TEST(Undo, TheFirstCommitOnADetachedHeadIsRefusedAndTheRepositoryStays) {
  TempRepo r;
  r.write("a", "1\n");
  const std::string first = r.commit_all("first");
  r.git({"checkout", "-q", "--detach"});
  auto undone = stage::undo_last_commit(repo_of(r));
  ASSERT_FALSE(undone);
  // On a detached HEAD there is no branch ref whose deletion would leave an unborn branch, hence a
  // refusal and not a partial undo.
  EXPECT_EQ(undone.error().to_string(), "HEAD is detached; check out a branch to undo its first commit");
  EXPECT_EQ(r.rev("HEAD"), first);
  EXPECT_EQ(r.rev("main"), first);
  EXPECT_EQ(porcelain_status(r), "");

  // With a parent a detached HEAD simply moves back.
  r.write("a", "2\n");
  const std::string second = r.commit_all("second");
  auto back = stage::undo_last_commit(repo_of(r));
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(r.rev("HEAD"), first);
  EXPECT_EQ(porcelain_status(r), "M  a\n");
}

TEST(Undo, Blockers) {
  TempRepo r;
  r.write("a", "1\n");
  r.commit_all("base");
  r.git({"checkout", "-q", "-b", "side"});
  r.write("s", "s\n");
  r.commit_all("side");
  r.git({"checkout", "-q", "main"});
  r.write("m", "m\n");
  r.commit_all("main");
  // --no-ff forces a commit with two parents, whose first parent, HEAD~1, is the ordinary commit
  // "main".
  r.git({"merge", "-q", "--no-ff", "-m", "merge side", "side"});
  const git::Repo repo = repo_of(r);
  const std::string merge = r.rev("HEAD");

  EXPECT_EQ(stage::head_undo_blocker(repo), "A merge commit can't be undone here");
  EXPECT_EQ(stage::undo_last_commit(repo).error().to_string(), "A merge commit can't be undone here");
  // The caller supplies the pushed flag: the same commit is blocked with true and free with false,
  // although no remote exists.
  EXPECT_EQ(stage::undo_blocker(repo, r.rev("HEAD~1"), true), "It's already pushed");
  EXPECT_EQ(stage::undo_blocker(repo, r.rev("HEAD~1"), false), std::nullopt);
  // An id shaped like an option must not act as one. git's --output=x would create a file named x,
  // which the next line looks for.
  EXPECT_EQ(stage::undo_blocker(repo, "--output=x", false), std::nullopt);
  EXPECT_FALSE(fs::exists(r.path() / "x"));

  // An operation in progress comes first.
  r.git({"checkout", "-q", "-b", "clash", "HEAD~1"});
  r.write("a", "clash\n");
  r.commit_all("clash");
  r.git({"checkout", "-q", "main"});
  r.write("a", "main\n");
  r.commit_all("main edit");
  // Both branches changed a from "1", so the merge stops on a conflict and git exits with an
  // error, leaving the merge in progress.
  r.git({"merge", "-q", "clash"}, /*allow_fail=*/true);
  // This id is itself a merge commit and would be refused for that too, so the answer shows which
  // check comes first.
  EXPECT_EQ(stage::undo_blocker(repo, merge, false), "Finish or abort the merge or rebase first");
  EXPECT_EQ(stage::undo_last_commit(repo).error().to_string(), "Finish or abort the merge or rebase first");
}

TEST(Undo, PushedCommitsStay) {
  // The remote is bare because git by default refuses a push to a branch that is checked out in
  // the receiving repository.
  TempRepo remote(/*bare=*/true);
  TempRepo r;
  r.write("a", "1\n");
  r.commit_all("base");
  const git::Repo repo = repo_of(r);
  // With no upstream set, the answer is false and not an error; the push with -u below sets one.
  EXPECT_FALSE(stage::is_head_pushed(repo));
  r.git({"remote", "add", "origin", remote.str()});
  r.git({"push", "-q", "-u", "origin", "main"});
  EXPECT_TRUE(stage::is_head_pushed(repo));
  EXPECT_EQ(stage::head_undo_blocker(repo), "It's already pushed");
  EXPECT_EQ(stage::undo_last_commit(repo).error().to_string(), "It's already pushed");

  r.write("a", "2\n");
  r.commit_all("local");
  EXPECT_FALSE(stage::is_head_pushed(repo));
  EXPECT_EQ(stage::head_undo_blocker(repo), std::nullopt);
  ASSERT_TRUE(stage::undo_last_commit(repo));
  // The undo removed just the local commit, so HEAD is again the one the upstream contains.
  EXPECT_TRUE(stage::is_head_pushed(repo));
}

// ---- Messages ---------------------------------------------------------------

TEST(HeadMessage, FullMessageWithoutTrailingWhiteSpace) {
  TempRepo r;
  // A fresh repository has no HEAD commit, which gives none and not an empty string.
  EXPECT_EQ(stage::head_message(repo_of(r)), std::nullopt);
  r.write("a", "1\n");
  r.commit_all("subject\n\nbody line\n\n");
  EXPECT_EQ(stage::head_message(repo_of(r)), "subject\n\nbody line");
}

TEST(CommitTemplate, MergeMessageOrConfiguredTemplateWithoutComments) {
  struct Case {
    std::string comment_char;  // "" leaves core.commentChar unset
    std::string text;
    std::optional<std::string> want;
  };
  // The cases cover, in order: blank lines and a carriage return trimmed at the ends, a configured
  // character that makes "#" ordinary text, "auto" treated as "#", a marker of two characters, and
  // a text that is empty once its comments go. A marker counts only at the very start of a line,
  // so " # stays" is kept.
  const std::vector<Case> cases = {
      {"", "\n\nMerge branch 'x'\r\n\n# Conflicts:\n#\tf\n \t\n", "Merge branch 'x'"},
      {";", "Keep # this\n; not this\n#and this stays\n", "Keep # this\n#and this stays"},
      {"auto", "Title\n# gone\n # stays\n", "Title\n # stays"},
      {"//", "a\n// gone\n/ stays\n", "a\n/ stays"},
      {"", "# only\n\n#comments\n\n", std::nullopt},
  };
  for (const Case& c : cases) {
    TempRepo r;
    if (!c.comment_char.empty()) r.git({"config", "core.commentChar", c.comment_char});
    // Writing MERGE_MSG by hand is enough, as the lookup reads the file and doesn't need a merge
    // in progress.
    r.write(".git/MERGE_MSG", c.text);
    EXPECT_EQ(stage::commit_template(repo_of(r)), c.want) << c.text;
  }
}

TEST(CommitTemplate, FallsBackToTheConfiguredTemplate) {
  TempRepo r;
  const git::Repo repo = repo_of(r);
  EXPECT_EQ(stage::commit_template(repo), std::nullopt);
  r.write("tmpl/msg.txt", "Ticket: \n# write why\n");
  r.git({"config", "commit.template", "tmpl/msg.txt"});
  // The space after "Ticket:" is trimmed as well, just like trailing white space at the end of a
  // merge message.
  EXPECT_EQ(stage::commit_template(repo), "Ticket:");
  // A merge message wins; one that isn't UTF-8 is skipped.
  r.write(".git/MERGE_MSG", "Merge\n");
  EXPECT_EQ(stage::commit_template(repo), "Merge");
  r.write(".git/MERGE_MSG", "Merge \xff\n");
  EXPECT_EQ(stage::commit_template(repo), "Ticket:");
  r.git({"config", "commit.template", (r.path() / "missing").string()});
  // The merge message that isn't UTF-8 is still in place, so both sources fail here, and a missing
  // template file gives none and not an error.
  EXPECT_EQ(stage::commit_template(repo), std::nullopt);
}

}  // namespace
