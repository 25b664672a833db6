// Installing an unpacked update into an install copy: backups, rollback, and
// the next start's housekeeping.
#include "updater/install.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "main/housekeeping.h"
#include "testing/temp_repo.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

std::vector<std::string> names_below(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path().lexically_relative(dir).string() + (it->is_symlink() ? "@" : it->is_directory() ? "/" : ""));
  std::sort(out.begin(), out.end());
  return out;
}

TEST(UpdaterInstall, BackupsThenTheNextStartClearsThem) {
  TempDir dir;
  fs::path program = dir.path() / "program", root = dir.path() / "update" / "pkg";
  write_file(program / ".vantrel-install", "");
  write_file(program / "vantrel-app", "old app");
  write_file(program / "lib" / "x.so", "old lib");
  write_file(program / "notes.txt", "mine");
  // Taken, and deletable: reused.
  write_file(program / "vantrel-app.old", "from an earlier update");
  write_file(root / "vantrel-app", "new app");
  write_file(root / "lib" / "x.so", "new lib");
  write_file(root / "share" / "new.txt", "only in the new version");

  auto r = updater::install_files(root, program);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(read_file(program / "vantrel-app"), "new app");
  EXPECT_EQ(read_file(program / "vantrel-app.old"), "old app");
  EXPECT_EQ(read_file(program / "lib" / "x.so"), "new lib");
  EXPECT_EQ(read_file(program / "lib" / "x.so.old"), "old lib");
  EXPECT_EQ(read_file(program / "share" / "new.txt"), "only in the new version");
  EXPECT_EQ(read_file(program / "notes.txt"), "mine");

  // The next start of the install copy deletes what was moved aside and
  // nothing else.
  EXPECT_EQ(app_main::install_folder_housekeeping(program), app_main::InstallKind::InstallerWritable);
  EXPECT_EQ(names_below(program), (std::vector<std::string>{".vantrel-install", "lib/", "lib/x.so", "notes.txt", "share/",
                                                            "share/new.txt", "vantrel-app"}));
}

// A failure on a later file undoes the earlier ones: new files deleted, the
// old ones back at their names, unrelated files untouched.
TEST(UpdaterInstall, RollbackOnFailure) {
  TempDir dir;
  fs::path program = dir.path() / "program", root = dir.path() / "update" / "pkg";
  write_file(program / "a", "old a");
  write_file(program / "b", "old b");
  write_file(program / "keep", "mine");
  write_file(root / "a", "new a");
  write_file(root / "b", "new b");
  write_file(root / "fresh", "new only");
  // The third target's parent is a file, so its folder cannot be made.
  write_file(program / "blocker", "a file in the way");
  write_file(root / "blocker" / "c", "new c");
  auto r = updater::install_files(root, program);
  ASSERT_FALSE(r);
  EXPECT_EQ(names_below(program), (std::vector<std::string>{"a", "b", "blocker", "keep"}));
  EXPECT_EQ(read_file(program / "a"), "old a");
  EXPECT_EQ(read_file(program / "b"), "old b");
  EXPECT_EQ(read_file(program / "blocker"), "a file in the way");
}

// A dangling link at a target is moved aside as the link itself and comes
// back as a link on rollback.
TEST(UpdaterInstall, DanglingLinksAreBackedUpAsLinks) {
  TempDir dir;
  fs::path program = dir.path() / "program", root = dir.path() / "update" / "pkg";
  fs::create_directories(program);
  fs::create_symlink("missing-target", program / "plugin");
  write_file(root / "plugin", "new plugin");
  ASSERT_TRUE(updater::install_files(root, program));
  EXPECT_EQ(read_file(program / "plugin"), "new plugin");
  ASSERT_TRUE(fs::is_symlink(program / "plugin.old"));
  EXPECT_EQ(fs::read_symlink(program / "plugin.old"), "missing-target");

  // Rollback: the link is put back.
  TempDir dir2;
  fs::path program2 = dir2.path() / "program", root2 = dir2.path() / "update" / "pkg";
  fs::create_directories(program2);
  fs::create_symlink("missing-target", program2 / "plugin");
  write_file(program2 / "zblocker", "file");
  write_file(root2 / "plugin", "new plugin");
  write_file(root2 / "zblocker" / "c", "new c");
  ASSERT_FALSE(updater::install_files(root2, program2));
  ASSERT_TRUE(fs::is_symlink(program2 / "plugin"));
  EXPECT_EQ(fs::read_symlink(program2 / "plugin"), "missing-target");
  EXPECT_FALSE(fs::exists(fs::symlink_status(program2 / "plugin.old")));
}

TEST(UpdaterInstall, MoveAndCopyTrees) {
  TempDir dir;
  write_file(dir.path() / "src" / "a" / "b", "deep");
  write_file(dir.path() / "src" / "c", "top");
  ASSERT_TRUE(updater::copy_tree(dir.path() / "src", dir.path() / "copy"));
  EXPECT_EQ(read_file(dir.path() / "copy" / "a" / "b"), "deep");
  ASSERT_TRUE(updater::move_path(dir.path() / "src", dir.path() / "moved"));
  EXPECT_FALSE(fs::exists(dir.path() / "src"));
  EXPECT_EQ(read_file(dir.path() / "moved" / "c"), "top");
  auto missing = updater::move_path(dir.path() / "nothing", dir.path() / "x");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().to_string().starts_with("couldn't move ")) << missing.error().to_string();
}

// Installs stopped partway: at every step, by a real process killed there or
// by a failure there, and what the next start makes of it.
namespace stopped {

using updater::testing::InstallStep;

// The program folder of an install copy before the update, and the unpacked
// update: four files, the program's the last and long enough to be copied in
// several pieces.
struct Layout {
  TempDir dir;
  fs::path program = dir.path() / "program";
  fs::path root = dir.path() / "update" / "pkg";
  std::string old_app = "old app" + std::string(700'000, 'o');
  std::string new_app = std::string(900'000, 'n') + "new app";

  Layout() {
    write_file(program / ".vantrel-install", "");
    write_file(program / "a", "old a");
    write_file(program / "lib" / "part.so", "old part");
    write_file(program / "vantrel-app", old_app);
    fs::permissions(program / "vantrel-app", fs::perms::owner_all);
    // Named like a replaced file but the person's own: never deleted.
    write_file(program / "notes.old", "mine");
    write_update(root);
  }

  // The unpacked update (an install takes its files).
  void write_update(const fs::path& into) const {
    write_file(into / "a", "new a");
    write_file(into / "lib" / "part.so", "new part");
    // Spaces and a per cent sign in a name, for the journal's and the list's
    // escapes.
    write_file(into / "share" / "read me%.txt", "new only");
    write_file(into / "vantrel-app", new_app);
    fs::permissions(into / "vantrel-app", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }

  // The folder as before the update (the folder the install made for its new
  // file stays, empty).
  void expect_old() const {
    auto names = names_below(program);
    std::erase(names, "share/");
    EXPECT_EQ(names, (std::vector<std::string>{".vantrel-install", "a", "lib/", "lib/part.so", "notes.old", "vantrel-app"}));
    EXPECT_EQ(read_file(program / "a"), "old a");
    EXPECT_EQ(read_file(program / "lib" / "part.so"), "old part");
    EXPECT_EQ(read_file(program / "vantrel-app"), old_app);
  }
  // The folder with the update in and what it moved aside gone.
  void expect_new() const {
    EXPECT_EQ(names_below(program),
              (std::vector<std::string>{".vantrel-install", "a", "lib/", "lib/part.so", "notes.old", "share/",
                                        "share/read me%.txt", "vantrel-app"}));
    EXPECT_EQ(read_file(program / "a"), "new a");
    EXPECT_EQ(read_file(program / "lib" / "part.so"), "new part");
    EXPECT_EQ(read_file(program / "share" / "read me%.txt"), "new only");
    EXPECT_EQ(read_file(program / "vantrel-app"), new_app);
    EXPECT_EQ(fs::status(program / "vantrel-app").permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }
};

constexpr std::size_t APP = 3;  // the program's index in path order

struct StopAt {
  InstallStep step;
  std::size_t file;
  int times = 1;  // stops at this visit of the step (for pieces of a copy)
};

// Runs the install in a child process that kills itself with SIGKILL when it
// comes to the step; the child's wait status.
int install_killed_at(const Layout& l, StopAt at, bool copy) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(30);  // the child's own deadline
    updater::testing::force_copy(copy);
    int seen = 0;
    updater::testing::set_install_hook([&](InstallStep s, std::size_t i) {
      if (s == at.step && i == at.file && ++seen == at.times) ::raise(SIGKILL);
      return true;
    });
    auto r = updater::install_files(l.root, l.program);
    ::_exit(r ? 0 : 1);
  }
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "the install did not end";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status;
}

struct HookReset {
  ~HookReset() {
    updater::testing::set_install_hook(nullptr);
    updater::testing::force_copy(false);
  }
};

std::string step_name(InstallStep s) {
  switch (s) {
    case InstallStep::Stage: return "stage";
    case InstallStep::Chunk: return "chunk";
    case InstallStep::Aside: return "aside";
    case InstallStep::MoveIn: return "move-in";
    case InstallStep::Finish: return "finish";
  }
  return "?";
}

// A kill anywhere leaves a folder that the next start turns into the old
// version whole or the new one whole, and only then deletes what the update
// moved aside: before the new files are all beside their targets the
// install is undone, afterwards it is finished.
TEST(UpdaterInstallKilled, TheNextStartFinishesOrUndoesIt) {
  struct Case {
    StopAt at;
    bool copy;
    bool finished;
  } cases[] = {
      {{InstallStep::Stage, 0}, false, false},
      {{InstallStep::Stage, 2}, false, false},
      // Halfway through copying the program, as from another file system.
      {{InstallStep::Chunk, APP, 2}, true, false},
      {{InstallStep::Stage, APP}, true, false},
      {{InstallStep::Aside, 0}, false, true},
      {{InstallStep::Aside, 1}, true, true},
      // The program moved aside and the new one not yet at its name.
      {{InstallStep::MoveIn, APP}, false, true},
      {{InstallStep::MoveIn, APP}, true, true},
      {{InstallStep::Finish, 4}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(step_name(c.at.step) + " " + std::to_string(c.at.file) + (c.copy ? " copying" : ""));
    Layout l;
    int status = install_killed_at(l, c.at, c.copy);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    EXPECT_TRUE(fs::exists(l.program / updater::JOURNAL_NAME));
    // Whatever the kill left, the program is there, whole, the old one or
    // the new one.
    ASSERT_TRUE(fs::exists(l.program / "vantrel-app"));
    std::string app = read_file(l.program / "vantrel-app");
    EXPECT_TRUE(app == l.old_app || app == l.new_app) << app.size() << " bytes";

    EXPECT_EQ(app_main::install_folder_housekeeping(l.program), app_main::InstallKind::InstallerWritable);
    if (c.finished) l.expect_new();
    else l.expect_old();
    // And an install still goes through afterwards.
    if (!c.finished) {
      fs::path again = l.dir.path() / "again" / "pkg";
      l.write_update(again);
      ASSERT_TRUE(updater::install_files(again, l.program));
      EXPECT_EQ(app_main::install_folder_housekeeping(l.program), app_main::InstallKind::InstallerWritable);
      l.expect_new();
    }
  }
}

// A copied program is written beside its target and swapped in whole: while
// it is copied the old one stays complete at its name.
TEST(UpdaterInstallKilled, ACopyNeverWritesOverTheProgram) {
  HookReset reset;
  Layout l;
  updater::testing::force_copy(true);
  int pieces = 0;
  std::string seen;
  updater::testing::set_install_hook([&](InstallStep s, std::size_t i) {
    if (s == InstallStep::Chunk && i == APP && ++pieces == 2) seen = read_file(l.program / "vantrel-app");
    return true;
  });
  ASSERT_TRUE(updater::install_files(l.root, l.program));
  EXPECT_GE(pieces, 2);
  EXPECT_EQ(seen, l.old_app);
  EXPECT_EQ(read_file(l.program / "vantrel-app"), l.new_app);
  EXPECT_EQ(read_file(l.program / "vantrel-app.old"), l.old_app);
  EXPECT_FALSE(fs::exists(l.program / updater::JOURNAL_NAME));
  EXPECT_EQ(app_main::install_folder_housekeeping(l.program), app_main::InstallKind::InstallerWritable);
  l.expect_new();
}

// A failure at any step undoes the install at once: the folder is as it was,
// with no journal and no half-made file left.
TEST(UpdaterInstallFailed, AtEveryStepTheFolderIsAsItWas) {
  HookReset reset;
  StopAt steps[] = {
      {InstallStep::Stage, 0},  {InstallStep::Stage, APP},  {InstallStep::Chunk, APP, 2},
      {InstallStep::Aside, 0},  {InstallStep::Aside, 1},    {InstallStep::MoveIn, 0},
      {InstallStep::MoveIn, 2}, {InstallStep::MoveIn, APP},
  };
  for (bool copy : {false, true}) {
    for (const StopAt& at : steps) {
      SCOPED_TRACE(step_name(at.step) + " " + std::to_string(at.file) + (copy ? " copying" : ""));
      Layout l;
      // A dangling link at a target goes aside as the link and comes back.
      fs::create_symlink("missing-target", l.program / "plugin");
      write_file(l.root / "plugin", "new plugin");
      updater::testing::force_copy(copy);
      int seen = 0;
      // "plugin" comes after "lib/part.so": the program's index moves by one.
      std::size_t file = at.file == APP ? APP + 1 : at.file;
      updater::testing::set_install_hook(
          [&](InstallStep s, std::size_t i) { return !(s == at.step && i == file && ++seen == at.times); });
      auto r = updater::install_files(l.root, l.program);
      if (at.step == InstallStep::Chunk && !copy) {
        EXPECT_TRUE(r);  // nothing is copied
        continue;
      }
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().to_string().find("stopped at this step"), std::string::npos) << r.error().to_string();
      ASSERT_TRUE(fs::is_symlink(l.program / "plugin"));
      EXPECT_EQ(fs::read_symlink(l.program / "plugin"), "missing-target");
      fs::remove(l.program / "plugin");
      l.expect_old();
    }
  }
}

// What an update moves aside is listed, and the next start deletes exactly
// that: never a file of the same kind of name that the update did not make.
TEST(UpdaterInstall, TheReplacedListNamesWhatWasMovedAside) {
  Layout l;
  write_file(l.program / "lib" / "part.so.old", "left by an earlier update");
  ASSERT_TRUE(updater::install_files(l.root, l.program));
  auto listed = updater::read_replaced_list(l.program);
  std::sort(listed.begin(), listed.end());
  // part.so.old was taken and could be deleted: it holds this backup now.
  EXPECT_EQ(listed, (std::vector<fs::path>{"a.old", "lib/part.so.old", "vantrel-app.old"}));
  EXPECT_EQ(read_file(l.program / "lib" / "part.so.old"), "old part");
  EXPECT_EQ(read_file(l.program / "notes.old"), "mine");

  // A second update before a start: the list holds both installs' files, and
  // a name that now holds an installed file is no longer listed.
  fs::path root2 = l.dir.path() / "update2" / "pkg";
  write_file(root2 / "a", "newer a");
  write_file(root2 / "vantrel-app.old", "a file of the update that is named so");
  ASSERT_TRUE(updater::install_files(root2, l.program));
  listed = updater::read_replaced_list(l.program);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<fs::path>{"a.old", "lib/part.so.old", "vantrel-app.old.old"}));
  EXPECT_EQ(read_file(l.program / "a.old"), "new a");
  EXPECT_EQ(read_file(l.program / "vantrel-app.old.old"), l.old_app);

  EXPECT_EQ(app_main::install_folder_housekeeping(l.program), app_main::InstallKind::InstallerWritable);
  EXPECT_EQ(names_below(l.program),
            (std::vector<std::string>{".vantrel-install", "a", "lib/", "lib/part.so", "notes.old", "share/",
                                      "share/read me%.txt", "vantrel-app", "vantrel-app.old"}));
}

// A journal that can't be read: nothing is deleted and the copy does not
// update itself; an install refuses to start over it.
TEST(UpdaterInstall, AnUnreadableJournalKeepsEverything) {
  Layout l;
  write_file(l.program / "vantrel-app.old", "the program before");
  ASSERT_TRUE(updater::write_replaced_list(l.program, {"vantrel-app.old"}));
  write_file(l.program / updater::JOURNAL_NAME, "vantrel update journal 1\nmoving\n../../escape x\n");
  EXPECT_EQ(app_main::install_folder_housekeeping(l.program), app_main::InstallKind::Other);
  EXPECT_EQ(read_file(l.program / "vantrel-app.old"), "the program before");
  auto r = updater::install_files(l.root, l.program);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "an earlier update of " + l.program.string() + " is unfinished");
  EXPECT_EQ(read_file(l.program / "vantrel-app"), l.old_app);
}

}  // namespace stopped

}  // namespace
