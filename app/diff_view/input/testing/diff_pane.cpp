/*
 * Drives a diff view inside a hidden window, so that tests act through the window's own event
 * path. open() has to run first, because it creates the view, the window and the subscription that
 * the other methods use. Fixed geometry makes positions predictable: row_y() and text_x() turn a
 * line and column into a window point, which the mouse methods then send. Input is sent after a
 * fresh frame and its effects are flushed. What the view emits collects in one event list, which
 * flashes() and jobs() filter.
 */
#include "diff_view/input/testing/diff_pane.h"

#include <QImage>

#include "framework/screenshot.h"
#include "diff_view/staging/testing/worktree_review.h"
#include "keymap/keymap.h"
#include "state/settings.h"
#include "testing/run_until.h"

namespace staging_testing {

using namespace diff_view;

// The subscription goes first, so nothing is appended to the event list while the windows close. A
// test that never called open() has no window to close.
void DiffPane::TearDown() {
  subscription = fw::Subscription();
  if (handle.get()) app_testing::close_windows(app);
}

namespace {

void lay_out(DiffView& v) {
  LayoutGeometry g;
  g.kind = v.layout == state::DiffLayout::Split ? LayoutGeometry::Kind::Split : LayoutGeometry::Kind::Unified;
  g.bounds = fw::Bounds{{0, 0}, {1000, 600}};
  // Two equal columns with 12 px between them: (1000 - 12) / 2 = 494.
  g.split_width = (1000 - 12) / 2.0f;
  g.text_offset = DiffPane::TEXT_X;
  g.hit_top = 0;
  v.layout_geometry = g;
  v.metrics = line_paint::CellMetrics{13, DiffPane::ROW, DiffPane::CELL, 2 * DiffPane::CELL};
  v.viewport = fw::Size{1000, 600};
}

}  // namespace

void DiffPane::open(std::shared_ptr<const model::DiffModel> model, state::DiffLayout layout) {
  state::Settings s;
  s.layout = layout;
  app.set_global(s);
  keymap::install(app);
  view = new_diff_view(app);
  fw::WindowOptions options;
  options.show = false;
  options.size = {1000, 600};
  options.scale_factor = 1;
  handle = fw::open_window(app, options, [this](fw::Window&, fw::App&) { return fw::make_view(view); });
  subscription = app.subscribe<DiffViewEvent>(
      view, [this](const fw::Entity<DiffView>&, const DiffViewEvent& e, fw::App&) { events.push_back(e); });
  view.update(app, [&](DiffView& v, Cx& cx) {
    // The geometry is set before the model goes in and again afterwards, so the view ends up with
    // these values whatever set_model does to them.
    lay_out(v);
    set_model(v, cx, std::move(model), {}, false);
    lay_out(v);
  });
  frame();
  window().focus(state().focus_handle);
  // Events emitted while opening are dropped, so a test sees just those its own actions cause.
  clear_events();
}

void DiffPane::reload(const testing_support::TempRepo& r, bool keep_position) {
  auto model = load_worktree(r);
  // Events collected before a reload stay in the list; a test that wants just the later ones
  // clears it first.
  view.update(app, [&](DiffView& v, Cx& cx) {
    set_model(v, cx, std::move(model), {}, keep_position);
    lay_out(v);
  });
  frame();
}

void DiffPane::frame() { (void)fw::render_window(window()); }

void DiffPane::key(std::string_view stroke) {
  frame();
  window().handle_key_down(fw::KeyDownEvent{*fw::Keystroke::parse(stroke)});
  app.flush_effects();
}

float DiffPane::row_y(std::size_t file, std::uint32_t line, int side) {
  const DiffView& v = state();
  const DiffRows& rows = *v.rows;
  for (std::size_t i = 0; i < rows.rows.size(); ++i) {
    const DiffRow& r = rows.rows[i];
    if (r.a != file) continue;
    const bool hit = side < 0 ? r.kind == RowKind::UnifiedLine && r.b == line
                              : r.kind == RowKind::SplitLine && (side == 0 ? r.b : r.c) == line;
    // Rows are placed in content coordinates, so the scroll offset comes off: a 20 px row at top
    // 40, scrolled by 10, gives y = 40.
    if (hit) return static_cast<float>(rows.tops[i] - v.scroll_y + rows.height(i) / 2);
  }
  ADD_FAILURE() << "no row for line " << line << " of file " << file;
  return 0;
}

float DiffPane::text_x(std::uint32_t column, int side) const {
  // The geometry the diff element stored at its last layout.
  const DiffView& v = view.read(app);
  const LayoutGeometry& g = v.layout_geometry;
  const float cell = v.metrics ? v.metrics->cell_width : CELL;
  // Counts one cell per byte, so it fits text whose characters are one byte and one cell wide. The
  // extra pixel lands just inside the cell: column 3 gives 80 + 24 + 1 = 105.
  float x = g.bounds.left() + g.text_offset + cell * float(column) + 1;
  if (side == 1) x += g.split_width;
  return x;
}

// Presses, moves and releases go through the window's own event path, to
// the listeners the diff element registered in its last paint.
void DiffPane::press(fw::Point p, int clicks, bool shift) {
  // The window counts the clicks: the ones before this press come first.
  for (int i = 1; i < clicks; ++i) {
    // The recursion is one level deep, since a single click skips this loop. A triple click sends
    // two full clicks, then a press with count 3 that stays held.
    press(p, 1, shift);
    release(p);
  }
  frame();
  fw::Modifiers mods;
  mods.shift = shift;
  window().handle_mouse_move({p, std::nullopt, mods});
  window().handle_mouse_down({fw::MouseButton::Left, p, mods, clicks, false});
  app.flush_effects();
}

void DiffPane::move(fw::Point p, bool held) {
  frame();
  window().handle_mouse_move({p, held ? std::optional(fw::MouseButton::Left) : std::nullopt, {}});
  app.flush_effects();
}

void DiffPane::release(fw::Point p) {
  frame();
  window().handle_mouse_up({fw::MouseButton::Left, p, {}, 1});
  app.flush_effects();
  frame();
}

void DiffPane::click(fw::Point p, int clicks, bool shift) {
  press(p, clicks, shift);
  release(p);
}

std::vector<std::string> DiffPane::flashes() const {
  std::vector<std::string> out;
  for (const auto& e : events)
    if (const auto* f = std::get_if<DiffViewEvent::Flash>(&e.value)) out.push_back(f->text.str());
  return out;
}

std::vector<stage::StagingJob::Request> DiffPane::jobs() const {
  std::vector<stage::StagingJob::Request> out;
  for (const auto& e : events)
    if (const auto* s = std::get_if<DiffViewEvent::StageOrDiscard>(&e.value)) out.push_back(s->job);
  return out;
}

std::uint32_t line_of(const model::DiffModel& m, std::size_t file, std::string_view text) {
  const auto& f = *m.files[file];
  for (std::size_t i = 0; i < f.lines.size(); ++i)
    if (model::stored_text(f, i) == text) return static_cast<std::uint32_t>(i);
  ADD_FAILURE() << "no line " << text;
  return 0;
}

}  // namespace staging_testing
