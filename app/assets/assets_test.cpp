/*
 * Checks the embedded icons, fonts and catalogue, both as stored bytes and as drawn pixels. ICONS
 * is the reference list: one test compares it with the embedded icons and renders each with
 * QSvgRenderer, another draws the whole list through the framework and measures each cell. The
 * other tests cover the font files and the paths that must find nothing. Adding or removing an
 * icon file means editing ICONS too, or the set comparison fails.
 */
#include "assets/assets.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <set>

#include "assets/embedded.h"
#include "framework/div.h"
#include "framework/platform_services.h"
#include "framework/screenshot.h"
#include "framework/svg.h"
#include "framework/window.h"

namespace {

// Views the bytes as characters without copying, so the result is valid as long as the span's
// memory is.
std::string_view text(std::span<const std::byte> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Every icon path the views draw.
const std::vector<std::string> ICONS = {
    "window-close", "window-restore", "window-maximize", "window-minimize", "sidebar",      "arrow-up",
    "arrow-down",   "branch",         "tag",             "sync",            "unfold-down",  "unfold-up",
    "unfold",       "collapse-all",   "expand-all",      "chevron-down",    "close",        "plus",
    "settings",     "diff-split",     "diff-unified",    "chevron-right"};

TEST(Assets, ServesEveryIconByItsExactPath) {
  fw::App app;
  assets::Assets source;
  auto names = assets::icon_names();
  // Compared as sets, so the order of neither list matters; an icon embedded but not listed fails
  // just as a listed one that is not embedded.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), std::set<std::string>(ICONS.begin(), ICONS.end()));
  for (const auto& name : ICONS) {
    auto bytes = source.load("icons/" + name + ".svg").value();
    ASSERT_TRUE(bytes) << name;
    auto svg = text(*bytes);
    // One line of SVG, ending with a line feed.
    EXPECT_TRUE(svg.starts_with("<svg ")) << name;
    EXPECT_TRUE(svg.ends_with("</svg>\n")) << name;
    // When the first line feed is also the last character, the document is a single line.
    EXPECT_EQ(svg.find('\n'), svg.size() - 1) << name;
    bool window = name.starts_with("window-");
    EXPECT_NE(svg.find(window ? "viewBox=\"0 0 12 12\"" : "viewBox=\"0 0 16 16\""), std::string_view::npos) << name;
    // The same bytes by name, and the stored document itself (no copy).
    auto by_name = assets::icon(name);
    ASSERT_TRUE(by_name);
    EXPECT_EQ(by_name->data(), bytes->data());
    // It renders: some pixels are drawn.
    QSvgRenderer renderer(QByteArray(svg.data(), static_cast<qsizetype>(svg.size())));
    ASSERT_TRUE(renderer.isValid()) << name;
    QImage image(32, 32, QImage::Format_ARGB32);
    // The image has to start out transparent, because the loop below counts a pixel as drawn when
    // its alpha is above zero.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    int inked = 0;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) inked += qAlpha(image.pixel(x, y)) > 0;
    EXPECT_GT(inked, 20) << name;
  }
}

// The view for the drawing test. Its padding of 4, icon size of 16 and gap of 8 fix the positions
// that test computes, where icon i starts at 4 + i * 24, so the numbers have to change in both
// places together.
struct Strip {
  fw::AnyElement render(fw::Window&, fw::Context<Strip>&) {
    std::vector<fw::Svg> icons;
    for (const auto& name : ICONS) icons.push_back(fw::svg().path("icons/" + name + ".svg").size_px(16));
    return fw::div()
        .size_full()
        .flex_row()
        .bg(fw::rgb(0x16181d))
        .text_color(fw::rgb(0xd4d7dd))
        .p(4)
        .gap(8)
        .children(std::move(icons))
        .into_element();
  }
};

// Draws every icon through the framework, as the views do, at scale 1 and 2.
// VANTREL_SCREENSHOT_DIR names a folder for the pictures.
TEST(Assets, IconsDrawThroughTheFrameworkAtBothScales) {
  fw::App app;
  app.set_asset_source(std::make_shared<assets::Assets>());
  auto strip = app.new_entity<Strip>([](fw::Context<Strip>&) { return Strip{}; });
  for (float scale : {1.0f, 2.0f}) {
    // The 8 is the padding on both sides, and each icon takes 16 plus a gap of 8. For the 22 icons
    // that makes 8 + 22 * 24 = 536, with one spare gap after the last.
    const float width = 8 + ICONS.size() * 24.0f;
    QImage img = fw::render_view(app, {{width, 24}, scale, 2}, [strip](fw::Window&, fw::App&) { return fw::make_view(strip); });
    ASSERT_EQ(img.width(), static_cast<int>(width * scale));
    if (const char* dir = std::getenv("VANTREL_SCREENSHOT_DIR")) {
      ASSERT_TRUE(fw::save_png(img, std::string(dir) + "/icons@" + std::to_string(int(scale)) + "x.png"));
    }
    for (std::size_t i = 0; i < ICONS.size(); ++i) {
      // Each icon's 16 px cell holds strokes in the text colour.
      int x0 = static_cast<int>((4 + i * 24) * scale), y0 = static_cast<int>(4 * scale);
      // The threshold of 120 lies between the two colours of the strip: the background 0x16181d
      // has a grey value of 24, the text colour 0xd4d7dd one of 214.
      int lit = 0;
      for (int y = y0; y < y0 + 16 * scale; ++y)
        for (int x = x0; x < x0 + 16 * scale; ++x) lit += qGray(img.pixel(x, y)) > 120;
      EXPECT_GT(lit, 6 * scale * scale) << ICONS[i] << " at " << scale;
    }
  }
}

TEST(Assets, OtherPathsGiveNothing) {
  assets::Assets source;
  for (const char* path : {"icons/Branch.svg", "icons\\branch.svg", "branch.svg", "icons/branch", "icons/",
                           "en-US/vantrel-app.ftl", "fonts/JetBrainsMono-Regular.ttf", ""}) {
    auto r = source.load(path);
    // An unknown path is a success that holds no bytes, so the result and its content are checked
    // separately.
    ASSERT_TRUE(r) << path;
    EXPECT_FALSE(*r) << path;
  }
  for (const char* folder : {"icons", "", "icons/"}) EXPECT_TRUE(source.list(folder).value().empty());
  EXPECT_FALSE(assets::icon("nope"));
  // The slash makes icon() give up before the name is joined to the folder, so the ".." part is
  // not looked up.
  EXPECT_FALSE(assets::icon("../en-US/vantrel-app"));
}

TEST(Assets, FontsAreTheRegularAndBoldTrueTypeFiles) {
  auto fonts = assets::fonts();
  ASSERT_EQ(fonts.size(), 2u);
  for (const auto& f : fonts) {
    // Besides ruling out a stub, the size check keeps subspan(0, 4) below within range.
    ASSERT_GT(f.size(), 100000u);
    // The TrueType version tag.
    EXPECT_EQ(text(f.subspan(0, 4)), std::string_view("\0\1\0\0", 4));
  }
  EXPECT_NE(fonts[0].data(), fonts[1].data());
  fw::App app;
  auto families = fw::add_fonts(fonts);
  ASSERT_TRUE(families) << families.error().to_string();
  // Both files have to register under one family name, the one the views ask for.
  EXPECT_EQ(*families, std::vector<std::string>{std::string(assets::MONO_FAMILY)});
}

TEST(Assets, EmbeddedFilesAreFoundByExactPathOnly) {
  EXPECT_TRUE(assets::embedded("en-US/vantrel-app.ftl"));
  EXPECT_FALSE(assets::embedded("en-US\\vantrel-app.ftl"));
  EXPECT_FALSE(assets::embedded("EN-US/vantrel-app.ftl"));
  std::set<std::string_view> paths;
  // insert() reports false for a path already in the set, so a duplicate entry fails and is named.
  for (const auto& f : assets::embedded_files()) EXPECT_TRUE(paths.insert(f.path).second) << f.path;
}

}  // namespace
