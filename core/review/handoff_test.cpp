#include "review/handoff.h"

#include <filesystem>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "git/refs.h"
#include "git/runner.h"
#include "review/store.h"
#include "testing/fixtures.h"
#include "testing/temp_repo.h"

namespace fs = std::filesystem;

namespace review {
// Readable test failures.
void PrintTo(const SentTree& s, std::ostream* os) {
  static constexpr const char* KINDS[] = {"NothingSent", "NoSnapshot", "Tree"};
  *os << KINDS[static_cast<int>(s.kind)] << "(" << s.tree << ")";
}
}  // namespace review

namespace {

using review::SentTree;
using testing_support::TempRepo;
using testing_support::write_file;

using testing_support::open_repo;

std::vector<review::HandoffEvent> handoffs(const review::ReviewStore& store) {
  std::vector<review::HandoffEvent> out;
  auto events = store.load_events();
  EXPECT_TRUE(events) << events.error().to_string();
  for (const auto& e : events.value_or(std::vector<review::Event>{}))
    if (const auto* h = e.get_if<review::HandoffEvent>()) out.push_back(*h);
  return out;
}

// The paths of a tree, read with plain git (no alternate object folder).
std::set<std::string> tree_paths(const TempRepo& t, const std::string& tree) {
  const std::string listing = t.git({"ls-tree", "-r", "--name-only", tree});
  const std::vector<std::string_view> lines = git::textio::split_lines(listing);
  return {lines.begin(), lines.end()};
}

void expect_fsck_clean(const TempRepo& t) {
  int code = 0;
  std::string err;
  const std::string out = t.git({"fsck", "--no-progress", "--strict"}, true, &code, &err);
  EXPECT_EQ(code, 0) << out << err;
  EXPECT_EQ(err.find("error"), std::string::npos) << err;
}

// Blocks (or frees again) every loose-object folder with a plain file in its place.
void set_loose_folders_blocked(const TempRepo& t, bool blocked) {
  if (blocked) {
    t.git({"repack", "-a", "-d", "-q"});
    t.git({"prune-packed"});
  }
  const fs::path objects = t.path() / ".git" / "objects";
  for (int i = 0; i < 256; ++i) {
    const fs::path sub = objects / fmt::format("{:02x}", i);
    std::error_code ec;
    fs::remove(sub, ec);
    if (blocked) write_file(sub, "");
  }
}

// Makes the object store refuse new objects while old ones stay readable
// (works as root too): everything packed, every loose folder replaced by a file.
void make_object_store_unwritable(const TempRepo& t) {
  set_loose_folders_blocked(t, true);
}

bool is_handoff_id(const std::string& id) {
  if (id.size() != 7 || id[0] != 'h') return false;
  for (char c : id.substr(1))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

TEST(SendHandoff, KeepsASnapshotOfTheWorkTreeUnderARef) {
  TempRepo t;
  t.write("a.txt", "committed\n");
  t.commit_all("first");
  t.write("a.txt", "edited\n");
  t.write("dir/new.txt", "untracked\n");
  t.write(".gitignore", "*.log\n");
  t.write("skip.log", "ignored\n");
  auto repo = open_repo(t);
  const auto store = review::ReviewStore::open(repo, "main");

  EXPECT_EQ(review::last_sent_tree(store, repo), SentTree::nothing_sent());

  auto id = review::send_handoff(store, repo, std::string_view("  look at a.txt \n"), std::string_view("Pat"));
  ASSERT_TRUE(id) << id.error().to_string();
  EXPECT_TRUE(is_handoff_id(*id)) << *id;

  const auto sent = handoffs(store);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].id, *id);
  EXPECT_EQ(sent[0].author, "Pat");
  EXPECT_EQ(sent[0].note, "look at a.txt");
  ASSERT_TRUE(sent[0].tree);
  EXPECT_GT(sent[0].ts, 1'600'000'000);

  // The ref points straight at the tree, which holds the work tree's files.
  const std::string ref = "refs/vantrel/handoffs/" + *id;
  EXPECT_EQ(review::handoff_ref(*id), ref);
  EXPECT_EQ(t.rev(ref), *sent[0].tree);
  EXPECT_EQ(t.git({"cat-file", "-t", ref}), "tree\n");
  EXPECT_EQ(tree_paths(t, *sent[0].tree), (std::set<std::string>{".gitignore", "a.txt", "dir/new.txt"}));
  EXPECT_EQ(t.git({"cat-file", "blob", *sent[0].tree + ":a.txt"}), "edited\n");
  // The real index is untouched.
  EXPECT_EQ(t.git({"diff", "--cached", "--name-only"}), "");

  EXPECT_EQ(review::last_sent_tree(store, repo), SentTree::of_tree(*sent[0].tree));

  // The snapshot survives garbage collection and the repository stays sound.
  t.git({"gc", "-q", "--prune=now"});
  EXPECT_EQ(t.git({"cat-file", "blob", *sent[0].tree + ":dir/new.txt"}), "untracked\n");
  expect_fsck_clean(t);
}

TEST(SendHandoff, IdsNeverClashWithEarlierSends) {
  TempRepo t;
  t.commit_all("first");
  auto repo = open_repo(t);
  const auto store = review::ReviewStore::open(repo, "main");
  std::set<std::string> ids;
  for (int i = 0; i < 5; ++i) {
    auto id = review::send_handoff(store, repo);
    ASSERT_TRUE(id) << id.error().to_string();
    EXPECT_TRUE(ids.insert(*id).second);
  }
  EXPECT_EQ(handoffs(store).size(), 5u);
}

TEST(SendHandoff, BlankOrAbsentNoteIsNoNote) {
  TempRepo t;
  t.commit_all("first");
  auto repo = open_repo(t);
  const auto store = review::ReviewStore::open(repo, "main");
  ASSERT_TRUE(review::send_handoff(store, repo, std::string_view(" \t\n ")));
  ASSERT_TRUE(review::send_handoff(store, repo));
  for (const auto& h : handoffs(store)) EXPECT_FALSE(h.note);
}

TEST(SendHandoff, FromTheLogOfAnotherBranchKeepsNoSnapshot) {
  TempRepo t;
  t.commit_all("first");
  t.git({"branch", "topic"});
  auto repo = open_repo(t);
  const auto store = review::ReviewStore::open(repo, "topic");
  auto id = review::send_handoff(store, repo);
  ASSERT_TRUE(id) << id.error().to_string();
  const auto sent = handoffs(store);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].tree);
  EXPECT_EQ(t.git({"for-each-ref", "refs/vantrel/"}), "");
  EXPECT_EQ(review::last_sent_tree(store, repo), SentTree::no_snapshot());
}

TEST(SendHandoff, DetachedHeadSendsFromTheDetachedLog) {
  TempRepo t;
  t.write("a.txt", "x\n");
  t.commit_all("first");
  t.git({"checkout", "-q", "--detach"});
  auto repo = open_repo(t);
  const auto store = review::ReviewStore::open(repo, "detached");
  ASSERT_TRUE(review::send_handoff(store, repo));
  EXPECT_EQ(review::last_sent_tree(store, repo).kind, SentTree::Kind::Tree);
}

TEST(SendHandoff, SnapshotInATemporaryObjectFolderIsNeitherKeptNorRecorded) {
  TempRepo t;
  t.write("a.txt", "committed\n");
  t.commit_all("first");
  t.write("a.txt", "changed, so the snapshot needs new objects\n");
  make_object_store_unwritable(t);
  auto repo = open_repo(t);
  const auto store = review::ReviewStore::open(repo, "main");

  auto id = review::send_handoff(store, repo);
  ASSERT_TRUE(id) << id.error().to_string();
  const auto sent = handoffs(store);
  ASSERT_EQ(sent.size(), 1u);
  // The tree would vanish with this process: no ref to it, and no record of it.
  EXPECT_FALSE(sent[0].tree);
  EXPECT_EQ(t.git({"for-each-ref", "refs/vantrel/"}), "");
  EXPECT_EQ(review::last_sent_tree(store, repo), SentTree::no_snapshot());
  set_loose_folders_blocked(t, false);
  expect_fsck_clean(t);
  t.git({"gc", "-q", "--prune=now"});
  expect_fsck_clean(t);
}

TEST(SendHandoff, AFailingRefUpdateStillSends) {
  TempRepo t;
  t.commit_all("first");
  // A file where the ref folder belongs makes every handoff ref impossible.
  write_file(t.path() / ".git" / "refs" / "vantrel" / "handoffs", "not a folder\n");
  auto repo = open_repo(t);
  const auto store = review::ReviewStore::open(repo, "main");
  auto id = review::send_handoff(store, repo);
  ASSERT_TRUE(id) << id.error().to_string();
  const auto sent = handoffs(store);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].id, *id);
  EXPECT_TRUE(sent[0].tree);
}

TEST(SendHandoff, AnUnreadableLogFailsTheSendAndWritesNothing) {
  TempRepo t;
  t.commit_all("first");
  auto repo = open_repo(t);
  const auto store = review::ReviewStore::open(repo, "main");
  // A folder where the log belongs: reading it fails for a reason other than absence.
  fs::create_directories(store.log_path);
  auto id = review::send_handoff(store, repo);
  ASSERT_FALSE(id);
  EXPECT_NE(id.error().to_string().find("reading "), std::string::npos) << id.error().to_string();
  EXPECT_TRUE(fs::is_empty(store.log_path));
  EXPECT_EQ(t.git({"for-each-ref", "refs/vantrel/"}), "");
  EXPECT_EQ(review::last_sent_tree(store, repo), SentTree::nothing_sent());
}

TEST(LastSentTree, OnlyTheNewestHandoffCounts) {
  TempRepo t;
  t.write("a.txt", "x\n");
  t.commit_all("first");
  auto repo = open_repo(t);
  const auto store = review::ReviewStore::open(repo, "main");
  const std::string real_tree = t.rev("HEAD^{tree}");

  auto append = [&](std::string id, std::optional<std::string> tree, std::int64_t ts) {
    review::HandoffEvent h;
    h.id = std::move(id);
    h.ts = ts;
    h.author = "me";
    h.tree = std::move(tree);
    ASSERT_TRUE(store.append(review::Event(std::move(h))));
  };
  append("h000001", real_tree, 100);
  EXPECT_EQ(review::last_sent_tree(store, repo), SentTree::of_tree(real_tree));

  // A tree that git no longer has (pruned) is no snapshot, though the event names it.
  append("h000002", "0123456789abcdef0123456789abcdef01234567", 200);
  EXPECT_EQ(review::last_sent_tree(store, repo), SentTree::no_snapshot());

  // A tree text from the log that git would read as an option is refused.
  append("h000003", "--all", 300);
  EXPECT_EQ(review::last_sent_tree(store, repo), SentTree::no_snapshot());

  // An abbreviated id is answered as stored.
  append("h000004", real_tree.substr(0, 12), 400);
  EXPECT_EQ(review::last_sent_tree(store, repo), SentTree::of_tree(real_tree.substr(0, 12)));

  // A newer send without a tree hides the older ones.
  append("h000005", std::nullopt, 500);
  EXPECT_EQ(review::last_sent_tree(store, repo), SentTree::no_snapshot());
}

}  // namespace

namespace {

TEST(SendHandoff, NeverTakesTheSnapshotRefOfAnotherBranchsSend) {
  TempRepo t;
  t.write("a.txt", "x\n");
  t.commit_all("first");
  const std::string other_tree = t.rev("HEAD^{tree}");
  // Sends from other branches' logs hold refs whose ids begin with 0 to e.
  const std::string digits = "0123456789abcde";
  for (char c : digits) t.git({"update-ref", std::string("refs/vantrel/handoffs/h") + c, other_tree});
  t.write("a.txt", "now\n");
  auto repo = open_repo(t);
  const auto store = review::ReviewStore::open(repo, "main");
  auto id = review::send_handoff(store, repo);
  ASSERT_TRUE(id) << id.error().to_string();
  EXPECT_EQ(id->substr(0, 2), "hf");
  for (char c : digits) EXPECT_EQ(t.rev(std::string("refs/vantrel/handoffs/h") + c), other_tree);
  EXPECT_EQ(t.git({"cat-file", "blob", review::handoff_ref(*id) + ":a.txt"}), "now\n");
}

}  // namespace
