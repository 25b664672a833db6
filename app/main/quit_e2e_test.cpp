// The real vantrel-app program quit while a fetch, a pull or a push waits on a
// remote that never answers, or while an update download waits on a server
// that stalls: the window's close control (through the window manager), the
// quit key and SIGTERM each end the process within 2 s, and no process it
// started is left behind. Killed outright, the program's git and the
// transport git started are ended too.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "testing/live_app.h"
#include "testing/temp_repo.h"
#include "testing/x_session.h"
#include "updater/testing/release_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using app_testing::stop;
using testing_support::TempDir;
using testing_support::write_file;

// One process as /proc shows it.
struct Proc {
  pid_t pid = 0;
  pid_t ppid = 0;
  pid_t pgid = 0;
  char state = '?';
  unsigned long long start = 0;  // clock ticks after boot: tells a reused number apart
  std::string name;
};

std::optional<Proc> read_proc(pid_t pid) {
  // Read through a stream inserter, which takes a process ending meanwhile
  // (its file then fails to read) for an empty text instead of throwing.
  const std::string text = testing_support::read_file("/proc/" + std::to_string(pid) + "/stat");
  auto open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  Proc p;
  p.pid = pid;
  p.name = text.substr(open + 1, close - open - 1);
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  rest >> p.state >> p.ppid >> p.pgid;
  // Fields 6 to 21, then the start time (field 22).
  for (int i = 6; i <= 21 && rest >> field; ++i) {
  }
  rest >> p.start;
  if (!rest) return std::nullopt;
  return p;
}

std::vector<Proc> all_procs() {
  std::vector<Proc> out;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (auto p = read_proc(static_cast<pid_t>(std::stol(name)))) out.push_back(*p);
  }
  return out;
}

// Every living process below `root`, at any depth.
std::vector<Proc> descendants(pid_t root) {
  const std::vector<Proc> procs = all_procs();
  std::vector<Proc> out;
  std::vector<pid_t> parents{root};
  while (!parents.empty()) {
    pid_t parent = parents.back();
    parents.pop_back();
    for (const Proc& p : procs) {
      if (p.ppid != parent || p.state == 'Z') continue;
      out.push_back(p);
      parents.push_back(p.pid);
    }
  }
  return out;
}

// Whether the very process `p` still runs (a zombie has ended).
bool alive(const Proc& p) {
  auto now = read_proc(p.pid);
  return now && now->start == p.start && now->state != 'Z' && now->state != 'X';
}

std::string describe(const std::vector<Proc>& procs) {
  std::string out;
  for (const Proc& p : procs) out += " " + std::to_string(p.pid) + " (" + p.name + ")";
  return out;
}

// How soon a quit ends the program. A sanitized build checks the whole heap
// for leaks on its way out, which takes a few seconds of its own.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::chrono::milliseconds kQuitLimit = 8s;
#else
constexpr std::chrono::milliseconds kQuitLimit = 2s;
#endif

// Polls until `done` or `limit` has passed; the last answer of `done`.
bool within(std::chrono::milliseconds limit, const std::function<bool()>& done) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

enum class Work { Fetch, Pull, Push, BackgroundFetch };
enum class Quit { CloseControl, QuitKey, Term };

const char* name_of(Work w) {
  switch (w) {
    case Work::Fetch: return "fetch";
    case Work::Pull: return "pull";
    case Work::Push: return "push";
    case Work::BackgroundFetch: return "background fetch";
  }
  return "?";
}
const char* name_of(Quit q) {
  switch (q) {
    case Quit::CloseControl: return "the window's close control";
    case Quit::QuitKey: return "the quit key";
    case Quit::Term: return "SIGTERM";
  }
  return "?";
}

// The program started again and again under one X server, and how each run
// ends when it is asked to quit.
class Quitting : public app_testing::LiveApp {
 protected:
  void SetUp() override {
    LiveApp::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!app_testing::window_manager_on_path()) GTEST_SKIP() << "openbox comes with scripts/setup";
  }
  void TearDown() override {
    LiveApp::TearDown();
    // Whatever a failed run left running goes with the test.
    for (const Proc& p : seen_)
      if (alive(p)) ::kill(p.pid, SIGKILL);
  }

  void start_again(const std::vector<fs::path>& repos) {
    exit_.reset();
    app_.reset();
    children_.clear();
    start(repos);
  }
  // The program's processes as they are now, once there are at least `count`.
  void record_children(std::size_t count) {
    ASSERT_TRUE(within(5s, [&] {
      children_ = descendants(app_->pid());
      return children_.size() >= count;
    })) << "the program's processes:" << describe(children_);
    seen_.insert(seen_.end(), children_.begin(), children_.end());
  }

  void ask_to_quit(Quit how) {
    switch (how) {
      case Quit::CloseControl: key("alt+F4"); break;  // the window manager closes the focused window
      case Quit::QuitKey: key("super+q"); break;
      case Quit::Term: ASSERT_EQ(::kill(app_->pid(), SIGTERM), 0); break;
    }
  }

  // Every process the program had started has ended.
  void expect_no_child_left(const std::string& what) {
    std::vector<Proc> left;
    within(kQuitLimit, [&] {
      left.clear();
      for (const Proc& p : children_)
        if (alive(p)) left.push_back(p);
      return left.empty();
    });
    EXPECT_TRUE(left.empty()) << what << ": still running:" << describe(left);
  }

  // Asks the program to quit: it ends within 2 s, as a quit ends it, and
  // leaves nothing behind.
  void expect_quit_at_once(Quit how, const std::string& what) {
    ask_to_quit(how);
    if (HasFatalFailure()) return;
    const bool ended = within(kQuitLimit, [&] { return !running(); });
    EXPECT_TRUE(ended) << what << ": the program still runs " << kQuitLimit.count() << " ms later";
    if (!ended) {
      stop(*app_, SIGKILL);
      return;
    }
    EXPECT_EQ(exit_->code, 0) << what << ": ended by signal " << exit_->signal;
    expect_no_child_left(what);
    EXPECT_FALSE(crash_reported()) << what;
  }

  // How many lines `file` holds (a script appends one each time it starts);
  // 0 while it does not exist.
  static std::size_t lines_in(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return 0;
    std::string text = testing_support::read_file(file);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }
  // Opens the commit box and types `summary` into its Summary field.
  void write_summary(const std::string& summary) {
    ASSERT_TRUE(wait_element("open-composer")) << why("the folded commit box was drawn");
    click(*element("open-composer"));
    ASSERT_TRUE(wait_element("commit-summary")) << why("the commit box opened");
    click(*element("commit-summary"));
    type(summary);
  }

  std::vector<Proc> children_;  // of the current run
  std::vector<Proc> seen_;      // of every run
};

// A repository whose "origin" is reached over ssh, through an ssh command
// that records that it started and then waits for ever: a remote that never
// answers. The branch has an upstream and one commit to push.
class QuitDuringWork : public Quitting {
 protected:
  void SetUp() override {
    Quitting::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const fs::path bare = remote_.path() / "origin.git";
    testing_support::git_in(remote_.path(), {"init", "-q", "--bare", "-b", "main", bare.string()});
    repo_.write("a.txt", "one\n");
    repo_.commit_all("first");
    repo_.git({"branch", "-M", "main"});
    repo_.git({"remote", "add", "origin", bare.string()});
    repo_.git({"push", "-q", "-u", "origin", "main"});
    repo_.write("b.txt", "two\n");
    repo_.commit_all("to push");
    started_ = remote_.path() / "ssh-started";
    const fs::path ssh = remote_.path() / "hung-ssh";
    write_file(ssh, "#!/bin/sh\necho $$ >> " + app_testing::shell_quote(started_.string()) + "\nsleep 1000\n");
    fs::permissions(ssh, fs::perms::owner_all);
    repo_.git({"remote", "set-url", "origin", "ssh://git@example.invalid/origin.git"});
    repo_.git({"config", "core.sshCommand", ssh.string()});
    repo_.git({"config", "ssh.variant", "ssh"});
  }

  std::size_t ssh_starts() const { return lines_in(started_); }

  // Starts the program (again) and the work, and waits until its ssh runs.
  void start_hung(Work work) {
    const std::size_t before = ssh_starts();
    // A fetch, even one that never got an answer, counts as a recent fetch
    // for the background one.
    std::error_code ec;
    fs::remove(repo_.path() / ".git" / "FETCH_HEAD", ec);
    start_again({repo_.path()});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wait_element("sync-ahead")) << why("the sync bar showed the commit to push");
    switch (work) {
      case Work::Fetch: key("ctrl+shift+t"); break;
      case Work::Pull: key("ctrl+shift+p"); break;
      case Work::Push: key("ctrl+p"); break;
      case Work::BackgroundFetch: break;  // the first background check comes 5 s after the start
    }
    ASSERT_TRUE(within(20s, [&] { return ssh_starts() > before; })) << "the " << name_of(work) << " never ran ssh";
    record_children(3);  // git, the ssh command and its sleep
  }

  TempDir remote_;
  fs::path started_;
};

TEST_F(QuitDuringWork, EveryWayOfQuittingEndsTheProgramAndItsChildrenAtOnce) {
  const struct {
    Work work;
    Quit how;
  } cases[] = {
      {Work::Fetch, Quit::CloseControl}, {Work::Pull, Quit::CloseControl}, {Work::Push, Quit::CloseControl},
      {Work::Fetch, Quit::QuitKey},      {Work::Pull, Quit::QuitKey},      {Work::Push, Quit::QuitKey},
      {Work::Fetch, Quit::Term},         {Work::Pull, Quit::Term},         {Work::Push, Quit::Term},
      {Work::BackgroundFetch, Quit::CloseControl},
  };
  for (const auto& c : cases) {
    const std::string what = std::string(name_of(c.how)) + " during a " + name_of(c.work);
    SCOPED_TRACE(what);
    start_hung(c.work);
    if (HasFatalFailure()) return;
    expect_quit_at_once(c.how, what);
    if (HasFatalFailure()) return;
  }
}

TEST_F(QuitDuringWork, KilledOutrightItsGitAndSshEndToo) {
  for (Work work : {Work::Fetch, Work::Push}) {
    SCOPED_TRACE(name_of(work));
    start_hung(work);
    if (HasFatalFailure()) return;
    ASSERT_EQ(::kill(app_->pid(), SIGKILL), 0);
    ASSERT_TRUE(within(5s, [&] { return !running(); }));
    expect_no_child_left(std::string("a kill during a ") + name_of(work));
  }
}

// Closing the tab (its close key) during a fetch of a remote that never
// answers ends that fetch's git and ssh at once, a fetch started by hand or
// the background one; the program goes on without the tab.
TEST_F(QuitDuringWork, ClosingTheTabEndsItsFetchAndItsChildren) {
  for (Work work : {Work::Fetch, Work::BackgroundFetch}) {
    const std::string what = std::string("closing the tab during a ") + name_of(work);
    SCOPED_TRACE(what);
    start_hung(work);
    if (HasFatalFailure()) return;
    key("ctrl+w");
    ASSERT_TRUE(within(5s, [&] {
      auto state = nlohmann::json::parse(testing_support::read_file(config_.path() / "state.json"), nullptr, false);
      return state.is_object() && state.contains("repos") && state["repos"].empty();
    })) << what << ": the tab stayed open";
    expect_no_child_left(what);
    EXPECT_TRUE(running()) << what;
    stop(*app_, SIGTERM);
    ASSERT_TRUE(within(5s, [&] { return !running(); }));
  }
}

// A copy of the program that updates itself (its folder is marked as our
// install), checking a release on 127.0.0.1 whose archive never comes: the
// server sends the headers and then nothing.
class QuitDuringDownload : public Quitting {
 protected:
  void SetUp() override {
    Quitting::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!app_testing::on_path("minisign")) GTEST_SKIP() << "minisign comes with scripts/setup";
    // Beside the build, so that the program can be linked rather than copied.
    folder_ = fs::path(VANTREL_APP_EXE).parent_path() / ("quit-e2e-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
    std::error_code ec;
    fs::create_hard_link(VANTREL_APP_EXE, folder_ / "vantrel-app", ec);
    if (ec) fs::copy_file(VANTREL_APP_EXE, folder_ / "vantrel-app");
    write_file(folder_ / ".vantrel-install", "");
    app_program_ = folder_ / "vantrel-app";

    const updater_testing::KeyPair key = updater_testing::make_key(keys_.path(), "release");
    const std::string archive = updater_testing::make_archive(
        {{updater_testing::Entry::File, "vantrel/vantrel-app", "the next version", 0755}});
    nlohmann::json asset = {{"url", "/files/vantrel.tar.gz"}, {"signature", updater_testing::sign(key, archive)}};
    const std::string manifest =
        nlohmann::json{{"version", "99.0.0"}, {"assets", {{"linux-x86_64", asset}}}}.dump();
    server_.serve("/releases/latest.json", manifest);
    server_.serve("/releases/latest.json.minisig", updater_testing::sign(key, manifest));
    server_.serve("/releases/files/vantrel.tar.gz", updater_testing::Response{200, archive, {}, /*stall=*/true});
    env_.emplace_back("VANTREL_TEST_RELEASE", server_.origin() + "/releases " + key.public_key);
    repo_.write("a.txt", "one\n");
    repo_.commit_all("first");
  }
  void TearDown() override {
    Quitting::TearDown();
    std::error_code ec;
    if (!folder_.empty()) fs::remove_all(folder_, ec);
  }
  std::size_t archive_requests() const {
    std::size_t n = 0;
    for (const auto& r : server_.requests()) n += r.target.starts_with("/releases/files/");
    return n;
  }

  TempDir keys_;
  updater_testing::ReleaseServer server_;
  fs::path folder_;
};

TEST_F(QuitDuringDownload, EveryWayOfQuittingEndsTheProgramAtOnce) {
  for (Quit how : {Quit::CloseControl, Quit::QuitKey, Quit::Term}) {
    const std::string what = std::string(name_of(how)) + " during an update download";
    SCOPED_TRACE(what);
    const std::size_t before = archive_requests();
    start_again({repo_.path()});
    if (HasFatalFailure()) return;
    // The palette's Check for Updates.
    key("ctrl+k");
    ASSERT_TRUE(wait_element("palette-query")) << why("the command palette opened");
    type("Check for Updates");
    key("Return");
    ASSERT_TRUE(within(20s, [&] { return archive_requests() > before; })) << "the download never started";
    record_children(0);
    expect_quit_at_once(how, what);
    if (HasFatalFailure()) return;
  }
}

// A commit whose pre-commit hook never ends: quitting ends the program and the
// hook at once; no commit is made and the index is left unlocked.
class QuitDuringCommit : public Quitting {};

TEST_F(QuitDuringCommit, EveryWayOfQuittingEndsTheProgramAndTheHook) {
  repo_.write("a.txt", "one\n");
  repo_.commit_all("first");
  const std::string head = repo_.rev("HEAD");
  const fs::path started = repo_.path() / "hook-started";
  const fs::path hook = repo_.path() / ".git" / "hooks" / "pre-commit";
  fs::create_directories(hook.parent_path());
  write_file(hook, "#!/bin/sh\necho $$ >> " + app_testing::shell_quote(started.string()) + "\nsleep 1000\n");
  fs::permissions(hook, fs::perms::owner_all);
  auto starts = [&] { return lines_in(started); };
  for (Quit how : {Quit::CloseControl, Quit::QuitKey, Quit::Term}) {
    const std::string what = std::string(name_of(how)) + " during a commit";
    SCOPED_TRACE(what);
    repo_.write("a.txt", "one\ntwo " + std::string(name_of(how)) + "\n");
    repo_.git({"add", "a.txt"});
    const std::size_t before = starts();
    start_again({repo_.path()});
    if (HasFatalFailure()) return;
    write_summary("Add two");
    if (HasFatalFailure()) return;
    key("ctrl+Return");
    ASSERT_TRUE(within(20s, [&] { return starts() > before; })) << "the hook never ran";
    record_children(2);  // git and its hook
    expect_quit_at_once(how, what);
    if (HasFatalFailure()) return;
    EXPECT_EQ(repo_.rev("HEAD"), head) << what << ": a commit was made";
    EXPECT_FALSE(fs::exists(repo_.path() / ".git" / "index.lock")) << what << ": the index is left locked";
  }
}

// A question of the app's open (here "Commit all changes?"): a quit asked for
// by SIGTERM, as a desktop's logout asks, still ends the program at once, and
// the question is left unanswered.
class QuitDuringQuestion : public Quitting {};

TEST_F(QuitDuringQuestion, SigtermEndsTheProgramWhileAQuestionIsOpen) {
  repo_.write("a.txt", "one\n");
  repo_.commit_all("first");
  const std::string head = repo_.rev("HEAD");
  repo_.write("a.txt", "one\ntwo\n");
  start_again({repo_.path()});
  if (HasFatalFailure()) return;
  write_summary("Add two");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(wait_element("commit-button"));
  click(*element("commit-button"));
  // The question's own window, beside the program's.
  ASSERT_TRUE(within(20s, [&] {
    auto r = xdotool({"search", "--onlyvisible", "--pid", std::to_string(app_->pid())});
    return r && r->status.success() && std::count(r->out.begin(), r->out.end(), '\n') >= 2;
  })) << "the question never showed";
  record_children(0);
  expect_quit_at_once(Quit::Term, "SIGTERM while a question is open");
  EXPECT_EQ(repo_.rev("HEAD"), head) << "the unanswered question committed";
}

}  // namespace
