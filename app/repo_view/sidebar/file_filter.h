#pragma once
// The rows of the Files pane: the files of a diff model that a filter keeps,
// in model order, with a heading before each run of one change group when
// the model lists the uncommitted changes by group. Also the per-file counts
// the pane shows beside the rows, and the distinct-path count of the Files
// tab, worked out once per model.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/file_model.h"
#include "model/placement.h"
#include "model/review_load.h"

namespace sidebar {

// One entry of the pane's list: a group heading or a file (its index in the
// model's file list).
struct FileRow {
  enum class Kind : std::uint8_t { Heading, File };
  Kind kind = Kind::File;
  model::DiffSource group;    // Heading
  std::uint64_t file = 0;     // File
  static FileRow heading(model::DiffSource g) { return {Kind::Heading, g, 0}; }
  static FileRow of_file(std::uint64_t i) { return {Kind::File, {}, i}; }
  friend bool operator==(const FileRow&, const FileRow&) = default;
};

// Full Unicode lower-casing of UTF-8 text (per character, never folding:
// "ß" stays "ß", "É" becomes "é"). ASCII text takes a fast path.
std::string lower(std::string_view text);

// The filter's words: split at Unicode white space, each lower-cased.
std::vector<std::string> filter_words(std::string_view query);

// Whether every word occurs in the lower-cased path as a substring.
bool path_matches(std::string_view path, const std::vector<std::string>& words);

// Whether the model is the history of one file (it carries its commits).
bool is_history_model(const model::DiffModel& m);

// The rows for the query, in model order. Headings only for a model of the
// uncommitted changes that is not a history.
std::vector<FileRow> filter_file_rows(const model::DiffModel& m, std::string_view query);

// Open comments per file (index = file index): placed comments in a file of
// the model whose status is open; the composer's placeholder ("+draft") is
// not one: only written comments count.
std::vector<std::uint32_t> open_comment_counts(std::size_t file_count,
                                               std::span<const model::PlacedComment> comments);

// Open comments of the review, without the composer's placeholder ("+draft").
std::uint64_t open_comment_badge(std::span<const model::PlacedComment> comments);

// The number of distinct paths of the model, counted the first time it is
// asked for a model and kept while that model lives.
std::uint64_t distinct_paths(const std::shared_ptr<const model::DiffModel>& m);

// Totals of added and removed lines over every file of the model.
struct LineTotals {
  std::uint64_t additions = 0;
  std::uint64_t deletions = 0;
};
LineTotals line_totals(const model::DiffModel& m);

// line_totals and filter_file_rows of a shared model, worked out once per
// model (the rows once per model and query, the last query kept) while that
// model lives.
LineTotals model_line_totals(const std::shared_ptr<const model::DiffModel>& m);
std::shared_ptr<const std::vector<FileRow>> model_file_rows(const std::shared_ptr<const model::DiffModel>& m,
                                                            std::string_view query);

}  // namespace sidebar
