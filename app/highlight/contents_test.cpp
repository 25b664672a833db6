// The highlighter as the contents loader's callback, on a real repository.

#include <gtest/gtest.h>

#include "diff/load.h"
#include "git/repo.h"
#include "highlight/jobs.h"
#include "highlight/names.h"
#include "highlight/spans.h"
#include "model/contents.h"
#include "model/review_load.h"
#include "target/resolve.h"
#include "testing/fixtures.h"
#include "testing/temp_repo.h"

namespace {

using diff::SideSource;
using model::DiffSource;

TEST(HighlightContents, LoaderStoresBothSidesSpansByLineNumber) {
  testing_support::TempRepo r;
  r.write("tool.py", "def old():\n    return 1\n");
  r.write("notes", "#!/bin/sh\necho hi\n");
  r.commit_all("base");
  r.write("tool.py", "# added\ndef new():\n    return 2\n");
  r.write("notes", "#!/bin/sh\necho bye\n");
  const git::Repo repo = testing_support::open_repo(r);

  target::ResolvedTarget review;
  review.target = target::Target::worktree();
  review.old_side = SideSource::commit(r.rev("HEAD"));
  review.new_side = SideSource::worktree();
  const model::Sides sides = model::sides_for_source(review, nullptr, DiffSource::none());
  model::DiffModel dm;
  diff::LoadParams p{repo, sides.old_side, sides.new_side, 3, false, true, {}};
  ASSERT_TRUE(diff::load(p, [&](std::size_t, diff::FileDiff f) {
    const std::uint64_t key = model::content_key(sides, f, 4);
    dm.files.push_back(std::make_shared<model::FileModel>(
        model::build_file_for_source(repo, DiffSource::none(), std::move(f), key, 4, 3)));
  }));
  ASSERT_EQ(dm.files.size(), 2u);
  const std::vector<std::size_t> idx = {0, 1};
  const model::Highlighter h = highlight::highlighter();
  model::load_contents(repo, review, dm, idx, &h);

  const auto keyword_at = [](const model::FileModel& f, bool side, std::uint32_t line, std::uint32_t col) {
    const auto spans = highlight::line_spans(f, side, line);
    if (!spans) return false;
    for (const auto& s : *spans)
      if (s.start <= col && col < s.end) return highlight::HIGHLIGHT_NAMES[s.id] == "keyword";
    return false;
  };
  for (const auto& f : dm.files) {
    ASSERT_TRUE(f->highlights.is_set());
    if (f->path == "tool.py") {
      EXPECT_TRUE(keyword_at(*f, false, 1, 0));  // old "def"
      EXPECT_TRUE(keyword_at(*f, true, 2, 0));   // new "def", one line lower
      EXPECT_TRUE(keyword_at(*f, true, 3, 4));   // "return"
      EXPECT_FALSE(keyword_at(*f, true, 1, 0));  // a comment
    } else {
      // No extension: the "#!" line names the language.
      EXPECT_TRUE(highlight::line_spans(*f, true, 2).has_value());
    }
  }
}

}  // namespace
