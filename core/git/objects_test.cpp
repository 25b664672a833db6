/*
 * Checks the object readers against real temporary repositories, and their parsers against crafted
 * bytes. The batch tests look for answers that slip out of step with their requests, which happens
 * when a skipped or cut object is not read to its end. The parser tests feed a pipe from a second
 * thread and call the detail readers directly, so they can show output that a healthy git would
 * not write. The file tests build links, FIFOs and folders outside the tree, and run the same
 * cases through both ways of opening a file. Throughout, none and an empty string are different
 * answers, and several checks depend on that difference.
 */
#include "git/objects.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "git/runner.h"
#include "platform/process.h"
#include "testing/fixtures.h"
#include "testing/temp_repo.h"

namespace fs = std::filesystem;

namespace {

using testing_support::TempDir;
using testing_support::TempRepo;
using testing_support::write_file;

using testing_support::open_repo;

// Feeds crafted cat-file output through a pipe to the answer readers.
struct FakeOutput {
  platform::Fd read_end;
  std::thread writer;
  // The bytes are written from another thread because a pipe holds only a limited amount: writing
  // them here could block before the test starts to read. The tests of short output also need the
  // write end closed after the last byte, since the reader sees end of file only then.
  explicit FakeOutput(std::string bytes) {
    auto p = platform::make_pipe();
    EXPECT_TRUE(p);
    read_end = std::move(p->first);
    writer = platform::spawn_writer(std::move(p->second), std::move(bytes));
  }
  // The read end is closed before the join. A reader that stops at an error may leave bytes
  // behind, and a writer blocked on a full pipe is released only when no read end is left; the
  // other order could wait forever.
  ~FakeOutput() {
    read_end.close();
    writer.join();
  }
};

class ObjectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    t.write("a.txt", "alpha\n");
    t.write("big.bin", std::string(20000, 'x'));
    t.write("dir/b.txt", "beta\n");
    t.commit_all("first");
    repo = open_repo(t);
  }
  // Declared before the repo, so it is destroyed after it.
  TempRepo t;
  git::Repo repo;
};

TEST_F(ObjectsTest, BatchContentsKeepsOrderAcrossMissingSkippedAndCutObjects) {
  // The big blob is asked for by what rev gives for it, so the batch mixes this form with the
  // "<rev>:<path>" and ":<path>" forms.
  const std::string big = t.rev("HEAD:big.bin");
  std::vector<std::string> requests = {
      "HEAD:a.txt",
      "0000000000000000000000000000000000000001",  // missing
      big,
      "HEAD:dir/b.txt",
      "HEAD:a.txt\nHEAD:dir/b.txt",  // one line: "HEAD:a.txt HEAD:dir/b.txt", which names nothing
      ":a.txt",
  };
  auto all = git::cat_file_batch(repo, requests);
  ASSERT_TRUE(all) << all.error().to_string();
  // The size is asserted first because the indexing below is unchecked.
  ASSERT_EQ(all->size(), requests.size());
  EXPECT_EQ((*all)[0], "alpha\n");
  EXPECT_EQ((*all)[1], std::nullopt);
  EXPECT_EQ((*all)[2], std::string(20000, 'x'));
  EXPECT_EQ((*all)[3], "beta\n");
  // If the newline reached git as it is, this request would become two: slot 4 would hold
  // "alpha\n", slot 5 "beta\n", and the answer to ":a.txt" would be left over. Slot 5 below shows
  // that the order survives.
  EXPECT_EQ((*all)[4], std::nullopt);
  EXPECT_EQ((*all)[5], "alpha\n");

  // Keep 8,000: the start of the big blob, and the next entry still right.
  auto kept = git::cat_file_batch(repo, requests, 8000);
  ASSERT_TRUE(kept);
  // The other 12,000 bytes and the newline after them still have to be consumed, or the next
  // header would be looked for in the middle of the x's.
  EXPECT_EQ((*kept)[2], std::string(8000, 'x'));
  EXPECT_EQ((*kept)[3], "beta\n");

  // Largest size 10,000: the big blob is skipped, the next one read.
  auto capped = git::cat_file_batch(repo, requests, git::kNoLimit, 10000);
  ASSERT_TRUE(capped);
  // Skipping drops the answer but not the reading: all 20,000 bytes must pass before the next
  // header. The 5-byte blob after it is under the cap and comes back whole.
  EXPECT_EQ((*capped)[2], std::nullopt);
  EXPECT_EQ((*capped)[3], "beta\n");
}

TEST_F(ObjectsTest, EmptyBatchesRunNoGit) {
  // A Repo whose top does not exist: any git run would fail to start there.
  git::Repo nowhere = git::Repo::new_("/nonexistent/vantrel", "/nonexistent/vantrel/.git", "/nonexistent/vantrel/.git");
  auto contents = git::cat_file_batch(nowhere, {});
  ASSERT_TRUE(contents);
  EXPECT_TRUE(contents->empty());
  auto sizes = git::object_sizes(nowhere, {});
  ASSERT_TRUE(sizes);
  EXPECT_TRUE(sizes->empty());
  EXPECT_TRUE(git::textconv_paths(nowhere, {}).empty());
  // With requests, the failed start is reported.
  std::vector<std::string> one = {"HEAD"};
  // This is the counterpart to the empty calls above: the same repo fails as soon as there is one
  // request, so their success means that git was not started.
  auto failed = git::cat_file_batch(nowhere, one);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "failed to run git cat-file");
}

TEST_F(ObjectsTest, ObjectSizes) {
  std::vector<std::string> requests = {t.rev("HEAD:big.bin"), "0000000000000000000000000000000000000001",
                                       t.rev("HEAD:a.txt")};
  auto sizes = git::object_sizes(repo, requests);
  ASSERT_TRUE(sizes) << sizes.error().to_string();
  // 6 is "alpha" plus its newline. The missing object keeps its slot as none, so the third size
  // does not move up.
  EXPECT_EQ(*sizes, (git::BatchSizes{20000, std::nullopt, 6}));
}

TEST(BatchReader, ShortOutputLeavesTheRestNone) {
  // Git answered three of five requests and stopped.
  FakeOutput out("a blob 2\nhi\nb missing\nc blob 0\n\n");
  // Output that ends between two answers is no error; the unanswered slots stay none. The third
  // answer has size 0 and gives an empty string, which must not turn into none.
  auto r = git::detail::read_batch(out.read_end.get(), 5, git::kNoLimit, git::kNoLimit);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(*r, (git::BatchContents{"hi", std::nullopt, "", std::nullopt, std::nullopt}));
}

TEST(BatchReader, AmbiguousAndTrailingBlanks) {
  FakeOutput out("abc ambiguous  \nd blob +3\nxyz\n");
  // The status word is recognised despite the two blanks after it, and no data is expected to
  // follow it. A size with a plus sign is accepted, so "+3" reads the three bytes "xyz".
  auto r = git::detail::read_batch(out.read_end.get(), 2, git::kNoLimit, git::kNoLimit);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(*r, (git::BatchContents{std::nullopt, "xyz"}));
}

TEST(BatchReader, BadHeadersAndTruncatedDataFail) {
  struct Case {
    std::string output;
    std::string error;
  };
  // The second size has 23 digits, more than 64 bits can hold, and "-1" must not wrap round to a
  // huge number. The fifth size is 2^60, which does parse: the reader has to find that the data
  // ends after one byte, not reserve the announced size up front. The byte 0xff cannot occur in
  // valid UTF-8.
  const Case cases[] = {
      {"abc blob notanumber\n", "bad cat-file header"},
      {"abc blob 99999999999999999999999\n", "bad cat-file header"},
      {"abc blob -1\n", "bad cat-file header"},
      {"abc blob 10\nshort", "git cat-file's output ended inside an object"},
      {"abc blob 1152921504606846976\nx", "git cat-file's output ended inside an object"},
      {"\xff\xfe blob 1\nx\n", "git cat-file wrote a header that is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    FakeOutput out(c.output);
    // Two answers are asked for and the first is bad: the whole batch fails, with no partial
    // result.
    auto r = git::detail::read_batch(out.read_end.get(), 2, git::kNoLimit, git::kNoLimit);
    ASSERT_FALSE(r) << c.output;
    EXPECT_EQ(r.error().message(), c.error) << c.output;
  }
}

TEST(BatchReader, SizesKeepExactlyOneEntryPerRequest) {
  {
    FakeOutput out("12\nabc missing\n+7\r\n5\n6\n");
    EXPECT_EQ(git::detail::read_sizes(out.read_end.get(), 3), (git::BatchSizes{12, std::nullopt, 7}));
  }
  {
    // Too few lines are padded with none, here two of them, so callers can index by request.
    FakeOutput out("12\n");
    EXPECT_EQ(git::detail::read_sizes(out.read_end.get(), 3), (git::BatchSizes{12, std::nullopt, std::nullopt}));
  }
}

TEST(Blobs, IndexAndRevisionReads) {
  TempRepo t;
  t.write("a.txt", "one\n");
  t.write("1:x", "odd name\n");
  t.commit_all("first");
  t.write("a.txt", "two\n");
  t.git({"add", "a.txt"});
  // The commit, the index and the work tree now hold different text, so a read from the wrong
  // place shows up. "three\n" is not expected anywhere below.
  t.write("a.txt", "three\n");
  auto repo = open_repo(t);
  EXPECT_EQ(git::index_blob(repo, "a.txt"), "two\n");
  EXPECT_EQ(git::blob_at(repo, "HEAD", "a.txt"), "one\n");
  EXPECT_EQ(git::index_blob(repo, "missing.txt"), std::nullopt);
  EXPECT_EQ(git::blob_at(repo, "HEAD", "missing.txt"), std::nullopt);
  // A file whose name looks like "<stage>:<path>" is still that file.
  EXPECT_EQ(git::index_blob(repo, "1:x"), "odd name\n");
}

TEST(Textconv, DriversNeedANonBlankCommand) {
  TempRepo t;
  t.write(".gitattributes",
          "*.cmd diff=withcmd\n*.blank diff=blank\n*.twice diff=twice\n*.set diff\n*.unset -diff\n*.none diff=nocfg\n");
  t.git({"config", "diff.withcmd.textconv", "cat"});
  t.git({"config", "diff.blank.textconv", "   "});
  t.git({"config", "diff.twice.textconv", "cat"});
  // Adds a second value after "cat". The last value of a setting wins in git, so the empty one
  // switches the command off and a.twice is expected to be false.
  t.git({"config", "--add", "diff.twice.textconv", ""});
  auto repo = open_repo(t);
  std::vector<std::string> paths = {"a.cmd", "a.blank", "a.twice", "a.set", "a.unset", "a.none", "a.txt"};
  // Only a.cmd counts. A bare "diff" or "-diff" names no driver, "nocfg" is named but has no
  // command configured, and a.txt matches no pattern.
  EXPECT_EQ(git::textconv_paths(repo, paths), (std::vector<bool>{true, false, false, false, false, false, false}));
  std::vector<std::string> plain = {"a.set", "a.unset"};
  EXPECT_EQ(git::textconv_paths(repo, plain), (std::vector<bool>{false, false}));
}

TEST(StagedRename, FindsTheOldPath) {
  TempRepo empty;
  empty.write("new.txt", "x\n");
  empty.git({"add", "new.txt"});
  // With no commit yet there is no HEAD to compare the index with. That has to give none, not a
  // failure.
  EXPECT_EQ(git::staged_rename_source(open_repo(empty), "new.txt"), std::nullopt);

  TempRepo t;
  t.write("old.txt", "some content that stays the same\nline two\nline three\n");
  t.write("other.txt", "other\n");
  t.commit_all("first");
  auto repo = open_repo(t);
  EXPECT_EQ(git::staged_rename_source(repo, "new.txt"), std::nullopt);
  // "git mv" stages the removal and the addition together, and the content is unchanged, so git
  // pairs them as a rename.
  t.git({"mv", "old.txt", "new.txt"});
  EXPECT_EQ(git::staged_rename_source(repo, "new.txt"), "old.txt");
  EXPECT_EQ(git::staged_rename_source(repo, "other.txt"), std::nullopt);
}

TEST(NestedRepo, Subject) {
  TempRepo t;
  t.write("plain/file.txt", "x\n");
  const fs::path nested = t.path() / "sub";
  fs::create_directories(nested);
  testing_support::git_in(nested, {"init", "-q", "-b", "main"});
  write_file(nested / "f.txt", "f\n");
  testing_support::git_in(nested, {"add", "f.txt"});
  testing_support::git_in(nested, {"commit", "-q", "-m", "nested subject"});
  write_file(nested / "g.txt", "g\n");
  testing_support::git_in(nested, {"add", "g.txt"});
  testing_support::git_in(nested, {"commit", "-q", "--allow-empty-message", "-m", ""});
  auto repo = open_repo(t);
  EXPECT_EQ(git::nested_repo_subject(repo, "sub", "HEAD~1"), "nested subject");
  // The newest commit has an empty message. Its subject is an empty string, which differs from the
  // none given for a failure.
  EXPECT_EQ(git::nested_repo_subject(repo, "sub", "HEAD"), "");
  // Without a ".git" of its own, git run in this folder would search upwards and find the
  // repository around it.
  EXPECT_EQ(git::nested_repo_subject(repo, "plain", "HEAD"), std::nullopt);
  EXPECT_EQ(git::nested_repo_subject(repo, "sub", "no-such-rev"), std::nullopt);
  // A revision is never taken as an option.
  EXPECT_EQ(git::nested_repo_subject(repo, "sub", "--output=" + (t.path() / "written").string()), std::nullopt);
  // Looks at the disk as well, since a call could return none after git had already created the
  // file.
  EXPECT_FALSE(fs::exists(t.path() / "written"));
  // A folder that leads out of the work tree is refused.
  TempRepo outside;
  outside.write("f", "f\n");
  // The folder outside is a real repository with a commit, so the refusals below can't be put down
  // to a missing ".git" or an unknown revision.
  outside.commit_all("outside subject");
  fs::create_directory_symlink(outside.path(), t.path() / "escape");
  EXPECT_EQ(git::nested_repo_subject(repo, "escape", "HEAD"), std::nullopt);
  EXPECT_EQ(git::nested_repo_subject(repo, "../" + outside.path().filename().string(), "HEAD"), std::nullopt);
}

TEST(SymlinkTarget, OnlyLinksInsideTheWorkTree) {
  TempRepo t;
  t.write("file.txt", "x\n");
  fs::create_symlink("file.txt", t.path() / "link");
  fs::create_symlink("../nowhere", t.path() / "dangling");
  TempDir outside;
  fs::create_directories(outside.path() / "d");
  // A real link, so the none expected for "out/l" comes from the folder it lies in and not from a
  // missing entry.
  fs::create_symlink("secret", outside.path() / "d" / "l");
  fs::create_directory_symlink(outside.path() / "d", t.path() / "out");
  auto repo = open_repo(t);
  EXPECT_EQ(git::worktree_symlink_target(repo, "link"), "file.txt");
  // The target is returned as the link stores it and is not resolved, so it need not exist. The
  // same holds for "out" below: the link itself lies inside the tree, whatever it points at.
  EXPECT_EQ(git::worktree_symlink_target(repo, "dangling"), "../nowhere");
  EXPECT_EQ(git::worktree_symlink_target(repo, "out"), (outside.path() / "d").string());
  EXPECT_EQ(git::worktree_symlink_target(repo, "file.txt"), std::nullopt);
  EXPECT_EQ(git::worktree_symlink_target(repo, "missing"), std::nullopt);
  // Reading through a link to a folder outside is refused.
  EXPECT_EQ(git::worktree_symlink_target(repo, "out/l"), std::nullopt);
}

// ---- Safe reads -------------------------------------------------------------

class SafeRead : public ::testing::TestWithParam<bool> {
 protected:
  Result<platform::Fd> open(const fs::path& root, std::string_view rel) {
    // True picks the portable version, false the usual one. Both face the same expectations,
    // including the exact error texts, so a change to one must keep the other in step.
    return GetParam() ? git::detail::open_inside_portable(root, rel) : git::open_inside(root, rel);
  }
  Result<std::string> read(const fs::path& root, std::string_view rel) {
    auto fd = open(root, rel);
    if (!fd) return fail(fd.error());
    return platform::read_to_end(fd->get());
  }
};

TEST_P(SafeRead, RefusesPathsThatLeaveTheFolder) {
  TempDir top_dir, outside;
  // The root is one level below the temporary folder, so "rel-link" needs two ".." steps to reach
  // the folder beside it: one out of "top", one out of the temporary folder.
  const fs::path top = top_dir.path() / "top";
  write_file(top / "a.txt", "inside\n");
  write_file(top / "dir" / "b.txt", "deeper\n");
  write_file(outside.path() / "secret", "secret\n");
  fs::create_symlink(outside.path() / "secret", top / "abs-link");
  fs::create_symlink("../../" + outside.path().filename().string() + "/secret", top / "rel-link");
  fs::create_directory_symlink(outside.path(), top / "dir-link");
  fs::create_symlink("dir/b.txt", top / "inner-link");
  fs::create_symlink("../a.txt", top / "dir" / "up-link");

  struct Case {
    std::string rel;
    std::optional<std::string> bytes;
  };
  // "dir/../a.txt" would end inside the tree but is refused on its spelling, as any ".." component
  // is. The last case gives its length, 7, to keep the NUL byte; a C call would stop there and
  // open a.txt.
  const Case cases[] = {
      {"a.txt", "inside\n"},
      {"dir/b.txt", "deeper\n"},
      {"./a.txt", "inside\n"},
      {"inner-link", "deeper\n"},    // a link that stays inside is followed
      {"dir/up-link", "inside\n"},   // even when it climbs within the tree
      {(outside.path() / "secret").string(), std::nullopt},
      {"../" + outside.path().filename().string() + "/secret", std::nullopt},
      {"dir/../a.txt", std::nullopt},
      {"abs-link", std::nullopt},
      {"rel-link", std::nullopt},
      {"dir-link/secret", std::nullopt},
      {"", std::nullopt},
      {"dir", std::nullopt},
      {"missing", std::nullopt},
      {std::string("a.txt\0x", 7), std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = read(top, c.rel);
    if (c.bytes) {
      ASSERT_TRUE(r) << c.rel << ": " << r.error().to_string();
      EXPECT_EQ(*r, *c.bytes) << c.rel;
    } else {
      EXPECT_FALSE(r) << c.rel;
    }
  }
  auto refused = read(top, "rel-link");
  ASSERT_FALSE(refused);
  // The message gives the path as the caller passed it, not the place the link leads to.
  EXPECT_EQ(refused.error().to_string(), "can't read rel-link: the path leads outside the work tree");
}

TEST_P(SafeRead, NonRegularFilesAreRefusedWithoutBlocking) {
  TempDir top;
  const fs::path fifo = top.path() / "fifo";
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto start = std::chrono::steady_clock::now();
  auto r = open(top.path(), "fifo");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "can't read fifo: not a regular file");
  // A link to a FIFO inside the tree is no better.
  fs::create_symlink("fifo", top.path() / "fifo-link");
  // The file type has to be checked on what the link leads to, not on the link.
  EXPECT_FALSE(open(top.path(), "fifo-link"));
  // A device node (only root may make one).
  if (::geteuid() == 0) {
    const fs::path dev = top.path() / "null";
    // Device 1, 3 is the null device on Linux. It would open without trouble and read as empty, so
    // only the check of the file type can refuse it.
    ASSERT_EQ(::mknod(dev.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
    auto d = open(top.path(), "null");
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().to_string(), "can't read null: not a regular file");
  }
}

// The second argument names the runs, so a failure shows as "Beneath" for open_inside or
// "Portable" for open_inside_portable.
INSTANTIATE_TEST_SUITE_P(Both, SafeRead, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Portable" : "Beneath"; });

TEST(SafeReads, BoundedReadsStayBounded) {
  TempDir top;
  write_file(top.path() / "f", std::string(100000, 'a'));
  write_file(top.path() / "small", "abc");
  auto r = git::read_inside(top.path(), "f", 8000);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, std::string(8000, 'a'));
  EXPECT_EQ(git::read_inside(top.path(), "small", 8000).value_or("?"), "abc");
  // A limit of 0 still succeeds, with no bytes. The fallback "?" keeps a failed read from passing
  // as this empty result.
  EXPECT_EQ(git::read_inside(top.path(), "small", 0).value_or("?"), "");
  EXPECT_EQ(git::read_inside(top.path(), "f").value_or("").size(), 100000u);
}

TEST(SafeReads, WorktreeReadsUseIt) {
  TempRepo t;
  t.write("a.txt", "hello world\n");
  TempDir outside;
  write_file(outside.path() / "secret", "secret\n");
  fs::create_symlink(outside.path() / "secret", t.path() / "leak");
  ASSERT_EQ(::mkfifo((t.path() / "pipe").c_str(), 0600), 0);
  auto repo = open_repo(t);
  EXPECT_EQ(git::read_worktree_file(repo, "a.txt"), "hello world\n");
  EXPECT_EQ(git::read_worktree_file_limited(repo, "a.txt", 5), "hello");
  // A link is read as git diffs it, the name it points at: what lies
  // outside the tree is never read.
  const std::string points_at = (outside.path() / "secret").string();
  EXPECT_EQ(git::read_worktree_file(repo, "leak"), points_at);
  EXPECT_EQ(git::read_worktree_file_limited(repo, "leak", 8000), points_at);
  // The limit also cuts the text of a link, not just file contents.
  EXPECT_EQ(git::read_worktree_file_limited(repo, "leak", 3), points_at.substr(0, 3));
  EXPECT_EQ(git::read_worktree_file(repo, "pipe"), std::nullopt);
  EXPECT_EQ(git::read_worktree_file(repo, "../" + outside.path().filename().string() + "/secret"), std::nullopt);
  EXPECT_EQ(git::read_worktree_file(repo, "missing"), std::nullopt);
  // "." passes the check of the spelling but is a folder, so it has no bytes to read.
  EXPECT_EQ(git::read_worktree_file(repo, "."), std::nullopt);
}

// Renames elsewhere on the system make the kernel's beneath-the-folder lookup
// of a path through ".." answer "try again"; the read must still succeed.
TEST(SafeReads, AClimbingLinkIsReadWhileFilesAreRenamedElsewhere) {
  TempDir top, busy;
  write_file(top.path() / "a.txt", "inside\n");
  fs::create_directories(top.path() / "dir");
  // The ".." in the target matters: a path that never climbs would not bring about the kernel's
  // "try again" answer.
  fs::create_symlink("../a.txt", top.path() / "dir" / "up-link");
  write_file(busy.path() / "x", "x");
  std::atomic<bool> stop{false};
  std::thread renamer([&] {
    const fs::path a = busy.path() / "x", b = busy.path() / "y";
    // Relaxed order is enough, as the flag only ends the loop and guards no other data.
    while (!stop.load(std::memory_order_relaxed)) {
      ::rename(a.c_str(), b.c_str());
      ::rename(b.c_str(), a.c_str());
    }
  });
  int failures = 0;
  std::string first_error;
  // Whether a rename falls into a lookup is chance, hence the many rounds. Failures are counted,
  // not asserted: leaving the test early would destroy a thread that is still joinable, which ends
  // the whole program.
  for (int i = 0; i < 20000; ++i) {
    auto r = git::read_inside(top.path(), "dir/up-link");
    if (!r || *r != "inside\n") {
      if (failures++ == 0) first_error = r ? "wrong bytes" : r.error().to_string();
    }
  }
  stop = true;
  renamer.join();
  EXPECT_EQ(failures, 0) << first_error;
}

TEST(SafeReads, RelativePathCheck) {
  // Only a component that is exactly ".." counts, so "a..b", "..a" and "..." are ordinary names.
  for (std::string_view ok : {"a", "a/b", "a..b", "..a", "a/.../b", "./a"}) EXPECT_TRUE(git::is_safe_relative_path(ok)) << ok;
  // "a//../b" shows that an empty component does not hide the ".." after it.
  for (std::string_view bad : {"", "/a", "..", "a/..", "../a", "a/../b", "a//../b"})
    EXPECT_FALSE(git::is_safe_relative_path(bad)) << bad;
}

}  // namespace
