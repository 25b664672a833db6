// The sidebar's speed: one filter keystroke over 100,000 paths; a frame of the
// sidebar alone (its build, layout and paint in a window of its own, 300 px
// wide) over 50,000 files (Files pane) and over 2,000 commits with their
// graph (History pane); and the same frames of the whole window for scale.

#include <QImage>
#include <benchmark/benchmark.h>

#include "diff_view/diff_view.h"
#include "framework/screenshot.h"
#include "graph/graph.h"
#include "repo_view/testing/tab_window.h"
#include "repo_view/sidebar/file_filter.h"
#include "repo_view/sidebar/sidebar.h"
#include "testing/fixtures.h"
#include "testing/temp_repo.h"

namespace {

std::shared_ptr<model::DiffModel> many_files(std::size_t n) {
  auto m = std::make_shared<model::DiffModel>();
  m->files.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto f = std::make_shared<model::FileModel>();
    f->path = model::SharedText("src/module_" + std::to_string(i % 97) + "/Component" + std::to_string(i) + (i % 3 ? ".cpp" : ".h"));
    f->key = f->path;
    f->additions = static_cast<std::uint32_t>(i % 40);
    f->deletions = static_cast<std::uint32_t>(i % 7);
    f->source = i % 2 ? model::DiffSource::staged() : model::DiffSource::unstaged();
    m->files.push_back(std::move(f));
  }
  m->worktree_target = true;
  return m;
}

void BM_FilterKeystroke(benchmark::State& state) {
  auto m = many_files(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(sidebar::filter_file_rows(*m, "module_4 compo"));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FilterKeystroke)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_FilterKeystrokeNonAscii(benchmark::State& state) {
  auto m = many_files(static_cast<std::size_t>(state.range(0)));
  for (auto& f : m->files) f->path = model::SharedText(f->path.str() + "\u00e9");
  for (auto _ : state) benchmark::DoNotOptimize(sidebar::filter_file_rows(*m, "\u00c9"));
}
BENCHMARK(BM_FilterKeystrokeNonAscii)->Arg(100'000)->Unit(benchmark::kMillisecond);

std::string fmt_id(std::size_t i) {
  std::string id = std::to_string(i);
  return std::string(40 - id.size(), 'a') + id;
}

std::vector<history::CommitRecord> many_commits(std::size_t n) {
  std::vector<history::CommitRecord> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i].id = fmt_id(i);
    out[i].subject = "Change number " + std::to_string(i);
    out[i].author_name = "Ada Writer";
    out[i].author_time = 1'700'000'000 - static_cast<std::int64_t>(i) * 600;
    if (i + 1 < n) out[i].parents.push_back(fmt_id(i + 1));
    if (i % 10 == 0 && i + 5 < n) out[i].parents.push_back(fmt_id(i + 5));
  }
  return out;
}

// A tab on a real repository whose diff view and metadata are then given the
// large model and commit list; each iteration notifies the sidebar and draws.
class Frame {
 public:
  explicit Frame(repo_view::SidebarPane pane) {
    repo.write("a.txt", "a\n");
    repo.commit_all("first");
    repo.write("a.txt", "b\n");
    win = std::make_unique<app_testing::TabWindow>(app, repo.path(), fw::Size{1200, 800});
    (void)win->loaded();
    auto m = many_files(50'000);
    auto commits = std::make_shared<const std::vector<history::CommitRecord>>(many_commits(2000));
    win->tab().update(app, [&](repo_view::RepoView& v, fw::Context<repo_view::RepoView>& cx) {
      v.diff_view.update(cx.app(), [&](diff_view::DiffView& d, fw::Context<diff_view::DiffView>&) { d.model = m; });
      v.meta.commits = commits;
      v.meta.graph = std::make_shared<const graph::GraphLayout>(graph::layout(*commits, (*commits)[0].id));
      v.commit_list_scroll.reset(commits->size());
      sidebar::show_sidebar_pane(v, cx, pane);
    });
    win->frame();
    win->frame();
  }
  void draw_nothing_new() {
    app.flush_effects();
    win->frame();
  }
  void draw() {
    notify_sidebar();
    win->frame();
  }
  // The sidebar drawn again in a window that holds only it, as wide as the
  // tab's sidebar column.
  void draw_sidebar_alone() {
    if (!alone.get()) {
      auto sb = win->view().sidebar.downcast<sidebar::Sidebar>();
      if (!sb) return;
      fw::WindowOptions options;
      options.show = false;
      options.size = {300, 800};
      options.scale_factor = 1;
      alone = fw::open_window(app, options, [sb = *sb](fw::Window&, fw::App&) { return fw::make_view(sb); });
      alone.get()->record_element_bounds(true);
      (void)fw::render_window(*alone.get());
    }
    notify_sidebar();
    (void)fw::render_window(*alone.get());
  }
  // Whether the sidebar's own window drew the element (a frame that lists nothing measures nothing).
  bool alone_drew(std::string_view id) { return alone.get() && alone.get()->element_bounds(id).has_value(); }

 private:
  void notify_sidebar() {
    if (auto sb = win->view().sidebar.downcast<sidebar::Sidebar>())
      sb->update(app, [](sidebar::Sidebar&, fw::Context<sidebar::Sidebar>& cx) { cx.notify(); });
    app.flush_effects();
  }
  testing_support::TempDir config;
  testing_support::ScopedEnv env{"VANTREL_CONFIG_DIR", config.str()};
  fw::App app;
  testing_support::TempRepo repo;
  std::unique_ptr<app_testing::TabWindow> win;
  fw::WindowHandle alone;
};

void BM_SidebarAloneFiles(benchmark::State& state) {
  Frame f(repo_view::SidebarPane::Files);
  for (auto _ : state) f.draw_sidebar_alone();
  if (!f.alone_drew("#0") || !f.alone_drew("files-pane")) state.SkipWithError("the Files pane drew no file row");
}
BENCHMARK(BM_SidebarAloneFiles)->Unit(benchmark::kMillisecond);

void BM_SidebarAloneHistory(benchmark::State& state) {
  Frame f(repo_view::SidebarPane::History);
  for (auto _ : state) f.draw_sidebar_alone();
  if (!f.alone_drew("subject#0") || !f.alone_drew("history-pane"))
    state.SkipWithError("the History pane drew no commit row");
}
BENCHMARK(BM_SidebarAloneHistory)->Unit(benchmark::kMillisecond);

// The same window drawn with nothing notified: what a frame costs without the
// sidebar being built again.
void BM_WindowFrameBaseline(benchmark::State& state) {
  Frame f(repo_view::SidebarPane::Files);
  for (auto _ : state) f.draw_nothing_new();
}
BENCHMARK(BM_WindowFrameBaseline)->Unit(benchmark::kMillisecond);

void BM_SidebarFrameFiles(benchmark::State& state) {
  Frame f(repo_view::SidebarPane::Files);
  for (auto _ : state) f.draw();
}
BENCHMARK(BM_SidebarFrameFiles)->Unit(benchmark::kMillisecond);

void BM_SidebarFrameHistory(benchmark::State& state) {
  Frame f(repo_view::SidebarPane::History);
  for (auto _ : state) f.draw();
}
BENCHMARK(BM_SidebarFrameHistory)->Unit(benchmark::kMillisecond);

}  // namespace
