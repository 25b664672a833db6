/*
 * Checks the collectors on real work-tree diffs from a temporary repository, and the path lists on
 * file models built by hand. The repository tests load the model after the last write, so staged
 * and unstaged changes appear in it as separate entries.
 */
#include "diff_view/staging/collectors.h"

#include <gtest/gtest.h>

#include "diff_view/staging/testing/worktree_review.h"
#include "testing/temp_repo.h"

namespace diff_view::staging {
namespace {

using model::DiffSource;
using staging_testing::file_index;
using staging_testing::load_worktree;
using testing_support::TempRepo;

TEST(Collectors, HunkLinesKeepChangesWithTheirTabsAndNumbers) {
  TempRepo r;
  r.write("a.c", "int a;\n\tint b;\nint c;\nint d;\n");
  r.commit_all("base");
  r.write("a.c", "int a;\n\tint B;\nint c;\nint d;\n\t\tnew();\n");
  const auto m = load_worktree(r);
  const model::FileModel& f = *m->files[file_index(*m, "a.c", DiffSource::unstaged())];
  const auto lines = hunk_lines(f, 0, f.lines.size());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], (stage::PickedLine{"\tint b;", 2, diff::LineKind::del}));
  EXPECT_EQ(lines[1], (stage::PickedLine{"\tint B;", 2, diff::LineKind::add}));
  EXPECT_EQ(lines[2], (stage::PickedLine{"\t\tnew();", 5, diff::LineKind::add}));
  // A range of context lines only picks nothing; a range past the end stops there.
  EXPECT_TRUE(hunk_lines(f, 0, 1).empty());
  EXPECT_EQ(hunk_lines(f, 0, 1000).size(), 3u);
}

TEST(Collectors, EntriesKeepOnlyLineStageableFilesOfTheWantedGroup) {
  TempRepo r;
  r.write("a.txt", "1\n2\n");
  // The length is given because the text starts with a NUL, which would otherwise end it at once;
  // the NUL also makes git treat the file as binary.
  r.write("bin.dat", std::string("\0\1\2", 3));
  r.write("old.txt", "x\ny\nz\n");
  r.commit_all("base");
  r.write("a.txt", "1\nTWO\n");
  // Staging one edit and then writing another puts a.txt in both groups, so the filter has to tell
  // its two entries apart by source.
  r.git({"add", "a.txt"});
  r.write("a.txt", "1\nTWO\n3\n");
  r.write("bin.dat", std::string("\0\1\3", 3));
  // The move goes into the index at once, while the edit on the next line stays in the work tree,
  // so new.txt is in both groups as well.
  r.git({"mv", "old.txt", "new.txt"});
  r.write("new.txt", "x\ny\nZ\n");
  const auto m = load_worktree(r);
  std::vector<FilePickedLines> picked;
  // Each entry of the list gets the same made-up line, so only the filter decides which paths come
  // out.
  for (std::size_t i = 0; i < m->files.size(); ++i) picked.push_back({i, {stage::PickedLine{"t", 1, diff::LineKind::add}}});
  auto paths = [](const std::vector<stage::FilePicks>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.path);
    return out;
  };
  // The staged rename and the binary file take no line actions; the rename's
  // later edit in the work tree does.
  EXPECT_EQ(paths(stage_entries(picked, m->files, DiffSource::staged(), {})), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(paths(discard_entries(picked, m->files, {})), (std::vector<std::string>{"a.txt", "new.txt"}));
  EXPECT_EQ(paths(stage_entries(picked, m->files, DiffSource::unstaged(), {})),
            (std::vector<std::string>{"a.txt", "new.txt"}));
  // The same picks as before, but a.txt now counts as conflicted and drops out, leaving new.txt.
  EXPECT_EQ(paths(discard_entries(picked, m->files, [](std::string_view p) { return p == "a.txt"; })),
            std::vector<std::string>{"new.txt"});
}

TEST(Collectors, PathsOfFilesAndOfEveryUnstagedFile) {
  // Only the path, old path and source are set, which is what the path collectors read besides the
  // special content.
  auto make = [](std::string path, DiffSource source, std::optional<std::string> old = std::nullopt) {
    auto f = std::make_shared<model::FileModel>();
    f->path = model::SharedText(std::move(path));
    if (old) f->old_path = model::SharedText(std::move(*old));
    f->source = source;
    return f;
  };
  std::vector<model::FileModelPtr> files{make("staged.txt", DiffSource::staged()),
                                         make("new.txt", DiffSource::unstaged(), "old.txt"),
                                         make("sub", DiffSource::unstaged()), make("link", DiffSource::unstaged())};
  files[2]->special.value = model::SpecialContent::Submodule{};
  files[3]->special.value = model::SpecialContent::Symlink{};
  EXPECT_EQ(file_paths(*files[1]), (std::vector<std::string>{"new.txt", "old.txt"}));
  EXPECT_EQ(file_paths(*files[0]), std::vector<std::string>{"staged.txt"});
  // staged.txt falls out by its source and sub as a submodule; the symlink stays, and the rename
  // adds both of its paths.
  EXPECT_EQ(discard_all_paths(files), (std::vector<std::string>{"new.txt", "old.txt", "link"}));
}

}  // namespace
}  // namespace diff_view::staging
