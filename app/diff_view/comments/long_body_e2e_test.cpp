// A comment whose body is a megabyte, opened in the app's own window by the
// open benchmark: the program's peak memory may exceed that of the same
// repository with a short comment by a small multiple of the body, in the
// unified and in the split layout.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "anchor/anchor.h"
#include "platform/process.h"
#include "review/store.h"
#include "testing/fixtures.h"
#include "testing/temp_repo.h"

namespace {

using testing_support::TempDir;
using testing_support::TempRepo;

// A repository with one changed file and one comment on it with a body of
// `body_lines` lines of 100 bytes.
void make_repo(const TempRepo& r, std::size_t body_lines) {
  const std::string base = testing_support::numbered_lines(1, 40);
  r.write("a.txt", base);
  r.commit_all("base");
  const std::string now = testing_support::numbered_lines(1, 19) + "changed 20\n" + testing_support::numbered_lines(21, 40);
  r.write("a.txt", now);
  review::AddEvent a;
  a.id = "big001";
  a.ts = 1'700'000'000;
  a.author = "ann";
  a.file = "a.txt";
  a.line = 20;
  a.end_line = 20;
  for (std::size_t i = 0; i < body_lines; ++i) {
    std::string line = "line " + std::to_string(i) + " of a long body ";
    line.resize(99, 'x');
    a.body += line + "\n";
  }
  a.anchor = anchor::capture(anchor::split_lines(now), 20, 20);
  const auto store = review::ReviewStore::open(testing_support::open_repo(r), "main");
  ASSERT_TRUE(store.append(a));
}

// The open benchmark's peak memory in MB on the repository; fails the test
// when the finished diff was never painted (then nothing was measured).
double peak_mb(const TempRepo& r, bool split) {
  TempDir config;
  platform::Command cmd(VANTREL_OPEN_BENCH_EXE);
  cmd.arg(r.path().string()).arg("--seconds").arg("3");
  if (split) cmd.arg("--split");
  cmd.set_env("QT_QPA_PLATFORM", "offscreen");
  cmd.set_env("VANTREL_CONFIG_DIR", config.str());
  auto out = platform::output(cmd);
  EXPECT_TRUE(out) << out.error().to_string();
  if (!out) return 0;
  EXPECT_NE(out->err.find("open-bench: whole diff painted"), std::string::npos) << out->err;
  std::smatch m;
  const std::regex peak(R"(, peak (\d+\.\d) MB)");
  EXPECT_TRUE(std::regex_search(out->err, m, peak)) << out->err;
  return m.empty() ? 0 : std::stod(m[1].str());
}

TEST(LongCommentBody, PeakMemoryFollowsWhatTheCardShows) {
  TempRepo small, big;
  make_repo(small, 3);
  make_repo(big, 10'000);  // 1 MB
  for (bool split : {false, true}) {
    const double base = peak_mb(small, split);
    const double with_body = peak_mb(big, split);
    // The body is held a few times over (the review log read, the comment,
    // the placed comment); its shaped lines are not.
    EXPECT_LT(with_body - base, 40.0) << (split ? "split" : "unified") << ": " << base << " MB, then "
                                      << with_body << " MB";
  }
}

}  // namespace
