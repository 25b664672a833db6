// An update install killed partway, and the next start of the real
// vantrel-app in that program folder: it finishes the install or undoes it
// before it deletes anything the install moved aside.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/process.h"
#include "testing/temp_repo.h"
#include "testing/x_session.h"
#include "updater/install.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
using updater::testing::InstallStep;

std::vector<std::string> names_below(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (!it->is_directory()) out.push_back(it->path().lexically_relative(dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

// Starts the program of the folder, waits for its first frame, and quits it.
void run_once(const fs::path& program, const TempDir& config) {
  platform::Command cmd((program / "vantrel-app").string());
  fs::path bounds = config.path() / "bounds.txt";
  std::error_code ec;
  fs::remove(bounds, ec);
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

// The install in a child process that kills itself at the step; its wait
// status.
int install_killed_at(const fs::path& root, const fs::path& program, InstallStep at, std::size_t file, bool copy) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(30);
    updater::testing::force_copy(copy);
    int pieces = 0;
    updater::testing::set_install_hook([&](InstallStep s, std::size_t i) {
      // A copy is stopped at its second piece, so that half of it is written.
      if (s == at && i == file && (s != InstallStep::Chunk || ++pieces == 2)) ::raise(SIGKILL);
      return true;
    });
    ::_exit(updater::install_files(root, program) ? 0 : 1);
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

TEST(UpdaterInstallStart, TheRealProgramMendsAnInstallKilledPartway) {
  struct Case {
    InstallStep at;
    bool copy;
    bool finished;
  } cases[] = {
      // The new program half copied beside the old one: undone.
      {InstallStep::Chunk, true, false},
      // The new part in, the program about to be replaced: finished.
      {InstallStep::MoveIn, false, true},
  };
  // Beside the build, so that the program can be linked rather than copied.
  fs::path base = fs::path(VANTREL_APP_EXE).parent_path() / ("install-e2e-" + std::to_string(::getpid()));
  struct Cleanup {
    fs::path p;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } cleanup{base};
  // The new version's program is never run: any bytes do, as long as they
  // are copied in more than one piece.
  const std::string new_app = "new program " + std::string(1 << 20, 'n');
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.finished ? "finished" : "undone");
    fs::path program = base / std::to_string(n) / "program", root = base / std::to_string(n) / "update" / "pkg";
    ++n;
    fs::create_directories(program);
    std::error_code ec;
    fs::create_hard_link(VANTREL_APP_EXE, program / "vantrel-app", ec);
    if (ec) fs::copy_file(VANTREL_APP_EXE, program / "vantrel-app");
    write_file(program / ".vantrel-install", "");
    write_file(program / "lib" / "part.so", "old part");
    write_file(program / "lib" / "mine.old", "a person's file");
    write_file(root / "lib" / "part.so", "new part");
    write_file(root / "share" / "notes.txt", "new notes");
    write_file(root / "vantrel-app", new_app);

    int status = install_killed_at(root, program, c.at, 2, c.copy);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    // The old program is still whole at its name: it starts.
    TempDir config;
    run_once(program, config);

    if (c.finished) {
      EXPECT_EQ(names_below(program), (std::vector<std::string>{".vantrel-install", "lib/mine.old", "lib/part.so",
                                                                "share/notes.txt", "vantrel-app"}));
      EXPECT_EQ(read_file(program / "lib" / "part.so"), "new part");
      EXPECT_EQ(read_file(program / "vantrel-app"), new_app);
    } else {
      EXPECT_EQ(names_below(program),
                (std::vector<std::string>{".vantrel-install", "lib/mine.old", "lib/part.so", "vantrel-app"}));
      EXPECT_EQ(read_file(program / "lib" / "part.so"), "old part");
      EXPECT_EQ(fs::file_size(program / "vantrel-app"), fs::file_size(VANTREL_APP_EXE));
    }
  }
}

}  // namespace
