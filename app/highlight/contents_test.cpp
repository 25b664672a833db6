// The highlighter as the contents loader's callback, on a real repository.

#include <gtest/gtest.h>

#include "highlight/names.h"
#include "highlight/spans.h"
#include "testing/highlighted_review.h"

namespace {

TEST(HighlightContents, LoaderStoresBothSidesSpansByLineNumber) {
  testing_support::TempRepo r;
  r.write("tool.py", "def old():\n    return 1\n");
  r.write("notes", "#!/bin/sh\necho hi\n");
  r.commit_all("base");
  r.write("tool.py", "# added\ndef new():\n    return 2\n");
  r.write("notes", "#!/bin/sh\necho bye\n");
  const model::DiffModel dm = app_testing::load_highlighted_worktree(r);
  ASSERT_EQ(dm.files.size(), 2u);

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
