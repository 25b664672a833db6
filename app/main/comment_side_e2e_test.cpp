// Comments written in the real vantrel-app on the copies of a file in the
// uncommitted changes: stored against the lines the rows show, read back so
// by the command-line tool, and drawn under the row they were written on.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "diff_view/rows/rows.h"
#include "platform/process.h"
#include "state/settings.h"
#include "testing/live_app.h"
#include "testing/temp_repo.h"
#include "testing/x_session.h"

namespace {

namespace fs = std::filesystem;
using app_testing::LiveApp;
using app_testing::wait_for;

std::string numbered(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += "int line_" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  return out;
}

// The old line number of the one line that `git diff -U0` removes, and its text.
std::pair<unsigned, std::string> removed_by_git(const testing_support::TempRepo& repo) {
  std::istringstream in(repo.git({"diff", "-U0", "--", "src/calc.c"}));
  std::string line, text;
  unsigned old_start = 0;
  while (std::getline(in, line)) {
    if (line.starts_with("@@ ")) std::sscanf(line.c_str(), "@@ -%u", &old_start);
    if (line.starts_with("-") && !line.starts_with("---")) text = line.substr(1);
  }
  return {old_start, text};
}

struct Ran {
  int status = -1;
  std::string out;
};

Ran vantrel(const fs::path& cwd, std::vector<std::string> args) {
  platform::Command cmd(VANTREL_EXE);
  cmd.args = std::move(args);
  cmd.cwd = cwd.string();
  cmd.in = platform::Stdio::Null;
  cmd.set_env("VANTREL_NO_SKILL_CHECK", "1");
  for (const char* name : {"VANTREL_AGENT", "CLAUDECODE", "CODEX_THREAD_ID", "AI_AGENT", "VANTREL_AUTHOR"})
    cmd.unset_env(name);
  auto r = platform::output(cmd);
  if (!r) return {};
  return {r->status.code, r->out};
}

// The review log's one add event, once written.
std::optional<std::string> add_event(const fs::path& repo) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(repo / ".git" / "vantrel" / "reviews", ec)) {
    std::istringstream in(testing_support::read_file(entry.path()));
    std::string line;
    while (std::getline(in, line))
      if (line.find("\"op\":\"add\"") != std::string::npos) return line;
  }
  return std::nullopt;
}

std::string field(const std::string& event, const std::string& key) {
  const std::string at = "\"" + key + "\":";
  std::size_t i = event.find(at);
  if (i == std::string::npos) return {};
  i += at.size();
  if (event[i] == '"') {
    std::size_t end = event.find('"', i + 1);
    return event.substr(i + 1, end - i - 1);
  }
  std::size_t end = event.find_first_of(",}", i);
  return event.substr(i, end - i);
}

// Five lines staged at the top of src/calc.c, then a line further down
// removed from the work tree only: the unstaged copy's old side is the index,
// whose numbers are five above HEAD's. A comment on that removed line is
// stored under the number git's unstaged diff gives it, anchored on that
// line's text, listed there by `vantrel comments`, shown on that line by
// `vantrel diff -t unstaged`, and its card is drawn where the composer's was.
TEST_F(LiveApp, ACommentOnARemovedLineOfTheUnstagedCopyStaysOnThatLine) {
  repo_.write("src/calc.c", numbered(1, 40));
  repo_.commit_all("base");
  const std::string staged = "int staged_1;\nint staged_2;\nint staged_3;\nint staged_4;\nint staged_5;\n" + numbered(1, 40);
  repo_.write("src/calc.c", staged);
  repo_.git({"add", "src/calc.c"});
  // The index's line 26 (HEAD's line 21) goes from the work tree.
  repo_.write("src/calc.c", staged.substr(0, staged.find("int line_21 ")) + numbered(22, 40));
  const auto [old_no, text] = removed_by_git(repo_);
  ASSERT_EQ(old_no, 26u);
  ASSERT_EQ(text, "int line_21 = 21;");

  start({repo_.path()});
  // No base branch: the tab shows the uncommitted changes, the staged copy
  // (file 0) above the unstaged one (file 1).
  ASSERT_TRUE(wait_drawn([](const auto& b) { return b.contains("file-header-1") && b.contains("stage-group-2"); }))
      << why("the staged and unstaged copies were drawn");
  const fw::Bounds header = *element("file-header-1");
  const float top = header.origin.y + header.size.height;
  // The unstaged copy's one hunk follows the fold of the lines above it: three
  // lines of context, then the removed line.
  std::optional<fw::Bounds> fold;
  for (const auto& [name, b] : bounds())
    if (name.starts_with("expand-") && std::abs(b.origin.y - top) < 1) fold = b;
  ASSERT_TRUE(fold) << "no fold below the unstaged copy's header";
  const float row = float(diff_view::row_height_for(state::Settings{}.font_size));
  const float row_top = fold->origin.y + fold->size.height + 3 * row;
  const int y = int(row_top + row / 2);
  const fw::Bounds diff = *element("diff-view");
  const int x0 = int(diff.origin.x + 220), x1 = x0 + 120;
  auto dragged = xdotool({"mousemove", "--window", window_, std::to_string(x0), std::to_string(y), "mousedown", "1",
                          "mousemove", "--window", window_, std::to_string((x0 + x1) / 2), std::to_string(y),
                          "mousemove", "--window", window_, std::to_string(x1), std::to_string(y), "mouseup", "1"});
  ASSERT_TRUE(dragged && dragged->status.success());
  ASSERT_TRUE(wait_element("comment-lines-button", std::chrono::seconds(10))) << why("the Comment button showed");
  click(*element("comment-lines-button"));
  ASSERT_TRUE(wait_element("composer-submit", std::chrono::seconds(10))) << why("the composer opened");
  // The composer's card goes under the chosen row.
  const fw::Bounds draft = *element("comment-draft");
  EXPECT_GE(draft.origin.y, row_top + row - 1);
  EXPECT_LT(draft.origin.y, row_top + 2 * row);
  type("this line goes");
  key("ctrl+Return");

  ASSERT_TRUE(wait_for([&] { return add_event(repo_.path()).has_value(); }, std::chrono::seconds(15)))
      << why("the comment was written");
  const std::string event = *add_event(repo_.path());
  EXPECT_EQ(field(event, "side"), "old") << event;
  EXPECT_EQ(field(event, "line"), std::to_string(old_no)) << event;
  EXPECT_EQ(field(event, "end_line"), std::to_string(old_no)) << event;
  EXPECT_NE(event.find("\"anchor\":{\"lines\":[\"" + text + "\"]"), std::string::npos) << event;
  const std::string id = field(event, "id");
  ASSERT_FALSE(id.empty()) << event;

  // Drawn where the composer was, under the removed line.
  ASSERT_TRUE(wait_element("comment-" + id, std::chrono::seconds(15))) << why("the comment's card was drawn");
  ASSERT_TRUE(wait_drawn([](const auto& b) { return !b.contains("comment-draft"); })) << why("the composer closed");
  EXPECT_NEAR(element("comment-" + id)->origin.y, draft.origin.y, 1.0);

  // The command line lists it on that line, found there.
  const Ran listed = vantrel(repo_.path(), {"comments"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_NE(listed.out.find("[" + id + "] src/calc.c:" + std::to_string(old_no) + " old — "), std::string::npos)
      << listed.out;
  EXPECT_EQ(listed.out.find("(now at"), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find("(outdated)"), std::string::npos) << listed.out;
  // ... and shows it right below the removed line in the unstaged diff.
  const Ran shown = vantrel(repo_.path(), {"diff", "-t", "unstaged"});
  EXPECT_EQ(shown.status, 0);
  const std::size_t removed = shown.out.find("|-" + text + "\n");
  ASSERT_NE(removed, std::string::npos) << shown.out;
  const std::size_t next = shown.out.find('\n', removed) + 1;
  const std::size_t after = shown.out.find('\n', next);
  EXPECT_NE(shown.out.substr(next, after - next).find(id), std::string::npos) << shown.out;
  EXPECT_FALSE(crash_reported());
}

}  // namespace
