#include "framework/text.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QRawFont>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTextLayout>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

#include "base/utf8.h"
#include "framework/band_paint.h"
#include "framework/glyph_bounds.h"
#include "framework/paint_workers.h"

namespace fw {

QColor to_qcolor(Hsla c) {
  Rgba r = c.to_rgba();
  return QColor::fromRgbF(std::clamp(r.r, 0.0f, 1.0f), std::clamp(r.g, 0.0f, 1.0f), std::clamp(r.b, 0.0f, 1.0f),
                          std::clamp(r.a, 0.0f, 1.0f));
}

TextRun run_for(const TextStyle& style, std::size_t len) {
  return TextRun{len, style.font, style.color, style.background, style.underline, style.strikethrough};
}

// --- offsets -----------------------------------------------------------------

namespace {

// Byte length and UTF-16 length of the character at `pos`; invalid bytes count
// as one U+FFFD per maximal invalid subpart.
std::size_t char_at(std::string_view s, std::size_t pos, char32_t& cp) {
  std::size_t bad = 0;
  std::size_t n = utf8::decode(s, pos, cp, bad);
  if (n == 0) {
    cp = 0xFFFD;
    return bad;
  }
  return n;
}

}  // namespace

std::size_t utf16_to_byte(std::string_view text, std::size_t u16) {
  std::size_t pos = 0, count = 0;
  while (pos < text.size() && count < u16) {
    char32_t cp;
    pos += char_at(text, pos, cp);
    count += cp > 0xFFFF ? 2 : 1;
  }
  return pos;
}

std::size_t byte_to_utf16(std::string_view text, std::size_t byte) {
  std::size_t pos = 0, count = 0;
  while (pos < text.size() && pos < byte) {
    char32_t cp;
    pos += char_at(text, pos, cp);
    count += cp > 0xFFFF ? 2 : 1;
  }
  return count;
}

std::size_t utf16_length(std::string_view text) { return byte_to_utf16(text, text.size()); }

// --- shaped data --------------------------------------------------------------

namespace detail {

struct ShapedData {
  std::string text;
  QString qtext;
  std::vector<std::uint32_t> u16_to_u8;  // one per UTF-16 unit, plus the end
  std::unique_ptr<QTextLayout> layout;
  float font_size = 0;
  float width = 0;
  float ascent = 0, descent = 0;
  struct Row {
    int start = 0, length = 0;  // UTF-16
    float width = 0;
  };
  std::vector<Row> rows;
  struct Glyphs {
    int row;
    QGlyphRun run;
    QColor color;
    int slot = -1;  // the direct-shaping font slot of the run's font; -1: a font of the shaping engine
  };
  std::vector<Glyphs> glyphs;
  struct Deco {
    int row;
    QRectF rect;  // relative to the row's top-left at natural height
    QColor color;
    bool background;
  };
  std::vector<Deco> decos;
  // Rows rasterised once (per device scale) and then blitted: much cheaper
  // than drawing the glyphs of repeated text every frame. They are made on
  // the UI thread or, for lines of slot fonts only, on a paint worker
  // (prepare_paint); painting then only reads them.
  struct RowImage {
    float scale = 0;
    QRectF ink;  // relative to the row's top-left at natural height
    QImage image;
  };
  mutable std::vector<RowImage> row_images;
  // Lines shaped without a layout (shape_line_direct): the byte offset and x
  // of every character, in order.
  std::vector<std::uint32_t> char_bytes;
  std::vector<float> char_xs;

  int u16_for_byte(std::size_t byte) const {
    auto it = std::lower_bound(u16_to_u8.begin(), u16_to_u8.end(), std::uint32_t(std::min<std::size_t>(byte, text.size())));
    return int(it - u16_to_u8.begin());
  }
  std::size_t byte_for_u16(int u16) const {
    if (u16 < 0) return 0;
    if (std::size_t(u16) >= u16_to_u8.size()) return text.size();
    return u16_to_u8[std::size_t(u16)];
  }
  int row_for_u16(int u16) const {
    int r = 0;
    for (int i = 0; i < int(rows.size()); ++i)
      if (rows[std::size_t(i)].start <= u16) r = i;
    return r;
  }
  float offset_y(float line_height) const { return std::round((line_height - (ascent + descent)) / 2); }
};

}  // namespace detail

using detail::ShapedData;

float ShapedLine::width() const { return data_ ? data_->width : 0; }
std::size_t ShapedLine::len() const { return data_ ? data_->text.size() : 0; }
std::string_view ShapedLine::text() const { return data_ ? std::string_view(data_->text) : std::string_view(); }
float ShapedLine::font_size() const { return data_ ? data_->font_size : 0; }
float ShapedLine::ascent() const { return data_ ? data_->ascent : 0; }
float ShapedLine::descent() const { return data_ ? data_->descent : 0; }

std::size_t ShapedLine::shaped_units() const { return data_ && data_->layout ? std::size_t(data_->qtext.size()) : 0; }

float ShapedLine::x_for_index(std::size_t byte) const {
  if (!data_ || data_->rows.empty()) return 0;
  if (!data_->layout) {
    const auto& b = data_->char_bytes;
    auto it = std::lower_bound(b.begin(), b.end(), std::uint32_t(std::min<std::size_t>(byte, data_->text.size())));
    return it == b.end() ? data_->width : data_->char_xs[std::size_t(it - b.begin())];
  }
  int u16 = data_->u16_for_byte(byte);
  if (u16 >= data_->qtext.size()) return data_->width;
  return float(data_->layout->lineAt(0).cursorToX(u16));
}

std::size_t ShapedLine::index_for_x(float x) const {
  if (!data_ || data_->rows.empty() || x <= 0) return 0;
  if (!data_->layout) {
    if (x >= data_->width) return len();
    const auto& xs = data_->char_xs;
    auto it = std::upper_bound(xs.begin(), xs.end(), x);
    return it == xs.begin() ? 0 : data_->char_bytes[std::size_t(it - xs.begin()) - 1];
  }
  int u16 = data_->layout->lineAt(0).xToCursor(x, QTextLine::CursorOnCharacter);
  return data_->byte_for_u16(u16);
}

std::optional<std::size_t> ShapedLine::index_for_x_strict(float x) const {
  if (!data_ || x >= data_->width) return std::nullopt;
  return index_for_x(x);
}

std::size_t ShapedLine::closest_index_for_x(float x) const {
  if (!data_ || data_->rows.empty() || x <= 0) return 0;
  if (x >= data_->width) return len();
  if (!data_->layout) {
    const auto& xs = data_->char_xs;
    const std::size_t k = std::size_t(std::upper_bound(xs.begin(), xs.end(), x) - xs.begin()) - 1;  // xs[0] = 0 < x
    const float right = k + 1 < xs.size() ? xs[k + 1] : data_->width;
    if (x - xs[k] <= right - x) return data_->char_bytes[k];
    return k + 1 < xs.size() ? data_->char_bytes[k + 1] : len();
  }
  int u16 = data_->layout->lineAt(0).xToCursor(x, QTextLine::CursorBetweenCharacters);
  return data_->byte_for_u16(u16);
}

namespace {

// What a paint worker needs to make its own copy of a slot's font: a font
// belongs to the thread that made it, so the workers never draw with the UI
// thread's.
struct SlotFont {
  QString family;
  int pixel_size = -1;
  qreal point_size = -1;
  int weight = 400;
  bool italic = false;
  QFont::HintingPreference hinting = QFont::PreferDefaultHinting;
  QFont::StyleStrategy strategy = QFont::PreferDefault;
};

struct SlotFonts {
  std::mutex mutex;
  std::uint64_t epoch = 1;  // a new one when the slots are cleared
  std::vector<std::optional<SlotFont>> slots;
};

SlotFonts& slot_fonts() {
  static SlotFonts* fonts = new SlotFonts;
  return *fonts;
}

// A paint worker's own raw fonts by slot, and the registry's epoch they
// were made in.
struct WorkerFonts {
  std::uint64_t epoch = 0;
  std::vector<std::optional<QRawFont>> fonts;
};
thread_local WorkerFonts worker_fonts;

// The calling worker's own raw font for a slot; null when the slot is unknown.
const QRawFont* worker_font(int slot) {
  auto& [epoch, fonts] = worker_fonts;
  if (slot < 0) return nullptr;
  std::optional<SlotFont> want;
  {
    SlotFonts& reg = slot_fonts();
    std::lock_guard lock(reg.mutex);
    if (epoch != reg.epoch) {
      // The slots changed: these fonts are of the same application (those of
      // one that goes are destroyed as it goes, see drop_worker_fonts).
      fonts.clear();
      epoch = reg.epoch;
    }
    if (std::size_t(slot) < fonts.size() && fonts[std::size_t(slot)]) return &*fonts[std::size_t(slot)];
    if (std::size_t(slot) >= reg.slots.size() || !reg.slots[std::size_t(slot)]) return nullptr;
    want = reg.slots[std::size_t(slot)];
  }
  QFont f(want->family);
  if (want->pixel_size > 0) f.setPixelSize(want->pixel_size);
  else f.setPointSizeF(want->point_size);
  f.setWeight(QFont::Weight(want->weight));
  f.setItalic(want->italic);
  f.setHintingPreference(want->hinting);
  f.setStyleStrategy(want->strategy);
  if (fonts.size() <= std::size_t(slot)) fonts.resize(std::size_t(slot) + 1);
  fonts[std::size_t(slot)] = QRawFont::fromFont(f);
  return &*fonts[std::size_t(slot)];
}

// Destroys the calling worker's fonts (on each worker, while the application
// they were made under still stands).
void drop_worker_fonts() { worker_fonts = WorkerFonts(); }

// The device scale row images are made at; none when the painter's device
// transform is more than a uniform scale and a move.
std::optional<float> image_scale(const QPainter& p) {
  const QTransform t = p.deviceTransform();
  if (t.type() > QTransform::TxScale || t.m11() != t.m22() || t.m11() <= 0) return std::nullopt;
  return float(t.m11());
}

bool rows_ready(const ShapedData& d, float scale) {
  if (d.row_images.size() != d.rows.size()) return false;
  for (const auto& ri : d.row_images)
    if (ri.scale != scale) return false;
  return true;
}

bool needs_ui_thread(const ShapedData& d) {
  for (const auto& g : d.glyphs)
    if (g.slot < 0) return true;
  return false;
}

// Makes the row images of a line at `scale` that are not made yet. On a
// paint worker the runs are drawn with the worker's copies of their slot
// fonts; a line with runs of the shaping engine's fonts is left alone there.
void make_row_images(const ShapedData& d, float scale) {
  const bool worker = PaintWorkers::on_worker();
  if (worker && needs_ui_thread(d)) return;
  if (d.row_images.size() != d.rows.size()) d.row_images.assign(d.rows.size(), {});
  std::vector<QGlyphRun> runs;
  for (std::size_t r = 0; r < d.rows.size(); ++r) {
    auto& ri = d.row_images[r];
    if (ri.scale == scale) continue;
    runs.clear();
    for (const auto& g : d.glyphs) {
      if (g.row != int(r)) continue;
      runs.push_back(g.run);
      if (!worker) continue;
      const QRawFont* font = worker_font(g.slot);
      if (!font) return;
      runs.back().setRawFont(*font);
    }
    // The ink bounds of the row's glyphs, rounded out to whole pixels.
    QRectF ink;
    for (const QGlyphRun& run : runs) ink = ink.united(run.boundingRect());
    ink.adjust(-1, -1, 1, 1);
    QImage image(std::max(1, int(std::ceil((std::ceil(ink.width()) + 1) * scale))),
                 std::max(1, int(std::ceil((std::ceil(ink.height()) + 1) * scale))),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    const QRectF at(std::floor(ink.left()), std::floor(ink.top()), std::ceil(ink.width()) + 1,
                    std::ceil(ink.height()) + 1);
    {
      QPainter ip(&image);
      std::size_t k = 0;
      for (const auto& g : d.glyphs) {
        if (g.row != int(r)) continue;
        ip.setPen(g.color);
        ip.drawGlyphRun(-at.topLeft(), runs[k++]);
      }
    }
    ri.ink = at;
    ri.image = std::move(image);
    ri.scale = scale;
  }
}

void paint_data(const ShapedData& d, QPainter& p, Point origin, float line_height, bool glyphs, bool backgrounds,
                const std::vector<float>* row_x = nullptr) {
  float oy = d.offset_y(line_height);
  for (const auto& deco : d.decos) {
    if (deco.background != backgrounds) continue;
    float rx = row_x ? (*row_x)[std::size_t(deco.row)] : 0;
    QRectF r = deco.rect.translated(origin.x + rx, origin.y + float(deco.row) * line_height + (deco.background ? 0 : oy));
    if (deco.background) r.setHeight(line_height);
    p.fillRect(r, deco.color);
  }
  if (!glyphs || d.glyphs.empty()) return;
  // A paint worker only reads what is made: the lines it paints were
  // prepared (TextSystem::prepare_paint).
  const bool worker = PaintWorkers::on_worker();
  if (const std::optional<float> scale = image_scale(p)) {
    if (!worker) make_row_images(d, *scale);
    if (!rows_ready(d, *scale)) return;
    for (std::size_t r = 0; r < d.rows.size(); ++r) {
      const auto& ri = d.row_images[r];
      float rx = row_x ? (*row_x)[r] : 0;
      p.drawImage(snap_to_device_pixels(p, QPointF(origin.x + rx + ri.ink.left(),
                                                   origin.y + float(r) * line_height + oy + ri.ink.top())),
                  ri.image);
    }
    return;
  }
  if (worker) return;
  for (const auto& g : d.glyphs) {
    float rx = row_x ? (*row_x)[std::size_t(g.row)] : 0;
    p.setPen(g.color);
    p.drawGlyphRun(QPointF(origin.x + rx, origin.y + float(g.row) * line_height + oy), g.run);
  }
}

}  // namespace

std::pair<float, float> ShapedLine::paint_extent(float line_height) const {
  if (!data_) return {0, 0};
  const ShapedData& d = *data_;
  float top = 0, bottom = line_height * float(std::max<std::size_t>(1, d.rows.size()));
  const float oy = d.offset_y(line_height);
  const auto reach = [&](float y0, float y1) {
    top = std::min(top, y0);
    bottom = std::max(bottom, y1);
  };
  for (const auto& deco : d.decos)
    if (!deco.background)
      reach(float(deco.row) * line_height + oy + float(deco.rect.top()),
            float(deco.row) * line_height + oy + float(deco.rect.bottom()));
  for (std::size_t r = 0; r < d.rows.size(); ++r) {
    const float row_y = float(r) * line_height + oy;
    if (r < d.row_images.size() && d.row_images[r].scale > 0) {
      const QRectF& ink = d.row_images[r].ink;
      reach(row_y + float(ink.top()), row_y + float(ink.bottom()));
      continue;
    }
    if (PaintWorkers::on_worker()) continue;  // a worker reads made images only
    for (const auto& g : d.glyphs)
      if (g.row == int(r)) {
        const QRectF b = g.run.boundingRect();
        reach(row_y + float(b.top()), row_y + float(b.bottom()));
      }
  }
  return {top, bottom};
}

void ShapedLine::paint(QPainter& painter, Point origin, float line_height) const {
  if (!data_) return;
  paint_data(*data_, painter, origin, line_height, false, true);
  paint_data(*data_, painter, origin, line_height, true, false);
}

void ShapedLine::paint_background(QPainter& painter, Point origin, float line_height) const {
  if (!data_) return;
  paint_data(*data_, painter, origin, line_height, false, true);
}

void ShapedLine::paint_glyphs(QPainter& painter, Point origin, float line_height) const {
  if (!data_) return;
  paint_data(*data_, painter, origin, line_height, true, false);
}

std::size_t WrappedLine::len() const { return line_.len(); }
std::string_view WrappedLine::text() const { return line_.text(); }
float WrappedLine::width() const { return line_.width(); }

std::optional<Point> WrappedLine::position_for_index(std::size_t byte, float line_height) const {
  const ShapedData* d = line_.data();
  if (!d || byte > d->text.size()) return std::nullopt;
  if (d->rows.empty()) return Point{0, 0};
  int u16 = d->u16_for_byte(byte);
  int r = d->row_for_u16(u16);
  float x = float(d->layout->lineAt(r).cursorToX(u16));
  return Point{x, float(r) * line_height};
}

std::size_t WrappedLine::index_for_position(Point p, float line_height, bool* exact) const {
  const ShapedData* d = line_.data();
  if (exact) *exact = false;
  if (!d || d->rows.empty()) return 0;
  int r = line_height > 0 ? int(std::floor(p.y / line_height)) : 0;
  bool inside = r >= 0 && r < int(d->rows.size());
  r = std::clamp(r, 0, int(d->rows.size()) - 1);
  const auto& row = d->rows[std::size_t(r)];
  if (exact) *exact = inside && p.x >= 0 && p.x < row.width;
  int u16 = d->layout->lineAt(r).xToCursor(std::max(0.0f, p.x), QTextLine::CursorBetweenCharacters);
  // A caret at the end of a wrapped row belongs before the row's break.
  if (r + 1 < int(d->rows.size()) && u16 >= row.start + row.length) {
    u16 = row.start + row.length;
    // Step back over the break so the caret stays on this row.
    if (u16 > row.start) {
      int prev = u16 - 1;
      if (prev > row.start && d->qtext[prev].isLowSurrogate()) --prev;
      u16 = prev;
    }
  }
  return d->byte_for_u16(u16);
}

void WrappedLine::paint(QPainter& painter, Point origin, float line_height, TextAlign align, float align_width) const {
  const ShapedData* d = line_.data();
  if (!d) return;
  if (align == TextAlign::Left) {
    paint_data(*d, painter, origin, line_height, false, true);
    paint_data(*d, painter, origin, line_height, true, false);
    return;
  }
  std::vector<float> xs;
  for (const auto& row : d->rows) {
    float free = std::max(0.0f, align_width - row.width);
    xs.push_back(align == TextAlign::Center ? free / 2 : free);
  }
  paint_data(*d, painter, origin, line_height, false, true, &xs);
  paint_data(*d, painter, origin, line_height, true, false, &xs);
}

// --- the text system ------------------------------------------------------------

struct TextSystem::Impl {
  std::uint64_t app_generation = 0;  // of the application the fonts below were made under (0: none yet)
  std::map<std::tuple<std::string, int, bool, float>, QFont> fonts;
  std::map<std::tuple<std::string, int, bool, float>, QFont> unshaped_fonts;  // the same without typographic features
  std::map<std::tuple<std::string, int, bool, float>, FontMetrics> metrics;
  QString system_family;
  // For direct shaping: raw fonts by font and size (their slot numbers key
  // the glyph cache), and per slot and character the glyph and its advance
  // (glyph 0: the font has none). The first 256 characters sit in a table
  // of their own per slot; the rest in one map keyed by slot and character.
  struct Glyph {
    quint32 index = 0;
    float advance = 0;
    QRectF bounds;  // QRawFont::boundingRect of the glyph
  };
  static constexpr char32_t TABLE_CHARS = 256;
  static constexpr quint32 UNKNOWN = 0xFFFFFFFF;  // not looked up yet (no font has that many glyphs)
  struct Slot {
    Slot() {
      for (Glyph& g : table) g.index = UNKNOWN;
    }
    QRawFont raw;
    FontMetrics metrics;
    std::array<Glyph, TABLE_CHARS> table;
  };
  std::map<std::tuple<std::string, int, bool, float>, std::uint32_t> raw_slots;
  std::vector<std::unique_ptr<Slot>> slots;
  std::unordered_map<std::uint64_t, Glyph> glyphs;
  // The slot asked for last: runs of a line mostly share their font.
  Font last_font;
  float last_size = -1;
  std::uint32_t last_slot = 0;
  // Scratch room kept from line to line: the key being looked up, and the
  // glyphs and positions of the glyph run being built.
  LineKey key;
  std::vector<quint32> indexes;
  std::vector<QPointF> positions;
  // Colours converted lately (a line's runs repeat a handful of them).
  struct ColorMemo {
    Hsla from;
    QColor to;
  };
  std::array<ColorMemo, 4> colors{};
  std::size_t next_color = 0;
  // Entries of lines let go, kept empty for the lines shaped next (scrolling
  // turns most lines over every frame): a kept node and its key's room save
  // two allocations a line.
  static constexpr std::size_t MAX_SPARE = 2048;
  std::vector<std::unordered_map<LineKey, std::shared_ptr<const ShapedData>, LineKeyHash>::node_type> spare;
};

namespace {

// Moves on each time an application goes away: fonts made under it point at
// its font engines, which go with it.
std::atomic<std::uint64_t> app_generation{1};

}  // namespace

void TextSystem::application_gone() {
  // Called as the application's destruction starts, while its fonts still
  // work: everything made with them is destroyed now, on the threads that
  // made it, so that nothing outlives the font engines it points at.
  if (PaintWorkers* workers = PaintWorkers::started()) workers->run_on_each_thread(drop_worker_fonts);
  instance().drop_fonts();
  app_generation.fetch_add(1);
}

void TextSystem::drop_fonts() {
  current_.clear();  // the lines first: their glyph runs hold the fonts
  previous_.clear();
  const QString family = impl_->system_family;
  impl_ = std::make_unique<Impl>();
  impl_->system_family = family;
  SlotFonts& reg = slot_fonts();
  std::lock_guard lock(reg.mutex);
  reg.slots.clear();
  ++reg.epoch;
}

void TextSystem::follow_app() {
  const std::uint64_t now = app_generation.load();
  if (impl_->app_generation == now || !QCoreApplication::instance()) return;
  // The fonts of an application before this one went with it
  // (application_gone); this one's are made as they are asked for.
  impl_->app_generation = now;
  qAddPostRoutine(application_gone);  // called as the application is destroyed
}

TextSystem& TextSystem::instance() {
  static TextSystem* ts = new TextSystem();
  return *ts;
}

TextSystem::TextSystem() : impl_(std::make_unique<Impl>()) {}
TextSystem::~TextSystem() = default;

void TextSystem::set_system_font_family(std::string family) {
  impl_->system_family = QString::fromStdString(family);
  impl_->fonts.clear();
  impl_->unshaped_fonts.clear();
  impl_->metrics.clear();
  impl_->raw_slots.clear();
  impl_->slots.clear();
  {
    SlotFonts& reg = slot_fonts();
    std::lock_guard lock(reg.mutex);
    reg.slots.clear();
    ++reg.epoch;
  }
  impl_->glyphs.clear();
  impl_->last_size = -1;
  current_.clear();
  previous_.clear();
}

const QFont& TextSystem::qfont(const Font& font, float font_size) {
  follow_app();
  auto key = std::make_tuple(font.family, int(font.weight), font.italic, font_size);
  auto it = impl_->fonts.find(key);
  if (it != impl_->fonts.end()) return it->second;
  QString family;
  if (font.family == ".SystemUIFont" || font.family.empty()) {
    if (impl_->system_family.isEmpty()) impl_->system_family = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    family = impl_->system_family;
  } else {
    family = QString::fromStdString(font.family);
  }
  QFont f(family);
  if (std::floor(font_size) == font_size) {
    f.setPixelSize(std::max(1, int(font_size)));
  } else {
    qreal dpi = 96;
    if (auto* s = QGuiApplication::primaryScreen()) dpi = s->logicalDotsPerInchY();
    f.setPointSizeF(font_size * 72.0 / dpi);
  }
  f.setWeight(QFont::Weight(int(font.weight)));
  f.setItalic(font.italic);
  f.setHintingPreference(QFont::PreferNoHinting);
  f.setStyleStrategy(QFont::PreferAntialias);
  return impl_->fonts.emplace(key, f).first->second;
}

const QFont& TextSystem::unshaped_qfont(const Font& font, float font_size) {
  auto key = std::make_tuple(font.family, int(font.weight), font.italic, font_size);
  auto it = impl_->unshaped_fonts.find(key);
  if (it != impl_->unshaped_fonts.end()) return it->second;
  QFont f = qfont(font, font_size);
  f.setStyleStrategy(QFont::StyleStrategy(f.styleStrategy() | QFont::PreferNoShaping));
  return impl_->unshaped_fonts.emplace(key, f).first->second;
}

FontMetrics TextSystem::metrics(const Font& font, float font_size) {
  follow_app();
  auto key = std::make_tuple(font.family, int(font.weight), font.italic, font_size);
  auto it = impl_->metrics.find(key);
  if (it != impl_->metrics.end()) return it->second;
  QFontMetricsF fm(qfont(font, font_size));
  FontMetrics m{float(fm.ascent()), float(fm.descent()), float(fm.leading()), float(fm.horizontalAdvance(QChar('m')))};
  impl_->metrics.emplace(key, m);
  return m;
}

float TextSystem::advance(const Font& font, float font_size, char32_t ch) {
  QFontMetricsF fm(qfont(font, font_size));
  return float(fm.horizontalAdvance(QString::fromUcs4(&ch, 1)));
}

namespace {

void append_key(std::string& key, const void* p, std::size_t n) { key.append(static_cast<const char*>(p), n); }
void append_float(std::string& key, float v) { append_key(key, &v, sizeof v); }
void append_color(std::string& key, const Hsla& c) {
  for (float v : {c.h, c.s, c.l, c.a}) append_float(key, v);
}

// The key names every field one by one: the bytes of a whole struct would
// take its padding in, which is never initialised, and equal runs would miss.
// `space` keeps lines shaped apart (with a layout or without) apart. The key
// is written over `key`, whose room is kept.
void cache_key(std::string& key, char space, std::string_view text, float size, const std::vector<TextRun>& runs,
               std::optional<float> wrap) {
  key.clear();
  key.push_back(space);
  key.append(text);
  key.push_back('\0');
  append_float(key, size);
  append_float(key, wrap ? *wrap : -1);
  for (const TextRun& r : runs) {
    const std::uint64_t len = r.len;
    append_key(key, &len, sizeof len);
    key.append(r.font.family);
    key.push_back('\0');
    std::uint16_t wt = std::uint16_t(r.font.weight);
    append_key(key, &wt, sizeof wt);
    key.push_back(r.font.italic ? 'i' : 'n');
    key.push_back(char('0' + int(r.kind)));
    append_color(key, r.color);
    key.push_back(r.background ? '1' : '0');
    if (r.background) append_color(key, *r.background);
    key.push_back(r.underline ? (r.underline->wavy ? 'w' : 'u') : '0');
    if (r.underline) {
      append_color(key, r.underline->color);
      append_float(key, r.underline->thickness);
    }
    key.push_back(r.strikethrough ? '1' : '0');
    if (r.strikethrough) {
      append_color(key, r.strikethrough->color);
      append_float(key, r.strikethrough->thickness);
    }
  }
}

// Runs that cover the text exactly: cut at its end, the last one stretched.
std::vector<TextRun> covering_runs(std::string_view text, const std::vector<TextRun>& runs_in) {
  std::vector<TextRun> runs;
  std::size_t covered = 0;
  for (const TextRun& r : runs_in) {
    if (covered >= text.size()) break;
    TextRun c = r;
    c.len = std::min(r.len, text.size() - covered);
    if (c.len == 0) continue;
    covered += c.len;
    runs.push_back(c);
  }
  if (runs.empty()) runs.push_back(runs_in.empty() ? TextRun{} : runs_in.front());
  if (covered < text.size()) runs.back().len += text.size() - covered;
  return runs;
}

}  // namespace

void TextSystem::remember(const LineKey& key, std::shared_ptr<const ShapedData> data) {
  if (impl_->spare.empty()) {
    current_.emplace(key, std::move(data));
    return;
  }
  auto node = std::move(impl_->spare.back());
  impl_->spare.pop_back();
  node.key().hash = key.hash;
  node.key().bytes.assign(key.bytes);
  node.mapped() = std::move(data);
  current_.insert(std::move(node));
}

std::shared_ptr<const ShapedData> TextSystem::cached(const LineKey& key) {
  if (auto it = current_.find(key); it != current_.end()) return it->second;
  if (auto it = previous_.find(key); it != previous_.end()) {
    std::shared_ptr<const ShapedData> found = it->second;
    current_.insert(previous_.extract(it));  // the entry itself moves: nothing allocated or freed
    return found;
  }
  return nullptr;
}

std::shared_ptr<const ShapedData> TextSystem::shape(std::string_view text, float font_size,
                                                    const std::vector<TextRun>& runs_in, std::optional<float> wrap,
                                                    std::vector<std::size_t>* wraps) {
  follow_app();
  std::vector<TextRun> runs = covering_runs(text, runs_in);
  LineKey& key = impl_->key;
  cache_key(key.bytes, 'L', text, font_size, runs, wrap);
  key.hash = std::hash<std::string_view>()(key.bytes);
  if (std::shared_ptr<const ShapedData> found = cached(key)) {
    if (wraps) {
      wraps->clear();
      for (std::size_t i = 1; i < found->rows.size(); ++i) wraps->push_back(found->byte_for_u16(found->rows[i].start));
    }
    return found;
  }

  ++shape_count_;
  auto d = std::make_shared<ShapedData>();
  d->text = std::string(text);
  d->font_size = font_size;
  // Build the UTF-16 text and its map to byte offsets, and the fonts of its
  // stretches. Code runs are drawn in their font without its typographic
  // features, so that every character is its own glyph (`->` never becomes
  // an arrow): only the characters of scripts that need shaping to be read
  // at all (their letters join or reorder), and those Qt does not draw
  // unshaped, keep the features.
  d->qtext.reserve(qsizetype(text.size() + 2));
  d->u16_to_u8.reserve(text.size() + 3);
  QList<QTextLayout::FormatRange> formats;
  const QFont* open_font = nullptr;
  const auto use_font = [&](const QFont& f) {
    if (&f == open_font) return;
    if (open_font) formats.back().length = int(d->qtext.size()) - formats.back().start;
    QTextLayout::FormatRange fr;
    fr.start = int(d->qtext.size());
    fr.format.setFont(f);
    formats.append(fr);
    open_font = &f;
  };
  const auto append = [&](char32_t cp, std::size_t byte) {
    if (cp > 0xFFFF) {
      d->qtext.append(QChar::highSurrogate(cp));
      d->qtext.append(QChar::lowSurrogate(cp));
      d->u16_to_u8.push_back(std::uint32_t(byte));
      d->u16_to_u8.push_back(std::uint32_t(byte));
    } else {
      d->qtext.append(QChar(char16_t(cp)));
      d->u16_to_u8.push_back(std::uint32_t(byte));
    }
  };
  // Code is wrapped in a left-to-right override: its characters keep their
  // stored order whatever their direction. The override's marks take no
  // room and stand for the byte they come before.
  constexpr char32_t LEFT_TO_RIGHT_OVERRIDE = 0x202D, POP_DIRECTIONAL_FORMATTING = 0x202C;
  bool all_code = true;
  {
    std::size_t pos = 0, run_end = 0;
    bool in_code = false;
    std::size_t marks = 0;  // marks and format characters in a row so far
    for (const TextRun& r : runs) {
      run_end += r.len;  // a character across a run's end belongs to the run it starts in
      const bool code = r.kind == TextKind::Code;
      all_code = all_code && code;
      const bool reveal = r.kind != TextKind::Plain;
      const QFont& shaped = qfont(r.font, font_size);
      const QFont& plain = code ? unshaped_qfont(r.font, font_size) : shaped;
      bool joined = false;  // the last character keeps the font's features
      if (code != in_code) {
        use_font(plain);
        append(code ? LEFT_TO_RIGHT_OVERRIDE : POP_DIRECTIONAL_FORMATTING, pos);
        in_code = code;
      }
      while (pos < run_end) {
        char32_t cp;
        std::size_t n = char_at(text, pos, cp);
        if (cp == '\t') cp = ' ';
        if (reveal && is_hidden_control(cp)) cp = 0xFFFD;
        const auto category = QChar::category(cp);
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining ||
            category == QChar::Mark_Enclosing || category == QChar::Other_Format) {
          if (++marks > MAX_MARKS) {
            pos += n;
            continue;
          }
        } else {
          marks = 0;
        }
        if (&plain != &shaped) {
          const QChar::Script script = QChar::script(cp);
          if (category == QChar::Other_PrivateUse || category == QChar::Other_NotAssigned)
            // Unshaped, Qt draws nothing for these and gives them no room
            // (private-use symbols, and characters of a Unicode newer than
            // its own): the shaping engine draws their glyph, as the direct
            // path does.
            joined = true;
          else if (script != QChar::Script_Inherited)  // a mark goes with what it marks
            joined = script != QChar::Script_Common && script != QChar::Script_Latin &&
                     script != QChar::Script_Greek && script != QChar::Script_Cyrillic &&
                     script != QChar::Script_Unknown;
        }
        use_font(joined ? shaped : plain);
        append(cp, pos);
        pos += n;
      }
    }
    if (in_code) append(POP_DIRECTIONAL_FORMATTING, text.size());
    d->u16_to_u8.push_back(std::uint32_t(text.size()));
    if (open_font) formats.back().length = int(d->qtext.size()) - formats.back().start;
    // Marks left out leave room unused: the line keeps only what it holds.
    if (d->qtext.size() < d->qtext.capacity() / 2) {
      d->qtext.squeeze();
      d->u16_to_u8.shrink_to_fit();
    }
  }
  d->layout = std::make_unique<QTextLayout>(d->qtext);
  QTextOption opt;
  opt.setUseDesignMetrics(true);
  opt.setWrapMode(wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
  // A line of code only reads left to right, even when it starts with
  // letters of a right-to-left script.
  if (all_code) opt.setTextDirection(Qt::LeftToRight);
  d->layout->setTextOption(opt);
  const QFont& base = qfont(runs.front().font, font_size);
  d->layout->setFont(base);
  std::vector<std::pair<int, int>> run_ranges;  // UTF-16 start, length
  {
    std::size_t b = 0;
    for (const TextRun& r : runs) {
      int s16 = d->u16_for_byte(b);
      int e16 = d->u16_for_byte(b + r.len);
      run_ranges.push_back({s16, e16 - s16});
      b += r.len;
    }
  }
  // One font for the whole text needs no formats.
  if (formats.size() > 1 || (formats.size() == 1 && open_font != &base)) d->layout->setFormats(formats);
  d->layout->setCacheEnabled(true);
  d->layout->beginLayout();
  while (true) {
    QTextLine line = d->layout->createLine();
    if (!line.isValid()) break;
    if (wrap) line.setLineWidth(std::max(1.0f, *wrap));
    else line.setLineWidth(1e7);
    line.setPosition(QPointF(0, 0));
    d->rows.push_back({line.textStart(), line.textLength(), float(line.naturalTextWidth())});
  }
  d->layout->endLayout();
  QFontMetricsF fm(base);
  d->ascent = float(fm.ascent());
  d->descent = float(fm.descent());
  for (auto& r : d->rows) d->width = std::max(d->width, r.width);

  // Glyphs and decorations per row and run.
  for (int ri = 0; ri < int(d->rows.size()); ++ri) {
    const auto& row = d->rows[std::size_t(ri)];
    QTextLine line = d->layout->lineAt(ri);
    // Glyph positions are relative to the layout with the baseline at the
    // line's ascent; rows are all placed at y 0 and painted at row offsets.
    // The line's ascent is the tallest of the fonts its glyphs came from (a
    // fallback font's, or the one a direction mark was given): the glyphs
    // are moved to the first run's font's baseline, where the direct path
    // and the decorations put it, so that a line reads at the same height
    // whichever fonts it holds.
    const float line_ascent = float(line.ascent());
    const qreal to_baseline = qreal(d->ascent) - qreal(line_ascent);
    for (std::size_t i = 0; i < runs.size(); ++i) {
      int s = std::max(row.start, run_ranges[i].first);
      int e = std::min(row.start + row.length, run_ranges[i].first + run_ranges[i].second);
      if (e <= s) continue;
      const TextRun& r = runs[i];
      float x0 = float(line.cursorToX(s)), x1 = float(line.cursorToX(e));
      if (x1 < x0) std::swap(x0, x1);
      if (r.background) d->decos.push_back({ri, QRectF(x0, 0, x1 - x0, 0), to_qcolor(*r.background), true});
      QColor text_color = to_qcolor(r.color);
      const float baseline = d->ascent;
      QFontMetricsF rfm(qfont(r.font, font_size));
      if (r.underline) {
        QColor c = r.underline->color.transparent() ? text_color : to_qcolor(r.underline->color);
        float y = baseline + std::max(1.0f, float(rfm.underlinePos()));
        d->decos.push_back({ri, QRectF(x0, y, x1 - x0, r.underline->thickness), c, false});
      }
      if (r.strikethrough) {
        QColor c = r.strikethrough->color.transparent() ? text_color : to_qcolor(r.strikethrough->color);
        float y = baseline - float(rfm.strikeOutPos());
        d->decos.push_back({ri, QRectF(x0, y, x1 - x0, r.strikethrough->thickness), c, false});
      }
      for (QGlyphRun g : d->layout->glyphRuns(s, e - s)) {
        if (to_baseline != 0) {
          QList<QPointF> positions = g.positions();
          for (QPointF& at : positions) at.ry() += to_baseline;
          g.setPositions(positions);
          g.setBoundingRect(g.boundingRect().translated(0, to_baseline));
        }
        d->glyphs.push_back({ri, std::move(g), text_color});
      }
    }
  }
  if (wraps) {
    wraps->clear();
    for (std::size_t i = 1; i < d->rows.size(); ++i) wraps->push_back(d->byte_for_u16(d->rows[i].start));
  }
  remember(key, d);
  return d;
}

ShapedLine TextSystem::shape_line(std::string_view text, float font_size, const std::vector<TextRun>& runs) {
  ShapedLine l;
  l.data_ = shape(text, font_size, runs, std::nullopt, nullptr);
  return l;
}

std::optional<ShapedLine> TextSystem::shape_line_direct(std::string_view text, float font_size,
                                                       const std::vector<TextRun>& runs_in) {
  follow_app();
  // Runs that already cover the text exactly (the line painter's) are used
  // as they are.
  std::size_t covered = 0;
  bool no_empty_run = !runs_in.empty();
  for (const TextRun& r : runs_in) {
    no_empty_run = no_empty_run && r.len > 0;
    covered += r.len;
  }
  const bool as_given = no_empty_run && covered == text.size();
  std::vector<TextRun> fitted;
  if (!as_given) fitted = covering_runs(text, runs_in);
  const std::vector<TextRun>& runs = as_given ? runs_in : fitted;
  for (const TextRun& r : runs)
    if (r.underline || r.strikethrough) return std::nullopt;
  // Its own key space: these lines have no layout, which wrapped text needs.
  LineKey& key = impl_->key;
  cache_key(key.bytes, 'D', text, font_size, runs, std::nullopt);
  key.hash = std::hash<std::string_view>()(key.bytes);
  ShapedLine out;
  if ((out.data_ = cached(key))) return out;

  Impl& im = *impl_;
  const auto slot_of = [&](const Font& font) {
    if (im.last_size == font_size && font == im.last_font) return im.last_slot;
    const auto font_key = std::make_tuple(font.family, int(font.weight), font.italic, font_size);
    auto it = im.raw_slots.find(font_key);
    if (it == im.raw_slots.end()) {
      it = im.raw_slots.emplace(font_key, std::uint32_t(im.slots.size())).first;
      auto slot = std::make_unique<Impl::Slot>();
      slot->raw = QRawFont::fromFont(qfont(font, font_size));
      slot->metrics = metrics(font, font_size);
      im.slots.push_back(std::move(slot));
    }
    im.last_font = font;
    im.last_size = font_size;
    im.last_slot = it->second;
    return it->second;
  };
  const auto color_of = [&](const Hsla& c) -> QColor {
    const auto same = [](const Hsla& a, const Hsla& b) {
      return std::bit_cast<std::uint32_t>(a.h) == std::bit_cast<std::uint32_t>(b.h) &&
             std::bit_cast<std::uint32_t>(a.s) == std::bit_cast<std::uint32_t>(b.s) &&
             std::bit_cast<std::uint32_t>(a.l) == std::bit_cast<std::uint32_t>(b.l) &&
             std::bit_cast<std::uint32_t>(a.a) == std::bit_cast<std::uint32_t>(b.a);
    };
    for (const Impl::ColorMemo& m : im.colors)
      if (m.to.isValid() && same(m.from, c)) return m.to;
    Impl::ColorMemo& m = im.colors[im.next_color++ % im.colors.size()];
    m = {c, to_qcolor(c)};
    return m.to;
  };
  // The glyph of a character in a font (index 0: it needs full shaping).
  const auto look_up = [](const QRawFont& raw, char32_t cp) {
    Impl::Glyph glyph;
    const auto category = QChar::category(cp);
    const bool plain = !(cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) && category != QChar::Mark_NonSpacing &&
                       category != QChar::Mark_SpacingCombining && category != QChar::Mark_Enclosing &&
                       category != QChar::Other_Format && category != QChar::Other_Surrogate;
    if (!plain) return glyph;
    QChar units[2];
    int unit_count = 1;
    if (cp > 0xFFFF) {
      units[0] = QChar::highSurrogate(cp);
      units[1] = QChar::lowSurrogate(cp);
      unit_count = 2;
    } else {
      units[0] = QChar(char16_t(cp));
    }
    quint32 index[2] = {0, 0};
    int glyph_count = 2;
    if (raw.glyphIndexesForChars(units, unit_count, index, &glyph_count) && glyph_count == 1 && index[0]) {
      QPointF advance;
      raw.advancesForGlyphIndexes(index, &advance, 1);
      glyph = {index[0], float(advance.x()), raw.boundingRect(index[0])};
    }
    return glyph;
  };

  auto d = std::make_shared<ShapedData>();
  d->text = std::string(text);
  d->font_size = font_size;
  d->char_bytes.reserve(text.size());
  d->char_xs.reserve(text.size());
  std::size_t backgrounds = 0;
  for (const TextRun& r : runs) backgrounds += r.background ? 1 : 0;
  d->decos.reserve(backgrounds);
  const FontMetrics fm = im.slots[slot_of(runs.front().font)]->metrics;
  d->ascent = fm.ascent;
  d->descent = fm.descent;
  float x = 0;
  std::size_t pos = 0;
  int u16_count = 0;
  // Neighbouring runs of one font and colour become one glyph run (their
  // backgrounds stay apart): the glyphs are drawn in the same order either
  // way, so one call draws the pixels several would.
  // At most a character per byte: the lists are sized for that once and
  // written in place, then cut to the characters there were.
  if (im.indexes.size() < text.size()) {
    im.indexes.resize(text.size());
    im.positions.resize(text.size());
  }
  quint32* const indexes = im.indexes.data();
  QPointF* const positions = im.positions.data();
  d->char_bytes.resize(text.size());
  d->char_xs.resize(text.size());
  std::uint32_t* const char_bytes = d->char_bytes.data();
  float* const char_xs = d->char_xs.data();
  std::size_t count = 0;      // characters so far
  std::size_t run_first = 0;  // the first character of the open glyph run
  GlyphBounds bounds;
  std::uint32_t open_slot = 0;
  QColor open_color;
  const auto close_run = [&] {
    if (run_first == count) return;
    QGlyphRun run;
    run.setRawFont(im.slots[open_slot]->raw);
    // Lists of their own size; the scratch lists keep their room.
    run.setGlyphIndexes(QList<quint32>(indexes + run_first, indexes + count));
    run.setPositions(QList<QPointF>(positions + run_first, positions + count));
    run.setBoundingRect(bounds.rect());  // measured already: drawing the line asks for it
    d->glyphs.push_back({0, std::move(run), open_color, int(open_slot)});
    run_first = count;
    bounds = GlyphBounds();
  };
  std::size_t run_end = 0;
  for (const TextRun& r : runs) {
    run_end += r.len;  // a character across a run's end belongs to the run it starts in
    const std::uint32_t slot_index = slot_of(r.font);
    Impl::Slot& slot = *im.slots[slot_index];
    if (!slot.raw.isValid()) return std::nullopt;
    const QColor color = color_of(r.color);
    if (slot_index != open_slot || color != open_color) {
      close_run();
      open_slot = slot_index;
      open_color = color;
    }
    const float x0 = x;
    while (pos < run_end) {
      char32_t cp = static_cast<unsigned char>(text[pos]);
      const std::size_t n = cp < 0x80 ? 1 : char_at(text, pos, cp);
      if (cp == '\t') cp = ' ';
      const Impl::Glyph* g;
      if (cp < Impl::TABLE_CHARS) {
        g = &slot.table[cp];
        if (g->index == Impl::UNKNOWN) slot.table[cp] = look_up(slot.raw, cp);
      } else {
        const std::uint64_t gkey = (std::uint64_t(slot_index) << 32) | cp;
        auto it = im.glyphs.find(gkey);
        if (it == im.glyphs.end()) it = im.glyphs.emplace(gkey, look_up(slot.raw, cp)).first;
        g = &it->second;
      }
      if (g->index == 0) return std::nullopt;
      char_bytes[count] = std::uint32_t(pos);
      char_xs[count] = x;
      indexes[count] = g->index;
      positions[count] = QPointF(x, d->ascent);
      bounds.add(g->bounds, positions[count]);
      ++count;
      x += g->advance;
      u16_count += cp > 0xFFFF ? 2 : 1;
      pos += n;
    }
    if (r.background) d->decos.push_back({0, QRectF(x0, 0, x - x0, 0), color_of(*r.background), true});
  }
  close_run();
  d->char_bytes.resize(count);
  d->char_xs.resize(count);
  d->width = x;
  d->rows.push_back({0, u16_count, x});
  ++shape_count_;
  ++direct_count_;
  remember(key, d);
  out.data_ = std::move(d);
  return out;
}

std::vector<WrappedLine> TextSystem::shape_text(std::string_view text, float font_size,
                                                const std::vector<TextRun>& runs, std::optional<float> wrap_width) {
  std::vector<WrappedLine> out;
  std::size_t start = 0;
  std::size_t run_index = 0, run_used = 0;  // position in `runs`
  while (true) {
    std::size_t nl = text.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    // Runs for [start, end).
    std::vector<TextRun> line_runs;
    std::size_t need = end - start;
    while (need > 0 && run_index < runs.size()) {
      std::size_t avail = runs[run_index].len - run_used;
      std::size_t take = std::min(avail, need);
      if (take > 0) {
        TextRun r = runs[run_index];
        r.len = take;
        line_runs.push_back(r);
      }
      need -= take;
      run_used += take;
      if (run_used >= runs[run_index].len) {
        ++run_index;
        run_used = 0;
      }
    }
    if (line_runs.empty()) {
      TextRun r = runs.empty() ? TextRun{} : runs[std::min(run_index, runs.size() - 1)];
      r.len = end - start;
      line_runs.push_back(r);
    }
    WrappedLine w;
    w.line_.data_ = shape(text.substr(start, end - start), font_size, line_runs, wrap_width, &w.wraps_);
    out.push_back(std::move(w));
    if (nl == std::string_view::npos) break;
    // Skip the newline byte in the runs.
    if (run_index < runs.size()) {
      ++run_used;
      if (run_used >= runs[run_index].len) {
        ++run_index;
        run_used = 0;
      }
    }
    start = nl + 1;
  }
  return out;
}

std::string TextSystem::truncate(std::string_view text, float font_size, const TextRun& style, float width,
                                 Truncate where) {
  if (where == Truncate::None) return std::string(text);
  TextRun r = style;
  r.len = text.size();
  ShapedLine line = shape_line(text, font_size, {r});
  if (line.width() <= width + 0.01f) return std::string(text);
  static constexpr std::string_view kEllipsis = "\u2026";
  TextRun er = style;
  er.len = kEllipsis.size();
  float ew = shape_line(kEllipsis, font_size, {er}).width();
  float room = std::max(0.0f, width - ew);
  // Character boundaries and their x positions.
  std::vector<std::pair<std::size_t, float>> bounds;
  for (std::size_t i = 0; i <= text.size();) {
    bounds.push_back({i, line.x_for_index(i)});
    if (i == text.size()) break;
    char32_t cp;
    i += char_at(text, i, cp);
  }
  auto prefix_fitting = [&](float w) {
    // The end of the longest prefix whose width is <= w.
    std::size_t best = 0;
    for (auto& [b, x] : bounds)
      if (x <= w + 0.01f) best = std::max(best, b);
    return best;
  };
  auto suffix_fitting = [&](float w) {
    // The start of the longest suffix whose width is <= w.
    float full = line.width();
    for (auto& [b, x] : bounds)
      if (full - x <= w + 0.01f) return b;
    return text.size();
  };
  std::string out;
  switch (where) {
    case Truncate::End: {
      std::size_t i = prefix_fitting(room);
      out.append(text.substr(0, i));
      out.append(kEllipsis);
      break;
    }
    case Truncate::Start: {
      std::size_t i = suffix_fitting(room);
      out.append(kEllipsis);
      out.append(text.substr(i));
      break;
    }
    case Truncate::Middle: {
      std::size_t a = prefix_fitting(room / 2);
      float used = line.x_for_index(a);
      std::size_t b = suffix_fitting(room - used);
      if (b < a) b = a;
      out.append(text.substr(0, a));
      out.append(kEllipsis);
      out.append(text.substr(b));
      break;
    }
    case Truncate::None:
      break;
  }
  return out;
}

std::size_t TextSystem::prepare_paint(const QPainter& painter, const std::vector<const ShapedLine*>& lines) {
  follow_app();
  const std::optional<float> scale = image_scale(painter);
  if (!scale) return 0;
  std::vector<const ShapedData*> todo;
  todo.reserve(lines.size());
  for (const ShapedLine* l : lines)
    if (l && l->data_ && !l->data_->glyphs.empty() && !rows_ready(*l->data_, *scale)) todo.push_back(l->data_.get());
  std::sort(todo.begin(), todo.end());
  todo.erase(std::unique(todo.begin(), todo.end()), todo.end());
  // A few lines are not worth waking the workers for.
  constexpr std::size_t SPREAD_FROM = 8;
  if (todo.size() < SPREAD_FROM || PaintWorkers::instance().thread_count() == 0) {
    for (const ShapedData* d : todo) make_row_images(*d, *scale);
    return todo.size();
  }
  // The workers make their own copies of the slot fonts from these.
  {
    SlotFonts& reg = slot_fonts();
    std::lock_guard lock(reg.mutex);
    if (reg.slots.size() < impl_->slots.size()) reg.slots.resize(impl_->slots.size());
    for (const auto& [key, slot] : impl_->raw_slots) {
      if (reg.slots[slot]) continue;
      const QFont& f = qfont(Font{std::get<0>(key), FontWeight(std::get<1>(key)), std::get<2>(key)}, std::get<3>(key));
      reg.slots[slot] = SlotFont{f.family(), f.pixelSize(), f.pointSizeF(), int(f.weight()), f.italic(),
                                 f.hintingPreference(), f.styleStrategy()};
    }
  }
  std::vector<const ShapedData*> here, spread;
  for (const ShapedData* d : todo) (needs_ui_thread(*d) ? here : spread).push_back(d);
  PaintWorkers::instance().run(
      spread.size(), [&](std::size_t i) { make_row_images(*spread[i], *scale); },
      [&] {
        for (const ShapedData* d : here) make_row_images(*d, *scale);
      });
  return todo.size();
}

void TextSystem::finish_frame() {
  // The frame before last's lines go now (their nodes are kept, empty); this
  // frame's become the ones a next frame can still take.
  while (!previous_.empty()) {
    auto node = previous_.extract(previous_.begin());
    node.mapped().reset();
    if (impl_->spare.size() < Impl::MAX_SPARE) impl_->spare.push_back(std::move(node));
  }
  std::swap(previous_, current_);
}

}  // namespace fw
