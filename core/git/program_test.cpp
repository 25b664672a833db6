/*
 * Checks how the program finds, fits and runs git, from a default found on PATH to a path the user
 * has set. The tests write small shell scripts named git into temporary folders and look at the
 * program path and extra environment that result. Setting a path and resolving it are separate
 * steps: set_git_path stores the choice, current_program resolves it, known_program shows what has
 * been resolved, and base_command builds a command from it. Tests that change the setting hold a
 * ClearGitPath first, because the setting is shared by the whole process. The tests that use the
 * default program need a real git on PATH.
 */
#include "git/program.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "git/repo.h"
#include "git/runner.h"
#include "platform/process.h"
#include "testing/fixtures.h"
#include "testing/temp_repo.h"

namespace fs = std::filesystem;

namespace {

using testing_support::TempDir;

// The setting is process-wide: every test leaves it cleared.
using testing_support::ClearGitPath;
using testing_support::ScopedEnv;
using testing_support::write_script;

// An installation layout: root/usr/bin and root/<prefix>/bin/git for each prefix given.
fs::path layout(const fs::path& root, std::initializer_list<const char*> prefixes, bool usr_bin = true) {
  // The usr/bin folder is the part a test can leave out, to get a tree that holds the git scripts
  // but doesn't count as an installation.
  if (usr_bin) fs::create_directories(root / "usr" / "bin");
  for (const char* p : prefixes) write_script(root / p / "bin" / "git", "echo 'git version 2.45.1.windows.1'\n");
  write_script(root / "cmd" / "git", "echo 'git version 2.45.1.windows.1'\n");
  return root;
}

// Gives the first value stored under the name. None means the list has no such entry, which is
// different from an entry holding an empty text, so tests can check that a variable was left
// alone.
std::optional<std::string> env_of(const git::GitProgram& p, const std::string& name) {
  for (const auto& [k, v] : p.env) {
    if (k == name) return v;
  }
  return std::nullopt;
}

// The shell's own lookup is the yardstick: "command -v git" walks the same PATH, so both must
// agree on the first match. The default carries no extra environment, and it is also what
// current_program gives once the setting is cleared.
TEST(GitProgram, DefaultIsTheFullPathOfTheFirstGitOnPath) {
  git::GitProgram def = git::find_git();
  platform::Command which("sh");
  which.arg("-c").arg("command -v git");
  auto found = platform::output(which);
  ASSERT_TRUE(found && found->status.success());
  // The shell ends its answer with a newline, so the text is cut there before comparing.
  EXPECT_EQ(def.program, found->out.substr(0, found->out.find('\n')));
  EXPECT_TRUE(fs::path(def.program).is_absolute()) << def.program;
  EXPECT_TRUE(def.env.empty());
  EXPECT_EQ(git::find_git(), def);
  ClearGitPath clear;
  git::set_git_path(std::nullopt);
  EXPECT_EQ(git::current_program(), def);
  EXPECT_TRUE(git::git_runs());
}

// The last component of the path decides, in upper or lower case. "/x/mingw64/bin" fails because
// its last component is "bin", and "/x/mingw" fails because the bare word without its number is
// not enough.
TEST(GitProgram, IsMingwFolder) {
  EXPECT_TRUE(git::is_mingw_folder("/x/mingw64"));
  EXPECT_TRUE(git::is_mingw_folder("/x/ClangArm64"));
  EXPECT_TRUE(git::is_mingw_folder("MINGW32"));
  EXPECT_FALSE(git::is_mingw_folder("/x/mingw"));
  EXPECT_FALSE(git::is_mingw_folder("/x/mingw64/bin"));
  EXPECT_FALSE(git::is_mingw_folder("/"));
  EXPECT_FALSE(git::is_mingw_folder(""));
}

// Maps the path a user might give to the executable that should run. HOME, PATH and PLINK_PROTOCOL
// are pinned so that the outcome doesn't depend on the machine running the test.
TEST(GitProgram, InstallationLayoutsFitTheirOwnExecutable) {
  TempDir d;
  ScopedEnv home("HOME", "/home/someone");
  ScopedEnv path("PATH", "/usr/bin:/bin");
  ScopedEnv plink("PLINK_PROTOCOL", std::nullopt);
  fs::path x64 = layout(d.path() / "Git", {"mingw64"});
  fs::path arm = layout(d.path() / "GitArm", {"clangarm64"});
  fs::path both = layout(d.path() / "GitBoth", {"mingw32", "clangarm64"});
  struct Case {
    fs::path exe;
    std::optional<fs::path> program;
    const char* msystem;
  };
  // Several of these paths are not written by layout, such as bin/git or MinGW64/other/git under
  // the first root. They must still lead to mingw64/bin/git, so the given file itself need not
  // exist for the installation around it to be recognised. The rows with no program cover paths
  // outside an installation, relative paths and paths too short to have a root above them.
  const Case cases[] = {
      {x64 / "cmd" / "git", x64 / "mingw64" / "bin" / "git", "MINGW64"},
      {x64 / "bin" / "git", x64 / "mingw64" / "bin" / "git", "MINGW64"},
      {x64 / "mingw64" / "bin" / "git", x64 / "mingw64" / "bin" / "git", "MINGW64"},
      {x64 / "mingw64" / "libexec" / "git-core" / "git", x64 / "mingw64" / "bin" / "git", "MINGW64"},
      {x64 / "MinGW64" / "other" / "git", x64 / "mingw64" / "bin" / "git", "MINGW64"},
      {arm / "CMD" / "git", arm / "clangarm64" / "bin" / "git", "CLANGARM64"},
      // The table's order decides, whatever prefix the given path lay under.
      {both / "mingw32" / "bin" / "git", both / "clangarm64" / "bin" / "git", "CLANGARM64"},
      {x64 / "elsewhere" / "git", std::nullopt, ""},
      {"/usr/bin/git", std::nullopt, ""},
      {"/usr/lib/git-core/git", std::nullopt, ""},
      {"git", std::nullopt, ""},
      {"cmd/git", std::nullopt, ""},
      {"/git-core/git", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto p = git::git_for_windows_env(c.exe);
    // The continue keeps the checks below from reading an empty result.
    if (!c.program) {
      EXPECT_FALSE(p) << c.exe;
      continue;
    }
    ASSERT_TRUE(p) << c.exe;
    EXPECT_EQ(p->program, c.program->string()) << c.exe;
    ASSERT_FALSE(p->env.empty());
    // MSYSTEM is expected as the first entry, so its position matters here as well as its value.
    // The check for an empty list above guards the index.
    EXPECT_EQ(p->env[0], (std::pair<std::string, std::string>{"MSYSTEM", c.msystem}));
  }
}

// The same tree as in the other tests but without usr/bin: the mingw64 folder and its git are
// there, and the path is still not fitted.
TEST(GitProgram, LayoutWithoutUsrBinIsNotAnInstallation) {
  TempDir d;
  fs::path root = layout(d.path() / "Git", {"mingw64"}, false);
  EXPECT_FALSE(git::git_for_windows_env(root / "cmd" / "git"));
  // A user path there is then run as it is.
  git::GitPathSetting s;
  s.user_path = root / "cmd" / "git";
  // The result keeps the cmd path unchanged and has an empty environment, so nothing of an
  // installation is mixed into a plain user path.
  EXPECT_EQ(git::resolve_program(s), (git::GitProgram{(root / "cmd" / "git").string(), {}}));
}

// Each block is one combination of variables around the same installation, and its ScopedEnv
// objects live no longer than the block. The expected PATH is built from up to three parts: the
// installation's two folders, the home folder's bin, then the PATH that was there before.
TEST(GitProgram, InstallationEnvironment) {
  TempDir d;
  fs::path root = layout(d.path() / "Git", {"mingw64"});
  fs::path exe = root / "cmd" / "git";
  // The trailing ":" lets the rest of the list be appended directly. The prefix's bin comes before
  // usr/bin, so a program present in both is taken from the prefix.
  const std::string lead = (root / "mingw64" / "bin").string() + ":" + (root / "usr" / "bin").string() + ":";
  {
    ScopedEnv home("HOME", "/home/someone");
    ScopedEnv path("PATH", "/usr/bin:/bin");
    ScopedEnv plink("PLINK_PROTOCOL", std::nullopt);
    // A value that is already set must not survive: the list below still asks for MINGW64.
    ScopedEnv msys("MSYSTEM", "MSYS");
    auto p = git::git_for_windows_env(exe);
    ASSERT_TRUE(p);
    // Comparing the whole list checks the order and also that nothing else is added. There is no
    // HOME entry because HOME was already set.
    EXPECT_EQ(p->env, (std::vector<std::pair<std::string, std::string>>{
                          {"MSYSTEM", "MINGW64"},
                          {"PLINK_PROTOCOL", "ssh"},
                          {"PATH", lead + "/home/someone/bin:/usr/bin:/bin"},
                      }));
  }
  {
    // The user's own PLINK_PROTOCOL stays; no HOME at all: no home bin folder either.
    ScopedEnv home("HOME", std::nullopt);
    // The other sources of a home folder are removed as well, since either could supply one when
    // HOME is missing.
    ScopedEnv drive("HOMEDRIVE", std::nullopt);
    ScopedEnv profile("USERPROFILE", std::nullopt);
    ScopedEnv path("PATH", "/bin");
    ScopedEnv plink("PLINK_PROTOCOL", "plink");
    auto p = git::git_for_windows_env(exe);
    ASSERT_TRUE(p);
    EXPECT_EQ(env_of(*p, "PLINK_PROTOCOL"), std::nullopt);
    EXPECT_EQ(env_of(*p, "HOME"), std::nullopt);
    // With no home folder the old PATH follows the two installation folders directly, without an
    // empty entry between them.
    EXPECT_EQ(env_of(*p, "PATH"), lead + "/bin");
  }
  {
    // HOMEDRIVE + HOMEPATH when it is a folder not ending in system32.
    fs::create_directories(d.path() / "Users" / "me");
    ScopedEnv home("HOME", std::nullopt);
    ScopedEnv drive("HOMEDRIVE", d.str());
    ScopedEnv hpath("HOMEPATH", "/Users/me");
    // USERPROFILE is set too, so the result shows that HOMEDRIVE with HOMEPATH is preferred over
    // it.
    ScopedEnv profile("USERPROFILE", "/profile");
    ScopedEnv path("PATH", std::nullopt);
    auto p = git::git_for_windows_env(exe);
    ASSERT_TRUE(p);
    EXPECT_EQ(env_of(*p, "HOME"), d.str() + "/Users/me");
    // With PATH unset the list ends at the home bin folder and has no trailing ":". On POSIX
    // systems an empty entry in PATH stands for the current folder, so a stray separator would
    // change which programs are found.
    EXPECT_EQ(env_of(*p, "PATH"), lead + d.str() + "/Users/me/bin");
  }
  {
    // Ending in System32 (any case): USERPROFILE instead.
    fs::create_directories(d.path() / "Windows" / "System32");
    // The System32 folder was really created above, so it is turned down for its name and not
    // because it is missing.
    ScopedEnv home("HOME", std::nullopt);
    ScopedEnv drive("HOMEDRIVE", d.str());
    ScopedEnv hpath("HOMEPATH", "/Windows/System32");
    ScopedEnv profile("USERPROFILE", "/profile");
    ScopedEnv path("PATH", "/bin");
    auto p = git::git_for_windows_env(exe);
    ASSERT_TRUE(p);
    EXPECT_EQ(env_of(*p, "HOME"), "/profile");
    EXPECT_EQ(env_of(*p, "PATH"), lead + "/profile/bin:/bin");
  }
  {
    // A PATH entry that can't be written in a list: no PATH entry at all.
    ScopedEnv home("HOME", "/we\"ird");
    ScopedEnv path("PATH", "/bin");
    auto p = git::git_for_windows_env(exe);
    ASSERT_TRUE(p);
    EXPECT_EQ(env_of(*p, "PATH"), std::nullopt);
    // The other variables are still set, so an unusable PATH doesn't cost the whole environment.
    EXPECT_EQ(env_of(*p, "MSYSTEM"), "MINGW64");
  }
}

// Walks one setting through its states in order: set, respelled, file gone, file back, replaced,
// empty, a folder, and a path inside an installation. The steps depend on each other, because
// files moved away early are missing on purpose later.
TEST(GitProgram, UserPathSettingLifecycle) {
  ClearGitPath clear;
  TempDir d;
  fs::path first = write_script(d.path() / "one" / "git", "echo 'git version 1'\n");
  fs::path second = write_script(d.path() / "two" / "git", "echo 'git version 2'\n");
  git::set_git_path(first);
  EXPECT_EQ(git::current_program().program, first.string());
  // The same path written differently keeps the resolved program; once the
  // file went away the default runs, and the file back, it runs again.
  git::set_git_path(fs::path(d.str() + "//one/git"));
  // known_program is read with no current_program call in between, so the value seen here was
  // resolved before the path was respelled.
  EXPECT_EQ(git::known_program()->program, first.string());
  // The file is renamed and not deleted, so the same script can be put back a few lines below.
  fs::rename(first, d.path() / "one" / "moved");
  EXPECT_EQ(git::current_program(), git::find_git());
  // Commands fall back in the same way as current_program, so a command built while the file is
  // away still has a program to run.
  EXPECT_EQ(git::base_command().program, git::find_git().program);
  fs::rename(d.path() / "one" / "moved", first);
  EXPECT_EQ(git::current_program().program, first.string());
  fs::rename(first, d.path() / "one" / "moved");
  // Another path resolves again; a path that is no longer a file falls back to the default.
  git::set_git_path(second);
  EXPECT_EQ(git::current_program().program, second.string());
  git::set_git_path(first);
  EXPECT_EQ(git::current_program(), git::find_git());
  // An empty path acts like no setting at all.
  git::set_git_path(fs::path());
  EXPECT_EQ(git::current_program(), git::find_git());
  // A folder is no program either.
  git::set_git_path(d.path() / "one");
  EXPECT_EQ(git::current_program(), git::find_git());
  // A user path inside an installation layout runs the installation's own executable.
  fs::path root = layout(d.path() / "Git", {"mingw64"});
  git::set_git_path(root / "cmd" / "git");
  git::GitProgram inst = git::current_program();
  EXPECT_EQ(inst.program, (root / "mingw64" / "bin" / "git").string());
  EXPECT_EQ(env_of(inst, "MSYSTEM"), "MINGW64");
  // Commands built now use it, with its environment.
  platform::Command cmd = git::base_command();
  EXPECT_EQ(cmd.program, inst.program);
  // The pointer is null when the command has no such override, so it is checked before it is read.
  ASSERT_NE(cmd.env_override("MSYSTEM"), nullptr);
  EXPECT_EQ(*cmd.env_override("MSYSTEM"), "MINGW64");
}

// Each script is wrong in a single way, so each error kind can be traced to one cause. The order
// of the checks shows too: a path that isn't absolute, is a folder or is no regular file gets its
// own kind, and NotGit is left for programs that ran but didn't answer like git.
TEST(GitProgram, CheckGitPath) {
  TempDir d;
  using K = git::GitPathError;
  // The spaces around the answer must be dropped: "  git version 2.39.5  " has to read as
  // "2.39.5".
  fs::path good = write_script(d.path() / "good" / "git", "echo '  git version 2.39.5  '\n");
  // The output is right but the status is 1, so a good answer alone doesn't make the program count
  // as git.
  fs::path exit1 = write_script(d.path() / "exit1" / "git", "echo 'git version 2.39.5'; exit 1\n");
  fs::path other = write_script(d.path() / "other" / "git", "echo 'hello'\n");
  // The words "git version" with nothing after them leave no version to report.
  fs::path bare = write_script(d.path() / "bare" / "git", "echo 'git version '\n");
  // Mode 0644 has no execute bit. The file exists, so the failure comes from starting it and not
  // from looking for it.
  fs::path noexec = write_script(d.path() / "noexec" / "git", "echo 'git version 1'\n", 0644);
  fs::path stderr_only = write_script(d.path() / "err" / "git", "echo 'git version 1' >&2\n");

  EXPECT_EQ(git::check_git_path(good.string()), (git::GitVersion{good.string(), "2.39.5"}));
  EXPECT_EQ(git::check_git_path("relative/git").error().kind, K::NotFullPath);
  EXPECT_EQ(git::check_git_path("").error().kind, K::NotFullPath);
  EXPECT_EQ(git::check_git_path(d.str()).error().kind, K::Folder);
  EXPECT_EQ(git::check_git_path((d.path() / "missing").string()).error().kind, K::Missing);
  // /dev/null exists but is a device and not a regular file, which is reported like a missing one.
  EXPECT_EQ(git::check_git_path("/dev/null").error().kind, K::Missing);
  EXPECT_EQ(git::check_git_path(exit1.string()).error().kind, K::NotGit);
  EXPECT_EQ(git::check_git_path(other.string()).error().kind, K::NotGit);
  EXPECT_EQ(git::check_git_path(bare.string()).error().kind, K::NotGit);
  EXPECT_EQ(git::check_git_path(stderr_only.string()).error().kind, K::NotGit);
  auto wont = git::check_git_path(noexec.string());
  ASSERT_FALSE(wont);
  // The expected text comes from strerror, since the wording of system errors differs between
  // platforms.
  EXPECT_EQ(wont.error(), (git::GitPathError{K::WontRun, std::strerror(EACCES)}));

  // In an installation layout the probe reports the fitted executable.
  fs::path root = layout(d.path() / "Git", {"mingw64"});
  auto fitted = git::check_git_path((root / "cmd" / "git").string());
  ASSERT_TRUE(fitted);
  EXPECT_EQ(fitted->program, (root / "mingw64" / "bin" / "git").string());
  EXPECT_EQ(fitted->version, "2.45.1.windows.1");
}

// Calls the probe directly with a ready program, so there is no path check before it: a missing
// file shows up as a failure to start (ENOENT), where check_git_path reports Missing.
TEST(GitProgram, ProbeGit) {
  auto missing = git::probe_git(git::GitProgram{"/nonexistent/bin/git", {}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), (git::GitPathError{git::GitPathError::WontRun, std::strerror(ENOENT)}));
  // The program's extra environment is set for the probe.
  TempDir d;
  // The script prints the variable as its version, so "7.7" can come back only if the environment
  // reached the process. The double quotes let the shell expand it.
  fs::path env_git = write_script(d.path() / "git", "echo \"git version $VT_PROBE\"\n");
  auto r = git::probe_git(git::GitProgram{env_git.string(), {{"VT_PROBE", "7.7"}}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->version, "7.7");
  auto real = git::probe_git(git::find_git());
  ASSERT_TRUE(real);
  // This ties the test to an installed git of major version 2.
  EXPECT_TRUE(real->version.starts_with("2.")) << real->version;
}

// A program that never ends (nor does what it started, which holds its
// output open) is killed after the time limit and reported as such, so a
// check of it ends.
TEST(GitProgram, ProbeOfAProgramThatNeverEndsIsStopped) {
  TempDir d;
  // The background sleep inherits the script's output. Killing just the shell would leave that
  // output open, and a reader waiting for its end would go on waiting.
  fs::path hang = write_script(d.path() / "git", "sleep 60 &\nsleep 60\n");
  // The thread is detached and may outlive this test if the wait below fails. It therefore shares
  // ownership of the promise and holds its own copy of the path, and touches no local of the test.
  auto done = std::make_shared<std::promise<std::expected<git::GitVersion, git::GitPathError>>>();
  auto result = done->get_future();
  // Taken before the thread starts, so the measured time can't come out shorter than the probe's
  // own wait.
  auto started = std::chrono::steady_clock::now();
  std::thread([done, hang] { done->set_value(git::probe_git(git::GitProgram{hang.string(), {}})); }).detach();
  // The 20 seconds are slack for stopping the processes on a busy machine. Waiting on the future
  // makes a stuck probe a failed test and not a hung one.
  ASSERT_EQ(result.wait_for(git::PROBE_TIME_LIMIT + std::chrono::seconds(20)), std::future_status::ready)
      << "the probe is still waiting for the program";
  auto r = result.get();
  EXPECT_GE(std::chrono::steady_clock::now() - started, git::PROBE_TIME_LIMIT);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, git::GitPathError::TimedOut);
  // Through the typed-path check too.
  auto typed = git::check_git_path(hang.string());
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error().kind, git::GitPathError::TimedOut);
}

// A script that exits with 3 stands for a git that starts but doesn't work; clearing the setting
// must bring back the default at once.
TEST(GitProgram, GitRunsFollowsTheCurrentProgram) {
  ClearGitPath clear;
  TempDir d;
  fs::path failing = write_script(d.path() / "git", "exit 3\n");
  git::set_git_path(failing);
  EXPECT_FALSE(git::git_runs());
  git::set_git_path(std::nullopt);
  EXPECT_TRUE(git::git_runs());
}

}  // namespace

namespace {

// Four threads build commands while this one switches the setting 300 times. Whatever the timing,
// a reader may see the default or the user's program, but nothing else, such as an empty or
// half-changed path.
TEST(GitProgram, SettingChangesWhileOtherThreadsBuildCommands) {
  ClearGitPath clear;
  TempDir d;
  fs::path user = write_script(d.path() / "git", "echo 'git version 1'\n");
  const std::string def = git::find_git().program;
  std::atomic<bool> stop{false};
  std::atomic<int> odd{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    // Capturing by reference is sound because the threads are joined before these locals go away.
    readers.emplace_back([&] {
      while (!stop.load()) {
        std::string p = git::base_command().program;
        // Readers count unexpected values and leave the check to the main thread, after the join.
        if (p != def && p != user.string()) odd.fetch_add(1);
      }
    });
  }
  // Even steps clear the setting and odd ones set the user's path, so the last step, 299, leaves
  // it set and ClearGitPath has to clear it.
  for (int i = 0; i < 300; ++i) git::set_git_path(i % 2 ? std::optional<fs::path>(user) : std::nullopt);
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(odd.load(), 0);
}

}  // namespace

// Setting a path doesn't resolve it: known_program stays empty until current_program has done the
// lookup, and then gives the same value.
TEST(GitProgram, KnownProgramIsOnlyAResolvedOne) {
  ClearGitPath clear;
  TempDir d;
  fs::path user = write_script(d.path() / "git", "echo 'git version 1'\n");
  git::set_git_path(user);
  EXPECT_EQ(git::known_program(), std::nullopt);
  git::GitProgram resolved = git::current_program();
  EXPECT_EQ(git::known_program(), resolved);
}

// The first open of a setting asks the plain program while the setting's own
// is looked up: with another program found, the open is asked of that one.
TEST(GitProgram, AnOpenBeforeTheLookupAsksTheProgramFound) {
  ClearGitPath clear;
  testing_support::TempRepo repo;
  TempDir d;
  const fs::path calls = d.path() / "calls";
  // The script logs its arguments and then hands over to the git on PATH. Its own folder is not on
  // PATH, so it doesn't call itself.
  fs::path user = write_script(d.path() / "bin" / "git", "echo \"$@\" >> '" + calls.string() + "'\nexec git \"$@\"\n");
  git::set_git_path(user);
  // The test is about the state before the lookup, so it first makes sure that nothing has been
  // resolved yet.
  ASSERT_EQ(git::known_program(), std::nullopt);
  auto opened = git::Repo::open(repo.path());
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_EQ(opened->top, fs::canonical(repo.path()));
  ASSERT_TRUE(git::known_program());
  EXPECT_EQ(git::known_program()->program, user.string());
  // The log is the proof that the open's own query went through the user's script; a correct top
  // folder alone could have come from the default git.
  EXPECT_NE(testing_support::read_file(calls).find("rev-parse --show-toplevel --absolute-git-dir --git-common-dir"),
            std::string::npos);
}
