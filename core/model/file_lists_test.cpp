/*
 * Exercises the list operations on models built in memory from small synthetic diffs, and on
 * temporary Git repositories where submodule subjects and blob sizes must come from real objects.
 * The helpers form a chain: one makes a diff record, the next builds its model under a given
 * source, and the last step wraps it in a shared pointer. Tests that need a special kind of file
 * alter the built model's fields, since the queries read those fields and not the diff. Expected
 * sizes and orders are written out as literals, so a change of rule shows up as a changed value.
 */
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "diff/parser.h"
#include "git/repo.h"
#include "git/runner.h"
#include "model/file_lists.h"
#include "testing/fixtures.h"
#include "testing/temp_repo.h"

namespace {

using diff::FileDiff;
using diff::LineKind;
using model::DiffSource;
using model::FileModel;
using model::FileModelPtr;

// Makes a file whose single hunk holds just added lines, numbered from 1. An empty `added` gives
// no hunk at all, which is how the tests get a model without lines.
FileDiff text_file(std::string path, std::vector<std::string> added = {"x"}) {
  FileDiff f;
  f.old_path = path;
  f.new_path = path;
  diff::Hunk h;
  h.old_start = 0;
  h.new_start = 1;
  h.new_count = static_cast<std::uint32_t>(added.size());
  std::uint32_t n = 1;
  for (auto& t : added) {
    diff::DiffLine l;
    l.kind = LineKind::add;
    l.new_no = n++;
    l.text = t;
    h.lines.push_back(l);
  }
  if (!added.empty()) f.hunks.push_back(h);
  f.additions = static_cast<std::uint32_t>(added.size());
  return f;
}

// The returned pointer is the model's sole owner, the state in which `fill_blob_sizes` is willing
// to change it.
FileModelPtr shared(FileModel m) { return std::make_shared<FileModel>(std::move(m)); }

// A default-constructed repository is enough here: `build_file_for_source` uses it just to read
// submodule subjects, and these are text files.
FileModelPtr model_for(DiffSource src, std::string path, std::vector<std::string> added = {"x"}) {
  return shared(model::build_file_for_source(git::Repo(), src, text_file(std::move(path), std::move(added)), 0, 4, 3));
}

TEST(FileKey, GroupsFramePathsWithNul) {
  using namespace std::string_literals;
  // The `s` suffix keeps the whole literal, NULs included; as a plain C string it would end at its
  // first character.
  EXPECT_EQ(model::file_key(DiffSource::staged(), "a.c"), "\0staged\0a.c"s);
  EXPECT_EQ(model::file_key(DiffSource::working(), "a.c"), "\0working\0a.c"s);
  EXPECT_EQ(model::file_key(DiffSource::unstaged(), "a.c"), "a.c");
  EXPECT_EQ(model::file_key(DiffSource::none(), "a.c"), "a.c");
  EXPECT_EQ(model::file_key(DiffSource::commit(2), "a.c"), "a.c");
  // One file can have staged and unstaged changes at once, so its two entries must not share a
  // key.
  EXPECT_NE(model::file_key(DiffSource::staged(), "a.c"), model::file_key(DiffSource::unstaged(), "a.c"));
}

TEST(BuildFileForSource, SetsKeyAndSource) {
  const FileModelPtr staged = model_for(DiffSource::staged(), "dir/x.rs");
  EXPECT_EQ(staged->key, model::file_key(DiffSource::staged(), "dir/x.rs"));
  EXPECT_EQ(staged->path, "dir/x.rs");
  EXPECT_EQ(staged->source, DiffSource::staged());
  const FileModelPtr unstaged = model_for(DiffSource::unstaged(), "dir/x.rs");
  EXPECT_EQ(unstaged->key, "dir/x.rs");
  EXPECT_NE(unstaged->key, staged->key);
}

TEST(BuildFileForSource, ReadsSubmoduleSubjectsFromTheNestedRepository) {
  testing_support::TempRepo repo;
  repo.write("README", "top\n");
  const auto sub = repo.path() / "sub";
  std::filesystem::create_directories(sub);
  testing_support::git_in(sub, {"init", "-q", "-b", "main"});
  auto commit_in_sub = [&](const std::string& msg) {
    testing_support::git_in(sub, {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q",
                                  "--allow-empty", "-m", msg});
    // `rev-parse` ends its output with a newline; the first 40 characters are the hexadecimal
    // commit id.
    return testing_support::git_in(sub, {"rev-parse", "HEAD"}).substr(0, 40);
  };
  const std::string first = commit_in_sub("Sub first");
  // Adding a folder that is itself a repository records its current commit, not its files, so no
  // submodule setup is needed.
  repo.git({"add", "README", "sub"}, true);
  repo.git({"commit", "-q", "-m", "add sub"});
  // The nested HEAD moves after the outer commit recorded `first`, so staging `sub` again yields a
  // diff from `first` to `second`.
  const std::string second = commit_in_sub("Sub second");
  repo.git({"add", "sub"});

  const auto files = diff::parse_all(repo.git({"diff", "--cached", "--no-color"}));
  ASSERT_EQ(files.size(), 1u);
  const git::Repo opened = testing_support::open_repo(repo);
  const FileModel m = model::build_file_for_source(opened, DiffSource::staged(), files[0], 1, 4, 3);
  const auto* s = m.special.submodule();
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(s->old_side && s->new_side);
  EXPECT_EQ(s->old_side->commit, first);
  EXPECT_EQ(s->new_side->commit, second);
  EXPECT_EQ(s->old_side->subject, "Sub first");
  EXPECT_EQ(s->new_side->subject, "Sub second");

  // A commit the nested repository doesn't have keeps no subject.
  diff::FileDiff unknown = files[0];
  // The first line of the hunk is the removed one, so this replaces the old commit with a
  // well-formed id that doesn't exist. The new side must still get its subject: one failed read
  // doesn't affect the other.
  unknown.hunks[0].lines[0].text = "Subproject commit 1234567890123456789012345678901234567890";
  const FileModel u = model::build_file_for_source(opened, DiffSource::none(), unknown, 1, 4, 3);
  EXPECT_EQ(u.special.submodule()->old_side->subject, std::nullopt);
  EXPECT_EQ(u.special.submodule()->new_side->subject, "Sub second");
}

TEST(ComparePaths, NaturalOrder) {
  // In each pair the first path is the lesser. "a01" and "a1" tie by value and are settled by
  // bytes, '0' before '1'; "x0" and "x00" both strip to an empty run, and the shorter path wins.
  // "main.c" precedes "Makefile" because 'i' comes before 'k' once case is ignored. Some UTF-8
  // literals are split in two because a hex escape would otherwise take a following "a" as one
  // more digit.
  const std::vector<std::pair<std::string, std::string>> less = {
      {"file2", "file10"},
      {"a/b", "a/b/c"},
      {"alpha", "Beta"},
      {"a01", "a1"},
      {"img1.png", "img2.png"},
      {"img2.png", "img10.png"},
      {"file007.txt", "file7.txt"},
      {"main.c", "Makefile"},
      {"A", "a"},
      {".config", "_build"},
      {"_build", "build"},
      {"notes-2.9", "notes-2.10"},
      {"abc", "abcd"},
      {"x0", "x00"},
      {"a/z", "a-b/a"},  // the component "a" ends first
      {"dir/file", "dirt"},
      {"v99999999999999999999999", "v100000000000000000000000"},  // runs longer than any integer
      {"\xc3\x89" "a", "\xc3\xa9" "b"},                           // É and é are equal ignoring case
      {"\xc3\xa9", "\xc3\x89" "a"},
      {"src/lib2/x", "src/lib10/a"},
  };
  // Both directions are checked, since a sort needs the swapped comparison to give the opposite
  // answer.
  for (const auto& [a, b] : less) {
    EXPECT_EQ(model::compare_paths(a, b), std::strong_ordering::less) << a << " < " << b;
    EXPECT_EQ(model::compare_paths(b, a), std::strong_ordering::greater) << b << " > " << a;
  }
  EXPECT_EQ(model::compare_paths("same/path", "same/path"), std::strong_ordering::equal);
  EXPECT_EQ(model::compare_paths("", ""), std::strong_ordering::equal);

  std::vector<std::string> names = {"b10", "B2", "a", "b1", "A"};
  std::sort(names.begin(), names.end(), [](auto& x, auto& y) { return model::compare_paths(x, y) < 0; });
  // Case decides just between "A" and "a", which are otherwise equal; "B2" falls between "b1" and
  // "b10" by its number.
  EXPECT_EQ(names, (std::vector<std::string>{"A", "a", "b1", "B2", "b10"}));
}

TEST(CompareFiles, SourceFirstThenPath) {
  std::vector<FileModelPtr> files = {model_for(DiffSource::unstaged(), "a"), model_for(DiffSource::staged(), "z"),
                                     model_for(DiffSource::staged(), "b10"), model_for(DiffSource::staged(), "b9")};
  std::sort(files.begin(), files.end(), [](auto& x, auto& y) { return model::compare_files(*x, *y) < 0; });
  std::vector<std::string> got;
  for (auto& f : files) got.push_back(f->path.str());
  // The staged "z" precedes the unstaged "a" because the source outranks the path; within the
  // staged group 9 comes before 10.
  EXPECT_EQ(got, (std::vector<std::string>{"b9", "b10", "z", "a"}));
}

TEST(LineActions, OnlyPlainTextFilesOfStagedOrUnstagedGroups) {
  // Applies one change to a built model and hands it back, so that such a row differs from an
  // accepted file in a single property.
  auto with = [](FileModelPtr m, auto change) {
    change(*m);
    return m;
  };
  std::vector<FileModelPtr> files = {
      model_for(DiffSource::staged(), "ok.c"),                                           // 0 yes
      model_for(DiffSource::none(), "conflicted.c"),                                     // 1 no: group
      with(model_for(DiffSource::unstaged(), "bin"), [](FileModel& m) { m.binary = true; }),  // 2
      model_for(DiffSource::unstaged(), "empty", {}),                                    // 3 no lines
      with(model_for(DiffSource::unstaged(), "moved"),
           [](FileModel& m) { m.status = diff::FileStatus::renamed; }),                   // 4
      model_for(DiffSource::unstaged(), "twice"),                                        // 5 no: neighbour
      model_for(DiffSource::unstaged(), "twice"),                                        // 6 no: neighbour
      model_for(DiffSource::unstaged(), "ok2.c"),                                        // 7 yes
      with(model_for(DiffSource::unstaged(), "link"),
           [](FileModel& m) { m.special.value = model::SpecialContent::Symlink{}; }),     // 8
      with(model_for(DiffSource::unstaged(), "big"), [](FileModel& m) { m.lfs = true; }),  // 9
      model_for(DiffSource::working(), "w.c"),                                           // 10 no: group
      model_for(DiffSource::staged(), "w.c"),                                            // 11 yes: other source
  };
  // Matched to the rows above by position. Rows 5 and 6 reject each other, one through its
  // successor and the other through its predecessor. Rows 10 and 11 share a path but not a source,
  // so 11 is still accepted.
  const std::vector<bool> want = {true, false, false, false, false, false, false, true, false, false, false, true};
  for (std::size_t i = 0; i < files.size(); ++i)
    EXPECT_EQ(model::FileList::line_actions(files, i), want[i]) << i << " " << files[i]->path.view();
  // An index one past the end is answered with false.
  EXPECT_FALSE(model::FileList::line_actions(files, files.size()));
}

TEST(FilesToHighlight, KnownLanguagesAndNamesWithoutExtension) {
  std::vector<FileModelPtr> files = {
      model_for(DiffSource::none(), "src/main.rs"),       // 0 yes
      model_for(DiffSource::none(), "Makefile"),          // 1 yes (by name)
      model_for(DiffSource::none(), "tools/run"),         // 2 yes (no extension)
      model_for(DiffSource::none(), "notes.unknownext"),  // 3 no
      model_for(DiffSource::none(), "empty.rs", {}),      // 4 no lines
      model_for(DiffSource::none(), "a.py"),              // 5 binary
      model_for(DiffSource::none(), "b.py"),              // 6 highlighted already
      model_for(DiffSource::none(), "v.d/script"),        // 7 yes: the dot is in a folder
  };
  files[5]->binary = true;
  // An empty pair is enough: what counts is that highlights were set, not what they hold.
  files[6]->highlights.set(model::HighlightPair{});
  EXPECT_EQ(model::files_to_highlight(files), (std::vector<std::size_t>{0, 1, 2, 7}));
}

TEST(MemoryFootprint, CountsEachModelOnceAndItsBuffers) {
  const FileModelPtr a = model_for(DiffSource::none(), "a.c", {"one", "two\tthree"});
  const FileModelPtr b = model_for(DiffSource::none(), "b.c", {std::string(1000, 'x')});
  const std::size_t fa = model::memory_footprint(std::vector<FileModelPtr>{a});
  const std::size_t fb = model::memory_footprint(std::vector<FileModelPtr>{b});
  // Lower bounds, because the footprint counts capacities, which may exceed the sizes known here.
  EXPECT_GE(fa, sizeof(FileModel) + a->text.size() + 2 * sizeof(model::ModelLine));
  EXPECT_GE(fb, sizeof(FileModel) + 1000);
  // An exact sum is possible since the buffers haven't changed since `fa` and `fb` were taken; the
  // second `a` adds nothing.
  EXPECT_EQ(model::memory_footprint(std::vector<FileModelPtr>{a, b, a}), fa + fb);
  EXPECT_EQ(model::memory_footprint(std::vector<FileModelPtr>{}), 0u);

  model::HighlightPair h;
  h.new_side = highlight::LineHighlights{std::vector<std::uint8_t>(100), std::vector<std::uint32_t>(10)};
  a->highlights.set(std::move(h));
  // The stored side adds at least 100 one-byte spans and 10 offsets of 4 bytes each.
  EXPECT_GE(model::memory_footprint(std::vector<FileModelPtr>{a}), fa + 100 + 40);
}

TEST(FillBlobSizes, FillsMissingSizesOfUnsharedModelsOnly) {
  testing_support::TempRepo repo;
  repo.write("a.bin", std::string(10, '\0'));
  repo.write("b.bin", std::string(20, '\0'));
  repo.write("c.bin", std::string(30, '\0'));
  repo.write("d.bin", std::string(40, '\0'));
  repo.commit_all("first");
  // The second commit grows three files by 5 bytes and deletes `b.bin`, so each old size differs
  // from its new one and a mix-up of sides would show.
  repo.write("a.bin", std::string(15, '\0'));
  repo.write("c.bin", std::string(35, '\0'));
  repo.write("d.bin", std::string(45, '\0'));
  repo.git({"rm", "-q", "b.bin"});
  const std::string head = repo.commit_all("second");
  const git::Repo opened = testing_support::open_repo(repo);

  // Builds a binary model whose object ids come from the two commits: the old one from the parent,
  // the new one from HEAD. A deleted file has neither a new path nor a new id.
  auto binary = [&](const std::string& path, diff::FileStatus status) {
    FileDiff f;
    f.old_path = path;
    if (status != diff::FileStatus::deleted) f.new_path = path;
    f.status = status;
    f.binary = true;
    f.old_oid = repo.rev("HEAD~1:" + path);
    if (status != diff::FileStatus::deleted) f.new_oid = repo.rev("HEAD:" + path);
    return shared(model::build_file(f, 0, 3, 4));
  };
  std::vector<FileModelPtr> files = {binary("a.bin", diff::FileStatus::modified),
                                     binary("b.bin", diff::FileStatus::deleted),
                                     binary("c.bin", diff::FileStatus::modified),
                                     binary("d.bin", diff::FileStatus::modified)};
  // The real old blob has 30 bytes, so an overwritten 5 would be noticed.
  files[2]->old_size = 5;                      // a size already present stays
  // Must stay alive across the call below: this second reference raises the use count to 2.
  // Without it `files[3]` would be filled like the others.
  const FileModelPtr held_elsewhere = files[3];  // shared: left alone

  model::fill_blob_sizes(opened, diff::SideSource::commit(head), files, std::vector<std::size_t>{0, 1, 2, 3});
  EXPECT_EQ(files[0]->old_size, 10u);
  EXPECT_EQ(files[0]->new_size, 15u);
  EXPECT_EQ(files[1]->old_size, 20u);
  // Nothing is left on the new side of a deleted file, so its size stays unset while the old one
  // is filled.
  EXPECT_EQ(files[1]->new_size, std::nullopt);
  EXPECT_EQ(files[2]->old_size, 5u);
  EXPECT_EQ(files[2]->new_size, 35u);
  EXPECT_EQ(files[3]->old_size, std::nullopt);
  EXPECT_EQ(files[3]->new_size, std::nullopt);

  // Against the work tree, new sizes come from the files on disk.
  repo.write("a.bin", std::string(99, '\0'));
  // HEAD still holds the 15-byte blob while the file on disk now has 99 bytes, so a new size of 99
  // can't have come from the object id.
  std::vector<FileModelPtr> worktree = {binary("a.bin", diff::FileStatus::modified)};
  model::fill_blob_sizes(opened, diff::SideSource::worktree(), worktree, std::vector<std::size_t>{0});
  EXPECT_EQ(worktree[0]->old_size, 10u);
  EXPECT_EQ(worktree[0]->new_size, 99u);
}

TEST(GroupHeading, MessageIds) {
  // Wrapping the id in brackets shows both which message was asked for and that the lookup's
  // result is what comes back.
  const model::MessageLookup lookup = [](std::string_view id) { return "<" + std::string(id) + ">"; };
  EXPECT_EQ(model::group_heading(DiffSource::none(), lookup), "<group-conflicted>");
  EXPECT_EQ(model::group_heading(DiffSource::staged(), lookup), "<group-staged>");
  EXPECT_EQ(model::group_heading(DiffSource::unstaged(), lookup), "<group-unstaged>");
  EXPECT_EQ(model::group_heading(DiffSource::working(), lookup), "<uncommitted-changes>");
  EXPECT_EQ(model::group_heading(DiffSource::commit(1), lookup), "");
}

// Has just the two members that the `group_sides` template reads from a commit record.
struct Commit {
  std::string id;
  std::vector<std::string> parents;
};

TEST(GroupSides, PerSource) {
  using diff::SideSource;
  const model::Sides review{SideSource::commit("base"), SideSource::worktree()};
  EXPECT_EQ(model::group_sides(review, DiffSource::staged()), (model::Sides{SideSource::commit("base"), SideSource::index()}));
  EXPECT_EQ(model::group_sides(review, DiffSource::unstaged()), (model::Sides{SideSource::index(), SideSource::worktree()}));
  EXPECT_EQ(model::group_sides(review, DiffSource::none()), review);
  EXPECT_EQ(model::group_sides(review, DiffSource::working()), review);
  // Without a commit list there is nothing to look the payload up in, so a Commit source keeps the
  // review's sides.
  EXPECT_EQ(model::group_sides(review, DiffSource::commit(0)), review);

  // "c1" is a merge, compared with its first parent alone, so "p2" must not appear; "root" has no
  // parents and is compared with the empty tree.
  const std::vector<Commit> commits = {{"c1", {"p1", "p2"}}, {"root", {}}};
  EXPECT_EQ(model::group_sides(review, &commits, DiffSource::commit(0)),
            (model::Sides{SideSource::commit("p1"), SideSource::commit("c1")}));
  EXPECT_EQ(model::group_sides(review, &commits, DiffSource::commit(1)),
            (model::Sides{SideSource::commit(std::string(model::EMPTY_TREE)), SideSource::commit("root")}));
  EXPECT_EQ(model::group_sides(review, &commits, DiffSource::commit(2)), review);  // out of the list
  // Passing a commit list doesn't disturb the other groups: they fall through to the plain
  // overload.
  EXPECT_EQ(model::group_sides(review, &commits, DiffSource::staged()).new_side, SideSource::index());
  // The template argument is spelled out because `nullptr` gives the compiler no type to deduce it
  // from.
  EXPECT_EQ(model::group_sides<std::vector<Commit>>(review, nullptr, DiffSource::commit(0)), review);
}

}  // namespace
