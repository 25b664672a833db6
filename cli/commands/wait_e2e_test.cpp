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

}  // namespace
