/*
 * Runs the content and whole-file loaders against real git repositories that the tests build in a
 * TempRepo. A typical test commits a base, changes the index or work tree, fixes the two sides
 * with resolved(), builds models with models_of(), and checks what content_jobs, load_contents or
 * load_whole_files make of them. FakeHighlighter takes the highlighter's place and marks texts by
 * their length, so a result can be traced back to its input. The worker count and the whole-file
 * key are checked without a repository.
 */
#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diff/load.h"
#include "git/repo.h"
#include "git/runner.h"
#include "model/contents.h"
#include "model/review_load.h"
#include "target/resolve.h"
#include "review/store.h"
#include "testing/fixtures.h"
#include "testing/temp_repo.h"

namespace {

using diff::LineKind;
using diff::SideSource;
using model::DiffSource;
using model::FileModel;
using model::FileModelPtr;
using model::Side;
using testing_support::numbered_lines;
using testing_support::open_repo;
using testing_support::TempRepo;

// Sets the two sides directly instead of resolving them, so a test can compare any two places; the
// target itself is the work tree in each case.
target::ResolvedTarget resolved(SideSource old_side, SideSource new_side) {
  target::ResolvedTarget t;
  t.target = target::Target::worktree();
  t.old_side = std::move(old_side);
  t.new_side = std::move(new_side);
  return t;
}

// The models of one group's diff, as the review loader builds them.
std::vector<FileModelPtr> models_of(const git::Repo& repo, const target::ResolvedTarget& review, DiffSource source,
                                    std::uint32_t context = 3) {
  const model::Sides sides = model::sides_for_source(review, nullptr, source);
  std::vector<FileModelPtr> files;
  // The empty path list at the end leaves the diff unlimited, so the group's files all come back.
  diff::LoadParams p{repo, sides.old_side, sides.new_side, context, false, sides.new_side.is_worktree(), {}};
  auto r = diff::load(p, [&](std::size_t, diff::FileDiff f) {
    const std::uint64_t key = model::content_key(sides, f, 4);
    files.push_back(std::make_shared<FileModel>(model::build_file_for_source(repo, source, std::move(f), key, 4, context)));
  });
  EXPECT_TRUE(r) << r.error().to_string();
  // The diff's order is replaced by the model order, so tests that use fixed indexes or compare
  // lists rely on compare_files.
  std::stable_sort(files.begin(), files.end(),
                   [](const FileModelPtr& a, const FileModelPtr& b) { return model::compare_files(*a, *b) < 0; });
  return files;
}

std::size_t index_of(const std::vector<FileModelPtr>& files, std::string_view path) {
  for (std::size_t i = 0; i < files.size(); ++i)
    if (files[i]->path == path) return i;
  ADD_FAILURE() << "no file " << path;
  // ADD_FAILURE does not leave the function, so a value is still needed; the size matches no
  // position in the list.
  return files.size();
}

// A highlighter that marks each text by its length and records what it was given.
struct FakeHighlighter {
  std::mutex mutex;
  std::vector<model::ContentJob> seen;
  bool longest_first = true;

  model::Highlighter fn() {
    // The function holds a pointer to this object, so the FakeHighlighter must outlive the
    // Highlighter made from it.
    return [this](std::span<const model::ContentJob> jobs, std::atomic<std::size_t>& next) {
      std::vector<model::ContentResult> out;
      for (std::size_t k = 1; k < jobs.size(); ++k)
        if (jobs[k - 1].text.size() < jobs[k].text.size()) longest_first = false;
      for (;;) {
        // fetch_add gives each index to one worker. At the end each worker draws one index past
        // the list and stops on it.
        const std::size_t i = next.fetch_add(1);
        if (i >= jobs.size()) break;
        {
          // Several workers append to `seen` at the same time; the lock covers just that append.
          std::lock_guard l(mutex);
          seen.push_back(jobs[i]);
        }
        highlight::LineHighlights h;
        // The mark is the length modulo 256, so a text of 300 bytes gives 44.
        h.spans = {static_cast<std::uint8_t>(jobs[i].text.size() & 0xFF)};
        h.line_offsets = {0, 1};
        out.push_back({jobs[i].position, jobs[i].side, std::move(h)});
      }
      return out;
    };
  }
};

// Covers an edited, a removed, an added and a renamed file in one commit pair, since the sides
// read depend on which kinds of line a model has.
TEST(ContentJobs, ReadsOnlyTheSidesAFileHas) {
  TempRepo r;
  r.write("kept.txt", "one\ntwo\nthree\n");
  r.write("gone.txt", "old only\n");
  r.write("moved_from.txt", "a\nb\nc\nd\ne\nf\ng\nh\n");
  const std::string base = r.commit_all("base");
  r.write("kept.txt", "one\n2\nthree\n");
  r.write("new.txt", "brand\nnew\n");
  r.git({"rm", "-q", "gone.txt"});
  r.git({"mv", "moved_from.txt", "moved_to.txt"});
  // Seven of the eight lines stay the same, so git pairs the two names as a rename. Reported as a
  // removal and an addition, they would make five files instead of four.
  r.write("moved_to.txt", "a\nb\nc\nd\ne\nf\ng\nH\n");
  const std::string head = r.commit_all("change");
  const git::Repo repo = open_repo(r);
  const auto review = resolved(SideSource::commit(base), SideSource::commit(head));
  const auto files = models_of(repo, review, DiffSource::none());
  ASSERT_EQ(files.size(), 4u);

  // Requests the files in list order, which makes a job's position equal to the file's index;
  // sides_of relies on that.
  std::vector<std::size_t> all(files.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  const auto jobs = model::content_jobs(repo, review, files, nullptr, all);

  auto sides_of = [&](std::string_view path) {
    const std::size_t pos = index_of(files, path);
    std::vector<std::pair<Side, std::string>> got;
    // Keeps the order of the jobs, so the comparisons below also check that the old side comes
    // first.
    for (const auto& j : jobs)
      if (j.position == pos) got.emplace_back(j.side, j.text);
    return got;
  };
  using P = std::vector<std::pair<Side, std::string>>;
  EXPECT_EQ(sides_of("new.txt"), (P{{Side::New, "brand\nnew\n"}}));
  EXPECT_EQ(sides_of("gone.txt"), (P{{Side::Old, "old only\n"}}));
  EXPECT_EQ(sides_of("kept.txt"), (P{{Side::Old, "one\ntwo\nthree\n"}, {Side::New, "one\n2\nthree\n"}}));
  // The renamed file's old side is read under its old path.
  EXPECT_EQ(sides_of("moved_to.txt"),
            (P{{Side::Old, "a\nb\nc\nd\ne\nf\ng\nh\n"}, {Side::New, "a\nb\nc\nd\ne\nf\ng\nH\n"}}));
}

TEST(ContentJobs, TextsLoseCrLfAndTabsAndMarkTheShownLines) {
  TempRepo r;
  std::string text;
  for (int i = 1; i <= 20; ++i) text += (i == 10 ? "\tx\r\n" : "l" + std::to_string(i) + "\r\n");
  r.write("crlf.txt", text);
  r.commit_all("base");
  std::string changed = text;
  changed.replace(changed.find("l12"), 3, "L12");
  r.write("crlf.txt", changed);
  const git::Repo repo = open_repo(r);
  const auto review = resolved(SideSource::commit(r.rev("HEAD")), SideSource::worktree());
  const auto files = models_of(repo, review, DiffSource::none(), 1);
  ASSERT_EQ(files.size(), 1u);
  const std::size_t idx[] = {0};
  const auto jobs = model::content_jobs(repo, review, files, nullptr, idx);
  ASSERT_EQ(jobs.size(), 2u);
  for (const auto& j : jobs) {
    EXPECT_EQ(j.text.find('\r'), std::string::npos);
    EXPECT_NE(j.text.find("\n    x\n"), std::string::npos) << "tab expanded to the tab width";
    EXPECT_EQ(j.path, "crlf.txt");
    // With one line of context the model shows lines 11 to 13 of each side.
    std::vector<std::uint8_t> want(13, 0);
    want[10] = want[11] = want[12] = 1;
    EXPECT_EQ(j.needed_lines, want) << (j.side == Side::Old ? "old" : "new");
  }
}

// A path that itself reads like "<stage>:<path>" names its own index entry:
// "1:x.c" is that file, not stage 1 of x.c.
TEST(ContentJobs, IndexSideOfAPathWithAStageLikePrefix) {
  TempRepo r;
  r.write("1:x.c", "int head;\n");
  r.write("x.c", "int other;\n");
  r.commit_all("base");
  // From here HEAD, the index and the work tree each get a different text for this path, so a side
  // read from the wrong place shows up in the comparison.
  r.write("1:x.c", "int staged;\n");
  r.git({"add", "--", "1:x.c"});
  r.write("1:x.c", "int worktree;\n");
  const git::Repo repo = open_repo(r);
  // git's own reading of the index entry is the oracle.
  const std::string staged = r.git({"cat-file", "blob", ":0:1:x.c"});
  ASSERT_EQ(staged, "int staged;\n");
  auto review = target::resolve(target::Target::worktree(), repo);
  ASSERT_TRUE(review) << review.error().to_string();

  // The index is the new side of the staged group and the old side of the unstaged one, so its
  // object name is tried from both directions.
  struct Case {
    DiffSource source;
    Side side;
    std::string want;
  } cases[] = {
      {DiffSource::staged(), Side::Old, "int head;\n"},
      {DiffSource::staged(), Side::New, staged},
      {DiffSource::unstaged(), Side::Old, staged},
      {DiffSource::unstaged(), Side::New, "int worktree;\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source.debug_text() + (c.side == Side::Old ? " old" : " new"));
    const auto files = models_of(repo, *review, c.source);
    ASSERT_EQ(files.size(), 1u);
    ASSERT_EQ(files[0]->path, "1:x.c");
    const std::size_t idx[] = {0};
    // Stays empty when the wanted side has no job, so a missing read fails the comparison just as
    // a wrong text does.
    std::optional<std::string> got;
    for (const auto& j : model::content_jobs(repo, *review, files, nullptr, idx))
      if (j.side == c.side) got = j.text;
    EXPECT_EQ(got, c.want);
  }
}

// Checks the limit from both sides with one file of exactly kMaxContentBytes and one that is a
// single byte longer.
TEST(ContentJobs, WorkTreeTextsUpToFourMebibytes) {
  TempRepo r;
  r.write("seed", "x\n");
  r.commit_all("base");
  const std::string line(63, 'a');
  std::string exact;
  while (exact.size() + 64 <= model::kMaxContentBytes) exact += line + "\n";
  // 65,536 lines of 64 bytes already make 4,194,304, so this changes nothing at the present limit;
  // it would fill the rest if the limit were no multiple of 64.
  exact.resize(model::kMaxContentBytes, 'b');
  r.write("exact.txt", exact);
  r.write("over.txt", exact + "c");
  const git::Repo repo = open_repo(r);
  const auto review = resolved(SideSource::commit(r.rev("HEAD")), SideSource::worktree());

  // Models of two untracked-looking new files: one line each shown on the new side.
  std::vector<FileModelPtr> files;
  for (const char* path : {"exact.txt", "over.txt"}) {
    diff::FileDiff f;
    f.new_path = path;
    f.status = diff::FileStatus::added;
    diff::Hunk h;
    h.new_start = 1;
    h.new_count = 1;
    // A single added line makes the model all added, so content_jobs asks for the new side alone.
    // HEAD does not hold these files.
    h.lines.push_back({LineKind::add, std::nullopt, 1, line, false});
    f.hunks.push_back(h);
    files.push_back(std::make_shared<FileModel>(model::build_file(f, 0, 3, 4)));
  }
  const std::size_t idx[] = {0, 1};
  const auto jobs = model::content_jobs(repo, review, files, nullptr, idx);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].position, 0u);
  // The text has no tabs and no "\r\n", so its length is still that of the file.
  EXPECT_EQ(jobs[0].text.size(), model::kMaxContentBytes);
}

TEST(HighlightWorkers, OnePerJobUpToTheProcessors) {
  // The list covers fewer jobs than processors, more jobs than processors, an unknown processor
  // count with many and with few jobs, no jobs at all, and a single processor.
  struct Case {
    std::size_t jobs;
    unsigned processors;
    std::size_t want;
  } cases[] = {{1, 16, 1}, {40, 8, 8}, {10, 0, 4}, {2, 0, 2}, {0, 8, 1}, {3, 1, 1}};
  for (const Case& c : cases)
    EXPECT_EQ(model::highlight_worker_count(c.jobs, c.processors), c.want) << c.jobs << " jobs, " << c.processors;
}

TEST(LoadContents, SetsEachCellOnceLongestTextsFirst) {
  TempRepo r;
  r.write("small.txt", "a\nb\n");
  r.write("big.txt", numbered_lines(1, 200));
  // The zero byte makes git treat the file as binary, which puts a file without line rows among
  // the requested ones.
  r.write("data.bin", std::string("\0\1\2", 3));
  r.commit_all("base");
  r.write("small.txt", "a\nB\n");
  r.write("big.txt", numbered_lines(1, 100) + "changed\n" + numbered_lines(102, 200));
  r.write("data.bin", std::string("\0\1\3", 3));
  const git::Repo repo = open_repo(r);
  const auto review = resolved(SideSource::commit(r.rev("HEAD")), SideSource::worktree());
  model::DiffModel dm;
  dm.files = models_of(repo, review, DiffSource::none());
  ASSERT_EQ(dm.files.size(), 3u);
  std::vector<std::size_t> idx = {0, 1, 2};

  // Without a highlighter nothing is read and no cell is set.
  model::load_contents(repo, review, dm, idx, nullptr);
  for (const auto& f : dm.files) EXPECT_FALSE(f->highlights.is_set());

  FakeHighlighter fake;
  const model::Highlighter h = fake.fn();
  model::load_contents(repo, review, dm, idx, &h);
  EXPECT_TRUE(fake.longest_first);
  EXPECT_EQ(fake.seen.size(), 4u);  // two sides of each text file; the binary file reads as nothing useful
  for (const auto& f : dm.files) {
    // Checked for the binary file too: its cell must be set even though no text of it was
    // highlighted.
    ASSERT_TRUE(f->highlights.is_set()) << f->path.view();
    if (f->binary) continue;
    const model::HighlightPair* p = f->highlights.get();
    ASSERT_TRUE(p->old_side && p->new_side) << f->path.view();
  }
  const std::size_t big = index_of(dm.files, "big.txt");
  const auto* first = dm.files[big]->highlights.get();
  // The mark depends on the length alone, so this ties the stored new side to the work-tree text
  // of big.txt and not to another job's result.
  EXPECT_EQ(first->new_side->spans[0], static_cast<std::uint8_t>(r.read("big.txt").size() & 0xFF));

  // A second loader finishing the same files does not replace the first result.
  FakeHighlighter again;
  const model::Highlighter h2 = again.fn();
  model::load_contents(repo, review, dm, idx, &h2);
  // Compares addresses: the very pair stored by the first call must still be there, not an equal
  // one.
  EXPECT_EQ(dm.files[big]->highlights.get(), first);
}

TEST(LoadContents, FailingWorkerGivesNoHighlightsWithoutStoppingTheCall) {
  TempRepo r;
  r.write("a.txt", "a\n");
  r.commit_all("base");
  r.write("a.txt", "b\n");
  const git::Repo repo = open_repo(r);
  const auto review = resolved(SideSource::commit(r.rev("HEAD")), SideSource::worktree());
  model::DiffModel dm;
  dm.files = models_of(repo, review, DiffSource::none());
  ASSERT_EQ(dm.files.size(), 1u);
  const model::Highlighter failing = [](std::span<const model::ContentJob>,
                                        std::atomic<std::size_t>&) -> std::vector<model::ContentResult> {
    // Thrown before any job is taken, so no worker returns a result.
    throw std::runtime_error("grammar crashed");
  };
  const std::size_t idx[] = {0};
  // That the call returns at all is part of the test, because an exception leaving a worker thread
  // would end the test program.
  model::load_contents(repo, review, dm, idx, &failing);
  // The cell counts as set with an empty pair, so a failed file looks finished and not still
  // waiting.
  ASSERT_TRUE(dm.files[0]->highlights.is_set());
  EXPECT_FALSE(dm.files[0]->highlights.get()->old_side);
  EXPECT_FALSE(dm.files[0]->highlights.get()->new_side);
}

// Follows one change through the mapping with numbers that can be worked out by hand.
TEST(WholeFiles, HundredLineFileWithOneChange) {
  TempRepo r;
  r.write("f.txt", numbered_lines(1, 100));
  r.commit_all("base");
  r.write("f.txt", numbered_lines(1, 44) + "changed 45\n" + numbered_lines(46, 100));
  const git::Repo repo = open_repo(r);
  const auto review = resolved(SideSource::commit(r.rev("HEAD")), SideSource::worktree());
  auto files = models_of(repo, review, DiffSource::none());
  ASSERT_EQ(files.size(), 1u);
  ASSERT_EQ(files[0]->lines.size(), 8u);
  const FileModelPtr before = files[0];

  const auto replaced = model::load_whole_files(repo, review, nullptr, false, files, {0});
  ASSERT_EQ(replaced, std::vector<std::size_t>{0});
  const FileModel& w = *files[0];
  EXPECT_NE(files[0], before);
  // The 100 lines plus one, because the changed line has both a removed and an added row.
  EXPECT_EQ(w.lines.size(), 101u);
  ASSERT_EQ(w.hunks.size(), 1u);
  EXPECT_EQ(w.hunks[0].first_line, 41u);
  EXPECT_EQ(w.hunks[0].end_line, 49u);
  EXPECT_EQ(w.hunks[0].old_start, 42u);
  EXPECT_EQ(w.hunks[0].old_end, 49u);
  EXPECT_EQ(w.hunks[0].hidden_before, 41u);
  EXPECT_EQ(w.lines_after, 52u);
  EXPECT_TRUE(w.reaches_end);
  EXPECT_TRUE(w.whole);
  EXPECT_EQ(w.key, before->key);
  EXPECT_EQ(w.source, before->source);
  EXPECT_EQ(w.content_key, model::whole_file_key(before->content_key));
  // Highlights are not carried over to the new model; they have to be loaded for it again.
  EXPECT_FALSE(w.highlights.is_set());
  // The replaced model stays valid for whoever holds it.
  EXPECT_EQ(before->lines.size(), 8u);
  // A whole model is not loaded again.
  EXPECT_TRUE(model::load_whole_files(repo, review, nullptr, false, files, {0}).empty());
}

TEST(WholeFiles, EachSourceItsOwnDiffAndOnlyModifiedTextFiles) {
  TempRepo r;
  r.write("both.txt", numbered_lines(1, 60));
  r.write("old_name.txt", numbered_lines(1, 60));
  r.commit_all("base");
  // Staged: line 10 changed; unstaged on top: line 50 changed.
  r.write("both.txt", numbered_lines(1, 9) + "staged\n" + numbered_lines(11, 60));
  r.git({"add", "both.txt"});
  r.write("both.txt", numbered_lines(1, 9) + "staged\n" + numbered_lines(11, 49) + "unstaged\n" + numbered_lines(51, 60));
  // A staged rename with a change, and a staged new file.
  r.git({"mv", "old_name.txt", "new_name.txt"});
  r.write("new_name.txt", numbered_lines(1, 29) + "renamed\n" + numbered_lines(31, 60));
  r.git({"add", "new_name.txt"});
  r.write("added.txt", "fresh\n");
  r.git({"add", "added.txt"});
  const git::Repo repo = open_repo(r);
  const auto review = resolved(SideSource::commit(r.rev("HEAD")), SideSource::worktree());
  auto files = models_of(repo, review, DiffSource::staged());
  for (auto& f : models_of(repo, review, DiffSource::unstaged())) files.push_back(f);
  ASSERT_EQ(files.size(), 4u);  // added, both, new_name (staged), both (unstaged)

  // Requests added.txt as well, to see that it is passed over.
  std::set<std::size_t> all;
  for (std::size_t i = 0; i < files.size(); ++i) all.insert(i);
  const auto replaced = model::load_whole_files(repo, review, nullptr, false, files, all);
  std::vector<std::string> whole;
  // A reported index whose model is not whole gets a "?" and so fails the comparison below.
  for (std::size_t i : replaced) whole.push_back(files[i]->key.str() + (files[i]->whole ? "" : "?"));
  using namespace std::string_literals;
  // The s suffix matters: these keys begin with a zero byte, where a string built from a plain
  // literal would end. The order shows the staged source handled before the unstaged one.
  EXPECT_EQ(whole, (std::vector<std::string>{"\0staged\0both.txt"s, "\0staged\0new_name.txt"s, "both.txt"}));
  for (const auto& f : files) {
    if (!f->whole) {
      EXPECT_EQ(f->path, "added.txt");
      continue;
    }
    // Each of these files has 60 lines and one changed line in its own diff, which makes 61 rows.
    EXPECT_EQ(f->lines.size(), 61u) << f->key.view();
  }
  // The renamed file's whole model still knows where it came from.
  const std::size_t renamed = index_of(files, "new_name.txt");
  // The whole model is built from the new diff, so old_path is set just when that diff reports the
  // rename again, which needs the old name among its paths.
  ASSERT_TRUE(files[renamed]->old_path);
  EXPECT_EQ(*files[renamed]->old_path, "old_name.txt");
}

TEST(WholeFiles, FileChangedSinceItsDiffKeepsItsModel) {
  TempRepo r;
  r.write("f.txt", numbered_lines(1, 40));
  r.commit_all("base");
  r.write("f.txt", numbered_lines(1, 19) + "first\n" + numbered_lines(21, 40));
  const git::Repo repo = open_repo(r);
  const auto review = resolved(SideSource::commit(r.rev("HEAD")), SideSource::worktree());
  auto files = models_of(repo, review, DiffSource::none());
  ASSERT_EQ(files.size(), 1u);
  const FileModelPtr before = files[0];
  // An extra line inside the hunk: its lines stand at other numbers now.
  r.write("f.txt", numbered_lines(1, 19) + "first\nsecond\n" + numbered_lines(21, 40));
  EXPECT_TRUE(model::load_whole_files(repo, review, nullptr, false, files, {0}).empty());
  EXPECT_EQ(files[0], before);
  // Another change outside the shown hunk also breaks the match.
  r.write("f.txt", "zero\n" + numbered_lines(1, 19) + "first\n" + numbered_lines(21, 40));
  // The added "zero" is the first row of the new diff, so the search meets a changed row before it
  // reaches the hunk.
  EXPECT_TRUE(model::load_whole_files(repo, review, nullptr, false, files, {0}).empty());
  // The same object must still be in the list, not a rebuilt copy.
  EXPECT_EQ(files[0], before);
}

TEST(WholeFiles, CommitSourcesUseTheirCommitAndBadIndexesAreIgnored) {
  TempRepo r;
  r.write("f.txt", numbered_lines(1, 30));
  const std::string c1 = r.commit_all("one");
  r.write("f.txt", numbered_lines(1, 14) + "fifteen\n" + numbered_lines(16, 30));
  const std::string c2 = r.commit_all("two");
  // Gives the work tree a text that is far from both commits, so a diff made with the review's own
  // sides could not produce the expected rows.
  r.write("f.txt", "work tree only\n");
  const git::Repo repo = open_repo(r);
  history::CommitRecord rec;
  rec.id = c2;
  // The parent supplies the old side of the commit's diff.
  rec.parents = {c1};
  const std::vector<history::CommitRecord> commits{rec};
  const auto review = resolved(SideSource::commit(c2), SideSource::worktree());
  // The model of commit two's patch, built with that commit's sides.
  auto files = models_of(repo, resolved(SideSource::commit(c1), SideSource::commit(c2)), DiffSource::none());
  ASSERT_EQ(files.size(), 1u);
  FileModel m = std::move(*files[0]);
  // Points at entry 0 of `commits`, which makes the loader take the sides from that record instead
  // of from `review`.
  m.source = DiffSource::commit(0);
  files[0] = std::make_shared<FileModel>(std::move(m));
  // Index 7 lies past the end of the one-element list and must be passed over without effect.
  const auto replaced = model::load_whole_files(repo, review, &commits, false, files, {0, 7});
  ASSERT_EQ(replaced, std::vector<std::size_t>{0});
  EXPECT_EQ(files[0]->lines.size(), 31u);
}

TEST(WholeFileKey, HashOfTheKeyAndTheWordFull) {
  // SipHash-1-3 with keys 0 over the key's 8 little-endian bytes, then "full"
  // and the text's end byte 0xFF, through the one-shot hash.
  for (std::uint64_t key : {0ull, 42ull, 0x0123456789abcdefull}) {
    std::string bytes;
    // Lowest byte first: 42 becomes the byte 42 followed by seven zero bytes.
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(key >> (8 * i)));
    bytes += "full\xff";
    EXPECT_EQ(model::whole_file_key(key), review::siphash(1, 3, 0, 0, bytes)) << key;
  }
  // Guards against a hash that leaves the key out and depends on the fixed word alone.
  EXPECT_NE(model::whole_file_key(42), model::whole_file_key(43));
}

}  // namespace
