#pragma once
// A review comment drawn between the diff rows: the draft card of a comment
// being written, the one-line pill of a closed comment, or the full card with
// author, time, labels, actions, body, suggested change, replies, the inline
// reply composer and the Collapse link. Pure: every click is a handler.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diff_view/comments/composer_view.h"
#include "framework/div.h"
#include "model/placement.h"
#include "review/records.h"

namespace diff_view::comments {

// The id of the composer's placeholder comment.
inline constexpr std::string_view DRAFT_ID = "+draft";

// The code a card's action button sends: 0 Resolve, 1 Dismiss, 2 Reopen, 3 Apply.
enum class CardAction : std::uint8_t { Resolve = 0, Dismiss = 1, Reopen = 2, Apply = 3 };

using IdHandler = std::function<void(const std::string& id, fw::Window&, fw::App&)>;
using ActionHandler = std::function<void(const std::string& id, CardAction, fw::Window&, fw::App&)>;

// A long text of a card (the comment's body, a reply's body) is shown a part
// at a time, so that what a card costs follows what it shows rather than how
// long the text is: a part holds at most TEXT_PART_LINES lines and at most
// TEXT_PART_BYTES bytes, and a "Show more" link below it adds the next part.
inline constexpr std::size_t TEXT_PART_LINES = 100;
inline constexpr std::size_t TEXT_PART_BYTES = 16384;

// The bytes of `text` that its first `parts` parts cover: the length of the
// shown prefix, which never ends inside a UTF-8 character. Reads only that
// prefix.
std::size_t shown_length(std::string_view text, std::size_t parts);
// The key the shown parts of a comment's body (reply none) or of one of its
// replies are kept under.
std::string text_key(std::string_view comment_id, std::optional<std::size_t> reply = std::nullopt);

struct CommentCardInput {
  const model::PlacedComment& placed;
  bool expanded = false;  // the person opened this closed comment
  // How many parts of each long text the person has opened, by text_key;
  // one part for a text that is not there.
  const std::map<std::string, std::size_t>* shown_parts = nullptr;
  float width = 0;        // never below 200
  unsigned tab_width = 4;
  const ComposerView* composer = nullptr;  // the open composer, if any
  std::int64_t now = 0;                    // Unix seconds

  ActionHandler action = {};  // Apply, Resolve, Dismiss, Reopen
  IdHandler reply = {};       // open the composer on a reply to the comment
  IdHandler expand = {};      // open the pill
  IdHandler collapse = {};    // fold the opened closed comment again
  IdHandler show_more = {};   // with a text_key: show the next part of that text
};

fw::AnyElement comment_card(const CommentCardInput& input);
// The card's height at its width, laid out in the window without drawing.
float comment_card_height(const CommentCardInput& input, fw::Window& window, fw::App& app);

// The pieces.
fw::Div action_button(std::string_view comment_id, std::string_view name, std::string label, CardAction code,
                      bool primary, ActionHandler handler);
fw::Div code_row(unsigned tab_width, std::string_view marker, std::string_view line, fw::Hsla background,
                 fw::Hsla marker_color);
fw::Div paragraph(std::string_view piece);
fw::Div reply_block(const review::CommentReply& reply, std::int64_t now);
// A reply with its body shown up to `shown` bytes, then the link to more when
// some is left.
fw::Div reply_block(const review::CommentReply& reply, std::int64_t now, std::size_t shown, std::optional<fw::Div> more);
fw::Div suggestion_line(unsigned tab_width, std::string_view line);

// A body cut at every "\n\n"; a trailing empty piece counts.
std::vector<std::string_view> paragraphs(std::string_view body);
// A suggestion's lines: split at LF, a CR before it dropped, no final empty line.
std::vector<std::string_view> suggestion_lines(std::string_view text);
// The pill's text: the body's first line without its CR and without backticks,
// at most PILL_LINE_BYTES bytes of it (a pill is one line, cut to its width).
inline constexpr std::size_t PILL_LINE_BYTES = 1024;
std::string first_line(std::string_view body);
// The line label of a full card's header, for a comment that is not in a file
// of the diff, was not found (outdated: the lines it was written on) or sits
// on no line the diff shows; none for a comment drawn below its line.
std::optional<std::string> place_label(const model::PlacedComment& p);
// The draft card's title.
std::string draft_title(const review::Comment& draft);
// "L12" or "L12–14".
std::string line_label(std::uint32_t line, std::uint32_t end_line);

}  // namespace diff_view::comments
