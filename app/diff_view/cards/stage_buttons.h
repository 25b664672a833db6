#pragma once
// The small outlined buttons that stage, unstage, mark or unmark resolved, or
// discard a file, a hunk or a whole group from inside the diff. The click
// handler is the caller's (it hands the file, hunk or group to the view's
// stage or discard request); a busy button has none.

#include <optional>
#include <string>
#include <string_view>

#include "diff_view/cards/handlers.h"
#include "framework/div.h"

namespace diff_view::cards {

// What a button is for: "all", "hunk", "file", "markers", "resolved", "unresolve".
enum class StageWord : std::uint8_t { All, Hunk, File, Markers, Resolved, Unresolve };

// The texts of a stage or discard button.
struct ButtonTexts {
  std::string label;
  std::string tip;
  std::optional<std::string_view> hint;  // the key hint in the tooltip
  bool operator==(const ButtonTexts&) const = default;
};
// `staged`: the button's group is the staged changes (the unstage forms).
ButtonTexts stage_texts(StageWord word, bool staged);
// Only All, Hunk and File have discard forms.
ButtonTexts discard_texts(StageWord word);

// One stage (unstage, mark resolved, unmark resolved) button.
fw::Div stage_button(fw::ElementId id, bool staged, StageWord word, bool busy, Handler on_click);
// One discard button, in the removed colour.
fw::Div discard_button(fw::ElementId id, StageWord word, bool busy, Handler on_click);

}  // namespace diff_view::cards
