/*
 * Runs model::load_commit on throwaway git repositories and compares the loaded history of one
 * file with what git itself reports. Most tests build commits, open the repository and go through
 * load(), then check two parallel lists: the commit records and the file entries. Both run from
 * newest to oldest, but uncommitted changes take entry 0 and have no record, so entry i then
 * belongs to record i - 1. RenamedFile supplies the shared history, and tests index into its
 * entries by position, so changing its commits shifts those indices.
 */
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "git/repo.h"
#include "git/runner.h"
#include "model/history_load.h"
#include "testing/fixtures.h"
#include "testing/temp_repo.h"

namespace {

using namespace std::string_literals;
using model::DiffSource;
using model::FileModelPtr;
using model::ReviewModel;
using testing_support::numbered_lines;
using testing_support::open_repo;
using testing_support::TempRepo;

// A failed load is reported as a test failure with the loader's error text, and an empty
// ReviewModel is returned in place of the missing result.
ReviewModel load(const git::Repo& repo, std::string_view path, std::optional<std::string> rev = std::nullopt,
                 std::optional<std::string> branch = std::nullopt, const model::DiffOptions& options = {}) {
  auto r = model::load_commit(repo, path, rev, branch, options);
  EXPECT_TRUE(r) << r.error().to_string();
  return r ? std::move(*r) : ReviewModel{};
}

// A file changed under two names: c1 and c2 touch a.txt, c3 renames it to b.txt, c4 touches only
// other.txt. The fifth commit has no member, so a test that needs its id reads HEAD while that is
// still the newest commit.
struct RenamedFile {
  TempRepo r;
  std::string c1, c2, c3, c4;
  RenamedFile() {
    r.write("a.txt", numbered_lines(1, 20));
    r.write("other.txt", "o\n");
    c1 = r.commit_all("add a");
    r.write("a.txt", numbered_lines(1, 19) + "twenty\n");
    c2 = r.commit_all("change a");
    r.git({"mv", "a.txt", "b.txt"});
    // One line added on top of 20 kept ones leaves the two files similar enough for git to pair
    // them as a rename.
    r.write("b.txt", "zero\n" + numbered_lines(1, 19) + "twenty\n");
    c3 = r.commit_all("rename a to b");
    r.write("other.txt", "p\n");
    c4 = r.commit_all("unrelated");
    r.write("b.txt", "zero\n" + numbered_lines(1, 18) + "nineteen\ntwenty\n");
    r.commit_all("change b");
    // Never committed, so the work tree differs from HEAD by one added line.
    r.write("b.txt", "zero\n" + numbered_lines(1, 18) + "nineteen\ntwenty\nuncommitted\n");
  }
};

TEST(LoadCommit, HistoryAcrossARenameWithTheUncommittedChangesFirst) {
  RenamedFile fx;
  const git::Repo repo = open_repo(fx.r);
  const std::string c5 = fx.r.rev("HEAD");
  const ReviewModel m = load(repo, "b.txt", std::nullopt, "main");

  ASSERT_TRUE(m.model && m.model->commits);
  std::vector<std::string> ids;
  for (const auto& c : m.model->commits->records) ids.push_back(c.id);
  // c4 is absent because it did not touch the file.
  EXPECT_EQ(ids, (std::vector<std::string>{c5, fx.c3, fx.c2, fx.c1}));
  EXPECT_FALSE(m.model->commits->more);

  std::vector<std::string> files;
  for (const FileModelPtr& f : m.model->files) files.push_back(f->source.debug_text() + " " + f->path.str());
  // The number in Commit(n) is the position in the records, and the path is the file's name at
  // that commit, so it turns to a.txt below the rename.
  EXPECT_EQ(files, (std::vector<std::string>{"Working b.txt", "Commit(0) b.txt", "Commit(1) b.txt",
                                             "Commit(2) a.txt", "Commit(3) a.txt"}));
  // The s suffix keeps the embedded NUL bytes; a plain literal would end at the first one.
  EXPECT_EQ(m.model->files[0]->key, "\0working\0b.txt"s);
  // The "0" is joined on separately because "\00" would be read as one octal escape, a single NUL.
  EXPECT_EQ(m.model->files[1]->key, "\0"s + c5 + "\0"s + "0" + "\0"s + "b.txt");
  EXPECT_EQ(m.model->files[2]->key, "\0"s + fx.c3 + "\0"s + "0" + "\0"s + "b.txt");
  EXPECT_EQ(m.model->files[2]->status, diff::FileStatus::renamed);

  EXPECT_TRUE(m.comments.empty());
  EXPECT_EQ(m.branch, "main");
  EXPECT_TRUE(m.target.target == target::Target::worktree());
  EXPECT_EQ(m.target.old_side, diff::SideSource::commit(c5));
  EXPECT_TRUE(m.target.new_side.is_worktree());
  EXPECT_TRUE(m.model->new_side_is_worktree);
  EXPECT_TRUE(m.model->worktree_target);
  EXPECT_EQ(m.model->conflicts, 2);
  // The lines git shows for the uncommitted change and for each commit's change to the file.
  std::uint64_t lines = testing_support::hunk_body_lines(fx.r, {"diff", "HEAD", "--", "b.txt"});
  lines += testing_support::hunk_body_lines(fx.r, {"show", "--format=", c5, "--", "b.txt"});
  // Both names are given so that git can pair them. With b.txt alone it would show an added file
  // of 21 lines instead of the one small hunk.
  lines += testing_support::hunk_body_lines(fx.r, {"show", "-M", "--format=", fx.c3, "--", "a.txt", "b.txt"});
  for (const std::string& c : {fx.c2, fx.c1})
    lines += testing_support::hunk_body_lines(fx.r, {"show", "--format=", c, "--", "a.txt"});
  EXPECT_EQ(m.model->total_lines, lines);
  std::vector<std::uint64_t> keys;
  for (const FileModelPtr& f : m.model->files) keys.push_back(f->content_key);
  // The model hash is taken over the entries' content keys in list order, so reordering the
  // entries would change it.
  EXPECT_EQ(m.model_hash, testing_support::siphash13_of_words(keys));

  // The same history gives the same keys on every load, and none of them is
  // the key the review loader gives the same file and sides.
  const ReviewModel again = load(repo, "b.txt", std::nullopt, "main");
  ASSERT_EQ(again.model->files.size(), m.model->files.size());
  for (std::size_t i = 0; i < m.model->files.size(); ++i) {
    EXPECT_EQ(again.model->files[i]->content_key, m.model->files[i]->content_key);
    EXPECT_EQ(again.model->files[i]->key, m.model->files[i]->key);
  }
  EXPECT_EQ(again.model_hash, m.model_hash);
}

TEST(LoadCommit, HistoryKeyIsNotTheReviewKey) {
  diff::FileDiff f;
  f.old_path = "a.txt";
  f.new_path = "a.txt";
  const model::Sides sides{diff::SideSource::commit("abc"), diff::SideSource::worktree()};
  // The two key functions take the same number at opposite ends of their argument lists.
  EXPECT_EQ(model::history_key(4, sides, f), model::history_key(4, sides, f));
  EXPECT_NE(model::history_key(4, sides, f), model::content_key(sides, f, 4));
  EXPECT_NE(model::history_key(8, sides, f), model::history_key(4, sides, f));
}

// Starting at c3 leaves out the newer fifth commit as well as the work tree.
TEST(LoadCommit, StartRevisionSkipsTheUncommittedChanges) {
  RenamedFile fx;
  const ReviewModel m = load(open_repo(fx.r), "b.txt", fx.c3);
  std::vector<std::string> ids;
  for (const auto& c : m.model->commits->records) ids.push_back(c.id);
  EXPECT_EQ(ids, (std::vector<std::string>{fx.c3, fx.c2, fx.c1}));
  for (const FileModelPtr& f : m.model->files) EXPECT_EQ(f->source.tag, DiffSource::Tag::Commit);
  EXPECT_EQ(m.branch, "detached");
}

TEST(LoadCommit, RepositoryWithoutCommits) {
  TempRepo r;
  r.write("new.txt", "one\ntwo\n");
  const ReviewModel m = load(open_repo(r), "new.txt");
  ASSERT_EQ(m.model->files.size(), 1u);
  EXPECT_EQ(m.model->files[0]->source, DiffSource::working());
  EXPECT_EQ(m.model->files[0]->status, diff::FileStatus::added);
  EXPECT_TRUE(m.model->files[0]->untracked);
  EXPECT_TRUE(m.model->commits->records.empty());
  // With no HEAD to compare against, the empty tree stands as the old side, which makes the whole
  // file an addition.
  EXPECT_EQ(m.target.old_side, diff::SideSource::commit(std::string(model::EMPTY_TREE)));
}

// No commit contains b.txt yet, so c1 can only be reached by following the staged rename back to
// a.txt.
TEST(LoadCommit, RenameStagedInTheIndexShowsAsOneRenamedFile) {
  TempRepo r;
  r.write("a.txt", numbered_lines(1, 20));
  const std::string c1 = r.commit_all("add a");
  r.git({"mv", "a.txt", "b.txt"});
  const ReviewModel m = load(open_repo(r), "b.txt");
  ASSERT_EQ(m.model->files.size(), 2u);
  EXPECT_EQ(m.model->files[0]->source, DiffSource::working());
  EXPECT_EQ(m.model->files[0]->status, diff::FileStatus::renamed);
  ASSERT_TRUE(m.model->files[0]->old_path);
  EXPECT_EQ(*m.model->files[0]->old_path, "a.txt");
  EXPECT_EQ(m.model->files[1]->path, "a.txt");
  ASSERT_EQ(m.model->commits->records.size(), 1u);
  EXPECT_EQ(m.model->commits->records[0].id, c1);
}

TEST(LoadCommit, WholeFilesOfACommit) {
  RenamedFile fx;
  const git::Repo repo = open_repo(fx.r);
  const ReviewModel first = load(repo, "b.txt");
  model::DiffOptions options;
  // Whole files are requested by entry key, which is why a first load is needed to learn it.
  options.whole_files = {first.model->files[3]->key.str()};  // commit c2's a.txt
  const ReviewModel m = load(repo, "b.txt", std::nullopt, std::nullopt, options);
  for (std::size_t i = 0; i < m.model->files.size(); ++i)
    EXPECT_EQ(m.model->files[i]->whole, i == 3) << i;
  EXPECT_EQ(m.model->files[3]->lines.size(), 21u);
  // The key stays the same when the entry is shown whole, so it still names the same entry
  // afterwards.
  EXPECT_EQ(m.model->files[3]->key, first.model->files[3]->key);
  // The whole file of c2 in place of its hunk: 20 lines and the removed one.
  EXPECT_EQ(m.model->total_lines, first.model->total_lines - first.model->files[3]->lines.size() + 21u);
}

TEST(LoadCommit, AtMostTwoHundredCommits) {
  TempRepo r;
  // 205 commits of one file through fast-import.
  std::string stream;
  for (int i = 1; i <= 205; ++i) {
    const std::string content = "version " + std::to_string(i) + "\n";
    stream += "commit refs/heads/main\nmark :" + std::to_string(i) + "\n";
    stream += "committer A <a@example.com> " + std::to_string(1'700'000'000 + i) + " +0000\n";
    stream += "data 2\nc\n";
    // The first commit is the root and has no parent; later ones name the mark before them.
    if (i > 1) stream += "from :" + std::to_string(i - 1) + "\n";
    // fast-import reads exactly the announced number of bytes: "version 7\n" is 10, "version
    // 205\n" is 12.
    stream += "M 100644 inline f.txt\ndata " + std::to_string(content.size()) + "\n" + content + "\n";
  }
  // Kept under .git so that it does not appear as an untracked file.
  testing_support::write_file(r.path() / ".git" / "import.txt", stream);
  const std::string cmd = "cd '" + r.str() + "' && git fast-import --quiet < .git/import.txt";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // fast-import writes objects and refs but not the index or work tree. Without the reset f.txt
  // would count as deleted, an uncommitted change.
  r.git({"reset", "-q", "--hard", "main"});
  const ReviewModel m = load(open_repo(r), "f.txt");
  EXPECT_EQ(m.model->commits->records.size(), 200u);
  EXPECT_TRUE(m.model->commits->more);
  EXPECT_EQ(m.model->files.size(), 200u);
  // Positions start at 0 with version 205, so the last one, 199, is version 6 and versions 1 to 5
  // are cut off.
  EXPECT_EQ(m.model->files.back()->source, DiffSource::commit(199));
}

}  // namespace
