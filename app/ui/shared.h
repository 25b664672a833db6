#pragma once
// Small pieces several views share, so that refs, chips, code spans in
// comments and untrusted one-line texts look and read the same everywhere.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/div.h"
#include "framework/text_element.h"
#include "theme/theme.h"
#include "ui/label.h"

namespace ui {

// A branch or tag as a badge shows it.
struct Ref {
  std::string name;
  // When present the tooltip reads "<name> is at <target>" and the badge
  // carries the sync icon.
  std::optional<std::string> target;
  // The look: 0 strong (weight 600), 1 soft, 2 tag (muted, tag icon), 3 outlined.
  std::uint8_t kind = 0;
};

// The badge of a ref in commit rows and cards, in `color` (kind 2: always the
// muted text colour). `compact` caps its width at 120 px.
fw::Div ref_badge(const Ref& ref, fw::Hsla color, bool compact);
// The width of a compact ref badge (its name whole up to the badge's
// maximum), rounded up to whole pixels.
float compact_ref_badge_width(const Ref& ref);

// A padded small text in the muted colour.
fw::Div chip(std::string text);

// A line of comment text whose spans between backticks show as code; the
// backticks are dropped and an unmatched one makes the rest code.
fw::StyledText inline_code_text(std::string_view text, fw::Hsla color);

// The parts of such a line: the text without backticks and, in order, the
// byte length of each non-empty part and whether it is code.
struct CodePart {
  std::size_t len = 0;
  bool code = false;
  bool operator==(const CodePart&) const = default;
};
std::pair<std::string, std::vector<CodePart>> split_inline_code(std::string_view text);

// The text made safe to show on one line: control characters, bidirectional
// controls and the line and paragraph separators become visible symbols. A
// text without any comes back as it is (moved, not copied).
std::string visible_control_chars(std::string text);
// The same for code, where the zero-width characters (U+200B to U+200D,
// U+2060, U+FEFF) become U+FFFD too: in code they change what an identifier
// or a string holds.
std::string visible_code_chars(std::string text);

// A branch, tag or remote name as every view draws it: its control and
// bidirectional-control characters shown as symbols (as visible_control_chars
// does), so that a name can't be drawn as another one ("<U+202E>niam" is not
// a second "main"). Only for showing: the name itself stays as it is.
std::string ref_display_text(std::string name);
// The text shown for such a name with `highlights`, byte ranges in `name`
// (the characters a filter matched), moved onto it: a range that starts or
// ends inside a character that is replaced takes all of its symbol.
std::pair<std::string, std::vector<Highlight>> ref_display(const std::string& name, std::vector<Highlight> highlights);
// The label of such a name, with its highlights as ref_display moves them.
HighlightedLabel ref_label(const std::string& name, std::vector<Highlight> highlights = {},
                           Truncation truncation = Truncation::End);

}  // namespace ui
