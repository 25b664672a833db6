#include <chrono>
#include <csignal>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>
#include <fcntl.h>

#include "platform/process.h"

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

}  // namespace
