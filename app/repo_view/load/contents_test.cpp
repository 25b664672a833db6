// The whole-file read of a chunk, pass by pass: how the passes are cut, and
// that a chunk read in several passes gets every file's highlighting.

#include "repo_view/load/contents.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "highlight/jobs.h"
#include "testing/fixtures.h"
#include "testing/highlighted_review.h"
#include "testing/temp_repo.h"

namespace load {
namespace {

// A file whose diff shows old lines 1..old_last and new lines 1..new_last,
// `text` bytes of line text in all.
std::shared_ptr<model::FileModel> file_of(std::uint32_t old_last, std::uint32_t new_last, std::size_t lines,
                                          std::size_t text) {
  auto f = std::make_shared<model::FileModel>();
  for (std::size_t i = 0; i < lines; ++i) {
    model::ModelLine l;
    l.old_no = i + 1 == lines ? old_last : 0;
    l.new_no = i + 1 == lines ? new_last : 0;
    f->lines.push_back(l);
  }
  f->text.assign(text, 'x');
  return f;
}

TEST(ContentsPasses, EstimatesBothSidesFromTheHighestLineNumbersAndTheLineLength) {
  EXPECT_EQ(estimated_text_bytes(*file_of(100, 120, 10, 390)), 220u * 40u);  // 39 bytes a line and its line feed
  EXPECT_EQ(estimated_text_bytes(*file_of(0, 50, 50, 0)), 50u);             // an added file of empty lines
  EXPECT_EQ(estimated_text_bytes(model::FileModel{}), 0u);                   // no lines shown at all
}

TEST(ContentsPasses, CutsAChunkWhereItsTextWouldPassTheLimit) {
  // Files of about a quarter, a half and a whole limit each.
  const std::size_t quarter = CONTENTS_PASS_BYTES / 4, half = CONTENTS_PASS_BYTES / 2;
  model::DiffModel m;
  auto sized = [](std::size_t bytes) { return file_of(std::uint32_t(bytes / 2 / 100), std::uint32_t(bytes / 2 / 100), 1, 99); };
  for (std::size_t b : {quarter, quarter, half, half, CONTENTS_PASS_BYTES * 2, quarter}) m.files.push_back(sized(b));
  m.files.push_back(nullptr);  // a file the chunk names but the model lacks counts nothing
  const std::vector<std::size_t> files{0, 1, 2, 3, 4, 5, 6};
  std::vector<std::vector<std::size_t>> got;
  for (std::span<const std::size_t> p : content_passes(m, files)) got.emplace_back(p.begin(), p.end());
  // Two quarters and a half fill one pass; a file bigger than the limit has
  // a pass of its own.
  const std::vector<std::vector<std::size_t>> want{{0, 1, 2}, {3}, {4}, {5, 6}};
  EXPECT_EQ(got, want);
  EXPECT_TRUE(content_passes(m, {}).empty());
}

TEST(ContentsPasses, AChunkReadInSeveralPassesHighlightsEveryFile) {
  // Three C files of about half the limit each, both sides counted.
  testing_support::TempRepo r;
  auto text = [](const std::string& word) {
    std::string s;
    for (int i = 0; i < 12000; ++i) s += "int " + word + "_" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
    return s;
  };
  for (int f = 0; f < 3; ++f) r.write("src/f" + std::to_string(f) + ".c", text("old"));
  r.commit_all("base");
  for (int f = 0; f < 3; ++f) r.write("src/f" + std::to_string(f) + ".c", text("new"));

  target::ResolvedTarget review;
  model::DiffModel dm = app_testing::load_worktree_models(r, review);
  ASSERT_EQ(dm.files.size(), 3u);
  const std::vector<std::size_t> files{0, 1, 2};
  ASSERT_GE(content_passes(dm, files).size(), 2u);

  // Every file is checked for its colours, not for its time: on a busy
  // machine a job can take longer than its budget, so each gets a minute.
  load_contents_chunk(testing_support::open_repo(r), review, dm, files, highlight::highlighter(std::chrono::minutes(1)));
  for (const auto& f : dm.files) {
    ASSERT_TRUE(f->highlights.is_set()) << f->path.view();
    const model::HighlightPair* h = f->highlights.get();
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(h->old_side.has_value()) << f->path.view();
    EXPECT_TRUE(h->new_side.has_value()) << f->path.view();
  }
}

}  // namespace
}  // namespace load
