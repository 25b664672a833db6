// What the real vantrel-app shows after a jump or a scroll, read from the
// bounds it draws: the History pane's graph column is as wide as the lanes of
// the rows in view, from the first frame and while the list scrolls.

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "diff_view/rows/rows.h"
#include "git/log_commits.h"
#include "git/repo.h"
#include "graph/graph.h"
#include "review/comment_ops.h"
#include "review/store.h"
#include "state/settings.h"
#include "target/resolve.h"
#include "testing/live_app.h"
#include "testing/temp_repo.h"
#include "testing/x_session.h"

namespace {

namespace fs = std::filesystem;
using app_testing::LiveApp;
using app_testing::wait_for;
using Drawn = std::map<std::string, fw::Bounds>;

// The number after `prefix` in an element name ("subject#12" -> 12).
std::optional<std::size_t> index_of(const std::string& name, const std::string& prefix) {
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return std::nullopt;
  std::size_t n = 0;
  for (std::size_t i = prefix.size(); i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
    n = n * 10 + std::size_t(name[i] - '0');
  }
  return n;
}

// Keeps a picture of the window in the test's temporary folder, to be looked at.
std::string save_picture(const app_testing::WindowPicture& pic, const std::string& name) {
  if (pic.empty()) return "(no picture)";
  QImage image(pic.width, pic.height, QImage::Format_RGB32);
  for (int y = 0; y < pic.height; ++y)
    for (int x = 0; x < pic.width; ++x) image.setPixel(x, y, 0xFF000000u | pic.at({float(x), float(y)}));
  const std::string path = (fs::path(::testing::TempDir()) / ("jumps-" + name + ".png")).string();
  image.save(QString::fromStdString(path));
  return path;
}

bool overlaps_y(const fw::Bounds& a, const fw::Bounds& b) {
  return a.origin.y < b.origin.y + b.size.height && b.origin.y < a.origin.y + a.size.height;
}

// ---- the History pane's graph column ----

// The commit rows of the History list that are in its viewport, and the
// width of their graph column (the subject starts 6 px of row padding, the
// graph column and an 8 px gap after the row, itself 8 px inside the list).
struct CommitRowsInView {
  std::size_t first = 0, last = 0;
  float graph_width = 0;
  bool one_width = true;  // every row in view has the same graph column
};

std::optional<CommitRowsInView> commit_rows_in_view(const Drawn& b) {
  auto list = b.find("commit-list");
  if (list == b.end()) return std::nullopt;
  std::optional<CommitRowsInView> out;
  for (const auto& [name, s] : b) {
    auto i = index_of(name, "subject#");
    if (!i) continue;
    // The row is 44 px high around its 36 px of text.
    const fw::Bounds row{{s.origin.x, s.origin.y - 4}, {s.size.width, 44}};
    if (!overlaps_y(row, list->second)) continue;
    const float w = s.origin.x - (list->second.origin.x + 8 + 6 + 8);
    if (!out) {
      out = CommitRowsInView{*i, *i, w, true};
      continue;
    }
    out->first = std::min(out->first, *i);
    out->last = std::max(out->last, *i);
    if (std::abs(w - out->graph_width) > 0.5f) out->one_width = false;
  }
  return out;
}

// One more than the highest lane rows [first, end) of the layout use.
std::uint32_t lanes_of_rows(const graph::GraphLayout& g, std::size_t first, std::size_t end) {
  std::uint32_t top = 0;
  for (std::size_t i = first; i < end && i < g.rows.size(); ++i) {
    const graph::GraphRow& r = g.rows[i];
    top = std::max(top, r.lane);
    for (const auto& e : r.incoming) top = std::max({top, e.from, e.to});
    for (const auto& e : r.outgoing) top = std::max({top, e.from, e.to});
    for (const auto& m : r.stubs) top = std::max(top, m.lane);
  }
  return top + 1;
}

// The widest line of `git log --graph`, in lane columns.
std::size_t git_graph_columns(const testing_support::TempRepo& repo) {
  std::istringstream in(repo.git({"log", "--graph", "--format=%x01"}));
  std::string line;
  std::size_t widest = 0;
  while (std::getline(in, line)) {
    const std::size_t end = line.find('\x01');
    std::string art = line.substr(0, end);
    while (!art.empty() && art.back() == ' ') art.pop_back();
    if (!art.empty()) widest = std::max(widest, (art.size() - 1) / 2 + 1);
  }
  return widest;
}

class HistoryGraph : public LiveApp {
 protected:
  // Oldest first: 30 commits in a line, a branch merged beside them (two
  // lanes), 30 more, then two branches open at once, merged one after the
  // other (three lanes), and two commits on top.
  void make_history() {
    auto commit = [&](const std::string& name) {
      repo_.write(name + ".txt", name + "\n");
      repo_.commit_all(name);
    };
    for (int i = 0; i < 30; ++i) commit("old-" + std::to_string(i));
    repo_.git({"branch", "-M", "main"});
    repo_.git({"checkout", "-q", "-b", "pair"});
    commit("pair-work");
    repo_.git({"checkout", "-q", "main"});
    commit("beside-pair");
    repo_.git({"merge", "-q", "--no-ff", "-m", "merge pair", "pair"});
    for (int i = 0; i < 30; ++i) commit("mid-" + std::to_string(i));
    repo_.git({"checkout", "-q", "-b", "one"});
    commit("one-work");
    repo_.git({"checkout", "-q", "main"});
    repo_.git({"checkout", "-q", "-b", "two"});
    commit("two-work");
    repo_.git({"checkout", "-q", "main"});
    commit("beside-both");
    repo_.git({"merge", "-q", "--no-ff", "-m", "merge one", "one"});
    repo_.git({"merge", "-q", "--no-ff", "-m", "merge two", "two"});
    commit("top-1");
    commit("top-2");
  }
  // The layout the History list draws: the commits git lists from HEAD, in
  // graph order.
  graph::GraphLayout layout() {
    auto repo = git::Repo::open(repo_.path());
    EXPECT_TRUE(repo);
    if (!repo) return {};
    auto log = git::log_commits(*repo, {"HEAD"}, 2000);
    EXPECT_TRUE(log);
    if (!log) return {};
    const std::string head = repo_.rev("HEAD");
    return graph::layout(graph::topo_order(std::move(*log), head), head);
  }
  // Checks the graph column against the rows in view: wide enough for every
  // lane they use, so no dot or line reaches the subjects, and no wider than
  // the lanes of those rows and the one row after them.
  void expect_column_fits(const graph::GraphLayout& g, const CommitRowsInView& v, const std::string& where) {
    EXPECT_TRUE(v.one_width) << where << ": rows in view have different graph columns";
    const std::uint32_t need = lanes_of_rows(g, v.first, v.last + 1);
    const std::uint32_t with_next = lanes_of_rows(g, v.first, v.last + 2);
    EXPECT_GE(v.graph_width, 12.0f * float(need)) << where << ": rows " << v.first << ".." << v.last << " use " << need
                                                  << " lanes, the dots of the last one overlap the subjects";
    EXPECT_LE(v.graph_width, 12.0f * float(with_next)) << where << ": rows " << v.first << ".." << v.last << " use "
                                                        << need << " lanes";
  }
  std::optional<CommitRowsInView> in_view() { return commit_rows_in_view(bounds()); }
  // Wheel notches over the commit list until its top row is at least `row`
  // (down) or the list is back at its top (up).
  bool wheel_until(bool down, const std::function<bool(const CommitRowsInView&)>& there) {
    for (int round = 0; round < 40; ++round) {
      auto v = in_view();
      if (v && there(*v)) return true;
      auto list = element("commit-list");
      if (!list) return false;
      click_at(centre(*list), 2, 30, down ? 5 : 4);
      wait_drawn([&](const Drawn& b) {
        auto now = commit_rows_in_view(b);
        return now && v && now->first != v->first;
      }, std::chrono::seconds(3));
    }
    return false;
  }
};

// The column is worked out from the rows in view at every frame: as wide as
// three lanes on the first frame of the pane, two and then one as the list
// scrolls past the older merge into the straight history, and three again at
// the top.
TEST_F(HistoryGraph, TheGraphColumnFollowsTheLanesOfTheRowsInView) {
  make_history();
  ASSERT_EQ(git_graph_columns(repo_), 3u) << "the fixture needs three lanes at its widest";
  const graph::GraphLayout g = layout();
  ASSERT_EQ(g.widest, 3u);
  start({repo_.path()});
  ASSERT_TRUE(wait_element("pane-history")) << why("the sidebar was drawn");
  click(*element("pane-history"));
  ASSERT_TRUE(wait_drawn([](const Drawn& b) {
    auto v = commit_rows_in_view(b);
    return v && v->last > 8;
  })) << why("the History list was drawn");
  auto top = in_view();
  ASSERT_TRUE(top);
  ASSERT_EQ(top->first, 0u);
  ASSERT_EQ(lanes_of_rows(g, top->first, top->last + 1), 3u) << "the merges of one and two are in view";
  expect_column_fits(g, *top, "first frame");

  // Down to the merge of pair alone in view: two lanes.
  auto lanes_near = [&](const CommitRowsInView& v) { return lanes_of_rows(g, v.first, v.last + 2); };
  ASSERT_TRUE(wheel_until(true, [&](const CommitRowsInView& v) {
    return lanes_near(v) == 2 && lanes_of_rows(g, v.first, v.last + 1) == 2;
  })) << why("the list scrolled to the merge of pair");
  auto middle = in_view();
  ASSERT_TRUE(middle);
  expect_column_fits(g, *middle, "at the merge of pair");

  // Past it, one lane.
  ASSERT_TRUE(wheel_until(true, [&](const CommitRowsInView& v) { return v.first > middle->last && lanes_near(v) == 1; }))
      << why("the list scrolled past the merge of pair");
  auto straight = in_view();
  ASSERT_TRUE(straight);
  expect_column_fits(g, *straight, "in the straight history");

  // Back at the top: three again.
  ASSERT_TRUE(wheel_until(false, [](const CommitRowsInView& v) { return v.first == 0; }))
      << why("the list scrolled back to its top");
  ASSERT_TRUE(wait_drawn([](const Drawn& b) {
    auto v = commit_rows_in_view(b);
    return v && v->first == 0;
  }));
  expect_column_fits(g, *in_view(), "back at the top");
  EXPECT_FALSE(crash_reported());
}


// ---- a click on a file in the Files pane ----

std::string lines_of(const std::string& word, int n) {
  std::string out;
  for (int i = 1; i <= n; ++i) out += word + " " + std::to_string(i) + "\n";
  return out;
}

// The index of the one row whose colour differs from the others' (the one
// the pane marks), when exactly one does.
std::optional<std::size_t> odd_one_out(const std::vector<std::uint32_t>& colours) {
  std::map<std::uint32_t, std::size_t> seen;
  for (auto c : colours) ++seen[c];
  if (seen.size() != 2) return std::nullopt;
  for (std::size_t i = 0; i < colours.size(); ++i)
    if (seen[colours[i]] == 1) return i;
  return std::nullopt;
}

class FileJumps : public LiveApp {
 protected:
  // Four files of 120 lines with three changes each, then two of four lines:
  // the last two fit in less than half the pane, below the point the diff
  // scrolls to by itself.
  void make_branch() {
    std::map<std::string, std::string> base, feature;
    for (int f = 0; f < 6; ++f) {
      std::string a = lines_of("line", 120), b = a;
      b.replace(b.find("line 40\n"), 8, "changed 40\nadded\n");
      b.replace(b.find("line 80\n"), 8, "");
      b.replace(b.find("line 119\n"), 9, "changed 119\n");
      if (f >= 4) a = lines_of("short", 3), b = lines_of("shorter", 4);
      base["f" + std::to_string(f) + ".c"] = a;
      feature["f" + std::to_string(f) + ".c"] = b;
    }
    branch_changing(repo_, base, feature);
    files_ = repo_.git({"diff", "--name-only", "main", "feature"});
  }
  std::string files_;
  // The colour at the left of each file row of the Files pane.
  std::vector<std::uint32_t> file_row_colours(const Drawn& b, std::size_t count) {
    const auto pic = app_testing::window_picture(*x_, window_);
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < count; ++i) {
      auto r = b.find("#" + std::to_string(i));
      if (r == b.end() || pic.empty()) return {};
      out.push_back(pic.at({r->second.origin.x + 3, r->second.origin.y + r->second.size.height / 2}));
    }
    return out;
  }
};

// Each click on a file row brings that file's header to the top of the diff,
// the short files at the end too, and the pane then marks that file as the
// current one (with the pointer away from the pane, so no row is hovered).
TEST_F(FileJumps, AClickedFileIsAtTheTopAndTheCurrentOne) {
  make_branch();
  ASSERT_EQ(files_, "f0.c\nf1.c\nf2.c\nf3.c\nf4.c\nf5.c\n");
  start({repo_.path()});
  ASSERT_TRUE(wait_drawn([](const Drawn& b) { return b.contains("file-header-0") && b.contains("#5"); }))
      << why("the diff and the Files pane were drawn");
  const fw::Bounds diff = *element("diff-view");
  for (std::size_t file : {5u, 4u, 2u, 0u, 4u}) {
    SCOPED_TRACE("file " + std::to_string(file));
    click(*element("#" + std::to_string(file)));
    hover_at({diff.origin.x + diff.size.width / 2, diff.origin.y + diff.size.height / 2});
    const std::string header = "file-header-" + std::to_string(file);
    // Arrived: the header exactly at the top (the smooth scroll's last step
    // puts it there).
    const bool at_top = wait_drawn([&](const Drawn& b) {
      auto h = b.find(header);
      return h != b.end() && std::abs(h->second.origin.y - diff.origin.y) < 0.01f;
    }, std::chrono::seconds(10));
    const Drawn b = bounds();
    EXPECT_TRUE(at_top) << why("the header at the top") << ": it is at "
                        << (b.contains(header) ? std::to_string(b.at(header).origin.y) : "none") << ", the diff at "
                        << diff.origin.y;
    // No other file's header shares the top.
    for (const auto& [name, h] : b) {
      if (name.starts_with("file-header-") && name != header) {
        EXPECT_GE(h.origin.y, diff.origin.y + 38) << name << " is drawn at the top too";
      }
    }
    std::optional<std::size_t> marked;
    wait_for([&] {
      marked = odd_one_out(file_row_colours(bounds(), 6));
      return marked == file;
    }, std::chrono::seconds(5));
    const std::string shot = save_picture(app_testing::window_picture(*x_, window_), "file-" + std::to_string(file));
    EXPECT_EQ(marked, std::optional<std::size_t>(file)) << "the Files pane marks another file as the current one: " << shot;
  }
  EXPECT_FALSE(crash_reported());
}

// ---- a click on a comment in the Comments pane ----

// A four-line comment far down an uncommitted change, written through the
// review store: its row in the Comments pane scrolls the diff so that its
// four lines show below the file header that sticks at the top, and its card
// under them.
TEST_F(LiveApp, ACommentsRowShowsItsLinesAndItsCard) {
  repo_.write("a.c", lines_of("line", 200));
  repo_.commit_all("base");
  std::string changed = lines_of("line", 200);
  for (int i = 2; i <= 200; i += 12) {
    const std::string at = "line " + std::to_string(i) + "\n";
    changed.replace(changed.find(at), at.size(), "changed " + std::to_string(i) + "\n");
  }
  const std::string four = "line 150\nline 151\nline 152\nline 153\n";
  changed.replace(changed.find(four), four.size(), "new 150\nnew 151\nnew 152\nnew 153\n");
  repo_.write("a.c", changed);
  auto r = git::Repo::open(repo_.path());
  ASSERT_TRUE(r);
  auto resolved = target::resolve(target::Target::worktree(), *r);
  ASSERT_TRUE(resolved) << resolved.error().to_string();
  review::ReviewStore store = review::ReviewStore::for_target(*r, resolved->target, review::BranchHint::named("main"));
  review::NewComment c;
  c.file = "a.c";
  c.line = 150;
  c.end_line = 153;
  c.body = "These four go together";
  auto made = review::add_comment(store, *r, *resolved, c);
  ASSERT_TRUE(made) << made.error().to_string();
  const std::string card = "comment-" + made->id;
  // git puts the four new lines together, after the four old ones.
  const std::string diff_text = repo_.git({"diff", "-U0", "--", "a.c"});
  ASSERT_NE(diff_text.find("+new 150\n+new 151\n+new 152\n+new 153\n"), std::string::npos) << diff_text;

  start({repo_.path()});
  ASSERT_TRUE(wait_element("pane-comments")) << why("the sidebar was drawn");
  click(*element("pane-comments"));
  ASSERT_TRUE(wait_element("comment-row#0")) << why("the Comments pane listed the comment");
  ASSERT_TRUE(wait_element("file-header-0")) << why("the diff was drawn");
  EXPECT_FALSE(element(card)) << "the card is drawn before the click";
  const fw::Bounds diff = *element("diff-view");
  click(*element("comment-row#0"));
  // Arrived: the card is in the pane and stays where it is. (It may first be
  // drawn where it stands below the pane, before the jump's scroll; on a
  // loaded machine for more than one frame.)
  ASSERT_TRUE(wait_drawn([&](const Drawn& b) {
    auto it = b.find(card);
    return it != b.end() && it->second.origin.y + 20 <= diff.origin.y + diff.size.height;
  })) << why("the card came into the pane");
  ASSERT_TRUE(wait_still(card)) << why("the card stayed in place");
  const fw::Bounds at = *element(card);
  const float row = float(diff_view::row_height_for(state::Settings{}.font_size));
  const float lines_top = at.origin.y - 4 * row;
  const auto header = element("file-header-0");
  ASSERT_TRUE(header) << "a.c's header sticks at the top";
  const std::string shot = save_picture(app_testing::window_picture(*x_, window_), "comment");
  EXPECT_GE(lines_top, header->origin.y + header->size.height)
      << "the first of the four lines (at " << lines_top << ") is under the file header or above the pane (" << shot
      << ")";
  EXPECT_LE(at.origin.y + 20, diff.origin.y + diff.size.height) << "the card's top is below the pane (" << shot << ")";
  EXPECT_FALSE(crash_reported());
}

// ---- a fetch that brings a new commit ----

// The History list at its top when a fetch brings a commit on the branch's
// upstream: the list stays at its top, so the new commit is its first row in
// view, above the checked-out one.
TEST_F(HistoryGraph, AFetchedCommitShowsAtTheTopOfTheList) {
  testing_support::TempDir remotes;
  const fs::path bare = remotes.path() / "origin.git";
  testing_support::git_in(remotes.path(), {"init", "-q", "--bare", "-b", "main", bare.string()});
  for (int i = 0; i < 40; ++i) {
    repo_.write("a.txt", std::to_string(i) + "\n");
    repo_.commit_all("ours " + std::to_string(i));
  }
  repo_.git({"branch", "-M", "main"});
  repo_.git({"remote", "add", "origin", bare.string()});
  repo_.git({"push", "-q", "-u", "origin", "main"});
  start({repo_.path()});
  ASSERT_TRUE(wait_element("pane-history")) << why("the sidebar was drawn");
  click(*element("pane-history"));
  ASSERT_TRUE(wait_element("subject#8")) << why("the History list was drawn");
  ASSERT_EQ(in_view()->first, 0u);

  const fs::path other = remotes.path() / "other";
  testing_support::git_in(remotes.path(), {"clone", "-q", bare.string(), other.string()});
  testing_support::write_file(other / "b.txt", "theirs\n");
  testing_support::git_in(other, {"add", "-A"});
  testing_support::git_in(other, {"-c", "user.name=O", "-c", "user.email=o@example.com", "commit", "-q", "-m", "theirs"});
  testing_support::git_in(other, {"push", "-q", "origin", "main"});
  key("ctrl+shift+t");
  ASSERT_TRUE(wait_for([&] { return repo_.git({"rev-list", "--count", "origin/main"}) == "41\n"; }))
      << "the fetch did not bring the commit";
  // The new commit is the one child of the checked-out one: the list's first row.
  ASSERT_EQ(repo_.git({"rev-list", "--count", "main..origin/main"}), "1\n");
  ASSERT_TRUE(wait_drawn([](const Drawn& b) {
    auto v = commit_rows_in_view(b);
    return v && (v->first == 1 || b.contains("subject#0")) && b.contains("sync-behind");
  })) << why("the list showed the new commit");
  std::optional<CommitRowsInView> v;
  const bool top = wait_drawn([&](const Drawn& b) {
    v = commit_rows_in_view(b);
    return v && v->first == 0;
  }, std::chrono::seconds(5));
  const auto list = element("commit-list");
  const auto first = element("subject#0");
  EXPECT_TRUE(top) << "the list's first row in view is " << (v ? std::to_string(v->first) : "none") << " ("
                   << save_picture(app_testing::window_picture(*x_, window_), "fetch") << ")";
  ASSERT_TRUE(list && first);
  EXPECT_GE(first->origin.y - 4, list->origin.y - 0.5f) << "the new commit's row starts above the list";
  EXPECT_FALSE(crash_reported());
}

// ---- staging a file ----

// Five files changed in the work tree, the third one's header brought to the
// top and staged with its header's button: git stages it, and the view that
// follows it into the new Staged group shows that group's heading above it.
TEST_F(LiveApp, AStagedFileShowsWithTheStagedHeading) {
  for (int f = 0; f < 5; ++f) repo_.write("f" + std::to_string(f) + ".c", lines_of("line", 120));
  repo_.commit_all("base");
  for (int f = 0; f < 5; ++f) {
    std::string b = lines_of("line", 120);
    b.replace(b.find("line 40\n"), 8, "changed 40\n");
    b.replace(b.find("line 80\n"), 8, "changed 80\n");
    repo_.write("f" + std::to_string(f) + ".c", b);
  }
  start({repo_.path()});
  ASSERT_TRUE(wait_drawn([](const Drawn& b) { return b.contains("file-header-0") && b.contains("#4"); }))
      << why("the uncommitted files were drawn");
  const fw::Bounds diff = *element("diff-view");
  click(*element("#2"));
  ASSERT_TRUE(wait_drawn([&](const Drawn& b) {
    auto h = b.find("file-header-2");
    return h != b.end() && std::abs(h->second.origin.y - diff.origin.y) < 0.01f && b.contains("stage-file-2");
  })) << why("f2.c's header came to the top");
  click(*element("stage-file-2"));
  ASSERT_TRUE(wait_for([&] { return repo_.git({"diff", "--cached", "--name-only"}) == "f2.c\n"; }))
      << "git did not stage f2.c";
  // The staged copy is the model's first file, under the Staged heading and
  // its Unstage all button.
  const bool shown = wait_drawn([&](const Drawn& b) {
    auto heading = b.find("stage-group-1");
    auto header = b.find("file-header-0");
    return heading != b.end() && header != b.end() && heading->second.origin.y >= diff.origin.y &&
           header->second.origin.y >= heading->second.origin.y + heading->second.size.height;
  }, std::chrono::seconds(10));
  const std::string shot = save_picture(app_testing::window_picture(*x_, window_), "staged");
  EXPECT_TRUE(shown) << "the Staged heading is not in view (" << shot << ")";
  EXPECT_FALSE(crash_reported());
}

}  // namespace
