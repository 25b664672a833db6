#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>
#include <fcntl.h>

#include "platform/process.h"
#include "testing/temp_repo.h"

namespace {

using platform::Command;
using platform::Stdio;

TEST(Process, MissingProgramFailsAtSpawn) {
  Command cmd("/nonexistent/program-of-nobody");
  auto r = platform::output(cmd);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().sys_errno(), ENOENT);
  Command by_name("program-of-nobody-on-path");
  auto r2 = platform::output(by_name);
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().sys_errno(), ENOENT);
}

TEST(Process, ReadsBothStreamsAtOnce) {
  // More than a pipe buffer on each stream, interleaved: a sequential reader would hang.
  Command cmd("/bin/sh");
  cmd.args = {"-c", "i=0; while [ $i -lt 2000 ]; do echo outoutoutoutoutoutoutoutoutoutoutoutout; "
                    "echo errerrerrerrerrerrerrerrerrerrerrerrerr >&2; i=$((i+1)); done; exit 3"};
  cmd.in = Stdio::Null;
  auto r = platform::output(cmd);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->status.code, 3);
  EXPECT_EQ(r->out.size(), 2000u * 40);
  EXPECT_EQ(r->err.size(), 2000u * 40);
}

TEST(Process, WorkingFolderAndEnvironment) {
  setenv("VANTREL_TEST_UNSET_ME", "present", 1);
  Command cmd("/bin/sh");
  cmd.args = {"-c", "pwd; echo \"${VANTREL_TEST_SET:-none}\"; echo \"${VANTREL_TEST_UNSET_ME:-gone}\""};
  cmd.cwd = "/";
  cmd.set_env("VANTREL_TEST_SET", "first").set_env("VANTREL_TEST_SET", "second");
  cmd.unset_env("VANTREL_TEST_UNSET_ME");
  auto r = platform::output(cmd);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "/\nsecond\ngone\n");
  unsetenv("VANTREL_TEST_UNSET_ME");
}

TEST(Process, StdinWriterAndEarlyExit) {
  Command cmd("/bin/sh");
  cmd.args = {"-c", "head -c 5"};
  cmd.in = Stdio::Piped;
  cmd.out = Stdio::Piped;
  cmd.err = Stdio::Piped;
  auto child = platform::spawn(cmd);
  ASSERT_TRUE(child);
  // Far more than the child reads: the writer must not kill us with SIGPIPE.
  auto writer = platform::spawn_writer(std::move(child->in), std::string(1 << 20, 'x'));
  auto out = platform::wait_with_output(*child);
  writer.join();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->out, "xxxxx");
  EXPECT_TRUE(out->status.success());
}

TEST(Process, ChildGetsDefaultSigpipe) {
  // The parent ignores SIGPIPE; the child must not inherit that.
  Command cmd("/bin/sh");
  cmd.args = {"-c", "grep -i sigpipe /proc/self/status >/dev/null; awk '/SigIgn/ {print $2}' /proc/self/status"};
  auto r = platform::output(cmd);
  ASSERT_TRUE(r);
  unsigned long mask = std::stoul(r->out, nullptr, 16);
  EXPECT_EQ(mask & (1ul << (SIGPIPE - 1)), 0u);
}

TEST(Process, KillReachesTheWholeGroup) {
  Command cmd("/bin/sh");
  cmd.args = {"-c", "sleep 30 & sleep 30; wait"};
  cmd.new_process_group = true;
  cmd.out = Stdio::Piped;
  auto child = platform::spawn(cmd);
  ASSERT_TRUE(child);
  child->kill();
  // The grandchild held the pipe too; reading to its end proves it died.
  auto rest = platform::read_to_end(child->out.get());
  ASSERT_TRUE(rest);
  auto st = child->wait();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->signal, SIGKILL);
}

TEST(Process, DescriptorsAreCloseOnExec) {
  auto p = platform::make_pipe();
  ASSERT_TRUE(p);
  EXPECT_TRUE(fcntl(p->first.get(), F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(fcntl(p->second.get(), F_GETFD) & FD_CLOEXEC);
  // Moved to a number no child opens by itself.
  platform::Fd high(fcntl(p->first.get(), F_DUPFD_CLOEXEC, 300));
  ASSERT_TRUE(high.valid());
  // A child started while the pipe is open doesn't see either end.
  Command cmd("/bin/sh");
  cmd.args = {"-c", "ls /proc/self/fd"};
  cmd.in = Stdio::Null;
  auto r = platform::output(cmd);
  ASSERT_TRUE(r);
  std::string fds = "\n" + r->out;
  EXPECT_EQ(fds.find("\n" + std::to_string(high.get()) + "\n"), std::string::npos) << fds;
}

TEST(Process, OutputThroughAFileHoldsEveryPiece) {
  // Thousands of small writes on the output, some on the error stream, an exit code.
  Command cmd("/bin/sh");
  cmd.args = {"-c", "i=0; while [ $i -lt 3000 ]; do printf 'piece %04d\\n' $i; i=$((i+1)); done; "
                    "echo warned >&2; printf tail; exit 4"};
  cmd.in = Stdio::Null;
  auto r = platform::output_through_file(cmd);
  ASSERT_TRUE(r) << r.error().to_string();
  std::string want;
  for (int i = 0; i < 3000; ++i) want += "piece " + std::string(4 - std::to_string(i).size(), '0') + std::to_string(i) + "\n";
  want += "tail";
  EXPECT_EQ(r->out, want);
  EXPECT_EQ(r->err, "warned\n");
  EXPECT_EQ(r->status.code, 4);

  // Nothing written, and a program that can't start, as with pipes.
  Command quiet("/bin/sh");
  quiet.args = {"-c", "exit 0"};
  auto none = platform::output_through_file(quiet);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->out, "");
  EXPECT_TRUE(none->status.success());
  auto missing = platform::output_through_file(Command("/nonexistent/program-of-nobody"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().sys_errno(), ENOENT);
}

TEST(Reader, LinesAndExactLengths) {
  auto p = platform::make_pipe();
  ASSERT_TRUE(p);
  auto writer = platform::spawn_writer(std::move(p->second), "one\ntwo\n12345tail");
  platform::Reader rd(p->first.get());
  std::string s;
  bool nl = false;
  ASSERT_TRUE(*rd.read_line(s, &nl));
  EXPECT_EQ(s, "one");
  EXPECT_TRUE(nl);
  ASSERT_TRUE(*rd.read_line(s));
  EXPECT_EQ(s, "two");
  ASSERT_TRUE(rd.read_exact(5, s));
  EXPECT_EQ(s, "12345");
  ASSERT_TRUE(*rd.read_line(s, &nl));
  EXPECT_EQ(s, "tail");
  EXPECT_FALSE(nl);
  EXPECT_FALSE(*rd.read_line(s));
  EXPECT_FALSE(rd.read_exact(1, s));
  writer.join();
}

}  // namespace

namespace {

// A traced child is listed with its arguments, its start and its end once
// waited for; children started with tracing off are not listed.
TEST(Process, TraceListsChildrenWithTheirTimes) {
  const std::size_t before = platform::traced_children().size();
  auto run = [](const std::string& word) {
    Command cmd("/bin/sh");
    cmd.args = {"-c", "sleep 0.05; echo " + word};
    cmd.in = Stdio::Null;
    return platform::output(cmd);
  };
  ASSERT_TRUE(run("untraced"));
  EXPECT_EQ(platform::traced_children().size(), before);
  platform::trace_children(true);
  ASSERT_TRUE(run("traced"));
  Command left("/bin/sh");
  left.args = {"-c", "exit 0"};
  auto unwaited = platform::spawn(left);
  platform::trace_children(false);
  ASSERT_TRUE(run("untraced again"));
  ASSERT_TRUE(unwaited);

  std::vector<platform::ChildTrace> all = platform::traced_children();
  ASSERT_EQ(all.size(), before + 2);
  const platform::ChildTrace& t = all[before];
  EXPECT_EQ(t.argv, (std::vector<std::string>{"/bin/sh", "-c", "sleep 0.05; echo traced"}));
  ASSERT_TRUE(t.ended);
  EXPECT_GE(*t.ended - t.started, std::chrono::milliseconds(40));
  EXPECT_FALSE(all[before + 1].ended);  // never waited for
  EXPECT_EQ(all[before + 1].thread, t.thread);
  ASSERT_TRUE(unwaited->wait());  // a child started while tracing was on is still marked when waited for later
  EXPECT_TRUE(platform::traced_children()[before + 1].ended);
}

// ---- Ending children ---------------------------------------------------------------

using Clock = std::chrono::steady_clock;

// Whether process `pid` has ended: gone, or a zombie not reaped yet.
bool has_ended(pid_t pid) {
  // Read through a stream inserter, which takes a process ending meanwhile
  // (its file then fails to read) for an empty text instead of throwing.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::ostringstream read;
  read << in.rdbuf();
  const std::string text = read.str();
  auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return true;
  const char state = text[close + 2];
  return state == 'Z' || state == 'X';
}

bool ends_within(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!has_ended(pid) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return has_ended(pid);
}

// The numbers a child wrote to `file` once it is complete (written aside and
// renamed), waited for.
std::vector<pid_t> pids_in(const std::filesystem::path& file) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!std::filesystem::exists(file) && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::vector<pid_t> out;
  std::ifstream in(file);
  for (long pid; in >> pid;) out.push_back(static_cast<pid_t>(pid));
  return out;
}

// In a death test's child: the descriptors it was given (the test's pipe
// among them) are not passed on, so that only the child's own end tells the
// test that it is gone.
void keep_descriptors_to_itself() {
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
    const int fd = std::atoi(it->path().filename().c_str());
    if (fd > 2) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
}

// A shell in a group of its own that runs `before`, writes its number and its
// sleeping child's to `file`, then waits.
Command sleeper(const std::filesystem::path& file, const std::string& before = "") {
  Command cmd("/bin/sh");
  const std::string f = file.string();
  cmd.args = {"-c", before + "sleep 30 & echo \"$$ $!\" > '" + f + ".part' && mv '" + f + ".part' '" + f + "'; wait"};
  cmd.in = Stdio::Null;
  cmd.new_process_group = true;
  return cmd;
}

TEST(Process, TerminateAsksFirstThenKillsWhatIsLeft) {
  // Asked to end, a child that cleans up ends on its own terms.
  {
    Command cmd("/bin/sh");
    cmd.args = {"-c", "trap 'echo cleaned; exit 3' TERM; echo ready; while :; do sleep 0.05; done"};
    cmd.in = Stdio::Null;
    cmd.out = Stdio::Piped;
    cmd.new_process_group = true;
    auto child = platform::spawn(cmd);
    ASSERT_TRUE(child);
    platform::Reader reader(child->out.get());
    std::string line;
    ASSERT_TRUE(reader.read_line(line));
    ASSERT_EQ(line, "ready");
    auto st = child->terminate(std::chrono::seconds(10));
    ASSERT_TRUE(st) << st.error().to_string();
    EXPECT_EQ(st->code, 3);
    auto rest = reader.read_rest();  // its sleep, which held the pipe too, has ended
    ASSERT_TRUE(rest);
    EXPECT_EQ(*rest, "cleaned\n");
  }
  // One that doesn't listen is killed after the grace, with its children.
  {
    testing_support::TempDir dir;
    Command cmd = sleeper(dir.path() / "pids", "trap '' TERM; ");
    auto child = platform::spawn(cmd);
    ASSERT_TRUE(child);
    const std::vector<pid_t> pids = pids_in(dir.path() / "pids");
    ASSERT_EQ(pids.size(), 2u);
    auto st = child->terminate(std::chrono::milliseconds(200));
    ASSERT_TRUE(st) << st.error().to_string();
    EXPECT_EQ(st->signal, SIGKILL);
    EXPECT_TRUE(ends_within(pids[1], std::chrono::seconds(5))) << "the child's child still runs";
  }
}

// Reading a child's output until a stop: not stopped, it is the whole output;
// stopped from another thread, the child and what it started end (one that
// ignores SIGTERM after the grace), the wait returns at once, and it says it
// was stopped.
TEST(Process, AWaitThatIsStoppedEndsTheChildsGroup) {
  {
    Command cmd("/bin/sh");
    cmd.args = {"-c", "echo out; echo err >&2"};
    cmd.in = Stdio::Null;
    cmd.out = Stdio::Piped;
    cmd.err = Stdio::Piped;
    auto child = platform::spawn(cmd);
    ASSERT_TRUE(child);
    std::stop_source never;
    auto out = platform::wait_with_output(*child, never.get_token(), std::chrono::milliseconds(200));
    ASSERT_TRUE(out) << out.error().to_string();
    EXPECT_EQ(out->out, "out\n");
    EXPECT_EQ(out->err, "err\n");
    EXPECT_TRUE(out->status.success());
  }
  for (const std::string before : {"", "trap '' TERM; "}) {
    SCOPED_TRACE(before.empty() ? "listens to SIGTERM" : "ignores SIGTERM");
    testing_support::TempDir dir;
    Command cmd = sleeper(dir.path() / "pids", before);
    cmd.out = Stdio::Piped;
    cmd.err = Stdio::Piped;
    auto child = platform::spawn(cmd);
    ASSERT_TRUE(child);
    const std::vector<pid_t> pids = pids_in(dir.path() / "pids");
    ASSERT_EQ(pids.size(), 2u);
    std::stop_source stop;
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      stop.request_stop();
    });
    const auto started = Clock::now();
    auto out = platform::wait_with_output(*child, stop.get_token(), std::chrono::milliseconds(300));
    const auto took = Clock::now() - started;
    stopper.join();
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().to_string(), platform::kStoppedMessage);
    EXPECT_LT(took, std::chrono::seconds(5)) << "the wait went on after the stop";
    EXPECT_TRUE(ends_within(pids[0], std::chrono::seconds(5))) << "the child still runs";
    EXPECT_TRUE(ends_within(pids[1], std::chrono::seconds(5))) << "the child's child still runs";
  }
  // A stop asked before the wait ends the child as well.
  {
    testing_support::TempDir dir;
    Command cmd = sleeper(dir.path() / "pids");
    cmd.out = Stdio::Piped;
    auto child = platform::spawn(cmd);
    ASSERT_TRUE(child);
    const std::vector<pid_t> pids = pids_in(dir.path() / "pids");
    ASSERT_EQ(pids.size(), 2u);
    std::stop_source stop;
    stop.request_stop();
    auto out = platform::wait_with_output(*child, stop.get_token(), std::chrono::milliseconds(300));
    ASSERT_FALSE(out);
    EXPECT_TRUE(ends_within(pids[1], std::chrono::seconds(5))) << "the child's child still runs";
  }
}

// A child whose group ends with this process: waited for, nothing of it is
// left; dropped unwaited, its group is ended.
TEST(Process, AGroupThatEndsWithItsParentLeavesNothingBehind) {
  testing_support::TempDir dir;
  {
    Command cmd("/bin/sh");
    cmd.args = {"-c", "exit 4"};
    cmd.new_process_group = true;
    cmd.end_with_parent = true;
    auto child = platform::spawn(cmd);
    ASSERT_TRUE(child);
    const pid_t group = child->pid();
    auto st = child->wait();
    ASSERT_TRUE(st);
    EXPECT_EQ(st->code, 4);
    EXPECT_EQ(::kill(-group, 0), -1) << "a process of the group is left";
    EXPECT_EQ(errno, ESRCH);
  }
  {
    Command cmd = sleeper(dir.path() / "dropped");
    cmd.end_with_parent = true;
    auto spawned = platform::spawn(cmd);
    ASSERT_TRUE(spawned);
    std::optional<platform::Child> child = std::move(*spawned);
    const std::vector<pid_t> pids = pids_in(dir.path() / "dropped");
    ASSERT_EQ(pids.size(), 2u);
    child.reset();
    for (pid_t pid : pids) EXPECT_TRUE(ends_within(pid, std::chrono::seconds(5))) << pid;
  }
}

TEST(ProcessDeathTest, AGroupThatEndsWithItsParentGoesWhenTheParentIsKilled) {
  testing_support::TempDir dir;
  const std::filesystem::path file = dir.path() / "pids";
  EXPECT_EXIT(
      {
        keep_descriptors_to_itself();
        Command cmd = sleeper(file);
        cmd.end_with_parent = true;
        auto child = platform::spawn(cmd);
        if (child && !pids_in(file).empty()) ::raise(SIGKILL);
        ::_exit(1);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  const std::vector<pid_t> pids = pids_in(file);
  ASSERT_EQ(pids.size(), 2u);
  for (pid_t pid : pids) {
    EXPECT_TRUE(ends_within(pid, std::chrono::seconds(5))) << pid << " outlived the killed parent";
    if (!has_ended(pid)) ::kill(pid, SIGKILL);
  }
}

}  // namespace
