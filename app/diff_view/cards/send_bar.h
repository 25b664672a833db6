#pragma once
// The Send to agent bar of a tab's scope bar row: the send button (with the
// waiting agent's name and the count of comments with unsent feedback), the
// status text while an agent waits, or, when the tab reviews another branch
// while an agent waits on the checked-out one, the button back to that
// branch. Drawn every frame from the tab's last handoff status; the tab binds
// the two clicks (the send through repo_view::handoff::send, the back button
// to its remembered change scope).

#include <cstddef>
#include <optional>
#include <string>

#include "diff_view/cards/handlers.h"
#include "framework/div.h"
#include "repo_view/handoff.h"

namespace diff_view::cards {

// Which bar the status asks for, with its texts.
struct SendBarModel {
  enum class Kind : std::uint8_t { Send, Back };
  Kind kind = Kind::Send;
  bool prominent = false;                // Send: an agent waits or something is unsent
  std::string label;                     // the button's text
  std::string tip;                       // the button's tooltip
  std::optional<std::string> status;     // the text beside the green dot
  std::optional<std::string> badge;      // Send: the unsent count
  bool operator==(const SendBarModel&) const = default;
};

// None: no bar. `head_branch` is the checked-out branch (none when detached
// or not known yet).
std::optional<SendBarModel> send_bar_model(const repo_view::handoff::HandoffStatus& status, bool narrow,
                                           const std::optional<std::string>& head_branch);

struct SendBarInput {
  const repo_view::handoff::HandoffStatus& status;
  bool narrow = false;  // the tab is less than 1000 px wide
  std::optional<std::string> head_branch;
  Handler send = {};  // "send-to-agent"
  Handler back = {};  // "back-to-review"
};

// The widths of the bar's two pieces: the status text with the gap after it
// (0 without one) and the button.
struct SendBarWidths {
  float status = 0;
  float button = 0;
};
SendBarWidths send_bar_widths(const SendBarModel& m);

// The bar, or none when nothing is to be shown.
std::optional<fw::AnyElement> send_bar(const SendBarInput& input);

}  // namespace diff_view::cards
