/*
 * Loads a test repository's worktree diff through the model's own loader and gives tests ways to
 * address the result and compare it with git's text. Failures are reported through gtest without
 * stopping the test, so each helper still returns a usable value.
 */
#include "diff_view/staging/testing/worktree_review.h"

#include <gtest/gtest.h>

#include "testing/fixtures.h"

namespace staging_testing {

std::shared_ptr<const model::DiffModel> load_worktree(const testing_support::TempRepo& r) {
  model::DiffOptions options;
  auto res = model::load_review(testing_support::open_repo(r), target::Target::worktree(), {}, options, nullptr,
                                nullptr);
  EXPECT_TRUE(res) << (res ? "" : res.error().to_string());
  // EXPECT_TRUE lets the function go on, so a failed load returns an empty model instead of a null
  // pointer.
  if (!res) return std::make_shared<model::DiffModel>();
  return res->model;
}

std::size_t file_index(const model::DiffModel& m, std::string_view path, model::DiffSource source) {
  for (std::size_t i = 0; i < m.files.size(); ++i)
    if (m.files[i]->path == path && m.files[i]->source == source) return i;
  ADD_FAILURE() << "no file " << path << " in " << source.debug_text();
  return 0;
}

AllShown::AllShown(const model::DiffModel& m) : model(&m) {
  for (const auto& f : m.files) ranges.push_back({{0, f->lines.size()}});
}

std::vector<std::string> hunk_body_lines(std::string_view diff) {
  std::vector<std::string> out;
  bool in_hunk = false;
  std::size_t pos = 0;
  while (pos < diff.size()) {
    std::size_t nl = diff.find('\n', pos);
    // A last line without a line feed ends at the text's end: for "ab", nl is 2 and pos becomes 3,
    // which ends the loop.
    if (nl == std::string_view::npos) nl = diff.size();
    const std::string_view line = diff.substr(pos, nl - pos);
    pos = nl + 1;
    if (line.starts_with("diff --git")) {
      in_hunk = false;
    } else if (line.starts_with("@@")) {
      in_hunk = true;
    } else if (in_hunk && !line.starts_with("\\")) {
      out.emplace_back(line);
    }
  }
  return out;
}

}  // namespace staging_testing
