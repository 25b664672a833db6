// A box whose whole area a child paints opaquely leaves out its own
// background and border: the picture stays the same, and the box still
// paints wherever the child might let it show.

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/canvas.h"
#include "framework/div.h"
#include "framework/window.h"

namespace fw {
namespace {

struct Probe {
  std::function<AnyElement()> build;
  AnyElement render(Window&, Context<Probe>&) { return build(); }
};

QImage draw(App& app, std::function<AnyElement()> build, float scale, std::optional<Point> mouse = std::nullopt) {
  auto probe = app.new_entity<Probe>([&](Context<Probe>&) { return Probe{std::move(build)}; });
  WindowOptions o;
  o.size = {100, 60};
  o.show = false;
  o.scale_factor = scale;
  Window window(app, o, [probe](Window&, App&) { return make_view(probe); });
  (void)window.render_to_image();
  if (mouse) window.handle_mouse_move({*mouse, std::nullopt, {}});
  return window.render_to_image();
}

// A canvas over the whole of its parent. An honest one paints opaque green;
// a lying one says it is opaque but paints translucent white, so whatever its
// parent paints beneath shows through it.
// `over_border`: placed 3 px out over its parent's border.
AnyElement filler(bool claims_opaque, bool honest, bool visible = true, bool over_border = false) {
  auto c = canvas([](Bounds, Window&, App&) { return 0; },
                  [honest](Bounds b, int&, Window& w, App&) {
                    w.painter().fillRect(QRectF(b.left(), b.top(), b.size.width, b.size.height),
                                         honest ? QColor(0, 160, 0) : QColor(255, 255, 255, 128));
                  })
               .visible(visible);
  if (over_border) c = std::move(c).absolute().inset(-3);
  else c = std::move(c).size_full();
  if (claims_opaque) c = std::move(c).opaque();
  return std::move(c).into_element();
}

struct Case {
  std::string name;
  std::function<AnyElement(AnyElement)> around;  // the boxes around the canvas
  bool over_border;
  bool box_left_out;
};

TEST(OpaqueCover, ABoxUnderAnOpaqueChildIsLeftOutAndThePictureStaysTheSame) {
  App app;
  const auto red = [](Div d) { return std::move(d).bg(rgb(0xff0000)); };
  const auto bordered = [&](Div d) { return red(std::move(d)).border(3).border_color(rgb(0x0000ff)); };
  const std::vector<Case> cases = {
      {"a box with a background",
       [&](AnyElement c) { return red(div().size_full()).child(std::move(c)).into_element(); }, false, true},
      {"two boxes, the outer one with the background",
       [&](AnyElement c) { return red(div().size_full()).child(div().size_full().child(std::move(c))).into_element(); },
       false, true},
      {"a bordered box the child spreads over",
       [&](AnyElement c) { return bordered(div().size_full()).child(std::move(c)).into_element(); }, true, true},
      {"a bordered box: the border shows around the child",
       [&](AnyElement c) { return bordered(div().size_full()).child(std::move(c)).into_element(); }, false, false},
      {"a child smaller than the box",
       [&](AnyElement c) { return red(div().size_full()).p(5).child(std::move(c)).into_element(); }, false, false},
      {"a box at half opacity",
       [&](AnyElement c) { return red(div().size_full()).opacity(0.5f).child(std::move(c)).into_element(); }, false,
       false},
      {"a box inside one at half opacity",
       [&](AnyElement c) {
         return div().size_full().opacity(0.5f).child(red(div().size_full()).child(std::move(c))).into_element();
       },
       false, false},
      {"a clipping box keeps its border from the child",
       [&](AnyElement c) { return bordered(div().size_full()).overflow_hidden().child(std::move(c)).into_element(); },
       true, false},
  };
  for (float scale : {1.0f, 2.0f}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + " at " + std::to_string(int(scale)) + "x");
      const QImage plain = draw(app, [&] { return c.around(filler(false, true, true, c.over_border)); }, scale);
      const QImage opaque = draw(app, [&] { return c.around(filler(true, true, true, c.over_border)); }, scale);
      EXPECT_EQ(plain, opaque) << "the picture changed";
      // The lying canvas shows whether the box painted beneath it.
      const QImage painted = draw(app, [&] { return c.around(filler(false, false, true, c.over_border)); }, scale);
      const QImage lied_to = draw(app, [&] { return c.around(filler(true, false, true, c.over_border)); }, scale);
      EXPECT_EQ(painted != lied_to, c.box_left_out);
    }
  }
  // A hidden canvas covers nothing.
  const QImage hidden = draw(app, [&] { return red(div().size_full()).child(filler(true, false, false)).into_element(); }, 1);
  EXPECT_EQ(hidden.pixel(50, 30), qRgb(255, 0, 0));
}

TEST(OpaqueCover, AChildBoxIsOpaqueByTheBackgroundItPaintsThisFrame) {
  App app;
  // The inner box is opaque green, but translucent white while hovered: then
  // the outer box's red must be painted beneath it.
  const auto tree = [] {
    return div()
        .size_full()
        .bg(rgb(0xff0000))
        .child(div()
                   .size_full()
                   .bg(rgb(0x00a000))
                   .hover(StyleRefinement{.background = rgba(0xffffff80)}))
        .into_element();
  };
  const QImage still = draw(app, tree, 1);
  EXPECT_EQ(still.pixel(50, 30), qRgb(0, 160, 0));
  const QImage hovered = draw(app, tree, 1, Point{50, 30});
  const QRgb p = hovered.pixel(50, 30);
  EXPECT_EQ(qAlpha(p), 255) << "the outer box was left out";
  EXPECT_EQ(qRed(p), 255);
  EXPECT_NEAR(qGreen(p), 128, 2);
}

}  // namespace
}  // namespace fw
