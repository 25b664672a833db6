// vantrel-open-bench: opens a repository in the app's own window, as the app
// does when it is started on a path, and measures what the person sees: the
// time from opening the tab to the first frame that paints lines of its diff,
// and how many of the diff's lines that frame had (the early snapshot or the
// whole diff). The tab then goes on as in the app (the rest of the diff,
// highlighting, the review state) for the given time, after which the tool
// prints the process's peak memory. Run it on a tiny repository to see the
// app's own base.
//
// Usage: vantrel-open-bench REPO [--seconds N] [--size WxH] [--png FILE] [--frames] [--git-calls] [--split]
//
// --split shows the diff in the split layout instead of the unified one.
//
// --frames also lists every frame after the opening: its time, the line sides
// it painted, the lines of the diff shown, whether the tab had its metadata
// and was still loading, and the memory then, which shows where the time and
// the memory went.
//
// --git-calls also lists every program the opening started (git, mostly),
// in the order started: its start and end in ms after the opening, its
// duration, the worker thread that started it (numbered in order of first
// start) and its arguments after git's fixed options. A call that ends just
// before the first rows are painted and starts late is on the critical path;
// calls that overlap run side by side.
//
//   VANTREL_BENCH_LOAD=1 vantrel-open-bench /tmp/scroll100k --seconds 3
//
// The window is the platform's (offscreen unless QT_QPA_PLATFORM names one,
// e.g. xcb under Xvfb); the frames come from the window system's own updates.

#include <QImage>
#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "assets/assets.h"
#include "diff_view/diff_view.h"
#include "diff_view/element/element.h"
#include "framework/app.h"
#include "framework/screenshot.h"
#include "framework/timer.h"
#include "framework/window.h"
#include "keymap/keymap.h"
#include "model/file_lists.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "state/settings.h"
#include "workspace/workspace.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

int usage_error(const std::string& message) {
  std::fprintf(stderr, "vantrel-open-bench: %s\n", message.c_str());
  return 2;
}

// The resident set now, in MB (from /proc; 0 when it cannot be read).
double resident_mb() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  if (!(in >> pages >> resident)) return 0;
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double peak_mb() {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  return double(usage.ru_maxrss) / 1024.0;
}

// What the allocator holds now, in MB: in use by the program, and free but
// kept from the system.
struct Heap {
  double used = 0;
  double kept = 0;
};
Heap heap_mb() {
  const struct mallinfo2 m = mallinfo2();
  return {double(m.uordblks + m.hblkhd) / (1024.0 * 1024.0), double(m.fordblks) / (1024.0 * 1024.0)};
}

// The lines of the diff the active tab shows; none before it has a model.
std::optional<std::uint64_t> shown_lines(const workspace::Workspace& ws, const fw::App& app) {
  if (ws.active >= ws.tabs.size()) return std::nullopt;
  const repo_view::RepoView& tab = ws.tabs[ws.active].read(app);
  if (!tab.diff_view) return std::nullopt;
  const auto& model = tab.diff_view.read(app).model;
  if (!model) return std::nullopt;
  return model->total_lines;
}

// A traced child's arguments for people: the program's name, without git's
// fixed options ("-c name=value" pairs and --no-pager), cut at 160 characters.
std::string call_text(const std::vector<std::string>& argv) {
  std::string out;
  std::size_t i = 0;
  if (!argv.empty()) {
    const std::string& program = argv[0];
    const std::size_t slash = program.find_last_of('/');
    out = slash == std::string::npos ? program : program.substr(slash + 1);
    i = 1;
  }
  while (i < argv.size()) {
    if (argv[i] == "-c" && i + 1 < argv.size()) {
      i += 2;
    } else if (argv[i] == "--no-pager") {
      ++i;
    } else {
      break;
    }
  }
  for (; i < argv.size(); ++i) out += " " + argv[i];
  if (out.size() > 160) out = out.substr(0, 157) + "...";
  return out;
}

struct Watch {
  Clock::time_point opened{};
  bool opening = false;
  std::optional<double> first_rows_ms;
  std::uint64_t first_rows_lines = 0;
  std::size_t first_rows_frame = 0;
  std::optional<double> whole_ms;  // the first frame painting the finished diff
  std::uint64_t whole_lines = 0;
  std::size_t frames = 0;
  std::vector<std::string> frame_log;
};

}  // namespace

int main(int argc, char** argv) {
  // As the app does: the figures are the app's.
  platform::share_allocator_heaps();
  if (argc < 2)
    return usage_error(
        "usage: vantrel-open-bench REPO [--seconds N] [--size WxH] [--png FILE] [--frames] [--git-calls] [--split]");
  const std::string path = argv[1];
  double seconds = 3;
  float width = 1440, height = 900;
  std::string png;
  bool list_frames = false;
  bool list_calls = false;
  bool split = false;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--seconds" && more) seconds = std::atof(argv[++i]);
    else if (a == "--png" && more) png = argv[++i];
    else if (a == "--frames") list_frames = true;
    else if (a == "--git-calls") list_calls = true;
    else if (a == "--split") split = true;
    else if (a == "--size" && more && std::sscanf(argv[++i], "%fx%f", &width, &height) == 2) {}
    else return usage_error("unknown argument: " + a);
  }
  if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");

  int app_argc = 1;
  char* app_argv[] = {argv[0], nullptr};
  fw::App app(app_argc, app_argv);
  app.set_asset_source(std::make_shared<assets::Assets>());
  int code = 0;
  Watch w;
  std::optional<fw::Entity<workspace::Workspace>> root;
  fw::WindowHandle handle;

  // At the end: the last frame as a picture when asked, then quit.
  auto finish = [&](fw::App& app) {
    if (!png.empty()) {
      if (fw::Window* win = handle.get()) (void)fw::save_png(win->render_to_image(), png);
    }
    app.quit();
  };

  app.run([&](fw::App& app) {
    if (!fw::add_fonts(assets::fonts())) {
      code = usage_error("the bundled fonts do not load");
      app.quit();
      return;
    }
    keymap::install(app);
    state::Settings settings;
    if (split) settings.layout = state::DiffLayout::Split;
    workspace::apply_palette(settings);
    app.set_global(settings);

    fw::WindowOptions options;
    options.title = "vantrel-open-bench";
    options.size = {width, height};
    workspace::Init init;
    init.auto_fetch = false;
    handle = fw::open_window(app, options, [&](fw::Window& window, fw::App& app) {
      root = workspace::create(window, app, init);
      return fw::make_view(*root);
    });
    fw::Window* window = handle.get();
    if (!window || !root) {
      code = usage_error("the window does not open");
      app.quit();
      return;
    }

    window->after_each_frame([&](fw::Window&) {
      if (!w.opening) return;
      ++w.frames;
      const Clock::time_point now = Clock::now();
      const std::size_t painted = diff_view::element::last_layout_counts().lines;
      const std::optional<std::uint64_t> lines = shown_lines(root->read(app), app);
      const auto& tabs = root->read(app).tabs;
      const bool loading = !tabs.empty() && tabs.front().read(app).reload_pending;
      if (list_frames) {
        const bool meta = !tabs.empty() && tabs.front().read(app).meta.loaded;
        const Heap heap = heap_mb();
        w.frame_log.push_back(fmt::format(
            "open-bench: frame {} at {:.1f} ms: {} line sides, {} lines shown{}{}; memory {:.1f} MB (heap {:.1f} MB in "
            "use, {:.1f} MB kept)",
            w.frames, ms_between(w.opened, now), painted, lines ? std::to_string(*lines) : std::string("no"),
            meta ? ", metadata" : "", loading ? ", loading" : "", resident_mb(), heap.used, heap.kept));
      }
      if (painted == 0) return;
      if (!w.first_rows_ms) {
        w.first_rows_ms = ms_between(w.opened, now);
        w.first_rows_lines = lines.value_or(0);
        w.first_rows_frame = w.frames;
      }
      if (!w.whole_ms && !loading) {
        w.whole_ms = ms_between(w.opened, now);
        w.whole_lines = lines.value_or(0);
      }
    });

    // The empty window's first frame, then the tab is opened.
    window->on_next_frame([&](fw::Window&, fw::App& app) {
      app.defer([&](fw::App& app) {
        w.opening = true;
        if (list_calls) platform::trace_children(true);
        w.opened = Clock::now();
        root->update(app, [&](workspace::Workspace& ws, fw::Context<workspace::Workspace>& cx) {
          workspace::open_repo(ws, cx, path, git::Repo::open(path), true);
        });
      });
    });

    app.spawn([&](fw::App& app) -> fw::Task<void> {
         fw::Task<void> wait = fw::timer(std::chrono::milliseconds(static_cast<long long>(seconds * 1000)));
         co_await wait;
         finish(app);
       }).detach();
  });
  if (code != 0) return code;

  for (const std::string& line : w.frame_log) std::fprintf(stderr, "%s\n", line.c_str());
  if (list_calls) {
    platform::trace_children(false);
    std::size_t n = 0;
    for (const platform::ChildTrace& c : platform::traced_children()) {
      ++n;
      const double start = ms_between(w.opened, c.started);
      const std::string end = c.ended ? fmt::format("{:7.1f}", ms_between(w.opened, *c.ended)) : "   open";
      const std::string took = c.ended ? fmt::format("{:6.1f} ms", ms_between(c.started, *c.ended)) : "       ";
      std::fprintf(stderr, "open-bench: call %3zu thread %2zu %7.1f .. %s ms (%s) %s\n", n, c.thread, start,
                   end.c_str(), took.c_str(), call_text(c.argv).c_str());
    }
  }
  if (w.first_rows_ms)
    std::fprintf(stderr, "open-bench: first rows painted %.1f ms after opening (frame %zu, %llu lines shown)\n",
                 *w.first_rows_ms, w.first_rows_frame, static_cast<unsigned long long>(w.first_rows_lines));
  else
    std::fprintf(stderr, "open-bench: no diff rows painted in %.1f s\n", seconds);
  if (w.whole_ms)
    std::fprintf(stderr, "open-bench: whole diff painted %.1f ms after opening (%llu lines)\n", *w.whole_ms,
                 static_cast<unsigned long long>(w.whole_lines));
  // The diff model's own share of the heap (texts, lines, highlights).
  if (root) {
    const auto& tabs = root->read(app).tabs;
    if (!tabs.empty() && tabs.front().read(app).diff_view) {
      const auto& model = tabs.front().read(app).diff_view.read(app).model;
      if (model)
        std::fprintf(stderr, "open-bench: the diff model holds %.1f MB\n",
                     double(model::memory_footprint(model->files)) / (1024.0 * 1024.0));
    }
  }
  const Heap heap = heap_mb();
  std::fprintf(stderr, "open-bench: %zu frames; memory now %.1f MB (heap in use %.1f MB, free but kept %.1f MB), peak %.1f MB\n",
               w.frames, resident_mb(), heap.used, heap.kept, peak_mb());
  for (fw::WindowHandle h : fw::windows()) h.update([](fw::Window& win) { win.close(); });
  return 0;
}
