// The text elements of the input: the single-line one (one shaped row that
// scrolls sideways to keep the caret inside) and the multi-line one (wrapped
// rows, measured from the text, that scroll to keep the caret's row visible).
// Both register the input's platform input handler and write what they laid
// out back into the input for hit tests, vertical moves and the input method.

#include <algorithm>
#include <cmath>
#include <memory>

#include "ui/color.h"
#include "text_input/input_handler.h"
#include "text_input/layout.h"
#include "text_input/text_input.h"

namespace text_input {

namespace {

// The accent colour of the palette: the caret, and the selection at 0.35 of its alpha.
constexpr std::size_t kAccent = 13;

fw::Quad filled(fw::Bounds b, fw::Hsla color) {
  fw::Quad q;
  q.bounds = b;
  q.background = color;
  return q;
}

fw::Hsla selection_color() { return ui::color(kAccent).opacity(0.35f); }

struct InputElement final : fw::Element {
  fw::Entity<TextInput> input;
  fw::TextStyle style;
  bool multiline = false;
  // The layout the last measurement made, with its width.
  std::optional<float> measured_width;
  fw::Size measured_size;
  std::vector<WrappedLineEntry> measured;
  // What prepaint hands to paint.
  fw::ShapedLine line;  // single-line
  std::size_t line_start = 0;  // the offset of `line` in the buffer
  float origin_x = 0, origin_y = 0, scroll = 0, row = 0;
  std::vector<fw::Quad> selection;
  std::optional<fw::Quad> caret;

  explicit InputElement(fw::Entity<TextInput> e) : input(std::move(e)) {}

  fw::LayoutId request_layout(fw::Window& window, fw::App& app) override {
    style = window.text_style();
    multiline = app.read(input).multiline;
    measured_width.reset();
    fw::LayoutStyle ls;
    ls.width = fw::Length::full();
    if (!multiline) {
      ls.height = fw::Length::px(row_height(style));
      return window.request_layout(ls, {});
    }
    fw::App* a = &app;
    return window.request_measured_layout(
        ls, [this, a](std::optional<float> kw, std::optional<float>, std::optional<float> aw, std::optional<float>) {
          // The layout engine may ask again for the same width within a frame.
          float width = kw ? *kw : aw ? *aw : -1;
          if (measured_width && *measured_width == width) return measured_size;
          measured_size = measure(kw, aw, style, a->read(input), &measured);
          measured_width = measured_size.width;
          return measured_size;
        });
  }

  void prepaint(fw::Bounds bounds, fw::Window&, fw::App& app) override {
    if (multiline) prepaint_multi(bounds, app);
    else prepaint_single(bounds, app);
  }

  void prepaint_single(fw::Bounds bounds, fw::App& app) {
    const TextInput& t = app.read(input);
    const std::string& shown = t.buffer.empty() ? t.placeholder : t.buffer;
    ByteRange sel = clamp_range(t.buffer, t.selection);
    std::size_t caret_offset = t.cursor_at_start ? sel.start : sel.end;
    // Only the part around the caret of a long text is shaped; positions
    // below are relative to that part's start.
    const ByteRange window = single_line_window(shown, caret_offset);
    line = fw::TextSystem::instance().shape_line(std::string_view(shown).substr(window.start, window.len()),
                                                 style.font_size, display_runs(t, style, window));
    line_start = window.start;
    auto local_x = [&](std::size_t offset) {
      return line.x_for_index(std::clamp(offset, window.start, window.end) - window.start);
    };
    float caret_x = local_x(caret_offset);
    float width = bounds.size.width;
    float s = t.scroll_x;
    // The scroll was measured from the last part's start: carry it over
    // when the part moved along the text.
    if (t.line_layout && t.line_offset != window.start) {
      if (window.start > t.line_offset && window.start - t.line_offset <= t.line_layout->len())
        s -= t.line_layout->x_for_index(window.start - t.line_offset);
      else if (window.start < t.line_offset && t.line_offset - window.start <= line.len())
        s += line.x_for_index(t.line_offset - window.start);
    }
    if (caret_x - s > width - 2) s = caret_x - width + 2;
    s = std::min(s, caret_x);
    s = std::clamp(s, 0.0f, std::max(0.0f, line.width() + 2 - width));
    scroll = std::max(s, 0.0f);
    origin_x = bounds.left() - scroll;
    selection.clear();
    caret.reset();
    if (sel.empty() || t.buffer.empty()) {
      caret = filled({{origin_x + caret_x, bounds.top()}, {1.5f, bounds.size.height}}, ui::color(kAccent));
    } else {
      float x0 = local_x(sel.start), x1 = local_x(sel.end);
      selection.push_back(filled({{origin_x + x0, bounds.top()}, {x1 - x0, bounds.size.height}}, selection_color()));
    }
  }

  void prepaint_multi(fw::Bounds bounds, fw::App& app) {
    row = row_height(style);
    std::vector<WrappedLineEntry> lines;
    float width = bounds.size.width;
    if (measured_width && std::abs(*measured_width - width) < 0.01f) {
      width = *measured_width;
      lines = std::move(measured);
    } else {
      lines = layout_lines(app.read(input), width, style);
    }
    input.update(app, [&](TextInput& t, fw::Context<TextInput>&) {
      std::swap(t.wrapped_lines, lines);
      recycle_lines(std::move(lines));
      t.wrapped_key = layout_key(t, width, style);
      t.line_height = row;
      ByteRange sel = clamp_range(t.buffer, t.selection);
      std::size_t caret_offset = t.cursor_at_start ? sel.start : sel.end;
      fw::Point caret_at = t.multiline_position(caret_offset).value_or(fw::Point{});
      float height = bounds.size.height;
      float s = t.scroll_y;
      if (s + height < caret_at.y + row) s = caret_at.y + row - height;
      s = std::min(s, caret_at.y);
      s = std::clamp(s, 0.0f, std::max(0.0f, t.content_height() - height));
      t.scroll_y = std::max(s, 0.0f);
      origin_y = bounds.top() - t.scroll_y;
      selection.clear();
      caret.reset();
      if (!sel.empty() && !t.buffer.empty()) {
        auto a = t.multiline_position(sel.start), b = t.multiline_position(sel.end);
        if (a && b) selection_quads(bounds, *a, *b);
      } else {
        caret = filled({{bounds.left() + caret_at.x, origin_y + caret_at.y}, {1.5f, row}}, ui::color(kAccent));
      }
    });
  }

  // The selection from a to b (caret positions relative to the text): a
  // partial first row, full rows between, a partial last row; only the rows
  // in view.
  void selection_quads(fw::Bounds bounds, fw::Point a, fw::Point b) {
    auto add = [&](float x0, float x1, float y) {
      float top = origin_y + y;
      if (top + row < bounds.top() || top > bounds.bottom()) return;
      selection.push_back(filled({{x0, top}, {x1 - x0, row}}, selection_color()));
    };
    float left = bounds.left(), right = bounds.right();
    if (std::abs(a.y - b.y) < 0.5f) {
      add(left + a.x, left + b.x, a.y);
      return;
    }
    add(left + a.x, right, a.y);
    // The first row between that is in view.
    float skip = std::max(1.0f, std::floor((bounds.top() - origin_y - a.y) / row));
    for (float y = a.y + skip * row; y < b.y - 0.5f && origin_y + y <= bounds.bottom(); y += row) add(left, right, y);
    add(left, left + b.x, b.y);
  }

  void paint(fw::Bounds bounds, fw::Window& window, fw::App& app) override {
    const TextInput& t = app.read(input);
    window.handle_input(t.focus_handle, std::make_shared<InputHandler>(input.downgrade(), bounds));
    // A release anywhere outside the input ends a drag selection.
    window.on_mouse_event<fw::MouseUpEvent>(
        [weak = input.downgrade(), bounds](const fw::MouseUpEvent& e, fw::DispatchPhase phase, fw::Window&,
                                           fw::App& a) {
          if (phase != fw::DispatchPhase::Capture || e.button != fw::MouseButton::Left || bounds.contains(e.position))
            return;
          weak.update(a, [](TextInput& ti, fw::Context<TextInput>&) { ti.drag_selecting = false; });
        });
    for (const auto& q : selection) window.paint_quad(q);
    bool focused = t.focus_handle.is_focused(window);
    if (multiline) {
      float y = origin_y;
      for (const auto& l : t.wrapped_lines) {
        float h = float(l.layout.row_count()) * row;
        if (y + h >= bounds.top() && y <= bounds.bottom()) l.layout.paint(window.painter(), {bounds.left(), y}, row);
        y += h;
      }
    } else {
      line.paint(window.painter(), {origin_x, bounds.top()}, row_height(style));
    }
    // While a menu takes the keys, typing never reaches the input.
    if (caret && focused && !window.menu_holds_keys()) window.paint_quad(*caret);
    input.update(app, [&](TextInput& ti, fw::Context<TextInput>&) {
      ti.text_bounds = bounds;
      if (!multiline) {
        ti.line_layout = line;
        ti.line_offset = line_start;
        ti.scroll_x = scroll;
      }
    });
  }
};

}  // namespace

fw::AnyElement text_element(const fw::Entity<TextInput>& input) { return fw::AnyElement(InputElement(input)); }

}  // namespace text_input
