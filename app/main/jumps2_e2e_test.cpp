// Where the real vantrel-app's diff opens after a change of scope, read from
// the bounds it draws: a short diff chosen while a long one is scrolled far
// down opens at its top, with one file header there, whether it is chosen from
// the command palette or the scope menu, and whether it was shown before.
// Then the lines of a refused stage in the split layout: a hunk's removed and
// added lines are selected again in both columns. Last, the command palette
// opened before the tab's branches are listed: they join its rows when they
// arrive, the typed query kept.

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testing/live_app.h"
#include "testing/temp_repo.h"
#include "testing/x_session.h"

namespace {

namespace fs = std::filesystem;
using app_testing::LiveApp;
using Drawn = std::map<std::string, fw::Bounds>;

// Keeps a picture of the window in the test's temporary folder, to be looked at.
std::string save_picture(const app_testing::WindowPicture& pic, const std::string& name) {
  if (pic.empty()) return "(no picture)";
  QImage image(pic.width, pic.height, QImage::Format_RGB32);
  for (int y = 0; y < pic.height; ++y)
    for (int x = 0; x < pic.width; ++x) image.setPixel(x, y, 0xFF000000u | pic.at({float(x), float(y)}));
  const std::string path = (fs::path(::testing::TempDir()) / ("jumps2-" + name + ".png")).string();
  image.save(QString::fromStdString(path));
  return path;
}

std::string lines_of(const std::string& word, int n) {
  std::string out;
  for (int i = 1; i <= n; ++i) out += word + " " + std::to_string(i) + "\n";
  return out;
}

// `text` with line `n` ("line n") replaced by `with`.
std::string replace_line(std::string text, int n, const std::string& with) {
  const std::string at = "line " + std::to_string(n) + "\n";
  const auto pos = text.find(at);
  if (pos != std::string::npos) text.replace(pos, at.size(), with + "\n");
  return text;
}

// The file headers drawn in the diff pane, top first: the one kept at the
// top and the ones in the rows.
std::vector<std::pair<std::string, fw::Bounds>> file_headers(const Drawn& b, const fw::Bounds& diff) {
  std::vector<std::pair<std::string, fw::Bounds>> out;
  for (const auto& [name, h] : b)
    if (name.starts_with("file-header-") && h.origin.y + h.size.height > diff.origin.y &&
        h.origin.y < diff.origin.y + diff.size.height)
      out.emplace_back(name, h);
  std::sort(out.begin(), out.end(), [](const auto& l, const auto& r) { return l.second.origin.y < r.second.origin.y; });
  return out;
}

std::string describe(const std::vector<std::pair<std::string, fw::Bounds>>& headers, const fw::Bounds& diff) {
  std::string out;
  for (const auto& [name, h] : headers)
    out += name + " at " + std::to_string(int(std::lround(h.origin.y - diff.origin.y))) + "; ";
  return out.empty() ? "no file header" : out;
}

class ScopeJumps : public LiveApp {
 protected:
  // Ten files of 90 lines changed over three commits of the branch "feature"
  // against main, three places each; f02.c and f05.c changed once more in the
  // work tree. All changes hold ten files, Uncommitted two.
  void make_repository() {
    std::map<std::string, std::string> files;
    for (int f = 0; f < 10; ++f) files["f0" + std::to_string(f) + ".c"] = lines_of("line", 90);
    repo_.write(".keep", "");
    for (const auto& [path, text] : files) repo_.write(path, text);
    repo_.commit_all("base");
    repo_.git({"branch", "-M", "main"});
    repo_.git({"checkout", "-q", "-b", "feature"});
    for (int c = 0; c < 3; ++c) {
      for (int f = c * 4; f < std::min(10, c * 4 + 4); ++f) {
        const std::string path = "f0" + std::to_string(f) + ".c";
        std::string& text = files[path];
        for (int at : {10, 45, 80}) text = replace_line(text, at, "changed " + std::to_string(at));
        repo_.write(path, text);
      }
      repo_.commit_all("change " + std::to_string(c));
    }
    repo_.write("f02.c", replace_line(files["f02.c"], 30, "uncommitted 30"));
    repo_.write("f05.c", replace_line(files["f05.c"], 60, "uncommitted 60"));
    ASSERT_EQ(repo_.git({"diff", "--name-only", "main"}),
              "f00.c\nf01.c\nf02.c\nf03.c\nf04.c\nf05.c\nf06.c\nf07.c\nf08.c\nf09.c\n");
    ASSERT_EQ(repo_.git({"diff", "--name-only"}), "f02.c\nf05.c\n");
  }

  // The ten files of All changes drawn, the diff focused.
  void start_on_all_changes() {
    start({repo_.path()});
    ASSERT_TRUE(wait_drawn([](const Drawn& b) { return b.contains("file-header-0") && b.contains("#9"); },
                           std::chrono::seconds(30)))
        << why("the branch's ten files were shown");
    diff_ = *element("diff-view");
  }

  // Far down All changes, below where the two uncommitted files end: with
  // the End key, by a click on the last file in the Files pane, or with the
  // wheel.
  void scroll_down(const std::string& how) {
    if (how == "end") {
      click_at({diff_.origin.x + diff_.size.width / 2, diff_.origin.y + diff_.size.height / 2});
      key("End");
    } else if (how == "files") {
      ASSERT_TRUE(wait_element("#9")) << why("the Files pane listed the last file");
      click(*element("#9"));
    }
    auto at_last_files = [&](const Drawn& b) {
      auto h = file_headers(b, diff_);
      return !h.empty() && (h.front().first == "file-header-9" || h.front().first == "file-header-8");
    };
    for (int round = 0; how == "wheel" && round < 60 && !at_last_files(bounds()); ++round) {
      click_at(centre(diff_), 4, 20, 5);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(wait_drawn(at_last_files, std::chrono::seconds(10)))
        << why("the diff scrolled to its last files") << ": " << describe(file_headers(bounds(), diff_), diff_);
    // Let a smooth scroll end.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }

  void choose(const std::string& how, const std::string& query, const std::string& menu_item) {
    if (how == "palette") {
      key("ctrl+k");
      ASSERT_TRUE(wait_element("command-palette")) << why("the palette opened");
      type(query);
      ASSERT_TRUE(wait_element("palette-row#0")) << why("the palette listed a row for " + query);
      // The filter runs at each key; give the last one its frame.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      key("Return");
    } else {
      ASSERT_TRUE(wait_element("scope-changes")) << why("the scope chip was drawn");
      click(*element("scope-changes"));
      ASSERT_TRUE(wait_element(menu_item)) << why("the scope menu opened");
      click(*element(menu_item));
    }
  }

  // Waits for a diff of exactly `files` files (listed in the Files pane) drawn at rest (the same headers
  // in the same places on two reads), then checks it opened at its top: its
  // first file's header at the pane's top and no second header under it.
  void expect_opened_at_top(std::size_t files, const std::string& where) {
    std::string last;
    const bool settled = wait_drawn([&](const Drawn& b) {
      if (b.contains("command-palette") || b.contains("changes-menu")) return false;
      // The Files pane lists the new diff's files, and the diff has no more.
      if (!b.contains("#" + std::to_string(files - 1)) || b.contains("#" + std::to_string(files))) return false;
      if (b.contains("file-header-" + std::to_string(files))) return false;
      auto h = file_headers(b, diff_);
      if (h.empty()) return false;
      const std::string now = describe(h, diff_);
      const bool same = now == last;
      last = now;
      if (same) std::this_thread::sleep_for(std::chrono::milliseconds(200));
      return same && describe(file_headers(bounds(), diff_), diff_) == now;
    }, std::chrono::seconds(20));
    const auto headers = file_headers(bounds(), diff_);
    const std::string shot = save_picture(app_testing::window_picture(*x_, window_), where);
    ASSERT_TRUE(settled) << why(where + ": the diff settled") << ": " << describe(headers, diff_);
    ASSERT_FALSE(headers.empty());
    EXPECT_EQ(headers.front().first, "file-header-0")
        << where << ": the diff did not open at its first file: " << describe(headers, diff_) << " (" << shot << ")";
    // At the top: the group's heading (with its Stage all button) above the
    // first header, the heading at the pane's top.
    const fw::Bounds first = headers.front().second;
    std::optional<fw::Bounds> group;
    for (const auto& [name, b] : bounds())
      if (name.starts_with("stage-group-") && b.origin.y >= diff_.origin.y && b.origin.y < first.origin.y) group = b;
    EXPECT_TRUE(group && first.origin.y - diff_.origin.y < 2 * (group->origin.y - diff_.origin.y) + group->size.height)
        << where << ": the group's heading is not at the pane's top above the first header: "
        << describe(headers, diff_) << " (" << shot << ")";
    for (std::size_t i = 1; i < headers.size(); ++i)
      EXPECT_GE(headers[i].second.origin.y, first.origin.y + 2 * first.size.height)
          << where << ": two file headers stacked at the top: " << describe(headers, diff_) << " (" << shot << ")";
  }

  fw::Bounds diff_;
};

// Uncommitted chosen at the end of All changes, by the palette and by the
// scope menu, the first time and once it was shown before (from the diffs
// the tab keeps): each time it opens at its top.
TEST_F(ScopeJumps, AShortScopeChosenAtTheEndOfALongOneOpensAtItsTop) {
  ASSERT_NO_FATAL_FAILURE(make_repository());
  ASSERT_NO_FATAL_FAILURE(start_on_all_changes());
  struct Way {
    const char* scroll;
    const char* how;
    const char* when;
  };
  for (const Way& way : {Way{"end", "palette", "first"}, Way{"end", "palette", "again"}, Way{"end", "menu", "again"},
                         Way{"files", "palette", "again"}, Way{"files", "menu", "again"},
                         Way{"wheel", "palette", "again"}}) {
    const std::string where = std::string(way.scroll) + "-" + way.how + "-" + way.when;
    SCOPED_TRACE(where);
    ASSERT_NO_FATAL_FAILURE(scroll_down(way.scroll));
    ASSERT_NO_FATAL_FAILURE(choose(way.how, "show uncommitted", "changes-Uncommitted"));
    ASSERT_NO_FATAL_FAILURE(expect_opened_at_top(2, where));
    // Back to All changes for the next way.
    ASSERT_NO_FATAL_FAILURE(choose(way.how, "show all changes", "changes-All"));
    ASSERT_TRUE(wait_drawn([](const Drawn& b) { return b.contains("#9") && !b.contains("command-palette"); }))
        << why("All changes were shown again");
  }
  EXPECT_FALSE(crash_reported());
}

// A git that takes two seconds over every command while `flag` exists, so
// that a load is still running when the work tree changes beside it.
void git_slow_while(std::vector<std::pair<std::string, std::string>>& env, const fs::path& dir, const fs::path& flag) {
  const std::optional<fs::path> git = app_testing::found_on_path("git");
  ASSERT_TRUE(git) << "no git on PATH";
  fs::create_directories(dir);
  testing_support::write_file(dir / "git", "#!/bin/sh\n[ -e '" + flag.string() + "' ] && sleep 2\nexec " +
                                               git->string() + " \"$@\"\n");
  fs::permissions(dir / "git", fs::perms::owner_all, fs::perm_options::add);
  env.emplace_back("PATH", dir.string() + ":" + std::getenv("PATH"));
}

// Uncommitted chosen at the end of All changes, and an uncommitted file
// changed again while its diff is still loading: the tab loads it once more,
// keeping the reader's place, but the place on screen is still the one in All
// changes, which the new diff does not hold. It opens at its top all the same.
TEST_F(ScopeJumps, AScopeChosenWhileTheWorkTreeChangesOpensAtItsTop) {
  ASSERT_NO_FATAL_FAILURE(make_repository());
  const fs::path flag = config_.path() / "slow";
  ASSERT_NO_FATAL_FAILURE(git_slow_while(env_, config_.path() / "slow-git", flag));
  ASSERT_NO_FATAL_FAILURE(start_on_all_changes());
  ASSERT_NO_FATAL_FAILURE(scroll_down("end"));
  testing_support::write_file(flag, "");
  ASSERT_NO_FATAL_FAILURE(choose("palette", "show uncommitted", "changes-Uncommitted"));
  // The load has started (the palette is gone): f05.c changes once more.
  ASSERT_TRUE(wait_drawn([](const Drawn& b) { return !b.contains("command-palette"); })) << why("the palette closed");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::string f05 = testing_support::read_file(repo_.path() / "f05.c");
  f05.replace(f05.find("line 70\n"), 8, "uncommitted 70\n");
  repo_.write("f05.c", f05);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  fs::remove(flag);
  ASSERT_NO_FATAL_FAILURE(expect_opened_at_top(2, "work-tree-changed"));
  EXPECT_FALSE(crash_reported());
}

// The window's bounds file at rest: the same for 400 ms.
bool settled(const std::function<std::string()>& read) {
  std::string last;
  int same = 0;
  return app_testing::wait_for(
      [&] {
        std::string now = read();
        same = now == last ? same + 1 : 0;
        last = now;
        return same >= 8;
      },
      std::chrono::seconds(20));
}

class RefusedHunk : public ScopeJumps {
 protected:
  std::string bounds_text() const {
    std::error_code ec;
    return fs::exists(bounds_file_, ec) ? testing_support::read_file(bounds_file_) : std::string();
  }
};

// In the split layout S with no selection stages the hunk at the top, here a
// changed line: its removed line in the left column, its added line in the
// right. S again while that stage runs is refused, and the hunk's lines are
// selected again in both columns: the selection has its toolbar, and Ctrl+C
// copies both lines as git lists them.
TEST_F(RefusedHunk, AHunksLinesArePickedAgainInBothColumnsOfTheSplitLayout) {
  std::string base = lines_of("line", 40);
  repo_.write("calc.c", base);
  repo_.commit_all("base");
  repo_.write("calc.c", replace_line(base, 20, "changed 20"));
  const std::string diff = repo_.git({"diff", "-U0", "--", "calc.c"});
  ASSERT_NE(diff.find("@@ -20 +20 @@ line 19\n-line 20\n+changed 20\n"), std::string::npos) << diff;
  // A git that takes its time over the index while the flag is there.
  const fs::path flag = config_.path() / "slow";
  ASSERT_NO_FATAL_FAILURE(git_slow_while(env_, config_.path() / "slow-git", flag));

  start({repo_.path()});
  ASSERT_TRUE(wait_drawn([](const Drawn& b) { return b.contains("file-header-0") && b.contains("diff-view"); }))
      << why("the uncommitted file was drawn");
  ASSERT_TRUE(settled([&] { return bounds_text(); })) << why("the window settled");
  ASSERT_NO_FATAL_FAILURE(key("u"));
  ASSERT_TRUE(settled([&] { return bounds_text(); })) << why("the window settled in the split layout");
  ASSERT_FALSE(element("stage-lines")) << "a selection before S";

  // Beyond the lines' text near the right end of each column, where only a
  // row's background shows.
  const fw::Bounds pane = *element("diff-view");
  const float left_x = pane.origin.x + pane.size.width / 2 - 30, right_x = pane.origin.x + pane.size.width - 40;
  const auto before = app_testing::window_picture(*x_, window_);
  ASSERT_FALSE(before.empty()) << "no picture of the window";

  testing_support::write_file(flag, "");
  auto r = xdotool({"windowfocus", "--sync", window_, "key", "--clearmodifiers", "--delay", "15", "s", "s"});
  ASSERT_TRUE(r && r->status.success());
  ASSERT_EQ(repo_.git({"diff", "--cached"}), "") << "the first stage ended before S was pressed again";
  const bool toolbar = wait_element("stage-lines", std::chrono::seconds(4));
  const std::string shot = save_picture(app_testing::window_picture(*x_, window_), "refused-split");
  EXPECT_TRUE(toolbar) << why("the toolbar of the lines picked again showed") << " (" << shot << ")";
  // The selection is drawn: rows whose background changed in both columns.
  const auto after = app_testing::window_picture(*x_, window_);
  int both = 0;
  for (int y = int(pane.origin.y); y < int(pane.origin.y + pane.size.height); ++y) {
    const fw::Point l{left_x, float(y)}, rr{right_x, float(y)};
    if (before.at(l) != after.at(l) && before.at(rr) != after.at(rr)) ++both;
  }
  EXPECT_GE(both, 10) << "no row drawn selected in both columns (" << shot << ")";
  set_clipboard("before");
  ASSERT_NO_FATAL_FAILURE(key("ctrl+c"));
  EXPECT_TRUE(app_testing::wait_for([&] { return clipboard() == "line 20\nchanged 20\n"; }, std::chrono::seconds(5)))
      << "copied: " << clipboard();
  fs::remove(flag);
  // The first stage ends with the hunk in the index.
  EXPECT_TRUE(app_testing::wait_for([&] { return repo_.git({"diff", "--cached", "--name-only"}) == "calc.c\n"; },
                                    std::chrono::seconds(20)))
      << repo_.git({"status", "--porcelain"});
  EXPECT_EQ(repo_.git({"diff"}), "");
  EXPECT_FALSE(crash_reported());
}

// The palette opened and its query typed while git is still listing the
// tab's branches: the branches join the rows when the listing arrives, under
// the query typed, and Return checks out the one it names.
TEST_F(LiveApp, ThePalettesRowsTakeTheBranchesListedAfterItOpened) {
  repo_.write("a.txt", "a\n");
  repo_.commit_all("base");
  repo_.git({"branch", "-M", "main"});
  repo_.git({"branch", "zebra"});
  repo_.write("a.txt", "a2\n");
  repo_.commit_all("change a");
  const std::optional<fs::path> git = app_testing::found_on_path("git");
  ASSERT_TRUE(git) << "no git on PATH";
  // A git whose ref listings wait while the flag is there.
  const fs::path flag = config_.path() / "slow", dir = config_.path() / "slow-git";
  fs::create_directories(dir);
  testing_support::write_file(dir / "git", "#!/bin/sh\ncase \"$*\" in *for-each-ref*) while [ -e '" + flag.string() +
                                               "' ]; do sleep 0.1; done;; esac\nexec " + git->string() + " \"$@\"\n");
  fs::permissions(dir / "git", fs::perms::owner_all, fs::perm_options::add);
  env_.emplace_back("PATH", dir.string() + ":" + std::getenv("PATH"));
  testing_support::write_file(flag, "");

  start({repo_.path()});
  ASSERT_TRUE(wait_element("diff-view")) << why("the tab was drawn");
  key("ctrl+k");
  ASSERT_TRUE(wait_element("palette-row#1")) << why("the palette listed its commands");
  type("zebra");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The branches are listed now.
  fs::remove(flag);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  ASSERT_TRUE(wait_element("command-palette")) << why("the palette stayed open");
  key("Return");
  EXPECT_TRUE(app_testing::wait_for([&] { return repo_.git({"rev-parse", "--abbrev-ref", "HEAD"}) == "zebra\n"; }))
      << "HEAD is " << repo_.git({"rev-parse", "--abbrev-ref", "HEAD"});
  EXPECT_TRUE(wait_drawn([](const Drawn& b) { return !b.contains("command-palette"); })) << why("the palette closed");
  EXPECT_FALSE(crash_reported());
}

}  // namespace
