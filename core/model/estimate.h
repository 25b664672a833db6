#pragma once
// An estimate of the memory that diff models hold, for caches that keep
// several of them within a budget.

#include <cstddef>
#include <span>
#include <unordered_set>

#include "model/file_model.h"

namespace model {

// Bytes used by the file models not yet in `counted` (each then added to it),
// so a file model shared by several lists counts once: a fixed 664 bytes per
// file, its highlight streams when present, its text, 16 bytes per line, 56
// per hunk and the sizes of its other tables.
std::size_t estimated_size(std::span<const FileModelPtr> files, std::unordered_set<const FileModel*>& counted);

}  // namespace model
