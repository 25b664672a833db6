// The real vantrel-app under the window manager against repositories whose
// names and files fight back: branch names with bidirectional controls
// (drawn as symbols, never as another name), a state file that is a FIFO (the
// start does not wait on it, and it stays as it was), and a fetch whose git
// prints megabytes of progress (shown, and the window goes on answering).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

#include "framework/layout.h"
#include "platform/process.h"
#include "testing/live_app.h"
#include "testing/temp_repo.h"
#include "testing/x_session.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app_testing::LiveApp;
using app_testing::on_path;
using app_testing::wait_for;
using testing_support::TempDir;
using testing_support::TempRepo;

// U+202E RIGHT-TO-LEFT OVERRIDE: what follows it is drawn reversed.
const std::string RLO = "\xE2\x80\xAE";

// The ink of a region: how far each pixel stands out from the region's most
// common colour (its background, whatever the hover or selection fill).
struct Ink {
  int width = 0, height = 0;
  std::vector<int> amount;  // per pixel, row by row: 0 is background
  std::size_t count() const {
    return std::size_t(std::count_if(amount.begin(), amount.end(), [](int a) { return a > 90; }));
  }
  // Per column, the ink summed over the rows.
  std::vector<long> columns() const {
    std::vector<long> out(std::size_t(width), 0);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) out[std::size_t(x)] += amount[std::size_t(y) * std::size_t(width) + std::size_t(x)];
    return out;
  }
};

Ink ink(const app_testing::WindowPicture& s, fw::Bounds b) {
  Ink out;
  const int x0 = std::max(0, int(b.origin.x)), y0 = std::max(0, int(b.origin.y));
  const int x1 = std::min(s.width, int(b.origin.x + b.size.width)), y1 = std::min(s.height, int(b.origin.y + b.size.height));
  out.width = std::max(0, x1 - x0);
  out.height = std::max(0, y1 - y0);
  std::map<std::uint32_t, int> seen;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) ++seen[s.at({float(x), float(y)})];
  std::uint32_t bg = 0;
  int most = -1;
  for (const auto& [c, n] : seen)
    if (n > most) most = n, bg = c;
  auto channel = [](std::uint32_t c, int k) { return int((c >> (8 * k)) & 0xFF); };
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const std::uint32_t c = s.at({float(x), float(y)});
      int diff = 0;
      for (int k = 0; k < 3; ++k) diff += std::abs(channel(c, k) - channel(bg, k));
      out.amount.push_back(diff);
    }
  return out;
}

// Whether two regions show the same text, though drawn at another fraction
// of a pixel (so smoothed differently): the ink spans as many columns, there
// is as much of it, and it lies alike in 4-pixel bands.
bool same_ink(const Ink& a, const Ink& b) {
  auto span = [](const std::vector<long>& cols) -> std::pair<int, int> {
    int first = -1, last = -1;
    for (int x = 0; x < int(cols.size()); ++x)
      if (cols[std::size_t(x)] > 90) {
        if (first < 0) first = x;
        last = x;
      }
    return {first, last};
  };
  const std::vector<long> ca = a.columns(), cb = b.columns();
  const auto [fa, la] = span(ca);
  const auto [fb, lb] = span(cb);
  if (fa < 0 || fb < 0) return fa == fb;
  if (std::abs((la - fa) - (lb - fb)) > 1) return false;
  long ma = 0, mb = 0;
  for (long v : ca) ma += v;
  for (long v : cb) mb += v;
  if (std::abs(ma - mb) > std::max(ma, mb) / 12) return false;
  // From each one's first inked column, in bands of 4.
  long differ = 0;
  for (int band = 0; band * 4 <= la - fa + 4; ++band) {
    long sa = 0, sb = 0;
    for (int k = 0; k < 4; ++k) {
      const int xa = fa + band * 4 + k, xb = fb + band * 4 + k;
      if (xa < int(ca.size())) sa += ca[std::size_t(xa)];
      if (xb < int(cb.size())) sb += cb[std::size_t(xb)];
    }
    differ += std::abs(sa - sb);
  }
  return differ <= std::max(ma, mb) / 4;
}

class HostileRefs : public LiveApp {
 protected:
  std::optional<app_testing::WindowPicture> shot() {
    app_testing::WindowPicture pic = app_testing::window_picture(*x_, window_);
    if (pic.empty()) return std::nullopt;
    return pic;
  }
  // The ink of element `name` (or of `region` in it) once two pictures a
  // moment apart agree, so that no fade or repaint is caught halfway.
  std::optional<Ink> steady_ink(const std::string& name, std::optional<fw::Bounds> region = std::nullopt) {
    std::optional<Ink> last;
    std::optional<Ink> found;
    wait_for([&] {
      auto b = region ? region : element(name);
      auto s = shot();
      if (!b || !s) return false;
      Ink now = ink(*s, *b);
      const bool steady = last && last->amount == now.amount && now.count() > 0;
      last = now;
      if (steady) found = now;
      return steady;
    }, 20s);
    return found;
  }
  void move_pointer_away() { hover_at({4, 4}); }
};

// Two branches whose names differ only by a bidirectional control, each next
// to the name it would be drawn as: the picker's rows, the History pane's
// badges, the palette's entries, the header's chip and the flash after a
// switch never draw the two alike.
TEST_F(HostileRefs, BranchNamesWithBidiControlsAreNotDrawnAsOtherNames) {
  if (!on_path("xwd")) GTEST_SKIP() << "xwd comes with scripts/setup";
  const std::string cipot = RLO + "cipot", evil = "rtl-" + RLO + "evil";
  repo_.write("a.txt", "one\n");
  repo_.commit_all("first");
  repo_.git({"branch", "rtl-live"});
  repo_.git({"branch", evil});
  repo_.write("a.txt", "two\n");
  repo_.commit_all("second");
  repo_.git({"branch", "topic"});
  repo_.git({"branch", cipot});
  repo_.write("a.txt", "three\n");
  repo_.commit_all("third");
  // A sidebar wide enough for both of a commit's badges beside its time.
  testing_support::write_file(config_.path() / "state.json", R"({"sidebar_width": 420})");
  start({repo_.path()});

  // History: each commit's two branches as badges side by side.
  ASSERT_TRUE(wait_element("pane-history")) << why("the sidebar was drawn");
  click(*element("pane-history"));
  ASSERT_TRUE(wait_drawn([&](const auto& b) {
    return b.contains("ref-topic") && b.contains("ref-" + cipot) && b.contains("ref-rtl-live") && b.contains("ref-" + evil);
  })) << why("the History pane drew the four branches' badges");
  move_pointer_away();
  for (const auto& [plain, hostile] : {std::pair{std::string("topic"), cipot}, std::pair{std::string("rtl-live"), evil}}) {
    SCOPED_TRACE(plain);
    auto a = steady_ink("ref-" + plain), b = steady_ink("ref-" + hostile);
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(same_ink(*a, *b)) << "the badge of a name with U+202E is drawn as " << plain;
  }

  // The picker: no two rows' names drawn alike.
  click(*element("scope-branch"));
  ASSERT_TRUE(wait_element("branch-row#4")) << why("the picker listed the five branches");
  move_pointer_away();
  std::vector<Ink> names;
  for (int i = 0; i < 5; ++i) {
    auto row = element("branch-row#" + std::to_string(i));
    ASSERT_TRUE(row);
    // The name's part of the row: after the padding and the icon, before the badges.
    fw::Bounds label{{row->origin.x + 30, row->origin.y}, {std::min(110.0f, row->size.width - 40), row->size.height}};
    auto drawn = steady_ink("branch-row#" + std::to_string(i), label);
    ASSERT_TRUE(drawn);
    names.push_back(*drawn);
  }
  for (int i = 0; i < 5; ++i)
    for (int j = i + 1; j < 5; ++j)
      EXPECT_FALSE(same_ink(names[std::size_t(i)], names[std::size_t(j)])) << "rows " << i << " and " << j << " read alike";

  // Switching through the picker's filter: the header's chip and the flash
  // after "topic", then after the name that would read as "topic".
  auto switch_to = [&](const std::string& query, const std::string& branch) {
    if (!element("branch-picker-query")) {
      click(*element("scope-branch"));
      ASSERT_TRUE(wait_element("branch-picker-query")) << why("the picker opened");
    }
    type(query);
    ASSERT_TRUE(wait_drawn([](const auto& b) { return b.contains("branch-row#0") && !b.contains("branch-row#1"); }))
        << why("the filter left one row");
    key("Return");
    ASSERT_TRUE(wait_for([&] { return repo_.git({"symbolic-ref", "--short", "HEAD"}) == branch + "\n"; }, 20s))
        << "the switch to " << query << " did not happen";
    ASSERT_TRUE(wait_drawn([](const auto& b) { return !b.contains("branch-picker-query"); })) << why("the picker closed");
    move_pointer_away();
  };
  // The flash is the status bar's text just after the work folder.
  auto flash_region = [&]() -> std::optional<fw::Bounds> {
    auto bar = element("status-bar"), dir = element("workdir");
    if (!bar || !dir) return std::nullopt;
    const float x = dir->origin.x + dir->size.width + 4;
    return fw::Bounds{{x, bar->origin.y}, {220, bar->size.height}};
  };
  switch_to("topic", "topic");
  auto chip_plain = steady_ink("scope-branch");
  auto flash_plain = steady_ink("status-bar", flash_region());
  switch_to("cipot", cipot);
  auto chip_hostile = steady_ink("scope-branch");
  auto flash_hostile = steady_ink("status-bar", flash_region());
  ASSERT_TRUE(chip_plain && chip_hostile && flash_plain && flash_hostile);
  EXPECT_FALSE(same_ink(*chip_plain, *chip_hostile)) << "the header draws the checked-out " << cipot << " as topic";
  EXPECT_FALSE(same_ink(*flash_plain, *flash_hostile)) << "the flash after the switch reads \"Switched to topic\"";

  // The palette lists the other local branches: "topic" and the name that
  // would read as it, each found by its letters.
  auto palette_row = [&](const std::string& query) -> std::optional<Ink> {
    key("ctrl+k");
    if (!wait_element("palette-row#0")) return std::nullopt;
    type(query);
    std::this_thread::sleep_for(300ms);
    move_pointer_away();
    auto row = element("palette-row#0");
    if (!row) return std::nullopt;
    auto drawn = steady_ink("palette-row#0", fw::Bounds{row->origin, {std::min(160.0f, row->size.width), row->size.height}});
    key("Escape");
    wait_drawn([](const auto& b) { return !b.contains("palette-row#0"); });
    return drawn;
  };
  switch_to("main", "main");
  auto palette_plain = palette_row("topic"), palette_hostile = palette_row("cipot");
  ASSERT_TRUE(palette_plain && palette_hostile) << why("the palette listed the branches");
  EXPECT_FALSE(same_ink(*palette_plain, *palette_hostile)) << "the palette lists " << cipot << " as topic";
  EXPECT_TRUE(running());
  EXPECT_FALSE(crash_reported());
}

// A state file that is a FIFO: the window shows at once (the start does not
// wait for a writer), standard error says why the file was not read and why
// nothing is saved, and the FIFO is still there after a change that saves
// and the quit.
TEST_F(HostileRefs, AStateFileThatIsAFifoNeitherHoldsTheStartNorIsReplaced) {
  const fs::path file = config_.path() / "state.json";
  ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
  // The program's standard error, kept: a wrapper that execs it (the same
  // process, so its window is found by its id).
  const fs::path said = home_.path() / "stderr.txt";
  const fs::path wrapper = home_.path() / "vantrel-app";
  testing_support::write_file(wrapper, "#!/bin/sh\nexec " + app_testing::shell_quote(app_program_.string()) +
                                           " \"$@\" 2>>" + app_testing::shell_quote(said.string()) + "\n");
  fs::permissions(wrapper, fs::perms::owner_all);
  app_program_ = wrapper;
  repo_.write("a.txt", "one\n");
  repo_.commit_all("first");
  start({repo_.path()});
  ASSERT_TRUE(wait_element("scope-branch")) << why("the window drew the tab");
  // Hiding the sidebar saves the state.
  ASSERT_TRUE(element("pane-history"));
  key("ctrl+b");
  ASSERT_TRUE(wait_drawn([](const auto& b) { return !b.contains("pane-history"); })) << why("the sidebar hid");
  key("ctrl+q");
  ASSERT_TRUE(wait_for([&] { return !running(); }, 20s)) << "vantrel-app did not quit";
  EXPECT_EQ(exit_->code, 0);
  struct stat st {};
  ASSERT_EQ(::lstat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
  const std::string err = testing_support::read_file(said);
  EXPECT_NE(err.find("state file " + file.string() + " isn't read (it is a FIFO, not a regular file)"), std::string::npos)
      << err;
  EXPECT_NE(err.find("the state isn't saved: " + file.string() + " is a FIFO"), std::string::npos) << err;
  EXPECT_FALSE(crash_reported());
}

// The CPU time the program's main (UI) thread has used, in clock ticks.
std::optional<long> main_thread_ticks(int pid) {
  const std::string stat =
      testing_support::read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream in(stat.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  // After the name: state (3rd field) ... utime is the 14th, stime the 15th.
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

// A fetch from a remote whose upload-pack prints progress as fast as it can
// for 5 s (tens of megabytes): the window shows the fetch going on, its UI
// thread stays mostly idle meanwhile (it takes the newest line at most once
// a frame), and the fetch ends.
TEST_F(HostileRefs, AFetchThatPrintsMuchProgressLeavesTheUiThreadIdle) {
  TempDir remote_dir;
  const fs::path bare = remote_dir.path() / "origin.git";
  testing_support::git_in(remote_dir.path(), {"init", "-q", "--bare", "-b", "main", bare.string()});
  repo_.write("a.txt", "one\n");
  repo_.commit_all("first");
  repo_.git({"remote", "add", "origin", bare.string()});
  repo_.git({"push", "-q", "-u", "origin", "main"});
  const fs::path done = remote_dir.path() / "printed";
  const fs::path noisy = remote_dir.path() / "noisy-upload-pack";
  testing_support::write_file(
      noisy, "#!/bin/sh\n"
             "end=$(($(date +%s) + 5))\n"
             "while [ \"$(date +%s)\" -lt $end ]; do\n"
             "  awk 'BEGIN { for (k = 0; k < 30000; k++) printf \"Receiving objects: %d%% (%d/30000)\\r\", k % 100, k }' 1>&2\n"
             "done\n"
             "touch " + app_testing::shell_quote(done.string()) + "\n"
             "exec git-upload-pack \"$@\"\n");
  fs::permissions(noisy, fs::perms::owner_all);
  repo_.git({"config", "remote.origin.uploadpack", noisy.string()});
  // No fetch in the background: only the one started here.
  testing_support::write_file(config_.path() / "state.json", R"({"auto_fetch": false})");
  start({repo_.path()});
  ASSERT_TRUE(wait_element("scope-branch")) << why("the window drew the tab");
  // A key pressed before the window manager gave the new window the
  // keyboard is pressed again.
  bool running_fetch = false;
  for (int attempt = 0; attempt < 4 && !running_fetch; ++attempt) {
    key("ctrl+shift+t");
    running_fetch = wait_element("sync-busy", 8s);
  }
  ASSERT_TRUE(running_fetch) << why("the fetch showed as running");
  std::this_thread::sleep_for(500ms);
  const long hz = ::sysconf(_SC_CLK_TCK);
  auto before = main_thread_ticks(app_->pid());
  const auto from = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(2s);
  auto after = main_thread_ticks(app_->pid());
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
  ASSERT_TRUE(before && after);
  ASSERT_FALSE(fs::exists(done)) << "the progress ended before the UI thread was watched";
  const double busy = double(*after - *before) / double(hz) / wall;
  // A sanitized build's own checks take most of a frame: there the share is
  // the sanitizer's, not the program's.
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(busy, 0.5) << "the UI thread was busy " << busy * 100 << " % of the time while git printed progress";
#else
  (void)busy;
#endif
  ASSERT_TRUE(wait_drawn([](const auto& b) { return !b.contains("sync-busy"); }, 120s)) << why("the fetch ended");
  EXPECT_TRUE(fs::exists(done));
  EXPECT_FALSE(crash_reported());
}

}  // namespace
