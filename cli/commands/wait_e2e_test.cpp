// End-to-end runs of `vantrel wait` as agents run it: several waiting on one
// review at once, and waits that are the first process of a pid namespace
// (a container without an init).
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/commands/e2e_support.h"
#include "feedback/acks.h"
#include "feedback/waiting.h"
#include "git/repo.h"
#include "review/store.h"
#include "testing/fixtures.h"
#include "testing/temp_repo.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// main with one commit; a.txt changed in the work tree.
struct Repo : e2e::Fixture {
  testing_support::TempDir logs{"vantrel-wait-logs"};
  Repo() {
    repo.write("a.txt", "one\ntwo\nthree\n");
    repo.commit_all("init");
    repo.write("a.txt", "one\nTWO\nthree\n");
  }
  git::Repo open() const { return git::Repo::open(repo.path()).value(); }
  fs::path waiting_dir() const { return repo.path() / ".git" / "vantrel" / "waiting"; }
  std::size_t markers() const {
    std::error_code ec;
    std::size_t n = 0;
    for (fs::directory_iterator it(waiting_dir(), ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
  }
  // A person's comment, then a send: returns the new handoff's id.
  std::string comment_and_send(const std::string& body) const {
    e2e::Run c = vt({"comment", "add", "-t", "worktree", "--file", "a.txt", "--line", "2", "--body", body});
    EXPECT_EQ(c.status, 0) << c.err;
    e2e::Run s = vt({"send"});
    EXPECT_EQ(s.status, 0) << s.err;
    std::smatch m;
    if (!std::regex_search(s.out, m, std::regex("\\((h[0-9a-f]{6})\\)"))) {
      ADD_FAILURE() << "no handoff id in: " << s.out;
      return {};
    }
    return m[1];
  }
};

// Polls `done` every 20 ms until it holds or `limit` has passed.
bool within(std::chrono::milliseconds limit, const std::function<bool()>& done) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One real `vantrel wait`, its streams going to files.
struct Waiter {
  platform::Child child;
  fs::path out, err;
  std::optional<platform::ExitStatus> ended;

  bool has_ended() {
    if (!ended) {
      if (auto w = child.try_wait(); w && *w) ended = **w;
    }
    return ended.has_value();
  }
  void signal(int sig) const { ::kill(child.pid(), sig); }
  // The handoff ids of what it printed (a JSON array of feedback entries).
  std::vector<std::string> printed() const {
    std::vector<std::string> ids;
    auto json = nlohmann::json::parse(read_text(out), nullptr, false);
    if (!json.is_array()) return ids;
    for (const auto& entry : json)
      if (entry.contains("id") && entry["id"].is_string()) ids.push_back(entry["id"].get<std::string>());
    return ids;
  }
  ~Waiter() {
    if (!has_ended()) {
      ::kill(child.pid(), SIGCONT);
      child.kill();
      (void)child.wait();
    }
  }
};

std::unique_ptr<Waiter> start_wait(const Repo& r, const std::string& name, const std::string& agent) {
  auto w = std::make_unique<Waiter>();
  w->out = r.logs.path() / (name + ".out");
  w->err = r.logs.path() / (name + ".err");
  platform::Command cmd = cli_testing::through_shell(
      e2e::vantrel_command({}, r.repo.path(), {{"VANTREL_AGENT", agent}}),
      "wait --timeout 60 --json >'" + w->out.string() + "' 2>'" + w->err.string() + "'");
  cmd.in = platform::Stdio::Null;
  auto child = platform::spawn(cmd);
  if (!child) {
    ADD_FAILURE() << child.error().to_string();
    return nullptr;
  }
  w->child = std::move(*child);
  return w;
}

// Several agents wait on one review and the person sends again and again:
// each handoff goes to exactly one of them, the others go on waiting, and
// a handoff taken is pending for nobody. The waiters are held (SIGSTOP)
// while the person sends and let go together once their pause between
// looks has run out, so that all of them see the new handoff in the same
// instant, as waiters polling at the same moment do.
TEST(WaitCommand, EachSendGoesToExactlyOneOfSeveralWaiters) {
  Repo r;
  constexpr int WAITERS = 4;
  std::vector<std::unique_ptr<Waiter>> waiters;
  for (int i = 0; i < WAITERS; ++i) {
    waiters.push_back(start_wait(r, "w" + std::to_string(i), "x" + std::to_string(i)));
    ASSERT_TRUE(waiters.back());
  }
  ASSERT_TRUE(within(std::chrono::seconds(10), [&] { return r.markers() == WAITERS; }))
      << "the waiters' markers did not appear";

  std::map<std::string, int> printed_by;  // handoff id -> number of waiters that printed it
  for (int round = 0; round < WAITERS; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<Waiter*> running;
    for (auto& w : waiters)
      if (!w->has_ended()) running.push_back(w.get());
    ASSERT_EQ(running.size(), static_cast<std::size_t>(WAITERS - round));
    for (Waiter* w : running) w->signal(SIGSTOP);
    const std::string id = r.comment_and_send("fix number " + std::to_string(round));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    for (Waiter* w : running) w->signal(SIGCONT);

    ASSERT_TRUE(within(std::chrono::seconds(10), [&] {
      return std::any_of(running.begin(), running.end(), [](Waiter* w) { return w->has_ended(); });
    })) << "no waiter took the handoff";
    // A waiter that wrongly took it too ends within a look or two.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    int took = 0;
    for (Waiter* w : running) {
      if (!w->has_ended()) continue;
      ++took;
      EXPECT_EQ(w->ended->code, 0) << read_text(w->err);
      for (const std::string& got : w->printed()) ++printed_by[got];
      EXPECT_EQ(w->printed(), std::vector<std::string>{id});
    }
    EXPECT_EQ(took, 1) << "waiters that printed " << id;
    e2e::Run status = r.vt({"status", "--json", "-t", "worktree"});
    EXPECT_EQ(nlohmann::json::parse(status.out).value("feedback_waiting", -1), 0) << status.out;
  }
  for (const auto& [id, n] : printed_by) EXPECT_EQ(n, 1) << id;
  EXPECT_EQ(printed_by.size(), static_cast<std::size_t>(WAITERS));
  // Nothing pending is left for anybody, and every marker went with its waiter.
  auto events = review::ReviewStore::open(r.open(), "main").load_events();
  ASSERT_TRUE(events);
  EXPECT_TRUE(feedback::pending_handoffs(*events).empty());
  EXPECT_EQ(r.markers(), 0u);
}

// Waiters take a handoff before they print it, so output that can't be
// written must be found first: a pipe whose reader has gone, like a closed
// or full output, takes nothing and leaves the handoff pending.
TEST(WaitCommand, APipeWithoutAReaderTakesNothing) {
  Repo r;
  r.comment_and_send("for a reader that left");
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  platform::Command cmd = e2e::vantrel_command({"wait", "--timeout", "5", "--json"}, r.repo.path(), {});
  cmd.in = platform::Stdio::Null;
  cmd.out = platform::Stdio::Given;
  cmd.given_out = fds[1];
  cmd.err = platform::Stdio::Null;
  auto child = platform::spawn(cmd);
  ::close(fds[1]);
  ASSERT_TRUE(child);
  std::optional<platform::ExitStatus> ended;
  const bool done = within(std::chrono::seconds(15), [&] {
    if (auto w = child->try_wait(); w && *w) ended = **w;
    return ended.has_value();
  });
  if (!done) {
    child->kill();
    (void)child->wait();
  }
  ASSERT_TRUE(done) << "the wait did not end";
  EXPECT_NE(ended->code, 0);
  auto pending = nlohmann::json::parse(r.vt({"inbox", "--json"}).out);
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_FALSE(pending[0]["id"].is_null());
  EXPECT_EQ(r.markers(), 0u);
}

// ---- the first process of a pid namespace ----

// The host's id of the only child of `pid` (the namespace's process 1), or
// 0 while there is none.
pid_t only_child(pid_t pid) {
  std::istringstream in(read_text(fmt::format("/proc/{}/task/{}/children", pid, pid)));
  pid_t child = 0;
  in >> child;
  return child;
}

bool have_unshare_program() {
  for (const char* dir : {"/usr/bin", "/bin", "/usr/sbin", "/sbin"})
    if (::access((fs::path(dir) / "unshare").c_str(), X_OK) == 0) return true;
  return false;
}

// A command run as the first process of a new pid namespace with its own
// /proc, its streams going to files: `unshare --pid --fork --mount-proc`,
// or, where that program is missing, the same steps made here.
struct InNamespace {
  pid_t runner = -1;  // unshare, or this test's stand-in for it
  std::optional<int> status;  // the runner's exit status once it ended (-1: by a signal)

  static std::optional<InNamespace> start(const std::vector<std::string>& argv, const fs::path& cwd,
                                          const std::vector<std::string>& env, const fs::path& out,
                                          const fs::path& err) {
    std::vector<std::string> full;
    const bool program = have_unshare_program();
    if (program) full = {"unshare", "--pid", "--fork", "--mount-proc"};
    full.insert(full.end(), argv.begin(), argv.end());
    std::vector<char*> args, envp;
    for (auto& a : full) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> env_copy = env;
    for (auto& e : env_copy) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string dir = cwd.string();
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out_fd < 0 || err_fd < 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
      // Only calls that are safe after fork from here on.
      ::dup2(out_fd, 1);
      ::dup2(err_fd, 2);
      const int null_fd = ::open("/dev/null", O_RDONLY);
      ::dup2(null_fd, 0);
      if (::chdir(dir.c_str()) != 0) ::_exit(126);
      if (program) {
        ::execvpe(args[0], args.data(), envp.data());
        ::_exit(127);
      }
      if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) {
        static const char refused[] = "unshare failed: the kernel refused a pid namespace\n";
        (void)!::write(2, refused, sizeof refused - 1);
        ::_exit(1);
      }
      const pid_t first = ::fork();
      if (first < 0) ::_exit(1);
      if (first == 0) {
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
          ::_exit(1);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
      }
      int st = 0;
      while (::waitpid(first, &st, 0) < 0) {
      }
      ::_exit(WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
    }
    ::close(out_fd);
    ::close(err_fd);
    InNamespace n;
    n.runner = pid;
    return n;
  }

  bool has_ended() {
    if (status) return true;
    int st = 0;
    if (::waitpid(runner, &st, WNOHANG) == runner) status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return status.has_value();
  }
  // The namespace's first process as the host sees it.
  pid_t first() const { return only_child(runner); }
  ~InNamespace() {
    if (runner > 0 && !has_ended()) {
      if (pid_t p = first(); p > 0) ::kill(p, SIGKILL);
      ::kill(runner, SIGKILL);
      int st = 0;
      ::waitpid(runner, &st, 0);
    }
  }
  InNamespace() = default;
  InNamespace(InNamespace&& o) noexcept : runner(std::exchange(o.runner, -1)), status(o.status) {}
};

std::vector<std::string> wait_env(const std::string& agent) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view v(*e);
    bool controlled = false;
    for (const std::string& name : cli_testing::controlled_variables())
      controlled = controlled || (v.starts_with(name) && v.size() > name.size() && v[name.size()] == '=');
    if (!controlled) env.emplace_back(v);
  }
  env.push_back("VANTREL_NO_SKILL_CHECK=1");
  env.push_back("VANTREL_AGENT=" + agent);
  return env;
}

// Skips the test when the kernel refuses a pid namespace here (a container
// that may not make one); every other failure fails it.
#define SKIP_UNLESS_PID_NAMESPACES(r)                                                                    \
  do {                                                                                                   \
    auto probe = InNamespace::start({"/bin/true"}, (r).repo.path(), {}, (r).logs.path() / "probe.out",   \
                                    (r).logs.path() / "probe.err");                                      \
    ASSERT_TRUE(probe);                                                                                  \
    ASSERT_TRUE(within(std::chrono::seconds(10), [&] { return probe->has_ended(); }));                   \
    const std::string said = read_text((r).logs.path() / "probe.err");                                   \
    if (*probe->status != 0 && said.find("unshare failed") != std::string::npos)                         \
      GTEST_SKIP() << "the kernel refuses to make a pid namespace here: " << said;                       \
    ASSERT_EQ(*probe->status, 0) << said;                                                                \
  } while (false)

std::optional<InNamespace> start_wait_in_namespace(const Repo& r, const std::string& name) {
  return InNamespace::start({VANTREL_EXE, "wait", "--timeout", "60"}, r.repo.path(), wait_env("codex"),
                            r.logs.path() / (name + ".out"), r.logs.path() / (name + ".err"));
}

// A container's stop (SIGTERM from outside) and an interrupt end a wait
// that is process 1 of its namespace as they end any other: at once, with
// its marker taken away, and with the status of a process ended by that
// signal.
TEST(WaitCommand, AsTheFirstProcessOfAPidNamespaceItEndsOnStopAndInterrupt) {
  Repo r;
  SKIP_UNLESS_PID_NAMESPACES(r);
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    auto w = start_wait_in_namespace(r, "single");
    ASSERT_TRUE(w);
    ASSERT_TRUE(within(std::chrono::seconds(10), [&] { return r.markers() == 1 && w->first() > 0; }))
        << read_text(r.logs.path() / "single.err");
    const auto agents = feedback::waiting_agents(r.open(), "main");
    ASSERT_EQ(agents.size(), 1u);
    EXPECT_EQ(agents[0].pid, 1u) << "the wait is not the namespace's first process";
    ASSERT_EQ(::kill(w->first(), sig), 0);
    EXPECT_TRUE(within(std::chrono::seconds(5), [&] { return w->has_ended(); })) << "the wait did not end";
    if (w->has_ended()) {
      EXPECT_EQ(*w->status, 128 + sig);
    }
    EXPECT_EQ(r.markers(), 0u) << "the marker stayed";
  }
}

// Two agents' containers wait on one repository, both as process 1: each
// has a marker of its own, the app sees both, and when one stops the other
// is still seen waiting (and still takes the next send).
TEST(WaitCommand, TwoWaitsThatAreBothProcessOneKeepAMarkerEach) {
  Repo r;
  SKIP_UNLESS_PID_NAMESPACES(r);
  auto a = start_wait_in_namespace(r, "a");
  auto b = start_wait_in_namespace(r, "b");
  ASSERT_TRUE(a && b);
  const git::Repo repo = r.open();
  EXPECT_TRUE(within(std::chrono::seconds(10), [&] { return feedback::waiting_agents(repo, "main").size() == 2; }))
      << r.markers() << " marker(s) for two waits";
  EXPECT_EQ(r.markers(), 2u);

  ASSERT_TRUE(within(std::chrono::seconds(10), [&] { return a->first() > 0; }));
  ASSERT_EQ(::kill(a->first(), SIGTERM), 0);
  ASSERT_TRUE(within(std::chrono::seconds(5), [&] { return a->has_ended(); })) << "the first wait did not end";
  EXPECT_FALSE(b->has_ended());
  const auto left = feedback::waiting_agents(repo, "main");
  EXPECT_EQ(left.size(), 1u) << "the wait still running is no longer seen";
  EXPECT_EQ(r.markers(), 1u);

  const std::string id = r.comment_and_send("for whoever still waits");
  ASSERT_TRUE(within(std::chrono::seconds(10), [&] { return b->has_ended(); }));
  EXPECT_EQ(*b->status, 0) << read_text(r.logs.path() / "b.err");
  EXPECT_THAT(read_text(r.logs.path() / "b.out"), testing::HasSubstr("for whoever still waits"));
  EXPECT_EQ(r.markers(), 0u);
}

}  // namespace
