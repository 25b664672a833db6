// The real vantrel-app at start-up: a copy in a folder that scripts/install
// marked clears what an earlier update moved aside (the files its list
// names); a copy elsewhere touches nothing.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "platform/process.h"
#include "testing/temp_repo.h"
#include "testing/x_session.h"
#include "updater/install.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::write_file;

std::vector<std::string> names_below(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (!it->is_directory()) out.push_back(it->path().lexically_relative(dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

// The program in a folder of its own: a hard link when the folder is on the
// build's file system, else a copy.
void place_program(const fs::path& folder) {
  fs::create_directories(folder);
  std::error_code ec;
  fs::create_hard_link(VANTREL_APP_EXE, folder / "vantrel-app", ec);
  if (ec) fs::copy_file(VANTREL_APP_EXE, folder / "vantrel-app");
}

// Starts the copy, waits for its first frame, and quits it.
void run_once(const fs::path& program, const TempDir& config) {
  platform::Command cmd((program / "vantrel-app").string());
  fs::path bounds = config.path() / "bounds.txt";
  std::error_code ec;
  fs::remove(bounds, ec);  // an earlier run's
  cmd.set_env("VANTREL_CONFIG_DIR", config.str());
  cmd.set_env("VANTREL_TEST_BOUNDS", bounds.string());
  cmd.set_env("QT_QPA_PLATFORM", "offscreen");
  cmd.out = cmd.err = platform::Stdio::Null;
  auto child = platform::spawn(cmd);
  ASSERT_TRUE(child);
  EXPECT_TRUE(app_testing::wait_for([&] { return !app_testing::read_bounds(bounds).empty(); }))
      << "the window drew no frame";
  auto status = app_testing::stop(*child, SIGTERM);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0) << program << " ended by signal " << status->signal;
}

TEST(UpdaterStart, AMarkedInstallFolderIsClearedOfReplacedFiles) {
  // Beside the build, so that the program can be linked rather than copied.
  TempDir config;
  fs::path root = fs::path(VANTREL_APP_EXE).parent_path() / ("updater-e2e-" + std::to_string(::getpid()));
  struct Cleanup {
    fs::path p;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } cleanup{root};
  fs::path marked = root / "marked", plain = root / "plain";
  for (const fs::path& folder : {marked, plain}) {
    place_program(folder);
    write_file(folder / "vantrel-app.old", "replaced program");
    write_file(folder / "lib" / "part.so.2.old", "replaced part");
    write_file(folder / "notes.OLD", "not ours");
    write_file(folder / ".old", "no extension");
    // Named like a replaced file, but no update put it there.
    write_file(folder / "lib" / "mine.old", "a person's file");
    ASSERT_TRUE(updater::write_replaced_list(folder, {"vantrel-app.old", "lib/part.so.2.old"}));
  }
  write_file(marked / ".vantrel-install", "");

  run_once(marked, config);
  EXPECT_EQ(names_below(marked),
            (std::vector<std::string>{".old", ".vantrel-install", "lib/mine.old", "notes.OLD", "vantrel-app"}));
  run_once(plain, config);
  EXPECT_EQ(names_below(plain), (std::vector<std::string>{".old", ".vantrel-replaced", "lib/mine.old", "lib/part.so.2.old",
                                                          "notes.OLD", "vantrel-app", "vantrel-app.old"}));
}

}  // namespace
