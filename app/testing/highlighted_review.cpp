/*
 * Builds file models for a work tree in two steps: the first loads the diff against HEAD, the
 * second fills in contents with the highlighter. Both use the same resolved target, which the
 * first step hands back through its reference parameter.
 */
#include "testing/highlighted_review.h"

#include <gtest/gtest.h>

#include "diff/load.h"
#include "git/repo.h"
#include "highlight/jobs.h"
#include "model/contents.h"
#include "target/resolve.h"
#include "testing/fixtures.h"

namespace app_testing {

model::DiffModel load_worktree_models(const testing_support::TempRepo& r, target::ResolvedTarget& review) {
  const git::Repo repo = testing_support::open_repo(r);
  // Clears whatever the caller passed in, so no earlier field survives.
  review = target::ResolvedTarget{};
  review.target = target::Target::worktree();
  review.old_side = diff::SideSource::commit(r.rev("HEAD"));
  review.new_side = diff::SideSource::worktree();
  const model::Sides sides = model::sides_for_source(review, nullptr, model::DiffSource::none());
  model::DiffModel dm;
  diff::LoadParams p{repo, sides.old_side, sides.new_side, 3, false, true, {}};
  EXPECT_TRUE(diff::load(p, [&](std::size_t, diff::FileDiff f) {
    // The key is computed while f is still whole; the next statement moves it into the builder.
    const std::uint64_t key = model::content_key(sides, f, 4);
    dm.files.push_back(std::make_shared<model::FileModel>(
        model::build_file_for_source(repo, model::DiffSource::none(), std::move(f), key, 4, 3)));
  }));
  return dm;
}

model::DiffModel load_highlighted_worktree(const testing_support::TempRepo& r) {
  target::ResolvedTarget review;
  model::DiffModel dm = load_worktree_models(r, review);
  // Selects every file: three files give the indexes 0, 1 and 2.
  std::vector<std::size_t> idx(dm.files.size());
  for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = i;
  const model::Highlighter h = highlight::highlighter();
  model::load_contents(testing_support::open_repo(r), review, dm, idx, &h);
  return dm;
}

}  // namespace app_testing
