// scripts/install gives the app a program folder of its own: a new or empty
// folder, or one it made before, is marked as an install; a folder that
// holds anything else is refused and left as it was. The script runs from a
// copy in a folder laid out like the source tree, whose build step does
// nothing and whose "built" programs are small files.

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/process.h"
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
    out.push_back(it->path().lexically_relative(dir).string() + (it->is_directory() ? "/" : ""));
  std::sort(out.begin(), out.end());
  return out;
}

class InstallScript : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path tree = dir.path() / "tree";
  fs::path bin = dir.path() / "bin";

  InstallScript() {
    fs::create_directories(tree / "scripts");
    fs::copy_file(fs::path(VANTREL_APP_SOURCE_DIR) / ".." / "scripts" / "install", tree / "scripts" / "install");
    write_file(tree / "scripts" / "build", "#!/bin/sh\nexit 0\n");
    fs::permissions(tree / "scripts" / "build", fs::perms::owner_all);
    write_file(tree / "build" / "cli" / "vantrel", "the new vantrel");
    write_file(tree / "build" / "cli" / "vantrel-app", "the new vantrel-app");
  }

  platform::Output run(const fs::path& program_dir) {
    platform::Command cmd("timeout");
    cmd.arg("-k").arg("5").arg("60").arg("bash").arg((tree / "scripts" / "install").string()).arg(bin.string());
    cmd.set_env("HOME", (dir.path() / "home").string());
    cmd.set_env("VANTREL_PROGRAM_DIR", program_dir.string());
    cmd.set_env("VANTREL_BUILD_DIR", (tree / "build").string());
    cmd.in = platform::Stdio::Null;
    auto out = platform::output(cmd);
    EXPECT_TRUE(out) << out.error().to_string();
    return out ? *out : platform::Output{};
  }
};

TEST_F(InstallScript, MarksANewAnEmptyOrItsOwnFolder) {
  struct Case {
    std::string name;
    std::vector<std::string> files;  // in the folder before; none: no folder
    bool exists;
  } cases[] = {
      {"new", {}, false},
      {"empty", {}, true},
      // An earlier install, updated since, with what its updater leaves.
      {"earlier",
       {"vantrel", "vantrel-app", ".vantrel-install", "vantrel-app.old", "vantrel-app.2.old", "vantrel.old",
        ".vantrel-replaced", ".vantrel-update-journal", ".vantrel-app.vantrel-new", ".vantrel-app.123.tmp"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path program = dir.path() / c.name;
    if (c.exists) fs::create_directories(program);
    for (const std::string& f : c.files) write_file(program / f, "x");
    auto out = run(program);
    ASSERT_EQ(out.status.code, 0) << out.err;
    EXPECT_EQ(read_file(program / "vantrel"), "the new vantrel");
    EXPECT_EQ(read_file(program / "vantrel-app"), "the new vantrel-app");
    EXPECT_TRUE(fs::is_regular_file(program / ".vantrel-install"));
    EXPECT_TRUE((fs::status(program / "vantrel-app").permissions() & fs::perms::owner_exec) != fs::perms::none);
    EXPECT_EQ(fs::read_symlink(bin / "vantrel"), program / "vantrel");
    fs::remove(bin / "vantrel");
  }
}

TEST_F(InstallScript, RefusesAFolderThatHoldsOtherFiles) {
  struct Case {
    std::string name;
    std::vector<std::string> files;
    std::vector<std::string> named;  // in the message
  } cases[] = {
      {"notes", {"notes.txt"}, {"notes.txt"}},
      {"home", {".bashrc", "vantrel", "Documents/letter.odt"}, {".bashrc", "Documents"}},
      // Named like what an update moves aside, but not a name of ours.
      {"old", {"vantrel", "vantrel-app", ".vantrel-install", "report.old"}, {"report.old"}},
      {"folder", {"vantrel", "lib/part.so"}, {"lib"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path program = dir.path() / c.name;
    fs::create_directories(program);
    for (const std::string& f : c.files) write_file(program / f, "x");
    auto before = names_below(program);
    auto out = run(program);
    EXPECT_NE(out.status.code, 0);
    std::string first_line = out.err.substr(0, out.err.find('\n'));
    EXPECT_TRUE(first_line.starts_with("scripts/install: " + program.string() + " holds files that are not vantrel's: "))
        << out.err;
    for (const std::string& name : c.named) EXPECT_NE(first_line.find(name), std::string::npos) << name;
    EXPECT_EQ(names_below(program), before);
    for (const std::string& f : c.files) EXPECT_EQ(read_file(program / f), "x") << f;
    EXPECT_FALSE(fs::exists(fs::symlink_status(bin / "vantrel")));
  }

  write_file(dir.path() / "a-file", "x");
  auto out = run(dir.path() / "a-file");
  EXPECT_NE(out.status.code, 0);
  EXPECT_NE(out.err.find(" is not a folder"), std::string::npos) << out.err;
  EXPECT_EQ(read_file(dir.path() / "a-file"), "x");
}

}  // namespace
