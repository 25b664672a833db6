// The scroll and load benchmarks through the real program: with both
// switches on, vantrel-app opened on a branch scrolls its diff by itself and
// writes its report and load lines to standard error in their exact form.

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

#include "platform/process.h"
#include "testing/fixtures.h"
#include "testing/temp_repo.h"

namespace {

using testing_support::TempDir;
using testing_support::TempRepo;

std::string lines_of(int n, const std::string& word) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += "\tint " + word + "_" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  return s;
}

TEST(BenchProgram, ScrollReportAndLoadLinesOnStandardError) {
  TempRepo r;
  for (int f = 0; f < 3; ++f) r.write("src/f" + std::to_string(f) + ".c", lines_of(400, "value"));
  r.commit_all("base");
  r.git({"branch", "-M", "main"});
  r.git({"checkout", "-q", "-b", "feature"});
  for (int f = 0; f < 3; ++f) r.write("src/f" + std::to_string(f) + ".c", lines_of(400, "VALUE"));
  r.commit_all("rewrite");
  TempDir config;
  // The program runs for 6 s (`timeout` ends it); reports come every 2 s or so.
  platform::Command cmd("timeout");
  cmd.arg("6").arg(VANTREL_APP_EXE).arg(r.path().string());
  cmd.set_env("VANTREL_CONFIG_DIR", config.str());
  cmd.set_env("QT_QPA_PLATFORM", "offscreen");
  cmd.set_env("VANTREL_BENCH_SCROLL", "40");
  cmd.set_env("VANTREL_BENCH_LOAD", "");
  auto out = platform::output(cmd);
  ASSERT_TRUE(out) << out.error().to_string();
  const std::regex report(
      R"(bench: (\d+) frames, interval avg \d+\.\d\dms p99 \d+\.\d\dms max \d+\.\d\dms \| diff element cpu avg )"
      R"(\d+\.\d\dms p99 \d+\.\d\dms max \d+\.\d\dms \| (\d+) line rows visible \| previews \d+ decoded \d+ evicted )"
      R"(\d+\.\d MB held)");
  const std::regex load(R"(load: 2400 lines in \d+ ms)");
  std::istringstream in(out->err);
  std::string line;
  int reports = 0, loads = 0;
  while (std::getline(in, line)) {
    std::smatch m;
    if (line.starts_with("bench: ")) {
      ASSERT_TRUE(std::regex_match(line, m, report)) << line;
      EXPECT_GT(std::stoi(m[1].str()), 10) << line;
      EXPECT_GT(std::stoi(m[2].str()), 0) << line;
      ++reports;
    }
    if (line.starts_with("load: ")) {
      EXPECT_TRUE(std::regex_match(line, load)) << line;
      ++loads;
    }
  }
  EXPECT_GE(reports, 1) << out->err;
  EXPECT_GE(loads, 1) << out->err;
}

}  // namespace
