#pragma once
// Answers the app's modal message prompts the way a person does: waits (with
// a deadline) for the visible prompt and presses one of its buttons.

#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"

namespace staging_testing {

struct SeenPrompt {
  std::string message;
  std::string detail;
  std::vector<std::string> buttons;  // in the order they were given
  bool warning = false;
};

// Waits up to 10 s for a visible prompt, reads it and presses the button with
// this label (none: closes it without an answer). None when no prompt showed
// or no button has the label.
std::optional<SeenPrompt> answer_prompt(fw::App& app, const std::optional<std::string>& label);

// Whether a prompt is showing now.
bool prompt_visible();

}  // namespace staging_testing
