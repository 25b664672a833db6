#pragma once
// How the controls of a tab's header row share its width. Each control is
// measured as drawn (text at the window's scale) with everything shown; when
// the row is too narrow they give way one step at a time, always in the same
// order: first the optional texts go or shorten, then the chips shorten, then
// whole controls go. No two controls ever overlap, down to the narrowest tab.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "framework/style.h"

namespace repo_view::header_fit {

// The header's controls that can give way, in the order they are drawn.
enum class Piece : std::uint8_t {
  Branch,      // the branch chip
  Base,        // "vs" and the base chip
  Changes,     // "·" and the changes chip
  Crumb,       // "›" and the breadcrumb of a commit or a file's history
  ScopeNote,   // "not checked out" beside the check-out button, or the breadcrumb's count
  Action,      // the check-out (or open worktree) button of another branch
  Sync,        // the sync bar
  SendStatus,  // the Send to agent bar's status text
  Send,        // the Send to agent (or back to the branch) button
};
inline constexpr std::size_t PIECES = 9;

// A piece's width with everything shown and the width it shortens to before
// it goes (equal: it does not shorten); both include the gap before it. A
// piece that is not drawn at all is absent.
struct Measure {
  bool present = false;
  float natural = 0;
  float least = 0;
};

class Measures {
 public:
  void set(Piece p, float natural, float least) { m_[index(p)] = {true, natural, least < natural ? least : natural}; }
  void set(Piece p, float natural) { set(p, natural, natural); }
  const Measure& operator[](Piece p) const { return m_[index(p)]; }

 private:
  static std::size_t index(Piece p) { return static_cast<std::size_t>(p); }
  std::array<Measure, PIECES> m_{};
};

// What each piece gets: its width (gap included), 0 when it goes.
struct Fit {
  std::array<float, PIECES> width{};
  float operator[](Piece p) const { return width[static_cast<std::size_t>(p)]; }
  bool shows(Piece p) const { return (*this)[p] > 0; }
};

// What gives way, step by step, when the pieces do not fit.
enum class Step : std::uint8_t { Shorten, Go };
struct GiveWay {
  Piece piece;
  Step step;
};
inline constexpr std::array<GiveWay, 11> ORDER{{
    {Piece::SendStatus, Step::Go},
    // A breadcrumb's count is short and says how much is shown: the title
    // gives way first.
    {Piece::Crumb, Step::Shorten},
    {Piece::ScopeNote, Step::Go},
    {Piece::Base, Step::Shorten},
    {Piece::Changes, Step::Shorten},
    {Piece::Branch, Step::Shorten},
    {Piece::Sync, Step::Go},
    {Piece::Changes, Step::Go},
    {Piece::Base, Step::Go},
    {Piece::Send, Step::Go},
    {Piece::Action, Step::Go},
}};
// The branch chip and the breadcrumb never go: short of room for even their
// shortened widths, their labels shrink further.

// Shares `room` among the present pieces.
Fit fit(const Measures& m, float room);

// The width a one-line text of `text` asks for in this style: a label rounds
// it up to whole device pixels at the window's scale, plain text to whole
// pixels (a scale of 1).
float text_width(std::string_view text, float size, fw::FontWeight weight, float scale,
                 std::string_view family = ".SystemUIFont");

}  // namespace repo_view::header_fit
