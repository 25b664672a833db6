#pragma once
// What the stage and discard controls of the diff ask for, and the picked
// changed lines of a lines job.

#include <cstdint>
#include <variant>

#include "model/file_model.h"
#include "stage/patch.h"
#include "stage/requests.h"

namespace diff_view {

// One changed line picked for staging or discarding: its whole text with the
// tabs restored, its number on its own side (new for an added line, old for a
// removed one) and its kind (1 added, 2 removed).
using PickedLine = stage::PickedLine;

// One file's share of a lines job: path, picked lines in line-table order,
// untracked.
using FileLines = stage::FilePicks;

// What a stage or discard control of a card asks for.
struct StageRequest {
  struct File {
    std::uint64_t file = 0;  // file index in the model
    friend bool operator==(const File&, const File&) = default;
  };
  struct Hunk {
    std::uint32_t gap = 0;  // index into the rows' gaps: the hunk under one hunk header
    friend bool operator==(const Hunk&, const Hunk&) = default;
  };
  struct All {
    model::DiffSource group;  // the group of a group heading
    friend bool operator==(const All&, const All&) = default;
  };
  std::variant<File, Hunk, All> value;  // tag 0 File, 1 Hunk, 2 All
  friend bool operator==(const StageRequest&, const StageRequest&) = default;
};

}  // namespace diff_view
