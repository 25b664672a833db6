// Installing an unpacked update into an install copy: backups, rollback, and
// the next start's housekeeping.
#include "updater/install.h"

#include <gtest/gtest.h>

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

}  // namespace
