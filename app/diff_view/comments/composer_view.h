#pragma once
// The comment composer's element: the multi-line text input in its frame,
// then Cancel and the submit button with its "Ctrl+Enter" hint. It takes the
// keys of the "Composer" context (submit, cancel) and keeps left presses
// from reaching the diff rows beneath.

#include <optional>
#include <string>

#include "diff_view/cards/handlers.h"
#include "framework/app.h"
#include "framework/div.h"
#include "text_input/text_input.h"

namespace diff_view::comments {

using cards::Handler;

// What a card needs of the open composer.
struct ComposerView {
  fw::Entity<text_input::TextInput> input;
  std::optional<std::string> reply_to = {};  // the replied comment's id; none for a new comment
  bool submitting = false;
  Handler cancel = {};
  Handler submit = {};
};

// `submit_label`: "Comment" on the draft card, "Reply" under a comment.
fw::Div composer(const ComposerView& view, std::string submit_label);

// The colours of the cards' small text buttons: primary (accent fill, on
// hover at 0.85 of its alpha) or plain (outlined, muted; hover fill and text
// colour on hover).
fw::Div button_colors(fw::Div&& button, bool primary);

// One of the composer's two text buttons.
fw::Div composer_button(fw::ElementId id, std::string label, bool primary);

// The key hint of the submit button, whatever binding submits.
inline constexpr std::string_view SUBMIT_HINT = "Ctrl+Enter";

}  // namespace diff_view::comments
