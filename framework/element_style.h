/*
 * Gives a builder class one-line setters that all write into a single Style and hand the same
 * builder back, so that calls can be strung together. Calls take effect in order and the last
 * write to a field wins, which matters where a shorthand covers several fields: p(8).pl(2) leaves
 * 2 on the left and 8 elsewhere, while pl(2).p(8) leaves 8 on all sides. Some setters reach across
 * groups: text_ellipsis and truncate also set white_space to Nowrap, and a later whitespace_normal
 * undoes that but keeps the truncation. Values are stored as given, with no range check.
 */
#pragma once
// The style builders shared by every element that has a Style: chainable on
// temporaries (`div().flex_col().gap(4).bg(c)`).

#include <string>
#include <utility>
#include <vector>

#include "framework/style.h"

namespace fw {

// D is the class that itself derives from Styled<D>. The setters cast *this down to D with a
// static_cast, which nothing checks at run time, so naming some other class as D would be
// undefined behaviour. Returning D rather than this base is what lets the builder's own methods
// follow a style call, as in div().id("row").w_px(200).flex_row().on_click(...), where on_click
// comes after three setters from here.
template <class D>
class Styled {
 public:
  // The way to change the style of a builder held in a named variable, since the setters below can
  // be called only on rvalues. The reference points into the builder itself, so writes show up in
  // later setters and it must not outlive the builder or be expected to follow it after a move.
  Style& style() { return style_; }
  // Chosen for a const builder, so code that only inspects the style cannot alter it.
  const Style& style() const { return style_; }

// FW_S(pt, (float v), ...) becomes a method pt(float v) && that runs the statement and returns
// *this as D&&. The body is variadic because braces do not shield commas from the preprocessor: in
// gap = {v, v} the text is split at the comma and __VA_ARGS__ joins it again. Parameters come in
// their own parentheses, which are pasted straight after the name. The result refers to the same
// object, not a copy, so after a chain on a temporary, auto x = ... moves the builder out, while
// auto&& x = ... dangles once the full expression ends.
#define FW_S(name, params, ...) \
  D&& name params&& {            \
    __VA_ARGS__;                 \
    return std::move(static_cast<D&>(*this)); \
  }
  // Layout.
  FW_S(flex, (), style_.layout.display = Display::Flex)
  FW_S(flex_row, (), style_.layout.direction = FlexDirection::Row)
  FW_S(flex_col, (), style_.layout.direction = FlexDirection::Column)
  FW_S(flex_wrap, (), style_.layout.wrap = FlexWrap::Wrap)
  FW_S(hidden, (), style_.layout.display = Display::None)
  FW_S(gap, (float v), style_.layout.gap = {v, v})
  FW_S(gap_x, (float v), style_.layout.gap.width = v)
  FW_S(gap_y, (float v), style_.layout.gap.height = v)
  FW_S(flex_grow, (float v = 1), style_.layout.flex_grow = v)
  FW_S(flex_shrink, (float v = 1), style_.layout.flex_shrink = v)
  FW_S(flex_shrink_0, (), style_.layout.flex_shrink = 0)
  FW_S(flex_basis, (Length v), style_.layout.flex_basis = v)
  FW_S(flex_1, (), (style_.layout.flex_grow = 1, style_.layout.flex_shrink = 1, style_.layout.flex_basis = Length::px(0)))
  FW_S(flex_none, (), (style_.layout.flex_grow = 0, style_.layout.flex_shrink = 0))
  FW_S(items_start, (), style_.layout.align_items = Align::Start)
  FW_S(items_center, (), style_.layout.align_items = Align::Center)
  FW_S(items_end, (), style_.layout.align_items = Align::End)
  FW_S(items_stretch, (), style_.layout.align_items = Align::Stretch)
  FW_S(self_start, (), style_.layout.align_self = Align::Start)
  FW_S(self_center, (), style_.layout.align_self = Align::Center)
  FW_S(self_end, (), style_.layout.align_self = Align::End)
  FW_S(self_stretch, (), style_.layout.align_self = Align::Stretch)
  FW_S(justify_start, (), style_.layout.justify_content = Justify::Start)
  FW_S(justify_center, (), style_.layout.justify_content = Justify::Center)
  FW_S(justify_end, (), style_.layout.justify_content = Justify::End)
  FW_S(justify_between, (), style_.layout.justify_content = Justify::SpaceBetween)
  FW_S(justify_around, (), style_.layout.justify_content = Justify::SpaceAround)
  FW_S(justify_evenly, (), style_.layout.justify_content = Justify::SpaceEvenly)
  FW_S(content_start, (), style_.layout.align_content = Justify::Start)
  FW_S(content_center, (), style_.layout.align_content = Justify::Center)
  FW_S(content_end, (), style_.layout.align_content = Justify::End)
  FW_S(content_between, (), style_.layout.align_content = Justify::SpaceBetween)
  FW_S(content_stretch, (), style_.layout.align_content = Justify::Stretch)
  // Sizes: px, relative (fraction of the parent) or auto.
  FW_S(w, (Length v), style_.layout.width = v)
  FW_S(h, (Length v), style_.layout.height = v)
  FW_S(w_px, (float v), style_.layout.width = Length::px(v))
  FW_S(h_px, (float v), style_.layout.height = Length::px(v))
  FW_S(w_full, (), style_.layout.width = Length::full())
  FW_S(h_full, (), style_.layout.height = Length::full())
  FW_S(size, (Length v), (style_.layout.width = v, style_.layout.height = v))
  FW_S(size_px, (float v), (style_.layout.width = Length::px(v), style_.layout.height = Length::px(v)))
  FW_S(size_full, (), (style_.layout.width = Length::full(), style_.layout.height = Length::full()))
  FW_S(min_w, (Length v), style_.layout.min_width = v)
  FW_S(min_h, (Length v), style_.layout.min_height = v)
  FW_S(max_w, (Length v), style_.layout.max_width = v)
  FW_S(max_h, (Length v), style_.layout.max_height = v)
  FW_S(min_w_0, (), style_.layout.min_width = Length::px(0))
  // Padding and margin per side (margins may be negative).
  FW_S(p, (float v), style_.layout.padding = Edges<float>::all(v))
  FW_S(p_x, (float v), (style_.layout.padding.left = v, style_.layout.padding.right = v))
  FW_S(p_y, (float v), (style_.layout.padding.top = v, style_.layout.padding.bottom = v))
  FW_S(pt, (float v), style_.layout.padding.top = v)
  FW_S(pr, (float v), style_.layout.padding.right = v)
  FW_S(pb, (float v), style_.layout.padding.bottom = v)
  FW_S(pl, (float v), style_.layout.padding.left = v)
  FW_S(m, (float v), style_.layout.margin = Edges<float>::all(v))
  FW_S(m_x, (float v), (style_.layout.margin.left = v, style_.layout.margin.right = v))
  FW_S(m_y, (float v), (style_.layout.margin.top = v, style_.layout.margin.bottom = v))
  FW_S(mt, (float v), style_.layout.margin.top = v)
  FW_S(mr, (float v), style_.layout.margin.right = v)
  FW_S(mb, (float v), style_.layout.margin.bottom = v)
  FW_S(ml, (float v), style_.layout.margin.left = v)
  // Position.
  FW_S(relative, (), style_.layout.position = Position::Relative)
  FW_S(absolute, (), style_.layout.position = Position::Absolute)
  FW_S(top, (Length v), style_.layout.inset.top = v)
  FW_S(right, (Length v), style_.layout.inset.right = v)
  FW_S(bottom, (Length v), style_.layout.inset.bottom = v)
  FW_S(left, (Length v), style_.layout.inset.left = v)
  FW_S(top_px, (float v), style_.layout.inset.top = Length::px(v))
  FW_S(right_px, (float v), style_.layout.inset.right = Length::px(v))
  FW_S(bottom_px, (float v), style_.layout.inset.bottom = Length::px(v))
  FW_S(left_px, (float v), style_.layout.inset.left = Length::px(v))
  FW_S(inset, (float v), style_.layout.inset = Edges<Length>::all(Length::px(v)))
  // Overflow.
  FW_S(overflow_hidden, (), (style_.overflow_x = Overflow::Hidden, style_.overflow_y = Overflow::Hidden))
  FW_S(overflow_x_hidden, (), style_.overflow_x = Overflow::Hidden)
  FW_S(overflow_y_hidden, (), style_.overflow_y = Overflow::Hidden)
  FW_S(overflow_scroll, (), (style_.overflow_x = Overflow::Scroll, style_.overflow_y = Overflow::Scroll))
  FW_S(overflow_x_scroll, (), style_.overflow_x = Overflow::Scroll)
  FW_S(overflow_y_scroll, (), style_.overflow_y = Overflow::Scroll)
  // Borders and corners.
  FW_S(border, (float v), style_.layout.border = Edges<float>::all(v))
  FW_S(border_t, (float v), style_.layout.border.top = v)
  FW_S(border_r, (float v), style_.layout.border.right = v)
  FW_S(border_b, (float v), style_.layout.border.bottom = v)
  FW_S(border_l, (float v), style_.layout.border.left = v)
  FW_S(border_color, (Hsla c), style_.border_color = c)
  FW_S(rounded, (float v), style_.corner_radii = Corners::all(v))
  FW_S(rounded_tl, (float v), style_.corner_radii.top_left = v)
  FW_S(rounded_tr, (float v), style_.corner_radii.top_right = v)
  FW_S(rounded_br, (float v), style_.corner_radii.bottom_right = v)
  FW_S(rounded_bl, (float v), style_.corner_radii.bottom_left = v)
  FW_S(rounded_t, (float v), (style_.corner_radii.top_left = v, style_.corner_radii.top_right = v))
  FW_S(rounded_b, (float v), (style_.corner_radii.bottom_left = v, style_.corner_radii.bottom_right = v))
  FW_S(rounded_l, (float v), (style_.corner_radii.top_left = v, style_.corner_radii.bottom_left = v))
  FW_S(rounded_r, (float v), (style_.corner_radii.top_right = v, style_.corner_radii.bottom_right = v))
  // Paint.
  FW_S(bg, (Hsla c), style_.background = c)
  FW_S(shadow, (std::vector<BoxShadow> v), style_.box_shadows = std::move(v))
  FW_S(opacity, (float v), style_.opacity = v)
  FW_S(opaque, (), style_.opaque = true)
  FW_S(invisible, (), style_.visibility = Visibility::Hidden)
  FW_S(visible, (bool v = true), style_.visibility = v ? Visibility::Visible : Visibility::Hidden)
  FW_S(cursor, (CursorStyle c), style_.cursor = c)
  FW_S(cursor_pointer, (), style_.cursor = CursorStyle::PointingHand)
  // Inherited text style.
  FW_S(text_color, (Hsla c), style_.text.color = c)
  FW_S(text_size, (float v), style_.text.font_size = v)
  FW_S(font_family, (std::string f), style_.text.font_family = std::move(f))
  FW_S(font_weight, (FontWeight w), style_.text.font_weight = w)
  FW_S(italic, (), style_.text.italic = true)
  FW_S(line_height, (LineHeight v), style_.text.line_height = v)
  FW_S(text_bg, (Hsla c), style_.text.background = c)
  FW_S(underline, (Underline u = {}), style_.text.underline = u)
  FW_S(line_through, (Strikethrough s = {}), style_.text.strikethrough = s)
  FW_S(whitespace_nowrap, (), style_.text.white_space = WhiteSpace::Nowrap)
  FW_S(whitespace_normal, (), style_.text.white_space = WhiteSpace::Normal)
  FW_S(text_ellipsis, (), (style_.text.truncate = Truncate::End, style_.text.white_space = WhiteSpace::Nowrap))
  FW_S(truncate, (Truncate t), (style_.text.truncate = t, style_.text.white_space = WhiteSpace::Nowrap))
  FW_S(text_align, (TextAlign a), style_.text.align = a)
  FW_S(text_center, (), style_.text.align = TextAlign::Center)
  FW_S(text_right, (), style_.text.align = TextAlign::Right)
#undef FW_S

 protected:
  // Fields no setter has touched keep the defaults of Style. Similar-sounding setters may write
  // different fields: hidden() sets layout.display to None, whereas invisible() and visible() set
  // visibility, so visible() does not bring back an element that hidden() removed, but a later
  // flex() does, because it overwrites display. Likewise flex_row() and flex_col() set only the
  // direction and leave display as it was. Protected, so that the derived builder can use it
  // directly.
  Style style_;
};

}  // namespace fw
