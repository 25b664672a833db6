#include "git/snapshot.h"

#include <filesystem>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "git/runner.h"
#include "platform/process.h"
#include "testing/fixtures.h"
#include "testing/temp_repo.h"

namespace fs = std::filesystem;

namespace {

using testing_support::read_file;
using testing_support::TempRepo;
using testing_support::write_file;

using testing_support::open_repo;

// "mode type id\tpath" lines of the whole tree, read through the Repo (so
// objects in its temporary folder are found too).
std::string tree_listing(const git::Repo& repo, const std::string& tree) {
  auto out = git::run_text(repo, {"ls-tree", "-r", tree});
  EXPECT_TRUE(out) << out.error().to_string();
  return out.value_or("");
}

std::set<std::string> tree_paths(const git::Repo& repo, const std::string& tree) {
  std::set<std::string> paths;
  std::string listing = tree_listing(repo, tree);
  std::size_t start = 0;
  while (start < listing.size()) {
    auto end = listing.find('\n', start);
    std::string line = listing.substr(start, end - start);
    paths.insert(line.substr(line.find('\t') + 1));
    start = end == std::string::npos ? listing.size() : end + 1;
  }
  return paths;
}

// Temporary entries this process made with the given prefix.
std::set<std::string> own_temp_entries(std::string_view prefix) {
  std::set<std::string> out;
  const std::string start = fmt::format("{}-{}-", prefix, ::getpid());
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(platform::temp_dir(), ec)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(start)) out.insert(name);
  }
  return out;
}

TEST(Snapshot, CapturesTheWorkTreeAndLeavesTheIndexAlone) {
  TempRepo t;
  t.write(".gitignore", "*.log\n");
  t.write("keep.txt", "keep\n");
  t.write("change.txt", "old\n");
  t.write("gone.txt", "gone\n");
  t.commit_all("first");
  t.write("change.txt", "new\n");
  t.write("new.txt", "brand new\n");
  t.write("debug.log", "ignored\n");
  fs::remove(t.path() / "gone.txt");
  // (status may refresh the index itself, so it runs before the index is read)
  const std::string status_before = t.git({"status", "--porcelain"});
  const std::string index_before = read_file(t.path() / ".git" / "index");
  auto repo = open_repo(t);

  auto snap = git::snapshot_tree(repo);
  ASSERT_TRUE(snap) << snap.error().to_string();
  EXPECT_FALSE(snap->temporary_objects);
  EXPECT_EQ(tree_paths(repo, snap->tree), (std::set<std::string>{".gitignore", "change.txt", "keep.txt", "new.txt"}));
  EXPECT_EQ(t.git({"cat-file", "blob", snap->tree + ":change.txt"}), "new\n");
  EXPECT_EQ(read_file(t.path() / ".git" / "index"), index_before);
  EXPECT_EQ(t.git({"status", "--porcelain"}), status_before);
  EXPECT_TRUE(fs::exists(t.path() / ".git" / "index.vantrel-snapshot"));

  // No change: the same tree again.
  auto again = git::snapshot_tree(repo);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->tree, snap->tree);
  EXPECT_TRUE(own_temp_entries("vantrel-index").empty());
}

TEST(Snapshot, AFreshRealIndexReplacesTheCopy) {
  // A tracked file matching an ignore rule is in the snapshot only while it is
  // in the index, so the copy must follow the real index.
  TempRepo t;
  t.write("tracked.log", "tracked\n");
  t.write("a.txt", "a\n");
  t.commit_all("first");
  t.write(".gitignore", "*.log\n");
  auto repo = open_repo(t);
  auto first = git::snapshot_tree(repo);
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_TRUE(tree_paths(repo, first->tree).contains("tracked.log"));
  // Let the clock move on so the real index is newer than the copy.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  t.git({"rm", "-q", "--cached", "tracked.log"});
  auto second = git::snapshot_tree(repo);
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_FALSE(tree_paths(repo, second->tree).contains("tracked.log"));
}

TEST(Snapshot, RepositoryWithoutAnIndex) {
  TempRepo t;
  t.write("a.txt", "a\n");
  t.write("d/b.txt", "b\n");
  ASSERT_FALSE(fs::exists(t.path() / ".git" / "index"));
  auto repo = open_repo(t);
  auto snap = git::snapshot_tree(repo);
  ASSERT_TRUE(snap) << snap.error().to_string();
  EXPECT_EQ(tree_paths(repo, snap->tree), (std::set<std::string>{"a.txt", "d/b.txt"}));
  EXPECT_FALSE(fs::exists(t.path() / ".git" / "index"));
}

TEST(Snapshot, NestedRepositoryWithoutCommitsIsLeftOut) {
  TempRepo t;
  t.write("a.txt", "a\n");
  t.commit_all("first");
  t.write("new.txt", "new\n");
  testing_support::git_in(t.path(), {"init", "-q", "empty-nested"});
  write_file(t.path() / "empty-nested" / "inner.txt", "inner\n");
  write_file(t.path() / "deep" / "other.txt", "other\n");
  testing_support::git_in(t.path() / "deep", {"init", "-q", "also-empty"});
  auto repo = open_repo(t);
  auto snap = git::snapshot_tree(repo);
  ASSERT_TRUE(snap) << snap.error().to_string();
  EXPECT_EQ(tree_paths(repo, snap->tree), (std::set<std::string>{"a.txt", "deep/other.txt", "new.txt"}));
}

TEST(Snapshot, UnwritableObjectStoreFallsBackToATemporaryFolder) {
  TempRepo t;
  t.write("a.txt", "a\n");
  t.commit_all("first");
  t.write("a.txt", "changed\n");
  t.write("b.txt", "new\n");
  testing_support::block_loose_objects(t);
  auto repo = open_repo(t);
  const auto objects_before = own_temp_entries("vantrel-objects");

  auto snap = git::snapshot_tree(repo);
  ASSERT_TRUE(snap) << snap.error().to_string();
  // The caller learns that the tree must not be kept by a ref.
  EXPECT_TRUE(snap->temporary_objects);
  ASSERT_NE(repo.snapshot_objects(), nullptr);
  const fs::path folder = *repo.snapshot_objects();
  EXPECT_TRUE(fs::is_directory(folder));
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A later command of the same Repo (or a copy) finds the tree.
  git::Repo copy = repo.clone();
  auto type = git::run_text(copy, {"cat-file", "-t", snap->tree});
  ASSERT_TRUE(type) << type.error().to_string();
  EXPECT_EQ(*type, "tree\n");
  EXPECT_EQ(git::run_text(copy, {"cat-file", "blob", snap->tree + ":a.txt"}).value_or(""), "changed\n");
  // Plain git, without the Repo's alternate, does not.
  int code = 0;
  t.git({"cat-file", "-t", snap->tree}, true, &code);
  EXPECT_NE(code, 0);

  // A second snapshot reuses the folder.
  t.write("c.txt", "more\n");
  auto second = git::snapshot_tree(copy);
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_TRUE(second->temporary_objects);
  EXPECT_EQ(*copy.snapshot_objects(), folder);
  auto objects_after = own_temp_entries("vantrel-objects");
  EXPECT_EQ(objects_after.size(), objects_before.size() + 1);
  EXPECT_TRUE(own_temp_entries("vantrel-index").empty());
}

TEST(Snapshot, ATreeForTheRealStoreNeverLeansOnTheTemporaryFolder) {
  TempRepo t;
  t.write("a.txt", "a\n");
  t.commit_all("first");
  t.write("a.txt", "changed\n");
  testing_support::block_loose_objects(t);
  auto repo = open_repo(t);
  auto snap = git::snapshot_tree(repo);
  ASSERT_TRUE(snap) << snap.error().to_string();
  ASSERT_TRUE(snap->temporary_objects);
  // The new blob and the tree now exist in the Repo's temporary folder only
  // (as when another thread's snapshot set it while this one ran). Written
  // without an object folder, the tree can't be made from them.
  testing_support::TempDir d;
  auto tree = git::write_snapshot_tree(repo, d.path() / "index", std::nullopt);
  EXPECT_FALSE(tree) << *tree;
}

TEST(Snapshot, ConcurrentSnapshotsAgree) {
  for (bool unwritable : {false, true}) {
    TempRepo t;
    t.write("a.txt", "a\n");
    t.commit_all("first");
    t.write("a.txt", "changed\n");
    t.write("b.txt", "new\n");
    if (unwritable) testing_support::block_loose_objects(t);
    auto repo = open_repo(t);
    const auto objects_before = own_temp_entries("vantrel-objects");
    std::vector<Result<git::Snapshot>> results(4, fail("not run"));
    std::vector<std::thread> threads;
    for (auto& r : results) threads.emplace_back([&r, copy = repo.clone()] { r = git::snapshot_tree(copy); });
    for (auto& th : threads) th.join();
    for (const auto& r : results) {
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(r->tree, results[0]->tree);
      EXPECT_EQ(r->temporary_objects, unwritable);
    }
    // Threads that lost the race for the folder removed their own.
    EXPECT_EQ(own_temp_entries("vantrel-objects").size(), objects_before.size() + (unwritable ? 1 : 0));
    EXPECT_EQ(git::run_text(repo, {"cat-file", "blob", results[0]->tree + ":a.txt"}).value_or(""), "changed\n");
  }
}

TEST(Snapshot, FailureLeavesNoTemporaryIndex) {
  TempRepo t;
  t.write("a.txt", "a\n");
  t.commit_all("first");
  auto repo = open_repo(t);
  // A work tree that vanished: every attempt fails.
  git::Repo broken = git::Repo::new_(t.path() / "missing", repo.git_dir, repo.common_dir);
  auto snap = git::snapshot_tree(broken);
  EXPECT_FALSE(snap);
  EXPECT_TRUE(own_temp_entries("vantrel-index").empty());
}

TEST(Snapshot, PrivateTempDirsAreFreshAndPrivate) {
  auto a = git::make_private_temp_dir("vantrel-test-private");
  auto b = git::make_private_temp_dir("vantrel-test-private");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  struct stat st {};
  ASSERT_EQ(::lstat(a->c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::is_empty(*a));
  fs::remove_all(*a);
  fs::remove_all(*b);
}

}  // namespace
