/*
 * Checks the JSON builders, comment placement and git readers of the cli namespace against exact
 * expected text, places and numbers of git runs. The first tests feed hand-made ref, commit and
 * diff records to the builders and need no repository. The rest start from Fixture, a temporary
 * repository with one committed file and a review store, then change the file or the history after
 * comments were added and look at where those comments land. Batch calls are compared with their
 * one-at-a-time counterparts, so the single calls act as the reference for order and content.
 */
#include "cli/records_json.h"

#include <gtest/gtest.h>

#include "cli/json_output.h"
#include "git/repo.h"
#include "review/comment_ops.h"
#include "review/threads.h"
#include "testing/fixtures.h"
#include "testing/temp_repo.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempRepo;

// Comparing serialised text pins the order of the keys as well as their values.
std::string dump(const cli::Json& j) { return j.dump(); }

// With both flags left false this is a plain local branch; `current` marks the checked-out one and
// `remote` a remote-tracking one.
git::RefRecord branch(std::string name, std::string id, bool current = false, bool remote = false) {
  git::RefRecord r;
  r.name = std::move(name);
  r.id = std::move(id);
  r.current = current;
  r.remote = remote;
  return r;
}

// The listing starts with the remote branch and ends its c1 branches with the checked-out one, so
// the expected order can only come from sorting by kind. The branch "other" points at c2 and must
// drop out.
TEST(RefDecorations, OrderedHeadBranchTagRemote) {
  git::RefListing refs;
  refs.branches = {branch("origin/main", "c1", false, true), branch("dev", "c1"), branch("main", "c1", true),
                   branch("other", "c2")};
  git::TagRecord tag;
  tag.name = "release-2";
  tag.id = "c1";
  // The tag has an object id of its own, t1, yet it must be found under c1: the match goes by the
  // commit in `id`.
  tag.tag_object = "t1";
  refs.tags = {tag};
  const auto d = cli::ref_decorations(refs, "c1");
  EXPECT_EQ(d, (std::vector<cli::RefDecoration>{
                   {"head", "main"}, {"branch", "dev"}, {"tag", "release-2"}, {"remote", "origin/main"}}));
  EXPECT_EQ(cli::decorations_text(d), " (HEAD -> main, dev, tag: release-2, origin/main)");
  EXPECT_TRUE(cli::ref_decorations(refs, "c9").empty());
  EXPECT_EQ(cli::decorations_text({}), "");

  // The e-mail address and the date text are filled in so that the expected JSON shows them left
  // out of a log record. The quotes in the subject test the escaping.
  history::CommitRecord c{"c1", {}, "Ana", "a@x", 1700000000, "2023-11-14", "subject \"q\""};
  // No ref points at c9, so its record must still carry "refs" as an empty list, and its empty
  // subject must stay as an empty string.
  history::CommitRecord bare{"c9", {}, "Bo", "b@x", 5, "", ""};
  const std::vector<history::CommitRecord> commits = {c, bare};
  EXPECT_EQ(dump(cli::log_json(commits, refs)),
            R"([{"sha":"c1","author":"Ana","time":1700000000,"subject":"subject \"q\"","refs":[)"
            R"({"name":"main","kind":"head"},{"name":"dev","kind":"branch"},{"name":"release-2","kind":"tag"},)"
            R"({"name":"origin/main","kind":"remote"}]},)"
            R"({"sha":"c9","author":"Bo","time":5,"subject":"","refs":[]}])");
}

// Three variants of one file cover the old_path rule. A rename with an old path prints it, a copy
// leaves the key out although its old path is set, and a rename without an old path prints null
// rather than dropping the key.
TEST(HistoryJson, OldPathOnlyForRenamesDiffOnlyWithPatches) {
  diff::FileDiff renamed;
  renamed.status = diff::FileStatus::renamed;
  renamed.old_path = "a";
  renamed.new_path = "b";
  diff::FileDiff copied = renamed;
  copied.status = diff::FileStatus::copied;
  diff::FileDiff renamed_no_old = renamed;
  renamed_no_old.old_path.reset();
  history::HistoryEntry e{{"c1", {"p1", "p2"}, "Ana", "a@x", 7, "", "s"}, {renamed, copied, renamed_no_old}};
  const std::vector<history::HistoryEntry> entries = {e};
  EXPECT_EQ(dump(cli::history_json(entries, false)),
            R"([{"sha":"c1","parents":["p1","p2"],"author":"Ana","email":"a@x","time":7,"subject":"s","files":[)"
            R"({"path":"b","status":"renamed","additions":0,"deletions":0,"old_path":"a"},)"
            R"({"path":"b","status":"copied","additions":0,"deletions":0},)"
            R"({"path":"b","status":"renamed","additions":0,"deletions":0,"old_path":null}]}])");
  // The copied file is the one looked at here: its "diff" must equal file_diff_json of the same
  // record, old path included.
  const cli::Json with = cli::history_json(entries, true);
  EXPECT_EQ(with[0]["files"][1]["diff"], cli::file_diff_json(copied));
}

// A repository whose first commit holds a.txt with the lines l1 to l8, so that line n reads "l"
// and n and a place can be checked by eye. The branch develop stays on that commit when a test
// commits more. The repository is opened after the commit, and the store after the repository it
// needs.
struct Fixture {
  TempRepo r;
  git::Repo repo;
  review::ReviewStore store;
  Fixture() {
    r.write("a.txt", "l1\nl2\nl3\nl4\nl5\nl6\nl7\nl8\n");
    r.commit_all("first");
    r.git({"branch", "develop"});
    repo = testing_support::open_repo(r);
    store = review::ReviewStore::open(repo, "main");
  }
  // Adds a one-line comment to a.txt as the file stands at the time of the call, so a test has to
  // write the text it wants commented first and change it afterwards. `t` must resolve in this
  // repository, as its result is used straight away.
  review::Comment add(review::Side side, std::uint32_t line, const target::Target& t) {
    review::NewComment c;
    c.file = "a.txt";
    c.line = line;
    c.side = side;
    c.body = "b";
    auto added = review::add_comment(store, repo, *target::resolve(t, repo), c);
    EXPECT_TRUE(added) << added.error().to_string();
    return *added;
  }
};

TEST(Threads, PlacesAndRecords) {
  Fixture f;
  const review::Comment moved = f.add(review::Side::New, 2, target::Target::worktree());
  const review::Comment old = f.add(review::Side::Old, 5, target::Target::branch());
  const review::Comment gone = f.add(review::Side::New, 8, target::Target::worktree());
  f.r.write("a.txt", "new0\nl1\nl2\nl3\nl4\nl5\nl6\nl7\n");

  EXPECT_EQ(cli::locate_comment(f.repo, moved), (anchor::Relocation{3, 3, anchor::Placement::Moved}));
  EXPECT_EQ(cli::locate_comment(f.repo, old), (anchor::Relocation{5, 5, anchor::Placement::Exact}));
  const auto gone_place = cli::locate_comment(f.repo, gone);
  ASSERT_TRUE(gone_place);
  EXPECT_EQ(gone_place->placement, anchor::Placement::Outdated);

  // With the file gone from both the index and the work tree, the new side has no text and a
  // comment there gets no place at all, which differs from an outdated one. The old side is still
  // read from the commit.
  f.r.git({"rm", "-q", "--cached", "a.txt"});
  std::filesystem::remove(f.r.path() / "a.txt");
  EXPECT_EQ(cli::locate_comment(f.repo, moved), std::nullopt);

  const std::vector<review::Comment> threads = {moved, old};
  const cli::Json placed = cli::placed_threads_json(threads, f.repo);
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_FALSE(placed[0].contains("current"));
  EXPECT_EQ(dump(placed[1]["current"]), R"({"line":5,"end_line":5,"placement":"exact"})");
  // The last value of the record is "current", which shows that the place comes after the other
  // keys.
  EXPECT_EQ(placed[1].back(), placed[1]["current"]);

  const auto pairs = cli::place_threads(threads, f.repo);
  EXPECT_EQ(cli::threads_json(pairs), placed);

  const cli::Json added = cli::added_comments_json(threads);
  EXPECT_FALSE(added[1].contains("current"));
  EXPECT_EQ(added[1], review::to_json(old));

  const cli::Json events = cli::thread_events_json(threads, f.repo);
  ASSERT_EQ(events.size(), 2u);
  // The first thread has no place by now, so its record inside the event must be the plain comment
  // record.
  EXPECT_EQ(dump(events[0]), R"({"comment":)" + dump(cli::comment_json(moved)) + R"(,"events":[]})");
  EXPECT_EQ(events[1]["comment"], placed[1]);
}

// A listing resolves each comment target once, and reads each file once:
// three old-side comments on one file of one target cost no more git runs
// than one.
TEST(Threads, OneResolutionPerTargetOfAListing) {
  Fixture f;
  const std::vector<review::Comment> comments = {f.add(review::Side::Old, 2, target::Target::branch()),
                                                 f.add(review::Side::Old, 3, target::Target::branch()),
                                                 f.add(review::Side::Old, 5, target::Target::branch())};
  // Both counts come from fresh calls, each traced in a scope of its own, so the runs of one
  // listing don't count towards the other.
  int one = 0, three = 0;
  {
    testing_support::GitTrace trace;
    cli::placed_threads_json(std::span(comments).first(1), f.repo);
    one = trace.all();
  }
  cli::Json placed;
  {
    testing_support::GitTrace trace;
    placed = cli::placed_threads_json(comments, f.repo);
    three = trace.all();
  }
  EXPECT_EQ(three, one);
  ASSERT_EQ(placed.size(), 3u);
  // The reference places are worked out after both counts were taken, so the git runs they cost
  // don't matter.
  for (std::size_t i = 0; i < comments.size(); ++i)
    EXPECT_EQ(placed[i], cli::comment_json(comments[i], cli::locate_comment(f.repo, comments[i])));
  EXPECT_EQ(placed[2]["current"]["line"], 5);
}

// Comments on both sides and on several targets, one of which no longer
// resolves, are each placed as they are placed alone.
TEST(Threads, AListingOfSeveralTargetsPlacesEachAsAlone) {
  Fixture f;
  f.r.write("a.txt", "l0\nl1\nl2\nl3\nl4\nl5\nl6\nl7\nl8\n");
  f.r.commit_all("second");
  std::vector<review::Comment> comments = {
      f.add(review::Side::Old, 2, target::Target::branch("develop")),
      f.add(review::Side::New, 3, target::Target::worktree()),
      f.add(review::Side::Old, 4, target::Target::commit("HEAD")),
      f.add(review::Side::Old, 5, target::Target::branch("develop")),
      f.add(review::Side::Old, 6, target::Target::staged()),
  };
  // A comment can't be added on a target that doesn't resolve, so a good one is copied and its
  // target text replaced.
  comments.push_back(comments[0]);
  comments.back().target = "nosuch..main";
  // Only the first line differs from the commit, and the change is staged too, so the work tree
  // and the index hold the same new text.
  f.r.write("a.txt", "x\nl1\nl2\nl3\nl4\nl5\nl6\nl7\nl8\n");
  f.r.git({"add", "a.txt"});
  const cli::Json placed = cli::placed_threads_json(comments, f.repo);
  ASSERT_EQ(placed.size(), comments.size());
  for (std::size_t i = 0; i < comments.size(); ++i)
    EXPECT_EQ(placed[i], cli::comment_json(comments[i], cli::locate_comment(f.repo, comments[i]))) << i;
  EXPECT_FALSE(placed.back().contains("current"));
  EXPECT_EQ(placed[2]["current"]["line"], 4);  // in the first commit, HEAD~ now
  // Some of them, named by their positions in any order: one place for each, in that order.
  const std::vector<std::size_t> picked = {5, 2, 1, 0};
  const auto places = cli::CommentLocator(f.repo).locate_all(comments, picked);
  ASSERT_EQ(places.size(), picked.size());
  for (std::size_t k = 0; k < picked.size(); ++k)
    EXPECT_EQ(places[k], cli::locate_comment(f.repo, comments[picked[k]])) << k;
  EXPECT_FALSE(places[0]);
  EXPECT_EQ(places[1]->line, 4u);
  EXPECT_TRUE(cli::CommentLocator(f.repo).locate_all(comments, std::vector<std::size_t>{}).empty());
}

// Texts read ahead of a listing (while the review is folded) are taken by
// the listing, not read again: the same places for the same git runs. A
// read-ahead never taken is waited for and dropped.
TEST(Threads, TextsReadAheadAreTakenNotReadAgain) {
  Fixture f;
  f.r.write("a.txt", "l0\nl1\nl2\nl3\nl4\nl5\nl6\nl7\nl8\n");
  f.r.commit_all("second");
  const std::vector<review::Comment> comments = {
      f.add(review::Side::Old, 2, target::Target::branch("develop")),
      f.add(review::Side::New, 3, target::Target::worktree()),
      f.add(review::Side::Old, 4, target::Target::commit("HEAD")),
      f.add(review::Side::Old, 5, target::Target::branch("develop")),
  };
  f.r.write("a.txt", "x\nl1\nl2\nl3\nl4\nl5\nl6\nl7\nl8\n");
  std::vector<const review::Comment*> adds;
  for (const auto& c : comments) adds.push_back(&c);
  int plain = 0, ahead = 0;
  std::vector<std::optional<anchor::Relocation>> places;
  {
    testing_support::GitTrace trace;
    // The listing without reading ahead sets both the expected places and the expected number of
    // git runs.
    places = cli::CommentLocator(f.repo).locate_all(comments);
    plain = trace.all();
  }
  {
    testing_support::GitTrace trace;
    cli::CommentLocator locator(f.repo);
    locator.read_ahead(adds);
    EXPECT_EQ(locator.locate_all(comments), places);
    ahead = trace.all();
  }
  // A text or target fetched by read_ahead and then fetched again by locate_all would make this
  // count the larger one.
  EXPECT_EQ(ahead, plain);
  ASSERT_EQ(places.size(), comments.size());
  for (std::size_t i = 0; i < comments.size(); ++i) EXPECT_EQ(places[i], cli::locate_comment(f.repo, comments[i])) << i;
  EXPECT_EQ(places[2]->line, 4u);
  {
    cli::CommentLocator dropped(f.repo);
    dropped.read_ahead(adds);
  }
}

TEST(SideFileBytes, EachKindOfSide) {
  Fixture f;
  const std::string first = f.r.rev("HEAD");
  // The commit, the index and the work tree now hold three different texts, so each answer shows
  // which of them was read.
  f.r.write("a.txt", "staged\n");
  f.r.git({"add", "a.txt"});
  f.r.write("a.txt", "work\n");
  // The option-like id below names this path as an output file. Were it handed to git as an
  // option, the file could appear, so its absence is checked at the end.
  const fs::path planted = f.r.path() / "planted";
  struct Case {
    diff::SideSource side;
    std::optional<std::string> bytes;
  } cases[] = {
      {diff::SideSource::commit(first), "l1\nl2\nl3\nl4\nl5\nl6\nl7\nl8\n"},
      {diff::SideSource::index(), "staged\n"},
      {diff::SideSource::worktree(), "work\n"},
      {diff::SideSource::commit(std::string(target::EMPTY_TREE)), std::nullopt},
      {diff::SideSource::commit(""), std::nullopt},
      {diff::SideSource::commit("--output=" + planted.string()), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(cli::side_file_bytes(f.repo, c.side, "a.txt"), c.bytes) << c.side.id;
  EXPECT_FALSE(fs::exists(planted));
}

// Many files read at once give what each gives read alone, in their order:
// a missing path, a folder or a refused side between found ones never moves
// an answer onto its neighbour, and bytes that look like git's answer lines
// (line feeds, NUL bytes) come back whole.
TEST(SideFilesBytes, EachFileAsReadAlone) {
  Fixture f;
  // The length is given because the text holds a NUL byte, at which a plain C string would end.
  // Its 16 bytes are the 15 written characters and the literal's closing NUL.
  const std::string bin("x\0y\n1 blob 3\n\nz", 16);
  f.r.write("dir/b c:d.txt", "spaced\n");
  f.r.write("bin.dat", bin);
  f.r.write("empty.txt", "");
  f.r.write("nl\nname.txt", "newline in name\n");
  const std::string second = f.r.commit_all("second");
  f.r.write("a.txt", "staged\n");
  f.r.git({"add", "a.txt"});
  f.r.write("a.txt", "work\n");
  using Kind = target::SideSource::Kind;
  const std::string empty_tree(target::EMPTY_TREE);
  struct Case {
    std::string path;
    Kind kind;
    std::string id;
    std::optional<std::string> bytes;
  } cases[] = {
      {"missing.txt", Kind::Commit, second, std::nullopt},
      {"a.txt", Kind::Commit, second, "l1\nl2\nl3\nl4\nl5\nl6\nl7\nl8\n"},
      {"dir", Kind::Commit, second, std::nullopt},
      {"dir/b c:d.txt", Kind::Commit, second, "spaced\n"},
      {"bin.dat", Kind::Commit, second, bin},
      {"a.txt", Kind::Commit, empty_tree, std::nullopt},
      {"empty.txt", Kind::Commit, second, ""},
      {"a.txt", Kind::Commit, "--output=x", std::nullopt},
      {"nl\nname.txt", Kind::Commit, second, "newline in name\n"},
      {"a.txt", Kind::Index, "", "staged\n"},
      {"missing.txt", Kind::Index, "", std::nullopt},
      {"a.txt", Kind::Worktree, "", "work\n"},
      {"a.txt", Kind::Commit, "0000000000000000000000000000000000000000", std::nullopt},
      {"bin.dat", Kind::Index, "", bin},
  };
  std::vector<std::tuple<std::string, Kind, std::string>> files;
  for (const Case& c : cases) files.emplace_back(c.path, c.kind, c.id);
  testing_support::GitTrace trace;
  const auto got = cli::side_files_bytes(f.repo, files);
  // One git run for them all, and one for the name a batch line can't carry.
  EXPECT_EQ(trace.all(), 2);
  ASSERT_EQ(got.size(), std::size(cases));
  // The count was checked before this loop, whose single reads start git runs of their own.
  for (std::size_t i = 0; i < got.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(got[i], c.bytes) << i << " " << c.path;
    EXPECT_EQ(got[i], cli::side_file_bytes(f.repo, target::SideSource{c.kind, c.id}, c.path)) << i << " " << c.path;
  }
}

TEST(CollectCommits, OnePerIdInOrderSkippingUnreadable) {
  Fixture f;
  const std::string first = f.r.rev("HEAD");
  f.r.write("a.txt", "changed\n");
  const std::string second = f.r.commit_all("second");
  target::ResolvedTarget t;
  // The three ids that can't be read stand between the two good ones, and the newer commit comes
  // first. The result must keep that order and close the gap.
  t.commits = {second, "--output=/tmp/vantrel-should-not-exist", "--all", "0000000000000000000000000000000000000000",
               first};
  const auto commits = cli::collect_commits(f.repo, t);
  ASSERT_EQ(commits.size(), 2u);
  EXPECT_EQ(commits[0].id, second);
  EXPECT_EQ(commits[0].subject, "second");
  EXPECT_EQ(commits[1].id, first);
  EXPECT_FALSE(std::filesystem::exists("/tmp/vantrel-should-not-exist"));
}

}  // namespace
