#pragma once
// Diff models of real repositories for the diff view's tests and benchmarks,
// and git's own diff of the same sides read back as the expected hunks.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "model/review_load.h"
#include "testing/temp_repo.h"

namespace diff_view_testing {

// The diff from commit `from` to commit `to` with `context` lines, one file
// model per file in git's order.
std::shared_ptr<model::DiffModel> load_diff(const testing_support::TempRepo& r, const std::string& from,
                                            const std::string& to, std::uint32_t context = 3);

// The same model with the files at `indexes` replaced by their whole-file
// models (the files that can be shown whole).
std::shared_ptr<model::DiffModel> with_whole_files(const testing_support::TempRepo& r, const std::string& from,
                                                   const std::string& to, const model::DiffModel& m,
                                                   const std::set<std::size_t>& indexes);

// One hunk of git's diff output.
struct GitHunk {
  std::uint32_t old_start = 0, old_count = 0, new_start = 0, new_count = 0;
  std::string section;
  std::string kinds;  // one of ' ', '+', '-' per body line ("\ No newline" lines left out)
};
struct GitFile {
  std::string path;
  std::vector<GitHunk> hunks;
};

// `git diff -U<context>` of the two commits, parsed.
std::vector<GitFile> git_diff(const testing_support::TempRepo& r, const std::string& from, const std::string& to,
                              std::uint32_t context);

// A text of `n` lines "<prefix> 1" ... "<prefix> n", each ending in a line feed.
std::string numbered_lines(std::size_t n, const std::string& prefix = "line");

// An in-memory model of `files` files of `lines_per_file` lines each, every
// fourth line changed (removed and added in turn), in hunks of about 40
// lines: the shape of a large generated diff, for benchmarks.
std::shared_ptr<model::DiffModel> synthetic_diff(std::size_t files, std::size_t lines_per_file);

}  // namespace diff_view_testing
