// The sidebar in the real vantrel-app under Xvfb, driven with xdotool: a
// commit written in the commit box and its undo from the flash, a commit row
// that shows that commit, a file row that scrolls the diff to its file, and a
// row of the Comments pane that scrolls the diff to that comment's card, and
// a file's history chosen from the file tree.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>
#include <optional>
#include <sstream>

#include "framework/layout.h"
#include "git/repo.h"
#include "platform/process.h"
#include "review/comment_ops.h"
#include "review/store.h"
#include "target/resolve.h"
#include "state/settings.h"
#include "testing/temp_repo.h"
#include "testing/x_session.h"

namespace {

namespace fs = std::filesystem;
using app_testing::on_path;
using app_testing::read_bounds;
using app_testing::run_xdotool;
using app_testing::stop;
using app_testing::wait_for;
using app_testing::Xvfb;
using testing_support::TempDir;
using testing_support::TempRepo;

class SidebarApp : public ::testing::Test {
 protected:
  TempDir config_, home_;
  TempRepo repo_;
  std::unique_ptr<Xvfb> x_;
  std::optional<platform::Child> app_;
  std::string window_;
  fs::path bounds_file_;

  void SetUp() override {
    if (!on_path("Xvfb") || !on_path("xdotool")) GTEST_SKIP() << "Xvfb and xdotool come with scripts/setup";
    x_ = std::make_unique<Xvfb>();
    ASSERT_FALSE(x_->display().empty()) << "Xvfb did not start";
    std::string lines;
    for (int i = 1; i <= 80; ++i) lines += "line " + std::to_string(i) + "\n";
    repo_.write("a.txt", lines);
    repo_.write("b.txt", "bee\n");
    repo_.commit_all("first");
    repo_.git({"branch", "-M", "main"});
    repo_.write("c.txt", "sea\n");
    repo_.write("d.txt", "dee\n");
    repo_.commit_all("two files");
    // Uncommitted: a long change to a.txt and a small one to b.txt, staged.
    std::string changed;
    for (int i = 1; i <= 80; ++i) changed += "changed " + std::to_string(i) + "\n";
    repo_.write("a.txt", changed);
    repo_.write("b.txt", "bee\nbee two\n");
    repo_.git({"add", "a.txt", "b.txt"});
    bounds_file_ = config_.path() / "bounds.txt";
  }
  void TearDown() override {
    if (app_) stop(*app_, SIGTERM);
  }

  Result<platform::Output> xdotool(std::vector<std::string> args) const { return run_xdotool(*x_, std::move(args)); }
  std::map<std::string, fw::Bounds> bounds() const { return read_bounds(bounds_file_); }
  std::optional<fw::Bounds> element(const std::string& name) const {
    auto all = bounds();
    auto it = all.find(name);
    if (it == all.end()) return std::nullopt;
    return it->second;
  }
  void click(const std::string& name) const {
    ASSERT_TRUE(wait_for([&] { return element(name).has_value(); }, std::chrono::seconds(10))) << name << " was not drawn";
    fw::Bounds b = *element(name);
    auto r = xdotool({"mousemove", "--window", window_, std::to_string(int(b.origin.x + b.size.width / 2)),
                      std::to_string(int(b.origin.y + b.size.height / 2)), "click", "1"});
    ASSERT_TRUE(r && r->status.success());
  }
  std::string git(std::vector<std::string> args) const { return repo_.git(std::move(args)); }
  std::size_t file_headers() const {
    std::size_t n = 0;
    for (const auto& [name, b] : bounds())
      if (name.starts_with("file-header-")) ++n;
    return n;
  }
  std::optional<std::string> draft() const {
    std::error_code ec;
    const fs::path file = config_.path() / "state.json";
    if (!fs::exists(file, ec)) return std::nullopt;
    state::AppState st = state::parse(testing_support::read_file(file));
    for (const auto& [key, text] : st.commit_drafts)
      if (key.ends_with("#main")) return text;
    return std::nullopt;
  }

  void start_app() {
    platform::Command cmd(VANTREL_APP_EXE);
    cmd.arg(repo_.str());
    cmd.set_env("VANTREL_CONFIG_DIR", config_.str());
    cmd.set_env("VANTREL_TEST_BOUNDS", bounds_file_.string());
    cmd.set_env("QT_QPA_PLATFORM", "xcb");
    cmd.set_env("QT_SCALE_FACTOR", "1");
    cmd.set_env("HOME", home_.str());
    cmd.set_env("DISPLAY", x_->display());
    cmd.set_env("VANTREL_NO_SKILL_CHECK", "1");
    cmd.out = cmd.err = platform::Stdio::Null;
    cmd.new_process_group = true;
    auto child = platform::spawn(std::move(cmd));
    ASSERT_TRUE(child);
    app_ = std::move(*child);
    auto window = app_testing::window_of(*x_, app_->pid());
    ASSERT_TRUE(window) << "no window of vantrel-app appeared";
    window_ = *window;
    ASSERT_TRUE(wait_for([&] { return bounds().contains("file-header-0"); })) << "the diff was not drawn";
    ASSERT_TRUE(wait_for([&] { return bounds().contains("pane-files"); })) << "the sidebar was not drawn";
  }
};

TEST_F(SidebarApp, CommitFromTheBoxUndoFromTheFlashPickACommitAndAFile) {
  start_app();

  // The commit box: open it, type a summary, Ctrl+Enter.
  click("open-composer");
  ASSERT_TRUE(wait_for([&] { return element("commit-box").has_value(); }, std::chrono::seconds(10)));
  auto typed = xdotool({"type", "--delay", "5", "Write it from the box"});
  ASSERT_TRUE(typed && typed->status.success());
  auto sent = xdotool({"key", "--clearmodifiers", "ctrl+Return"});
  ASSERT_TRUE(sent && sent->status.success());
  ASSERT_TRUE(wait_for([&] { return git({"log", "-1", "--format=%s"}) == "Write it from the box\n"; }))
      << git({"log", "-1", "--format=%s"});
  EXPECT_EQ(git({"show", "--name-only", "--format="}), "a.txt\nb.txt\n");

  // Undo in the flash: HEAD goes back and the message is in the box (and its draft) again.
  click("status-undo");
  ASSERT_TRUE(wait_for([&] { return git({"log", "-1", "--format=%s"}) == "two files\n"; }));
  EXPECT_EQ(git({"diff", "--cached", "--name-only"}), "a.txt\nb.txt\n");
  ASSERT_TRUE(wait_for([&] { return draft() == std::optional<std::string>("Write it from the box"); }))
      << draft().value_or("(none)");

  // A file row: the diff scrolls to that file.
  // b.txt's header starts below the 80 changed lines of a.txt, out of view.
  ASSERT_TRUE(wait_for([&] { return element("#1").has_value() && element("diff-view").has_value(); }));
  EXPECT_FALSE(element("file-header-1")) << "b.txt's header is drawn before the click";
  // The last file can come up to the middle of the pane (the diff scrolls no
  // further than half a pane past its end).
  const fw::Bounds pane = *element("diff-view");
  click("#1");
  ASSERT_TRUE(wait_for([&] {
    auto h = element("file-header-1");
    return h && h->origin.y <= pane.origin.y + pane.size.height / 2 + 30;
  }, std::chrono::seconds(10))) << "the diff did not scroll to b.txt";

  // A commit row of the History pane: the diff shows that commit, as git show does.
  click("pane-history");
  ASSERT_TRUE(wait_for([&] { return element("subject#1").has_value(); }, std::chrono::seconds(10)));
  click("subject#0");
  std::istringstream shown(git({"show", "--name-only", "--format=", "HEAD"}));
  std::size_t files = 0;
  for (std::string line; std::getline(shown, line);)
    if (!line.empty()) ++files;
  ASSERT_EQ(files, 2u);
  ASSERT_TRUE(wait_for([&] { return element("file-header-0") && file_headers() == files && !element("#2"); }))
      << file_headers();
}

TEST_F(SidebarApp, ACommentRowScrollsTheDiffToTheCommentsCard) {
  // Two comments of the branch's review, written through the review store:
  // one on a.txt's first line, one on b.txt's new second line, below a.txt's
  // 80 changed lines.
  auto r = git::Repo::open(repo_.path());
  ASSERT_TRUE(r);
  auto resolved = target::resolve(target::Target::worktree(), *r);
  ASSERT_TRUE(resolved) << resolved.error().to_string();
  review::ReviewStore store = review::ReviewStore::for_target(*r, resolved->target, review::BranchHint::named("main"));
  std::vector<std::string> ids;
  for (auto [file, line, body] : {std::tuple{"a.txt", 1u, "Why change every line?"},
                                  std::tuple{"b.txt", 2u, "A second bee"}}) {
    review::NewComment c;
    c.file = file;
    c.line = line;
    c.body = body;
    auto made = review::add_comment(store, *r, *resolved, c);
    ASSERT_TRUE(made) << made.error().to_string();
    ids.push_back(made->id);
  }
  start_app();
  const std::string card = "comment-" + ids[1];
  click("pane-comments");
  ASSERT_TRUE(wait_for([&] { return element("comment-row#1").has_value(); }, std::chrono::seconds(10)))
      << "the Comments pane lists no second comment";
  EXPECT_TRUE(element("comment-file#1")) << "b.txt has a header of its own";
  // a.txt's 80 removed and 80 added lines fill the pane.
  EXPECT_FALSE(element(card)) << "b.txt's card is drawn before the click";
  const fw::Bounds pane = *element("diff-view");
  click("comment-row#1");
  ASSERT_TRUE(wait_for([&] {
    auto b = element(card);
    return b && b->origin.y >= pane.origin.y && b->origin.y + b->size.height <= pane.origin.y + pane.size.height;
  }, std::chrono::seconds(10))) << "the diff did not scroll to b.txt's comment";
}

// The chooser from the History pane's button and from Ctrl+Shift+H: a part
// of a path typed, Enter, and the tab shows that file's history as git logs it.
TEST_F(SidebarApp, AFilesHistoryChosenFromTheTreeShowsWhatGitLogs) {
  start_app();
  auto commits_of = [&](const std::string& path) {
    std::vector<std::string> ids;
    std::istringstream in(git({"log", "--follow", "--format=%H", "--", path}));
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) ids.push_back(line);
    return ids;
  };
  auto shows_history_of = [&](const std::string& path) {
    const std::vector<std::string> ids = commits_of(path);
    return wait_for([&] {
      auto all = bounds();
      if (!all.contains("leave-history") || all.contains("history-find-hint")) return false;
      std::size_t shas = 0;
      for (const auto& [name, b] : all)
        if (name.starts_with("history-sha-")) ++shas;
      if (shas != ids.size()) return false;
      for (const std::string& id : ids)
        if (!all.contains("history-sha-" + id)) return false;
      return true;
    }, std::chrono::seconds(15));
  };
  auto type = [&](const std::string& text) {
    auto typed = xdotool({"type", "--delay", "20", text});
    ASSERT_TRUE(typed && typed->status.success());
  };
  auto key = [&](const std::string& k) {
    auto sent = xdotool({"key", "--clearmodifiers", k});
    ASSERT_TRUE(sent && sent->status.success());
  };

  click("pane-history");
  click("find-history");
  ASSERT_TRUE(wait_for([&] { return element("file-tree-row#0") && element("history-find-hint"); },
                       std::chrono::seconds(10)))
      << "the chooser did not list the files";
  type("b.t");
  ASSERT_TRUE(wait_for([&] { return element("file-tree-row#0") && !element("file-tree-row#1"); },
                       std::chrono::seconds(10)))
      << "the filter did not narrow the rows to b.txt";
  key("Return");
  ASSERT_EQ(commits_of("b.txt").size(), 1u);
  EXPECT_TRUE(shows_history_of("b.txt"));

  // Again from the keyboard, over the file's history now shown.
  key("ctrl+shift+h");
  ASSERT_TRUE(wait_for([&] { return element("history-find-hint").has_value(); }, std::chrono::seconds(10)));
  type("c.t");
  ASSERT_TRUE(wait_for([&] { return element("file-tree-row#0") && !element("file-tree-row#1"); },
                       std::chrono::seconds(10)));
  key("Return");
  ASSERT_NE(commits_of("c.txt"), commits_of("b.txt"));
  EXPECT_TRUE(shows_history_of("c.txt"));

  // Leaving goes back to the changes, where the commit box is again.
  click("leave-history");
  ASSERT_TRUE(wait_for([&] { return !element("leave-history") && element("find-history"); }, std::chrono::seconds(10)));
}

}  // namespace
