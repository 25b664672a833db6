// vantrel-diff-bench: the diff pane alone in an offscreen window, on the diff
// between two revisions of a repository, drawn frame after frame. With
// VANTREL_BENCH_SCROLL set the pane scrolls by itself and its frame report
// lines go to standard error, exactly as in the app; the tool also prints how
// long the diff took to load and its first frame to draw, and at the end the
// process's peak memory (the diff model and the pane, over the tool's base).
// --png saves the first frame, or with --png-frame N the Nth frame after it
// (scrolled N steps under VANTREL_BENCH_SCROLL), drawn at --scale in the
// palette --palette, for comparing pixels before and after a change.
//
// Usage: vantrel-diff-bench REPO FROM TO [--split] [--seconds N] [--size WxH] [--font PX] [--scale S] [--palette N] [--png FILE [--png-frame N]]
//
//   VANTREL_BENCH_SCROLL=40 vantrel-diff-bench /tmp/scroll200k main feature --seconds 6

#include <QImage>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "assets/assets.h"
#include "diff/load.h"
#include "diff_view/diff_view.h"
#include "diff_view/element/element.h"
#include "framework/app.h"
#include "framework/screenshot.h"
#include "git/refs.h"
#include "git/runner.h"
#include "keymap/keymap.h"
#include "model/file_lists.h"
#include "state/settings.h"
#include "theme/theme.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

int usage_error(const std::string& message) {
  std::fprintf(stderr, "vantrel-diff-bench: %s\n", message.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return usage_error("usage: vantrel-diff-bench REPO FROM TO [--split] [--seconds N] [--size WxH] [--font PX] [--scale S] [--palette N] [--png FILE [--png-frame N]]");
  bool split = false;
  double seconds = 5;
  float width = 1400, height = 900, font = 13, scale = 1;
  int palette = -1;
  long png_frame = 0;
  std::string png;
  for (int i = 4; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--split") split = true;
    else if (a == "--seconds" && more) seconds = std::atof(argv[++i]);
    else if (a == "--font" && more) font = float(std::atof(argv[++i]));
    else if (a == "--png" && more) png = argv[++i];
    else if (a == "--png-frame" && more) png_frame = std::atol(argv[++i]);
    else if (a == "--scale" && more) scale = float(std::atof(argv[++i]));
    else if (a == "--palette" && more) palette = std::atoi(argv[++i]);
    else if (a == "--size" && more && std::sscanf(argv[++i], "%fx%f", &width, &height) == 2) {}
    else return usage_error("unknown argument: " + a);
  }
  if (scale <= 0 || png_frame < 0 || palette > int(theme::HighContrast)) return usage_error("argument out of range");
  if (palette >= 0) theme::set_current(std::uint8_t(palette));
  if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
  fw::App app(argc, argv);
  app.set_asset_source(std::make_shared<assets::Assets>());
  fw::use_deterministic_fonts();

  auto repo = git::Repo::open(argv[1]);
  if (!repo) return usage_error(repo.error().to_string());
  auto from = git::resolve_commit(*repo, argv[2]);
  auto to = git::resolve_commit(*repo, argv[3]);
  if (!from || !to) return usage_error("cannot resolve the revisions");

  const Clock::time_point opened = Clock::now();
  auto dm = std::make_shared<model::DiffModel>();
  const model::Sides sides{diff::SideSource::commit(*from), diff::SideSource::commit(*to)};
  diff::LoadParams p{*repo, sides.old_side, sides.new_side, 3, false, false, {}};
  const Result<void> loaded = diff::load(p, [&](std::size_t, diff::FileDiff f) {
    const std::uint64_t key = model::content_key(sides, f, 4);
    dm->files.push_back(std::make_shared<model::FileModel>(
        model::build_file_for_source(*repo, model::DiffSource::none(), std::move(f), key, 4, 3)));
  });
  if (!loaded) return usage_error("git diff failed");
  dm->total_lines = model::total_lines(dm->files);
  const double load_ms = ms_since(opened);

  state::Settings settings;
  settings.layout = split ? state::DiffLayout::Split : state::DiffLayout::Unified;
  settings.font_size = font;
  app.set_global(settings);
  keymap::install(app);
  fw::Entity<diff_view::DiffView> view;
  fw::WindowOptions options;
  options.show = false;
  options.size = {width, height};
  options.scale_factor = scale;
  fw::WindowHandle handle = fw::open_window(app, options, [&](fw::Window&, fw::App& a) {
    view = diff_view::new_diff_view(a);
    return fw::make_view(view);
  });
  fw::Window& window = *handle.get();
  view.update(app, [&](diff_view::DiffView& v, diff_view::Cx& cx) {
    diff_view::set_model(v, cx, dm, {}, false);
  });
  QImage first = window.render_to_image();
  const double first_frame_ms = ms_since(opened);
  std::fprintf(stderr, "diff-bench: %zu files, %llu lines; loaded in %.1f ms, first frame after %.1f ms\n",
               dm->files.size(), static_cast<unsigned long long>(dm->total_lines), load_ms, first_frame_ms);
  if (!png.empty() && png_frame == 0) (void)fw::save_png(first, png);

  // Frames for the given time; the element itself reports under the switch.
  const Clock::time_point start = Clock::now();
  std::size_t frames = 0;
  double worst = 0;
  while (ms_since(start) < seconds * 1000 || long(frames) < png_frame) {
    const Clock::time_point t = Clock::now();
    const QImage img = window.render_to_image();
    if (!png.empty() && long(frames) + 1 == png_frame) (void)fw::save_png(img, png);
    worst = std::max(worst, ms_since(t));
    ++frames;
    app.flush_effects();
  }
  const diff_view::element::LayoutCounts c = diff_view::element::last_layout_counts();
  std::fprintf(stderr, "diff-bench: %zu frames in %.1f s (whole frame worst %.2f ms); last frame %zu rows, %zu line sides\n",
               frames, seconds, worst, c.rows, c.lines);
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) == 0)
    std::fprintf(stderr, "diff-bench: peak memory %.1f MB\n", double(usage.ru_maxrss) / 1024.0);
  return 0;
}
