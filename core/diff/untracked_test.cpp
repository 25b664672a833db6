/*
 * Runs the readers of untracked files, links and nested repositories, and the size lookup, against
 * a real temporary git repository. Each test writes what it needs into the work tree and then
 * checks the returned record, or that there is none. Refusals matter as much as results: paths
 * that leave the work tree, directly or through a linked folder, must give nothing. The reader
 * that keeps a folder open between calls is held to the same answers as the one-path function.
 */
#include "diff/untracked.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "git/repo.h"
#include "git/runner.h"
#include "testing/fixtures.h"
#include "testing/temp_repo.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using diff::SideSource;

// Each test gets its own repository with one commit in it. The members are destroyed in reverse
// order, so repo goes before the folder it was opened on.
class DiffUntracked : public ::testing::Test {
 protected:
  void SetUp() override {
    t.write("base.txt", "base\n");
    t.commit_all("one");
    repo.emplace(testing_support::open_repo(t));
  }
  testing_support::TempRepo t;
  // Optional because it can be opened only in SetUp, once the repository has its commit.
  std::optional<git::Repo> repo;
};

TEST_F(DiffUntracked, LargeTextFileIsNotRead) {
  const fs::path p = t.path() / "big.log";
  // The letters must fill the sample taken from the front of the file: resize_file adds zero
  // bytes, and a zero inside the sample would make the record binary instead of too large.
  t.write("big.log", std::string(8000, 'x') + "\n");
  fs::resize_file(p, 40'000'000);
  auto f = diff::read_untracked_file(*repo, "big.log");
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->too_large);
  EXPECT_FALSE(f->binary);
  EXPECT_TRUE(f->untracked);
  EXPECT_EQ(f->status, diff::FileStatus::added);
  EXPECT_TRUE(f->hunks.empty());
  EXPECT_EQ(f->additions, 0u);
  // The size comes from fstat, so it is known although the contents were not read; 40,000,000 is
  // above the limit of 33,554,432.
  EXPECT_EQ(f->new_size, 40'000'000u);
  ASSERT_TRUE(f->mtime);
  EXPECT_EQ(*f->mtime, fs::last_write_time(p));
}

TEST_F(DiffUntracked, BinaryAndTextFiles) {
  // The zero is added as a char, since a string literal would end at it. It makes the file binary
  // despite its .txt name.
  t.write("nul.txt", std::string(50, 'a') + '\0' + std::string(49, 'b'));
  auto nul = diff::read_untracked_file(*repo, "nul.txt");
  ASSERT_TRUE(nul);
  EXPECT_TRUE(nul->binary);
  EXPECT_TRUE(nul->hunks.empty());
  EXPECT_EQ(nul->new_size, 100u);

  // The same bytes under two names. The .png name gives a type, and a typed file other than SVG
  // whose sample is not UTF-8 counts as binary; notes.txt gets no type and stays text, read as
  // Latin-1.
  const std::string latin = "caf\xe9 au lait\n";
  t.write("image.png", latin);
  t.write("notes.txt", latin);
  auto png = diff::read_untracked_file(*repo, "image.png");
  ASSERT_TRUE(png);
  EXPECT_TRUE(png->binary);
  EXPECT_EQ(png->file_type->label, "PNG image");
  auto txt = diff::read_untracked_file(*repo, "notes.txt");
  ASSERT_TRUE(txt);
  EXPECT_FALSE(txt->binary);
  EXPECT_TRUE(txt->non_utf8);
  ASSERT_EQ(txt->hunks.size(), 1u);
  EXPECT_EQ(txt->hunks[0].lines[0].text, "caf\xc3\xa9 au lait");
  EXPECT_EQ(txt->file_type, std::nullopt);
  EXPECT_TRUE(txt->mtime);

  // A text file bigger than one sample is read whole.
  std::string many;
  // Numbers of one to four digits make 70 + 720 + 8,100 + 10,000 = 18,890 bytes.
  for (int i = 0; i < 2000; ++i) many += "line " + std::to_string(i) + "\n";
  t.write("many.txt", many);
  auto m = diff::read_untracked_file(*repo, "many.txt");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->additions, 2000u);
  EXPECT_EQ(m->hunks[0].lines.back().text, "line 1999");
}

TEST_F(DiffUntracked, WhatIsNotARegularFile) {
  // The target is a regular file inside the work tree, so it is the link itself that is refused:
  // the open uses O_NOFOLLOW.
  ASSERT_EQ(::symlink("base.txt", (t.path() / "link").c_str()), 0);
  EXPECT_FALSE(diff::read_untracked_file(*repo, "link"));
  ASSERT_EQ(::mkfifo((t.path() / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(diff::read_untracked_file(*repo, "fifo"));  // and does not block
  fs::create_directories(t.path() / "folder");
  // A folder can be opened for reading; the check for a regular file after fstat turns it away.
  EXPECT_FALSE(diff::read_untracked_file(*repo, "folder"));
  EXPECT_FALSE(diff::read_untracked_file(*repo, "missing.txt"));
  EXPECT_FALSE(diff::read_untracked_file(*repo, "../outside.txt"));
  EXPECT_FALSE(diff::read_untracked_file(*repo, "/etc/passwd"));
}

// A folder of the work tree swapped for a link to elsewhere after git listed
// the files below it: nothing outside the work tree is read or measured.
TEST_F(DiffUntracked, NothingIsReadThroughALinkLeadingOut) {
  testing_support::TempDir outside;
  testing_support::write_file(outside.path() / "secret.txt", "secret\n");
  // A real .git entry waits behind the link, so a missing one can't be the reason for the refusal
  // below.
  fs::create_directories(outside.path() / "repo" / ".git");
  ASSERT_EQ(::symlink(outside.path().c_str(), (t.path() / "linked").c_str()), 0);
  EXPECT_FALSE(diff::read_untracked_file(*repo, "linked/secret.txt"));
  EXPECT_FALSE(diff::untracked_record(*repo, "linked/secret.txt"));
  EXPECT_FALSE(diff::nested_repo_record(*repo, "linked/repo"));
  const auto sizes = diff::blob_sizes(*repo, SideSource::worktree(), {{std::nullopt, std::nullopt, "linked/secret.txt"}});
  // A path that can't be measured still gets its entry, which keeps results in step with requests.
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_EQ(sizes[0].second, std::nullopt);
  // The same reads below a real folder work.
  t.write("real/secret.txt", "secret\n");
  fs::create_directories(t.path() / "real" / "repo" / ".git");
  EXPECT_TRUE(diff::read_untracked_file(*repo, "real/secret.txt"));
  EXPECT_TRUE(diff::untracked_record(*repo, "real/secret.txt"));
  EXPECT_TRUE(diff::nested_repo_record(*repo, "real/repo"));
  EXPECT_EQ(diff::blob_sizes(*repo, SideSource::worktree(), {{std::nullopt, std::nullopt, "real/secret.txt"}})[0].second,
            7u);
}

// One reader over a listing gives, path by path, what untracked_record gives,
// also when neighbours share a folder, change folders, or lead out.
TEST_F(DiffUntracked, ReaderOverAListingGivesEachRecord) {
  testing_support::TempDir outside;
  testing_support::write_file(outside.path() / "secret.txt", "secret\n");
  ASSERT_EQ(::symlink(outside.path().c_str(), (t.path() / "linked").c_str()), 0);
  t.write("a/one.txt", "one\n");
  t.write("a/two.txt", "two\nlines\n");
  t.write("a/b/three.txt", "three\n");
  t.write("top.txt", "top\n");
  fs::create_directories(t.path() / "a" / "nested" / ".git");
  ASSERT_EQ(::symlink("one.txt", (t.path() / "a" / "link").c_str()), 0);
  // The entries in "a" share one open folder, "linked" makes the reader drop it, and the next
  // "a/one.txt" has to open it again. "top.txt" has the top itself as its folder, and "a/" names a
  // plain folder without .git, which gives no record.
  const std::vector<std::string> listing = {"a/b/three.txt", "a/link",        "a/nested/", "a/one.txt",
                                            "a/missing.txt", "a/two.txt",     "linked/secret.txt",
                                            "a/one.txt",     "../outside.txt", "top.txt", "", "a/"};
  diff::UntrackedReader reader(*repo);
  for (const auto& path : listing) {
    auto got = reader.record(path);
    // Builds a new reader for each path, so nothing carries over from the path before.
    auto want = diff::untracked_record(*repo, path);
    ASSERT_EQ(got.has_value(), want.has_value()) << path;
    if (want) {
      EXPECT_EQ(*got, *want) << path;
    }
  }
  EXPECT_TRUE(reader.record("a/two.txt"));
  // Comes right after a success in "a": the folder still open must not serve a path in another
  // one.
  EXPECT_FALSE(reader.record("linked/secret.txt"));
  EXPECT_FALSE(reader.record("a/../../outside.txt"));
}

TEST_F(DiffUntracked, NestedRepositories) {
  fs::create_directories(t.path() / "worktree-checkout");
  // Here .git is a file, as in a linked worktree. Its presence is enough; the text in it is not
  // read.
  t.write("worktree-checkout/.git", "gitdir: /elsewhere\n");
  auto f = diff::nested_repo_record(*repo, "worktree-checkout");
  ASSERT_TRUE(f);
  // The constant counts its line feed; the line shown below has 39 characters.
  EXPECT_EQ(diff::kNestedRepoLine.size(), 40u);
  ASSERT_EQ(f->hunks.size(), 1u);
  ASSERT_EQ(f->hunks[0].lines.size(), 1u);
  EXPECT_EQ(f->hunks[0].lines[0].text, "Nested git repository (not a submodule)");
  EXPECT_EQ(f->file_type, std::nullopt);
  EXPECT_EQ(f->new_path, "worktree-checkout");
  fs::create_directories(t.path() / "plain");
  EXPECT_FALSE(diff::nested_repo_record(*repo, "plain"));
}

TEST_F(DiffUntracked, BlobSizes) {
  t.write("a.bin", std::string(1234, 'a'));
  t.write("b.bin", std::string(10, 'b'));
  t.commit_all("two");
  const std::string a_id = t.rev("HEAD:a.bin"), b_id = t.rev("HEAD:b.bin");
  // Well formed, but the id of no object here. Sizes are matched to ids by position, so this one
  // must take up a place too, or the requests after it would get wrong sizes.
  const std::string missing = "0123456789012345678901234567890123456789";
  // Not committed, so b.bin has 10 bytes in git and 77 on disk, which shows where a size came
  // from.
  t.write("b.bin", std::string(77, 'b'));
  std::vector<diff::BlobSizeRequest> reqs = {
      {a_id, b_id, "b.bin"},
      {std::nullopt, a_id, "a.bin"},
      {missing, std::nullopt, std::nullopt},
      {b_id, b_id, "gone.bin"},
  };
  auto commit_side = diff::blob_sizes(*repo, SideSource::commit("HEAD"), reqs);
  ASSERT_EQ(commit_side.size(), 4u);
  EXPECT_EQ(commit_side[0], diff::BlobSizes(1234u, 10u));
  EXPECT_EQ(commit_side[1], diff::BlobSizes(std::nullopt, 1234u));
  EXPECT_EQ(commit_side[2], diff::BlobSizes(std::nullopt, std::nullopt));
  // The path "gone.bin" does not exist, but paths are not looked at when the new side is a commit.
  EXPECT_EQ(commit_side[3], diff::BlobSizes(10u, 10u));
  // The work tree gives the new sizes; git is asked for the old ids only.
  auto wt = diff::blob_sizes(*repo, SideSource::worktree(), reqs);
  EXPECT_EQ(wt[0], diff::BlobSizes(1234u, 77u));
  // The 1234 is measured on disk here; the new id in the request is ignored.
  EXPECT_EQ(wt[1], diff::BlobSizes(std::nullopt, 1234u));
  EXPECT_EQ(wt[2], diff::BlobSizes(std::nullopt, std::nullopt));
  EXPECT_EQ(wt[3], diff::BlobSizes(10u, std::nullopt));
  EXPECT_TRUE(diff::blob_sizes(*repo, SideSource::worktree(), {}).empty());
}

}  // namespace
