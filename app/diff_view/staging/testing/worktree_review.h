#pragma once
// Loads the uncommitted changes of a test repository the way a tab does, and
// helpers over the loaded files: every line shown, the file of a path and
// group, the body lines of git's own diff.

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/review_load.h"
#include "testing/temp_repo.h"

namespace staging_testing {

// The uncommitted changes (grouped into staged, unstaged and conflicted
// files), loaded with 3 context lines and a tab width of 4.
std::shared_ptr<const model::DiffModel> load_worktree(const testing_support::TempRepo& r);

// The index of the file with this path in this group; fails the test and
// gives 0 when there is none.
std::size_t file_index(const model::DiffModel& m, std::string_view path, model::DiffSource source);

// One range covering every line of a file.
struct AllShown {
  const model::DiffModel* model;
  std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>> ranges;
  explicit AllShown(const model::DiffModel& m);
  std::span<const std::pair<std::uint64_t, std::uint64_t>> operator()(std::size_t file) const { return ranges[file]; }
};

// The body lines of git's hunks (every line after an "@@" header, up to the
// next file), as git wrote them: each starts with its column of " ", "+" or
// "-"; "\ No newline" lines are left out.
std::vector<std::string> hunk_body_lines(std::string_view diff);

}  // namespace staging_testing
