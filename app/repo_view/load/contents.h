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

// How much whole-file text (both sides, as estimated from the diff) one
// read-and-highlight pass of a chunk takes on at most: a chunk of big files is
// read in several passes, so that their texts and parse states are not all
// held at once.
inline constexpr std::size_t CONTENTS_PASS_BYTES = 1 << 20;

// The estimated bytes of a file's whole text on both sides: its highest line
// numbers seen in the diff times its lines' average length.
std::size_t estimated_text_bytes(const model::FileModel& file);

// The chunk's files in consecutive passes of at most CONTENTS_PASS_BYTES
// (estimated), each holding at least one file.
std::vector<std::span<const std::size_t>> content_passes(const model::DiffModel& model,
                                                          std::span<const std::size_t> files);

// Reads and highlights the texts of these files of the model, pass by pass,
// and hands the memory the passes freed back to the system.
void load_contents_chunk(const git::Repo& repo, const target::ResolvedTarget& target, const model::DiffModel& model,
                         std::span<const std::size_t> files);
// The same with this highlighter.
void load_contents_chunk(const git::Repo& repo, const target::ResolvedTarget& target, const model::DiffModel& model,
                         std::span<const std::size_t> files, const model::Highlighter& highlighter);

// The timing line of a finished contents load: "syntax: N files in M ms\n".
std::string syntax_line(std::size_t files, std::uint64_t ms);

}  // namespace load
