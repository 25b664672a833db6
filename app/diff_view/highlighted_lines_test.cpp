// Syntax colours end to end: a real repository's changed files loaded with the
// highlighter as the contents loader's callback, their lines painted with the
// spans of their column, and the colours read back from rendered pictures.

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "diff_view/mono_font.h"
#include "diff_view/painted_line.h"
#include "framework/canvas.h"
#include "framework/div.h"
#include "framework/platform_services.h"
#include "framework/screenshot.h"
#include "highlight/spans.h"
#include "testing/highlighted_review.h"
#include "testing/temp_repo.h"
#include "theme/theme.h"
#include "ui/color.h"

namespace diff_view::line_paint {
namespace {

using highlight::RowColumn;

// One word whose colour is checked: the file, the line's number on its side
// (old for a removed line), the word, and the capture name that colours it
// (empty: no capture, the text colour).
struct Expect {
  std::string path;
  bool new_side;
  std::uint32_t number;
  std::string word;
  std::string capture;
};

const std::vector<Expect>& expectations() {
  static const std::vector<Expect> e = {
      {"src/main.cpp", false, 2, "return", "keyword"},  // removed line: old side's spans
      {"src/main.cpp", false, 2, "0", "number"},
      {"src/main.cpp", true, 3, "int", "type"},
      {"src/main.cpp", true, 3, "42", "number"},       // after a tab expanded to four spaces
      {"src/main.cpp", true, 3, "// answer", "comment"},
      {"src/main.cpp", true, 4, "return", "keyword"},
      {"tool.py", true, 1, "def", "keyword"},  // context line
      {"tool.py", true, 2, "return", "keyword"},
      {"tool.py", true, 2, "# circle", "comment"},
      {"lib.rs", true, 1, "fn", "keyword"},
      {"lib.rs", true, 2, "let", "keyword"},
      {"lib.rs", true, 2, "\"hi\"", "string"},
      {"lib.rs", true, 2, "x", ""},  // an identifier the grammar leaves plain
      {"app.js", true, 2, "const", "keyword"},
      {"app.js", true, 2, "'hi'", "string"},
      {"app.js", true, 3, "return", "keyword"},
      {"README.md", true, 1, "Title", "text.title"},
      {"README.md", true, 4, "def", "keyword"},  // inside a python fence
      {"README.md", true, 5, "return", "keyword"},
  };
  return e;
}

struct Loaded {
  testing_support::TempRepo repo;
  model::DiffModel model;
};

// Commits a base of five files in four languages and Markdown, changes each in
// the work tree, and loads the work tree's review with highlighted contents.
theme::Color expected_color(const theme::Theme& t, const Expect& e) {
  return e.capture.empty() ? t.text_color : t.syntax[*theme::capture_index(e.capture)];
}

std::unique_ptr<Loaded> load_review() {
  auto out = std::make_unique<Loaded>();
  const testing_support::TempRepo& r = out->repo;
  r.write("src/main.cpp", "int main() {\n  return 0;\n}\n");
  r.write("tool.py", "def area(r):\n    return r\n");
  r.write("lib.rs", "fn main() {\n}\n");
  r.write("app.js", "function f() {\n}\n");
  r.write("README.md", "# Title\n");
  r.commit_all("base");
  r.write("src/main.cpp", "#include <cstdio>\nint main() {\n\tint total = 42; // answer\n\treturn total;\n}\n");
  r.write("tool.py", "def area(r):\n    return 3.14 * r * r  # circle\n");
  r.write("lib.rs", "fn main() {\n    let x = \"hi\";\n}\n");
  r.write("app.js", "function f() {\n  const s = 'hi';\n  return s;\n}\n");
  r.write("README.md", "# Title\n\n```python\ndef g():\n    return 2\n```\n");
  out->model = app_testing::load_highlighted_worktree(r);
  return out;
}

const model::FileModel* file_named(const model::DiffModel& m, std::string_view path) {
  for (const auto& f : m.files)
    if (f->path == path) return f.get();
  return nullptr;
}

// The index of the model line with that number on that side.
std::optional<std::size_t> line_index(const model::FileModel& f, bool new_side, std::uint32_t number) {
  for (std::size_t i = 0; i < f.lines.size(); ++i) {
    const model::ModelLine& l = f.lines[i];
    if (new_side ? l.new_no == number && l.kind != 2 : l.old_no == number && l.kind == 2) return i;
  }
  return std::nullopt;
}

CellMetrics cell_metrics() {
  const fw::FontMetrics fm = fw::TextSystem::instance().metrics(mono_font(), 13);
  return CellMetrics{13, 20, fm.em_advance, fm.em_advance * 2};
}

class HighlightedLines : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    loaded_ = load_review().release();
    app();
    ASSERT_TRUE(fw::add_fonts(assets::fonts()).has_value());
  }
  static void TearDownTestSuite() {
    delete loaded_;
    loaded_ = nullptr;
  }
  static fw::App& app() {
    // One app for the process, shared with other suites run beside this one.
    static fw::App* a = fw::App::current() ? fw::App::current() : new fw::App();
    return *a;
  }
  static inline Loaded* loaded_ = nullptr;
};

TEST_F(HighlightedLines, EveryChangedFileIsHighlightedOnTheSidesItShows) {
  ASSERT_EQ(loaded_->model.files.size(), 5u);
  for (const auto& f : loaded_->model.files) {
    const model::HighlightPair* pair = f->highlights.get();
    ASSERT_TRUE(pair) << f->path.view();
    EXPECT_TRUE(pair->old_side && pair->new_side) << f->path.view();
  }
}

// The painted runs give each expected word the syntax colour of its capture
// in every palette, through the spans of the column the line is drawn in.
TEST_F(HighlightedLines, PaintedRunsCarryTheCapturesColour) {
  const std::uint8_t before = theme::ACTIVE_PALETTE.load();
  for (std::uint8_t palette : {0, 1, 2}) {
    theme::ACTIVE_PALETTE.store(palette);
    const theme::Theme& t = theme::THEMES[palette];
    for (const Expect& e : expectations()) {
      const model::FileModel* f = file_named(loaded_->model, e.path);
      ASSERT_TRUE(f) << e.path;
      const auto i = line_index(*f, e.new_side, e.number);
      ASSERT_TRUE(i) << e.path << ":" << e.number;
      const std::string_view text = model::stored_text(*f, *i);
      const std::size_t col = text.find(e.word);
      ASSERT_NE(col, std::string_view::npos) << e.path << ":" << e.number << " " << e.word;
      for (RowColumn column : {RowColumn::Unified, e.new_side ? RowColumn::New : RowColumn::Old}) {
        const auto spans = highlight::row_spans(*f, *i, column);
        ASSERT_TRUE(spans) << e.path << ":" << e.number;
        const auto pieces =
            styled_pieces(text, {0, text.size(), 0}, std::span(*spans), model::line_word_ranges(*f, *i), f->lines[*i].kind);
        const auto [shaped, runs] = window_runs(text, pieces, mono_font(), f->lines[*i].kind);
        ASSERT_EQ(shaped, text);
        // Every run over the word has the capture's colour.
        const auto want = ui::hsla(expected_color(t, e));
        std::size_t at = 0;
        bool covered = false;
        for (const fw::TextRun& r : runs) {
          if (at < col + e.word.size() && at + r.len > col) {
            EXPECT_EQ(r.color, want) << int(palette) << " " << e.path << ":" << e.number << " " << e.word;
            covered = true;
          }
          at += r.len;
        }
        EXPECT_TRUE(covered);
      }
    }
  }
  theme::ACTIVE_PALETTE.store(before);
}

// Draws the expected words' lines, one row each, on the palette's background.
struct Picture {
  const model::DiffModel* model = nullptr;
  fw::AnyElement render(fw::Window&, fw::Context<Picture>&) {
    return fw::canvas([](fw::Bounds, fw::Window&, fw::App&) { return 0; },
                      [m = model](fw::Bounds b, int&, fw::Window& window, fw::App&) {
                        const theme::Theme& t = theme::current();
                        QPainter& q = window.painter();
                        q.fillRect(QRectF(b.left(), b.top(), b.size.width, b.size.height),
                                   QColor::fromRgbF(t.background.r, t.background.g, t.background.b));
                        const CellMetrics cm = cell_metrics();
                        for (std::size_t row = 0; row < expectations().size(); ++row) {
                          const Expect& e = expectations()[row];
                          const model::FileModel& f = *file_named(*m, e.path);
                          const std::size_t i = *line_index(f, e.new_side, e.number);
                          const auto spans = highlight::row_spans(f, i, RowColumn::Unified);
                          const float top = b.top() + float(row) * cm.row_height;
                          const PaintedLine p = paint_line(
                              fw::TextSystem::instance(), cm, mono_font(), f, i,
                              spans ? Spans(std::span(*spans)) : std::nullopt, top, b.left(), b.size.width,
                              b.left() + 100, 0, b.size.width - 100, GutterNumbers::Both, 2, state::ShowWhitespace::Off);
                          if (p.text) p.text->paint(q, {p.text_x, p.row_top}, cm.row_height);
                        }
                      })
        .size_full()
        .into_element();
  }
};

// Whether some pixel of the box has colour `c` (within anti-aliasing's reach
// of a glyph's solid core).
bool has_ink(const QImage& img, int x0, int y0, int x1, int y1, theme::Color c) {
  for (int y = std::max(y0, 0); y < std::min(y1, img.height()); ++y)
    for (int x = std::max(x0, 0); x < std::min(x1, img.width()); ++x) {
      const QColor p = img.pixelColor(x, y);
      if (std::abs(p.redF() - c.r) < 0.04 && std::abs(p.greenF() - c.g) < 0.04 && std::abs(p.blueF() - c.b) < 0.04)
        return true;
    }
  return false;
}

TEST_F(HighlightedLines, RenderedWordsShowTheCapturesColourInEveryPaletteAtBothScales) {
  fw::App& a = app();
  const model::DiffModel* m = &loaded_->model;
  auto view = a.new_entity<Picture>([m](fw::Context<Picture>&) { return Picture{m}; });
  const CellMetrics cm = cell_metrics();
  const float height = float(expectations().size()) * cm.row_height;
  const std::uint8_t before = theme::ACTIVE_PALETTE.load();
  for (std::uint8_t palette : {0, 1, 2}) {
    theme::ACTIVE_PALETTE.store(palette);
    const theme::Theme& t = theme::THEMES[palette];
    for (float scale : {1.0f, 2.0f}) {
      const QImage img =
          fw::render_view(a, {{520, height}, scale, 2}, [view](fw::Window&, fw::App&) { return fw::make_view(view); });
      ASSERT_EQ(img.width(), int(520 * scale));
      if (const char* dir = std::getenv("VANTREL_SCREENSHOT_DIR")) {
        ASSERT_TRUE(fw::save_png(img, std::string(dir) + "/highlighted-lines-" + std::to_string(palette) + "@" +
                                          std::to_string(int(scale)) + "x.png"));
      }
      for (std::size_t row = 0; row < expectations().size(); ++row) {
        const Expect& e = expectations()[row];
        const model::FileModel& f = *file_named(*m, e.path);
        const std::string_view text = model::stored_text(f, *line_index(f, e.new_side, e.number));
        const float x0 = 100 + float(text.find(e.word)) * cm.cell_width;
        const float x1 = x0 + float(e.word.size()) * cm.cell_width;
        const float y0 = float(row) * cm.row_height;
        const theme::Color want = expected_color(t, e);
        EXPECT_TRUE(has_ink(img, int(x0 * scale), int(y0 * scale), int(std::ceil(x1 * scale)),
                            int(std::ceil((y0 + cm.row_height) * scale)), want))
            << int(palette) << "@" << scale << " " << e.path << ":" << e.number << " " << e.word;
      }
    }
  }
  theme::ACTIVE_PALETTE.store(before);
}

}  // namespace
}  // namespace diff_view::line_paint
