#pragma once
// The background side of the whole-file load that follows a shown diff: the
// files to read, in chunks of 64, the highlight languages worth building
// ahead, and one chunk's read (texts and highlighting written into the
// shared model).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "git/runner.h"
#include "model/review_load.h"

namespace load {

inline constexpr std::size_t CONTENTS_CHUNK = 64;

// Consecutive chunks of at most CONTENTS_CHUNK indices, in order.
std::vector<std::vector<std::size_t>> content_chunks(std::span<const std::size_t> files);

// The languages of the listed files whose configuration is not built yet
// (`built` says), each once, in the order the files first name them.
std::vector<std::size_t> languages_to_warm(const model::DiffModel& model, std::span<const std::size_t> files,
                                           const std::function<bool(std::size_t)>& built);

// Reads and highlights the texts of these files of the model.
void load_contents_chunk(const git::Repo& repo, const target::ResolvedTarget& target, const model::DiffModel& model,
                         std::span<const std::size_t> files);

// The timing line of a finished contents load: "syntax: N files in M ms\n".
std::string syntax_line(std::size_t files, std::uint64_t ms);

}  // namespace load
