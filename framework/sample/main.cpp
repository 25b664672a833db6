// framework-sample: renders a sample window offscreen to a PNG: text and
// styled text, a text field with an input-method composition, a scrolled
// container, a tooltip and an anchored overlay.
//
// Usage: framework-sample [out.png] [--scale S]

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QInputMethodEvent>
#include <QWindow>
#include <cstdio>
#include <string>

#include "framework/app.h"
#include "framework/canvas.h"
#include "framework/div.h"
#include "framework/overlay.h"
#include "framework/screenshot.h"
#include "framework/text.h"
#include "framework/text_element.h"
#include "framework/window.h"

using namespace fw;

namespace {

// The sample's fixed dark colours, shared by the window and its tooltip.
Hsla bg() { return rgb(0x1e1f22); }
Hsla raised() { return rgb(0x2b2d31); }
Hsla border() { return rgb(0x4e5157); }
Hsla fg() { return rgb(0xdfe1e5); }
Hsla faint() { return rgb(0x8c9099); }
Hsla accent() { return rgb(0x5b8def); }

// A one-line field: value and composition in bytes, the platform side in UTF-16.
struct Field {
  // Six bytes but five UTF-16 units, because the accented letter takes two bytes and one unit.
  // Mixing up the two kinds of offset therefore shows at once.
  std::string value = "caf\xC3\xA9 ";
  // A byte offset into the value, here its end. It has to stay on a character boundary, as the
  // value is spliced at it.
  std::size_t caret = 6;
  // The half-open byte range of the text still being composed; empty when no composition is under
  // way.
  std::optional<std::pair<std::size_t, std::size_t>> composition;
};

// Connects the platform's input method to a Field. Ranges arriving from the platform are turned
// from UTF-16 into byte offsets before the value is touched, and ranges going back are turned the
// other way. It holds only the entity, so all editing state stays in the Field.
struct FieldInput : InputHandler {
  Entity<Field> field;
  explicit FieldInput(Entity<Field> f) : field(std::move(f)) {}
  const Field& f(App& app) { return field.read(app); }
  std::optional<std::pair<std::string, Range>> text_for_range(Range r, Window&, App& app) override {
    const auto& v = f(app).value;
    // For the initial value the range 0 to 4 becomes bytes 0 to 5, "café". The range returned is
    // computed back from those bytes, so it describes exactly the text that goes with it.
    std::size_t a = utf16_to_byte(v, r.start), b = utf16_to_byte(v, r.end);
    return std::pair{v.substr(a, b - a), Range{byte_to_utf16(v, a), byte_to_utf16(v, b)}};
  }
  std::optional<Selection> selected_text_range(Window&, App& app) override {
    std::size_t c = byte_to_utf16(f(app).value, f(app).caret);
    // The field has a caret but no selection, so both ends are the same offset: byte 6 of the
    // initial value is reported as 5.
    return Selection{{c, c}, false};
  }
  std::optional<Range> marked_text_range(Window&, App& app) override {
    const auto& fl = f(app);
    if (!fl.composition) return std::nullopt;
    return Range{byte_to_utf16(fl.value, fl.composition->first), byte_to_utf16(fl.value, fl.composition->second)};
  }
  // Ends the composition by dropping its mark only; the composed text stays in the value as
  // ordinary text.
  void unmark_text(Window&, App& app) override {
    field.update(app, [](Field& fl, Context<Field>&) { fl.composition.reset(); });
  }
  // Picks the bytes an edit replaces. A range named by the platform comes first, then the running
  // composition, and without either an empty range at the caret, which makes the edit an
  // insertion.
  std::pair<std::size_t, std::size_t> target(const Field& fl, std::optional<Range> r) {
    if (r) return {utf16_to_byte(fl.value, r->start), utf16_to_byte(fl.value, r->end)};
    if (fl.composition) return *fl.composition;
    return {fl.caret, fl.caret};
  }
  // Puts in final text: it replaces the target, moves the caret behind the new text and ends any
  // composition. With a composition at bytes 6 to 12 and no range given, those six bytes are what
  // the final text replaces.
  void replace_text_in_range(std::optional<Range> r, std::string_view text, Window&, App& app) override {
    field.update(app, [&](Field& fl, Context<Field>& cx) {
      auto [a, b] = target(fl, r);
      fl.value.replace(a, b - a, text);
      fl.caret = a + text.size();
      fl.composition.reset();
      // Reports the change of the entity so that what shows the field can be drawn again.
      cx.notify();
    });
  }
  // Puts in provisional text and marks it, so that the next call without a range replaces it
  // instead of adding to it. The caret goes to the end of the new text; the last range, which is
  // left unnamed, has no effect on it.
  void replace_and_mark_text_in_range(std::optional<Range> r, std::string_view text, std::optional<Range>, Window&,
                                      App& app) override {
    field.update(app, [&](Field& fl, Context<Field>& cx) {
      auto [a, b] = target(fl, r);
      fl.value.replace(a, b - a, text);
      // Empty text means the composition was emptied, which leaves no mark at all rather than a
      // mark of zero length.
      fl.composition = text.empty() ? std::nullopt : std::optional(std::pair{a, a + text.size()});
      fl.caret = a + text.size();
      cx.notify();
    });
  }
  std::optional<Bounds> bounds_for_range(Range, Window&, App&) override { return std::nullopt; }
  std::optional<std::size_t> character_index_for_point(Point, Window&, App&) override { return std::nullopt; }
};

struct Tip {
  std::string text, hint;
  // Lays out one row with the label followed by its hint in the fainter colour.
  AnyElement render(Window&, Context<Tip>&) {
    return div()
        .flex_row()
        .items_center()
        .gap(8)
        .mt(6)
        .p_y(4)
        .p_x(8)
        .rounded(6)
        .border(1)
        .border_color(border())
        .bg(raised())
        .text_size(12)
        .text_color(fg())
        .shadow({{hsla(0, 0, 0, 0.1f), {0, 4}, 6, -1}, {hsla(0, 0, 0, 0.1f), {0, 2}, 4, -2}})
        .child(text)
        .child(div().text_color(faint()).child(hint))
        .into_element();
  }
};

// The root view of the window. It keeps the handles that must outlast a frame, while the element
// tree is built anew on each render from the field's current state.
struct Sample {
  // Has to be set before the first render, which reads it; main does so while creating the entity.
  Entity<Field> field;
  // Ties two places together: the input handler is registered under this handle and the field's
  // box tracks it.
  FocusHandle focus = FocusHandle::create();
  // Shared by the file list, which scrolls through it, and the thumb, which reads its position
  // from it.
  ScrollHandle scroll;

  AnyElement render(Window& window, Context<Sample>& cx) {
    App& app = cx.app();
    // A fresh handler for each render loses nothing, since it carries no state besides the entity.
    auto input = std::make_shared<FieldInput>(field);
    window.handle_input(focus, input);
    const Field& fl = field.read(app);

    // The field's text: the composition underlined.
    std::vector<std::pair<ByteRange, HighlightStyle>> marks;
    if (fl.composition)
      marks.push_back({{fl.composition->first, fl.composition->second}, HighlightStyle{.underline = Underline{}}});
    // The drawing callbacks receive copies of the value and caret, so they do not depend on a
    // reference into the entity when they run.
    std::string value = fl.value;
    std::size_t caret = fl.caret;
    // The canvas works in two steps. The first callback shapes the line and finds the caret's x
    // position, and the second receives that pair and paints it, so the text is shaped once and
    // the caret fits the painted glyphs.
    auto field_text = canvas(
        [value, caret, marks](Bounds, Window& w, App&) {
          // Splits the text into runs at the marks, so that the composed part can carry its
          // underline.
          auto runs = runs_with_highlights(value, w.text_style(), marks);
          ShapedLine line = TextSystem::instance().shape_line(value, w.text_style().font_size, runs);
          return std::pair{line, line.x_for_index(caret)};
        },
        [](Bounds b, std::pair<ShapedLine, float>& s, Window& w, App&) {
          // Rounded in the same way as the height given to this canvas below, so that line and
          // caret fill it exactly.
          float lh = std::round(w.line_height());
          s.first.paint(w.painter(), b.origin, lh);
          // The caret is a bar 1.5 pixels wide and one line high, placed at the measured offset
          // from the left edge.
          w.paint_quad(Quad{{{b.left() + s.second, b.top()}, {1.5f, lh}}, {}, accent(), {}, {}});
        });

    std::vector<AnyElement> rows;
    for (int i = 0; i < 30; ++i) {
      // Thirty rows of 22 pixels need 660, more than the window's height of 420, so the list has
      // something to scroll. Without flex_shrink_0 the rows could be squeezed to fit instead. The
      // index makes each id distinct, and the highlight covers the four bytes of "src/".
      rows.push_back(div()
                         .id(ElementId("row", std::uint64_t(i)))
                         .flex_shrink_0()
                         .h_px(22)
                         .p_x(8)
                         .flex_row()
                         .items_center()
                         .rounded(4)
                         .when(i == 7, [](Div&& d) -> Div&& { return std::move(d).bg(hsla(0.6f, 0.7f, 0.6f, 0.25f)); })
                         .child(styled_text("src/file_" + std::to_string(i) + ".cpp")
                                    .with_highlights({{{0, 4}, HighlightStyle{.color = faint()}}}))
                         .into_element());
    }

    // A column of a title bar with fixed height and a body that takes the rest. The minimum height
    // of zero on the body and on the list lets them be smaller than their contents, which is what
    // makes the list scroll rather than push the layout taller. The menu is deferred so that it is
    // drawn over its surroundings.
    return div()
        .size_full()
        .flex_col()
        .bg(bg())
        .text_color(fg())
        .text_size(13)
        .child(div()  // title bar
                   .h_px(36)
                   .flex_shrink_0()
                   .flex_row()
                   .items_center()
                   .p_x(12)
                   .gap(8)
                   .border_b(1)
                   .border_color(border())
                   .window_control_area(WindowControlArea::Drag)
                   .child(div().font_weight(FontWeight::Bold).child("Sample window"))
                   .child(div().flex_1())
                   .child(div()
                              .id("minimize")
                              .size_px(24)
                              .rounded(4)
                              .hover(StyleRefinement{.background = raised()})
                              .window_control_area(WindowControlArea::Minimize))
                   .child(div()
                              .id("close")
                              .size_px(24)
                              .rounded(4)
                              .bg(rgb(0xc42b1c))
                              .window_control_area(WindowControlArea::Close)
                              .tooltip([](Window&, App& a) {
                                // The tooltip's view is created when this callback is called, not
                                // while the title bar is being built.
                                return make_view(a.new_entity<Tip>([](Context<Tip>&) { return Tip{"Close", "Ctrl+W"}; }));
                              })))
        .child(div()
                   .flex_1()
                   .min_h(Length::px(0))
                   .flex_row()
                   .gap(16)
                   .p(16)
                   .child(div()  // left column: text and the field
                              .flex_1()
                              .flex_col()
                              .gap(10)
                              .child(div().text_size(18).font_weight(FontWeight::Bold).child("Review \xE2\x9C\x93"))
                              .child(div().text_color(faint()).child(
                                  "Wrapped text: the quick brown fox jumps over the lazy dog, then comes back "
                                  "for another look at the diff \xF0\x9F\x98\x80."))
                              .child(div().w_px(200).text_ellipsis().child(
                                  "A long line that does not fit and is cut at the end"))
                              .child(div().w_px(200).truncate(Truncate::Middle).child(
                                  "src/very/long/path/to/some/deeply/nested/file.cpp"))
                              .child(div()
                                         .id("field")
                                         .track_focus(focus)
                                         .key_context("TextInput")
                                         .h_px(30)
                                         .p_x(8)
                                         .flex_row()
                                         .items_center()
                                         .rounded(6)
                                         .border(1)
                                         .border_color(accent())
                                         .bg(raised())
                                         .child(std::move(field_text).w_full().h_px(std::round(window.line_height()))))
                              .child(div()
                                         .relative()
                                         .child(div()
                                                    .id("menu-button")
                                                    .p_x(10)
                                                    .p_y(4)
                                                    .rounded(6)
                                                    .bg(accent())
                                                    .text_color(Hsla::white())
                                                    .child("Sync \xE2\x96\xBE"))
                                         .child(deferred(anchored().offset({0, 30}).child(
                                                             div()
                                                                 .w_px(180)
                                                                 .p(4)
                                                                 .flex_col()
                                                                 .rounded(8)
                                                                 .border(1)
                                                                 .border_color(border())
                                                                 .bg(raised())
                                                                 .shadow({{hsla(0, 0, 0, 0.3f), {0, 6}, 12, 0}})
                                                                 .child(div().p_x(8).p_y(4).rounded(4).bg(rgba(0x5b8def40)).child("Fetch"))
                                                                 .child(div().p_x(8).p_y(4).child("Pull"))
                                                                 .child(div().p_x(8).p_y(4).text_color(faint()).child("Push"))))
                                                    .priority(1))))
                   .child(div()  // right column: a scrolled list
                              .w_px(260)
                              .flex_col()
                              .rounded(8)
                              .border(1)
                              .border_color(border())
                              .relative()
                              .child(div()
                                         .id("files")
                                         .flex_1()
                                         .min_h(Length::px(0))
                                         .flex_col()
                                         .p(4)
                                         .overflow_y_scroll()
                                         .track_scroll(scroll)
                                         .children(std::move(rows)))
                              .child(div()  // a scrollbar thumb for the handle
                                         .absolute()
                                         .top_px(0)
                                         .right_px(0)
                                         .w_px(8)
                                         .h_full()
                                         .child(canvas(
                                             [s = scroll](Bounds b, Window&, App&) {
                                               // Here v is the visible height and c the furthest
                                               // the list can scroll, so the content is v + c high.
                                               float v = s.bounds().size.height, c = s.max_offset().height;
                                               // Without a visible area, or with half a pixel or
                                               // less to scroll, there is no thumb. This also keeps
                                               // the divisions below away from zero.
                                               if (v <= 0 || c <= 0.5f) return Bounds{};
                                               // The thumb takes the same share of the track as the
                                               // visible part takes of the content, but at least 24
                                               // pixels and never more than the track. With v = 300
                                               // and c = 300 it is 300 * 300 / 600 = 150 long.
                                               float len = std::min(v, std::max(v * v / (v + c), 24.0f));
                                               // The offset is negative when scrolled down, hence
                                               // the sign. An offset of -150 with c = 300 gives
                                               // 0.5, and the clamp keeps the thumb inside its
                                               // track if the offset runs past an end.
                                               float f = std::clamp(-s.offset().y / c, 0.0f, 1.0f);
                                               // The thumb's top moves only over the track left
                                               // free by its length: for the same numbers 0.5 *
                                               // (300 - 150) = 75. It is 4 pixels wide and leaves 3
                                               // free at the right edge.
                                               return Bounds{{b.right() - 7, b.top() + f * (v - len)}, {4, len}};
                                             },
                                             [](Bounds, Bounds& thumb, Window& w, App&) {
                                               // Empty bounds are the first callback's sign that
                                               // there is nothing to scroll.
                                               if (!thumb.empty())
                                                 w.paint_quad(Quad{thumb, Corners::all(2), rgba(0xdfe1e559), {}, {}});
                                             })
                                                    .size_full()))))
        .into_element();
  }
};

}  // namespace

// Drives the window through a fixed series of states and saves the last one. The renders in
// between matter: the focus, the composition, the scrolling and the pointer each act on a window
// that has been laid out in its current state.
int main(int argc, char** argv) {
  std::string out = "framework-sample.png";
  float scale = 1;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // The option's value is consumed together with it, so it is not taken for the output path. For
    // "a.png --scale 2" the path is a.png and the scale 2; of several paths the last one counts.
    if (a == "--scale" && i + 1 < argc) scale = std::stof(argv[++i]);
    else out = a;
  }
  // Qt reads this variable when the application object is built, so it has to be set before that.
  // A platform chosen by the caller is kept, and offscreen is used only when none is.
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
  App app(argc, argv);
  // A missing font is reported but does not stop the run; the picture then depends on the fonts of
  // the machine.
  if (!use_deterministic_fonts()) std::fprintf(stderr, "JetBrains Mono not found; using the system font\n");

  auto field = app.new_entity<Field>([](Context<Field>&) { return Field{}; });
  // The field is created first because the sample holds on to it and reads it from its first
  // render.
  auto sample = app.new_entity<Sample>([&](Context<Sample>&) { Sample s; s.field = field; return s; });
  WindowOptions o;
  o.size = {760, 420};
  o.show = false;
  o.scale_factor = scale;
  Window window(app, o, [sample](Window&, App&) { return make_view(sample); });
  window.render_to_image();

  // Focus the field and compose through the input method.
  sample.read(app).focus.focus(window);
  // Draws a frame with the field focused before the input method's event arrives.
  window.render_to_image();
  {
    // The first argument is text still being composed, not text to commit. Its two characters take
    // three bytes each, so inserting them at caret 6 gives a composition of bytes 6 to 12 and a
    // caret at 12.
    QInputMethodEvent e(QString::fromUtf8("\xE3\x81\x8B\xE3\x82\x93"), {});  // "かん" being composed
    QCoreApplication::sendEvent(window.qwindow(), &e);
  }
  // Scroll the list and rest the pointer on the close button for its tooltip.
  window.render_to_image();
  // The point lies in the file list, whose column spans x from 484 to 744 inside the 16-pixel
  // padding. The delta moves the list down by 120 pixels, about five and a half rows.
  window.handle_scroll_wheel({{600, 200}, ScrollDelta::px({0, -120}), {}});
  // The close button is 24 pixels wide and ends 12 short of the right edge, so it spans x from 724
  // to 748, and y 18 is the middle of the 36-pixel title bar.
  window.handle_mouse_move({{740, 18}, std::nullopt, {}});
  window.render_to_image();
  QElapsedTimer t;
  // The tooltip needs the pointer to rest for a while. Processing events during the wait, instead
  // of sleeping, lets timers fire in the meantime.
  t.start();
  while (t.elapsed() < 700) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  QImage img = window.render_to_image();
  // A picture that cannot be written is reported on stderr and makes the program end with 1, so a
  // calling script can notice it.
  if (auto r = save_png(img, out); !r) {
    std::fprintf(stderr, "%s\n", r.error().message().c_str());
    return 1;
  }
  std::printf("%s (%dx%d)\n", out.c_str(), img.width(), img.height());
  return 0;
}
