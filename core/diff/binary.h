#pragma once
// Binary files and file types: types by extension and by signature, the
// second look at text records of binary kinds, the typing of binary records
// by content, records of untracked files and the size text of binary changes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "diff/records.h"

namespace git {
class Repo;
}

namespace diff {

// Bytes of one side examined by the content checks.
inline constexpr std::size_t kSampleBytes = 8000;

std::optional<FileType> file_type_by_extension(std::string_view path);
std::optional<FileType> file_type_by_magic(std::string_view bytes);

// True when the sample holds a NUL byte among its first 8,000 bytes.
bool has_nul(std::string_view sample);
// UTF-8 validity of a sample that may have been cut: an incomplete character
// at its very end does not count as invalid.
bool valid_utf8_sample(std::string_view sample);

// For each file: true when its content is binary although git diffed it as
// text. One text-conversion lookup and one object batch for the whole list.
std::vector<bool> classify_binary_files(const git::Repo& repo, bool new_is_worktree, std::span<FileDiff* const> files,
                                        bool textconv);

// Fills in the file type of binary records from their content.
void classify_binary_file(const git::Repo& repo, bool new_is_worktree,
                          std::span<std::pair<std::size_t, FileDiff>> files);

// Makes a record binary: no hunks, no counts, not non-UTF-8.
void make_binary(FileDiff& file);

// The record of an untracked file made from its bytes (one hunk of added lines).
FileDiff untracked_file_diff(std::string path, std::string bytes);

// "1.5 KB", "5.0 KB → 3.0 KB (−2.0 KB)", "42 B (same size)"; none without sizes.
std::optional<std::string> size_change_text(std::optional<std::uint64_t> old_size,
                                            std::optional<std::uint64_t> new_size);

// The size text of one byte count ("999 B", "1.0 KB").
std::string size_text(std::uint64_t bytes);

}  // namespace diff
