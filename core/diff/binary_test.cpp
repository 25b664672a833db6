/*
 * Checks file types, content sampling, size texts, the record built for an untracked file, and the
 * two classification passes over a real repository. The first tests are tables of inputs with
 * their expected answers. The DiffClassify tests share a fixture that commits two versions of four
 * files, so that HEAD~1 and HEAD supply the old and new object ids. Its record() turns a path into
 * a FileDiff; the tests classify lists of such records and compare the results by position.
 */
#include "diff/binary.h"

#include <gtest/gtest.h>

#include "git/repo.h"
#include "git/runner.h"
#include "testing/fixtures.h"
#include "testing/temp_repo.h"

namespace {

using diff::FileDiff;
using diff::FileKind;
using namespace std::string_literals;

// A missing type reads as "-", so the tables can hold plain strings and a failure prints both
// sides.
std::string label_of(const std::optional<diff::FileType>& t) { return t ? std::string(t->label) : "-"; }

TEST(DiffFileType, ByExtension) {
  // The rows pin the edges: letter case is ignored, a single leading dot starts no extension
  // (".png" has no type, "..png" has one), and a dot in a directory name gives no type.
  const std::pair<std::string, std::string> cases[] = {
      {"Archive.TAR.GZ", "gzip archive"}, {".png", "-"},           {"notes.", "-"},
      {"x.abcdefghi", "-"},                {"x.abcdefgh", "-"},     {"dir.d/file", "-"},
      {"a\\b\\c.PNG", "PNG image"},        {"lib.a", "Static library"}, {"..png", "PNG image"},
      {"src/icon.svg", "SVG image"},       {"photo.heic", "HEIC image"}, {"Makefile", "-"},
      {"data.sqlite3", "SQLite database"}, {"deck.KEY", "Presentation"},
  };
  for (const auto& [path, label] : cases) EXPECT_EQ(label_of(diff::file_type_by_extension(path)), label) << path;
  EXPECT_EQ(diff::file_type_by_extension("a.svg")->kind, FileKind::svg);
  // A label does not imply a kind of its own: heic has the label "HEIC image" but is plain data.
  EXPECT_EQ(diff::file_type_by_extension("a.heic")->kind, FileKind::data);
}

TEST(DiffFileType, BySignature) {
  // The s suffix keeps embedded NUL bytes, where a plain literal would be cut at the first one.
  // Literals are split after some hex escapes because a following E or f would be read as one more
  // hex digit. BMP needs 26 bytes in all: "BM" plus 23 has no type, plus 24 has one.
  const std::pair<std::string, std::string> cases[] = {
      {"\x89PNG\r\n\x1a\n"s, "PNG image"},
      {"\xFF\xD8\xFF\xE0"s, "JPEG image"},
      {"GIF89a"s, "GIF image"},
      {"RIFF\0\0\0\0WEBPVP8 "s, "WebP image"},
      {"RIFF\0\0\0\0WAVEfmt "s, "WAV audio"},
      {"RIFF\0\0\0\0AVI LIST"s, "-"},
      {"BM" + std::string(23, 'x'), "-"},
      {"BM" + std::string(24, 'x'), "BMP image"},
      {"%PDF-1.7"s, "PDF document"},
      {"PK\x03\x04"s, "ZIP archive"},
      {"\x7F" "ELF"s, "ELF executable"},
      {"MZ"s, "Windows executable"},
      {"\0asm\1\0\0\0"s, "WebAssembly module"},
      {"SQLite format 3\0"s, "SQLite database"},
      {"SQLite format 3"s, "-"},
      {"\0\1\0\0"s, "TrueType font"},
      {"\0\0\1\0"s, "Icon"},
      {"ID3\4"s, "MP3 audio"},
      {"\0\0\0\x18" "ftypqt  "s, "QuickTime video"},
      {"\0\0\0\x18" "ftypheic"s, "MP4 video"},
      {"\x1A\x45\xDF\xA3"s, "Matroska video"},
      {"M"s, "-"},
      {""s, "-"},
      {"plain text"s, "-"},
  };
  for (const auto& [bytes, label] : cases) EXPECT_EQ(label_of(diff::file_type_by_magic(bytes)), label) << bytes;
}

TEST(DiffFileType, SampleChecks) {
  EXPECT_TRUE(diff::valid_utf8_sample("abc\xc3"));          // cut inside a character at the end
  EXPECT_TRUE(diff::valid_utf8_sample("abc\xe2\x82"));
  // The lead byte is followed by something that cannot continue it, so a cut does not explain the
  // error.
  EXPECT_FALSE(diff::valid_utf8_sample("abc\xc3x"));
  EXPECT_FALSE(diff::valid_utf8_sample("abc\xff"));         // not a lead byte at all
  EXPECT_FALSE(diff::valid_utf8_sample("\xe9t\xe9"));
  EXPECT_TRUE(diff::has_nul("a\0b"s));
  // The NUL stands at index 8000, and the last index examined is 7999.
  EXPECT_FALSE(diff::has_nul(std::string(8000, 'a') + '\0'));  // past the examined bytes
}

TEST(DiffSizeText, Table) {
  using O = std::optional<std::uint64_t>;
  struct Case {
    O old_size, new_size;
    std::optional<std::string> text;
  };
  // Units step by 1,000 and rounding can carry: 999,949 shows as 999.9 KB, while 999,950 would
  // round to 1000.0 KB and so becomes 1.0 MB. PB is not followed by a larger unit. The minus sign
  // is U+2212, not a hyphen.
  const Case cases[] = {
      {999, std::nullopt, "999 B"},
      {std::nullopt, 1000, "1.0 KB"},
      {1500, std::nullopt, "1.5 KB"},
      {999'949, std::nullopt, "999.9 KB"},
      {999'950, std::nullopt, "1.0 MB"},
      {1'000'000'000'000'000'000ull, std::nullopt, "1000.0 PB"},
      {5000, 3000, "5.0 KB \u2192 3.0 KB (\u22122.0 KB)"},
      {3000, 5000, "3.0 KB \u2192 5.0 KB (+2.0 KB)"},
      {42, 42, "42 B (same size)"},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(diff::size_change_text(c.old_size, c.new_size), c.text);
}

TEST(DiffUntrackedRecord, FromBytes) {
  auto empty = diff::untracked_file_diff("e.txt", "");
  EXPECT_EQ(empty.status, diff::FileStatus::added);
  EXPECT_TRUE(empty.untracked);
  EXPECT_TRUE(empty.hunks.empty());
  EXPECT_EQ(empty.additions, 0u);
  EXPECT_EQ(empty.old_path, std::nullopt);

  // The CR of the second line is not part of its text, and the final newline ends line three
  // instead of starting a fourth.
  auto three = diff::untracked_file_diff("t.txt", "a\nb\r\nc\n");
  ASSERT_EQ(three.hunks.size(), 1u);
  const auto& h = three.hunks[0];
  // An absent old side is 0,0, as in git's own "@@ -0,0 +1,3 @@".
  EXPECT_EQ(h.old_start, 0u);
  EXPECT_EQ(h.old_count, 0u);
  EXPECT_EQ(h.new_start, 1u);
  EXPECT_EQ(h.new_count, 3u);
  ASSERT_EQ(h.lines.size(), 3u);
  EXPECT_EQ(h.lines[1].text, "b");
  EXPECT_EQ(h.lines[2].new_no, 3u);
  EXPECT_EQ(h.lines[2].old_no, std::nullopt);
  EXPECT_FALSE(h.lines[2].no_newline);
  EXPECT_EQ(three.additions, 3u);

  auto open_end = diff::untracked_file_diff("o.txt", "x\ny");
  EXPECT_TRUE(open_end.hunks[0].lines.back().no_newline);
  EXPECT_EQ(open_end.hunks[0].lines.size(), 2u);

  // A lone 0xE9 is no UTF-8; the text gets U+00E9 encoded as two bytes, and the flag records the
  // conversion.
  auto latin = diff::untracked_file_diff("l.txt", "ok\nol\xe9\n");
  EXPECT_TRUE(latin.non_utf8);
  EXPECT_EQ(latin.hunks[0].lines[1].text, "ol\xc3\xa9");

  auto bin = diff::untracked_file_diff("b.png", "\x89PNG\r\n\x1a\n\0\0"s);
  EXPECT_TRUE(bin.binary);
  EXPECT_FALSE(bin.non_utf8);
  EXPECT_TRUE(bin.hunks.empty());
  EXPECT_EQ(bin.file_type->label, "PNG image");
  // Content goes before the name for untracked files.
  auto heic = diff::untracked_file_diff("photo.heic", "\0\0\0\x18" "ftypheic\0\0"s);
  // The extension alone gives "HEIC image", so this label can only come from the bytes.
  EXPECT_EQ(heic.file_type->label, "MP4 video");
}

class DiffClassify : public ::testing::Test {
 protected:
  void SetUp() override {
    t.write("page.pdf", "text\n");
    t.write("conv.pdf", "text\n");
    t.write("real.pdf", "text\n");
    t.write("pic.png", "text\n");
    t.write(".gitattributes", "conv.pdf diff=pdfconv\n");
    // The attribute only names a driver; this setting gives it a conversion command. With cat the
    // converted text equals the content.
    t.git({"config", "diff.pdfconv.textconv", "cat"});
    t.commit_all("one");
    // page.pdf and conv.pdf get the same bytes, so the driver is the only difference between them.
    // There is a PDF signature but no NUL.
    t.write("page.pdf", "%PDF-1.4\nstill text\n");
    t.write("conv.pdf", "%PDF-1.4\nstill text\n");
    t.write("real.pdf", "more text\n");
    t.write("pic.png", "\xe9t\xe9\n");
    t.commit_all("two");
    repo.emplace(testing_support::open_repo(t));
  }

  // The path must exist in `rev` and in its parent, as both ids are looked up. The type is taken
  // from the name alone.
  FileDiff record(const std::string& path, const std::string& rev = "HEAD") {
    FileDiff f;
    f.old_path = path;
    f.new_path = path;
    f.new_oid = t.rev(rev + ":" + path);
    f.old_oid = t.rev(rev + "~1:" + path);
    f.file_type = diff::file_type_by_extension(path);
    return f;
  }

  testing_support::TempRepo t;
  std::optional<git::Repo> repo;
};

TEST_F(DiffClassify, SecondLookAtTextRecords) {
  std::vector<FileDiff> files = {record("page.pdf"), record("conv.pdf"), record("real.pdf"), record("pic.png")};
  FileDiff latin = record("real.pdf");
  // Same content as the third record, which stays text, so the flag alone makes this one binary.
  latin.non_utf8 = true;
  FileDiff missing = record("real.pdf");
  missing.new_oid = "0123456789012345678901234567890123456789";
  FileDiff no_ids;
  no_ids.new_path = "x.png";
  files.push_back(latin);
  files.push_back(missing);
  files.push_back(no_ids);
  std::vector<FileDiff*> refs;
  // Pointers are taken only once the list is complete, since push_back may move the elements.
  for (auto& f : files) refs.push_back(&f);

  // With text conversion the driver keeps conv.pdf text.
  EXPECT_EQ(diff::classify_binary_files(*repo, false, refs, true),
            (std::vector<bool>{true, false, false, true, true, false, false}));
  // Without it, the same content is binary.
  EXPECT_EQ(diff::classify_binary_files(*repo, false, refs, false),
            (std::vector<bool>{true, true, false, true, true, false, false}));
  EXPECT_TRUE(diff::classify_binary_files(*repo, false, {}, true).empty());
}

TEST_F(DiffClassify, WorkTreeFilesAreRead) {
  t.write("page.pdf", "plain again\n");
  FileDiff f = record("page.pdf");
  FileDiff gone = record("real.pdf");
  gone.new_path = "deleted-from-disk.pdf";  // unreadable: counts as text
  std::vector<FileDiff*> refs = {&f, &gone};
  EXPECT_EQ(diff::classify_binary_files(*repo, true, refs, false), (std::vector<bool>{false, false}));
  // Now the ids decide and not the disk: page.pdf is judged by its committed bytes, and the second
  // record by those of real.pdf.
  EXPECT_EQ(diff::classify_binary_files(*repo, false, refs, false), (std::vector<bool>{true, false}));
}

TEST_F(DiffClassify, TypesBinaryRecordsByContent) {
  // This name has no extension, so only the content can type it; for other.pdf it is the reverse.
  t.write("blob", "\x89PNG\r\n\x1a\n\0"s);
  t.write("other.pdf", "\0\0nothing known"s);
  t.commit_all("three");
  auto make = [&](const std::string& path) {
    FileDiff f;
    f.binary = true;
    f.new_path = path;
    f.new_oid = t.rev("HEAD:" + path);
    return f;
  };
  std::vector<std::pair<std::size_t, FileDiff>> files;
  files.emplace_back(0, make("blob"));
  files.emplace_back(1, make("other.pdf"));
  FileDiff missing = make("blob");
  missing.new_oid = "0123456789012345678901234567890123456789";
  files.emplace_back(2, missing);
  diff::classify_binary_file(*repo, false, files);
  EXPECT_EQ(label_of(files[0].second.file_type), "PNG image");
  EXPECT_EQ(label_of(files[1].second.file_type), "PDF document");  // by its name
  EXPECT_EQ(label_of(files[2].second.file_type), "-");
  // From the work tree when the new side is there.
  t.write("blob", "GIF89a\0"s);
  // The id still names the committed PNG, so a GIF label shows that the file on disk was read.
  std::vector<std::pair<std::size_t, FileDiff>> wt;
  wt.emplace_back(0, make("blob"));
  diff::classify_binary_file(*repo, true, wt);
  EXPECT_EQ(label_of(wt[0].second.file_type), "GIF image");
}

}  // namespace
