#pragma once
// Word-level differences between the removed and the added lines of a hunk:
// which byte ranges of a changed line pair to highlight.
//
// All functions here are pure functions of their texts.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "diff/records.h"

namespace inline_diff {

// A byte range [start, end) of one line's text, on character boundaries.
struct ByteRange {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

using Ranges = std::vector<ByteRange>;

// Lines longer than this in total (old plus new bytes) get no word ranges.
inline constexpr std::size_t MAX_PAIR_BYTES = 4000;

// One range list per line of the hunk, in line order: removed lines paired
// with the added lines that follow them get the ranges of their changed words.
std::vector<Ranges> diff_pair(std::span<const diff::DiffLine> lines);

// The changed ranges of an old and a new line, or none when the pair is too
// long or shares too little (under 30 % of the longer trimmed line unchanged).
std::optional<std::pair<Ranges, Ranges>> diff_words(std::string_view old_text, std::string_view new_text);

// The tokens of a text: runs of word characters (Unicode alphanumeric or "_"),
// runs of white space, and every other character on its own.
Ranges tokenize(std::string_view text);

// Joins ranges that touch or are separated only by white space.
Ranges merge_ranges(std::string_view text, std::span<const ByteRange> ranges);

// ---- Token edit scripts ---------------------------------------------------

struct EditStep {
  enum class Op : std::uint8_t { Equal, Delete, Insert, Replace };
  Op op = Op::Equal;
  // Token index runs [start, end) on each side; empty on the side a step does not touch.
  std::uint32_t old_start = 0, old_end = 0;
  std::uint32_t new_start = 0, new_end = 0;
  friend bool operator==(const EditStep&, const EditStep&) = default;
};

// A shortest edit script between two token sequences (tokens given as ids,
// equal when their ids are equal), by Myers' algorithm in linear space, with
// runs of deletions or insertions slid over equal neighbours where that joins
// them to another run, and each deletion followed by an insertion taken as one
// replacement.
std::vector<EditStep> edit_script(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b);

}  // namespace inline_diff
