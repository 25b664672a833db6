/*
 * Walks ORDER over the measured pieces until their sum fits the room and returns the widths left,
 * and measures the width of one-line texts.
 */
#include "repo_view/header_fit.h"

#include <algorithm>
#include <string>

#include "ui/label.h"

namespace repo_view::header_fit {

Fit fit(const Measures& m, float room) {
  Fit f;
  float total = 0;
  for (std::size_t i = 0; i < PIECES; ++i) {
    const Measure& piece = m[static_cast<Piece>(i)];
    if (!piece.present) continue;
    f.width[i] = piece.natural;
    total += piece.natural;
  }
  for (const GiveWay& g : ORDER) {
    if (total <= room) break;
    float& w = f.width[static_cast<std::size_t>(g.piece)];
    if (w <= 0) continue;
    if (g.step == Step::Shorten) {
      // Takes the smaller of the overflow and the slack: 730 in a room of 600 loses the 90 of the
      // status, then 40 of the base chip's 60.
      const float cut = std::min(total - room, std::max(0.0f, w - m[g.piece].least));
      w -= cut;
      total -= cut;
    } else {
      total -= w;
      w = 0;
    }
  }
  return f;
}

float text_width(std::string_view text, float size, fw::FontWeight weight, float scale, std::string_view family) {
  fw::TextStyle style;
  style.font.family = std::string(family);
  style.font.weight = weight;
  style.font_size = size;
  return ui::natural_size(ui::natural_width(std::string(text), {}, style), style, scale).width;
}

}  // namespace repo_view::header_fit
