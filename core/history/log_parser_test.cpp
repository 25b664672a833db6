/*
 * Feeds hand-written log text to LogPatchParser and checks which file patches come out and with
 * which commit. record and patch build the input, and parse cuts it into lines, calls finish at
 * the end and gathers what the consumer receives. The cases cover well-formed and malformed
 * records, separators inside a subject, record bytes inside a hunk, file headers and lines that
 * belong to no file. No repository or git process is needed.
 */
#include "history/log_parser.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "history/record_fields.h"

using diff::FileDiff;
using diff::FileStatus;
using diff::LineKind;
using history::LogPatchParser;

namespace {

// Holds copies, because the consumer gets the commit by reference and the parser replaces it at
// the next record.
struct Seen {
  std::uint64_t ordinal;
  history::CommitRecord commit;
  FileDiff file;
};

struct Parsed {
  std::vector<Seen> files;
  std::uint64_t records = 0;
};

// Feeds `text` cut at line feeds (one trailing line feed removed per line).
Parsed parse(std::string_view text) {
  Parsed run;
  LogPatchParser p([&](const history::NumberedCommit& c, FileDiff f) {
    run.files.push_back(Seen{c.first, c.second, std::move(f)});
  });
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    // The last piece may lack a line feed and is still a line. Text that ends in one leaves
    // nothing over, so no empty line is added.
    if (nl == std::string_view::npos) {
      p.line(text);
      break;
    }
    p.line(text.substr(0, nl));
    text.remove_prefix(nl + 1);
  }
  // The last file has no following header to complete it, so without this call it would be missing
  // from the result.
  p.finish();
  run.records = p.records_seen();
  return run;
}

// The separators stand in literals of their own because a hex escape takes in every hex digit
// after it: "\x1fAnn" would read the A as part of the escape.
std::string record(std::string id, std::string parents = "", std::string subject = "subject",
                   std::string time = "1700000000") {
  return "\x1e" + id + "\x1f" + parents + "\x1f" + "Ann\x1f" + "ann@example.com\x1f" + time + "\x1f" +
         "2023-11-14 22:13:20 +0000\x1f" + subject + "\n";
}

// The mode on the index line applies to both sides, so files built here have 100644 as old and new
// mode.
std::string patch(std::string path, std::string body) {
  return "diff --git a/" + path + " b/" + path + "\nindex 1111111..2222222 100644\n--- a/" + path + "\n+++ b/" +
         path + "\n" + body;
}

TEST(LogPatchParser, RecordsAndTheirPatches) {
  // The empty line added after each record is the one git prints between a commit's record and its
  // patch.
  const std::string text = record("c2", "c1", "second") + "\n" + patch("a.txt", "@@ -1,2 +1,2 @@ fn\n a\n-b\n+B\n") +
                           record("c1", "", "first") + "\n" +
                           "diff --git a/a.txt b/a.txt\nnew file mode 100644\nindex 0000000..e69de29\n"
                           "--- /dev/null\n+++ b/a.txt\n@@ -0,0 +1,2 @@\n+a\n+b\n";
  Parsed r = parse(text);
  ASSERT_EQ(r.files.size(), 2u);
  EXPECT_EQ(r.records, 2u);

  const Seen& s0 = r.files[0];
  EXPECT_EQ(s0.ordinal, 1u);
  EXPECT_EQ(s0.commit.id, "c2");
  EXPECT_EQ(s0.commit.parents, (std::vector<std::string>{"c1"}));
  EXPECT_EQ(s0.commit.author_name, "Ann");
  EXPECT_EQ(s0.commit.author_email, "ann@example.com");
  EXPECT_EQ(s0.commit.author_time, 1700000000);
  EXPECT_EQ(s0.commit.author_date, "2023-11-14 22:13:20 +0000");
  EXPECT_EQ(s0.commit.subject, "second");
  const FileDiff& f0 = s0.file;
  EXPECT_EQ(f0.status, FileStatus::modified);
  EXPECT_EQ(f0.old_oid, "1111111");
  EXPECT_EQ(f0.new_oid, "2222222");
  EXPECT_EQ(f0.old_mode, "100644");
  EXPECT_EQ(f0.additions, 1u);
  EXPECT_EQ(f0.deletions, 1u);
  ASSERT_EQ(f0.hunks.size(), 1u);
  EXPECT_EQ(f0.hunks[0].section, "fn");
  ASSERT_EQ(f0.hunks[0].lines.size(), 3u);
  EXPECT_EQ(f0.hunks[0].lines[1].kind, LineKind::del);
  EXPECT_EQ(f0.hunks[0].lines[1].old_no, 2u);
  EXPECT_EQ(f0.hunks[0].lines[2].new_no, 2u);

  const Seen& s1 = r.files[1];
  EXPECT_EQ(s1.ordinal, 2u);
  EXPECT_TRUE(s1.commit.parents.empty());
  EXPECT_EQ(s1.file.status, FileStatus::added);
  EXPECT_FALSE(s1.file.old_path);
  // An index id made up of zeros means that side has no blob, so the id stays unset.
  EXPECT_FALSE(s1.file.old_oid);
  EXPECT_EQ(s1.file.new_oid, "e69de29");
  EXPECT_EQ(s1.file.new_mode, "100644");
  EXPECT_FALSE(s1.file.old_mode);
  ASSERT_EQ(s1.file.hunks.size(), 1u);
  EXPECT_EQ(s1.file.hunks[0].old_start, 0u);
  EXPECT_EQ(s1.file.hunks[0].old_count, 0u);
  EXPECT_EQ(s1.file.hunks[0].lines[0].new_no, 1u);
  EXPECT_EQ(s1.file.hunks[0].lines[1].new_no, 2u);
}

TEST(LogPatchParser, MalformedRecordsCountButDropTheirPatches) {
  std::string text = patch("early.txt", "@@ -1 +1 @@\n-a\n+b\n");  // before any record
  for (int i = 1; i <= 10; ++i) {
    if (i == 3) {
      // One field short of seven. The record still gets ordinal 3, so id4 keeps ordinal 4, and the
      // patch after it must not fall to id2.
      text += "\x1e" "id3\x1f\x1f" "n\x1f" "e\x1f" "1\x1f" "d\n";  // six fields
    } else {
      text += record("id" + std::to_string(i));
    }
    text += patch("f" + std::to_string(i), "@@ -1 +1 @@\n-a\n+b\n");
  }
  Parsed r = parse(text);
  EXPECT_EQ(r.records, 10u);
  // Eleven patches go in; the one before any record and the one after the malformed record are
  // dropped.
  ASSERT_EQ(r.files.size(), 9u);
  for (const Seen& s : r.files) {
    EXPECT_NE(s.commit.id, "id3");
    EXPECT_EQ(s.commit.id, "id" + std::to_string(s.ordinal));
    EXPECT_EQ(*s.file.new_path, "f" + std::to_string(s.ordinal));
  }
  EXPECT_EQ(r.files.back().ordinal, 10u);
}

TEST(LogPatchParser, SubjectKeepsSeparatorsAndTimesReadStrictly) {
  Parsed r = parse(record("a", "", "x\x1fy\x1fz") + patch("f", "@@ -1 +1 @@\n-a\n+b\n"));
  ASSERT_EQ(r.files.size(), 1u);
  // The subject is the last field, so separators after the sixth belong to its text.
  EXPECT_EQ(r.files[0].commit.subject, "x\x1fy\x1fz");

  struct Case {
    const char* field;
    // The whole field must be a number with at most one sign in front. Anything else gives 0, as
    // does a value one past INT64_MAX, which is not cut down to the maximum.
    std::int64_t want;
  } cases[] = {{"-5", -5},
               {"+5", 5},
               {"12a", 0},
               {"", 0},
               {"+", 0},
               {"-", 0},
               {" 5", 0},
               {"5 ", 0},
               {"+-5", 0},
               {"9223372036854775807", INT64_MAX},
               {"-9223372036854775808", INT64_MIN},
               {"9223372036854775808", 0}};
  for (const Case& c : cases) EXPECT_EQ(history::parse_author_time(c.field), c.want) << c.field;
}

TEST(LogPatchParser, RecordByteInsideAHunkIsAContextLine) {
  Parsed r = parse(record("a") + patch("f", "@@ -1,3 +1,3 @@\n\x1enot a record\n\n-x\n+y\n") + record("b") +
                patch("g", "@@ -1 +1 @@\n-a\n+b\n"));
  // The header promises three lines on each side. The first two lines count for both, "-x"
  // completes the old side and "+y" the new one, so the next 0x1E byte opens a record again.
  EXPECT_EQ(r.records, 2u);
  ASSERT_EQ(r.files.size(), 2u);
  const auto& lines = r.files[0].file.hunks[0].lines;
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].kind, LineKind::context);
  EXPECT_EQ(lines[0].text, "not a record");  // the first byte is the line's marker
  // An empty line inside a hunk counts as an empty context line although its leading space is
  // missing.
  EXPECT_EQ(lines[1].kind, LineKind::context);  // the empty line
  EXPECT_EQ(lines[1].text, "");
  EXPECT_EQ(lines[1].old_no, 2u);
  EXPECT_EQ(lines[1].new_no, 2u);
  EXPECT_EQ(lines[2].old_no, 3u);
  EXPECT_EQ(r.files[1].commit.id, "b");
}

TEST(LogPatchParser, NoNewlineMarkers) {
  // Between the removed and the added last line, and after the final line.
  Parsed r = parse(record("a") + patch("f", "@@ -1 +1 @@\n-old\n\\ No newline at end of file\n+new\n"
                                         "\\ No newline at end of file\n") +
                patch("g", "Binary files a/g and b/g differ\n\\ No newline at end of file\n"));
  ASSERT_EQ(r.files.size(), 2u);
  const auto& lines = r.files[0].file.hunks[0].lines;
  ASSERT_EQ(lines.size(), 2u);
  // A marker belongs to the line just before it, so the first one goes to the removed line and the
  // second to the added one.
  EXPECT_TRUE(lines[0].no_newline);
  EXPECT_TRUE(lines[1].no_newline);
  EXPECT_TRUE(r.files[1].file.binary);
  // After a binary notice there is no line to mark, and the marker is passed over.
  EXPECT_TRUE(r.files[1].file.hunks.empty());
}

TEST(LogPatchParser, HeaderLines) {
  Parsed r = parse(record("a") +
                "diff --git a/old name b/new name\nsimilarity index 87%\nrename from old name\nrename to new name\n"
                "diff --git a/m.sh b/m.sh\nold mode 100644\nnew mode 100755\n"
                "diff --git a/n.sh b/n.sh\nold mode 100644\nnew mode 100755\nindex 1..2\n--- a/n.sh\n+++ b/n.sh\n"
                "@@ -1 +1 @@\n-a\n+b\n"
                "diff --git a/s b/s\nsimilarity index 300%\ndissimilarity index 5%\n"
                "diff --git unreadable\n--- a/x y\n+++ b/x y\n"
                "diff --git a/p.png b/p.png\nindex 0000000..abc\nGIT binary patch\nliteral 3\n");
  ASSERT_EQ(r.files.size(), 6u);
  const FileDiff& ren = r.files[0].file;
  EXPECT_EQ(ren.status, FileStatus::renamed);
  EXPECT_EQ(ren.old_path, "old name");
  EXPECT_EQ(ren.new_path, "new name");
  EXPECT_EQ(ren.similarity, 87u);
  EXPECT_EQ(r.files[1].file.status, FileStatus::mode_changed);
  EXPECT_EQ(r.files[1].file.old_mode, "100644");
  EXPECT_EQ(r.files[1].file.new_mode, "100755");
  // Both the mode and the content changed here, and the content change decides the status.
  EXPECT_EQ(r.files[2].file.status, FileStatus::modified);
  // 300% is out of range and is dropped, and a dissimilarity line doesn't fill the field either.
  EXPECT_FALSE(r.files[3].file.similarity);
  // The "diff --git" line can't be split into two names but still opens a file, which takes its
  // paths from the "---" and "+++" lines.
  EXPECT_EQ(r.files[4].file.old_path, "x y");
  EXPECT_EQ(r.files[4].file.new_path, "x y");
  EXPECT_TRUE(r.files[5].file.binary);
  EXPECT_FALSE(r.files[5].file.old_oid);
  EXPECT_EQ(r.files[5].file.new_oid, "abc");
}

TEST(LogPatchParser, UnreadableHunkHeaderLeavesHeaderMode) {
  Parsed r = parse(record("a") + patch("f", "@@ nonsense @@\n+++ b/later\n"));
  ASSERT_EQ(r.files.size(), 1u);
  EXPECT_TRUE(r.files[0].file.hunks.empty());
  // No hunk was opened, so the "+++" line is read as a header that replaces the path "f", not as
  // an added line.
  EXPECT_EQ(r.files[0].file.new_path, "later");
  EXPECT_EQ(r.files[0].file.additions, 0u);
}

TEST(LogPatchParser, EmptyOutputAndLinesOutsideFiles) {
  EXPECT_EQ(parse("").records, 0u);
  // Without a "diff --git" line no file is open, so even a line that starts with a plus sign
  // produces nothing.
  Parsed r = parse(record("a") + "\n\n+stray\n\\ No newline at end of file\n");
  EXPECT_EQ(r.records, 1u);
  EXPECT_TRUE(r.files.empty());
}

}  // namespace
