#pragma once
// The per-file line model the diff view paints: one text buffer per file, a
// flat line table with 32-bit offsets, the hunk table, the changed-word ranges
// and a side table that remembers where tabs were expanded.
//
// A model is built once on a loader thread and then shared read-only; only its
// highlight slot is set later (once), and its sizes may be filled in while no
// one else holds it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "diff/records.h"
#include "highlight/line_highlights.h"

namespace model {

// An unchanging text: a fixed text of the program, or a reference-counted copy.
class SharedText {
 public:
  SharedText() = default;
  explicit SharedText(std::string text)
      : owned_(std::make_shared<const std::string>(std::move(text))), view_(*owned_) {}
  // A text that lives as long as the program (a literal or a static table).
  static SharedText fixed(std::string_view static_text) {
    SharedText t;
    t.view_ = static_text;
    return t;
  }

  std::string_view view() const { return view_; }
  operator std::string_view() const { return view_; }
  std::string str() const { return std::string(view_); }
  bool empty() const { return view_.empty(); }
  std::size_t size() const { return view_.size(); }

  friend bool operator==(const SharedText& a, const SharedText& b) { return a.view_ == b.view_; }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.view_ == b; }

 private:
  std::shared_ptr<const std::string> owned_;
  std::string_view view_;
};

// Which diff of a review a file comes from (the group of the file).
struct DiffSource {
  enum class Tag : std::uint32_t { None = 0, Staged = 1, Unstaged = 2, Working = 3, Commit = 4 };
  Tag tag = Tag::None;
  std::uint32_t payload = 0;  // the commit's index for Commit; 0 otherwise

  static constexpr DiffSource none() { return {Tag::None, 0}; }
  static constexpr DiffSource staged() { return {Tag::Staged, 0}; }
  static constexpr DiffSource unstaged() { return {Tag::Unstaged, 0}; }
  static constexpr DiffSource working() { return {Tag::Working, 0}; }
  static constexpr DiffSource commit(std::uint32_t index) { return {Tag::Commit, index}; }

  // "None", "Staged", "Unstaged", "Working" or "Commit(<index>)".
  std::string debug_text() const;

  // Ordered by tag, then (for Commit) by index.
  friend constexpr auto operator<=>(const DiffSource&, const DiffSource&) = default;
};

struct ModelLine {
  std::uint32_t old_no = 0;  // 0: no old number (an added line)
  std::uint32_t new_no = 0;  // 0: no new number (a removed line)
  std::uint32_t offset = 0;  // start of the line's text in FileModel::text
  std::uint8_t kind = 0;     // diff::LineKind code: 0 context, 1 added, 2 removed
  bool no_newline = false;

  diff::LineKind line_kind() const { return static_cast<diff::LineKind>(kind); }
  friend bool operator==(const ModelLine&, const ModelLine&) = default;
};

struct HunkEntry {
  SharedText section;
  std::uint64_t first_line = 0;  // index in lines of the hunk's first line
  std::uint64_t end_line = 0;    // one past its last line
  std::uint32_t old_start = 0;   // first old line the hunk stands at
  std::uint32_t old_end = 0;     // first old line after the hunk
  std::uint32_t hidden_before = 0;  // old lines hidden between the previous hunk (or line 1) and this one
};

struct SubmoduleSide {
  std::string commit;
  std::optional<std::string> subject;
  friend bool operator==(const SubmoduleSide&, const SubmoduleSide&) = default;
};

// What a symbolic link or a submodule shows instead of lines.
struct SpecialContent {
  struct Plain {
    friend bool operator==(const Plain&, const Plain&) = default;
  };
  struct Symlink {
    std::optional<std::string> old_target, new_target;
    friend bool operator==(const Symlink&, const Symlink&) = default;
  };
  struct Submodule {
    std::optional<SubmoduleSide> old_side, new_side;
    friend bool operator==(const Submodule&, const Submodule&) = default;
  };
  std::variant<Plain, Symlink, Submodule> value;

  bool is_plain() const { return std::holds_alternative<Plain>(value); }
  const Symlink* symlink() const { return std::get_if<Symlink>(&value); }
  const Submodule* submodule() const { return std::get_if<Submodule>(&value); }
  Submodule* submodule() { return std::get_if<Submodule>(&value); }
};

// The highlighting of a file's two sides.
struct HighlightPair {
  std::optional<highlight::LineHighlights> old_side, new_side;
};

// A slot set at most once, while the model is shared: the first writer wins,
// and readers see either nothing or the complete pair.
class HighlightSlot {
 public:
  HighlightSlot() = default;
  ~HighlightSlot() { delete ptr_.load(std::memory_order_acquire); }
  HighlightSlot(const HighlightSlot&) = delete;
  HighlightSlot& operator=(const HighlightSlot&) = delete;
  // Moves are for models that are not shared yet.
  HighlightSlot(HighlightSlot&& other) noexcept : ptr_(other.ptr_.exchange(nullptr)) {}
  HighlightSlot& operator=(HighlightSlot&& other) noexcept {
    if (this != &other) delete ptr_.exchange(other.ptr_.exchange(nullptr));
    return *this;
  }

  // False (dropping `pair`) when the slot was set already.
  bool set(HighlightPair pair) const;
  // The pair, or null while unset.
  const HighlightPair* get() const { return ptr_.load(std::memory_order_acquire); }
  bool is_set() const { return get() != nullptr; }

 private:
  mutable std::atomic<const HighlightPair*> ptr_{nullptr};
};

struct FileModel {
  SharedText path;
  SharedText key;
  std::optional<SharedText> old_path;  // renamed and copied files only
  // The bytes of `path` and `old_path` where they are not UTF-8 (the texts
  // above then show them with U+FFFD); git is given these.
  std::optional<std::string> path_bytes, old_path_bytes;
  std::optional<std::string> old_mode, new_mode;
  SpecialContent special;
  std::optional<std::string> old_oid, new_oid;
  std::vector<ModelLine> lines;
  std::vector<HunkEntry> hunks;
  std::string text;  // every line's text, tabs expanded, without separators
  std::vector<std::uint32_t> word_lines;                              // line index per word range
  std::vector<std::pair<std::uint32_t, std::uint32_t>> word_ranges;  // stored-text byte ranges
  std::vector<std::uint32_t> tab_lines;   // lines whose text had a tab, ascending
  std::vector<std::uint32_t> tab_starts;  // where each such line's records begin in tab_table
  std::vector<std::uint8_t> tab_table;    // per tab: LEB128 distance, one width byte
  HighlightSlot highlights;
  std::optional<std::uint64_t> old_size, new_size;
  bool reaches_end = false;
  std::uint32_t lines_after = 0;
  DiffSource source;
  std::optional<diff::FileType> file_type;
  std::uint64_t tab_width = 4;
  std::uint64_t content_key = 0;
  std::uint32_t additions = 0, deletions = 0;
  bool binary = false, untracked = false, non_utf8 = false, too_large = false, lfs = false;
  bool conversion_unchanged = false;  // see diff::FileDiff
  bool whole = false;
  diff::FileStatus status = diff::FileStatus::modified;
};

using FileModelPtr = std::shared_ptr<FileModel>;

// The file's path and old path as git names them.
std::string git_path(const FileModel& m);
std::optional<std::string> git_old_path(const FileModel& m);

// Builds the model of one file. `context` is the -U count the diff was made
// with; `tab_width` the columns per tab stop (never 0).
//
// Line texts beyond what 32-bit offsets can address (4 GiB) are not modelled:
// such a file gets no lines and hunks and is marked too_large.
FileModel build_file(diff::FileDiff file, std::uint64_t content_key, std::uint32_t context,
                     std::uint64_t tab_width);

// A copy of the text with tabs expanded to the next tab stop.
std::string expand_tabs(std::string_view text, std::uint64_t tab_width);

// Appends the text with tabs expanded; with a table, one record per tab.
void append_expanded(std::string& out, std::string_view text, std::uint64_t tab_width,
                     std::vector<std::uint8_t>* tab_table);

// Submodule diff line ("Subproject commit <id>[-dirty]") to the commit id.
std::string parse_submodule_line(std::string_view line);

// The stored (tab-expanded) text of one line (empty for an index out of range).
std::string_view stored_text(const FileModel& m, std::size_t line);

// The word ranges of one line (a run of FileModel::word_ranges).
std::span<const std::pair<std::uint32_t, std::uint32_t>> line_word_ranges(const FileModel& m, std::size_t line);

// A line text handed out: a view of the model's buffer, or a new text where
// tabs had to be put back.
class LineText {
 public:
  explicit LineText(std::string_view borrowed) : view_(borrowed) {}
  explicit LineText(std::string owned) : owned_(std::move(owned)), is_owned_(true) {}
  LineText(const LineText& o) : owned_(o.owned_), view_(o.view_), is_owned_(o.is_owned_) {}
  LineText(LineText&& o) noexcept : owned_(std::move(o.owned_)), view_(o.view_), is_owned_(o.is_owned_) {}
  LineText& operator=(LineText o) noexcept {
    owned_ = std::move(o.owned_);
    view_ = o.view_;
    is_owned_ = o.is_owned_;
    return *this;
  }

  std::string_view view() const { return is_owned_ ? std::string_view(owned_) : view_; }
  bool borrowed() const { return !is_owned_; }
  std::string str() const { return std::string(view()); }
  friend bool operator==(const LineText& a, std::string_view b) { return a.view() == b; }

 private:
  std::string owned_;
  std::string_view view_;
  bool is_owned_ = false;
};

// The bytes [start, end) of a line's stored text with its tabs restored: a
// tab whose first space lies in the range comes back as one tab; one whose
// first space lies before the range is dropped with its spaces.
LineText line_text(const FileModel& m, std::size_t line, std::size_t start, std::size_t end);

// ---- Reading lines for the diff view ---------------------------------------

enum class Side : std::uint8_t { Old, New };

// One end of the diff view's line selection.
struct SelectionPoint {
  std::uint32_t file = 0;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  friend constexpr auto operator<=>(const SelectionPoint&, const SelectionPoint&) = default;
};

struct LineSelection {
  enum class SideFilter : std::uint8_t { New, Old, Both };
  SelectionPoint anchor, head;
  SideFilter side = SideFilter::Both;
  bool whole_lines = false;
};

// A [start, end) range of line-table indexes that the view shows.
struct ShownRange {
  std::uint32_t start = 0, end = 0;
};

struct SideLine {
  std::string text;        // tabs restored
  std::uint32_t number = 0;  // new number of an added line, old number of a removed one
  diff::LineKind kind = diff::LineKind::add;
  friend bool operator==(const SideLine&, const SideLine&) = default;
};

// The text of line `line` of file `file_index` when the selection takes it for
// staging: a changed line of the selected side inside the shown ranges
// (sorted by start) and within the selection.
std::optional<SideLine> side_line_text(const LineSelection& selection, std::span<const ShownRange> shown,
                                       std::size_t file_index, const FileModel& m, std::size_t line);

// Measures a text in the diff view's font (the view's text width function).
using TextWidth = std::function<float(std::string_view)>;

inline constexpr std::uint32_t NO_LINE = UINT32_MAX;

// The pixel width of a line's whole stored text; 0 for NO_LINE.
float line_text_width(std::span<const FileModelPtr> models, std::size_t file, std::uint32_t line,
                      const TextWidth& text_width);

// Where line number n of a side falls among the first `count` lines: the
// first line numbered n or more on that side (or count), and count + 1.
std::pair<std::size_t, std::size_t> line_index_for_number(const FileModel& m, Side side, std::uint32_t n,
                                                          std::size_t count);

}  // namespace model
