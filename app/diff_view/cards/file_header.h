#pragma once
// The one-line header of every file in the diff: fold triangle, status
// letter, path (and the path it was renamed from), chips, open comments,
// line counts with the size note, the change bar, the whole-file toggle, the
// file menu button, and the stage, discard and conflict controls of its
// group. A pure function of its input; every click is a handler of the caller.

#include <cstddef>
#include <span>
#include <string>

#include "diff_view/cards/handlers.h"
#include "framework/div.h"
#include "model/file_model.h"
#include "model/placement.h"

namespace diff_view::cards {

inline constexpr float FILE_HEADER_HEIGHT = 38;

struct FileHeaderInput {
  const model::FileModel& file;
  std::size_t index = 0;  // the file's place in the model
  bool folded = false;
  bool whole_file = false;
  float width = 0;
  std::span<const model::PlacedComment> comments = {};  // the view's placed comments
  bool conflicted = false;
  bool resolved = false;
  bool resolve_menu_open = false;
  bool busy = false;

  Handler toggle_file = {};        // a click on the row
  Handler toggle_whole_file = {};  // the whole-file toggle
  PointHandler open_menu = {};     // right press on the row, left press on "⋯"
  PointHandler open_resolve_menu = {};
  Handler stage = {};    // stage, unstage, mark or unmark resolved
  Handler discard = {};  // discard the file's unstaged changes
};

fw::AnyElement file_header(const FileHeaderInput& input);

// The status letter ("A", "U", "D", "M", "R", "C", or "!" when conflicted).
std::string status_letter(const model::FileModel& file, bool conflicted);
// Open comments of the file, the composer's placeholder left out.
std::size_t open_comment_count(std::span<const model::PlacedComment> comments, std::size_t file);
// Whether the file can be shown whole.
bool whole_file_eligible(const model::FileModel& file);
// Whether any line of the file is a conflict marker line.
bool has_conflict_markers(const model::FileModel& file);

}  // namespace diff_view::cards
