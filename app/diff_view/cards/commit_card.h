#pragma once
// The card above the diff of one commit: subject and refs, the merge note,
// the message body folded after three lines, author, dates, committer, the id
// chip, the parents, the signature chip and the commit's tags. The card is a
// pure function of its input; its clicks are the caller's handlers.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diff_view/cards/handlers.h"
#include "framework/div.h"
#include "git/commits.h"
#include "git/refs.h"
#include "ui/shared.h"

namespace diff_view::cards {

// One parent of the shown commit: its id and, when the parent is in the
// tab's loaded commit list, its subject (possibly empty).
struct CommitParent {
  std::string id;
  std::optional<std::string> subject;
  bool operator==(const CommitParent&) const = default;
};

// Everything the card shows. The references must outlive the call.
struct CommitCardInput {
  const git::CommitDetails& details;
  const std::vector<CommitParent>& parents;
  const std::vector<ui::Ref>& refs;  // the refs at the commit, in display order
  const std::vector<git::TagDetails>& tags;
  bool expanded = false;  // the message body is unfolded
  const git::CommitSignature* signature = nullptr;  // none: checking, or unsigned
  unsigned tab_width = 4;
  std::int64_t now = 0;  // Unix seconds, for the ages

  // Clicks: the id chip (the caller copies the id and flashes), the fold
  // toggle, and a parent chip (the parent's full id).
  Handler copy_id = {};
  Handler toggle_message = {};
  std::function<void(const std::string&, fw::Window&, fw::App&)> open_parent = {};
};

// The current wall-clock time in whole Unix seconds (0 before 1970).
std::int64_t unix_now();

fw::AnyElement commit_card(const CommitCardInput& input, float width);
// The subject line with the ref badges.
fw::Div commit_message(const git::CommitDetails& details, const std::vector<ui::Ref>& refs);

// The card's height at `width`, and the message head's at width − 40 (never
// below 0), laid out in the window without drawing.
float commit_card_height(const CommitCardInput& input, float width, fw::Window& window, fw::App& app);
float commit_message_height(const git::CommitDetails& details, const std::vector<ui::Ref>& refs, float width,
                            fw::Window& window, fw::App& app);

// "1a2b3c4d" or 1a2b3c4d “subject”: a commit named in a submodule note.
std::string commit_label(std::string_view id, const std::optional<std::string>& subject);

// The lines of a message body: split at LF, a CR before the LF dropped, no
// empty line after a final LF.
std::vector<std::string_view> body_lines(std::string_view body);

// The pieces the card repeats.
fw::Div parent_chip(std::size_t index, const CommitParent& parent,
                    std::function<void(const std::string&, fw::Window&, fw::App&)> open_parent);
fw::Div tag_row(std::size_t index, const git::TagDetails& tag, std::int64_t now);
fw::Div message_line(std::string_view line, unsigned tab_width);
// The signature chip of a checked signature, and its tooltip text.
fw::Div signature_chip(const git::CommitSignature& signature);
std::string signature_tip(const git::CommitSignature& signature);

}  // namespace diff_view::cards
