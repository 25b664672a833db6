// The shared texts and orders of the command handlers.
#include "cli/texts.h"

#include <algorithm>
#include <limits>
#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "diff/load.h"
#include "review/comment_ops.h"
#include "testing/fixtures.h"

namespace {

// The ages sit on both sides of each change of unit. Division drops the remainder, so 3599 s gives
// 59 min and 86399 s gives 23 h, while 86400 s moves on to days. A negative age, from a stamp
// ahead of the clock, reads as "just now". The day text keeps its plural even for one day.
TEST(RelativeTime, Boundaries) {
  struct Case {
    std::int64_t age;
    const char* text;
  } cases[] = {{-5, "just now"},     {59, "just now"},    {60, "1 min ago"},      {3599, "59 min ago"},
               {3600, "1 h ago"},    {86399, "23 h ago"}, {86400, "1 days ago"}, {3 * 86400 + 5, "3 days ago"}};
  for (const auto& c : cases) EXPECT_EQ(cli::relative_time(c.age), c.text) << c.age;
}

// Two of the differences leave the 64-bit range and are held at MAX: now - MIN, and 0 - MIN, which
// is 2^63 and so just one too large. The other extremes must come back unclamped: now - MAX fits,
// and -1 - MAX is exactly MIN.
TEST(RelativeTime, AgesAtTheEndsOfTheRangeSaturate) {
  constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();
  const std::int64_t now = 1'700'000'000;
  struct Case {
    std::int64_t now, then, age;
  } cases[] = {{now, now - 90, 90}, {now, MIN, MAX}, {now, MAX, now - MAX}, {-1, MAX, MIN}, {0, MIN, MAX}};
  for (const auto& c : cases) EXPECT_EQ(cli::age_seconds(c.now, c.then), c.age) << c.then;
  // A handoff stamped at the far past reads in days.
  EXPECT_EQ(cli::relative_time(cli::age_seconds(now, MIN)), fmt::format("{} days ago", MAX / 86400));
  // print_feedback is given no current time, but the expected text does not hang on the clock: for
  // any now of zero or more, now - MIN is held at MAX, and MAX / 86400 is 106751991167300 whole
  // days.
  testing_support::TempRepo r;
  review::Handoff far;
  far.id = "h0c0ffe";
  far.author = "ann";
  far.ts = MIN;
  std::string out;
  cli::print_feedback(out, testing_support::open_repo(r), std::span(&far, 1), {});
  EXPECT_TRUE(out.starts_with("Feedback from ann (106751991167300 days ago, h0c0ffe):\n")) << out;
}

// The first argument is the stored first line. Outdated wins over any line numbers, and a Moved
// place whose first line still equals the stored one gets no note, even though its range is given
// as 10-11.
TEST(PlaceNote, EveryPlacement) {
  using anchor::Placement;
  EXPECT_EQ(cli::place_note(10, std::nullopt), " (file missing)");
  EXPECT_EQ(cli::place_note(10, anchor::Relocation{3, 4, Placement::Outdated}), " (outdated)");
  EXPECT_EQ(cli::place_note(10, anchor::Relocation{10, 12, Placement::Exact}), "");
  EXPECT_EQ(cli::place_note(10, anchor::Relocation{10, 11, Placement::Moved}), "");
  EXPECT_EQ(cli::place_note(10, anchor::Relocation{20, 22, Placement::Moved}), " (now at 20-22)");
}

// Only a count of exactly one drops the "s"; zero takes the plural.
TEST(Plural, CountsAndNouns) {
  EXPECT_EQ(cli::plural(0, "file"), "0 files");
  EXPECT_EQ(cli::plural(1, "file"), "1 file");
  EXPECT_EQ(cli::plural(2, "thread"), "2 threads");
}

TEST(SortThreads, ByteOrderOfPathsThenCurrentLineThenInputOrder) {
  auto comment = [](std::string id, std::string file, std::uint32_t line) {
    review::Comment c;
    c.id = std::move(id);
    c.file = std::move(file);
    c.line = line;
    c.end_line = line;
    return c;
  };
  std::vector<cli::Placed> threads = {
      {comment("1", "src/a.txt", 5), std::nullopt},
      {comment("2", "src-x/b.txt", 1), std::nullopt},
      {comment("3", "a.txt", 9), anchor::Relocation{2, 2, anchor::Placement::Moved}},
      {comment("4", "a.txt", 3), std::nullopt},
      {comment("5", "B.txt", 7), std::nullopt},
      {comment("6", "a.txt", 3), anchor::Relocation{3, 3, anchor::Placement::Outdated}},
      {comment("7", "\xc3\xa9.txt", 1), std::nullopt},
      {comment("8", "a.txt", 2), std::nullopt},
  };
  // The same order for the comments and places held apart.
  std::vector<review::Comment> comments;
  std::vector<std::optional<anchor::Relocation>> places;
  for (const auto& t : threads) {
    comments.push_back(t.first);
    places.push_back(t.second);
  }
  std::string apart;
  for (std::size_t i : cli::thread_order(comments, places)) apart += comments[i].id;
  EXPECT_EQ(apart, "5384621" "7");
  // Some of them, picked by position: positions into the picks, in the same order.
  const std::vector<std::size_t> picked = {5, 0, 3, 2};
  std::vector<std::optional<anchor::Relocation>> picked_places;
  for (std::size_t i : picked) picked_places.push_back(places[i]);
  std::string some;
  for (std::size_t k : cli::thread_order(comments, picked, picked_places)) some += comments[picked[k]].id;
  EXPECT_EQ(some, "3641");
  // The files' ranks worked out beforehand give the same order.
  const std::vector<std::uint32_t> ranks = cli::file_ranks(comments, picked);
  EXPECT_EQ(ranks, (std::vector<std::uint32_t>{0, 1, 0, 0}));  // a.txt, src/a.txt, a.txt, a.txt
  EXPECT_EQ(cli::thread_order(ranks, comments, picked, picked_places),
            cli::thread_order(comments, picked, picked_places));
  // This sorts in place, so it runs after the input order was copied into comments and places.
  cli::sort_threads(threads);
  std::string order;
  for (const auto& t : threads) order += t.first.id;
  EXPECT_EQ(order, "5384621" "7");
}

// Many threads, with lines of every size and many equal keys, come in the
// order a stable sort by path bytes and current line gives.
TEST(SortThreads, ManyThreadsInTheOrderOfAStableSort) {
  // A fixed seed gives the same threads on each run, so a failure can be repeated.
  std::mt19937 random(7);
  // These values need from one to four bytes, and taking off 0 or 1 below also yields 0 and both
  // sides of byte edges such as 255 and 256. The smallest is 1, so the subtraction can't wrap.
  const std::vector<std::uint32_t> lines = {1, 2, 255, 256, 70000, 0x1000000, 0xFFFFFFFF};
  std::vector<review::Comment> comments(6000);
  std::vector<std::optional<anchor::Relocation>> places(comments.size());
  for (std::size_t i = 0; i < comments.size(); ++i) {
    comments[i].id = std::to_string(i);
    comments[i].file = fmt::format("src/f{}.txt", random() % 40);
    comments[i].line = lines[random() % lines.size()] - static_cast<std::uint32_t>(random() % 2);
    if (random() % 3 == 0) places[i] = anchor::Relocation{static_cast<std::uint32_t>(random() % 300), 0, anchor::Placement::Moved};
  }
  std::vector<std::size_t> want(comments.size());
  for (std::size_t i = 0; i < want.size(); ++i) want[i] = i;
  // A place's line replaces the stored one, the same rule thread_order has to follow.
  auto line_of = [&](std::size_t i) { return places[i] ? places[i]->line : comments[i].line; };
  std::stable_sort(want.begin(), want.end(), [&](std::size_t a, std::size_t b) {
    if (comments[a].file != comments[b].file) return comments[a].file < comments[b].file;
    return line_of(a) < line_of(b);
  });
  EXPECT_EQ(cli::thread_order(comments, places), want);
}

// Thousands of picked comments, ranked by their files side by side: the
// ranks of the files' byte order among them, equal for equal files only.
TEST(SortThreads, TheFilesOfManyCommentsRankAsTheirBytesSort) {
  std::mt19937 random(11);
  // Names that differ late, by case, by a byte above ASCII, or by length only.
  std::vector<std::string> names;
  // These 300 names share their first 20 bytes, so a comparison that stops early would call
  // different files equal.
  for (int i = 0; i < 300; ++i) names.push_back(fmt::format("src/deep/folder/part{:03}/file.txt", i));
  for (const char* n : {"a", "A", "a.txt", "a.txt ", "\xc3\xa9", "e\xcc\x81", "src/deep/folder/part001/file.tx"})
    names.push_back(n);
  std::vector<review::Comment> comments(9000);
  for (auto& c : comments) c.file = names[random() % names.size()];
  std::vector<std::size_t> picked;
  for (std::size_t i = 0; i < comments.size(); ++i)
    if (random() % 4 != 0) picked.push_back(i);
  ASSERT_GT(picked.size(), 6000u);
  std::vector<std::string> sorted;
  for (std::size_t i : picked) sorted.push_back(comments[i].file);
  std::sort(sorted.begin(), sorted.end());
  // With duplicates gone, a file's index in this list is its rank: equal files share one and no
  // rank is skipped.
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  std::vector<std::uint32_t> want;
  for (std::size_t i : picked)
    want.push_back(static_cast<std::uint32_t>(std::lower_bound(sorted.begin(), sorted.end(), comments[i].file) - sorted.begin()));
  EXPECT_EQ(cli::file_ranks(comments, picked), want);
}

TEST(FileDiffText, NumbersMarkersAndComments) {
  diff::FileDiff f;
  f.old_path = "x.txt";
  f.new_path = "x.txt";
  f.additions = 1;
  f.deletions = 1;
  diff::Hunk h{100000, 2, 100000, 2, "", {}};
  h.lines.push_back({diff::LineKind::context, 100000, 100000, "same", false});
  h.lines.push_back({diff::LineKind::del, 100001, std::nullopt, "old", true});
  h.lines.push_back({diff::LineKind::add, std::nullopt, 100001, "new", false});
  f.hunks.push_back(h);
  std::string out;
  target::ResolvedTarget resolved;
  // These folders don't exist and no comments are passed, so the expected text has to come from
  // the FileDiff alone.
  git::Repo repo = git::Repo::new_("/nonexistent", "/nonexistent/.git", "/nonexistent/.git");
  cli::print_file_diff(out, repo, resolved, f, {});
  // Each number column is at least five wide and a six-digit number pushes the rest to the right,
  // while an absent number leaves five blanks. The empty hunk heading still leaves a space after
  // the closing @@.
  EXPECT_EQ(out,
            "\n=== x.txt  +1 -1\n@@ -100000,2 +100000,2 @@ \n"
            "100000 100000 | same\n100001       |-old\n            \\ No newline at end of file\n"
            "      100001 |+new\n");
}

// Comments on both sides of a commit's diff show under their lines, and each
// side's text is read from git once however many comments sit on it.
TEST(FileDiffText, CommentsOnBothSidesReadEachSideOnce) {
  testing_support::TempRepo r;
  r.write("a.txt", "l1\nl2\nl3\nl4\n");
  r.commit_all("first");
  r.write("a.txt", "l1\nl2\nL3\nl4\n");
  const std::string second = r.commit_all("second");
  const git::Repo repo = testing_support::open_repo(r);
  const review::ReviewStore store = review::ReviewStore::open(repo, "main");
  auto resolved = target::resolve(target::Target::commit(second), repo);
  ASSERT_TRUE(resolved) << resolved.error().to_string();
  for (auto [side, body] : {std::pair{review::Side::New, "n1"}, std::pair{review::Side::Old, "o1"},
                            std::pair{review::Side::New, "n2"}, std::pair{review::Side::Old, "o2"}}) {
    review::NewComment c;
    c.file = "a.txt";
    c.line = 3;
    c.side = side;
    c.body = body;
    c.author = "ana";
    auto added = review::add_comment(store, repo, *resolved, c);
    ASSERT_TRUE(added) << added.error().to_string();
  }
  auto comments = store.comments();
  ASSERT_TRUE(comments);
  std::vector<diff::FileDiff> files;
  diff::LoadParams params{repo, resolved->old_side, resolved->new_side, 0, false, false, {}};
  ASSERT_TRUE(diff::load(params, [&](std::size_t, diff::FileDiff f) { files.push_back(std::move(f)); }));
  ASSERT_EQ(files.size(), 1u);

  std::string out;
  // Created after the setup, so the git calls that added the comments and loaded the diff stay out
  // of the count.
  testing_support::GitTrace trace;
  cli::print_file_diff(out, repo, *resolved, files[0], *comments);
  // Two reads for four comments: one for each side's text, not one for each comment.
  EXPECT_EQ(trace.count("cat-file"), 2);
  EXPECT_EQ(out,
            "\n=== a.txt  +1 -1\n@@ -3,1 +3,1 @@ l2\n"
            "    3       |-l3\n"
            "            >> [" + (*comments)[1].id + "] comment by ana: o1\n"
            "            >> [" + (*comments)[3].id + "] comment by ana: o2\n"
            "          3 |+L3\n"
            "            >> [" + (*comments)[0].id + "] comment by ana: n1\n"
            "            >> [" + (*comments)[2].id + "] comment by ana: n2\n");
}

}  // namespace
