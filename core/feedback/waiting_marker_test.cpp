/*
 * Exercises the marker's life in temporary repositories: its name and bytes, writing, refreshing,
 * moving the handle and removal. Results are checked both on disk and through waiting_agents, so
 * the writer and the reader have to agree on folder, name and format. The last tests make the git
 * folder refuse writes and follow the marker into the work tree.
 */
#include "feedback/waiting_marker.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "feedback/waiting.h"
#include "git/repo.h"
#include "review/store.h"
#include "testing/fixtures.h"
#include "testing/temp_repo.h"

namespace fs = std::filesystem;

namespace {

using review::Via;
using review::Waiting;
using testing_support::read_file;
using testing_support::TempRepo;
using testing_support::write_file;

// The process id and start time are fixed so that file names and JSON can be compared as literal
// text.
Waiting record(std::optional<Via> via, std::uint32_t pid = 4242) {
  Waiting w;
  w.author = via ? via->client : "agent";
  w.via = std::move(via);
  w.branch = "main";
  w.pid = pid;
  w.since = 1700000000;
  return w;
}

// `r` must be declared before `repo`, whose initialiser opens it.
struct Fixture {
  TempRepo r;
  git::Repo repo = testing_support::open_repo(r);
  fs::path dir() const { return repo.common_dir / "vantrel" / "waiting"; }
};

// Directory iteration lists dot files too, so a forgotten temporary file would raise the count.
std::size_t files_in(const fs::path& dir) {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

TEST(WaitingMarker, FileNamesAndBytes) {
  struct Case {
    std::optional<Via> via;
    std::string name;
    std::string json;
  };
  // In the fifth case the two-byte character gives one "_" and "/../" gives four, five in a row.
  // The last case shows that an empty client name isn't the same as no agent: nothing stands
  // before the first "-", where no `via` gives "agent".
  const std::vector<Case> cases = {
      {std::nullopt, "agent-4242-00c0ffee00c0ffee.json",
       R"({"author":"agent","branch":"main","pid":4242,"since":1700000000})"},
      {Via{"claude", std::nullopt}, "claude-4242-00c0ffee00c0ffee.json",
       R"({"author":"claude","via":{"client":"claude"},"branch":"main","pid":4242,"since":1700000000})"},
      {Via{"codex", "t1"}, "codex-4242-00c0ffee00c0ffee.json",
       R"({"author":"codex","via":{"client":"codex","session":"t1"},"branch":"main","pid":4242,"since":1700000000})"},
      {Via{"Claude Code", std::nullopt}, "Claude_Code-4242-00c0ffee00c0ffee.json",
       R"({"author":"Claude Code","via":{"client":"Claude Code"},"branch":"main","pid":4242,"since":1700000000})"},
      {Via{"b\xc3\xa9/../x", std::nullopt}, "b_____x-4242-00c0ffee00c0ffee.json", ""},
      {Via{"", std::nullopt}, "-4242-00c0ffee00c0ffee.json", ""},
  };
  for (const Case& c : cases) {
    const Waiting w = record(c.via);
    EXPECT_EQ(feedback::waiting_file_name(w, "00c0ffee00c0ffee"), c.name);
    // An empty `json` means that the case checks the file name alone.
    if (!c.json.empty()) {
      EXPECT_EQ(*feedback::waiting_json(w), c.json);
    }
  }
}

TEST(WaitingMarker, WriteReadRefreshAndRemove) {
  Fixture f;
  const Waiting w = record(Via{"claude", std::nullopt}, static_cast<std::uint32_t>(::getpid()));
  // Declared outside the block so that the path can still be checked after the handle is gone.
  fs::path path;
  {
    auto marker = feedback::write_waiting(f.repo, w);
    ASSERT_TRUE(marker) << marker.error().to_string();
    path = marker->path();
    EXPECT_EQ(path.parent_path(), f.dir());
    const std::string first = read_file(path);
    EXPECT_EQ(first, *feedback::waiting_json(w));
    // Comparing whole records checks that the JSON reads back to the same values.
    EXPECT_EQ(feedback::waiting_agents(f.repo, "main"), std::vector<Waiting>{w});

    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    ASSERT_TRUE(feedback::refresh_waiting(*marker));
    EXPECT_EQ(read_file(path), first);
    // The marker is replaced whole (a new file renamed over it), never
    // rewritten in place where a reader could catch it empty.
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // The new file is created while the old marker still exists, so the two can't share an inode
    // number. An equal number would mean that the file was written in place.
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(files_in(f.dir()), 1u) << "no temporary file is left";

    // Ownership passes to `moved`. At the end of the block `moved` deletes the file, and then
    // `marker`, with its empty path, does nothing.
    auto moved = std::move(*marker);
    EXPECT_TRUE(fs::exists(path));
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(feedback::waiting_agents(f.repo, "main").empty());
}

TEST(WaitingMarker, TwoWaitersEachRemoveOnlyTheirOwn) {
  Fixture f;
  auto a = feedback::write_waiting(f.repo, record(Via{"codex", std::nullopt}, 1));
  std::optional<feedback::WaitingMarker> b;
  {
    auto made = feedback::write_waiting(f.repo, record(Via{"codex", std::nullopt}, 2));
    ASSERT_TRUE(a && made);
    // `made` is destroyed at the end of this block. Had the move left it a path, it would delete
    // the file and the count below would be 1.
    b.emplace(std::move(*made));
  }
  EXPECT_EQ(files_in(f.dir()), 2u);
  // Resetting the optional runs the handle's destructor, which is what deletes the file.
  b.reset();
  EXPECT_EQ(files_in(f.dir()), 1u);
  EXPECT_TRUE(fs::exists(a->path()));
}

// Two waits in two containers can be the same process id (both the first
// process of their pid namespace) for the same agent: each still has a
// marker of its own, and one going takes only its own away.
TEST(WaitingMarker, TheSameProcessIdTwiceGivesTwoMarkers) {
  Fixture f;
  // Client and process id are the same for both, so the names can differ only in the token.
  auto a = feedback::write_waiting(f.repo, record(Via{"codex", std::nullopt}, 1));
  std::optional<feedback::WaitingMarker> b;
  {
    auto made = feedback::write_waiting(f.repo, record(Via{"codex", std::nullopt}, 1));
    ASSERT_TRUE(a && made);
    b.emplace(std::move(*made));
  }
  EXPECT_NE(a->path(), b->path());
  EXPECT_EQ(files_in(f.dir()), 2u);
  EXPECT_EQ(feedback::waiting_agents(f.repo, "main").size(), 2u);
  ASSERT_TRUE(feedback::refresh_waiting(*b));
  b.reset();
  EXPECT_EQ(feedback::waiting_agents(f.repo, "main"), std::vector<Waiting>{a->waiting()});
  // Refreshing `a` renames over its own path and doesn't bring the other marker back, so one file
  // remains.
  ASSERT_TRUE(feedback::refresh_waiting(*a));
  EXPECT_EQ(files_in(f.dir()), 1u);
}

TEST(WaitingMarker, OtherWriteErrorsAreReturnedWithoutFallback) {
  Fixture f;
  // A plain file where the folder should be makes create_dirs fail with an error that isn't a
  // refusal of permission. The missing ".vantrel" below shows that the fallback wasn't tried.
  write_file(f.repo.common_dir / "vantrel" / "waiting", "not a folder");
  auto marker = feedback::write_waiting(f.repo, record(std::nullopt));
  ASSERT_FALSE(marker);
  EXPECT_FALSE(fs::exists(f.repo.top / ".vantrel"));
}

// The checks of the fallback, run by a process that the git folder denies.
// Returns 0 when all hold, else the number of the failed check.
int check_fallback(const git::Repo& repo) {
  // Outlives the handle, so that check 5 can look for the file after the destructor has run.
  fs::path local;
  {
    auto marker = feedback::write_waiting(repo, record(std::nullopt));
    if (!marker) return 1;
    local = marker->path();
    if (local.parent_path() != repo.top / ".vantrel" / "waiting") return 2;
    if (!local.filename().string().starts_with("agent-4242-")) return 2;
    if (read_file(repo.top / ".vantrel" / ".gitignore") != "*\n") return 3;
    // A refresh has no fallback of its own: it writes to the path in the handle, which here is
    // already the one in the work tree.
    if (!feedback::refresh_waiting(*marker)) return 4;
  }
  if (fs::exists(local)) return 5;
  return 0;
}

TEST(WaitingMarker, DeniedGitDirFallsBackToTheWorkTree) {
  Fixture f;
  // The folder exists beforehand, so for an ordinary user create_dirs succeeds and the refusal
  // comes later, when the temporary file is opened inside it.
  fs::create_directories(f.dir());
  if (!testing_support::is_root()) {
    ::chmod(f.dir().c_str(), 0555);
    const int failed = check_fallback(f.repo);
    ::chmod(f.dir().c_str(), 0755);
    EXPECT_EQ(failed, 0);
    return;
  }
  // Root passes every permission check: the writer runs as another user, who
  // owns the work tree but not the git folder.
  EXPECT_EQ(testing_support::in_worktree_as_nobody(f.repo.top, [&] { return check_fallback(f.repo); }), 0);
  // The refused attempt must leave nothing behind in the git folder, not even a temporary file.
  EXPECT_TRUE(fs::is_empty(f.dir()));
}

// An existing ".gitignore" of the ".vantrel" folder is left as it is.
TEST(WaitingMarker, ExistingGitignoreIsKept) {
  Fixture f;
  write_file(f.repo.top / ".vantrel" / ".gitignore", "mine\n");
  // The path names a marker file, here x.json, because the function is given the file rather than
  // its folder.
  ASSERT_TRUE(review::ensure_local_dir(f.repo.top / ".vantrel" / "waiting" / "x.json"));
  EXPECT_EQ(read_file(f.repo.top / ".vantrel" / ".gitignore"), "mine\n");
}

}  // namespace
