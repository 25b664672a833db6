#pragma once
// Anchors keep a comment on its lines while the file changes under it. An
// anchor holds the commented lines and up to 3 lines on each side; relocating
// finds those lines again in the current text of the file: still at their
// place, moved elsewhere, or gone. Everything here is a pure function of its
// arguments: no file access, no git, no shared state.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "review/records.h"

namespace anchor {

// The lines of one file text, as views into that text, without line endings.
using Lines = std::vector<std::string_view>;

// Where an anchored comment lies in the current text.
enum class Placement : std::uint8_t {
  Exact = 0,     // at the stored place
  Moved = 1,     // found at another place
  Outdated = 2,  // not found; the range is the stored one clamped into the file
};

// "exact", "moved" or "outdated".
std::string_view name(Placement placement);

struct Relocation {
  std::uint32_t line = 0;      // first line, 1-based
  std::uint32_t end_line = 0;  // last line, inclusive
  Placement placement = Placement::Outdated;
  friend bool operator==(const Relocation&, const Relocation&) = default;
};

// Cuts a text after every line feed; each line loses its line feed, one
// carriage return before it, and then one more trailing carriage return. A
// final line feed does not start an empty line; an empty text has no lines.
Lines split_lines(std::string_view text);

// The line's words (split at runs of Unicode white space) joined by single spaces.
std::string normalize_line(std::string_view line);

// Whether two lines have the same normalised form (no allocation).
bool normalized_equal(std::string_view a, std::string_view b);

// The anchor of lines `line` to `end_line` (1-based, inclusive): those lines,
// up to 3 above and up to 3 below. Out-of-range numbers are clamped.
review::Anchor capture(std::span<const std::string_view> lines, std::uint32_t line, std::uint32_t end_line);

// Whether the anchor's lines stand at `start` (0-based), byte for byte or,
// with `normalized`, by their normalised forms. An anchor without lines
// matches at every start from 0 to the number of lines.
bool block_matches(const review::Anchor& anchor, std::span<const std::string_view> lines, std::size_t start,
                   bool normalized);

// How many context lines (0 to 6) still stand next to the block at `start`:
// the unbroken run of `before` above it plus that of `after` below it,
// compared by their normalised forms.
unsigned context_score(const review::Anchor& anchor, std::span<const std::string_view> lines, std::size_t start);

// Finds the anchor's lines in the current lines of the file, given the stored
// range. The result always spans as many lines as the anchor holds, except
// when outdated.
Relocation relocate(const review::Anchor& anchor, std::span<const std::string_view> lines, std::uint32_t line,
                    std::uint32_t end_line);

// The places of every line of one file text, by exact text and by
// normalised form, so that many anchors can be relocated in one file without
// scanning all of it for each. The lines must outlive the index. Read-only
// once built; may be shared between threads.
class LineIndex {
 public:
  explicit LineIndex(std::span<const std::string_view> lines);
  ~LineIndex();
  LineIndex(LineIndex&&) noexcept;
  LineIndex& operator=(LineIndex&&) noexcept;

  std::span<const std::string_view> lines() const { return lines_; }

  // Texts are known by ids: two lines have equal texts (or equal normalised
  // forms) exactly when they have equal ids. NONE for a text no line has.
  static constexpr std::uint32_t NONE = UINT32_MAX;
  std::uint32_t exact_id(std::string_view text) const;
  std::uint32_t normalized_id(std::string_view normalized) const;
  // The id of every line, in line order.
  std::span<const std::uint32_t> exact_ids() const;
  std::span<const std::uint32_t> normalized_ids() const;
  // The 0-based indexes of the lines with an id, ascending (none for NONE).
  std::span<const std::uint32_t> exact_places(std::uint32_t id) const;
  std::span<const std::uint32_t> normalized_places(std::uint32_t id) const;

 private:
  struct Table;
  std::span<const std::string_view> lines_;
  std::unique_ptr<Table> exact_, normalized_;
};

// relocate over an index of the file's lines: the same result, found by
// looking only at the places where the anchor's first line occurs.
Relocation relocate(const review::Anchor& anchor, const LineIndex& index, std::uint32_t line, std::uint32_t end_line);

// Relocates any number of comments (all on the same side of one file) in one
// text of that file: the text is cut into lines once, and the line index is
// built once, when the first comment that moved needs it. The text must
// outlive the placer. Gives what relocate_in_text gives.
class TextPlacer {
 public:
  explicit TextPlacer(std::string_view text);
  ~TextPlacer();
  TextPlacer(TextPlacer&&) noexcept;
  TextPlacer& operator=(TextPlacer&&) noexcept;
  Relocation place(const review::Comment& comment);

 private:
  Lines lines_;
  std::unique_ptr<LineIndex> index_;
};

// The relocation of every comment (all on the same side of one file) in the
// current text of that file, in the comments' order.
std::vector<Relocation> relocate_all(std::span<const review::Comment> comments, std::string_view text);

// relocate of a comment's anchor and place in the current text of its file
// (on the comment's side).
Relocation relocate_in_text(const review::Comment& comment, std::string_view text);

}  // namespace anchor
