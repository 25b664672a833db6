#pragma once
// Palette colours handed to the framework: RGBA to HSLA.
//
//   div().bg(ui::hsla(theme::current().hover_background))
//   ui::color(10)  // UI colour 10 of the current palette

#include "framework/style.h"
#include "theme/theme.h"

namespace ui {

inline fw::Hsla hsla(theme::Color c) { return fw::Hsla::from_rgba(fw::Rgba{c.r, c.g, c.b, c.a}); }

// UI colour k of the current palette.
inline fw::Hsla color(std::size_t k) { return hsla(theme::current().ui(k)); }

}  // namespace ui
