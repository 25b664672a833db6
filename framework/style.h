/*
 * Defines the values that describe how an element and its text look, and the rules for laying one
 * set over another. Colours are held as Hsla and can be built from hex numbers by way of Rgba.
 * Style is the full set for one element, while the refinement structs hold optionals in which an
 * unset field leaves the value beneath alone. A StyleRefinement goes over a Style, whose text part
 * is itself partial and can in turn be applied to a TextStyle.
 */
#pragma once
// The style vocabulary of elements: layout (see layout.h) plus paint: colours,
// borders, corner radii, shadows, opacity, visibility, overflow, cursor and the
// inherited text style.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/layout.h"

namespace fw {

// A colour in red, green, blue and alpha, each 0..1.
struct Rgba {
  float r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba&) const = default;
  // 0xRRGGBBAA
  static Rgba hex(std::uint32_t v) {
    // Each byte is divided by 255, so 0xFF800040 gives r = 1, g = 128/255 (about 0.502), b = 0 and
    // a = 64/255 (about 0.251).
    return {float((v >> 24) & 0xff) / 255.0f, float((v >> 16) & 0xff) / 255.0f, float((v >> 8) & 0xff) / 255.0f,
            float(v & 0xff) / 255.0f};
  }
};

// A colour in hue (0..1 of the circle), saturation, lightness and alpha.
struct Hsla {
  float h = 0, s = 0, l = 0, a = 0;
  bool operator==(const Hsla&) const = default;

  static Hsla from_rgba(Rgba c) {
    float mx = std::max({c.r, c.g, c.b}), mn = std::min({c.r, c.g, c.b});
    float l = (mx + mn) / 2, h = 0, s = 0;
    float d = mx - mn;
    // Greys, black and white have d = 0 and keep hue and saturation at 0. The test also keeps the
    // divisions below away from a zero divisor, which black and white would give.
    if (d > 0) {
      s = l > 0.5f ? d / (2 - mx - mn) : d / (mx + mn);
      // Hue is first found in sixths of the circle, counted from the strongest channel: red 0,
      // green 2, blue 4. Just below red the difference is negative, so 6 is added: (1, 0, 0.5)
      // gives -0.5 + 6 = 5.5, and 5.5 / 6 is about 0.917.
      if (mx == c.r) h = (c.g - c.b) / d + (c.g < c.b ? 6 : 0);
      else if (mx == c.g) h = (c.b - c.r) / d + 2;
      else h = (c.r - c.g) / d + 4;
      h /= 6;
    }
    return {h, s, l, c.a};
  }
  Rgba to_rgba() const {
    // Gives one channel from its place t on the hue circle, rising from p to q, holding at q, then
    // falling back to p. One step of wrapping is enough because h is expected in 0..1 and is
    // shifted by a third at most.
    auto hue = [](float p, float q, float t) {
      if (t < 0) t += 1;
      if (t > 1) t -= 1;
      if (t < 1.0f / 6) return p + (q - p) * 6 * t;
      if (t < 0.5f) return q;
      if (t < 2.0f / 3) return p + (q - p) * (2.0f / 3 - t) * 6;
      return p;
    };
    if (s == 0) return {l, l, l, a};
    // q is the highest channel and p the lowest, with l midway between them. For h = 2/3, s = 1, l
    // = 0.5 this gives q = 1 and p = 0; blue is read at t = 1/3 and gets 1, while red and green
    // come out at 0.
    float q = l < 0.5f ? l * (1 + s) : l + s - l * s;
    float p = 2 * l - q;
    return {hue(p, q, h + 1.0f / 3), hue(p, q, h), hue(p, q, h - 1.0f / 3), a};
  }
  Hsla with_alpha(float alpha) const { return {h, s, l, alpha}; }
  // Scales the alpha already there, where with_alpha replaces it: an alpha of 0.5 becomes 0.25
  // with a factor of 0.5.
  Hsla opacity(float factor) const { return {h, s, l, a * factor}; }
  bool transparent() const { return a <= 0; }

  static Hsla black() { return {0, 0, 0, 1}; }
  static Hsla white() { return {0, 0, 1, 1}; }
  static Hsla clear() { return {}; }
};

inline Hsla hsla(float h, float s, float l, float a) { return {h, s, l, a}; }
inline Hsla rgba(std::uint32_t hex) { return Hsla::from_rgba(Rgba::hex(hex)); }
// Takes 0xRRGGBB and appends a full alpha byte, so 0x336699 is read as 0x336699ff.
inline Hsla rgb(std::uint32_t hex) { return Hsla::from_rgba(Rgba::hex((hex << 8) | 0xff)); }

struct Corners {
  float top_left = 0, top_right = 0, bottom_right = 0, bottom_left = 0;
  static Corners all(float r) { return {r, r, r, r}; }
  bool any() const { return top_left > 0 || top_right > 0 || bottom_right > 0 || bottom_left > 0; }
  bool operator==(const Corners&) const = default;
};

struct BoxShadow {
  Hsla color;
  Point offset;
  float blur = 0;
  float spread = 0;
};

enum class Overflow : std::uint8_t { Visible, Hidden, Scroll };
enum class Visibility : std::uint8_t { Visible, Hidden };

enum class CursorStyle : std::uint8_t {
  Arrow,
  IBeam,
  PointingHand,
  Crosshair,
  ClosedHand,
  OpenHand,
  ResizeLeftRight,
  ResizeUpDown,
  ResizeColumn,
  ResizeRow,
  OperationNotAllowed,
  DragCopy,
};

enum class FontWeight : std::uint16_t {
  Thin = 100,
  Light = 300,
  Normal = 400,
  Medium = 500,
  Semibold = 600,
  Bold = 700,
  Black = 900,
};

enum class WhiteSpace : std::uint8_t { Normal, Nowrap };
enum class TextAlign : std::uint8_t { Left, Center, Right };
// Where a line that does not fit is cut and "…" put.
enum class Truncate : std::uint8_t { None, End, Middle, Start };

struct Font {
  std::string family = ".SystemUIFont";
  FontWeight weight = FontWeight::Normal;
  bool italic = false;
  bool operator==(const Font&) const = default;
};

struct Underline {
  Hsla color;  // a transparent colour means "the text's colour"
  float thickness = 1;
  bool wavy = false;
  bool operator==(const Underline&) const = default;
};

struct Strikethrough {
  Hsla color;
  float thickness = 1;
  bool operator==(const Strikethrough&) const = default;
};

// A line height: a factor of the font size, or pixels.
struct LineHeight {
  bool relative = true;
  float value = 1.3f;
  // With the defaults, a 14 pixel font gets 1.3 * 14 = 18.2 pixels. A height made by px() stays
  // the same whatever the font size.
  float to_pixels(float font_size) const { return relative ? value * font_size : value; }
  static LineHeight px(float v) { return {false, v}; }
  static LineHeight factor(float f) { return {true, f}; }
  bool operator==(const LineHeight&) const = default;
};

// The resolved text style.
struct TextStyle {
  Font font;
  float font_size = 14;
  LineHeight line_height;
  Hsla color = Hsla::black();
  std::optional<Hsla> background;
  std::optional<Underline> underline;
  std::optional<Strikethrough> strikethrough;
  WhiteSpace white_space = WhiteSpace::Normal;
  TextAlign align = TextAlign::Left;
  Truncate truncate = Truncate::None;
  float line_height_px() const { return line_height.to_pixels(font_size); }
};

// A partial text style: what an element sets for its subtree.
struct TextStyleRefinement {
  std::optional<std::string> font_family;
  std::optional<FontWeight> font_weight;
  std::optional<bool> italic;
  std::optional<float> font_size;
  std::optional<LineHeight> line_height;
  std::optional<Hsla> color;
  std::optional<Hsla> background;
  std::optional<Underline> underline;
  std::optional<Strikethrough> strikethrough;
  std::optional<WhiteSpace> white_space;
  std::optional<TextAlign> align;
  std::optional<Truncate> truncate;

  // Writes only the fields that are set. An unset background or underline therefore cannot remove
  // one that s already has; a background can only be covered by setting another colour, such as a
  // transparent one.
  void apply_to(TextStyle& s) const {
    if (font_family) s.font.family = *font_family;
    if (font_weight) s.font.weight = *font_weight;
    if (italic) s.font.italic = *italic;
    if (font_size) s.font_size = *font_size;
    if (line_height) s.line_height = *line_height;
    if (color) s.color = *color;
    if (background) s.background = *background;
    if (underline) s.underline = *underline;
    if (strikethrough) s.strikethrough = *strikethrough;
    if (white_space) s.white_space = *white_space;
    if (align) s.align = *align;
    if (truncate) s.truncate = *truncate;
  }
  // Fields set in o win over those set here, and the result stays partial. Applying the refined
  // style equals applying this one first and o second.
  void refine(const TextStyleRefinement& o) {
    auto take = [](auto& mine, const auto& theirs) {
      if (theirs) mine = theirs;
    };
    take(font_family, o.font_family);
    take(font_weight, o.font_weight);
    take(italic, o.italic);
    take(font_size, o.font_size);
    take(line_height, o.line_height);
    take(color, o.color);
    take(background, o.background);
    take(underline, o.underline);
    take(strikethrough, o.strikethrough);
    take(white_space, o.white_space);
    take(align, o.align);
    take(truncate, o.truncate);
  }
  // True when no field is set. A new field has to be added here as well as in apply_to and refine,
  // or it would be lost when styles are combined.
  bool empty() const {
    return !font_family && !font_weight && !italic && !font_size && !line_height && !color && !background &&
           !underline && !strikethrough && !white_space && !align && !truncate;
  }
};

// Everything a div can be styled with.
struct Style {
  // The defaults paint nothing: the border colour has zero alpha, there is no background and the
  // shadow list is empty.
  LayoutStyle layout;
  Overflow overflow_x = Overflow::Visible, overflow_y = Overflow::Visible;
  Hsla border_color;
  Corners corner_radii;
  std::optional<Hsla> background;
  std::vector<BoxShadow> box_shadows;
  float opacity = 1;
  Visibility visibility = Visibility::Visible;
  TextStyleRefinement text;
  std::optional<CursorStyle> cursor;
  // The element's own paint fills its whole box with opaque colour (custom
  // elements that draw their own background say so).
  bool opaque = false;
};

// A partial paint style, for hover and group-hover: only what is set replaces
// the element's base style.
struct StyleRefinement {
  std::optional<Hsla> background = {};
  std::optional<Hsla> border_color = {};
  std::optional<float> opacity = {};
  // A set list replaces the base shadows as a whole and is not appended to them, so a set but
  // empty list removes them.
  std::optional<std::vector<BoxShadow>> box_shadows = {};
  std::optional<CursorStyle> cursor = {};
  TextStyleRefinement text = {};

  void apply_to(Style& s) const {
    if (background) s.background = *background;
    if (border_color) s.border_color = *border_color;
    if (opacity) s.opacity = *opacity;
    if (box_shadows) s.box_shadows = *box_shadows;
    if (cursor) s.cursor = *cursor;
    // Text is merged field by field, so a hover style that sets just the colour keeps the
    // element's own font size and weight.
    s.text.refine(text);
  }
};

}  // namespace fw
