#pragma once
// Text shaping and measuring. Every offset at this API is a UTF-8 byte offset
// into the text given; UTF-16 exists only inside (Qt's strings) and at the
// input-method boundary (see the conversions below).
//
// Shaped lines are immutable and shared; the text system keeps a cache of them
// keyed by text, size and runs, so text that repeats from frame to frame is
// shaped once. Entries not used during a frame are dropped at the end of the
// next one.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "framework/style.h"

class QPainter;
class QTextLayout;
class QFont;

namespace fw {

// How the characters of a run are shown.
enum class TextKind : std::uint8_t {
  // As the font and the bidirectional algorithm make them.
  Plain,
  // The same, but the characters that take no room while they reorder or
  // join the text around them (is_hidden_control) are drawn as U+FFFD: text
  // someone else wrote, read for what it holds.
  Revealed,
  // Revealed, with every character drawn as its own glyph (no ligatures or
  // contextual alternates), left to right in stored order: no bidirectional
  // reordering. Source code, read as the compiler reads it.
  Code,
};

// The bidirectional controls (U+061C, U+200E, U+200F, U+202A to U+202E,
// U+2066 to U+2069) and the zero-width characters (U+200B to U+200D, U+2060,
// U+FEFF).
constexpr bool is_hidden_control(char32_t cp) {
  return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069) || (cp >= 0x200B && cp <= 0x200D) || cp == 0x2060 || cp == 0xFEFF;
}

// A stretch of `len` bytes sharing one font and decoration.
struct TextRun {
  std::size_t len = 0;
  Font font;
  Hsla color = Hsla::black();
  std::optional<Hsla> background;
  std::optional<Underline> underline;
  std::optional<Strikethrough> strikethrough;
  TextKind kind = TextKind::Plain;
  bool operator==(const TextRun&) const = default;
};

// One run covering `text` in the given style.
TextRun run_for(const TextStyle& style, std::size_t len);

// UTF-16 <-> UTF-8 offsets. utf16_to_byte walks characters until the UTF-16
// count reaches `u16`: an offset inside a surrogate pair lands after the whole
// character, one beyond the text gives the text's length. byte_to_utf16 counts
// the UTF-16 units of the characters that start before `byte`.
std::size_t utf16_to_byte(std::string_view text, std::size_t u16);
std::size_t byte_to_utf16(std::string_view text, std::size_t byte);
std::size_t utf16_length(std::string_view text);

namespace detail {
struct ShapedData;
}

// One line of shaped text. Positions are relative to the line's left edge.
class ShapedLine {
 public:
  ShapedLine() = default;
  float width() const;
  std::size_t len() const;  // bytes
  std::string_view text() const;
  float font_size() const;
  float ascent() const;
  float descent() const;
  bool empty() const { return len() == 0; }

  // The x of the first glyph at or after the byte offset, or the width when
  // there is none.
  float x_for_index(std::size_t byte) const;
  // The byte offset of the last glyph whose left edge is at or before x (0
  // when there is none).
  std::size_t index_for_x(float x) const;
  // Like index_for_x, but nothing when x is at or beyond the line's width.
  std::optional<std::size_t> index_for_x_strict(float x) const;
  // The character boundary nearest to x.
  std::size_t closest_index_for_x(float x) const;

  // Paints at `origin` (top-left) in a row of the given height; the glyphs are
  // centred vertically in the row.
  void paint(QPainter& painter, Point origin, float line_height) const;
  // Paints the backgrounds of the runs only (for callers that paint text in two passes).
  void paint_background(QPainter& painter, Point origin, float line_height) const;
  // Paints everything but the backgrounds: the glyphs and their decorations
  // (the second pass, after whatever lies between the backgrounds and the text).
  void paint_glyphs(QPainter& painter, Point origin, float line_height) const;

  // How far up and down the line's paint reaches, relative to its top in a
  // row of the given height: the row itself, and ink that leaves it (tall
  // marks). On a paint worker, only rows whose images are made count.
  std::pair<float, float> paint_extent(float line_height) const;

  // The UTF-16 units handed to the shaping engine for the line (none for one
  // shaped directly): the text's own, less the marks beyond the most one
  // character carries (TextSystem::MAX_MARKS), plus the direction marks of
  // code runs.
  std::size_t shaped_units() const;

  const detail::ShapedData* data() const { return data_.get(); }

 private:
  friend class TextSystem;
  friend class WrappedLine;
  std::shared_ptr<const detail::ShapedData> data_;
};

// One logical line (no "\n" inside), wrapped into rows at a width.
class WrappedLine {
 public:
  WrappedLine() = default;
  std::size_t len() const;
  std::string_view text() const;
  float width() const;  // widest row
  // Byte offsets where a new row starts (not counting the first row).
  const std::vector<std::size_t>& wrap_boundaries() const { return wraps_; }
  std::size_t row_count() const { return wraps_.size() + 1; }
  Size size(float line_height) const { return {width(), line_height * float(row_count())}; }

  // The position of the caret before `byte`, relative to the line's top-left;
  // nothing when the offset lies beyond the text.
  std::optional<Point> position_for_index(std::size_t byte, float line_height) const;
  // The byte offset at a point: the nearest character boundary on that row
  // (rows above the first and below the last are clamped). `exact` tells
  // whether the point fell on a glyph.
  std::size_t index_for_position(Point p, float line_height, bool* exact = nullptr) const;

  void paint(QPainter& painter, Point origin, float line_height, TextAlign align = TextAlign::Left,
             float align_width = 0) const;

 private:
  friend class TextSystem;
  ShapedLine line_;  // the whole logical line, shaped into rows
  std::vector<std::size_t> wraps_;
};

struct FontMetrics {
  float ascent = 0, descent = 0, line_gap = 0;
  float em_advance = 0;  // advance of "m"
};

// The process's text system (UI thread).
class TextSystem {
 public:
  static TextSystem& instance();

  // The most combining marks and format characters in a row the shaping
  // engine gets: the rest of such a run are not drawn (their bytes stay in
  // the text, and offsets within them land after the run), so that no
  // line's shaping grows with its marks. Thirty, the most a stream-safe
  // text holds in a row.
  static constexpr std::size_t MAX_MARKS = 30;

  // Shapes one line. Runs must cover the text exactly; when they do not, the
  // last run is stretched or runs are cut (their styles are kept).
  ShapedLine shape_line(std::string_view text, float font_size, const std::vector<TextRun>& runs);
  // Shapes one line of monospace text without the shaping engine: every
  // character becomes its run font's own glyph at its own advance (looked up
  // once per character and font), with no ligatures, kerning or fallback
  // fonts. Nothing when the line needs full shaping: a character the run's
  // font has no glyph for, a mark, a control or format character, or a run
  // with an underline or a strikethrough. The result is cached like
  // shape_line's.
  std::optional<ShapedLine> shape_line_direct(std::string_view text, float font_size, const std::vector<TextRun>& runs);
  // Splits at "\n" and wraps each logical line at `wrap_width` (nothing: no wrapping).
  std::vector<WrappedLine> shape_text(std::string_view text, float font_size, const std::vector<TextRun>& runs,
                                      std::optional<float> wrap_width);
  // The text cut to fit `width` with "…" at the given place; the text itself
  // when it fits. `runs` (when given) are cut alongside, the ellipsis taking the
  // style of the run next to the cut.
  std::string truncate(std::string_view text, float font_size, const TextRun& style, float width, Truncate where);

  // Makes the row images that painting these lines with `painter` needs,
  // spread over the paint workers (lines with fonts of the shaping engine
  // are made on this thread meanwhile), so that painting them afterwards, on
  // any thread, only copies images. UI thread. Returns how many lines got
  // images made.
  std::size_t prepare_paint(const QPainter& painter, const std::vector<const ShapedLine*>& lines);

  FontMetrics metrics(const Font& font, float font_size);
  float advance(const Font& font, float font_size, char32_t ch);

  // Called by windows after each frame: ages the line cache.
  void finish_frame();
  std::size_t cache_size() const { return current_.size() + previous_.size(); }
  std::size_t shape_count() const { return shape_count_; }  // lines actually shaped (for benchmarks)
  std::size_t direct_count() const { return direct_count_; }  // of those, by shape_line_direct

  // The family that ".SystemUIFont" stands for (default: the platform's UI font).
  void set_system_font_family(std::string family);

  // The Qt font of a font at a pixel size (cached).
  const QFont& qfont(const Font& font, float font_size);
  // The same drawn without the font's typographic features (ligatures,
  // contextual alternates, kerning): one glyph per character (cached).
  const QFont& unshaped_qfont(const Font& font, float font_size);

 private:
  TextSystem();
  ~TextSystem();
  std::shared_ptr<const detail::ShapedData> shape(std::string_view text, float font_size,
                                                  const std::vector<TextRun>& runs, std::optional<float> wrap,
                                                  std::vector<std::size_t>* wraps);
  struct FontKey;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  // A shaped line's key: the bytes that tell lines apart, with their hash
  // worked out once (lookups try both frames' maps, then insert).
  struct LineKey {
    std::size_t hash = 0;
    std::string bytes;
    bool operator==(const LineKey&) const = default;
  };
  struct LineKeyHash {
    std::size_t operator()(const LineKey& k) const noexcept { return k.hash; }
  };
  // Starts following the application there is now, when it is a new one.
  void follow_app();
  // Destroys the fonts of the application that is going, and what holds them.
  static void application_gone();
  void drop_fonts();
  std::shared_ptr<const detail::ShapedData> cached(const LineKey& key);
  void remember(const LineKey& key, std::shared_ptr<const detail::ShapedData> data);
  std::unordered_map<LineKey, std::shared_ptr<const detail::ShapedData>, LineKeyHash> current_, previous_;
  std::size_t shape_count_ = 0;
  std::size_t direct_count_ = 0;
};

}  // namespace fw
