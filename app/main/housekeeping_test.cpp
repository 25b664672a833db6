#include "main/housekeeping.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "testing/temp_repo.h"
#include "updater/files.h"

namespace fs = std::filesystem;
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

// In a marked folder the files an update moved aside go; links are neither
// followed nor deleted through, so nothing outside the folder is touched.
TEST(Housekeeping, DeletesOldFilesInAMarkedFolderOnly) {
  TempDir root;
  fs::path program = root.path() / "program", outside = root.path() / "outside";
  write_file(program / ".vantrel-install", "");
  write_file(program / "app.dll.old", "x");
  write_file(program / "sub" / "x.old", "x");
  write_file(program / ".old", "x");
  write_file(program / "a.OLD", "x");
  write_file(program / "vantrel-app", "x");
  write_file(outside / "victim.old", "x");
  write_file(outside / "target", "x");
  fs::create_directory_symlink(outside, program / "linked");
  fs::create_symlink(outside / "target", program / "link.old");

  EXPECT_EQ(app_main::install_folder_housekeeping(program), app_main::InstallKind::InstallerWritable);
  EXPECT_EQ(names_under(program), (std::vector<std::string>{".old", ".vantrel-install", "a.OLD", "link.old", "linked",
                                                            "sub", "vantrel-app"}));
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
