// The History pane: the find button and the branch toggle, the stash section,
// and the commit list whose rows carry the graph, the ref badges, the open
// comment counts and unpushed marks, and the files of an unfolded commit.

#include <chrono>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "diff_view/diff_view.h"
#include "framework/canvas.h"
#include "framework/list.h"
#include "framework/platform_services.h"
#include "framework/svg.h"
#include "git/refs.h"
#include "git/stash.h"
#include "history/commit_files.h"
#include "i18n/i18n.h"
#include "keymap/actions.h"
#include "repo_view/flash.h"
#include "repo_view/history/chooser.h"
#include "repo_view/render.h"
#include "repo_view/selection/commit_choice.h"
#include "repo_view/tab_loads.h"
#include "repo_view/tab_meta.h"
#include "repo_view/sidebar/commit.h"
#include "repo_view/sidebar/file_rows.h"
#include "repo_view/sidebar/history.h"
#include "repo_view/sidebar/tab_state.h"
#include "theme/theme.h"
#include "ui/builders.h"
#include "ui/color.h"
#include "ui/label.h"
#include "repo_view/branch_ops/picker_slot.h"
#include "ui/scrollbar.h"
#include "ui/shared.h"
#include "ui/texts.h"
#include "ui/tooltip.h"

namespace sidebar {

using repo_view::Scope;
using ui::hsla;

// Draws the History pane and runs its commit and stash actions. render_history_pane shows the
// folder-gone note, the chooser, or the header with the stash section and the commit list. The
// list calls back for single rows; render_commit_row sizes the graph column from the lanes in view
// and hands paint_graph a copy of the row's data. The files of unfolded commits live in TabState
// under the commit id: toggle_commit_files adds or removes an entry, load_commit_files fills it
// later, and unfolded_block draws it. Rows can be replaced while a load runs, so results are
// matched by id and not by row index.
constexpr float PITCH = 12;
// Height of a commit's own row without its unfolded files. lanes_in_view divides by it,
// paint_graph takes the dot's centre from it and render_commit_row sets it, so the three must go
// on sharing one value.
constexpr float ROW = 44;

// ---- pure pieces ----

std::size_t lane_columns(float sidebar_width) {
  // At 350 px this is 110 / 12 = 9.17, so 9 columns; at 200 px the negative value becomes 0 and
  // the clamp lifts it to 5.
  const double c = std::floor(std::max(0.0, (static_cast<double>(sidebar_width) - 240.0) / 12.0));
  return static_cast<std::size_t>(std::clamp(c, 5.0, 14.0));
}

float graph_width(std::uint64_t widest, std::size_t columns) {
  // With no lanes the column keeps one lane's width, so a row's text does not start further left.
  if (widest == 0) return PITCH;
  // With 9 columns, 3 lanes take 36 px and 20 lanes take 108 px; the lanes past the limit share
  // the last column when painted.
  return PITCH * static_cast<float>(std::min<std::uint64_t>(widest, columns));
}

std::uint64_t lanes_in_view(const graph::GraphLayout& g, std::size_t first, float viewport_height) {
  // A scroll position beyond the last row, as after the list shrank, becomes an empty range
  // instead of an index out of bounds.
  first = std::min(first, g.rows.size());
  const auto visible = static_cast<std::size_t>(std::ceil(std::max(0.0f, viewport_height) / ROW));
  // One row more than fits, because the top row may be scrolled partly out: 440 px hold 10 rows,
  // so 11 are looked at. Unfolded rows are taller than ROW, so the range can reach below the
  // viewport, which at worst makes the graph wider than needed.
  const std::size_t end = std::min(first + visible + 1, g.rows.size());
  if (first == end) return 1;
  std::uint32_t top = 0;
  for (std::size_t i = first; i < end; ++i) {
    const graph::GraphRow& r = g.rows[i];
    top = std::max(top, r.lane);
    // Both ends count: a lane that only passes through a row shows up in its edges and not as the
    // row's own lane.
    for (const auto& e : r.incoming) top = std::max({top, e.from, e.to});
    for (const auto& e : r.outgoing) top = std::max({top, e.from, e.to});
    for (const auto& m : r.stubs) top = std::max(top, m.lane);
  }
  // Widened before the addition so that the largest 32-bit lane number does not wrap to 0. Lane 0
  // alone gives 1.
  return std::uint64_t(top) + 1;
}

std::vector<std::vector<BranchAction>> branch_action_groups(const std::vector<git::RefRecord>& branches,
                                                            std::string_view commit,
                                                            const std::filesystem::path& top) {
  // Each inner vector is the set of actions for one branch. The order of `branches` decides which
  // ones come first and which fall beyond the limit.
  std::vector<std::vector<BranchAction>> groups;
  auto label = [](const char* id, std::string_view b) { return i18n::t(id, {{"branch", ui::ref_display_text(std::string(b))}}); };
  for (const git::RefRecord& r : branches) {
    // The limit counts groups, not branches looked at: a branch skipped below does not use up one
    // of the four places.
    if (groups.size() >= 4) break;
    // The current branch gets no group, as switching to it or comparing with it has no use.
    if (r.id != commit || r.current) continue;
    const std::string& b = r.name;
    // Compared by its full name: a tag of the same name is not the branch.
    const std::string full = r.remote ? git::remote_branch_ref(b) : git::local_branch_ref(b);
    if (!r.remote) {
      // The error_code form does not throw: if a path cannot be examined, as when the worktree's
      // folder was deleted, equivalent returns false and the comparison of the normalized
      // spellings decides. The first test sees through symbolic links, the second works without
      // the disk.
      std::error_code ec;
      const bool elsewhere = r.worktree && !std::filesystem::equivalent(*r.worktree, top, ec) &&
                             r.worktree->lexically_normal() != top.lexically_normal();
      // Git refuses to check out a branch that another worktree has checked out, so that worktree
      // is offered instead of a switch. The action's branch field carries the worktree's path
      // here, which run_branch_action relies on.
      if (elsewhere)
        groups.push_back({{BranchAction::Kind::OpenWorktree, r.worktree->string(), label("tip-open-worktree", b)},
                          {BranchAction::Kind::Compare, full, label("tip-compare", b)}});
      else
        groups.push_back({{BranchAction::Kind::Switch, b, label("tip-switch", b)},
                          {BranchAction::Kind::Compare, full, label("tip-compare", b)},
                          {BranchAction::Kind::NewWorktree, b, label("tip-new-worktree", b)}});
      continue;
    }
    // The name a local branch made from this remote one would have. The switch and new-worktree
    // labels show it, while the actions themselves carry the name with its remote.
    const std::string x(git::strip_remote_name(b));
    const git::RefRecord* local = nullptr;
    for (const auto& o : branches)
      if (!o.remote && o.name == x) local = &o;
    // A local branch at the same commit already speaks for this remote one, either through its own
    // group or as the current branch.
    if (local && local->id == r.id) continue;
    // The local branch of that name stands at another commit, so a switch by that name would not
    // lead to the clicked one; only the comparison is offered.
    if (local)
      groups.push_back({{BranchAction::Kind::Compare, full, label("tip-compare", b)}});
    else
      groups.push_back({{BranchAction::Kind::Switch, b, label("tip-switch", x)},
                        {BranchAction::Kind::Compare, full, label("tip-compare", b)},
                        {BranchAction::Kind::NewWorktree, b, label("tip-new-worktree", x)}});
  }
  return groups;
}

// ---- graph painting ----

namespace {

fw::Hsla lane_color(std::uint32_t colour, bool dim) {
  const theme::Theme& t = theme::current();
  // Colour numbers can exceed the palette and wrap around: number 7 takes entry 1.
  // render_commit_row uses the same modulo for the ref badges, so a badge matches its dot.
  fw::Hsla c = hsla(t.graph_lanes[colour % 6]);
  if (dim) c.a *= 0.35f;
  return c;
}

template <class F>
fw::Div::MouseMoveFn tab_move(const TabCx& cx, F f) {
  // The stored handler holds the tab weakly, so an element's callback does not keep the tab alive.
  fw::WeakEntity<RepoView> weak = cx.weak_entity();
  return [weak, f = std::move(f)](const fw::MouseMoveEvent& e, fw::Window& window, fw::App& app) mutable {
    weak.update(app, [&](RepoView& v, TabCx& c) { f(v, e, window, c); });
  };
}

}  // namespace

// Paints one row's share of the graph: incoming edges from the top edge to the centre, outgoing
// ones from the centre to the bottom, then the arrowheads, and the dot last so that it lies over
// the lines. Neighbouring rows join because both place a lane at the same x on their common edge.
void paint_graph(const GraphPaint& p, fw::Bounds b, fw::Window& window) {
  const std::size_t cols = std::max<std::size_t>(1, p.columns);
  auto x = [&](std::uint32_t lane) {
    // Lanes beyond the last column are drawn in it: with 5 columns, lanes 4, 5 and 9 all have
    // their centre at 4.5 * 12 = 54 px.
    const std::size_t c = std::min<std::size_t>(lane, cols - 1);
    return b.origin.x + (static_cast<float>(c) + 0.5f) * PITCH;
  };
  // In an overflowing graph the last column stands for several lanes, so what touches it is drawn
  // dimmed. Without overflow that column is an ordinary lane.
  auto touches = [&](std::uint32_t lane) { return p.overflow && lane >= cols - 1; };
  const float top = b.origin.y, bottom = b.origin.y + b.size.height, centre = b.origin.y + ROW / 2;
  // Radii of the dot, of the head ring around it, and the distance from the centre at which lines
  // stop, 1 px outside whichever is drawn. For a head commit that is no merge these are 4, 7 and
  // 8: with the centre at 22, the incoming line ends at 14 and the outgoing one starts at 30.
  const float r = p.merge ? 3.0f : 4.0f;
  const float R = r + 3;
  const float g = (p.head ? R : r) + 1;
  const std::uint32_t lane = p.row.lane;
  // The mask is 3 px wider on both sides because a head ring can leave the cell: an outer lane's
  // centre is 6 px from the edge and the ring's radius is 7. Its height stays the cell's, so
  // nothing runs into the next row.
  window.push_content_mask(fw::Bounds{{b.origin.x - 3, b.origin.y}, {b.size.width + 6, b.size.height}});
  auto line_or_curve = [&](fw::Path& path, fw::Point a, fw::Point z) {
    path.move_to(a);
    if (a.x == z.x) {
      path.line_to(z);
    } else {
      // Both control points lie at half height straight below or above their end, so the curve
      // leaves and arrives vertically and meets the next row's line without a kink.
      const float ym = (a.y + z.y) / 2;
      path.curve_to(z, {a.x, ym}, {z.x, ym});
    }
  };
  for (const auto& e : p.row.incoming) {
    fw::Path path;
    // Only an edge that ends in the commit's own lane stops short of the dot. One that passes
    // through runs to the centre, where its outgoing half takes over.
    const float y1 = e.to == lane ? centre - g : centre;
    line_or_curve(path, {x(e.from), top}, {x(e.to), y1});
    window.paint_path_stroke(path, 1.5f, lane_color(e.colour, touches(e.from) || touches(e.to)));
  }
  for (const auto& e : p.row.outgoing) {
    // A leaving stub on the edge's target lane means the line is broken off in this row: it ends 5
    // px above the bottom, at the tip of the arrowhead drawn below.
    bool cut = false;
    for (const auto& m : p.row.stubs)
      if (m.leaving && m.lane == e.to) cut = true;
    const float y0 = e.from == lane ? centre + g : centre;
    fw::Path path;
    if (!cut) {
      line_or_curve(path, {x(e.from), y0}, {x(e.to), bottom});
    } else if (x(e.from) == x(e.to)) {
      path.move_to({x(e.from), y0}).line_to({x(e.to), bottom - 5});
    } else {
      // A broken edge that changes lanes leaves the dot sideways at centre height, on the side of
      // its target lane, and then turns down. The space between centre and arrowhead is too short
      // for the S-curve used above.
      float sx = x(e.from);
      if (e.from == lane) sx += e.to > e.from ? g : -g;
      const fw::Point p0{sx, centre}, q{x(e.to), centre}, p1{x(e.to), bottom - 11};
      // Turns a quadratic curve with its corner at q into the cubic one the path takes, whose
      // control points lie two thirds of the way to q. From x 11 to a corner at x 30, c1 lies at
      // 11 + 2/3 * 19 = 23.67.
      const fw::Point c1{p0.x + 2.0f / 3.0f * (q.x - p0.x), p0.y + 2.0f / 3.0f * (q.y - p0.y)};
      const fw::Point c2{p1.x + 2.0f / 3.0f * (q.x - p1.x), p1.y + 2.0f / 3.0f * (q.y - p1.y)};
      path.move_to(p0).curve_to(p1, c1, c2).line_to({x(e.to), bottom - 5});
    }
    window.paint_path_stroke(path, 1.5f, lane_color(e.colour, touches(e.from) || touches(e.to)));
  }
  for (const auto& m : p.row.stubs) {
    // y grows downwards, so the sign of d sets the direction: a leaving stub has its wings 3 px
    // above the tip and points down near the bottom, the other kind has them below and points up
    // at the centre.
    const float mx = x(m.lane), my = m.leaving ? bottom - 5 : centre, d = m.leaving ? -3.0f : 3.0f;
    fw::Path path;
    path.move_to({mx - 3, my + d}).line_to({mx, my}).line_to({mx + 3, my + d});
    window.paint_path_stroke(path, 1.5f, lane_color(m.colour, touches(m.lane)));
  }
  const fw::Hsla dot = lane_color(p.row.colour, touches(lane));
  const fw::Bounds disc{{x(lane) - r, centre - r}, {2 * r, 2 * r}};
  // Filled for a commit render_commit_row counts as on the branch, otherwise just an outline in
  // the same colour.
  if (p.filled)
    window.paint_quad(fw::Quad{disc, fw::Corners::all(r), dot, {}, {}});
  else
    window.paint_quad(fw::Quad{disc, fw::Corners::all(r), std::nullopt, fw::Edges<float>::all(1.5f), dot});
  if (p.head) {
    fw::Hsla ring = dot;
    ring.a *= 0.45f;
    window.paint_quad(fw::Quad{fw::Bounds{{x(lane) - R, centre - R}, {2 * R, 2 * R}}, fw::Corners::all(R), std::nullopt,
                               fw::Edges<float>::all(1.5f), ring});
  }
  // Must pair with the push above, or the row's mask would go on clipping whatever is painted
  // next; an early return in between would have to pop it too.
  window.pop_content_mask();
}

// Carries the lanes on beside an unfolded commit's files. Column, stroke width and dimming follow
// the same rules as paint_graph, so the bars continue the row's lines without a step; a change
// there belongs here too.
void paint_lane_bars(const LaneBars& bars, fw::Bounds b, fw::Window& window) {
  const std::size_t cols = std::max<std::size_t>(1, bars.columns);
  for (const auto& [lane, colour] : bars.lanes) {
    const std::size_t c = std::min<std::size_t>(lane, cols - 1);
    const float x = b.origin.x + (static_cast<float>(c) + 0.5f) * PITCH;
    window.paint_quad(fw::Quad{fw::Bounds{{x - 0.75f, b.origin.y}, {1.5f, b.size.height}}, fw::Corners{},
                               lane_color(colour, bars.overflow && lane >= cols - 1), {}, {}});
  }
}

// ---- commit rows ----

namespace {

std::int64_t now_seconds() {
  // A clock set before 1970 counts as 0 instead of a negative time.
  return std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

void remeasure(RepoView& v, std::size_t index) {
  // Replaces the item by one new item, which makes the list measure its height again. The list's
  // count is brought in line with the commits only at the next render, so an index it does not
  // have yet is skipped.
  if (index < v.commit_list_scroll.item_count()) v.commit_list_scroll.splice(index, index + 1, 1);
}

void load_commit_files(RepoView& v, TabCx& cx, std::string id, Result<std::vector<history::CommitFile>> result) {
  TabState& st = tab_state(v);
  auto it = st.commit_files.find(id);
  // The commit was folded while its files were being read: the entry is gone and the result is
  // dropped.
  if (it == st.commit_files.end()) return;
  it->second.loading = false;
  // A failure is kept in the entry as text, and unfolded_block shows it in place of the files
  // until the commit is folded.
  if (result)
    it->second.files = std::move(*result);
  else
    it->second.error = result.error().to_string();
  it->second.task.reset();
  const auto& commits = *v.meta.commits;
  // The row is looked up by id, since the commits may have been reloaded and moved since the load
  // began. Its height changes when the files replace the loading chip, so it has to be measured
  // again.
  for (std::size_t i = 0; i < commits.size(); ++i)
    if (commits[i].id == id) remeasure(v, i);
  cx.notify();
}

// Shows exactly one of three states: the loading chip, the error, or the file rows. `width` is the
// graph cell's width, passed in so that the bars line up with the row above.
fw::AnyElement unfolded_block(RepoView& v, TabCx& cx, std::size_t index, const CommitFiles& files, float width,
                              LaneBars bars) {
  const theme::Theme& t = theme::current();
  fw::Div box = fw::div()
                    .flex_1()
                    .min_w_0()
                    .pt(2)
                    .pb(2)
                    .rounded(5)
                    .bg(hsla(t.hover_background))
                    .flex_col();
  if (files.loading) {
    box = std::move(box).child(ui::chip(i18n::t("loading")));
  } else if (files.error) {
    box = std::move(box).child(ui::chip(*files.error));
  } else {
    const std::string commit = (*v.meta.commits)[index].id;
    for (std::size_t i = 0; i < files.files.size(); ++i) {
      const history::CommitFile& f = files.files[i];
      auto [name, folder] = split_path(ui::visible_control_chars(f.path));
      // A file with no status letter is shown as M.
      const std::string letter(1, f.status ? f.status : 'M');
      // In a narrow sidebar the folder gives way before the name: the name does not shrink and is
      // cut only where it is wider than the whole line, while the folder has a shrink factor of
      // 20.
      fw::Div names = fw::div()
                          .flex_1()
                          .min_w_0()
                          .flex_row()
                          .items_center()
                          .gap(6)
                          .text_size(12)
                          .child(fw::div().flex_shrink_0().max_w(fw::Length::relative(1)).text_color(hsla(t.text_color)).child(
                              ui::HighlightedLabel(std::move(name), {}, ui::Truncation::Middle)));
      if (!folder.empty())
        names = std::move(names).child(fw::div().min_w_0().flex_shrink(20).text_size(11).text_color(hsla(t.text_faint)).child(
            ui::HighlightedLabel(std::move(folder), {}, ui::Truncation::Start)));
      // The handlers keep the path as Git gave it; the version with control characters made
      // visible is for display and might not match a file.
      std::string path = f.path;
      // The id joins row and file: file 7 of row 3 is 30007. The ids stay distinct for up to 10000
      // files in a commit.
      box = std::move(box).child(
          fw::div()
              .id(fw::ElementId("commit-file", index * 10000 + i))
              .h_px(24)
              .pl(8)
              .pr(8)
              .flex_row()
              .items_center()
              .gap(8)
              .rounded(5)
              .cursor_pointer()
              .hover(fw::StyleRefinement{.background = hsla(t.hover_background)})
              .child(fw::div()
                         .w_px(10)
                         .flex_none()
                         .text_size(10.5f)
                         .font_weight(fw::FontWeight::Bold)
                         .text_color(hsla(theme::status_letter_color(letter)))
                         .child(letter))
              .child(std::move(names))
              .on_click(repo_view::tab_click(cx, [commit, path](RepoView& v, const fw::ClickEvent&, fw::Window&, TabCx& cx) {
                open_commit_file(v, cx, commit, path);
              }))
              .on_mouse_down(fw::MouseButton::Right, repo_view::tab_press(cx, [commit, path](RepoView& v,
                                                                                             const fw::MouseDownEvent& e,
                                                                                             fw::Window&, TabCx& cx) {
                // The menu keeps the commit with the path, so its actions refer to the file in
                // this commit and not in the scope now on show.
                v.file_menu = repo_view::FileMenu{path, commit, e.position};
                cx.notify();
              })));
    }
  }
  // Left padding and gap repeat those of the commit row, which puts the bars right under the graph
  // cell; stretching makes them as tall as the file box.
  return fw::div()
      .w_full()
      .pl(6)
      .flex_row()
      .gap(8)
      .child(fw::canvas([](fw::Bounds, fw::Window&, fw::App&) { return 0; },
                        [bars](fw::Bounds b, int&, fw::Window& w, fw::App&) { paint_lane_bars(bars, b, w); })
                 .w_px(width)
                 .flex_none()
                 .self_stretch())
      .child(std::move(box))
      .into_element();
}

}  // namespace

void open_commit_file(RepoView& v, TabCx& cx, const std::string& commit, const std::string& path) {
  // A range whose two ends are the same commit, the scope a click on a single row stands for.
  const Scope one = Scope::Commits{commit, commit};
  // With the commit's diff already on show the file can be scrolled to at once. Otherwise the
  // commit has to be selected first and the reveal has to wait for its diff.
  if (v.scope == one) {
    repo_view::reveal_file(v, cx, path);
  } else {
    const auto& commits = *v.meta.commits;
    for (std::size_t i = 0; i < commits.size(); ++i)
      if (commits[i].id == commit) {
        // Set before the selection, so the request is in place for whatever the scope change
        // starts. It carries its scope along, which ties it to this commit's diff. A commit no
        // longer in the list leaves both the request and the selection untouched.
        v.pending_file_reveal = RepoView::PendingFileReveal{one, path};
        selection::select_commits(v, i, false, cx);
        break;
      }
  }
  cx.notify();
}

void toggle_commit_files(RepoView& v, TabCx& cx, std::size_t index) {
  const auto& commits = *v.meta.commits;
  if (index >= commits.size()) return;
  const history::CommitRecord& c = commits[index];
  TabState& st = tab_state(v);
  // One call both tests and folds: erase returns 1 if the commit was unfolded, and its files and
  // any running load go with the entry. On 0 a new entry is made and its load started.
  if (st.commit_files.erase(c.id) == 0) {
    CommitFiles& f = st.commit_files[c.id];
    std::optional<std::string> parent;
    // The files are those changed against the first parent, also for a merge; a root commit passes
    // no parent.
    if (!c.parents.empty()) parent = c.parents.front();
    // The coroutine owns copies of the repository, id and parent, so the background work does not
    // touch the view. The tab is held weakly and reached again only once the result is there.
    f.task = cx.spawn([repo = v.repo, id = c.id, parent](fw::WeakEntity<RepoView> weak, fw::App& app) -> fw::Task<void> {
      fw::Task<Result<std::vector<history::CommitFile>>> work =
          app.background_spawn([repo, id, parent] { return history::commit_files(repo, id, parent); });
      Result<std::vector<history::CommitFile>> r = co_await work;
      weak.update(app, [&](RepoView& v, TabCx& cx) { load_commit_files(v, cx, id, std::move(r)); });
    });
  }
  // Needed both ways: the row grows when it unfolds and shrinks when it folds, and the list keeps
  // the height it measured last.
  remeasure(v, index);
  cx.notify();
}

fw::AnyElement render_commit_row(RepoView& v, TabCx& cx, std::size_t index, std::uint64_t widest) {
  const auto& commits = *v.meta.commits;
  // The list may ask for a row that a reload has just removed; it gets an empty element.
  if (index >= commits.size()) return fw::div().into_element();
  const theme::Theme& t = theme::current();
  const history::CommitRecord& c = commits[index];
  const auto* sel = v.scope.get<Scope::Commits>();
  // Rows count as selected only in a Commits scope. selected_range is read without a check, so it
  // has to be set whenever that scope is. An index past the end is simply not selected, which lets
  // the last row ask about the one below.
  auto selected = [&](std::size_t i) { return sel && i < commits.size() && v.selected_range->contains(commits[i].id); };
  const bool is_selected = selected(index);
  // Neighbouring selected rows lose the rounded corners between them and read as one block; an
  // unfolded selected row loses its lower ones as well.
  const bool above = is_selected && index > 0 && selected(index - 1);
  const bool below = is_selected && selected(index + 1);
  const TabState* st = tab_state_if(v);
  const CommitFiles* unfolded = nullptr;
  if (st)
    if (auto it = st->commit_files.find(c.id); it != st->commit_files.end()) unfolded = &it->second;
  bool on_branch = v.meta.branch_commits->contains(c.id);
  // With no branch commits known, the set of rows reachable from head decides, and that set is
  // keyed by row index, not id. If it is missing too, the commit counts as on the branch, so that
  // dots are not drawn hollow for lack of data.
  if (!on_branch && v.meta.branch_commits->empty())
    on_branch = !v.meta.head_reachable || v.meta.head_reachable->contains(index);
  const bool is_head = v.meta.head_id && *v.meta.head_id == c.id;
  const bool is_merge = c.parents.size() >= 2;
  bool dimmed = false;
  // While a file's history is shown, commits that are not among its records are faded. Until a
  // history model has arrived nothing is dimmed.
  if (v.scope.get<Scope::History>() && v.diff_view) {
    const auto& m = v.diff_view.read(cx.app()).model;
    if (m && m->commit_records()) {
      dimmed = true;
      for (const auto& h : *m->commit_records())
        if (h.id == c.id) dimmed = false;
    }
  }
  // The graph can have fewer rows than there are commits; the extra ones get a default row without
  // edges.
  const graph::GraphRow row = index < v.meta.graph->rows.size() ? v.meta.graph->rows[index] : graph::GraphRow{};
  const fw::Hsla lane = hsla(t.graph_lanes[row.colour % 6]);
  const std::size_t columns = lane_columns(v.sidebar_width);
  // Based on the lanes in view and not on this row's own, so the rows laid out together start
  // their text at the same x.
  const float gw = graph_width(widest, columns);

  // The canvas paints after this function has returned, so its closure takes the whole record by
  // value.
  GraphPaint paint{row, columns, widest > columns, on_branch, is_head, is_merge};
  fw::AnyElement graph_cell = fw::canvas([](fw::Bounds, fw::Window&, fw::App&) { return 0; },
                                         [paint](fw::Bounds b, int&, fw::Window& w, fw::App&) { paint_graph(paint, b, w); })
                                  .w_px(gw)
                                  .h_full()
                                  .flex_none()
                                  .into_element();

  const bool no_subject = c.subject.empty();
  const std::string subject = no_subject ? i18n::t("commit-no-message") : ui::visible_control_chars(c.subject);
  fw::Div subject_line = fw::div()
                             .id(fw::ElementId("subject", index))
                             .h_px(19)
                             .flex_row()
                             .items_center()
                             .min_w_0()
                             .text_size(12.5f)
                             .text_color(hsla(no_subject                                      ? t.text_faint
                                              : v.meta.branch_commits->contains(c.id) && !is_merge ? t.text_color
                                                                                                  : t.text_muted))
                             .when(no_subject, [](fw::Div&& d) -> fw::Div&& { return std::move(d).italic(); })
                             .child(ui::HighlightedLabel(subject));
  // The tooltip is one line per line of its text: a subject of any length
  // shows its first 160 bytes.
  std::string tip_subject = subject;
  if (tip_subject.size() > 160) {
    // Steps back over UTF-8 continuation bytes so that no character is split: if a two-byte
    // character starts at byte 159, byte 160 is its second half, cut becomes 159 and the character
    // is left out whole.
    std::size_t cut = 160;
    while (cut > 0 && (static_cast<unsigned char>(tip_subject[cut]) & 0xC0) == 0x80) --cut;
    tip_subject = tip_subject.substr(0, cut) + "\xE2\x80\xA6";
  }
  subject_line = ui::tooltip(std::move(subject_line),
                             tip_subject + "\n" + c.author_name + " <" + c.author_email + ">\n" + c.author_date);

  fw::Div meta = fw::div()
                     .h_px(17)
                     .flex_row()
                     .items_center()
                     .gap(6)
                     .min_w_0()
                     .text_size(11)
                     .text_color(hsla(t.text_faint))
                     .child(fw::div().flex_none().font_family("JetBrains Mono").child(c.id.substr(0, 7)));
  std::vector<repo_view::RefLabel> labels;
  if (auto it = v.meta.ref_labels->find(c.id); it != v.meta.ref_labels->end()) labels = it->second;
  // The line is measured. The id, the comment count, the unpushed mark and
  // the time are always whole; the refs take what is left, each badge with
  // its name whole (the others counted in "+N"), and the author the rest:
  // the author gives way first, then the refs, never the time.
  const std::string when = ui::relative_time(now_seconds(), c.author_time, false);
  // A commit without an entry in the map has no open comments.
  const std::uint64_t open_comments = [&]() -> std::uint64_t {
    auto it = v.commit_comment_counts->find(c.id);
    return it == v.commit_comment_counts->end() ? 0 : it->second;
  }();
  const bool unpushed = v.meta.unpushed->contains(c.id);
  fw::TextStyle line_style;
  line_style.font_size = 11;
  fw::TextStyle id_style = line_style;
  id_style.font.family = "JetBrains Mono";
  fw::TextStyle count_style;
  count_style.font_size = 10.5f;
  auto width_of = [](const std::string& text, const fw::TextStyle& style) {
    // Rounded up, so that the sum of many pieces does not come out smaller than what they take on
    // screen.
    return std::ceil(ui::natural_width(text, {}, style));
  };
  auto more_text = [](std::size_t n) { return "+" + std::to_string(n); };
  // The meta line's width: the list's padding, the row's padding and gaps,
  // the graph and the unfold button taken from the sidebar's.
  float room = v.sidebar_width - 1 - 2 * 8 - 6 - 2 - gw - 2 * 8 - 20;
  room -= width_of(c.id.substr(0, 7), id_style);
  room -= 6 + width_of(when, line_style);
  room -= 6;  // before the author's place, there even when empty
  if (open_comments > 0) {
    fw::TextStyle s = line_style;
    s.font_size = 10;
    s.font.weight = fw::FontWeight::Semibold;
    // The gap before the pill, its 5 px padding on both sides and the number in the pill's own
    // font. The style has to match the one the pill is drawn with further down.
    room -= 6 + 2 * 5 + width_of(std::to_string(open_comments), s);
  }
  // The gap and the 11 px arrow.
  if (unpushed) room -= 6 + 11;
  std::size_t badges = 0;
  // Shows at most two badges, in the order of the labels, and stops at the first that does not fit
  // instead of trying a shorter one after it.
  for (std::size_t i = 0; i < labels.size() && i < 2; ++i) {
    ui::Ref ref{labels[i].name ? *labels[i].name : std::string(), std::nullopt, labels[i].kind};
    if (labels[i].upstream) ref.target = *labels[i].upstream;
    const float badge = 6 + ui::compact_ref_badge_width(ref);
    const std::size_t others = labels.size() - i - 1;
    // A badge is taken only if the "+N" for the labels after it still fits. With 100 px of room
    // and three labels, a badge of 60 with its gap plus 20 for "+2" passes and leaves 40; a second
    // one of 50 stops the loop, and "+2" then fits into the 40.
    if (badge + (others > 0 ? 6 + width_of(more_text(others), count_style) : 0) > room) break;
    room -= badge;
    ++badges;
    meta = std::move(meta).child(ui::ref_badge(ref, lane, true));
  }
  // Checked again because the loop reserved this width without subtracting it. Where even the
  // counter has no room, the refs are left out altogether.
  if (labels.size() > badges && 6 + width_of(more_text(labels.size() - badges), count_style) <= room) {
    room -= 6 + width_of(more_text(labels.size() - badges), count_style);
    std::string rest;
    // The tooltip names just the labels that got no badge, one on each line.
    for (std::size_t i = badges; i < labels.size(); ++i)
      rest += (i > badges ? "\n" : "") + (labels[i].name ? ui::ref_display_text(*labels[i].name) : "");
    meta = std::move(meta).child(ui::tooltip(fw::div()
                                                 .id(fw::ElementId("more-refs", index))
                                                 .flex_none()
                                                 .text_size(10.5f)
                                                 .child(more_text(labels.size() - badges)),
                                             rest));
  }
  // The author shows at least a few letters before its "…", or not at all.
  const std::string author_name = ui::visible_control_chars(c.author_name);
  fw::Div author = fw::div().flex_1().min_w_0();
  // A name narrower than 40 px needs its whole width, a longer one at least 40 px: 25 px suffice
  // for a 25 px name. The empty box is added either way, because it takes up the slack and keeps
  // the marks and the time at the right edge.
  if (room >= std::min(width_of(author_name, line_style), 40.0f))
    author = std::move(author).child(ui::HighlightedLabel(author_name));
  meta = std::move(meta).child(std::move(author));
  if (open_comments > 0) {
    fw::Hsla bg = hsla(t.accent_color);
    bg.a *= 0.16f;
    meta = std::move(meta).child(ui::tooltip(fw::div()
                                                 .id(fw::ElementId("commit-comments", index))
                                                 .flex_none()
                                                 .pl(5)
                                                 .pr(5)
                                                 .rounded(8)
                                                 .text_size(10)
                                                 .font_weight(fw::FontWeight::Semibold)
                                                 .text_color(hsla(t.accent_color))
                                                 .bg(bg)
                                                 .child(std::to_string(open_comments)),
                                             i18n::t("commit-open-comments", {{"count", open_comments}})));
  }
  if (unpushed)
    meta = std::move(meta).child(ui::tooltip(
        fw::div()
            .id(fw::ElementId("unpushed", index))
            .flex_none()
            .child(fw::svg().path("icons/arrow-up.svg").size_px(11).flex_none().color(hsla(t.text_muted))),
        i18n::t("commit-not-pushed", {{"upstream", ui::ref_display_text(v.meta.upstream.value_or(""))}})));
  meta = std::move(meta).child(ui::tooltip(fw::div()
                                               .id(fw::ElementId("commit-time", index))
                                               .flex_none()
                                               .child(ui::HighlightedLabel(when)),
                                           c.author_date));

  const bool expanded = unfolded != nullptr;
  fw::Div unfold = fw::div()
                       .id(fw::ElementId(expanded ? "close-commit" : "open-commit", index))
                       .flex_none()
                       .w_px(20)
                       .h_full()
                       .flex()
                       .items_center()
                       .justify_center()
                       .rounded(4)
                       .hover(fw::StyleRefinement{.background = hsla(t.hover_background)})
                       .child(fw::svg()
                                  .path(expanded ? "icons/chevron-down.svg" : "icons/chevron-right.svg")
                                  .size_px(12)
                                  .flex_none()
                                  .color(hsla(t.text_faint)))
                       .on_click(repo_view::tab_click(cx, [index](RepoView& v, const fw::ClickEvent&, fw::Window& w, TabCx& cx) {
                         // The button sits inside the row; without this the click would go on to
                         // the row and select the commit as well.
                         w.stop_propagation();
                         toggle_commit_files(v, cx, index);
                       }));
  unfold = ui::tooltip(std::move(unfold), i18n::t(expanded ? "commit-files-hide" : "commit-files-show"));

  fw::Div r = fw::div()
                  .id(fw::ElementId(index))
                  .w_full()
                  .h_px(ROW)
                  .flex_row()
                  .pl(6)
                  .pr(2)
                  .gap(8)
                  .rounded(6)
                  .cursor_pointer()
                  .when(above, [](fw::Div&& d) -> fw::Div&& { return std::move(d).rounded_t(0); })
                  .when(below || (is_selected && expanded), [](fw::Div&& d) -> fw::Div&& { return std::move(d).rounded_b(0); })
                  .when(is_selected, [&](fw::Div&& d) -> fw::Div&& { return std::move(d).bg(hsla(t.selected_background)); })
                  .when(!is_selected, [&](fw::Div&& d) -> fw::Div&& {
                    // Only unselected rows get a hover colour, so that the pointer does not paint
                    // over the selection.
                    return std::move(d).hover(fw::StyleRefinement{.background = hsla(t.hover_background)});
                  })
                  .child(std::move(graph_cell))
                  .child(fw::div()
                             .flex_1()
                             .min_w_0()
                             .flex_col()
                             .justify_center()
                             .child(std::move(subject_line))
                             .child(std::move(meta)))
                  .child(std::move(unfold))
                  .on_click(repo_view::tab_click(cx, [index](RepoView& v, const fw::ClickEvent& e, fw::Window& w, TabCx& cx) {
                    // Takes the focus into the list, which is where the CommitList key actions are
                    // handled, so the arrow actions work right after a click.
                    w.focus(tab_state(v).commit_list_focus);
                    // Shift extends the selection only for a mouse click; a click made from the
                    // keyboard selects the one row.
                    const bool extend = !e.keyboard && e.down.modifiers.shift;
                    selection::select_commits(v, index, extend, cx);
                    cx.notify();
                  }))
                  .on_mouse_move(tab_move(cx, [index](RepoView& v, const fw::MouseMoveEvent&, fw::Window&, TabCx& cx) {
                    TabState& st = tab_state(v);
                    const auto& commits = *v.meta.commits;
                    // Mouse moves arrive in quick succession, so the hover work starts only when
                    // the pointer reaches another commit. Comparing ids and not rows also notices
                    // a reload that put a new commit under a resting pointer.
                    if (index < commits.size() && st.hovered_commit != commits[index].id) {
                      st.hovered_commit = commits[index].id;
                      load::hover_commit_row(v, cx, index, true);
                    }
                  }))
                  .on_mouse_down(fw::MouseButton::Right,
                                 repo_view::tab_press(cx, [index](RepoView& v, const fw::MouseDownEvent& e, fw::Window&, TabCx& cx) {
                                   open_commit_menu(v, cx, index, e.position);
                                 }));

  fw::Div item = fw::div().w_full().flex_col().child(std::move(r));
  if (expanded) {
    // Only lanes that leave the row at its bottom go on beside the files. An edge that paint_graph
    // broke off with an arrowhead gets no bar, or the line would start again below its own end.
    LaneBars bars{{}, columns, widest > columns};
    for (const auto& e : row.outgoing) {
      bool cut = false;
      for (const auto& m : row.stubs)
        if (m.leaving && m.lane == e.to) cut = true;
      if (!cut) bars.lanes.emplace_back(e.to, e.colour);
    }
    item = std::move(item).pb(4).child(unfolded_block(v, cx, index, *unfolded, gw, std::move(bars)));
  }
  // Applied to the whole item, so an unfolded file list fades along with its commit.
  if (dimmed) item = std::move(item).opacity(0.4f);
  return std::move(item).into_element();
}

// ---- the commit menu ----

std::optional<std::string> row_branch(const std::vector<history::CommitRecord>& commits,
                                      const std::vector<git::RefRecord>& branches,
                                      const std::optional<std::string>& head_id, const std::string& commit) {
  // The keys are views into the commits' own ids, so the map must not outlive `commits`.
  std::unordered_map<std::string_view, const history::CommitRecord*> by_id;
  by_id.reserve(commits.size());
  for (const history::CommitRecord& c : commits) by_id.emplace(c.id, &c);
  // Whether `commit` is `tip` or one of its ancestors among the loaded commits.
  auto holds = [&](const std::string& tip) {
    // Merges make the same ancestor reachable by several ways; the set has each id expanded once,
    // which keeps the walk linear in the loaded history.
    std::unordered_set<std::string_view> seen;
    std::vector<std::string_view> next{tip};
    while (!next.empty()) {
      const std::string_view id = next.back();
      next.pop_back();
      if (id == commit) return true;
      if (!seen.insert(id).second) continue;
      // The walk ends at a parent that is not loaded. A commit connected to the tip only through
      // such a gap counts as not held.
      if (auto it = by_id.find(id); it != by_id.end())
        for (const std::string& p : it->second->parents) next.push_back(p);
    }
    return false;
  };
  // A commit the head already contains needs no other branch to name it.
  if (head_id && holds(*head_id)) return std::nullopt;
  // Local branches are tried before remote ones, in list order, and the first that holds the
  // commit wins. The current branch is covered by the head test above, and names ending in "/HEAD"
  // are skipped because they are pointers to another branch.
  for (bool remote : {false, true})
    for (const git::RefRecord& r : branches)
      if (r.remote == remote && !r.current && !r.name.ends_with("/HEAD") && holds(r.id))
        return remote ? git::remote_branch_ref(r.name) : git::local_branch_ref(r.name);
  return std::nullopt;
}

void open_commit_menu(RepoView& v, TabCx& cx, std::size_t row, fw::Point position) {
  const auto& commits = *v.meta.commits;
  if (row >= commits.size()) return;
  // The menu is filled in full when it opens and keeps the commit's id, not its row, so a reload
  // under an open menu does not change what it refers to.
  CommitMenu m;
  m.commit = commits[row].id;
  m.position = position;
  // Undo is offered for the head commit alone.
  m.show_undo = v.meta.head_id && *v.meta.head_id == m.commit;
  m.groups = branch_action_groups(*v.meta.branches, m.commit, v.repo.top);
  m.row_branch = row_branch(commits, *v.meta.branches, v.meta.head_id, m.commit);
  tab_state(v).commit_menu = std::move(m);
  cx.notify();
}

void run_branch_action(RepoView& v, TabCx& cx, const BranchAction& a) {
  close_commit_menu(v, cx);
  switch (a.kind) {
    case BranchAction::Kind::Switch: repo_view::switch_to_branch(v, cx, a.branch); break;
    case BranchAction::Kind::Compare: branch_ops::review_branch(v, cx, a.branch); break;
    case BranchAction::Kind::NewWorktree: branch_ops::new_worktree_for(v, cx, a.branch); break;
    case BranchAction::Kind::OpenWorktree:
      // For this kind the branch field holds the worktree's path, as branch_action_groups stored
      // it; the event asks for that folder to be opened as a repository.
      cx.emit(repo_view::RepoViewEvent{repo_view::RepoViewEvent::Kind::OpenRepo, a.branch});
      break;
  }
}

// ---- stashes ----

// Restoring and discarding go through the tab's branch operations: the
// operation slot, the open picker's busy text and error box.
void restore_stash(RepoView& v, TabCx& cx, std::string id) { branch_ops::restore_stash(v, cx, std::move(id)); }

void discard_stash(RepoView& v, TabCx& cx, const repo_view::StashWithCount& s, fw::Window* window) {
  fw::MessagePrompt p;
  p.level = fw::PromptLevel::Warning;
  p.message = i18n::t("stash-discard-title");
  p.detail = i18n::t("stash-discard-detail", {{"count", s.file_count}});
  // The answer is an index into this list, 0 for discard and 1 for cancel, so a new order here has
  // to be matched where the answer is read.
  p.buttons = {i18n::t("stash-discard"), i18n::t("cancel")};
  if (window) p.parent = window->qwindow();
  // A CommitPrompt set as an app global with a callable in it answers in place of the platform's
  // dialog.
  CommitPrompt* hook = cx.app().template try_global<CommitPrompt>();
  fw::Task<std::optional<std::size_t>> answer = hook && hook->prompt ? hook->prompt(std::move(p)) : fw::prompt(std::move(p));
  // Returns while the question is still open: the pending answer is handed on together with the
  // stash id, and nothing has been discarded at this point.
  branch_ops::discard_stash_answered(v, cx, s.entry.id, std::move(answer));
}

namespace {

fw::AnyElement stash_section(RepoView& v, TabCx& cx) {
  const theme::Theme& t = theme::current();
  const auto& stashes = *v.meta.stashes;
  // The section grows with its rows up to 168 px and scrolls from there, so many stashes cannot
  // push the commit list out of the pane.
  fw::Div s = fw::div()
                  .id("stashes")
                  .flex_none()
                  .max_h(fw::Length::px(168))
                  .overflow_y_scroll()
                  .pb(4)
                  .border_b(1)
                  .border_color(hsla(t.border_color))
                  .flex_col()
                  .child(fw::div()
                             .flex_none()
                             .pl(18)
                             .pr(18)
                             .pt(14)
                             .pb(6)
                             .text_size(10.5f)
                             .font_weight(fw::FontWeight::Semibold)
                             .text_color(hsla(t.text_faint))
                             .child(i18n::t("stash-section", {{"count", stashes.size()}})));
  // While a branch operation runs, the buttons are drawn busy and get no click handlers, so a
  // second operation cannot be started from here.
  const bool busy = v.op_task.has_value();
  for (std::size_t i = 0; i < stashes.size(); ++i) {
    const repo_view::StashWithCount& e = stashes[i];
    const std::string title = e.entry.message.empty() ? i18n::t("stash-title") : ui::visible_control_chars(e.entry.message);
    fw::Div restore = ui::stash_button(t, "stash-restore", i, i18n::t("stash-restore"), busy);
    fw::Div discard = ui::stash_button(t, "stash-discard", i, i18n::t("stash-discard"), busy);
    if (!busy) {
      // The handlers own copies, the id here and the whole entry below, because the stash list can
      // be replaced between drawing and clicking.
      restore = ui::tooltip(std::move(restore).on_click(repo_view::tab_click(
                                cx, [id = e.entry.id](RepoView& v, const fw::ClickEvent&, fw::Window& w, TabCx& cx) {
                                  w.stop_propagation();
                                  restore_stash(v, cx, id);
                                })),
                            i18n::t("stash-restore-tip"));
      discard = std::move(discard).on_click(
          repo_view::tab_click(cx, [e](RepoView& v, const fw::ClickEvent&, fw::Window& w, TabCx& cx) {
            w.stop_propagation();
            discard_stash(v, cx, e, &w);
          }));
    }
    // Rows keep their height: the section scrolls over them.
    fw::Div row = fw::div()
                      .id(fw::ElementId("stash", i))
                      .flex_none()
                      .flex_row()
                      .items_center()
                      .gap(8)
                      .p_y(5)
                      .p_x(8)
                      .m_x(8)
                      .rounded(5)
                      .hover(fw::StyleRefinement{.background = hsla(t.hover_background)})
                      .child(fw::div()
                                 .flex_1()
                                 .min_w_0()
                                 .flex_col()
                                 // The title wraps rather than losing its end in a narrow sidebar.
                                 .child(fw::div()
                                            .id(fw::ElementId("stash-title", i))
                                            .text_size(12.5f)
                                            .text_color(hsla(t.text_color))
                                            .child(title))
                                 .child(fw::div().text_size(11).text_color(hsla(t.text_muted)).child(ui::HighlightedLabel(
                                     ui::file_count_label(e.file_count) + " \u00b7 " +
                                     ui::relative_time(now_seconds(), e.entry.time, true)))))
                      .child(fw::div().flex_none().flex_row().gap(4).child(std::move(restore)).child(std::move(discard)));
    s = std::move(s).child(ui::tooltip(std::move(row), title + "\n" + ui::format_date(e.entry.time, true)));
  }
  return std::move(s).into_element();
}

fw::AnyElement header(RepoView& v, TabCx& cx) {
  const theme::Theme& t = theme::current();
  const auto* history = v.scope.get<Scope::History>();
  // The box starts a file history search in both states; with a history open it shows that file's
  // path and a button to leave instead of the prompt.
  fw::Div find = fw::div()
                     .id("find-history")
                     .flex_1()
                     .min_w_0()
                     .h_px(28)
                     .flex_row()
                     .items_center()
                     .gap(6)
                     .pl(9)
                     .pr(3)
                     .rounded(6)
                     .border(1)
                     .cursor_pointer()
                     .hover(fw::StyleRefinement{.border_color = hsla(t.control_border)})
                     .on_click(repo_view::tab_click(
                         cx, [](RepoView& v, const fw::ClickEvent&, fw::Window&, TabCx& cx) { repo_view::find_file_history(v, cx); }));
  if (history) {
    find = std::move(find)
               .bg(hsla(t.accent_background))
               .border_color(hsla(t.accent_background))
               .child(fw::div()
                          .flex_1()
                          .min_w_0()
                          .font_family("JetBrains Mono")
                          .text_size(11.5f)
                          .text_color(hsla(t.text_color))
                          .child(ui::HighlightedLabel(ui::visible_control_chars(history->path), {}, ui::Truncation::Start)))
               .child(ui::tooltip(fw::div()
                                      .id("leave-history")
                                      .size_px(20)
                                      .flex_none()
                                      .flex()
                                      .items_center()
                                      .justify_center()
                                      .rounded(4)
                                      .hover(fw::StyleRefinement{.background = hsla(t.hover_background)})
                                      .child(fw::svg().path("icons/close.svg").size_px(11).color(hsla(t.text_muted)))
                                      .on_click(repo_view::tab_click(cx, [](RepoView& v, const fw::ClickEvent&, fw::Window& w,
                                                                            TabCx& cx) {
                                        // The button lies inside the box, whose own click would
                                        // otherwise open the search again.
                                        w.stop_propagation();
                                        // Goes back to the scope remembered on entry, or to all
                                        // changes if there is none. It is copied out before the
                                        // reset, and the reset keeps an old scope from being
                                        // returned to a second time.
                                        Scope back = v.return_scope.value_or(Scope::Changes{repo_view::ChangeScope::All});
                                        v.return_scope.reset();
                                        repo_view::set_scope(v, cx, std::move(back));
                                      })),
                                  i18n::t("scope-back", {{"branch", v.head_label()}})));
  } else {
    find = std::move(find)
               .bg(hsla(t.background))
               .border_color(hsla(t.border_color))
               .child(fw::div().flex_1().min_w_0().text_size(12).text_color(hsla(t.text_faint)).child(i18n::t("history-find")));
  }
  find = ui::tooltip(std::move(find), i18n::t("history-find-tip"), "Ctrl+Shift+H");
  // The two halves share one toggle function, so their handlers look at this value first: a click
  // on the half already active must do nothing, where an unconditional toggle would switch away
  // from it.
  const bool all = v.all_branches;
  fw::Div toggle = fw::div()
                       .id("branches-toggle")
                       .flex_none()
                       .flex_row()
                       .p(2)
                       .rounded(6)
                       .bg(hsla(t.background))
                       .border(1)
                       .border_color(hsla(t.border_color))
                       .child(ui::branch_scope_toggle(t, "one-branch", i18n::t("history-one-branch"), !all)
                                  .on_click(repo_view::tab_click(cx, [all](RepoView& v, const fw::ClickEvent&, fw::Window&, TabCx& cx) {
                                    if (all) toggle_branch_scope(v, cx);
                                  })))
                       .child(ui::branch_scope_toggle(t, "all-branches", i18n::t("history-all-branches"), all)
                                  .on_click(repo_view::tab_click(cx, [all](RepoView& v, const fw::ClickEvent&, fw::Window&, TabCx& cx) {
                                    if (!all) toggle_branch_scope(v, cx);
                                  })));
  toggle = ui::tooltip(std::move(toggle), i18n::t("all-branches-tip"), "Ctrl+Shift+A");
  return fw::div()
      .flex_none()
      .flex_row()
      .items_center()
      .gap(8)
      .pl(10)
      .pr(10)
      .pt(10)
      .pb(6)
      .child(std::move(find))
      .child(std::move(toggle))
      .into_element();
}

template <class A>
fw::Div on_list_action(fw::Div&& d, const fw::WeakEntity<RepoView>& weak, long offset, bool extend) {
  return std::move(d).on_action<A>([weak, offset, extend](const A&, fw::Window&, fw::App& app) {
    weak.update(app, [&](RepoView& v, TabCx& cx) { selection::move_commit_selection(v, offset, extend, cx); });
  });
}

}  // namespace

fw::AnyElement render_history_pane(RepoView& v, fw::Window&, TabCx& cx) {
  const theme::Theme& t = theme::current();
  // A faint line in place of the list.
  auto pane_note = [&](const char* id, std::string text) {
    return fw::div()
        .id(id)
        .pl(18)
        .pr(18)
        .pt(6)
        .pb(6)
        .text_size(12)
        .text_color(hsla(t.text_faint))
        .child(std::move(text));
  };
  if (v.folder_gone)
    // The commits and stashes read last were the old folder's.
    return fw::div()
        .id("history-pane")
        .flex_1()
        .min_h(fw::Length::px(0))
        .flex_col()
        .child(pane_note("history-folder-gone", ui::visible_control_chars(*v.folder_gone)))
        .into_element();
  if (auto tree = history::chooser_tree(v)) {
    // The chooser takes the pane: its tree, then the hint line.
    return fw::div()
        .id("history-pane")
        .flex_1()
        .min_h(fw::Length::px(0))
        .flex_col()
        .pt(4)
        .child(fw::div().id("history-chooser").flex_1().min_h(fw::Length::px(0)).flex_col().child(
            fw::make_view(*tree).cached()))
        .child(fw::div()
                   .id("history-find-hint")
                   .flex_none()
                   .pl(14)
                   .pr(14)
                   .pt(8)
                   .pb(8)
                   .border_t(1)
                   .border_color(hsla(t.border_color))
                   .text_size(11.5f)
                   .text_color(hsla(t.text_faint))
                   .child(i18n::t("history-find-hint", {{"enter", "Enter"}})))
        .into_element();
  }
  fw::Div pane = fw::div().id("history-pane").flex_1().min_h(fw::Length::px(0)).flex_col().child(header(v, cx));
  fw::Div body = fw::div().flex_1().min_h(fw::Length::px(0)).flex_col();
  // Placed before the test for commits, so stashes stay reachable when the list has none to show.
  if (!v.meta.stashes->empty()) body = std::move(body).child(stash_section(v, cx));
  const auto& commits = *v.meta.commits;
  if (commits.empty()) {
    // Before the first load has finished the space stays blank, so the pane does not claim there
    // are no commits while they are still being read. Afterwards a known head tells a list with
    // nothing to show from a repository without commits.
    if (v.meta.loaded)
      body = std::move(body).child(pane_note("no-commits", i18n::t(v.meta.head_id ? "no-commits-to-show" : "no-commits-yet")));
    return std::move(pane).child(std::move(body)).into_element();
  }
  const fw::ListState& list = v.commit_list_scroll;
  // Reset only when the count differs, since that discards what the list knows about its items. A
  // change inside a row with the count unchanged goes through remeasure.
  if (list.item_count() != commits.size()) list.reset(commits.size());
  // A first value from the last known scroll position, replaced in the row callback. Before the
  // first layout the viewport is 0 px high, and lanes_in_view then looks at one row.
  v.graph_lane_count = lanes_in_view(*v.meta.graph, list.logical_scroll_top().item, list.viewport_bounds().size.height);
  fw::WeakEntity<RepoView> weak = cx.weak_entity();
  // The list lays its rows out at every frame, also when the sidebar's cached
  // render is drawn again (a scroll of the list itself): the lanes in view are
  // taken from the list's scroll position and viewport of that layout, which
  // it has settled before it asks for the rows.
  list.set_render([weak](std::size_t index, fw::Window&, fw::App& app) -> fw::AnyElement {
    // The list state belongs to the tab and stores this callback, so a strong handle here would
    // form a cycle and keep the tab alive. If the tab is gone, an empty element takes the row's
    // place.
    auto tab = weak.upgrade();
    if (!tab) return fw::div().into_element();
    return app.update(*tab, [&](RepoView& v, TabCx& cx) {
      const fw::ListState& l = v.commit_list_scroll;
      v.graph_lane_count = lanes_in_view(*v.meta.graph, l.logical_scroll_top().item, l.viewport_bounds().size.height);
      return render_commit_row(v, cx, index, v.graph_lane_count);
    });
  });
  const fw::EntityId owner = v.sidebar ? v.sidebar.id() : cx.entity_id();
  fw::Div area = fw::div()
                     .id("commit-list")
                     .key_context("CommitList")
                     .track_focus(tab_state(v).commit_list_focus)
                     .flex_1()
                     .min_h(fw::Length::px(0))
                     .relative()
                     .pl(8)
                     .pr(8)
                     .child(fw::list(list).size_full().into_element())
                     .child(ui::list_scrollbar(list, v.commit_list_scrollbar, owner));
  area = on_list_action<commit_list::NextCommit>(std::move(area), weak, 1, false);
  area = on_list_action<commit_list::PrevCommit>(std::move(area), weak, -1, false);
  area = on_list_action<commit_list::ExtendNext>(std::move(area), weak, 1, true);
  area = on_list_action<commit_list::ExtendPrev>(std::move(area), weak, -1, true);
  area = std::move(area).on_action<commit_list::LeaveCommits>([weak](const commit_list::LeaveCommits&, fw::Window& w, fw::App& app) {
    weak.update(app, [&](RepoView& v, TabCx& cx) {
      // Leaving the list gives the focus to the diff. Without a diff view there is nowhere to send
      // it, and it stays where it is.
      if (v.diff_view) w.focus(v.diff_view.read(cx.app()).focus_handle);
      cx.notify();
    });
  });
  body = std::move(body).child(std::move(area));
  return std::move(pane).child(std::move(body)).into_element();
}

}  // namespace sidebar
