#include "main/housekeeping.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "testing/temp_repo.h"
#include "updater/files.h"
#include "updater/install.h"

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

std::vector<std::string> names_under(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(dir)) out.push_back(e.path().lexically_relative(dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Housekeeping, OldFileNames) {
  struct Case {
    const char* name;
    bool old;
  } cases[] = {{"app.exe.old", true}, {"x.old", true},   {".old", false},      {"a.OLD", false},
               {"a.old.txt", false},  {"old", false},    {"a.old ", false},    {"..old", true}};
  for (auto& c : cases) EXPECT_EQ(app_main::is_old_file_name(c.name), c.old) << c.name;
}

// In a marked folder the files that the updater listed as moved aside go, and
// nothing else: other files named like them stay, a listed name that is not
// one of an old file stays, links are neither followed nor deleted through,
// so nothing outside the folder is touched, and listed folders stay.
TEST(Housekeeping, DeletesTheListedOldFilesInAMarkedFolderOnly) {
  TempDir root;
  fs::path program = root.path() / "program", outside = root.path() / "outside";
  write_file(program / ".vantrel-install", "");
  write_file(program / "app.dll.old", "x");
  write_file(program / "sub" / "x.old", "x");
  write_file(program / "mine.old", "a person's file");
  write_file(program / "sub" / "theirs.old", "a person's file");
  write_file(program / ".old", "x");
  write_file(program / "a.OLD", "x");
  write_file(program / "vantrel-app", "x");
  write_file(program / "folder.old" / "inside", "x");
  write_file(outside / "victim.old", "x");
  write_file(outside / "target", "x");
  fs::create_directory_symlink(outside, program / "linked");
  fs::create_symlink(outside / "target", program / "link.old");
  ASSERT_TRUE(updater::write_replaced_list(
      program, {"app.dll.old", "sub/x.old", "link.old", "linked/victim.old", "vantrel-app", "folder.old", "gone.old"}));
  // Paths that leave the folder are never read from the list.
  write_file(program / updater::REPLACED_LIST_NAME,
             read_file(program / updater::REPLACED_LIST_NAME) + "../outside/victim.old\n" + (outside / "victim.old").string() +
                 "\n");

  EXPECT_EQ(app_main::install_folder_housekeeping(program), app_main::InstallKind::InstallerWritable);
  EXPECT_EQ(names_under(program),
            (std::vector<std::string>{".old", ".vantrel-install", "a.OLD", "folder.old", "folder.old/inside", "linked",
                                      "mine.old", "sub", "sub/theirs.old", "vantrel-app"}));
  EXPECT_TRUE(fs::exists(outside / "victim.old"));
  EXPECT_TRUE(fs::exists(outside / "target"));
}

TEST(Housekeeping, WithoutTheMarkerNothingIsWrittenOrDeleted) {
  TempDir program;
  write_file(program.path() / "app.old", "x");
  fs::create_directory(program.path() / ".vantrel-install");  // a folder does not count
  EXPECT_EQ(app_main::install_folder_housekeeping(program.path()), app_main::InstallKind::Other);
  EXPECT_EQ(names_under(program.path()), (std::vector<std::string>{".vantrel-install", "app.old"}));
}

TEST(UpdaterFiles, ListsEveryRegularFileAtAnyDepth) {
  TempDir dir;
  write_file(dir.path() / "a", "");
  write_file(dir.path() / "b" / "c" / "d", "");
  fs::create_directory(dir.path() / "empty");
  auto files = updater::list_files(dir.path());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<fs::path>{dir.path() / "a", dir.path() / "b" / "c" / "d"}));
  EXPECT_TRUE(updater::list_files(dir.path() / "missing").empty());
}

}  // namespace
