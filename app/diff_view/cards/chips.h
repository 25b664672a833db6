#pragma once
// What kind of file a diff entry is, in a few words: the chips after its path
// (link, submodule, binary kind, Git LFS, too large, Latin-1, mode change),
// the kind label of a binary file and the note of how its size changed. Also
// the short id chip of commit ids, the file chip element and the change bar
// squares of file headers.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/div.h"
#include "model/file_model.h"

namespace diff_view::cards {

// A chip: the label shown and the text of its tooltip.
struct FileChip {
  std::string label;
  std::string tip;
  bool operator==(const FileChip&) const = default;
};

// The chips of a file, in their fixed order; empty when none applies.
std::vector<FileChip> file_chips(const model::FileModel& file);

// How a binary, too-large or LFS file's size changed ("+2.5 KB", "−512 B",
// "same size", "2.0 MB"); none for other files or without sizes.
std::optional<std::string> size_note(const model::FileModel& file);

// "PNG image · 12.0 KB → 14.5 KB (+2.5 KB)", "Binary file", "Too large to show" ...
std::string file_kind_label(const model::FileModel& file);

// The label of a mode change: "+x", "−x", or "644 → 755" style for the rest.
std::string mode_change_label(std::string_view old_mode, std::string_view new_mode);

// The first 8 bytes of an id (all of it when shorter).
std::string_view short_id(std::string_view id);

// The monospace chip that shows a commit id's short form; the caller adds
// its click and tooltip.
fw::Div short_id_chip(fw::ElementId id, std::string_view full_id);

// Chip n of file `file` in a file header ("file-chip-<file>-<n>").
fw::Div file_chip_element(std::size_t file, std::size_t n, const FileChip& chip);

// How many of the change bar's five squares are green and red.
struct ChangeBar {
  unsigned added = 0;
  unsigned removed = 0;
  bool operator==(const ChangeBar&) const = default;
};
ChangeBar change_bar(std::uint32_t additions, std::uint32_t deletions);

// Square k (0 to 4) of the change bar.
fw::Div change_bar_square(unsigned k, unsigned added, unsigned removed);

}  // namespace diff_view::cards
