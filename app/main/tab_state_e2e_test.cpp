// What a tab keeps and drops as it lives, in the real program under a window
// manager: a tab restored in the background is fetched on the schedule, the
// chosen changes scope stays across a branch switch, the notice of unreadable
// comments goes once they read again, Escape closes every popup menu, and a
// commit's unfolded files fold again once it has left the commit list.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "state/settings.h"
#include "testing/live_app.h"
#include "testing/temp_repo.h"

namespace {

using app_testing::LiveApp;
using app_testing::wait_for;
using testing_support::TempDir;
using testing_support::TempRepo;
namespace fs = std::filesystem;
using Bounds = std::map<std::string, fw::Bounds>;
using std::chrono::seconds;

constexpr int SECONDARY = 3;

class TabLife : public LiveApp {
 protected:
  // Starts the program on saved tabs, `active` shown.
  void start_saved(const std::vector<fs::path>& tabs, std::size_t active, bool auto_fetch) {
    state::AppState st;
    for (const fs::path& t : tabs) st.repos.push_back(fs::canonical(t));
    st.active = active;
    st.settings.auto_fetch = auto_fetch;
    st.settings.auto_update = false;
    testing_support::write_file(config_.path() / "state.json", state::serialize(st));
    start({});
  }
  // Runs the command-line tool in `repo` and fails the test when it fails.
  void vantrel(const fs::path& repo, std::vector<std::string> args) {
    platform::Command c(VANTREL_EXE);
    c.arg("-C").arg(repo.string());
    for (std::string& a : args) c.arg(std::move(a));
    c.set_env("VANTREL_CONFIG_DIR", config_.str());
    c.set_env("HOME", home_.str());
    c.out = c.err = platform::Stdio::Null;
    auto r = platform::output(c);
    ASSERT_TRUE(r && r->status.success()) << "vantrel failed";
  }
  // The drawn names of the scope bar and the diff, for a failure's message.
  std::string drawn_names() const {
    std::string out;
    for (const auto& [name, b] : bounds())
      if (name.starts_with("scope-") || name.starts_with("file-header-") || name.starts_with("changes-") ||
          name == "notice" || name == "load-error" || name.starts_with("branch-"))
        out += " " + name;
    return out;
  }
};

// A clone of `bare` in its own folder.
struct Clone {
  TempDir dir;
  fs::path path;
  Clone(const fs::path& bare, const std::string& name) : path(dir.path() / name) {
    testing_support::git_in(dir.path(), {"clone", "-q", bare.string(), name});
    testing_support::git_in(path, {"config", "user.name", "Clone"});
    testing_support::git_in(path, {"config", "user.email", "clone@example.com"});
  }
  std::string git(const std::vector<std::string>& args) const { return testing_support::git_in(path, args); }
};

// Two tabs come back from the saved state, the second never shown. A commit
// another clone pushed reaches both through the background fetch, without
// the second tab being opened: its remote branch moves to the pushed commit.
TEST_F(TabLife, ATabRestoredInTheBackgroundIsFetchedOnTheSchedule) {
  TempRepo bare(true);
  TempRepo seed;
  seed.write("a.txt", "one\n");
  seed.commit_all("first");
  seed.git({"remote", "add", "origin", bare.str()});
  seed.git({"push", "-q", "origin", "main"});
  testing_support::git_in(bare.path(), {"symbolic-ref", "HEAD", "refs/heads/main"});
  Clone shown(bare.path(), "shown"), hidden(bare.path(), "hidden"), other(bare.path(), "other");
  const std::string before = hidden.git({"rev-parse", "refs/remotes/origin/main"});

  testing_support::write_file(other.path / "a.txt", "one\ntwo\n");
  other.git({"commit", "-q", "-am", "pushed by another clone"});
  other.git({"push", "-q", "origin", "main"});
  const std::string pushed = other.git({"rev-parse", "HEAD"});
  ASSERT_NE(pushed, before);

  start_saved({shown.path, hidden.path}, 0, true);
  ASSERT_TRUE(wait_element("scope-branch")) << why("the shown tab was drawn");
  // The first check comes 5 s after the start and the next 30 s after it;
  // the deadline leaves room for both.
  auto fetched = [&](const Clone& c) { return c.git({"rev-parse", "refs/remotes/origin/main"}) == pushed; };
  EXPECT_TRUE(wait_for([&] { return fetched(shown) && fetched(hidden); }, seconds(50)))
      << "shown tab fetched: " << fetched(shown) << ", background tab fetched: " << fetched(hidden);
  EXPECT_TRUE(running()) << "vantrel-app ended";
  EXPECT_FALSE(crash_reported());
}

// The person chose Uncommitted; after a switch that brings the uncommitted
// files along, the tab still shows the uncommitted changes (no base chip,
// the changed file in the diff), on a repository with a base branch and on
// one without any.
// Tabs opened from the command line behind the one shown: each one's entry
// in the strip shows its branch once the tab has read it, with nothing else
// happening in the window. The repositories share their folder's name, so
// an entry is as wide as another exactly when they show the same.
TEST_F(TabLife, TheBackgroundTabsOfTheCommandLineShowTheirBranches) {
  TempDir places;
  std::vector<fs::path> folders;
  for (const char* place : {"one", "two", "three"}) {
    const fs::path repo = places.path() / place / "repo";
    fs::create_directories(repo);
    testing_support::git_in(repo, {"init", "-q", "-b", "main"});
    testing_support::git_in(repo, {"commit", "-q", "--allow-empty", "-m", "first"});
    testing_support::git_in(repo, {"checkout", "-q", "-b", "a-branch-name-long-enough-to-fill-the-entry"});
    folders.push_back(repo);
  }
  start(folders);
  // The strip caps an entry at 240 px; without its branch one of these is
  // far narrower.
  auto entries = [](const Bounds& b) {
    std::vector<float> widths;
    for (const auto& [name, bounds] : b)
      if (name.starts_with("tab#")) widths.push_back(bounds.size.width);
    return widths;
  };
  EXPECT_TRUE(wait_drawn([&](const Bounds& b) {
    const std::vector<float> widths = entries(b);
    return widths.size() == 3 && std::ranges::all_of(widths, [](float w) { return w >= 239.5f; });
  })) << why("every tab showed its branch") << [&] {
    std::string drawn = " (entries";
    for (float w : entries(bounds())) drawn += " " + std::to_string(int(w)) + " px";
    return drawn + ")";
  }();
  EXPECT_TRUE(running());
}

TEST_F(TabLife, TheChosenChangesScopeStaysAcrossABranchSwitch) {
  struct Case {
    const char* what;
    const char* base;  // the first branch's name; "main" is found as the base
  };
  const Case cases[] = {{"with a base branch", "main"}, {"with no base branch", "trunk"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempRepo repo;
    repo.write("a.txt", "one\n");
    repo.write("b.txt", "bee\n");
    repo.commit_all("first");
    repo.git({"branch", "-M", c.base});
    repo.git({"checkout", "-q", "-b", "feature"});
    repo.write("b.txt", "bee\nfeature\n");
    repo.commit_all("feature work");
    repo.git({"branch", "other", c.base});
    repo.write("a.txt", "one\nuncommitted\n");

    // Each case starts afresh: no saved tabs, no bounds of the last run.
    fs::remove(config_.path() / "state.json");
    fs::remove(bounds_file_);
    start({repo.path()});
    ASSERT_TRUE(wait_element("file-header-0")) << why("the first diff was drawn");
    ASSERT_TRUE(wait_still("scope-changes")) << why("the scope bar settled");
    click(*element("scope-changes"));
    ASSERT_TRUE(wait_element("changes-Uncommitted")) << why("the changes menu opened");
    click(*element("changes-Uncommitted"));
    ASSERT_TRUE(wait_drawn([](const Bounds& b) {
      return !b.contains("changes-menu") && !b.contains("scope-base") && b.contains("file-header-0") &&
             !b.contains("file-header-1");
    })) << why("the uncommitted change was shown") << "; drawn:" << drawn_names();

    key("ctrl+shift+b");
    ASSERT_TRUE(wait_element("branch-picker")) << why("the branch picker opened");
    type("other");
    ASSERT_TRUE(wait_element("branch-row#0")) << why("the branch was listed");
    key("Return");
    ASSERT_TRUE(wait_element("carry-bring")) << why("the picker asked about the uncommitted files");
    click(*element("carry-bring"));
    ASSERT_TRUE(wait_for([&] { return repo.git({"rev-parse", "--abbrev-ref", "HEAD"}) == "other\n"; }, seconds(20)))
        << "the switch did not happen";
    EXPECT_EQ(repo.git({"status", "--porcelain"}), " M a.txt\n");

    // The metadata of the new branch comes after the switch and may reload
    // the diff once more: what is drawn a moment later still holds.
    auto uncommitted = [](const Bounds& b) {
      return b.contains("scope-changes") && !b.contains("scope-base") && !b.contains("branch-picker") &&
             b.contains("file-header-0") && !b.contains("file-header-1");
    };
    EXPECT_TRUE(wait_drawn(uncommitted, seconds(15)))
        << why("the uncommitted change was shown after the switch") << "; drawn:" << drawn_names();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(uncommitted(bounds())) << "the scope changed after the switch; drawn:" << drawn_names();
    EXPECT_FALSE(crash_reported());
    app_testing::stop(*app_, SIGTERM);
    app_.reset();
    exit_.reset();
  }
}

// The review log can't be read (a folder stands where the file belongs):
// the notice says so. Once the log reads again, the next read of the
// comments takes the notice away.
TEST_F(TabLife, TheUnreadableCommentsNoticeGoesOnceTheCommentsReadAgain) {
  branch_changing(repo_, {{"a.txt", "one\ntwo\n"}}, {{"a.txt", "one\n2\n"}});
  std::string common = repo_.git({"rev-parse", "--path-format=absolute", "--git-common-dir"});
  common.pop_back();  // the line feed
  const fs::path reviews = fs::path(common) / "vantrel" / "reviews";
  fs::create_directories(reviews / "feature.jsonl" / "in-the-way");
  start({repo_.path()});
  ASSERT_TRUE(wait_element("notice")) << why("the notice of the unreadable comments was shown");

  fs::remove_all(reviews / "feature.jsonl");
  vantrel(repo_.path(), {"comment", "add", "--file", "a.txt", "--line", "2", "--body", "Why 2?", "--author", "bot"});
  ASSERT_TRUE(wait_drawn([](const Bounds& b) {
    for (const auto& [name, box] : b)
      if (name.starts_with("comment-head-")) return true;
    return false;
  })) << why("the comment written afterwards was shown");
  EXPECT_TRUE(wait_drawn([](const Bounds& b) { return !b.contains("notice"); }, seconds(10)))
      << "the notice stayed after the comments were read";
  EXPECT_FALSE(crash_reported());
}

// Each popup menu of the window opens with its control and closes with
// Escape, the focus wherever the opening click left it.
TEST_F(TabLife, EscapeClosesEveryPopupMenu) {
  TempRepo bare(true);
  repo_.write("a.txt", "one\n");
  repo_.commit_all("first");
  repo_.git({"remote", "add", "origin", bare.str()});
  repo_.git({"push", "-q", "-u", "origin", "main"});
  repo_.write("a.txt", "one\ntwo\n");
  repo_.commit_all("second");
  repo_.write("a.txt", "one\ntwo\nthree\n");
  start_saved({repo_.path()}, 0, false);
  ASSERT_TRUE(wait_drawn([](const Bounds& b) {
    return b.contains("scope-changes") && b.contains("sync-more") && b.contains("status-context") &&
           b.contains("file-header-0") && b.contains("pane-history");
  })) << why("the tab was drawn");
  click(*element("pane-history"));
  ASSERT_TRUE(wait_element("subject#0")) << why("the History pane showed");

  struct Menu {
    const char* control;
    int button;
    const char* menu;
  };
  const Menu menus[] = {
      {"scope-changes", 1, "changes-menu"},     {"sync-more", 1, "sync-menu"},
      {"subject#0", SECONDARY, "commit-menu"},  {"file-header-0", SECONDARY, "file-menu"},
      {"status-context", 1, "status-menu"},     {"status-whitespace", 1, "status-menu"},
      {"tab#", SECONDARY, "tab-context-menu"},
  };
  for (const Menu& m : menus) {
    SCOPED_TRACE(m.menu);
    std::optional<fw::Bounds> control;
    for (const auto& [name, b] : bounds())
      if (name == m.control || (std::string(m.control).back() == '#' && name.starts_with(m.control))) control = b;
    ASSERT_TRUE(control) << m.control << " is not drawn";
    click(*control, m.button);
    ASSERT_TRUE(wait_element(m.menu, seconds(10))) << why(std::string(m.menu) + " opened");
    key("Escape");
    EXPECT_TRUE(wait_drawn([&](const Bounds& b) { return !b.contains(m.menu); }, seconds(5)))
        << "Escape left " << m.menu << " open";
    if (bounds().contains(m.menu)) {
      // Closed the other way, for the next menu: a press on the status bar's
      // empty middle.
      const fw::Bounds bar = *element("status-bar");
      click_at({bar.origin.x + bar.size.width / 2, bar.origin.y + bar.size.height / 2});
      ASSERT_TRUE(wait_drawn([&](const Bounds& b) { return !b.contains(m.menu); }, seconds(5)));
    }
  }
  EXPECT_TRUE(running()) << "vantrel-app ended";
  EXPECT_FALSE(crash_reported());
}

// The Resolve menu of a conflicted file, in a merge stopped at a conflict,
// closes with Escape too.
TEST_F(TabLife, EscapeClosesTheResolveMenu) {
  repo_.write("c.txt", "base\n");
  repo_.commit_all("base");
  repo_.git({"checkout", "-q", "-b", "other"});
  repo_.write("c.txt", "other side\n");
  repo_.commit_all("other");
  repo_.git({"checkout", "-q", "main"});
  repo_.write("c.txt", "main side\n");
  repo_.commit_all("main");
  repo_.git({"merge", "-q", "other"}, /*allow_fail=*/true);
  ASSERT_NE(repo_.git({"status", "--porcelain"}).find("UU c.txt"), std::string::npos) << "the merge did not stop";
  start_saved({repo_.path()}, 0, false);
  ASSERT_TRUE(wait_element("resolve-file-0")) << why("the conflicted file's Resolve button was drawn");
  click(*element("resolve-file-0"));
  ASSERT_TRUE(wait_element("resolve-menu", seconds(10))) << why("the Resolve menu opened");
  key("Escape");
  EXPECT_TRUE(wait_drawn([](const Bounds& b) { return !b.contains("resolve-menu"); }, seconds(5)))
      << "Escape left the Resolve menu open";
  EXPECT_NE(repo_.git({"status", "--porcelain"}).find("UU c.txt"), std::string::npos) << "Escape resolved the file";
  EXPECT_FALSE(crash_reported());
}

// A commit's files are unfolded; the commit leaves the list (the branch is
// reset outside the program) and comes back (reset to it again): it is
// folded, as a commit seen for the first time.
TEST_F(TabLife, AnUnfoldedCommitIsFoldedOnceItLeftTheListAndCameBack) {
  repo_.write("a.txt", "one\n");
  repo_.commit_all("first");
  repo_.write("b.txt", "bee\n");
  repo_.commit_all("second");
  repo_.write("c.txt", "sea\n");
  const std::string tip = repo_.commit_all("third");
  start_saved({repo_.path()}, 0, false);
  ASSERT_TRUE(wait_element("pane-history")) << why("the sidebar was drawn");
  click(*element("pane-history"));
  ASSERT_TRUE(wait_drawn([](const Bounds& b) { return b.contains("subject#2") && b.contains("open-commit#0"); }))
      << why("the History pane listed the three commits");
  click(*element("open-commit#0"));
  ASSERT_TRUE(wait_drawn([](const Bounds& b) { return b.contains("close-commit#0") && b.contains("commit-file#0"); }))
      << why("the tip's files were unfolded");

  repo_.git({"reset", "-q", "--hard", "HEAD~1"});
  ASSERT_TRUE(wait_drawn([](const Bounds& b) { return b.contains("subject#1") && !b.contains("subject#2"); }))
      << why("the list dropped the tip");
  repo_.git({"reset", "-q", "--hard", tip});
  ASSERT_TRUE(wait_drawn([](const Bounds& b) { return b.contains("subject#2"); })) << why("the tip came back");
  // Its files are folded, and stay so.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const Bounds now = bounds();
  EXPECT_TRUE(now.contains("open-commit#0"));
  EXPECT_FALSE(now.contains("close-commit#0")) << "the tip came back unfolded";
  EXPECT_FALSE(now.contains("commit-file#0"));
  EXPECT_FALSE(crash_reported());
}

}  // namespace
