// The real vantrel-app program, started as a person (or `vantrel open`) would.

#include <gtest/gtest.h>
#include <signal.h>

#include <QRect>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "framework/layout.h"
#include "platform/process.h"
#include "state/settings.h"
#include "preview/testing/pictures.h"
#include "testing/temp_repo.h"
#include "testing/live_app.h"
#include "testing/x_session.h"

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::TempRepo;
using app_testing::on_path;
using app_testing::press_comment_on_first_rows;
using app_testing::read_bounds;
using app_testing::run_xdotool;
using app_testing::shell_quote;
using app_testing::stop;
using app_testing::wait_for;
using app_testing::Xvfb;
using app_testing::LiveApp;

namespace {

using Clock = std::chrono::steady_clock;

// The saved state once it names the repository.
std::optional<state::AppState> state_naming(const fs::path& file, const fs::path& repo) {
  std::error_code ec;
  if (!fs::exists(file, ec)) return std::nullopt;
  state::AppState st = state::parse(testing_support::read_file(file));
  if (st.repos.size() == 1 && st.repos[0] == fs::canonical(repo)) return st;
  return std::nullopt;
}

platform::Command app_command(const TempDir& config, const fs::path& repo) {
  platform::Command cmd(VANTREL_APP_EXE);
  cmd.arg(repo.string());
  cmd.set_env("VANTREL_CONFIG_DIR", config.str());
  cmd.set_env("QT_QPA_PLATFORM", "offscreen");
  cmd.out = platform::Stdio::Null;
  cmd.err = platform::Stdio::Null;
  return cmd;
}

TEST(AppProgram, OpensTheRepositorySavesTheStateAndQuitsOnTerm) {
  TempDir config;
  TempRepo repo;
  auto child = platform::spawn(app_command(config, repo.path()));
  ASSERT_TRUE(child) << child.error().to_string();
  fs::path file = config.path() / "state.json";
  EXPECT_TRUE(wait_for([&] { return state_naming(file, repo.path()).has_value(); }));
  auto status = stop(*child, SIGTERM);
  ASSERT_TRUE(status) << "vantrel-app did not quit on SIGTERM";
  EXPECT_EQ(status->code, 0);
  EXPECT_TRUE(state_naming(file, repo.path()));
  EXPECT_FALSE(fs::exists(config.path() / "crashes"));
}

TEST(AppProgram, ArgumentsAreRepositoryPathsEvenWhenTheyLookLikeOptions) {
  TempDir config;
  auto cmd = app_command(config, "--help");
  cmd.cwd = config.str();
  auto child = platform::spawn(cmd);
  ASSERT_TRUE(child);
  fs::path file = config.path() / "state.json";
  EXPECT_TRUE(wait_for([&] { return fs::exists(file); }));
  auto status = stop(*child, SIGINT);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  EXPECT_TRUE(state::parse(testing_support::read_file(file)).repos.empty());
}

// `vantrel open` starts the app on the repository.
TEST(AppProgram, VantrelOpenStartsTheApp) {
  TempDir config;
  TempRepo repo;
  platform::Command cmd(VANTREL_EXE);
  cmd.arg("open");
  cmd.cwd = repo.str();
  cmd.set_env("VANTREL_CONFIG_DIR", config.str());
  cmd.set_env("QT_QPA_PLATFORM", "offscreen");
  cmd.out = platform::Stdio::Null;
  cmd.err = platform::Stdio::Null;
  // Its own group, so the app it starts can be found and stopped.
  cmd.new_process_group = true;
  auto child = platform::spawn(cmd);
  ASSERT_TRUE(child);
  pid_t group = child->pid();
  auto st = child->wait();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->code, 0);
  fs::path file = config.path() / "state.json";
  EXPECT_TRUE(wait_for([&] { return state_naming(file, repo.path()).has_value(); }));
  ::kill(-group, SIGTERM);
  bool gone = wait_for([&] { return ::kill(-group, 0) != 0; }, std::chrono::seconds(20));
  if (!gone) ::kill(-group, SIGKILL);
  EXPECT_TRUE(gone) << "the app did not quit on SIGTERM";
}

// Under an X server, as a person runs it: the window opens, and either Quit
// key (the platform key or ctrl, with Q) ends the app cleanly.
class QuitKey : public ::testing::TestWithParam<const char*> {};

TEST_P(QuitKey, UnderXvfbTheQuitKeyQuits) {
  if (!on_path("Xvfb") || !on_path("xdotool")) GTEST_SKIP() << "Xvfb and xdotool come with scripts/setup";
  Xvfb x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  TempDir config;
  TempRepo repo;
  auto cmd = app_command(config, repo.path());
  cmd.set_env("QT_QPA_PLATFORM", "xcb");
  cmd.set_env("DISPLAY", x.display());
  auto child = platform::spawn(cmd);
  ASSERT_TRUE(child);
  fs::path file = config.path() / "state.json";
  EXPECT_TRUE(wait_for([&] { return state_naming(file, repo.path()).has_value(); }));

  auto xdotool = [&](std::vector<std::string> args) { return run_xdotool(x, std::move(args)); };
  auto found = xdotool({"search", "--sync", "--onlyvisible", "--pid", std::to_string(child->pid())});
  ASSERT_TRUE(found && found->status.success()) << "no window of vantrel-app appeared";
  std::string window = found->out.substr(0, found->out.find('\n'));
  auto keyed = xdotool({"windowfocus", "--sync", window, "key", "--clearmodifiers", GetParam()});
  EXPECT_TRUE(keyed && keyed->status.success());

  std::optional<platform::ExitStatus> status;
  wait_for([&] {
    auto r = child->try_wait();
    if (r && *r) status = **r;
    return status.has_value();
  }, std::chrono::seconds(20));
  if (!status) {
    child->kill();
    (void)child->wait();
  }
  ASSERT_TRUE(status) << GetParam() << " did not end vantrel-app";
  EXPECT_EQ(status->code, 0);
  EXPECT_FALSE(fs::exists(config.path() / "crashes"));
}

INSTANTIATE_TEST_SUITE_P(AppProgram, QuitKey, ::testing::Values("super+q", "ctrl+q"),
                         [](const auto& info) { return std::string(info.param).substr(0, std::string(info.param).find('+')); });

}  // namespace

namespace {

// Under an X server: two repositories open as two tabs, the window shows the
// active one's title, and Ctrl+Tab moves to the other tab, which the state
// file then names as active.
TEST(AppProgram, UnderXvfbAKeySwitchesTabs) {
  if (!on_path("Xvfb") || !on_path("xdotool")) GTEST_SKIP() << "Xvfb and xdotool come with scripts/setup";
  Xvfb x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  TempDir config, root;
  fs::path a = root.path() / "alpha", b = root.path() / "beta";
  for (const fs::path& p : {a, b}) {
    fs::create_directories(p);
    testing_support::git_in(p, {"init", "-q"});
  }
  platform::Command cmd(VANTREL_APP_EXE);
  cmd.arg(a.string()).arg(b.string());
  cmd.set_env("VANTREL_CONFIG_DIR", config.str());
  fs::path bounds = config.path() / "bounds.txt";
  cmd.set_env("VANTREL_TEST_BOUNDS", bounds.string());
  cmd.set_env("QT_QPA_PLATFORM", "xcb");
  cmd.set_env("DISPLAY", x.display());
  cmd.out = cmd.err = platform::Stdio::Null;
  auto child = platform::spawn(cmd);
  ASSERT_TRUE(child);
  fs::path file = config.path() / "state.json";
  auto saved = [&]() -> std::optional<state::AppState> {
    std::error_code ec;
    if (!fs::exists(file, ec)) return std::nullopt;
    return state::parse(testing_support::read_file(file));
  };
  EXPECT_TRUE(wait_for([&] {
    auto st = saved();
    return st && st->repos.size() == 2 && st->active == 1;
  }));
  auto xdotool = [&](std::vector<std::string> args) { return run_xdotool(x, std::move(args)); };
  auto found = xdotool({"search", "--sync", "--onlyvisible", "--pid", std::to_string(child->pid())});
  ASSERT_TRUE(found && found->status.success()) << "no window of vantrel-app appeared";
  std::string window = found->out.substr(0, found->out.find('\n'));
  auto title = [&] {
    auto r = xdotool({"getwindowname", window});
    return r ? r->out : std::string();
  };
  EXPECT_TRUE(wait_for([&] { return title() == "beta — Vantrel\n"; })) << title();
  // Keys go through the last drawn frame, and the title comes before the
  // first one: wait until a frame with both tabs has been drawn.
  EXPECT_TRUE(wait_for([&] {
    std::error_code ec;
    if (!fs::exists(bounds, ec)) return false;
    std::istringstream in(testing_support::read_file(bounds));
    std::string line;
    int tabs = 0;
    while (std::getline(in, line)) tabs += line.starts_with("tab#") || line.starts_with("rail-tab#");
    return tabs == 2;
  })) << "no frame with both tabs was drawn";
  auto keyed = xdotool({"windowfocus", "--sync", window, "key", "--clearmodifiers", "ctrl+Tab"});
  EXPECT_TRUE(keyed && keyed->status.success());
  EXPECT_TRUE(wait_for([&] {
    auto st = saved();
    return st && st->active == 0;
  }));
  EXPECT_TRUE(wait_for([&] { return title() == "alpha — Vantrel\n"; })) << title();
  EXPECT_EQ(saved()->repos, (std::vector<fs::path>{fs::canonical(a), fs::canonical(b)}));
  auto status = stop(*child, SIGTERM);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
}

}  // namespace

namespace {

// The review loop from outside: a person comments in the real app and sends
// the review; the real command-line tool, waiting as an agent, gets it.
class SendLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!on_path("Xvfb") || !on_path("xdotool") || !on_path("xclip"))
      GTEST_SKIP() << "Xvfb, xdotool and xclip come with scripts/setup";
    x_ = std::make_unique<Xvfb>();
    ASSERT_FALSE(x_->display().empty()) << "Xvfb did not start";
    std::string lines;
    for (int i = 1; i <= 12; ++i) lines += "line " + std::to_string(i) + "\n";
    repo_.write("a.txt", lines);
    repo_.commit_all("base");
    repo_.git({"branch", "-M", "main"});
    repo_.git({"checkout", "-q", "-b", "feature"});
    lines.replace(lines.find("line 3\n"), 7, "line three\n");
    repo_.write("a.txt", lines);
    repo_.commit_all("change line 3");
    bounds_file_ = config_.path() / "bounds.txt";
  }
  void TearDown() override {
    if (app_) stop(*app_, SIGTERM);
  }

  platform::Command env(platform::Command c) const {
    c.set_env("HOME", home_.str());
    c.set_env("DISPLAY", x_->display());
    c.set_env("VANTREL_NO_SKILL_CHECK", "1");
    c.unset_env("VANTREL_AGENT");
    c.unset_env("VANTREL_AUTHOR");
    c.cwd = repo_.str();
    return c;
  }
  // A shell line run with the test's environment; its output goes to files.
  platform::Command sh(const std::string& line) const {
    platform::Command c("sh");
    c.arg("-c").arg(line);
    c.out = c.err = platform::Stdio::Null;
    return env(std::move(c));
  }
  std::string vantrel(const std::vector<std::string>& args) const {
    platform::Command c(VANTREL_EXE);
    for (const auto& a : args) c.arg(a);
    c.err = platform::Stdio::Null;
    auto r = platform::output(env(std::move(c)));
    return r ? r->out : std::string();
  }
  std::string clipboard() const {
    platform::Command c("timeout");
    c.arg("5").arg("xclip").arg("-o").arg("-selection").arg("clipboard");
    c.err = platform::Stdio::Null;
    auto r = platform::output(env(std::move(c)));
    return r && r->status.success() ? r->out : std::string();
  }
  void set_clipboard(const std::string& text) const {
    auto c = sh("printf %s " + shell_quote(text) + " | xclip -selection clipboard >/dev/null 2>&1");
    auto r = platform::output(c);
    ASSERT_TRUE(r && r->status.success());
  }
  Result<platform::Output> xdotool(std::vector<std::string> args) const { return run_xdotool(*x_, std::move(args)); }

  void start_app() {
    platform::Command cmd(VANTREL_APP_EXE);
    cmd.arg(repo_.str());
    cmd.set_env("VANTREL_CONFIG_DIR", config_.str());
    cmd.set_env("VANTREL_TEST_BOUNDS", bounds_file_.string());
    cmd.set_env("QT_QPA_PLATFORM", "xcb");
    cmd.set_env("QT_SCALE_FACTOR", "1");
    cmd.out = cmd.err = platform::Stdio::Null;
    cmd.new_process_group = true;
    auto child = platform::spawn(env(std::move(cmd)));
    ASSERT_TRUE(child);
    app_ = std::move(*child);
    auto window = app_testing::window_of(*x_, app_->pid());
    ASSERT_TRUE(window) << "no window of vantrel-app appeared";
    window_ = *window;
    ASSERT_TRUE(wait_for([&] { return bounds().contains("diff-view"); })) << "the diff was not drawn";
    // The diff view is drawn while its diff still loads; the lines come with
    // the file's header.
    ASSERT_TRUE(wait_for([&] { return bounds().contains("file-header-0"); })) << "the diff's file was not drawn";
  }
  std::map<std::string, fw::Bounds> bounds() const { return read_bounds(bounds_file_); }
  std::optional<fw::Bounds> element(const std::string& name) const {
    auto all = bounds();
    auto it = all.find(name);
    if (it == all.end()) return std::nullopt;
    return it->second;
  }
  void click(const fw::Bounds& b) const {
    auto r = xdotool({"mousemove", "--window", window_, std::to_string(int(b.origin.x + b.size.width / 2)),
                      std::to_string(int(b.origin.y + b.size.height / 2)), "click", "1"});
    ASSERT_TRUE(r && r->status.success());
  }
  // Drags over the first rows of the diff, writes `body` in the composer the
  // selection toolbar opens and submits it with Ctrl+Enter.
  void comment_in_app(const std::string& body) {
    ASSERT_TRUE(press_comment_on_first_rows(*x_, window_, [&](const std::string& name) { return element(name); }));
    ASSERT_TRUE(wait_for([&] { return element("composer-submit").has_value(); }, std::chrono::seconds(10)))
        << "the composer did not open";
    auto typed = xdotool({"type", "--delay", "5", body});
    ASSERT_TRUE(typed && typed->status.success());
    auto sent = xdotool({"key", "--clearmodifiers", "ctrl+Return"});
    ASSERT_TRUE(sent && sent->status.success());
  }
  std::size_t log_count(std::string_view op) const {
    fs::path log = repo_.path() / ".git" / "vantrel" / "reviews" / "feature.jsonl";
    std::error_code ec;
    if (!fs::exists(log, ec)) return 0;
    std::istringstream in(testing_support::read_file(log));
    std::string line, needle = "\"op\":\"" + std::string(op) + "\"";
    std::size_t n = 0;
    while (std::getline(in, line)) n += line.find(needle) != std::string::npos;
    return n;
  }

  std::unique_ptr<Xvfb> x_;
  TempDir config_, home_, scratch_;
  TempRepo repo_;
  fs::path bounds_file_;
  std::optional<platform::Child> app_;
  std::string window_;
};

TEST_F(SendLoop, ACommentWrittenInTheAppAndSentWakesTheWaitingAgent) {
  set_clipboard("untouched");
  fs::path out = scratch_.path() / "wait.out";
  auto waiter_cmd = sh("VANTREL_AGENT=bot exec " + shell_quote(VANTREL_EXE) + " wait --timeout 60s > " +
                       shell_quote(out.string()) + " 2>&1");
  auto waiter = platform::spawn(waiter_cmd);
  ASSERT_TRUE(waiter);
  start_app();
  // `wait` leaves a marker while it waits.
  fs::path markers = repo_.path() / ".git" / "vantrel" / "waiting";
  ASSERT_TRUE(wait_for([&] {
    std::error_code ec;
    return fs::exists(markers, ec) && !fs::is_empty(markers, ec);
  }, std::chrono::seconds(20)))
      << "vantrel wait never started waiting: " << testing_support::read_file(out);

  comment_in_app("Please rename this line");
  ASSERT_TRUE(wait_for([&] { return vantrel({"comments", "--json"}).find("Please rename this line") != std::string::npos; },
                       std::chrono::seconds(10)))
      << "the comment was not stored";
  std::string comments = vantrel({"comments", "--json"});
  EXPECT_NE(comments.find("\"file\":\"a.txt\""), std::string::npos) << comments;
  EXPECT_NE(comments.find("\"side\":\"new\""), std::string::npos) << comments;

  // The bar shows once the tab's status check has seen the agent or the comment.
  ASSERT_TRUE(wait_for([&] { return element("send-to-agent").has_value(); }, std::chrono::seconds(10)))
      << "no Send to agent button";
  auto send = element("send-to-agent");
  auto clicked_at = Clock::now();
  click(*send);
  std::optional<platform::ExitStatus> status;
  wait_for([&] {
    auto r = waiter->try_wait();
    if (r && *r) status = **r;
    return status.has_value();
  }, std::chrono::seconds(20));
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - clicked_at);
  if (!status) waiter->kill();
  ASSERT_TRUE(status) << "vantrel wait did not end after Send to agent";
  EXPECT_EQ(status->code, 0) << testing_support::read_file(out);
  // wait polls twice a second, so the handoff reaches it well inside 2 s.
  EXPECT_LT(took.count(), 2000) << "wait ended " << took.count() << " ms after the click";
  std::printf("wait ended %lld ms after the click\n", static_cast<long long>(took.count()));
  EXPECT_NE(testing_support::read_file(out).find("Please rename this line"), std::string::npos)
      << testing_support::read_file(out);
  EXPECT_TRUE(wait_for([&] { return log_count("ack") == 1; }, std::chrono::seconds(5)));
  EXPECT_EQ(log_count("handoff"), 1u);
  EXPECT_EQ(log_count("ack"), 1u);
  EXPECT_EQ(clipboard(), "untouched");

  // The agent resolves it from the command line, with a reply; the app's
  // card closes by itself.
  std::size_t at = comments.find("\"id\":\"");
  ASSERT_NE(at, std::string::npos);
  std::string id = comments.substr(at + 6, comments.find('"', at + 6) - at - 6);
  ASSERT_TRUE(wait_for([&] { return element("Resolve-" + id).has_value(); }, std::chrono::seconds(10)))
      << "the open comment's card was not drawn";
  vantrel({"comment", "resolve", id, "--body", "Renamed it"});
  EXPECT_TRUE(wait_for([&] { return element("comment-" + id) && !element("Resolve-" + id); }, std::chrono::seconds(10)))
      << "the card did not show the comment as resolved";
  EXPECT_NE(vantrel({"comments", "--json", "--status", "all"}).find("Renamed it"), std::string::npos);
}

TEST_F(SendLoop, WithNoAgentWaitingSendPutsThePromptOnTheClipboard) {
  set_clipboard("untouched");
  start_app();
  comment_in_app("Look at this");
  ASSERT_TRUE(wait_for([&] { return vantrel({"comments", "--json"}).find("Look at this") != std::string::npos; },
                       std::chrono::seconds(10)))
      << "the comment was not stored";
  ASSERT_TRUE(wait_for([&] { return element("send-to-agent").has_value(); }, std::chrono::seconds(10)))
      << "no Send to agent button";
  click(*element("send-to-agent"));
  EXPECT_TRUE(wait_for([&] { return clipboard() == "Address my Vantrel feedback: run `vantrel inbox`."; },
                       std::chrono::seconds(10)))
      << "clipboard: " << clipboard();
  EXPECT_EQ(log_count("handoff"), 1u);
}

}  // namespace

namespace {


// A branch that changes a picture: the program draws its preview row and
// keeps running.
TEST_F(LiveApp, AChangedPictureIsPreviewedAndTheProgramKeepsRunning) {
  using preview::testing::solid_png;
  branch_changing(repo_, {{"pic.png", solid_png(48, 32, 0xdc1e1eff)}}, {{"pic.png", solid_png(64, 32, 0x1e28dcff)}});
  start({repo_.path()});
  ASSERT_TRUE(wait_element("file-header-0")) << why("the picture's file header was drawn");
  // The preview row is laid out with the header; the pictures load in the
  // background and come in later frames.
  EXPECT_FALSE(wait_for([&] { return !running(); }, std::chrono::seconds(3))) << why("the pictures were drawn");
  EXPECT_FALSE(crash_reported());
}


// Lines "<prefix> 1" to "<prefix> n".
std::string numbered(int n, const std::string& prefix) {
  std::string out;
  for (int i = 1; i <= n; ++i) out += prefix + " " + std::to_string(i) + "\n";
  return out;
}

// How many tab entries are drawn (in the rail or the strip).
int tabs_drawn(const std::map<std::string, fw::Bounds>& b) {
  int n = 0;
  for (const auto& [name, bounds] : b) n += name.starts_with("tab#") || name.starts_with("rail-tab#");
  return n;
}

// Whether the element is drawn with its top at the diff's top.
bool at_diff_top(const std::map<std::string, fw::Bounds>& b, const std::string& name) {
  auto diff = b.find("diff-view"), e = b.find(name);
  return diff != b.end() && e != b.end() && std::abs(e->second.origin.y - diff->second.origin.y) < 2;
}

// The diff's own keys work at once, with no click in the diff first: right
// after launch, and after Ctrl+Tab has switched tabs. "]" goes to the next
// file, End to the end of the diff.
TEST_F(LiveApp, DiffKeysWorkAfterLaunchAndAfterSwitchingTabs) {
  const std::map<std::string, std::string> files = {
      {"a.txt", numbered(80, "a")}, {"b.txt", numbered(80, "b")}, {"c.txt", numbered(80, "c")}};
  TempRepo other;
  branch_changing(other, {}, files);
  branch_changing(repo_, {}, files);
  start({other.path(), repo_.path()});
  ASSERT_TRUE(wait_drawn([](const auto& b) { return at_diff_top(b, "file-header-0") && tabs_drawn(b) == 2; }))
      << why("the diff of the active tab was drawn");
  key("bracketright");
  EXPECT_TRUE(wait_drawn([](const auto& b) { return at_diff_top(b, "file-header-1"); })) << why("] went to the next file");
  key("End");
  EXPECT_TRUE(wait_drawn([](const auto& b) {
    return b.contains("diff-view") && !b.contains("file-header-0") && !b.contains("file-header-1");
  })) << why("End went to the end of the diff");

  key("ctrl+Tab");
  ASSERT_TRUE(wait_drawn([](const auto& b) { return at_diff_top(b, "file-header-0"); })) << why("the other tab was drawn");
  key("bracketright");
  EXPECT_TRUE(wait_drawn([](const auto& b) { return at_diff_top(b, "file-header-1"); }))
      << why("] went to the next file in the other tab");
  EXPECT_FALSE(crash_reported());
}

// Clicks in a line's text at the gaps people click with: two select the word
// under the pointer and three the whole line, which Ctrl+C then copies.
TEST_F(LiveApp, DoubleClickSelectsAWordAndTripleClickTheLine) {
  const std::string word(60, 'w');
  const std::string line = word + " tail";
  std::string text;
  for (int i = 0; i < 40; ++i) text += line + "\n";
  branch_changing(repo_, {}, {{"words.txt", text}});
  start({repo_.path()});
  ASSERT_TRUE(wait_element("file-header-0")) << why("the diff was drawn");
  const fw::Bounds diff = *element("diff-view"), header = *element("file-header-0");
  struct Case {
    int clicks, gap_ms;
    std::string copied;
  };
  const Case cases[] = {{2, 30, word}, {2, 250, word}, {3, 30, line + "\n"}, {3, 250, line + "\n"}};
  float x = diff.origin.x + 220;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.clicks) + " clicks " + std::to_string(c.gap_ms) + " ms apart");
    // Each case clicks beside the last one, so that its clicks start a count
    // of their own.
    x += 24;
    set_clipboard("-");
    click_at({x, header.origin.y + header.size.height + 90}, c.clicks, c.gap_ms);
    key("ctrl+c");
    EXPECT_TRUE(wait_for([&] { return clipboard() == c.copied; }, std::chrono::seconds(10)))
        << "copied: " << clipboard();
  }
  EXPECT_TRUE(running());
}

// The status bar's menus answer every chip click, also after the pointer has
// rested on a chip long enough for its tooltip to show.
TEST_F(LiveApp, StatusBarMenusOpenFromTheirChipsAfterATooltipShowed) {
  branch_changing(repo_, {{"a.txt", numbered(20, "a")}}, {{"a.txt", numbered(21, "a")}});
  start({repo_.path()});
  ASSERT_TRUE(wait_drawn([](const auto& b) { return b.contains("status-whitespace") && b.contains("file-header-0"); }))
      << why("the status bar was drawn");
  const fw::Bounds whitespace = *element("status-whitespace"), context = *element("status-context");
  click(whitespace);
  ASSERT_TRUE(wait_element("ws-ignore")) << why("the whitespace menu opened");
  key("Escape");
  ASSERT_TRUE(wait_drawn([](const auto& b) { return !b.contains("status-menu"); })) << why("Escape closed the menu");
  click(whitespace);
  ASSERT_TRUE(wait_element("ws-ignore")) << why("the whitespace menu opened again");
  // Closed with its own chip, where the pointer then rests.
  click(whitespace);
  ASSERT_TRUE(wait_drawn([](const auto& b) { return !b.contains("status-menu"); })) << why("the menu closed");
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  click(context);
  EXPECT_TRUE(wait_element("context-3", std::chrono::seconds(5))) << why("the context menu opened");
  click(context);
  EXPECT_TRUE(wait_drawn([](const auto& b) { return !b.contains("status-menu"); }, std::chrono::seconds(5)))
      << why("the context menu closed");
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  click(whitespace);
  EXPECT_TRUE(wait_element("ws-ignore", std::chrono::seconds(5))) << why("the whitespace menu opened again");
}

// The window names the application to the desktop: its X11 class is
// vantrel-app however the program was started (here through a link of
// another name).
TEST_F(LiveApp, TheWindowCarriesTheApplicationsClass) {
  branch_changing(repo_, {{"a.txt", "a\n"}}, {{"a.txt", "b\n"}});
  TempDir bin;
  fs::create_symlink(VANTREL_APP_EXE, bin.path() / "vantrel");
  app_program_ = bin.path() / "vantrel";
  start({repo_.path()});
  auto r = [&] {
    platform::Command c("timeout");
    c.arg("10").arg("xprop").arg("-id").arg(window_).arg("WM_CLASS");
    c.set_env("DISPLAY", x_->display());
    c.err = platform::Stdio::Null;
    return platform::output(c);
  }();
  ASSERT_TRUE(r && r->status.success());
  // Instance, then class.
  EXPECT_EQ(r->out, "WM_CLASS(STRING) = \"vantrel\", \"vantrel-app\"\n");
  auto found = xdotool({"search", "--class", "^vantrel-app$"});
  ASSERT_TRUE(found && found->status.success());
  EXPECT_EQ(found->out.substr(0, found->out.find('\n')), window_);
}


// The discard warning is wide enough for its texts; Escape closes it, and
// nothing is discarded.
TEST_F(LiveApp, TheDiscardWarningFitsItsTextsAndEscapeCancelsIt) {
  repo_.write("a.txt", numbered(10, "a"));
  repo_.commit_all("base");
  repo_.write("a.txt", numbered(11, "a"));
  start({repo_.path()});
  ASSERT_TRUE(wait_element("discard-file-0")) << why("the file's discard button was drawn");
  auto windows = [&] {
    auto r = xdotool({"search", "--onlyvisible", "--pid", std::to_string(app_->pid())});
    std::vector<std::string> out;
    std::istringstream in(r ? r->out : std::string());
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(line);
    return out;
  };
  click(*element("discard-file-0"));
  std::string prompt;
  ASSERT_TRUE(wait_for([&] {
    for (const std::string& w : windows())
      if (w != window_) prompt = w;
    return !prompt.empty();
  })) << "no warning appeared";
  auto geometry = [&]() -> std::optional<QRect> {
    auto r = xdotool({"getwindowgeometry", "--shell", prompt});
    if (!r || !r->status.success()) return std::nullopt;
    std::map<std::string, int> v;
    std::istringstream in(r->out);
    for (std::string line; std::getline(in, line);)
      if (auto eq = line.find('='); eq != std::string::npos) v[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
    return QRect(v["X"], v["Y"], v["WIDTH"], v["HEIGHT"]);
  };
  std::optional<QRect> box;
  ASSERT_TRUE(wait_for([&] { return (box = geometry()) && box->width() > 0; }, std::chrono::seconds(10)));
  EXPECT_GE(box->width(), 400) << "the warning is squeezed";
  auto keyed = xdotool({"windowfocus", "--sync", prompt, "key", "Escape"});
  ASSERT_TRUE(keyed && keyed->status.success());
  EXPECT_TRUE(wait_for([&] { return windows().size() == 1; }, std::chrono::seconds(10))) << "Escape left the warning open";
  EXPECT_EQ(testing_support::read_file(repo_.path() / "a.txt"), numbered(11, "a"));
  EXPECT_TRUE(running());
}

// A branch's review log that is not a regular file (a FIFO, where opening
// would wait for a writer; a link to an endless device) is refused: the diff
// is drawn, a notice says why the comments are missing, and the program
// still quits at once on SIGTERM.
TEST_F(LiveApp, AReviewLogThatIsNotARegularFileIsRefusedAndTheProgramStillQuits) {
  for (const std::string kind : {"fifo", "zero"}) {
    SCOPED_TRACE(kind);
    TempRepo repo;
    branch_changing(repo, {}, {{"a.txt", numbered(5, "a")}});
    const fs::path reviews = repo.path() / ".git" / "vantrel" / "reviews";
    fs::create_directories(reviews);
    const fs::path log = reviews / "feature.jsonl";
    if (kind == "fifo")
      ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    else
      fs::create_symlink("/dev/zero", log);
    fs::remove(bounds_file_);
    exit_.reset();
    start({repo.path()});
    ASSERT_TRUE(wait_element("file-header-0")) << why("the diff was drawn");
    EXPECT_TRUE(wait_element("notice")) << why("the refusal was shown");
    ASSERT_EQ(::kill(app_->pid(), SIGTERM), 0);
    EXPECT_TRUE(wait_for([&] { return !running(); }, std::chrono::seconds(10))) << "vantrel-app did not quit on SIGTERM";
    if (running()) stop(*app_, SIGKILL);
    EXPECT_FALSE(crash_reported());
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(log)) || fs::is_symlink(fs::symlink_status(log)));
  }
}

// A first load that fails (here git refuses the diff for a missing
// diff.orderFile) shows its error and ends the loading state: the diff pane
// no longer says it is loading.
TEST_F(LiveApp, AFirstLoadThatFailsEndsTheLoadingState) {
  branch_changing(repo_, {}, {{"a.txt", numbered(5, "a")}});
  repo_.git({"config", "diff.orderFile", (repo_.path() / "no-such-order-file").string()});
  start({repo_.path()});
  ASSERT_TRUE(wait_element("load-error")) << why("the load's error was drawn");
  EXPECT_TRUE(wait_drawn([](const auto& b) { return b.contains("diff-empty") && !b.contains("diff-loading"); }))
      << why("the loading text went away");
  // It stays so: no later frame brings the loading text back.
  EXPECT_FALSE(wait_drawn([](const auto& b) { return b.contains("diff-loading"); }, std::chrono::seconds(2)));
  EXPECT_FALSE(crash_reported());
}

// Sync and branches in the real program, against a bare remote reached by
// path: the sync bar's button pushes an unpushed commit, Ctrl+Shift+T fetches
// a commit that landed in the remote and the bar then shows the count
// behind, and Ctrl+Shift+B, part of a branch's name and Return switch to it.
TEST_F(LiveApp, TheSyncBarPushesAndFetchesAndThePickerSwitchesBranches) {
  TempDir remotes;
  const fs::path bare = remotes.path() / "origin.git";
  testing_support::git_in(remotes.path(), {"init", "-q", "--bare", "-b", "main", bare.string()});
  repo_.write("a.txt", "one\n");
  repo_.commit_all("first");
  repo_.git({"branch", "-M", "main"});
  repo_.git({"remote", "add", "origin", bare.string()});
  repo_.git({"push", "-q", "-u", "origin", "main"});
  repo_.git({"branch", "release/2024-q1"});
  repo_.git({"branch", "topic"});
  repo_.write("b.txt", "two\n");
  const std::string unpushed = repo_.commit_all("unpushed");
  auto trimmed = [](std::string s) {
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  };
  start({repo_.path()});

  // Ahead by one: the bar's button pushes.
  ASSERT_TRUE(wait_element("sync-ahead")) << why("the sync bar offered the push");
  click(*element("sync-main"));
  EXPECT_TRUE(wait_for([&] { return trimmed(testing_support::git_in(bare, {"rev-parse", "main"})) == unpushed; }))
      << "the remote's main is not the pushed commit";
  ASSERT_TRUE(wait_drawn([](const auto& b) { return b.contains("sync-icon"); })) << why("the bar showed up to date");

  // A commit lands in the remote; Fetch brings the remote-tracking branch
  // there and the bar counts it.
  const fs::path other = remotes.path() / "other";
  testing_support::git_in(remotes.path(), {"clone", "-q", bare.string(), other.string()});
  testing_support::write_file(other / "c.txt", "three\n");
  testing_support::git_in(other, {"add", "-A"});
  testing_support::git_in(other, {"-c", "user.name=O", "-c", "user.email=o@example.com", "commit", "-q", "-m", "theirs"});
  testing_support::git_in(other, {"push", "-q", "origin", "main"});
  const std::string theirs = trimmed(testing_support::git_in(other, {"rev-parse", "HEAD"}));
  key("ctrl+shift+t");
  EXPECT_TRUE(wait_for([&] { return trimmed(repo_.git({"rev-parse", "origin/main"})) == theirs; }))
      << "the fetch did not move origin/main";
  EXPECT_TRUE(wait_element("sync-behind")) << why("the bar showed the count behind");

  // The picker: its key, part of a name, Return.
  key("ctrl+shift+b");
  ASSERT_TRUE(wait_element("branch-picker")) << why("the branch picker opened");
  auto typed = xdotool({"type", "--delay", "20", "rq1"});
  ASSERT_TRUE(typed && typed->status.success());
  ASSERT_TRUE(wait_drawn([](const auto& b) { return b.contains("branch-row#0") && !b.contains("branch-row#1"); }))
      << why("the typed part left one row");
  key("Return");
  EXPECT_TRUE(wait_for([&] { return repo_.git({"rev-parse", "--abbrev-ref", "HEAD"}) == "release/2024-q1\n"; }))
      << "HEAD is " << repo_.git({"rev-parse", "--abbrev-ref", "HEAD"});
  EXPECT_TRUE(wait_drawn([](const auto& b) { return !b.contains("branch-picker"); })) << why("the picker closed");
  EXPECT_FALSE(crash_reported());
}

// The pointer on a picker row in the real program brings its Compare chip in
// place of the age; a click on the chip compares that branch without
// checking it out.
TEST_F(LiveApp, ThePickerRowUnderThePointerComparesFromItsChip) {
  repo_.write("a.txt", "one\n");
  repo_.commit_all("first");
  repo_.git({"branch", "-M", "main"});
  repo_.git({"checkout", "-q", "-b", "topic"});
  repo_.write("t.txt", "topic\n");
  repo_.commit_all("on topic");
  repo_.git({"checkout", "-q", "main"});
  start({repo_.path()});
  key("ctrl+shift+b");
  ASSERT_TRUE(wait_element("branch-picker")) << why("the branch picker opened");
  ASSERT_TRUE(wait_element("branch-row#1")) << why("the picker listed topic");
  ASSERT_FALSE(bounds().contains("branch-compare#1"));
  const fw::Bounds row = *element("branch-row#1");
  auto moved = xdotool({"mousemove", "--window", window_, std::to_string(int(row.origin.x + 40)),
                        std::to_string(int(row.origin.y + row.size.height / 2))});
  ASSERT_TRUE(moved && moved->status.success());
  ASSERT_TRUE(wait_element("branch-compare#1")) << why("the row under the pointer showed its Compare chip");
  click(*element("branch-compare#1"));
  EXPECT_TRUE(wait_drawn([](const auto& b) { return !b.contains("branch-picker") && b.contains("check-out-compared"); }))
      << why("the tab compared topic");
  EXPECT_EQ(repo_.git({"rev-parse", "--abbrev-ref", "HEAD"}), "main\n");
  EXPECT_FALSE(crash_reported());
}

// The picker's Shift+Enter and its new-worktree form in the real program:
// Shift+Enter on a branch shows its tip's commit from the History pane, and
// Alt+Enter, a typed folder and Return make a worktree of another branch
// there (git lists it, with that branch checked out).
TEST_F(LiveApp, ThePickerShowsATipInTheGraphAndMakesAWorktreeInATypedFolder) {
  TempDir places;
  repo_.write("a.txt", "one\n");
  repo_.commit_all("first");
  repo_.git({"branch", "-M", "main"});
  repo_.git({"branch", "topic"});
  repo_.git({"branch", "side"});
  repo_.write("b.txt", "two\n");
  repo_.commit_all("second");
  start({repo_.path()});
  ASSERT_TRUE(wait_element("diff-view")) << why("the tab was drawn");

  key("ctrl+shift+b");
  ASSERT_TRUE(wait_element("branch-picker")) << why("the branch picker opened");
  auto typed = xdotool({"type", "--delay", "20", "topic"});
  ASSERT_TRUE(typed && typed->status.success());
  ASSERT_TRUE(wait_drawn([](const auto& b) { return b.contains("branch-row#0") && !b.contains("branch-row#1"); }))
      << why("the typed part left one row");
  ASSERT_FALSE(bounds().contains("file-header-0")) << "main has no changes of its own to show";
  key("shift+Return");
  EXPECT_TRUE(wait_drawn([](const auto& b) {
    return !b.contains("branch-picker") && b.contains("commit-list") && b.contains("file-header-0");
  })) << why("the History pane showed the tip's commit");

  const fs::path folder = places.path() / "side-wt";
  key("ctrl+shift+b");
  ASSERT_TRUE(wait_element("branch-picker")) << why("the branch picker opened again");
  typed = xdotool({"type", "--delay", "20", "side"});
  ASSERT_TRUE(typed && typed->status.success());
  ASSERT_TRUE(wait_drawn([](const auto& b) { return b.contains("branch-row#0") && !b.contains("branch-row#1"); }))
      << why("the typed part left one row");
  key("alt+Return");
  ASSERT_TRUE(wait_element("worktree-form")) << why("the new-worktree form opened");
  key("ctrl+a");
  typed = xdotool({"type", "--delay", "10", folder.string()});
  ASSERT_TRUE(typed && typed->status.success());
  ASSERT_TRUE(wait_element("worktree-suggested")) << why("the typed folder offered the suggested one back");
  key("Return");
  EXPECT_TRUE(wait_for([&] {
    return repo_.git({"worktree", "list", "--porcelain"}).find("worktree " + fs::weakly_canonical(folder).string()) !=
           std::string::npos;
  })) << repo_.git({"worktree", "list", "--porcelain"});
  EXPECT_TRUE(wait_drawn([](const auto& b) { return !b.contains("branch-picker"); })) << why("the picker closed");
  EXPECT_EQ(testing_support::git_in(folder, {"rev-parse", "--abbrev-ref", "HEAD"}), "side\n");
  EXPECT_EQ(repo_.git({"rev-parse", "--abbrev-ref", "HEAD"}), "main\n");
  EXPECT_FALSE(crash_reported());
}

// A branch that changes a few hundred files: the program's diff holds every
// file git lists, the last one drawn after End, and no file more.
TEST_F(LiveApp, ALongBranchDiffShowsEveryFileGitLists) {
  std::map<std::string, std::string> base, feature;
  for (int i = 0; i < 260; ++i) {
    const std::string path = "src" + std::to_string(i % 7) + "/file" + std::to_string(i) + ".txt";
    std::string before, after;
    for (int l = 0; l < 120; ++l) {
      const std::string line = "file " + std::to_string(i) + " line " + std::to_string(l) + "\n";
      before += line;
      after += l % 15 == 3 ? "changed " + line : line;
    }
    base[path] = before;
    if (i % 11 != 5) feature[path] = after;  // the others are deleted
  }
  for (int i = 0; i < 20; ++i) feature["added/new" + std::to_string(i) + ".txt"] = "new " + std::to_string(i) + "\n";
  feature["zz-last.txt"] = "the last file\n";
  branch_changing(repo_, base, feature);
  const std::string names = repo_.git({"diff", "--name-only", "--find-renames", "main...feature"});
  const auto files = static_cast<int>(std::count(names.begin(), names.end(), '\n'));
  ASSERT_GT(files, 250);
  start({repo_.path()});
  ASSERT_TRUE(wait_element("file-header-0")) << why("the first file's header was drawn");
  // End goes to the end of what has been read so far: on a loaded machine the
  // later parts may still be coming, so End is pressed again until they are in.
  const std::string last = "file-header-" + std::to_string(files - 1);
  bool drawn = false;
  for (int i = 0; i < 15 && !drawn && running(); ++i) {
    key("End");
    drawn = wait_drawn([&](const auto& b) { return b.contains(last); }, std::chrono::seconds(2));
  }
  EXPECT_TRUE(drawn) << why("the last file's header was drawn");
  EXPECT_FALSE(bounds().contains("file-header-" + std::to_string(files)));
  EXPECT_FALSE(crash_reported());
}

}  // namespace
