// The keyboard in the real program under a window manager, driven by real X
// keys and clicks: a tab brought back to the front gives the keyboard back
// to the field that had it, by every way a tab comes to the front, even to
// keys typed before the frame that shows it; an open popup menu takes the
// keys while it is open, the settings panel in every tab, and the palette
// closes with its tab.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "state/settings.h"
#include "testing/live_app.h"
#include "testing/temp_repo.h"

namespace {

using app_testing::LiveApp;
using app_testing::wait_for;
using testing_support::TempRepo;
namespace fs = std::filesystem;
using Bounds = std::map<std::string, fw::Bounds>;
using std::chrono::seconds;

constexpr int SECONDARY = 3;

class TabFocus : public LiveApp {
 protected:
  // Starts the program on saved tabs, `active` shown.
  void start_saved(const std::vector<fs::path>& tabs, std::size_t active) {
    state::AppState st;
    for (const fs::path& t : tabs) st.repos.push_back(fs::canonical(t));
    st.active = active;
    st.settings.auto_fetch = false;
    st.settings.auto_update = false;
    testing_support::write_file(config_.path() / "state.json", state::serialize(st));
    start({});
  }
  // The command-line tool's output in the repository.
  std::string vantrel(const std::vector<std::string>& args) const {
    platform::Command c(VANTREL_EXE);
    for (const auto& a : args) c.arg(a);
    c.set_env("HOME", home_.str());
    c.set_env("VANTREL_NO_SKILL_CHECK", "1");
    c.unset_env("VANTREL_AGENT");
    c.unset_env("VANTREL_AUTHOR");
    c.cwd = repo_.str();
    c.err = platform::Stdio::Null;
    auto r = platform::output(c);
    return r ? r->out : std::string();
  }
  // The drawn rows of the rail (or tabs of the strip), top to bottom.
  std::vector<fw::Bounds> tab_rows() const {
    std::vector<fw::Bounds> out;
    for (const auto& [name, b] : bounds())
      if (name.starts_with("rail-tab#") || name.starts_with("tab#")) out.push_back(b);
    std::sort(out.begin(), out.end(), [](const fw::Bounds& a, const fw::Bounds& b) {
      return a.origin.y + a.origin.x < b.origin.y + b.origin.x;
    });
    return out;
  }
  // Waits until the tab at `index` is the saved active one and its diff is
  // drawn again.
  void wait_active(std::size_t index) {
    const fs::path file = config_.path() / "state.json";
    ASSERT_TRUE(wait_for([&] { return state::parse(testing_support::read_file(file)).active == index; }, seconds(10)))
        << why("tab " + std::to_string(index + 1) + " came to the front");
    ASSERT_TRUE(wait_element("diff-view")) << why("the tab's diff was drawn");
    // The frame that shows the tab gives its field the keyboard.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  // The number of rows of the Files pane drawn.
  static std::size_t file_rows(const Bounds& b) {
    auto area = b.find("files-area");
    if (area == b.end()) return 0;
    std::size_t n = 0;
    for (const auto& [name, box] : b)
      n += name.starts_with("#") && area->second.contains({box.origin.x + 1, box.origin.y + 1});
    return n;
  }
  std::string staged() const { return repo_.git({"diff", "--cached", "--name-only"}); }
  // Keys pressed one right after the other, as xdotool names them.
  void burst(const std::vector<std::string>& keys) {
    std::vector<std::string> args{"windowfocus", "--sync", window_, "key", "--clearmodifiers", "--delay", "0"};
    args.insert(args.end(), keys.begin(), keys.end());
    auto r = xdotool(args);
    ASSERT_TRUE(r && r->status.success());
  }
  // Two tabs, repo_ (in front) and `other`, each with a changed file and a
  // new one, neither staged.
  void start_on_two_changed_tabs(TempRepo& other) {
    for (const TempRepo* r : {&other, &repo_}) {
      r->write("alpha.txt", "a\n");
      r->commit_all("first");
      r->git({"branch", "-M", "main"});
      r->write("alpha.txt", "a2\n");
      r->write("beta.txt", "b\n");
    }
    start_saved({other.path(), repo_.path()}, 1);
    ASSERT_TRUE(wait_drawn([&](const Bounds&) { return tab_rows().size() == 2; })) << why("the two tabs were drawn");
    ASSERT_TRUE(wait_element("file-header-0")) << why("the diff was drawn");
  }
  std::string saved_layout() const {
    return std::string(state::name(state::parse(testing_support::read_file(config_.path() / "state.json")).settings.layout));
  }
};

// A comment typed on after each way of bringing its tab back (Ctrl+1 and
// Ctrl+2, clicks on the tab rows, the palette, closing the tab in front)
// goes on into the composer: the stored comment has all of the text, and
// nothing typed reached the diff's keys (s stages, space pages).
TEST_F(TabFocus, TypingGoesOnIntoTheComposerAfterATabSwitch) {
  std::string lines;
  for (int i = 1; i <= 12; ++i) lines += "line " + std::to_string(i) + "\n";
  std::string changed = lines;
  changed.replace(changed.find("line 3\n"), 7, "line three\n");
  branch_changing(repo_, {{"a.txt", lines}}, {{"a.txt", changed}});
  // An uncommitted change too, which the s key would stage.
  changed.replace(changed.find("line 9\n"), 7, "line nine\n");
  repo_.write("a.txt", changed);
  TempRepo first, third;
  first.write("f.txt", "f\n");
  first.commit_all("first");
  third.write("t.txt", "t\n");
  third.commit_all("third");
  start_saved({first.path(), repo_.path(), third.path()}, 1);
  ASSERT_TRUE(wait_drawn([&](const Bounds&) { return tab_rows().size() == 3; })) << why("the three tabs were drawn");
  ASSERT_TRUE(wait_element("file-header-0")) << why("the diff was drawn");
  ASSERT_NO_FATAL_FAILURE(comment_on_first_rows());
  ASSERT_TRUE(wait_element("composer-submit")) << why("the composer opened");
  type("Please rename");

  key("ctrl+1");
  ASSERT_NO_FATAL_FAILURE(wait_active(0));
  key("ctrl+2");
  ASSERT_NO_FATAL_FAILURE(wait_active(1));
  type(" so");

  click(tab_rows()[0]);
  ASSERT_NO_FATAL_FAILURE(wait_active(0));
  click(tab_rows()[1]);
  ASSERT_NO_FATAL_FAILURE(wait_active(1));
  type(" it says");

  key("ctrl+k");
  ASSERT_TRUE(wait_element("command-palette")) << why("the palette opened");
  type("Previous Tab");
  key("Return");
  ASSERT_NO_FATAL_FAILURE(wait_active(0));
  key("ctrl+k");
  ASSERT_TRUE(wait_element("command-palette")) << why("the palette opened");
  type("Next Tab");
  key("Return");
  ASSERT_NO_FATAL_FAILURE(wait_active(1));
  type(" what");

  key("ctrl+3");
  ASSERT_NO_FATAL_FAILURE(wait_active(2));
  key("ctrl+w");
  ASSERT_TRUE(wait_drawn([&](const Bounds&) { return tab_rows().size() == 2; })) << why("the third tab closed");
  ASSERT_NO_FATAL_FAILURE(wait_active(1));
  type(" it does");

  EXPECT_EQ(staged(), "") << "a typed key staged";
  key("ctrl+Return");
  EXPECT_TRUE(wait_for([&] { return vantrel({"comments", "--json"}).find("Please rename so it says what it does") !=
                                    std::string::npos; },
                       seconds(10)))
      << "the comment stored: " << vantrel({"comments", "--json"});
  EXPECT_EQ(staged(), "");
  EXPECT_TRUE(running());
  EXPECT_FALSE(crash_reported());
}

// The files filter and the commit box's summary keep the keyboard across a
// switch to another tab and back: the text typed on lands in them.
TEST_F(TabFocus, TheFilterAndTheCommitSummaryKeepTheKeyboardAcrossATabSwitch) {
  repo_.write("alpha.txt", "a\n");
  repo_.write("beta.txt", "b\n");
  repo_.commit_all("first");
  repo_.git({"branch", "-M", "main"});
  repo_.write("alpha.txt", "a2\n");
  repo_.write("beta.txt", "b2\n");
  repo_.git({"add", "beta.txt"});
  TempRepo first;
  first.write("f.txt", "f\n");
  first.commit_all("first");
  start_saved({first.path(), repo_.path()}, 1);
  ASSERT_TRUE(wait_drawn([&](const Bounds&) { return tab_rows().size() == 2; })) << why("the two tabs were drawn");
  ASSERT_TRUE(wait_element("files-filter-box")) << why("the filter was drawn");
  click(*element("files-filter-box"));
  type("a");
  ASSERT_TRUE(wait_drawn([&](const Bounds& b) { return file_rows(b) == 2; })) << why("both files matched a");
  key("ctrl+1");
  ASSERT_NO_FATAL_FAILURE(wait_active(0));
  key("ctrl+2");
  ASSERT_NO_FATAL_FAILURE(wait_active(1));
  type("lph");
  EXPECT_TRUE(wait_drawn([&](const Bounds& b) { return file_rows(b) == 1; }, seconds(10)))
      << why("the filter alph left alpha.txt alone");
  EXPECT_EQ(staged(), "beta.txt\n") << "a typed key staged";

  ASSERT_TRUE(wait_element("open-composer")) << why("the folded commit box was drawn");
  click(*element("open-composer"));
  ASSERT_TRUE(wait_element("commit-summary")) << why("the commit box opened");
  type("Fix");
  click(tab_rows()[0]);
  ASSERT_NO_FATAL_FAILURE(wait_active(0));
  click(tab_rows()[1]);
  ASSERT_NO_FATAL_FAILURE(wait_active(1));
  type("es beta");
  EXPECT_EQ(staged(), "beta.txt\n") << "a typed key staged";
  ASSERT_TRUE(wait_element("commit-button")) << why("the commit button was drawn");
  click(*element("commit-button"));
  EXPECT_TRUE(wait_for([&] { return repo_.git({"log", "-1", "--format=%s"}) == "Fixes beta\n"; }, seconds(10)))
      << "the last commit's subject: " << repo_.git({"log", "-1", "--format=%s"});
  EXPECT_TRUE(running());
  EXPECT_FALSE(crash_reported());
}

// An open menu takes the arrows and Return: they move through its entries
// and choose one, and the diff behind it does not move; Escape closes it.
TEST_F(TabFocus, AnOpenMenuTakesTheArrowsAndReturn) {
  // A short first file and a long second one: the second file's header is
  // in view and moves with any scroll of the diff.
  std::string lines, changed, added;
  for (int i = 1; i <= 30; ++i) {
    lines += "line " + std::to_string(i) + "\n";
    changed += (i % 10 == 0 ? "changed " : "line ") + std::to_string(i) + "\n";
  }
  for (int i = 1; i <= 300; ++i) added += "added " + std::to_string(i) + "\n";
  branch_changing(repo_, {{"a.txt", lines}}, {{"a.txt", changed}, {"z.txt", added}});
  repo_.write("b.txt", "uncommitted\n");
  start({repo_.path()});
  ASSERT_TRUE(wait_element("file-header-1")) << why("the diff was drawn");
  ASSERT_TRUE(wait_still("scope-changes")) << why("the scope bar settled");
  ASSERT_TRUE(wait_still("file-header-1")) << why("the diff settled");
  const fw::Bounds second = *element("file-header-1");
  auto diff_still = [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto now = element("file-header-1");
    return now && now->origin.y == second.origin.y;
  };

  // The changes menu: Down three times reaches Uncommitted (All changes,
  // Committed, Uncommitted), Return chooses it.
  click(*element("scope-changes"));
  ASSERT_TRUE(wait_element("changes-menu")) << why("the changes menu opened");
  key("Down");
  key("Down");
  key("Down");
  key("space");
  EXPECT_TRUE(diff_still()) << "the keys scrolled the diff behind the menu";
  EXPECT_TRUE(element("changes-menu")) << "the menu closed";
  key("Return");
  EXPECT_TRUE(wait_drawn([](const Bounds& b) {
    return !b.contains("changes-menu") && !b.contains("scope-base") && b.contains("file-header-0") &&
           !b.contains("file-header-1");
  })) << why("Uncommitted was chosen");

  // The menu of the Files pane's row: Down twice reaches Copy path (after
  // Show history), Return chooses it; Escape closes the menu with nothing
  // chosen.
  set_clipboard("-");
  std::optional<fw::Bounds> row;
  ASSERT_TRUE(wait_drawn([&](const Bounds& b) {
    row.reset();
    auto area = b.find("files-area");
    if (area == b.end()) return false;
    for (const auto& [name, box] : b)
      if (name.starts_with("#") && area->second.contains({box.origin.x + 1, box.origin.y + 1})) row = box;
    return row.has_value();
  })) << why("the Files pane listed the file");
  // The pointer is taken off the menu: an entry under it is where the keys
  // would start from.
  auto pointer_away = [&] { hover_at(centre(*element("status-bar"))); };
  click(*row, SECONDARY);
  ASSERT_TRUE(wait_element("file-menu")) << why("the file menu opened");
  pointer_away();
  key("Down");
  key("Escape");
  EXPECT_TRUE(wait_drawn([](const Bounds& b) { return !b.contains("file-menu"); }, seconds(5))) << why("Escape closed it");
  EXPECT_EQ(clipboard(), "-");
  click(*row, SECONDARY);
  ASSERT_TRUE(wait_element("file-menu")) << why("the file menu opened again");
  pointer_away();
  key("Down");
  key("Down");
  key("Return");
  EXPECT_TRUE(wait_for([&] { return clipboard() == "b.txt"; }, seconds(10))) << "copied: " << clipboard();
  EXPECT_TRUE(wait_drawn([](const Bounds& b) { return !b.contains("file-menu"); }, seconds(5))) << why("the menu closed");
  EXPECT_TRUE(running());
  EXPECT_FALSE(crash_reported());
}

// The palette opened over a tab closes when another tab comes to the front:
// the keys that would have chosen its entries (Down, Return) reach the tab in
// front and stage nothing in either repository.
TEST_F(TabFocus, ThePaletteClosesWhenItsTabLeavesTheFront) {
  TempRepo other;
  ASSERT_NO_FATAL_FAILURE(start_on_two_changed_tabs(other));
  key("ctrl+1");
  ASSERT_NO_FATAL_FAILURE(wait_active(0));
  key("ctrl+k");
  ASSERT_TRUE(wait_element("command-palette")) << why("the palette opened");
  type("stage all");
  ASSERT_TRUE(wait_element("palette-row#0")) << why("the palette listed a row");
  key("ctrl+Tab");
  ASSERT_NO_FATAL_FAILURE(wait_active(1));
  EXPECT_TRUE(wait_drawn([](const Bounds& b) { return !b.contains("command-palette"); }, seconds(5)))
      << why("the palette closed");
  key("Down");
  key("Return");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(staged(), "") << "the palette's entry staged the tab in front";
  EXPECT_EQ(other.git({"diff", "--cached", "--name-only"}), "");
  EXPECT_TRUE(running());
  EXPECT_FALSE(crash_reported());
}

// The settings panel opened over one tab keeps the keys when another tab
// comes to the front: s, Shift+S and u reach nothing behind it, and Escape
// closes it, after which the tab in front takes its keys.
TEST_F(TabFocus, TheSettingsPanelKeepsTheKeysAfterATabSwitch) {
  TempRepo other;
  ASSERT_NO_FATAL_FAILURE(start_on_two_changed_tabs(other));
  repo_.git({"add", "alpha.txt"});
  other.git({"add", "alpha.txt"});
  const std::string layout = saved_layout();
  ASSERT_TRUE(wait_still("diff-view")) << why("the diff settled");
  click(*element("diff-view"));
  key("ctrl+1");
  ASSERT_NO_FATAL_FAILURE(wait_active(0));
  key("ctrl+comma");
  ASSERT_TRUE(wait_element("settings-backdrop")) << why("the settings panel opened");
  key("ctrl+2");
  const fs::path file = config_.path() / "state.json";
  ASSERT_TRUE(wait_for([&] { return state::parse(testing_support::read_file(file)).active == 1; }, seconds(10)))
      << why("the second tab came to the front");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (const char* k : {"s", "shift+s", "u", "s"}) key(k);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(staged(), "alpha.txt\n") << "a key staged or unstaged behind the panel";
  EXPECT_EQ(other.git({"diff", "--cached", "--name-only"}), "alpha.txt\n");
  EXPECT_EQ(saved_layout(), layout) << "u switched the layout behind the panel";
  EXPECT_TRUE(element("settings-backdrop")) << "the panel closed";
  key("Escape");
  EXPECT_TRUE(wait_drawn([](const Bounds& b) { return !b.contains("settings-backdrop"); }, seconds(5)))
      << why("Escape closed the panel");
  key("u");
  EXPECT_TRUE(wait_for([&] { return saved_layout() != layout; }, seconds(10)))
      << "u did not reach the diff of the tab in front once the panel closed";
  EXPECT_TRUE(running());
  EXPECT_FALSE(crash_reported());
}

// Keys typed in a burst with the key that brings a tab back to the front,
// before the frame that shows the tab has drawn the commit summary it kept,
// land in the summary in the order typed, none lost and none reaching the
// diff (Shift+S unstages there): after Ctrl+1 then Ctrl+2, and after Ctrl+Tab
// twice.
TEST_F(TabFocus, KeysTypedRightAfterATabSwitchReachTheKeptField) {
  TempRepo other;
  ASSERT_NO_FATAL_FAILURE(start_on_two_changed_tabs(other));
  repo_.git({"add", "beta.txt"});
  ASSERT_TRUE(wait_element("open-composer")) << why("the folded commit box was drawn");
  click(*element("open-composer"));
  ASSERT_TRUE(wait_element("commit-summary")) << why("the commit box opened");
  type("Fix");
  // The tab left with a key of its own, then brought back by a key typed
  // with the letters after it.
  struct Round {
    const char* away;
    const char* back;
    const char* letters;
  };
  const Round rounds[] = {
      {"ctrl+1", "ctrl+2", "QRS"}, {"ctrl+Tab", "ctrl+Tab", "TUV"}, {"ctrl+1", "ctrl+2", "WXY"}, {"ctrl+Tab", "ctrl+Tab", "ZAB"}};
  for (const Round& round : rounds) {
    key(round.away);
    ASSERT_NO_FATAL_FAILURE(wait_active(0));
    std::vector<std::string> keys{round.back};
    for (const char* c = round.letters; *c; ++c) keys.emplace_back(1, *c);
    burst(keys);
    ASSERT_NO_FATAL_FAILURE(wait_active(1));
  }
  EXPECT_EQ(staged(), "beta.txt\n") << "a typed key reached the diff";
  ASSERT_TRUE(wait_element("commit-button")) << why("the commit button was drawn");
  click(*element("commit-button"));
  EXPECT_TRUE(wait_for([&] { return repo_.git({"log", "-1", "--format=%s"}) == "FixQRSTUVWXYZAB\n"; }, seconds(10)))
      << "the last commit's subject: " << repo_.git({"log", "-1", "--format=%s"});
  EXPECT_TRUE(running());
  EXPECT_FALSE(crash_reported());
}

}  // namespace
