/*
 * Feeds hand-written git diff text to the parser and checks the FileDiff records that come out,
 * then passes such records through a Router to check positions, duplicates and set-aside files.
 * Most cases go through `one` or `parse_all`, which need no process or descriptor. The size limit
 * case builds a Parser of its own to lower the limit, and the read cases drive `parse_fd` over a
 * pipe and a directory. Only the routing case needs a repository, because classifying set-aside
 * files takes one.
 */
#include "diff/parser.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include "platform/process.h"

#include "git/repo.h"
#include "git/runner.h"
#include "testing/fixtures.h"
#include "testing/temp_repo.h"

namespace {

using diff::FileDiff;
using diff::FileStatus;
using diff::LineKind;

// For input that should give exactly one file. A wrong count is reported with the input text but
// does not stop the test, so an empty result yields a default record instead of an index past the
// end.
FileDiff one(std::string_view text) {
  auto files = diff::parse_all(text);
  EXPECT_EQ(files.size(), 1u) << text;
  return files.empty() ? FileDiff{} : files[0];
}

// The new name is in git's quoted form: the input holds a backslash and a `t`, and the parsed path
// must hold a real tab.
TEST(DiffParser, RenameWithSimilarity) {
  auto f = one(
      "diff --git a/old.txt b/new.txt\n"
      "similarity index 87%\n"
      "rename from old.txt\n"
      "rename to \"new\\tname.txt\"\n"
      "index 83db48f..bf269f4 100644\n"
      "--- a/old.txt\n"
      "+++ \"b/new\\tname.txt\"\n"
      "@@ -1,2 +1,2 @@ fn\n"
      " same\n"
      "-gone\n"
      "+come\n");
  EXPECT_EQ(f.status, FileStatus::renamed);
  EXPECT_EQ(f.similarity, 87);
  EXPECT_EQ(f.old_path, "old.txt");
  EXPECT_EQ(f.new_path, "new\tname.txt");
  EXPECT_EQ(f.old_oid, "83db48f");
  EXPECT_EQ(f.new_oid, "bf269f4");
  // There are no mode lines here, so the single mode at the end of the index line stands for both
  // sides.
  EXPECT_EQ(f.old_mode, "100644");
  EXPECT_EQ(f.new_mode, "100644");
  EXPECT_EQ(f.additions, 1u);
  EXPECT_EQ(f.deletions, 1u);
  ASSERT_EQ(f.hunks.size(), 1u);
  EXPECT_EQ(f.hunks[0].section, "fn");
  const auto& l = f.hunks[0].lines;
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0].old_no, 1u);
  EXPECT_EQ(l[0].new_no, 1u);
  // Both sides start at 1 and the context line moves both on, so the removed line is old 2 and the
  // added line new 2. The side a line is not on has no number.
  EXPECT_EQ(l[1].old_no, 2u);
  EXPECT_EQ(l[1].new_no, std::nullopt);
  EXPECT_EQ(l[2].old_no, std::nullopt);
  EXPECT_EQ(l[2].new_no, 2u);
}

TEST(DiffParser, ModeChangeWithAndWithoutHunks) {
  const std::string head =
      "diff --git a/run.sh b/run.sh\n"
      "old mode 100644\n"
      "new mode 100755\n";
  // Without `---` and `+++` lines, the paths can only come from the `diff --git` line.
  auto pure = one(head);
  EXPECT_EQ(pure.status, FileStatus::mode_changed);
  EXPECT_EQ(pure.old_mode, "100644");
  EXPECT_EQ(pure.new_mode, "100755");
  EXPECT_EQ(pure.old_path, "run.sh");
  EXPECT_EQ(pure.new_path, "run.sh");
  // The same mode change followed by a hunk: finish_file then turns mode_changed into modified, so
  // mode_changed always means that no text changed.
  auto edited = one(head + "index 1..2\n--- a/run.sh\n+++ b/run.sh\n@@ -1 +1 @@\n-a\n+b\n");
  EXPECT_EQ(edited.status, FileStatus::modified);
}

TEST(DiffParser, AddedAndDeleted) {
  auto files = diff::parse_all(
      "diff --git a/n.txt b/n.txt\n"
      "new file mode 100644\n"
      "index 0000000..e69de29\n"
      "--- /dev/null\n"
      "+++ b/n.txt\n"
      "@@ -0,0 +1,3 @@\n"
      "+a\n+b\n+c\n"
      "diff --git a/d.txt b/d.txt\n"
      "deleted file mode 100755\n"
      "index e69de29..0000000\n"
      "--- a/d.txt\n"
      "+++ /dev/null\n"
      "@@ -1,2 +0,0 @@\n"
      "-x\n-y\n");
  ASSERT_EQ(files.size(), 2u);
  const auto& a = files[0];
  EXPECT_EQ(a.status, FileStatus::added);
  // The side that does not exist has neither path nor object id: `/dev/null` and the all-zero id
  // both become nullopt, not text.
  EXPECT_EQ(a.old_path, std::nullopt);
  EXPECT_EQ(a.old_oid, std::nullopt);
  EXPECT_EQ(a.new_oid, "e69de29");
  EXPECT_EQ(a.new_mode, "100644");
  ASSERT_EQ(a.hunks.size(), 1u);
  // An empty side is announced as `-0,0`, so a start of 0 is valid here although real lines count
  // from 1.
  EXPECT_EQ(a.hunks[0].old_start, 0u);
  EXPECT_EQ(a.hunks[0].old_count, 0u);
  for (std::uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(a.hunks[0].lines[i].new_no, i + 1);
    EXPECT_EQ(a.hunks[0].lines[i].old_no, std::nullopt);
  }
  const auto& d = files[1];
  EXPECT_EQ(d.status, FileStatus::deleted);
  EXPECT_EQ(d.new_path, std::nullopt);
  EXPECT_EQ(d.old_mode, "100755");
  EXPECT_EQ(d.new_oid, std::nullopt);
  EXPECT_EQ(d.deletions, 2u);
  EXPECT_EQ(d.hunks[0].lines[1].old_no, 2u);
}

// The marker belongs to the line just before it and uses up none of the header's counts. In the
// second input it comes after `-1 +1` is already used up, when in_hunk() is false, and must still
// reach the last line. Its German wording shows that the message text doesn't matter.
TEST(DiffParser, NoNewlineMarksTheRightLine) {
  auto f = one(
      "diff --git a/x b/x\n"
      "--- a/x\n+++ b/x\n"
      "@@ -1 +1 @@\n"
      "-old\n"
      "\\ No newline at end of file\n"
      "+new\n");
  ASSERT_EQ(f.hunks[0].lines.size(), 2u);
  EXPECT_TRUE(f.hunks[0].lines[0].no_newline);
  EXPECT_FALSE(f.hunks[0].lines[1].no_newline);
  auto g = one(
      "diff --git a/x b/x\n"
      "--- a/x\n+++ b/x\n"
      "@@ -1 +1 @@\n"
      "-old\n"
      "+new\n"
      "\\ Kein Zeilenumbruch am Dateiende.\n");
  EXPECT_FALSE(g.hunks[0].lines[0].no_newline);
  EXPECT_TRUE(g.hunks[0].lines[1].no_newline);
}

// The header's counts decide what a line is. `-1,3 +1,4` is filled by the empty line (both sides),
// two added lines, one removed line and `crlf` (both sides), so `--- not a header` arrives while
// lines are still due and is read as a removal of `-- not a header`.
TEST(DiffParser, LineTexts) {
  auto f = one(
      "diff --git a/x b/x\n"
      "--- a/x\n+++ b/x\n"
      "@@ -1,3 +1,4 @@\n"
      "\n"
      "+\r\n"
      "+f\xe9\n"
      "--- not a header\n"
      " crlf\r\n");
  const auto& l = f.hunks[0].lines;
  ASSERT_EQ(l.size(), 5u);
  EXPECT_EQ(l[0].kind, LineKind::context);
  // A wholly empty line, without even the leading space, counts as an empty context line and moves
  // both sides on.
  EXPECT_EQ(l[0].text, "");
  EXPECT_EQ(l[1].kind, LineKind::add);
  EXPECT_EQ(l[1].text, "");
  // The lone byte E9 is not valid UTF-8. It is read as Latin-1 and stored as the two bytes C3 A9,
  // and non_utf8 records that the text was converted.
  EXPECT_EQ(l[2].text, "f\xc3\xa9");
  EXPECT_EQ(l[3].kind, LineKind::del);
  EXPECT_EQ(l[3].text, "-- not a header");
  EXPECT_EQ(l[4].text, "crlf");
  EXPECT_EQ(l[4].old_no, 3u);
  EXPECT_EQ(l[4].new_no, 4u);
  EXPECT_TRUE(f.non_utf8);
  EXPECT_EQ(f.old_path, "x");  // the removed line did not change the path
  EXPECT_EQ(f.additions, 2u);
  EXPECT_EQ(f.deletions, 1u);
}

TEST(DiffParser, IndexAndSimilarityLines) {
  auto f = one(
      "diff --git a/x b/x\n"
      "old mode 100644\n"
      "new mode 100755\n"
      "index 0000000..e69de29 100644\n"
      "similarity index +300%\n");
  // The index line ends in 100644 as well; had it replaced the mode lines, the new mode 100755
  // would be lost.
  EXPECT_EQ(f.old_mode, "100644");  // the mode lines came first
  EXPECT_EQ(f.new_mode, "100755");
  EXPECT_EQ(f.old_oid, std::nullopt);
  EXPECT_EQ(f.new_oid, "e69de29");
  // A percentage of 300 is out of range and leaves the field unset, while 255 below is accepted,
  // along with its plus sign and doubled percent sign.
  EXPECT_EQ(f.similarity, std::nullopt);
  auto g = one("diff --git a/x b/x\nsimilarity index +255%%\nindex abc 100644\n");
  EXPECT_EQ(g.similarity, 255);
  EXPECT_EQ(g.old_oid, std::nullopt);  // no ".." in the word
  EXPECT_EQ(g.old_mode, "100644");
}

// Text before the first `diff --git` line makes no record. An unreadable `diff --git` line still
// starts one, so its lines can't end up in the file before it. A bad hunk header opens no hunk,
// and the added line after it is dropped.
TEST(DiffParser, BinaryAndUnparsable) {
  auto files = diff::parse_all(
      "garbage before any file\n"
      "diff --git a/p.png b/p.png\n"
      "index 1111111..2222222 100644\n"
      "Binary files a/p.png and b/p.png differ\n"
      "diff --git nonsense\n"
      "@@ bad header @@\n"
      "+ignored\n");
  ASSERT_EQ(files.size(), 2u);
  EXPECT_TRUE(files[0].binary);
  EXPECT_EQ(files[0].file_type->label, "PNG image");
  // Paths that could not be read are empty strings, not nullopt, which is kept for a side that
  // does not exist.
  EXPECT_EQ(files[1].old_path, "");
  EXPECT_EQ(files[1].new_path, "");
  EXPECT_TRUE(files[1].hunks.empty());
}

TEST(DiffParser, LfsPointer) {
  const std::string pointer =
      "diff --git a/big.bin b/big.bin\n"
      "new file mode 100644\n"
      "--- /dev/null\n+++ b/big.bin\n"
      "@@ -0,0 +1,3 @@\n"
      "+version https://git-lfs.github.com/spec/v1\n"
      "+oid sha256:4d7a214614ab2935c943f9e0ff69d22eadbb8f32b1258daaa5e2ca24d17e2393\n"
      "+size 12345\n";
  auto f = one(pointer);
  EXPECT_TRUE(f.lfs);
  // A recognised pointer loses its hunks and line counts; what remains of its text is the size, on
  // the side where the pointer stands.
  EXPECT_TRUE(f.hunks.empty());
  EXPECT_EQ(f.additions, 0u);
  EXPECT_EQ(f.new_size, 12345u);
  EXPECT_EQ(f.old_size, std::nullopt);
  // The version line is context and so belongs to both sides: each side must be a pointer on its
  // own, old with size 10 and new with size 20. Spaces and a plus sign around the number are
  // accepted.
  auto changed = one(
      "diff --git a/b.bin b/b.bin\n--- a/b.bin\n+++ b/b.bin\n"
      "@@ -1,3 +1,3 @@\n"
      " version https://git-lfs.github.com/spec/v1\n"
      "-oid sha256:aaaaaaaaaaaaaaaa\n"
      "-size 10\n"
      "+oid sha256:bbbbbbbbbbbbbbbb\n"
      "+size  +20 \n");
  EXPECT_TRUE(changed.lfs);
  EXPECT_EQ(changed.old_size, 10u);
  EXPECT_EQ(changed.new_size, 20u);
  // One foreign line and it is an ordinary text file.
  std::string longer = pointer;
  // The count in the header has to grow with the text, or `+hello` would fall outside the hunk and
  // the file would still look like a pointer.
  longer.replace(longer.find("+1,3"), 4, "+1,4");
  auto text = one(longer + "+hello\n");
  EXPECT_FALSE(text.lfs);
  auto bad_size = one(
      "diff --git a/b.bin b/b.bin\n--- a/b.bin\n+++ b/b.bin\n@@ -0,0 +1,2 @@\n"
      "+version https://git-lfs.github.com/spec/v1\n+size 1x\n");
  EXPECT_FALSE(bad_size.lfs);
}

// Mode 120000 is a symbolic link: its content is the target's path, so the `.png` in its name says
// nothing about the type.
TEST(DiffParser, SymlinksAndSubmodulesGetNoType) {
  auto f = one(
      "diff --git a/logo.png b/logo.png\nnew file mode 120000\n--- /dev/null\n+++ b/logo.png\n"
      "@@ -0,0 +1 @@\n+target.png\n\\ No newline at end of file\n");
  EXPECT_EQ(f.file_type, std::nullopt);
  EXPECT_TRUE(f.hunks[0].lines[0].no_newline);
}

// Line text of a tracked file is addressed with 32-bit offsets by the file
// model; past the limit the file becomes a too-large record instead of
// overflowing them. The limit is lowered here to show the rule.
TEST(DiffParser, TooMuchLineTextMakesTooLargeRecord) {
  std::vector<FileDiff> files;
  diff::Parser p([&](FileDiff f) { files.push_back(std::move(f)); }, 10);
  // The first two lines hold 5 + 3 = 8 bytes and `abcdef` makes 14, past the limit of 10. Later
  // lines are still counted but not kept, and the no-newline marker then has no stored line to
  // mark. The next file starts again from zero.
  p.feed_all(
      "diff --git a/big.txt b/big.txt\n--- a/big.txt\n+++ b/big.txt\n"
      "@@ -1,2 +1,3 @@\n"
      " 12345\n"
      "-678\n"
      "+abcdef\n"
      "+g\n"
      "@@ -10 +11 @@\n"
      "-x\n"
      "+y\n"
      "\\ No newline at end of file\n"
      "diff --git a/small.txt b/small.txt\n--- a/small.txt\n+++ b/small.txt\n"
      "@@ -1 +1 @@\n-a\n+b\n");
  ASSERT_EQ(files.size(), 2u);
  EXPECT_TRUE(files[0].too_large);
  EXPECT_TRUE(files[0].hunks.empty());
  EXPECT_EQ(files[0].additions, 3u);  // the counts stay git's
  EXPECT_EQ(files[0].deletions, 2u);
  EXPECT_FALSE(files[1].too_large);
  EXPECT_EQ(files[1].hunks.size(), 1u);
  EXPECT_EQ(files[1].hunks[0].lines[1].text, "b");
}

TEST(DiffParser, CompleteFiles) {
  auto f = one("diff --git a/x b/x\n--- a/x\n+++ b/x\n@@ -1,2 +1 @@\n-a\n b\n");
  EXPECT_TRUE(diff::file_complete(f));
  // The header announces two old lines and one new; only one old line came, so the file counts as
  // cut short.
  auto cut = one("diff --git a/x b/x\n--- a/x\n+++ b/x\n@@ -1,2 +1 @@\n-a\n");
  EXPECT_FALSE(diff::file_complete(cut));
  // A mode change alone has neither hunks nor a binary mark, so nothing shows whether more was to
  // follow.
  EXPECT_FALSE(diff::file_complete(one("diff --git a/x b/x\nold mode 100644\nnew mode 100755\n")));
  EXPECT_TRUE(diff::file_complete(one("diff --git a/x b/x\nBinary files a/x and b/x differ\n")));
}

TEST(DiffRoute, DuplicatesPositionsAndLists) {
  testing_support::TempRepo t;
  t.write("a.txt", "a\n");
  t.commit_all("one");
  const git::Repo repo = testing_support::open_repo(t);
  diff::SeenSet seen;
  std::size_t counter = 0;
  std::vector<std::pair<std::size_t, std::string>> got;
  // The Router keeps references to the set, the counter and the consumer, so all three are named
  // objects that outlive it; a lambda passed directly would become a temporary that dies at once.
  diff::Consumer consumer = [&](std::size_t pos, FileDiff f) { got.emplace_back(pos, f.path()); };
  diff::Router r(seen, counter, consumer);
  auto files = diff::parse_all(
      "diff --git a/x.txt b/x.txt\n--- a/x.txt\n+++ b/x.txt\n@@ -1 +1 @@\n-a\n+b\n"
      "diff --git a/y.png b/y.png\nBinary files a/y.png and b/y.png differ\n"
      "diff --git a/x.txt b/x.txt\n--- a/x.txt\n+++ b/x.txt\n@@ -1 +1 @@\n-a\n+b\n"
      "diff --git a/z.pdf b/z.pdf\nindex 1111111111111111111111111111111111111111..2222222222222222222222222222222222222222 100644\n"
      "--- a/z.pdf\n+++ b/z.pdf\n@@ -1 +1 @@\n-a\n+b\n"
      "diff --git a/blob b/blob\nBinary files a/blob and b/blob differ\n"
      "diff --git a/w.txt b/w.txt\n--- a/w.txt\n+++ b/w.txt\n@@ -1 +1 @@\n-a\n+b\n");
  ASSERT_EQ(files.size(), 6u);
  // Positions are given out in route order even to files that are set aside: x.txt 0, y.png 1,
  // z.pdf 2, blob 3, w.txt 4. The second x.txt is dropped by its path pair before it can take one.
  for (auto& f : files) r.route(std::move(f));
  // z.pdf waits for its second look, blob for its type; the duplicate takes no position.
  ASSERT_EQ(r.recheck_list().size(), 1u);
  EXPECT_EQ(r.recheck_list()[0].first, 2u);
  ASSERT_EQ(r.type_list().size(), 1u);
  EXPECT_EQ(r.type_list()[0].first, 3u);
  // The ids of z.pdf name no object in this repository, and the file must be handed on all the
  // same.
  r.finish(repo, false, true);
  using G = std::vector<std::pair<std::size_t, std::string>>;
  // Set-aside files arrive after w.txt but keep their positions, so a consumer must order by
  // position, not by arrival.
  EXPECT_EQ(got, (G{{0, "x.txt"}, {1, "y.png"}, {4, "w.txt"}, {2, "z.pdf"}, {3, "blob"}}));
  EXPECT_EQ(counter, 5u);

  // Finishing every few lines hands the set-aside files on as soon as they
  // hold that many, classified as at the end.
  diff::SeenSet seen2;
  // A fresh set is needed: the first one already holds these path pairs, and every file would be
  // dropped as a duplicate.
  std::size_t counter2 = 0;
  std::vector<std::pair<std::size_t, FileDiff>> early;
  diff::Consumer keep = [&](std::size_t pos, FileDiff f) { early.emplace_back(pos, std::move(f)); };
  diff::Router r2(seen2, counter2, keep);
  r2.finish_every(repo, false, true, 3);
  auto again = diff::parse_all(
      "diff --git a/x.txt b/x.txt\n--- a/x.txt\n+++ b/x.txt\n@@ -1 +1 @@\n-a\n+b\n"
      "diff --git a/z.pdf b/z.pdf\nindex 1111111111111111111111111111111111111111..2222222222222222222222222222222222222222 100644\n"
      "--- a/z.pdf\n+++ b/z.pdf\n@@ -1 +1 @@\n-a\n+b\n"
      "diff --git a/blob b/blob\nBinary files a/blob and b/blob differ\n");
  ASSERT_EQ(again.size(), 3u);
  r2.route(std::move(again[0]));
  r2.route(std::move(again[1]));  // two lines and the file: three
  ASSERT_EQ(early.size(), 2u);
  EXPECT_EQ(early[1].first, 1u);
  EXPECT_EQ(early[1].second.path(), "z.pdf");
  // Files handed on early leave the list, or finish would hand them on again.
  EXPECT_TRUE(r2.recheck_list().empty());
  r2.route(std::move(again[2]));  // one: still held
  EXPECT_EQ(r2.type_list().size(), 1u);
  // Whatever is still below the threshold goes out here, so finish is needed even with
  // finish_every.
  r2.finish(repo, false, true);
  ASSERT_EQ(early.size(), 3u);
  EXPECT_EQ(early[2].second.path(), "blob");
}

}  // namespace

namespace {

TEST(DiffParser, CopyLines) {
  auto f = one(
      "diff --git a/src.txt b/copy.txt\n"
      "similarity index 100%\n"
      "copy from src.txt\n"
      "copy to dir/copy.txt\n");
  EXPECT_EQ(f.status, diff::FileStatus::copied);
  EXPECT_EQ(f.old_path, "src.txt");
  // The `copy to` line wins over the path in the `diff --git` line, which is `copy.txt`.
  EXPECT_EQ(f.new_path, "dir/copy.txt");
  EXPECT_EQ(f.similarity, 100);
}

// Lines longer than the read buffer, and a last line without its line end,
// read through a pipe.
TEST(DiffParser, ReadsLinesAcrossBufferBoundaries) {
  const std::string long_line(600'000, 'x');
  const std::string text = "diff --git a/x b/x\n--- a/x\n+++ b/x\n@@ -1,2 +1,2 @@\n-" + long_line + "\n+" +
                           long_line + "y\n " + "tail";
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The text is over a megabyte, more than a pipe normally holds, so writing it on this thread
  // before reading would block for good. Closing the write end gives the reader its end of input.
  std::thread writer([&] {
    (void)platform::write_all(fds[1], text);
    ::close(fds[1]);
  });
  std::vector<FileDiff> files;
  diff::Parser p([&](FileDiff f) { files.push_back(std::move(f)); });
  // No finish() call follows: parse_fd also delivers the unfinished last line and the last file.
  auto r = diff::detail::parse_fd(fds[0], p);
  writer.join();
  ::close(fds[0]);
  ASSERT_TRUE(r);
  ASSERT_EQ(files.size(), 1u);
  const auto& l = files[0].hunks.at(0).lines;
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0].text, long_line);
  EXPECT_EQ(l[1].text, long_line + "y");
  EXPECT_EQ(l[2].text, "tail");
}

TEST(DiffParser, ReadErrorIsReported) {
  testing_support::TempDir dir;
  const int fd = ::open(dir.str().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  std::vector<FileDiff> files;
  diff::Parser p([&](FileDiff f) { files.push_back(std::move(f)); });
  auto r = diff::detail::parse_fd(fd, p);
  ::close(fd);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().to_string().starts_with("can't read git's output")) << r.error().to_string();
}

}  // namespace

namespace {

TEST(DiffParser, HunkHeadersThatClaimMoreLinesThanFollow) {
  // A broken header can't make the parser set aside room for billions of
  // lines; the lines that are there are read.
  auto f = one(
      "diff --git a/x b/x\n"
      "--- a/x\n+++ b/x\n"
      "@@ -1,4294967295 +1,4294967295 @@\n"
      " same\n"
      "-old\n"
      "+new\n");
  ASSERT_EQ(f.hunks.size(), 1u);
  ASSERT_EQ(f.hunks[0].lines.size(), 3u);
  // The counts are the largest 32-bit values, so room reserved from them must be capped, here at
  // about a million lines, whatever the header claims.
  EXPECT_LE(f.hunks[0].lines.capacity(), std::size_t{1} << 20);
  EXPECT_EQ(f.hunks[0].lines[2].text, "new");
  EXPECT_EQ(f.additions, 1u);
  EXPECT_EQ(f.deletions, 1u);
}

TEST(DiffParser, ContextLinesDoNotLeaveDoubleRoom) {
  // 10,000 context lines count on both sides of the header.
  std::string text = "diff --git a/x b/x\n--- a/x\n+++ b/x\n@@ -1,10001 +1,10001 @@\n";
  for (int i = 0; i < 10000; ++i) text += " context " + std::to_string(i) + "\n";
  text += "-old\n+new\n";
  auto f = one(text);
  ASSERT_EQ(f.hunks.size(), 1u);
  ASSERT_EQ(f.hunks[0].lines.size(), 10002u);
  // The two header counts add up to 20,002, but only 10,002 lines exist because context counts
  // twice. The bound is one and a half times the real number, so room for the full sum may not
  // stay with the finished hunk.
  EXPECT_LT(f.hunks[0].lines.capacity(), 15003u);
  EXPECT_EQ(f.hunks[0].lines.back().text, "new");
}

}  // namespace
