/*
 * Checks git::runner from outside: what a built command carries, how each runner judges git's
 * exit, and how snapshot object folders, path lists, batches, temporary names and pipes behave.
 * Most tests build a Committed repository and call the runners on its Repo, so a real git does the
 * work. FakeGit, a non-executable script or a removed folder stand in where the command line or a
 * failed start is under test. Environment variables are changed through scoped helpers, because
 * the runners read this process's own environment. The call counter needs a fresh process, so one
 * test starts this same binary again to run another.
 */
#include "git/runner.h"

#include <cstdlib>
#include <cstring>
#include <thread>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "git/errors.h"
#include "git/program.h"
#include "git/repo.h"
#include "testing/fixtures.h"
#include "testing/temp_repo.h"

namespace fs = std::filesystem;

namespace {

using testing_support::TempDir;
using testing_support::TempRepo;

using testing_support::ScopedEnv;
using testing_support::ScopedGitPath;
using testing_support::write_script;

// A repository with one commit of a.txt.
struct Committed {
  // The order of t and repo matters: repo's initializer opens t, so t has to exist first. The Repo
  // is opened before the constructor body makes the first commit.
  TempRepo t;
  // The commit id without a newline; tests add "\n" when they compare it with what rev-parse
  // prints.
  std::string head;
  git::Repo repo = testing_support::open_repo(t);
  Committed() {
    t.write("a.txt", "a\n");
    head = t.commit_all("first");
  }
};

// Three -c pairs and --no-pager, seven strings in all. These are options of git itself, so they
// must stand before the subcommand, and the order is compared exactly.
const std::vector<std::string> kFixed = {"-c", "core.quotepath=off", "-c",         "color.ui=never",
                                         "-c", "log.showSignature=false", "--no-pager"};

TEST(GitBaseCommand, FixedOptionsAndEnvironment) {
  platform::Command cmd = git::base_command();
  EXPECT_EQ(cmd.program, git::current_program().program);
  EXPECT_EQ(cmd.args, kFixed);
  ASSERT_NE(cmd.env_override("GIT_OPTIONAL_LOCKS"), nullptr);
  EXPECT_EQ(*cmd.env_override("GIT_OPTIONAL_LOCKS"), "0");
  ASSERT_NE(cmd.env_override("LC_ALL"), nullptr);
  EXPECT_EQ(*cmd.env_override("LC_ALL"), "C");
  ASSERT_NE(cmd.env_override("LANGUAGE"), nullptr);
  // env_override has two levels: a null pointer means the command doesn't touch the variable,
  // while a pointer to an empty optional means the variable is removed for the child. LANGUAGE
  // must be the second, or the user's value would be inherited.
  EXPECT_FALSE(cmd.env_override("LANGUAGE")->has_value());
  EXPECT_EQ(cmd.in, platform::Stdio::Null);
  EXPECT_FALSE(cmd.cwd.has_value());
}

TEST(GitCommand, RunsInTopAndAddsSnapshotAlternate) {
  // Without this, entries in the caller's own variable would be appended after the snapshot folder
  // and the exact comparison at the end would fail.
  ScopedEnv no_parent("GIT_ALTERNATE_OBJECT_DIRECTORIES", std::nullopt);
  Committed c;
  platform::Command plain = git::command(c.repo);
  EXPECT_EQ(plain.cwd, c.repo.top.string());
  // While the cell is unset, the command has no override at all, not an empty one.
  EXPECT_EQ(plain.env_override("GIT_ALTERNATE_OBJECT_DIRECTORIES"), nullptr);

  TempDir objects;
  git::Repo copy = c.repo.clone();
  ASSERT_TRUE(copy.set_snapshot_objects(objects.path()));
  // Set through a copy, seen by the original.
  platform::Command with = git::command(c.repo);
  ASSERT_NE(with.env_override("GIT_ALTERNATE_OBJECT_DIRECTORIES"), nullptr);
  EXPECT_EQ(*with.env_override("GIT_ALTERNATE_OBJECT_DIRECTORIES"), objects.str());
}

// A fake git that reports its arguments, working folder and locale environment.
class FakeGit : public ::testing::Test {
 protected:
  TempDir bin;
  // Each argument gets a line of its own, so a wrongly joined or split argument shows up.
  // "${LANGUAGE-unset}" prints "unset" only when the variable is absent; an empty value would
  // print nothing. pwd -P prints the folder with symbolic links resolved.
  fs::path script = write_script(bin.path() / "git",
                                 "for a in \"$@\"; do printf '%s\\n' \"$a\"; done\n"
                                 "printf 'cwd=%s\\n' \"$(pwd -P)\"\n"
                                 "printf 'locks=%s lc_all=%s language=%s\\n' \"$GIT_OPTIONAL_LOCKS\" \"$LC_ALL\" "
                                 "\"${LANGUAGE-unset}\"\n"
                                 "echo 'a warning' >&2\n");
  // Declared after bin and script because it needs the finished script; members are destroyed in
  // reverse, so the git path is put back before the folder goes.
  ScopedGitPath use{script};
};

TEST_F(FakeGit, CommandLineEnvironmentAndFolderReachGit) {
  // German values in the parent make the check meaningful: the script can report lc_all=C and an
  // unset LANGUAGE only if the command overrides what it would inherit.
  ScopedEnv language("LANGUAGE", "de");
  ScopedEnv lc_all("LC_ALL", "de_DE.UTF-8");
  TempDir top;
  git::Repo repo = git::Repo::new_(top.path(), top.path() / ".git", top.path() / ".git");
  auto out = git::run(repo, {"symbolic-ref", "--quiet", "--short", "HEAD"});
  ASSERT_TRUE(out) << out.error().to_string();
  std::string expected;
  // The fixed options come first and the caller's arguments follow unchanged.
  for (const auto& a : kFixed) expected += a + "\n";
  expected += "symbolic-ref\n--quiet\n--short\nHEAD\n";
  expected += "cwd=" + top.str() + "\n";
  expected += "locks=0 lc_all=C language=unset\n";
  // The warning on standard error is dropped on success.
  EXPECT_EQ(*out, expected);
}

TEST(GitRun, MessagesStayEnglishUnderATranslatedLocale) {
  TempDir outside;
  // git looks no further up than the folder itself, wherever the temporary
  // folders live (inside a repository, or on a mount of their own).
  ScopedEnv ceiling("GIT_CEILING_DIRECTORIES", outside.path().parent_path().string());
  ScopedEnv language("LANGUAGE", "de");
  // gettext ignores LANGUAGE under the plain C locale, so the parent is given C.UTF-8 instead.
  ScopedEnv lc_all("LC_ALL", "C.UTF-8");
  // Without the fixed locale git speaks German here (when its German catalogue is installed).
  platform::Command raw("git");
  raw.args = {"rev-parse"};
  raw.cwd = outside.str();
  auto translated = platform::output(raw);
  ASSERT_TRUE(translated);
  // English here means that this environment alone didn't change git's language, so the later
  // comparison would also pass without the fixed locale.
  if (translated->err.find("not a git repository") != std::string::npos) {
    GTEST_LOG_(INFO) << "git has no German messages here; the check below is weaker";
  } else {
    EXPECT_NE(translated->err.find("Kein Git-Repository"), std::string::npos) << translated->err;
  }

  // Built with new_, which takes the paths as they are; Repo::open refuses this folder, as the end
  // of the test shows, and would leave no handle to run with.
  git::Repo repo = git::Repo::new_(outside.path(), outside.path(), outside.path());
  auto r = git::run(repo, {"rev-parse", "--show-toplevel"});
  ASSERT_FALSE(r);
  // error_message gives git's line without the leading "fatal: " and the final newline.
  EXPECT_EQ(git::error_message(r.error()), "not a git repository (or any of the parent directories): .git");
  auto opened = git::Repo::open(outside.path());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().to_string(), outside.str() + " isn't a git repository");
}

// With --quiet, rev-parse fails through its exit status alone. The error must still carry a
// GitError with the caller's arguments. to_string then ends right after "failed: ", while
// error_message puts a fixed sentence in place of the empty text.
TEST(GitRun, FailureWithEmptyStderrIsAGitError) {
  Committed c;
  auto r = git::run(c.repo, {"rev-parse", "--verify", "--quiet", "no-such-ref"});
  ASSERT_FALSE(r);
  const git::GitError* g = r.error().git_error();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->args, (std::vector<std::string>{"rev-parse", "--verify", "--quiet", "no-such-ref"}));
  EXPECT_EQ(g->stderr_text, "");
  EXPECT_EQ(r.error().to_string(), "git rev-parse --verify --quiet no-such-ref failed: ");
  EXPECT_EQ(git::error_message(r.error()), "git failed without saying why");
}

TEST(GitRun, FailureKeepsStderrUntrimmed) {
  Committed c;
  auto r = git::run(c.repo, {"log", "-1", "no-such-rev"});
  ASSERT_FALSE(r);
  ASSERT_NE(r.error().git_error(), nullptr);
  EXPECT_TRUE(r.error().git_error()->stderr_text.starts_with("fatal: ambiguous argument 'no-such-rev'"));
  // The final newline proves that the stored text is what git wrote; any tidying is left to
  // error_message.
  EXPECT_TRUE(r.error().git_error()->stderr_text.ends_with("\n"));
  EXPECT_TRUE(r.error().to_string().starts_with("git log -1 no-such-rev failed: fatal: ambiguous argument"));
}

TEST(GitRun, BytesUnchangedTextLossy) {
  TempRepo t;
  // The literal is split because b is a hex digit: written as one literal, "\xffb" would be read
  // as a single escape. The byte 0xff never occurs in valid UTF-8, so run returns it as it is,
  // while the text runners turn that one byte into the three bytes EF BF BD of U+FFFD.
  t.write("bin.txt", std::string("a\xff" "b\n"));
  t.commit_all("bytes");
  auto repo = git::Repo::open(t.path());
  ASSERT_TRUE(repo);
  auto bytes = git::run(*repo, {"cat-file", "blob", "HEAD:bin.txt"});
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, std::string("a\xff" "b\n"));
  auto text = git::run_text(*repo, {"cat-file", "blob", "HEAD:bin.txt"});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "a\xEF\xBF\xBD" "b\n");
  EXPECT_EQ(git::run_text_opt(*repo, {"cat-file", "blob", "HEAD:bin.txt"}), "a\xEF\xBF\xBD" "b\n");
  // A path missing from the commit makes git exit with a failure, which run_text_opt reduces to
  // none.
  EXPECT_EQ(git::run_text_opt(*repo, {"cat-file", "blob", "HEAD:none.txt"}), std::nullopt);
}

TEST(GitRunListing, TheOutputOfRunAndJudgedLikeIt) {
  Committed c;
  // Forty more commits give a log of 41 records, so the comparison covers many separate writes by
  // git and not just one.
  for (int i = 0; i < 40; ++i) {
    c.t.write("a.txt", "a" + std::to_string(i) + "\n");
    c.t.commit_all("change " + std::to_string(i));
  }
  const std::vector<std::string> listing{"log", "-z", "--format=%H %s", "HEAD"};
  auto piped = git::run_text(c.repo, listing);
  auto through_file = git::run_listing(c.repo, listing);
  ASSERT_TRUE(piped && through_file);
  EXPECT_EQ(*through_file, *piped);
  // 40 hex digits and the space from the format make 41 characters. The log starts at the newest
  // commit, so the first id is HEAD's.
  EXPECT_EQ(through_file->substr(0, 41), c.t.rev("HEAD") + " ");

  auto bad = git::run_listing(c.repo, {"log", "-1", "no-such-rev"});
  ASSERT_FALSE(bad);
  ASSERT_NE(bad.error().git_error(), nullptr);
  EXPECT_TRUE(bad.error().git_error()->stderr_text.starts_with("fatal: ambiguous argument 'no-such-rev'"));
}

TEST(GitRunTextMsg, ErrorIsGitsCleanedMessage) {
  Committed c;
  auto ok = git::run_text_msg(c.repo, {"rev-parse", "HEAD"});
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, c.head + "\n");
  auto r = git::run_text_msg(c.repo, {"rev-parse", "--verify", "no-such-ref"});
  ASSERT_FALSE(r);
  // Unlike run, this runner keeps neither the GitError nor a cause: callers get only the cleaned
  // message and can't look up the arguments or the raw error text.
  EXPECT_EQ(r.error().git_error(), nullptr);
  EXPECT_EQ(r.error().cause(), nullptr);
  EXPECT_EQ(r.error().to_string(), "Needed a single revision");
  auto silent = git::run_text_msg(c.repo, {"rev-parse", "--verify", "--quiet", "no-such-ref"});
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().to_string(), "git failed without saying why");
}

TEST(GitRun, ProgramThatCannotStart) {
  TempDir bin;
  // Mode 0644 leaves out the execute bit, so starting the file fails with EACCES and its "exit 0"
  // never runs.
  fs::path not_exec = write_script(bin.path() / "git", "exit 0\n", 0644);
  // The repository has to be opened before the unusable program is set, since Repo::open runs git
  // itself and fails below for that very reason.
  Committed c;
  ScopedGitPath use(not_exec);
  // Shared by the runners that return an error: the message and the system error number are kept
  // apart, and to_string joins them.
  auto check = [](const Error& e) {
    EXPECT_EQ(e.message(), "failed to run git");
    EXPECT_EQ(e.sys_errno(), EACCES);
    EXPECT_EQ(e.to_string(), std::string("failed to run git: ") + std::strerror(EACCES));
  };
  auto a = git::run(c.repo, {"status"});
  ASSERT_FALSE(a);
  check(a.error());
  auto b = git::run_text_msg(c.repo, {"status"});
  ASSERT_FALSE(b);
  check(b.error());
  auto d = git::output_with_input(c.repo, {"hash-object", "--stdin"}, "x");
  ASSERT_FALSE(d);
  check(d.error());
  auto e = git::run_with_index(git::PrivateIndex{c.repo, c.t.path() / "idx", std::nullopt, {}}, {"ls-files"});
  ASSERT_FALSE(e);
  check(e.error());
  // The optional form gives none for a failed start as well, so its callers can't tell that from a
  // failing git.
  EXPECT_EQ(git::run_text_opt(c.repo, {"status"}), std::nullopt);
  auto o = git::Repo::open(c.t.path());
  ASSERT_FALSE(o);
  // Repo::open words the failure in its own way but keeps the same error number.
  EXPECT_EQ(o.error().message(), "failed to run git (is it installed and on PATH?)");
  EXPECT_EQ(o.error().sys_errno(), EACCES);
}

// A work tree whose folder is removed while a run goes on (another hand
// removing a worktree): git can't be started in it, and the error says the
// folder is gone instead of blaming git.
TEST(GitRun, AFolderRemovedDuringTheRun) {
  Committed c;
  // Built before the folder goes; the same text is expected from all four runners below, whichever
  // way they collect the output.
  const std::string gone = fmt::format("{} is gone: the folder was removed during the run", c.repo.top.string());
  // A missing working folder and a missing program can both surface as ENOENT, so the error number
  // alone can't tell which one is at fault. The last check covers the other side: "/" exists, so
  // ENOENT there is put down to the program.
  fs::remove_all(c.repo.top);
  auto a = git::run(c.repo, {"status"});
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().to_string(), gone);
  auto b = git::run_text_msg(c.repo, {"status"});
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().to_string(), gone);
  auto d = git::output_with_input(c.repo, {"hash-object", "--stdin"}, "x");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().to_string(), gone);
  auto l = git::run_listing(c.repo, {"ls-files"});
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().to_string(), gone);
  // A start that fails in a folder that is there still blames the program.
  EXPECT_EQ(git::start_error(Error::from_errno(ENOENT), std::string("/"), "failed to run git").to_string(),
            std::string("failed to run git: ") + std::strerror(ENOENT));
}

TEST(GitOutputWithInput, FeedsInputAndDoesNotJudge) {
  Committed c;
  auto hello = git::output_with_input(c.repo, {"hash-object", "--stdin"}, "hello\n");
  ASSERT_TRUE(hello) << hello.error().to_string();
  EXPECT_TRUE(hello->status.success());
  // A blob id is the SHA-1 of a short header, here "blob 6" and a zero byte, followed by the
  // content. A byte lost or added on the way to git, such as the newline, would give another id.
  EXPECT_EQ(hello->out, "ce013625030ba8dba906f756967f9e9ca394464a\n");
  // Empty input: git still sees the end of its input at once.
  auto empty = git::output_with_input(c.repo, {"hash-object", "--stdin"}, "");
  ASSERT_TRUE(empty);
  // This is the id of the empty blob. If the writer failed to close the pipe when there is nothing
  // to write, git would wait for input and the call would not return.
  EXPECT_EQ(empty->out, "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391\n");
  // A failing exit is returned, not turned into an error.
  auto bad = git::output_with_input(c.repo, {"cat-file", "--batch-check", "--no-such-option"}, "HEAD\n");
  // The Result holds an error only when git could not be run; for a bad option the caller has to
  // look at status and err.
  ASSERT_TRUE(bad);
  EXPECT_FALSE(bad->status.success());
  EXPECT_FALSE(bad->err.empty());
}

TEST(GitOutputWithInput, GitEndingBeforeReadingItsInput) {
  Committed c;
  // 8 MiB is far more than a pipe holds and rev-parse doesn't read its input, so the writer is
  // still busy when git exits. Its failed write must not turn git's successful answer into an
  // error.
  std::string big(8 << 20, 'x');
  auto r = git::output_with_input(c.repo, {"rev-parse", "HEAD"}, big);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(r->status.success());
  EXPECT_EQ(r->out, c.head + "\n");
}

TEST(GitRunWithInput, JudgedLikeRun) {
  Committed c;
  auto id = git::run_with_input(c.repo, {"hash-object", "-w", "--stdin"}, "stored\n");
  ASSERT_TRUE(id) << id.error().to_string();
  // 40 hex digits and a newline. It is an ASSERT because the next line cuts the id out of this
  // text.
  ASSERT_EQ(id->size(), 41u);
  EXPECT_EQ(c.t.git({"cat-file", "blob", id->substr(0, 40)}), "stored\n");
  auto bad = git::run_with_input(c.repo, {"hash-object", "--stdin", "--no-such-option"}, "x");
  ASSERT_FALSE(bad);
  ASSERT_NE(bad.error().git_error(), nullptr);
  // The GitError lists only the caller's arguments, without the fixed options that were put before
  // them.
  EXPECT_EQ(bad.error().git_error()->args, (std::vector<std::string>{"hash-object", "--stdin", "--no-such-option"}));
}

TEST(GitFeedAndCollect, FailedCollectionLeavesTheWriterToEnd) {
  platform::Command cmd("/bin/sh");
  // exec replaces the shell, so the sleep is the child itself, and killing it closes the last read
  // end of its input pipe. A sleep forked by the shell could outlive it and keep the writer
  // blocked.
  cmd.args = {"-c", "exec sleep 30"};
  cmd.in = platform::Stdio::Piped;
  cmd.out = platform::Stdio::Piped;
  cmd.err = platform::Stdio::Piped;
  cmd.new_process_group = true;
  auto child = platform::spawn(cmd);
  ASSERT_TRUE(child);
  // More than a pipe holds: the writer is still blocked when collection fails.
  auto r = git::detail::feed_and_collect(*child, std::string(4 << 20, 'y'),
                                         [](platform::Child&) -> Result<platform::Output> { return fail("read failed"); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "read failed");
  // Ending the child closes the pipe; the detached writer then ends with EPIPE.
  child->kill();
  (void)child->wait();
}

TEST(GitRunWithIndex, PrivateIndexAndObjectFolder) {
  Committed c;
  c.t.write("b.txt", "b\n");
  TempDir scratch;
  git::PrivateIndex idx{c.repo, scratch.path() / "vantrel-index", std::nullopt, {}};
  // The private index file doesn't exist yet; read-tree creates it with HEAD's entries, so that
  // the following add extends a full listing instead of starting from nothing.
  ASSERT_TRUE(git::run_with_index(idx, {"read-tree", "HEAD"}));
  ASSERT_TRUE(git::run_with_index(idx, {"add", "b.txt"}));
  // The same repository is listed twice: through its own index b.txt is still untracked, and only
  // through the private index is it staged.
  EXPECT_EQ(git::run_text(idx.repo, {"ls-files"}).value_or("?"), "a.txt\n");
  EXPECT_EQ(git::run_with_index(idx, {"ls-files"}).value_or("?"), "a.txt\nb.txt\n");

  // With a private object folder new objects go there; the repository's stay readable.
  fs::path objects = scratch.path() / "vantrel-objects";
  fs::create_directories(objects);
  // The fourth member names the repository's own object store. With new objects going to a private
  // folder, git needs it as an alternate to find the existing ones.
  git::PrivateIndex priv{c.repo, scratch.path() / "index2", objects, c.repo.common_dir / "objects"};
  auto id = git::run_with_index(priv, {"hash-object", "-w", "--stdin"});  // null stdin: the empty blob
  ASSERT_TRUE(id) << id.error().to_string();
  auto tree = git::run_with_index(priv, {"write-tree"});
  ASSERT_TRUE(tree);
  std::string blob = id->substr(0, 40);
  // A loose object is stored under its first two hex digits as folder and the other 38 as file
  // name.
  EXPECT_TRUE(fs::exists(objects / blob.substr(0, 2) / blob.substr(2)));
  int code = 0;
  // Asked without the private folder, the repository must not know the blob; otherwise the write
  // went to the shared store.
  c.t.git({"cat-file", "-e", blob}, true, &code);
  EXPECT_NE(code, 0);
  // The blob of a.txt exists only in the repository's store, so reading it here goes through the
  // alternate.
  EXPECT_EQ(git::run_with_index(priv, {"cat-file", "blob", "HEAD:a.txt"}).value_or("?"), "a\n");
  auto failed = git::run_with_index(priv, {"cat-file", "-e", "no-such"});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().git_error(), nullptr);
}

TEST(GitSnapshotObjects, SharedSetOnceAndRemovedWithLastCopy) {
  // temp_path only makes up a name, so the folder is created here. The "pack" folder inside it
  // makes sure that the removal at the end copes with a folder that isn't empty.
  fs::path folder = git::temp_path("vantrel-objects");
  fs::create_directories(folder / "pack");
  {
    // new_ takes paths as they are, so these don't need to exist.
    git::Repo a = git::Repo::new_("/t", "/t/.git", "/t/.git");
    EXPECT_EQ(a.snapshot_objects(), nullptr);
    git::Repo b = a.clone();
    EXPECT_TRUE(b.set_snapshot_objects(folder));
    // The first value wins across all copies: a is refused although the value was set through b,
    // and still sees b's folder.
    EXPECT_FALSE(a.set_snapshot_objects("/elsewhere"));
    ASSERT_NE(a.snapshot_objects(), nullptr);
    EXPECT_EQ(*a.snapshot_objects(), folder);
    // A fresh Repo has its own cell.
    EXPECT_EQ(git::Repo::new_("/t", "/t/.git", "/t/.git").snapshot_objects(), nullptr);
    { git::Repo gone = a; }
    EXPECT_TRUE(fs::exists(folder));
    // Assigning a fresh Repo drops a's share of the cell, but b still holds it. The folder goes
    // only when b leaves the scope.
    a = git::Repo();
    EXPECT_TRUE(fs::exists(folder));
  }
  EXPECT_FALSE(fs::exists(folder));
}

TEST(GitAlternates, StartsFromTheParentsValue) {
  struct Case {
    std::optional<std::string> parent;
    std::string folder;
    std::optional<std::string> expected;  // none: left unset
  };
  // The new folder always comes first. A quoted entry of the parent, such as "/c:d/objects", comes
  // out quoted again, and an empty parent adds no entry, so no stray ":" follows. A folder with
  // ":" gets quotes; one with a double quote, or with both ":" and a backslash, can't be written
  // and leaves the command as it was.
  const Case cases[] = {
      {std::nullopt, "/tmp/objs", "/tmp/objs"},
      {"/a/objects:/b/objects", "/tmp/objs", "/tmp/objs:/a/objects:/b/objects"},
      {"\"/c:d/objects\":/e", "/tmp/objs", "/tmp/objs:\"/c:d/objects\":/e"},
      {"", "/tmp/objs", "/tmp/objs"},
      {std::nullopt, "/tmp/with:colon", "\"/tmp/with:colon\""},
      {std::nullopt, "/tmp/with\"quote", std::nullopt},
      {std::nullopt, "/tmp/back\\slash:colon", std::nullopt},
  };
  for (const auto& c : cases) {
    ScopedEnv parent("GIT_ALTERNATE_OBJECT_DIRECTORIES", c.parent);
    platform::Command cmd("git");
    git::add_alternate_objects(cmd, c.folder);
    // Read from the command, not from this process: add_alternate_objects changes only the child's
    // environment, so null means that nothing was added.
    auto* v = cmd.env_override("GIT_ALTERNATE_OBJECT_DIRECTORIES");
    if (c.expected) {
      ASSERT_NE(v, nullptr) << c.folder;
      EXPECT_EQ(*v, c.expected) << c.folder;
    } else {
      EXPECT_EQ(v, nullptr) << c.folder;
    }
  }
  // A second call starts again from the parent's value.
  ScopedEnv parent("GIT_ALTERNATE_OBJECT_DIRECTORIES", "/p");
  platform::Command cmd("git");
  git::add_alternate_objects(cmd, "/first");
  git::add_alternate_objects(cmd, "/second");
  EXPECT_EQ(*cmd.env_override("GIT_ALTERNATE_OBJECT_DIRECTORIES"), "/second:/p");
}

TEST(GitAlternates, SnapshotObjectsAreReadableThroughTheRepo) {
  Committed c;
  TempRepo other;
  other.write("x.txt", "only in the other store\n");
  other.commit_all("x");
  std::string blob = other.rev("HEAD:x.txt");
  // Shows first that the repository can't reach the blob by itself, so the later success is due to
  // the snapshot folder.
  EXPECT_FALSE(git::run(c.repo, {"cat-file", "-e", blob}));
  fs::path snapshot = git::temp_path("vantrel-objects");
  // A copy is used because the cell deletes its folder with the last handle; giving it the other
  // repository's own store would destroy that.
  fs::copy(other.path() / ".git" / "objects", snapshot, fs::copy_options::recursive);
  {
    git::Repo copy = c.repo.clone();
    // The handle used for setting ends with this block, but c.repo shares the cell and keeps the
    // folder alive.
    ASSERT_TRUE(copy.set_snapshot_objects(snapshot));
  }
  EXPECT_EQ(git::run(c.repo, {"cat-file", "blob", blob}).value_or("?"), "only in the other store\n");
  c.repo = git::Repo();  // the last copy: the folder goes with it
  EXPECT_FALSE(fs::exists(snapshot));
}

TEST(GitPathLists, SplitAndJoin) {
  EXPECT_EQ(git::split_paths("/a:/b"), (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(git::split_paths("\"/a:b\":/c"), (std::vector<std::string>{"/a:b", "/c"}));
  // An empty entry between two colons is kept, so positions in the list stay the same.
  EXPECT_EQ(git::split_paths("/a::/b"), (std::vector<std::string>{"/a", "", "/b"}));
  EXPECT_EQ(git::join_paths({"/a", "/b:c"}), "/a:\"/b:c\"");
  EXPECT_EQ(git::join_paths({"/a\"b"}), std::nullopt);
}

TEST(GitPathspecBatches, CutsByCountedLength) {
  auto sizes = [](const std::vector<std::string>& paths) {
    std::vector<std::size_t> out;
    std::size_t total = 0;
    // The batches are spans into paths, so they are valid only while that vector lives unchanged.
    // total counts the paths seen so far, which is where the next batch has to begin.
    for (auto b : git::pathspec_batches(paths)) {
      EXPECT_EQ(b.data(), paths.data() + total);  // contiguous, in order, not copied
      out.push_back(b.size());
      total += b.size();
    }
    EXPECT_EQ(total, paths.size());
    return out;
  };
  auto n = [](std::size_t len) { return std::string(len, 'p'); };
  struct Case {
    std::vector<std::string> paths;
    std::vector<std::size_t> batches;
  };
  // Each path counts its length plus 13 against 16,384. Two of 8,179 make 2 × 8,192 = 16,384 and
  // just fit; two of 8,180 make 16,386 and are split. One of 16,371 fills a batch alone, so "x"
  // starts another. Paths of 87 count 100 each: 163 make 16,300 and one more would pass the limit,
  // so 2,000 paths give twelve batches of 163 and a last one of 44. No paths give no batch.
  const std::vector<Case> cases = {
      {{}, {}},
      {{"a"}, {1}},
      {{n(8179), n(8179)}, {2}},
      {{n(8180), n(8180)}, {1, 1}},
      {{n(20000)}, {1}},
      {{"a", "b", n(20000), "c", "d"}, {2, 1, 2}},
      {{n(16371)}, {1}},
      {{n(16371), "x"}, {1, 1}},
      {std::vector<std::string>(2000, n(87)), {163, 163, 163, 163, 163, 163, 163, 163, 163, 163, 163, 163, 44}},
  };
  for (const auto& c : cases) EXPECT_EQ(sizes(c.paths), c.batches);
}

TEST(GitTempPath, NamedFromPrefixPidTimeAndCounter) {
  fs::path a = git::temp_path("vantrel-index");
  fs::path b = git::temp_path("vantrel-index");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.parent_path(), fs::path(platform::temp_dir()));
  std::string name = a.filename().string();
  std::string pid = std::to_string(::getpid());
  ASSERT_TRUE(name.starts_with("vantrel-index-" + pid + "-")) << name;
  std::string rest = name.substr(std::string("vantrel-index-" + pid + "-").size());
  auto dash = rest.find('-');
  ASSERT_NE(dash, std::string::npos);
  // More than 18 digits means at least 10^18 nanoseconds, a point passed in 2001, so a clock value
  // in a coarser unit would fail here.
  EXPECT_GT(rest.substr(0, dash).size(), 18u);  // nanoseconds since 1970
  EXPECT_EQ(rest.substr(0, dash).find_first_not_of("0123456789"), std::string::npos);
  std::string counter_a = rest.substr(dash + 1);
  std::string bname = b.filename().string();
  std::string counter_b = bname.substr(bname.rfind('-') + 1);
  // The counter goes up by one for each call, which keeps names apart even when two calls read the
  // same time. The exact step holds only while no other thread asks for a name in between.
  EXPECT_EQ(std::stoull(counter_b), std::stoull(counter_a) + 1);
  EXPECT_FALSE(fs::exists(a));
}

TEST(GitDrainPipe, ReadsToTheEnd) {
  auto pipe = platform::make_pipe();
  ASSERT_TRUE(pipe);
  // More than a pipe holds by default on Linux (65,536 bytes), so the writer has to run beside the
  // reader; writing it all first would block.
  std::string data(300000, 'z');
  // The write end moves into the thread and is closed there, since drain_pipe ends only when no
  // write end is left open. data is only borrowed, so the thread must be joined before it goes
  // away.
  std::thread writer([w = std::move(pipe->second), &data]() mutable {
    (void)platform::write_all(w.get(), data);
    w.close();
  });
  EXPECT_EQ(git::drain_pipe(std::move(pipe->first)), data);
  writer.join();
}

TEST(GitCallCounter, OffWithoutTheVariable) {
  // The flag is computed once per process, so setting or clearing the variable here could come too
  // late to have an effect.
  if (std::getenv("VANTREL_COUNT_GIT")) GTEST_SKIP() << "counting is on in this process";
  EXPECT_FALSE(git::count_git_flag());
  const auto before = git::GIT_CALLS.load();
  (void)git::base_command();
  EXPECT_EQ(git::GIT_CALLS.load(), before);
}

// Runs in a child process of the test binary with VANTREL_COUNT_GIT set empty.
TEST(GitCallCounterChild, CountsEveryCommandBuilt) {
  if (!std::getenv("VANTREL_TEST_COUNT_CHILD")) GTEST_SKIP() << "run by GitCallCounter.OnWithAnEmptyValue";
  ASSERT_TRUE(git::count_git_flag());
  // Holds only in a process that has built no command before, so this test must run alone.
  EXPECT_EQ(git::GIT_CALLS.load(), 0u);
  (void)git::base_command();  // built, never started
  EXPECT_EQ(git::GIT_CALLS.load(), 1u);
  Committed c;  // opening: one rev-parse
  // Only the opening adds to the count; the git calls that TempRepo makes to create and commit
  // don't go through base_command.
  EXPECT_EQ(git::GIT_CALLS.load(), 2u);
  ASSERT_TRUE(git::run(c.repo, {"rev-parse", "HEAD"}));
  EXPECT_EQ(git::GIT_CALLS.load(), 3u);
  // The default-program search and the version probe of a typed path don't count.
  (void)git::find_git();
  TempDir bin;
  fs::path fake = write_script(bin.path() / "git", "echo 'git version 9.9'\n");
  EXPECT_TRUE(git::check_git_path(fake.string()));
  EXPECT_EQ(git::GIT_CALLS.load(), 3u);
  // git_runs does build its command with base_command, so it raises the count from 3 to 4.
  EXPECT_TRUE(git::git_runs());
  EXPECT_EQ(git::GIT_CALLS.load(), 4u);
}

TEST(GitCallCounter, OnWithAnEmptyValue) {
  // On Linux this path leads to the running executable, so the child is this same test binary
  // wherever it was built.
  platform::Command self("/proc/self/exe");
  // The filter keeps the child to one test: others would raise the counter before it is checked,
  // and this test would start itself again.
  self.args = {"--gtest_filter=GitCallCounterChild.CountsEveryCommandBuilt"};
  // An empty value must switch counting on, because presence decides and not content.
  self.set_env("VANTREL_COUNT_GIT", "");
  self.set_env("VANTREL_TEST_COUNT_CHILD", "1");
  auto out = platform::output(self);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status.code, 0) << out->out;
  // Exit code 0 isn't enough: a skipped test or a filter that matches nothing also ends with 0,
  // but then the summary doesn't report one passed test.
  EXPECT_NE(out->out.find("[  PASSED  ] 1 test"), std::string::npos) << out->out;
}

}  // namespace
