/*
 * Crashes a second copy of the test program on purpose and checks the report it leaves behind.
 * Each crashing test has crash_child start this executable again with a filter that selects
 * CrashChild.Run, and hands over the kind of crash and the report folder in two environment
 * variables. The child installs the hook and dies; the parent waits for its end and then reads the
 * folder. The words for the kinds must match on both sides: an unknown one crashes nothing and
 * reaches the FAIL, which also ends with a failure status, so the tests look at the reports as
 * well.
 */
#include "crash/crash.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "base/panic.h"
#include "platform/process.h"
#include "testing/temp_repo.h"

namespace fs = std::filesystem;
using testing_support::TempDir;

namespace {

// Run in a child process by the tests below: installs the hook and crashes
// the way VANTREL_CRASH_CHILD says.
TEST(CrashChild, Run) {
  const char* how = std::getenv("VANTREL_CRASH_CHILD");
  // An ordinary run of the whole suite leaves the variable unset, and the skip keeps it from
  // taking the test program down.
  if (!how) GTEST_SKIP() << "only run as a child of the crash tests";
  crash::install(std::getenv("VANTREL_CRASH_DIR"));
  std::string h = how;
  // The quotes and the line feed have to come back escaped in the JSON; PanicOnTheMainThread looks
  // for exactly that.
  if (h == "panic") panic("boom: \"quoted\"\n");
  if (h == "segv") {
    // An address in the never-mapped first page, but not null itself: the
    // undefined-behaviour checker of sanitizer builds stops at a null store
    // before any signal is raised.
    volatile std::uintptr_t address = 64;
    // The address is read from a volatile and written through a volatile pointer, so the compiler
    // cannot drop the store.
    auto* p = reinterpret_cast<volatile int*>(address);
    *p = 1;
  }
  if (h == "abort") std::abort();
  if (h == "small-stack") {
    // A worker whose signals are handled on a small stack of their own (as a
    // sanitizer gives each thread), with nothing mapped below it.
    std::thread t([] {
      pthread_setname_np(pthread_self(), "small-stack");
      // The mapping is 4096 + 32768 bytes and its lowest page is made inaccessible. Stacks grow
      // downwards here, so a handler that needs more than 32 KiB faults on that page instead of
      // overwriting other memory.
      constexpr std::size_t PAGE = 4096, ROOM = 32 * 1024;
      void* at = ::mmap(nullptr, PAGE + ROOM, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (at == MAP_FAILED || ::mprotect(at, PAGE, PROT_NONE) != 0) std::_Exit(3);
      stack_t ss{};
      ss.ss_sp = static_cast<char*>(at) + PAGE;
      ss.ss_size = ROOM;
      // An alternate signal stack belongs to the calling thread alone, so the worker must set it
      // itself, before the bad store.
      if (::sigaltstack(&ss, nullptr) != 0) std::_Exit(4);
      volatile std::uintptr_t address = 64;
      auto* p = reinterpret_cast<volatile int*>(address);
      *p = 1;
    });
    t.join();
  }
  if (h == "worker" || h == "named") {
    std::thread t([h] {
      // Only "named" gets a name of its own; the plain worker is expected to have a null thread in
      // its report.
      if (h == "named") pthread_setname_np(pthread_self(), "fetcher");
      panic("in a worker");
    });
    t.join();
  }
  FAIL() << "did not crash";
}

struct Crashed {
  int pid = 0;
  platform::ExitStatus status;
};

// Runs this test program as a crashing child; kills it after a deadline.
Crashed crash_child(const std::string& how, const fs::path& folder) {
  // This Linux link leads to the running executable, so the child is the same build wherever the
  // tests were started from.
  platform::Command cmd("/proc/self/exe");
  cmd.arg("--gtest_filter=CrashChild.Run");
  cmd.set_env("VANTREL_CRASH_CHILD", how);
  cmd.set_env("VANTREL_CRASH_DIR", folder.string());
  cmd.out = platform::Stdio::Null;
  cmd.err = platform::Stdio::Null;
  auto child = platform::spawn(cmd);
  EXPECT_TRUE(child);
  Crashed c{child->pid(), {}};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    // The outer test is whether the query worked, the inner one whether the child has ended. A
    // failed query counts as still running and is tried again until the deadline.
    auto r = child->try_wait();
    if (r && *r) {
      c.status = **r;
      return c;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The wait after the kill collects the ended child, so no zombie process stays behind.
  child->kill();
  (void)child->wait();
  ADD_FAILURE() << "the child did not end";
  return c;
}

// Sorts by text, not by number: "1-1-10.json" comes before "1-1-2.json".
std::vector<fs::path> sorted_reports(const fs::path& folder) {
  auto files = crash::report_files(folder);
  std::sort(files.begin(), files.end());
  return files;
}

std::string read(const fs::path& p) { return testing_support::read_file(p); }

TEST(CrashReport, PanicOnTheMainThread) {
  TempDir config;
  fs::path folder = config.path() / "crashes";
  Crashed c = crash_child("panic", folder);
  EXPECT_FALSE(c.status.success());
  auto files = sorted_reports(folder);
  ASSERT_EQ(files.size(), 1u);  // the abort after the panic writes no second report
  std::string name = files[0].filename().string();
  std::smatch m;
  ASSERT_TRUE(std::regex_match(name, m, std::regex(R"((\d+)-(\d+)-0\.json)"))) << name;
  EXPECT_EQ(m[2].str(), std::to_string(c.pid));
  // The raw text is matched because parsing would lose the order of the keys and the indentation.
  std::string text = read(files[0]);
  // Keys in order, two-space indentation, no final line break.
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(^\{\n  "version": "1\.1\.17",\n  "os": "linux",\n  "arch": "x86_64",\n  "time": \d+,\n  "thread": "main",\n  "message": "boom: \\"quoted\\"\\n",\n  "location": ".*crash_test\.cpp:\d+:\d+",\n  "build_id": null,\n  "frames": \[\n    \{\n      "module": ")")))
      << text;
  EXPECT_EQ(text.back(), '}');
  auto j = nlohmann::json::parse(text);
  EXPECT_EQ(j["time"].get<std::int64_t>(), std::stoll(m[1].str()));
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Twice the 30 s a child may take, so a slow run still passes.
  EXPECT_LE(std::abs(now - j["time"].get<std::int64_t>()), 60);
  ASSERT_FALSE(j["frames"].empty());
  bool ours = false;
  for (auto& f : j["frames"]) {
    EXPECT_TRUE(std::regex_match(f["offset"].get<std::string>(), std::regex("0x[0-9a-f]+")));
    ours = ours || f["module"] == "app_tests";
  }
  EXPECT_TRUE(ours) << text;
}

TEST(CrashReport, FatalSignalAndThreadNames) {
  struct Case {
    const char* how;
    int signal;
    nlohmann::json thread;
    const char* message;
  } cases[] = {
      {"segv", SIGSEGV, "main", "fatal signal SIGSEGV (invalid memory access)"},
      {"abort", SIGABRT, "main", "fatal signal SIGABRT (abort)"},
      {"worker", SIGABRT, nullptr, "in a worker"},
      {"named", SIGABRT, "fetcher", "in a worker"},
      {"small-stack", SIGSEGV, "small-stack", "fatal signal SIGSEGV (invalid memory access)"},
  };
  for (auto& cs : cases) {
    TempDir config;
    fs::path folder = config.path() / "crashes";
    Crashed c = crash_child(cs.how, folder);
    // The handler that was there before ends the process: the default one by
    // the signal, a sanitizer's by an exit status.
    EXPECT_FALSE(c.status.success()) << cs.how;
    if (c.status.signal != 0) {
      EXPECT_EQ(c.status.signal, cs.signal) << cs.how;
    }
    auto files = sorted_reports(folder);
    std::string names;
    for (auto& f : files) names += f.filename().string() + " ";
    ASSERT_EQ(files.size(), 1u) << cs.how << ": " << names << "exit " << c.status.code << " signal " << c.status.signal;
    auto j = nlohmann::json::parse(read(files[0]));
    EXPECT_EQ(j["thread"], cs.thread) << cs.how;
    EXPECT_EQ(j["message"], cs.message) << cs.how;
    ASSERT_FALSE(j["frames"].empty()) << cs.how;
    // A bad store faults in the test program's own code, so the first frame must be ours. An abort
    // is raised inside the C library.
    if (cs.signal == SIGSEGV) {
      EXPECT_EQ(j["frames"][0]["module"], "app_tests");
    }
  }
}

// The newest 20 reports stay; files of other names are neither counted nor
// deleted.
TEST(CrashReport, KeepsTheNewestTwenty) {
  TempDir config;
  fs::path folder = config.path() / "crashes";
  std::vector<std::string> old;
  for (int i = 0; i < 25; ++i) {
    old.push_back("1000000000-1-" + std::to_string(i) + ".json");
    testing_support::write_file(folder / old.back(), "{}");
  }
  for (const char* other : {"X.JSON", ".json", "1-1-1.partial", "a.json.txt"})
    testing_support::write_file(folder / other, "");
  crash_child("panic", folder);
  std::sort(old.begin(), old.end());
  auto files = sorted_reports(folder);
  ASSERT_EQ(files.size(), 20u);
  // 25 old reports and the new one make 26, so six go and 19 old ones stay beside it. Sorted as
  // text the first six end in 0, 1, 10, 11, 12 and 13, although they were not the first six
  // written: the name decides, not the file time.
  for (std::size_t i = 0; i < 19; ++i) EXPECT_EQ(files[i].filename(), old[old.size() - 19 + i]);
  // The new name starts with the current seconds, which are above 1000000000, so it sorts last.
  EXPECT_NE(files[19].filename().string().rfind("1000000000-", 0), 0u);
  for (const char* other : {"X.JSON", ".json", "1-1-1.partial", "a.json.txt"}) EXPECT_TRUE(fs::exists(folder / other));
}

TEST(CrashReport, ReportExtension) {
  EXPECT_TRUE(crash::has_report_extension("1-2-3.json"));
  EXPECT_TRUE(crash::has_report_extension("a.b.json"));
  EXPECT_FALSE(crash::has_report_extension(".json"));
  EXPECT_FALSE(crash::has_report_extension("a.JSON"));
  EXPECT_FALSE(crash::has_report_extension("a.partial"));
  EXPECT_FALSE(crash::has_report_extension("json"));
}

}  // namespace
