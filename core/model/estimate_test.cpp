/*
 * Checks the estimate's arithmetic on small models built by hand, with the expected sums spelled
 * out term by term.
 */
#include "model/estimate.h"

#include <gtest/gtest.h>

namespace model {
namespace {

FileModelPtr file_with(std::size_t text, std::size_t lines, std::size_t hunks) {
  auto f = std::make_shared<FileModel>();
  f->text.assign(text, 'x');
  f->lines.resize(lines);
  f->hunks.resize(hunks);
  return f;
}

TEST(EstimatedSize, CountsEachFileModelOnce) {
  auto a = file_with(100, 10, 2);
  auto b = file_with(0, 0, 0);
  std::unordered_set<const FileModel*> counted;
  std::vector<FileModelPtr> first{a, b};
  // For `a`, 10 lines give 160 and 2 hunks give 112; the empty `b` costs the fixed part alone.
  EXPECT_EQ(estimated_size(first, counted), (664 + 100 + 160 + 112) + 664u);
  std::vector<FileModelPtr> second{a, file_with(1, 1, 0)};
  EXPECT_EQ(estimated_size(second, counted), 664u + 1 + 16);  // a was counted already
}

TEST(EstimatedSize, HighlightsAndTablesAdd) {
  auto f = file_with(0, 0, 0);
  f->tab_table.resize(10);
  f->word_lines.resize(3);  // 4 bytes each
  highlight::LineHighlights h;
  h.spans.resize(20);
  h.line_offsets.resize(5);  // 4 bytes each
  f->highlights.set(HighlightPair{h, std::nullopt});
  std::unordered_set<const FileModel*> counted;
  std::vector<FileModelPtr> files{f};
  // The 20 spans cost one byte each and the 5 offsets 20 bytes together; the absent side adds
  // nothing.
  EXPECT_EQ(estimated_size(files, counted), 664u + 10 + 12 + 20 + 20);
}

}  // namespace
}  // namespace model
