/*
 * Checks the ref queries in two ways: against real temporary repositories, where git itself
 * supplies the expected ids and dates, and against hand-made listing text for cases that are hard
 * to produce with git. The repository tests build their history step by step with git commands,
 * then open the folder and compare the records. Text tests join fields with the same separator
 * byte the parsers split at. The last tests cover the small text readers at the edges of their
 * ranges.
 */
#include "git/refs.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "git/repo.h"
#include "git/runner.h"
#include "testing/fixtures.h"
#include "testing/temp_repo.h"

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::TempRepo;

namespace {

using testing_support::open_repo;

// Points into the listing, so the listing must outlive the result. Null when no branch has the
// name, which tests check before reading through it.
const git::RefRecord* find_branch(const git::RefListing& l, std::string_view name) {
  for (const auto& b : l.branches)
    if (b.name == name) return &b;
  return nullptr;
}

const git::TagRecord* find_tag(const git::RefListing& l, std::string_view name) {
  for (const auto& t : l.tags)
    if (t.name == name) return &t;
  return nullptr;
}

// One repository holds most kinds of ref at once: a branch ahead of its upstream, one whose
// upstream is gone, one checked out in a second work tree, a plain one, remote-tracking branches,
// and tags of a commit, of a tag object and of a tree.
TEST(ListRefs, BranchesRemotesTagsAndWorktrees) {
  TempRepo origin;
  origin.write("a.txt", "a\n");
  origin.commit_all("first");
  origin.git({"branch", "gone"});
  origin.git({"branch", "feature/x"});

  TempRepo repo;
  repo.git({"remote", "add", "origin", origin.str()});
  repo.git({"fetch", "-q", "origin"});
  // Creates refs/remotes/origin/HEAD, the pointer that the listing must leave out.
  repo.git({"remote", "set-head", "origin", "main"});
  repo.git({"switch", "-q", "-c", "main", "--track", "origin/main"});
  repo.write("b.txt", "b\n");
  // One commit on top of origin/main, which gives the "ahead 1" expected below.
  std::string ahead_id = repo.commit_all("local");
  repo.git({"branch", "--track", "old", "origin/gone"});
  // Deletes the tracking ref but leaves the branch's configuration, so "old" still names an
  // upstream that no longer exists.
  repo.git({"update-ref", "-d", "refs/remotes/origin/gone"});
  repo.git({"branch", "feature/deep/slash"});
  TempDir wt_parent;
  fs::path wt = wt_parent.path() / "wt";
  // The new branch is checked out, but in another folder. It must therefore have a worktree and
  // still not be marked as current.
  repo.git({"worktree", "add", "-q", "-b", "elsewhere", wt.string()});
  repo.git({"tag", "-a", "-m", "annotated", "v1"});
  repo.git({"tag", "light"});
  repo.git({"tag", "treetag", "HEAD^{tree}"});

  auto listing = git::list_refs(open_repo(repo.path()));
  ASSERT_TRUE(listing) << listing.error().to_string();

  std::vector<std::string> names;
  for (const auto& b : listing->branches) names.push_back(b.name);
  // Full-name order, locals first; the remote's HEAD pointer is never listed.
  EXPECT_EQ(names, (std::vector<std::string>{"elsewhere", "feature/deep/slash", "main", "old", "origin/feature/x",
                                             "origin/main"}));

  const auto* main = find_branch(*listing, "main");
  ASSERT_NE(main, nullptr);
  EXPECT_TRUE(main->current);
  EXPECT_FALSE(main->remote);
  EXPECT_EQ(main->id, ahead_id);
  EXPECT_EQ(main->upstream, "origin/main");
  EXPECT_EQ(main->ahead, 1u);
  EXPECT_EQ(main->behind, 0u);
  EXPECT_FALSE(main->gone);
  // stoll stops at the first character that isn't part of the number, so a newline after git's
  // output does no harm.
  EXPECT_EQ(main->commit_time, std::stoll(repo.git({"log", "-1", "--format=%ct"})));
  ASSERT_TRUE(main->worktree);
  EXPECT_EQ(*main->worktree, repo.path());

  const auto* old = find_branch(*listing, "old");
  ASSERT_NE(old, nullptr);
  EXPECT_TRUE(old->gone);
  EXPECT_EQ(old->upstream, "origin/gone");
  // "gone" comes in place of the counts, so both stay at their default of 0.
  EXPECT_EQ(old->ahead, 0u);
  EXPECT_EQ(old->behind, 0u);

  const auto* elsewhere = find_branch(*listing, "elsewhere");
  ASSERT_NE(elsewhere, nullptr);
  EXPECT_FALSE(elsewhere->current);
  EXPECT_EQ(elsewhere->worktree, fs::canonical(wt));

  const auto* slash = find_branch(*listing, "feature/deep/slash");
  ASSERT_NE(slash, nullptr);
  // This branch is checked out nowhere and was made without tracking, so git prints both fields
  // empty and they must read as none, not as empty values.
  EXPECT_FALSE(slash->worktree);
  EXPECT_FALSE(slash->upstream);

  const auto* remote = find_branch(*listing, "origin/feature/x");
  ASSERT_NE(remote, nullptr);
  EXPECT_TRUE(remote->remote);
  EXPECT_FALSE(remote->current);

  std::vector<std::string> tags;
  for (const auto& t : listing->tags) tags.push_back(t.name);
  EXPECT_EQ(tags, (std::vector<std::string>{"light", "v1"}));  // the tree's tag is left out
  const auto* v1 = find_tag(*listing, "v1");
  ASSERT_NE(v1, nullptr);
  EXPECT_EQ(v1->id, ahead_id);
  EXPECT_EQ(v1->tag_object, repo.rev("refs/tags/v1"));
  // An annotated tag has two ids: its own object and the commit it names. Mixing them up would
  // pass unnoticed without this check.
  EXPECT_NE(*v1->tag_object, ahead_id);
  EXPECT_GT(v1->time, 0);
  const auto* light = find_tag(*listing, "light");
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(light->id, ahead_id);
  EXPECT_FALSE(light->tag_object);
  // A lightweight tag has no date of its own, so git's creation date for it is that of the commit.
  EXPECT_EQ(light->time, main->commit_time);
}

// No refs is a valid answer: the query succeeds with empty output and both lists stay empty.
TEST(ListRefs, EmptyRepositoryListsNothing) {
  TempRepo repo;
  auto listing = git::list_refs(open_repo(repo.path()));
  ASSERT_TRUE(listing) << listing.error().to_string();
  EXPECT_TRUE(listing->branches.empty());
  EXPECT_TRUE(listing->tags.empty());
}

// Builds one listing line without its line end, with one separator fewer than there are fields.
// Callers add "\n" or "\r\n" themselves, so both endings can be tested.
std::string ref_line(const std::vector<std::string>& fields) {
  std::string s;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) s += '\x1f';
    s += fields[i];
  }
  return s;
}

struct TrackCase {
  std::string track;
  bool gone;
  std::uint64_t ahead, behind;
};

// Puts each tracking text into field 4 of an otherwise valid line. A count that isn't a number, is
// negative or doesn't fit in 64 bits reads as 0, and the branch is still listed.
TEST(ParseRefListing, TrackingStates) {
  const std::vector<TrackCase> cases = {
      {"", false, 0, 0},          {"ahead 3", false, 3, 0},       {"behind 2", false, 0, 2},
      {"ahead 3, behind 2", false, 3, 2}, {"gone", true, 0, 0},   {"ahead x", false, 0, 0},
      {"ahead -1", false, 0, 0},  {"ahead 99999999999999999999", false, 0, 0},
  };
  for (const auto& c : cases) {
    auto l = git::parse_ref_listing(
        ref_line({"refs/heads/b", "id1", " ", "origin/b", c.track, "12", "", "commit", "", "", "12"}) + "\n");
    ASSERT_EQ(l.branches.size(), 1u) << c.track;
    EXPECT_EQ(l.branches[0].gone, c.gone) << c.track;
    EXPECT_EQ(l.branches[0].ahead, c.ahead) << c.track;
    EXPECT_EQ(l.branches[0].behind, c.behind) << c.track;
    EXPECT_FALSE(l.branches[0].current);
  }
}

// Eight lines go in and two records come out. The others fail for one reason each: too few fields,
// a HEAD pointer, a name that is too short, a ref of another kind, a tag of a blob, and an
// annotated tag of a tree.
TEST(ParseRefListing, SkipsWhatDoesNotParse) {
  std::string text = ref_line({"refs/heads/short", "id"}) + "\n" +                                        // too few fields
                     ref_line({"refs/remotes/origin/HEAD", "id", "", "", "", "1", "", "commit", "", "", "1"}) + "\n" +
                     ref_line({"refs/x", "id", "", "", "", "1", "", "commit", "", "", "1"}) + "\n" +          // too short
                     ref_line({"refs/notes/commits", "id", "", "", "", "1", "", "commit", "", "", "1"}) + "\r\n" +
                     ref_line({"refs/tags/blob", "id", "", "", "", "", "", "blob", "", "", "5"}) + "\n" +
                     ref_line({"refs/tags/ann-tree", "t", "", "", "", "", "", "tag", "tree1", "tree", "5"}) + "\n" +
                     ref_line({"refs/tags/ok", "t", "", "", "", "", "", "tag", "c1", "commit", "x5"}) + "\r\n" +
                     ref_line({"refs/heads/last", "id", "*", "", "", "-7", "", "commit", "", "", ""});
  auto l = git::parse_ref_listing(text);
  ASSERT_EQ(l.tags.size(), 1u);
  // The commit "c1" becomes the id and "t" the tag object. The time "x5" is no number, so it is 0.
  EXPECT_EQ(l.tags[0], (git::TagRecord{"ok", "c1", "t", 0}));
  ASSERT_EQ(l.branches.size(), 1u);
  // The last line has no line end and must still be read.
  EXPECT_EQ(l.branches[0].name, "last");
  EXPECT_TRUE(l.branches[0].current);
  // A time before 1970 is negative and must keep its sign.
  EXPECT_EQ(l.branches[0].commit_time, -7);
}

// The tags are created as b, a, sep and so on, and then asked for in another order, so that
// neither order can pass for git's own order by name.
TEST(TagDetails, AnnotatedTagsInGitsOrder) {
  TempRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all("first");
  // The blank lines at the end must not show up in the body.
  repo.write(".msg-b", "Release b\n\nNotes for b.\nSecond line.\n\n\n");
  repo.git({"tag", "-a", "b", "-F", ".msg-b"});
  repo.git({"tag", "-a", "a", "-m", "Only a subject"});
  // The field separator byte inside the message must not cut the body.
  repo.write(".msg-sep", "Sep\n\nbefore\x1f" "after\x1f" "end\n");
  repo.git({"tag", "-a", "sep", "-F", ".msg-sep"});
  repo.git({"tag", "light"});
  repo.git({"tag", "-a", "release/1", "-m", "nested"});
  auto r = open_repo(repo.path());

  // "light" is a plain commit to git, and "missing" matches no ref. Both drop out without making
  // the call fail.
  auto d = git::tag_details(r, {"b", "a", "light", "missing"});
  ASSERT_TRUE(d) << d.error().to_string();
  ASSERT_EQ(d->size(), 2u);
  EXPECT_EQ((*d)[0].name, "a");
  EXPECT_EQ((*d)[0].subject, "Only a subject");
  EXPECT_EQ((*d)[0].body, "");
  EXPECT_EQ((*d)[1].name, "b");
  EXPECT_EQ((*d)[1].subject, "Release b");
  EXPECT_EQ((*d)[1].body, "Notes for b.\nSecond line.");
  // Asks git for a single field of tag b, so the expected values don't depend on the name and
  // clock of the machine. The cut at the newline leaves the bare value.
  auto field = [&](const char* f) {
    std::string s = repo.git({"for-each-ref", std::string("--format=") + f, "refs/tags/b"});
    return s.substr(0, s.find('\n'));
  };
  EXPECT_EQ((*d)[1].tagger_name, field("%(taggername)"));
  EXPECT_FALSE((*d)[1].tagger_name.empty());
  EXPECT_EQ((*d)[1].tagger_time, std::stoll(field("%(taggerdate:unix)")));
  EXPECT_EQ((*d)[1].tagger_date, field("%(taggerdate:iso)"));

  auto sep = git::tag_details(r, {"sep"});
  ASSERT_TRUE(sep) << sep.error().to_string();
  ASSERT_EQ(sep->size(), 1u);
  EXPECT_EQ((*sep)[0].subject, "Sep");
  // The body itself contains the separator twice. It survives because the record is split into at
  // most 7 fields and the message body is the seventh.
  EXPECT_EQ((*sep)[0].body, "before\x1f" "after\x1f" "end");

  // A pattern also matches tags below it; only the exact name is kept.
  auto rel = git::tag_details(r, {"release"});
  ASSERT_TRUE(rel);
  EXPECT_TRUE(rel->empty());
  auto nested = git::tag_details(r, {"release/1"});
  ASSERT_TRUE(nested);
  ASSERT_EQ(nested->size(), 1u);
  EXPECT_EQ((*nested)[0].subject, "nested");

  auto none = git::tag_details(r, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// The folder holds no repository, so git itself must fail, and the error must carry git's own
// failure and not come back as an empty list.
TEST(TagDetails, FailsOutsideARepository) {
  TempDir dir;
  auto r = git::Repo::new_(dir.path(), dir.path() / ".git", dir.path() / ".git");
  auto d = git::tag_details(r, {"v1"});
  ASSERT_FALSE(d);
  EXPECT_NE(d.error().git_error(), nullptr);
}

// Follows HEAD through three states: a branch without commits, a branch whose name has slashes,
// which must stay whole, and a detached HEAD, which names no branch.
TEST(CurrentBranch, NamedDetachedAndUnborn) {
  TempRepo repo;
  auto r = open_repo(repo.path());
  // An unborn branch still has its name.
  EXPECT_EQ(git::current_branch(r), "main");
  repo.write("a.txt", "a\n");
  repo.commit_all("first");
  repo.git({"switch", "-q", "-c", "feature/with/slashes"});
  EXPECT_EQ(git::current_branch(r), "feature/with/slashes");
  repo.git({"switch", "-q", "--detach", "HEAD"});
  EXPECT_EQ(git::current_branch(r), std::nullopt);
}

TEST(ResolveCommit, TagsTreesAndOptionLikeRevisions) {
  TempRepo repo;
  repo.write("a.txt", "a\n");
  std::string c1 = repo.commit_all("first");
  repo.git({"tag", "-a", "v1", "-m", "tag"});
  auto r = open_repo(repo.path());

  EXPECT_EQ(git::resolve_commit(r, "v1"), c1);
  EXPECT_EQ(git::resolve_commit(r, "HEAD"), c1);
  // Ten characters of the id are enough for git to find the commit, and the full id comes back.
  EXPECT_EQ(git::resolve_commit(r, c1.substr(0, 10)), c1);
  // The tree exists, so this fails because it can't be followed to a commit and not because the id
  // is unknown.
  EXPECT_FALSE(git::resolve_commit(r, repo.rev("HEAD^{tree}")));
  EXPECT_FALSE(git::resolve_commit(r, "nope"));
  EXPECT_FALSE(git::resolve_commit(r, "refs/stash"));
  // Never read as an option.
  auto opt = git::resolve_commit(r, "--git-dir=/nonexistent");
  EXPECT_FALSE(opt);
  // Read as an option, this would list refs; read as a revision, it names nothing and fails.
  EXPECT_FALSE(git::resolve_commit(r, "--all"));
}

TEST(StripRemoteName, TextAfterFirstSlash) {
  EXPECT_EQ(git::strip_remote_name("origin/feature/x"), "feature/x");
  EXPECT_EQ(git::strip_remote_name("main"), "main");
  // A slash at the very end leaves nothing after it, so the result is empty and not the whole
  // text.
  EXPECT_EQ(git::strip_remote_name("origin/"), "");
}

// A branch and a tag of one name at other commits: git takes the short name
// for the tag; the full names reach each, and read back as the short name.
TEST(RefNames, FullNamesReachTheBranchAndTheTagOfOneName) {
  testing_support::TempRepo repo;
  // Two commits are needed so that the tag, on the first, and the branch, on the second, have
  // different ids. With one commit the checks below couldn't tell them apart.
  for (const char* text : {"a\n", "b\n"}) {
    repo.write("a.txt", text);
    repo.commit_all(text);
  }
  repo.git({"tag", "3.0", "HEAD~1"});
  repo.git({"branch", "3.0"});
  auto r = open_repo(repo.path());
  const std::string tag = repo.rev("refs/tags/3.0"), branch = repo.rev("refs/heads/3.0");
  ASSERT_NE(tag, branch);
  // A failed lookup becomes an empty text, which shows up as a mismatch in place of reading a
  // missing value.
  EXPECT_EQ(git::resolve_commit(r, "3.0").value_or(""), tag) << "the short name is the tag's";
  EXPECT_EQ(git::resolve_commit(r, git::local_branch_ref("3.0")).value_or(""), branch);
  EXPECT_EQ(git::resolve_commit(r, git::tag_ref("3.0")).value_or(""), tag);
  struct Case {
    std::string full, short_name;
  };
  for (const Case& c : {Case{git::local_branch_ref("3.0"), "3.0"}, Case{git::tag_ref("v1/rc"), "v1/rc"},
                        Case{git::remote_branch_ref("origin/main"), "origin/main"}, Case{"refs/heads/", "refs/heads/"},
                        Case{"refs/notes/x", "refs/notes/x"}, Case{"main", "main"}})
    EXPECT_EQ(git::short_ref_name(c.full), c.short_name) << c.full;
  // Just the name and the remote flag matter to names_branch, so the other fields keep their
  // defaults.
  git::RefRecord local, remote;
  local.name = "3.0";
  remote.name = "origin/3.0";
  remote.remote = true;
  EXPECT_TRUE(git::names_branch(local, "3.0"));
  EXPECT_TRUE(git::names_branch(local, "refs/heads/3.0"));
  EXPECT_FALSE(git::names_branch(local, "refs/tags/3.0"));
  EXPECT_FALSE(git::names_branch(local, "refs/remotes/3.0"));
  EXPECT_TRUE(git::names_branch(remote, "refs/remotes/origin/3.0"));
  // The flag decides which prefix counts, so a remote-tracking branch is not found under
  // "refs/heads/" even though the rest of the name fits.
  EXPECT_FALSE(git::names_branch(remote, "refs/heads/origin/3.0"));
}

TEST(TextIo, NumbersReadAsZeroWhenMalformed) {
  using git::textio::parse_i64;
  EXPECT_EQ(parse_i64("42"), 42);
  EXPECT_EQ(parse_i64("+42"), 42);
  EXPECT_EQ(parse_i64("-42"), -42);
  // The smallest value has no positive counterpart in 64 bits, so it can be read only with its
  // sign, not as digits that are negated afterwards.
  EXPECT_EQ(parse_i64("-9223372036854775808"), INT64_MIN);
  for (const char* bad : {"", "+", "-", "+-1", "1 ", " 1", "1a", "9223372036854775808"})
    EXPECT_EQ(parse_i64(bad), 0) << bad;
  // The literals are split because a hex escape takes in all hex digits after it: "\x1fb" would be
  // read as one escape and not as the separator followed by "b".
  EXPECT_EQ(git::textio::split_fields("a\x1f" "b\x1f" "c", '\x1f', 2),
            (std::vector<std::string_view>{"a", "b\x1f" "c"}));
  EXPECT_EQ(git::textio::split_lines("a\r\nb\n\nc"), (std::vector<std::string_view>{"a", "b", "", "c"}));
}

// A real "0" gives 0 and a bad text gives none, which is the difference from the readers that fall
// back to 0. The last bad value is one more than the largest that fits.
TEST(TextIo, UnsignedReadsGiveNoneWhenMalformed) {
  using git::textio::read_u64;
  EXPECT_EQ(read_u64("0"), 0u);
  EXPECT_EQ(read_u64("+7"), 7u);
  EXPECT_EQ(read_u64("18446744073709551615"), UINT64_MAX);
  for (const char* bad : {"", "+", "-1", "++1", "1 ", " 1", "1a", "18446744073709551616"})
    EXPECT_EQ(read_u64(bad), std::nullopt) << bad;
}

}  // namespace
