// Every text field of the real program, clicked into and typed in through
// real X input while the window holds the keyboard focus (the window manager
// gives it, as on a desktop): what was typed takes effect, as git, the stored
// state or the drawn rows show, and the program neither crashes nor writes a
// crash report.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "framework/layout.h"
#include "platform/process.h"
#include "state/settings.h"
#include "testing/live_app.h"
#include "testing/temp_repo.h"
#include "testing/x_session.h"

namespace {

namespace fs = std::filesystem;
using app_testing::LiveApp;
using app_testing::wait_for;
using testing_support::TempDir;

// Drawn elements whose names start with `prefix`.
std::set<std::string> named(const std::map<std::string, fw::Bounds>& b, const std::string& prefix) {
  std::set<std::string> out;
  for (const auto& [name, bounds] : b)
    if (name.starts_with(prefix)) out.insert(name);
  return out;
}

// The rows of the sidebar's file list that are drawn (their element names
// are "#" and the file's index in the diff).
std::set<std::string> file_rows(const std::map<std::string, fw::Bounds>& b) {
  std::set<std::string> rows;
  auto area = b.find("files-area");
  if (area == b.end()) return rows;
  for (const auto& [name, bounds] : b)
    if (name.starts_with("#") && area->second.contains({bounds.origin.x + 1, bounds.origin.y + 1})) rows.insert(name);
  return rows;
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

class TextFields : public LiveApp {
 protected:
  // Clicks into the field drawn as `name` (at `at` inside it, its centre by
  // default) and types `text` there, in place of all its text when
  // `replace`; the program still runs and has reported no crash.
  void click_and_type(const std::string& name, const std::string& text, std::optional<fw::Point> at = std::nullopt,
                      bool replace = false) {
    ASSERT_TRUE(wait_element(name)) << why(name + " was drawn");
    const fw::Bounds b = *element(name);
    click_at(at ? fw::Point{b.origin.x + at->x, b.origin.y + at->y} : centre(b));
    if (replace) key("ctrl+a");
    type(text);
    still_running("a click into " + name + " and typing");
  }
  void still_running(const std::string& after) {
    // A crash report is written before the program ends.
    ASSERT_FALSE(wait_for([&] { return !running() || crash_reported(); }, std::chrono::seconds(1)))
        << "vantrel-app ended after " << after << "\n" << crash_report();
  }
  // The texts of the crash reports written, for failure messages.
  std::string crash_report() const {
    std::string out;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(config_.path() / "crashes", ec))
      if (e.is_regular_file(ec)) out += testing_support::read_file(e.path()) + "\n";
    return out;
  }
  void expect_intact() {
    EXPECT_TRUE(running());
    EXPECT_FALSE(crash_reported()) << crash_report();
  }
  std::string head() const { return trimmed(repo_.git({"rev-parse", "--abbrev-ref", "HEAD"})); }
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
  // A repository on main with four commits, two of which touch gamma.txt,
  // and the branches "yak" and "zebra".
  void history_repo() {
    repo_.write("alpha.txt", "a\n");
    repo_.write("beta.txt", "b\n");
    repo_.commit_all("base");
    repo_.git({"branch", "-M", "main"});
    repo_.write("gamma.txt", "c\n");
    repo_.commit_all("add gamma");
    repo_.git({"branch", "yak"});
    repo_.git({"branch", "zebra"});
    repo_.write("alpha.txt", "a2\n");
    repo_.commit_all("change alpha");
    repo_.write("gamma.txt", "c2\n");
    repo_.commit_all("change gamma");
  }
};

// The sidebar's filter: a click into it takes the keyboard, and the typed
// text leaves the one file it names in the list.
TEST_F(TextFields, TheSidebarsFileFilterFiltersTheListByTheTypedText) {
  branch_changing(repo_, {}, {{"alpha.txt", "a\n"}, {"beta.txt", "b\n"}, {"gamma.txt", "c\n"}});
  start({repo_.path()});
  ASSERT_TRUE(wait_drawn([](const auto& b) { return file_rows(b).size() == 3; })) << why("the three files were listed");
  ASSERT_NO_FATAL_FAILURE(click_and_type("files-filter-box", "bet"));
  EXPECT_TRUE(wait_drawn([](const auto& b) { return file_rows(b).size() == 1; })) << why("the filter left one file");
  ASSERT_NO_FATAL_FAILURE(click_and_type("files-filter-box", "zz"));
  EXPECT_TRUE(wait_drawn([](const auto& b) { return file_rows(b).empty() && b.contains("files-no-match"); }))
      << why("the filter left no file");
  expect_intact();
}

// The commit box's Summary and Description, each clicked into and typed in:
// the commit the button makes has that message.
TEST_F(TextFields, TheCommitBoxsSummaryAndDescriptionMakeTheCommitsMessage) {
  repo_.write("a.txt", "one\n");
  repo_.commit_all("first");
  repo_.git({"branch", "-M", "main"});
  repo_.write("a.txt", "one\ntwo\n");
  repo_.git({"add", "a.txt"});
  start({repo_.path()});
  ASSERT_TRUE(wait_element("open-composer")) << why("the folded commit box was drawn");
  click(*element("open-composer"));
  // The box opens with the keyboard in Summary: Description first, so that
  // each click moves the keyboard into its field.
  ASSERT_NO_FATAL_FAILURE(click_and_type("commit-description", "It was missing."));
  ASSERT_NO_FATAL_FAILURE(click_and_type("commit-summary", "Add the second line"));
  ASSERT_TRUE(wait_element("commit-button")) << why("the commit button was drawn");
  click(*element("commit-button"));
  EXPECT_TRUE(wait_for([&] { return trimmed(repo_.git({"log", "-1", "--format=%B"})) == "Add the second line\n\nIt was missing."; }))
      << "the last commit's message: " << repo_.git({"log", "-1", "--format=%B"});
  EXPECT_EQ(repo_.git({"show", "HEAD:a.txt"}), "one\ntwo\n");
  expect_intact();
}

// The settings panel's git program field: a typed program that runs is
// stored as the git the program uses.
TEST_F(TextFields, TheSettingsGitFieldStoresTheTypedProgram) {
  const char* path = std::getenv("PATH");
  ASSERT_TRUE(path);
  std::optional<fs::path> git;
  for (std::string_view rest = path; !rest.empty() && !git;) {
    std::string_view dir = rest.substr(0, rest.find(':'));
    rest.remove_prefix(std::min(rest.size(), dir.size() + 1));
    std::error_code ec;
    if (!dir.empty() && fs::is_regular_file(fs::path(dir) / "git", ec)) git = fs::path(dir) / "git";
  }
  ASSERT_TRUE(git) << "no git on PATH";
  repo_.write("a.txt", "one\n");
  repo_.commit_all("first");
  start({repo_.path()});
  ASSERT_TRUE(wait_element("diff-view")) << why("the tab was drawn");
  key("ctrl+comma");
  ASSERT_TRUE(wait_element("git-field")) << why("the settings panel opened");
  // The field is below the panel's fold: the wheel over the panel brings it
  // into view.
  auto in_view = [](const std::map<std::string, fw::Bounds>& b) {
    auto body = b.find("settings-body"), field = b.find("git-field");
    return body != b.end() && field != b.end() && field->second.origin.y >= body->second.origin.y &&
           field->second.origin.y + field->second.size.height <= body->second.origin.y + body->second.size.height;
  };
  ASSERT_TRUE(wait_element("settings-body")) << why("the settings panel was drawn");
  hover_at(centre(*element("settings-body")));
  for (int i = 0; i < 30 && !in_view(bounds()); ++i) {
    ASSERT_TRUE(xdotool({"click", "5"}).has_value());
    wait_drawn(in_view, std::chrono::seconds(1));
  }
  ASSERT_TRUE(in_view(bounds())) << why("the git field was scrolled into view");
  ASSERT_NO_FATAL_FAILURE(click_and_type("git-field", git->string()));
  const fs::path file = config_.path() / "state.json";
  auto stored = [&]() -> std::optional<fs::path> {
    std::error_code ec;
    if (!fs::exists(file, ec)) return std::nullopt;
    return state::parse(testing_support::read_file(file)).settings.git_path;
  };
  EXPECT_TRUE(wait_for([&] { return stored() == git; })) << "stored: " << (stored() ? stored()->string() : "none");
  expect_intact();
}

// The command palette's query, clicked into: the typed branch name and
// Return switch to that branch. (The palette opens with the keyboard in its
// query and closes at a click outside, so this click never moves the
// keyboard; the same holds for the branch picker's fields below.)
TEST_F(TextFields, TheCommandPalettesQueryFindsTheTypedBranch) {
  history_repo();
  start({repo_.path()});
  ASSERT_TRUE(wait_element("diff-view")) << why("the tab was drawn");
  key("ctrl+k");
  ASSERT_TRUE(wait_element("palette-row#1")) << why("the palette listed its commands");
  ASSERT_NO_FATAL_FAILURE(click_and_type("palette-query", "zebra"));
  key("Return");
  EXPECT_TRUE(wait_for([&] { return head() == "zebra"; })) << "HEAD is " << head();
  EXPECT_TRUE(wait_drawn([](const auto& b) { return !b.contains("command-palette"); })) << why("the palette closed");
  expect_intact();
}

// The branch picker's filter, clicked into: the typed part leaves one
// branch, which Return checks out; then the new-worktree form's folder
// field, clicked into and typed in, is where the worktree is made.
TEST_F(TextFields, TheBranchPickersFilterAndItsWorktreeFolderField) {
  history_repo();
  TempDir places;
  start({repo_.path()});
  ASSERT_TRUE(wait_element("diff-view")) << why("the tab was drawn");
  key("ctrl+shift+b");
  ASSERT_TRUE(wait_element("branch-row#2")) << why("the picker listed the branches");
  ASSERT_NO_FATAL_FAILURE(click_and_type("branch-picker-query", "yak"));
  ASSERT_TRUE(wait_drawn([](const auto& b) { return b.contains("branch-row#0") && !b.contains("branch-row#1"); }))
      << why("the typed part left one row");
  key("Return");
  EXPECT_TRUE(wait_for([&] { return head() == "yak"; })) << "HEAD is " << head();
  ASSERT_TRUE(wait_drawn([](const auto& b) { return !b.contains("branch-picker"); })) << why("the picker closed");

  key("ctrl+shift+b");
  ASSERT_TRUE(wait_element("branch-picker-query")) << why("the picker opened again");
  ASSERT_NO_FATAL_FAILURE(click_and_type("branch-picker-query", "zebra"));
  ASSERT_TRUE(wait_drawn([](const auto& b) { return b.contains("branch-row#0") && !b.contains("branch-row#1"); }))
      << why("the typed part left one row");
  key("alt+Return");
  ASSERT_TRUE(wait_element("worktree-folder")) << why("the new-worktree form opened");
  const fs::path folder = places.path() / "zebra-wt";
  // The field holds the suggested folder: all of it is replaced by the
  // typed one.
  ASSERT_NO_FATAL_FAILURE(click_and_type("worktree-folder", folder.string(), std::nullopt, true));
  key("Return");
  EXPECT_TRUE(wait_for([&] {
    return repo_.git({"worktree", "list", "--porcelain"}).find("worktree " + fs::weakly_canonical(folder).string()) !=
           std::string::npos;
  })) << repo_.git({"worktree", "list", "--porcelain"});
  // git lists the worktree before it has checked the branch out in it.
  auto folder_head = [&] {
    return fs::exists(folder / "gamma.txt") ? trimmed(testing_support::git_in(folder, {"rev-parse", "--abbrev-ref", "HEAD"}, true))
                                        : std::string();
  };
  EXPECT_TRUE(wait_for([&] { return folder_head() == "zebra"; })) << "HEAD is " << folder_head();
  expect_intact();
}

// The file-history filter, clicked into: the typed part leaves the one file
// it names, and Return shows the commits git lists for that file.
TEST_F(TextFields, TheFileHistoryFilterFindsTheTypedFile) {
  history_repo();
  start({repo_.path()});
  ASSERT_TRUE(wait_element("diff-view")) << why("the tab was drawn");
  key("ctrl+shift+h");
  ASSERT_TRUE(wait_element("file-tree-row#2")) << why("the chooser listed the files");
  // The chooser opens with the keyboard in its filter: a click into the diff
  // takes it away, so that the click into the filter moves it back.
  click(*element("diff-view"));
  ASSERT_NO_FATAL_FAILURE(click_and_type("file-tree-query", "gamm"));
  ASSERT_TRUE(wait_drawn([](const auto& b) { return b.contains("file-tree-row#0") && !b.contains("file-tree-row#1"); }))
      << why("the typed part left one file");
  key("Return");
  // The commits git lists for the file, each shown with its header.
  std::set<std::string> shown;
  std::string listed = repo_.git({"log", "--format=%H", "--", "gamma.txt"});
  for (std::size_t at = 0; at < listed.size(); at = listed.find('\n', at) + 1)
    shown.insert("history-sha-" + listed.substr(at, listed.find('\n', at) - at));
  ASSERT_EQ(shown.size(), 2u) << listed;
  EXPECT_TRUE(wait_drawn([&](const auto& b) { return !b.contains("file-tree") && named(b, "history-sha-") == shown; }))
      << why("the history of gamma.txt was shown");
  expect_intact();
}

// The comment composer, clicked into, for a new comment and for a reply to
// it: both are stored with the typed texts.
TEST_F(TextFields, TheCommentComposerStoresTheTypedCommentAndReply) {
  ASSERT_NO_FATAL_FAILURE(open_composer_on_a_change());
  const fw::Bounds diff = *element("diff-view");
  ASSERT_TRUE(wait_element("composer-submit")) << why("the composer opened");
  // The composer opens with the keyboard in its field: a click on a line
  // far below takes it away, so that the click into the field (its top row)
  // moves it back.
  click_at({diff.origin.x + 160, diff.origin.y + diff.size.height - 20});
  ASSERT_NO_FATAL_FAILURE(click_and_type("Composer", "Name this better", fw::Point{40, 14}));
  key("ctrl+Return");
  ASSERT_TRUE(wait_for([&] { return vantrel({"comments", "--json"}).find("Name this better") != std::string::npos; },
                       std::chrono::seconds(10)))
      << "the comment was not stored: " << vantrel({"comments", "--json"});

  ASSERT_TRUE(wait_drawn([](const auto& b) { return !named(b, "Reply-").empty() && !b.contains("Composer"); }))
      << why("the stored comment's card offered Reply");
  click(*element(*named(bounds(), "Reply-").begin()));
  ASSERT_TRUE(wait_element("composer-submit")) << why("the reply composer opened");
  click_at({diff.origin.x + 160, diff.origin.y + diff.size.height - 20});
  ASSERT_NO_FATAL_FAILURE(click_and_type("Composer", "Renamed it", fw::Point{40, 14}));
  key("ctrl+Return");
  EXPECT_TRUE(wait_for([&] { return vantrel({"comments", "--json"}).find("Renamed it") != std::string::npos; },
                       std::chrono::seconds(10)))
      << "the reply was not stored: " << vantrel({"comments", "--json"});
  expect_intact();
}

}  // namespace
