// The JSON printer and records of the command handlers.
#include "cli/json_output.h"

#include <gtest/gtest.h>

#include "diff/load.h"
#include "target/resolve.h"
#include "testing/temp_repo.h"

namespace {

// An added, untracked file with one hunk whose single added line holds `text`. The path carries
// quotes, a backslash and a control byte, and the section has letters beyond ASCII, so a writer
// that escapes the line's text but not the other strings shows up as a byte difference.
diff::FileDiff file_with(std::string text) {
  diff::FileDiff f;
  f.new_path = "dir/\"quoted\"\\name\x01.txt";
  f.status = diff::FileStatus::added;
  f.untracked = true;
  f.new_mode = "100644";
  f.additions = 1;
  f.new_size = 12;
  diff::Hunk h;
  h.new_start = 1;
  h.new_count = 1;
  h.section = "fn \u00e9t\u00e9()";
  diff::DiffLine l;
  l.kind = diff::LineKind::add;
  l.new_no = 1;
  l.text = std::move(text);
  l.no_newline = true;
  h.lines.push_back(l);
  f.hunks.push_back(h);
  return f;
}

std::string dump(const cli::Json& j) { return j.dump(); }

// Compares whole texts, so the order of the keys is tested along with their presence; this works
// because Json is the ordered kind of nlohmann's value. The first record sets very little and the
// second nearly everything, which covers both sides of the optional keys.
TEST(DiffFileJson, PresenceRules) {
  diff::FileDiff added;
  added.status = diff::FileStatus::added;
  added.new_path = "a.txt";
  added.additions = 1;
  diff::Hunk h;
  h.old_start = 0;
  h.new_start = h.new_count = 1;
  // An added line has no old number: the nullopt must make old_no vanish from the text, whereas
  // the file's missing old_path stays as null.
  h.lines = {diff::DiffLine{diff::LineKind::add, std::nullopt, 1, "x", true}};
  added.hunks = {h};
  EXPECT_EQ(dump(cli::file_diff_json(added)),
            R"({"old_path":null,"new_path":"a.txt","status":"added","binary":false,"additions":1,"deletions":0,)"
            R"("hunks":[{"old_start":0,"old_count":0,"new_start":1,"new_count":1,"section":"","lines":[)"
            R"({"kind":"add","new_no":1,"text":"x","no_newline":true}]}]})");

  diff::FileDiff bin;
  bin.status = diff::FileStatus::renamed;
  bin.old_path = "a.png";
  bin.new_path = "b.png";
  bin.binary = bin.untracked = bin.non_utf8 = bin.too_large = bin.lfs = true;
  bin.old_mode = "100644";
  bin.new_mode = "100755";
  bin.similarity = 90;
  bin.old_oid = "o1";
  bin.new_oid = "o2";
  bin.old_size = 1;
  bin.new_size = 2;
  bin.file_type = diff::FileType{diff::FileKind::image, "PNG image"};
  EXPECT_EQ(dump(cli::file_diff_json(bin)),
            R"({"old_path":"a.png","new_path":"b.png","status":"renamed","binary":true,"untracked":true,)"
            R"("old_mode":"100644","new_mode":"100755","similarity":90,"additions":0,"deletions":0,"non_utf8":true,)"
            R"("old_oid":"o1","new_oid":"o2","old_size":1,"new_size":2,"file_type":{"kind":"image","label":"PNG image"},)"
            R"("too_large":true,"lfs":true,"hunks":[]})");
}

// The expected text isn't spelled out here: the value builder, whose output PresenceRules pins, is
// the measure for the direct writer. A key added to only one of the two fails here as soon as a
// record sets it.
TEST(DiffFilesText, SameBytesAsTheValueBuilder) {
  std::vector<diff::FileDiff> files = {
      file_with("tab\there \"q\" back\\slash \b\f\r\n \x1f \x7f caf\u00e9 \U0001F600 /"), file_with(""), {}};
  // Has old_path without new_path, the reverse of the two records before it, and no hunks.
  files[2].old_path = "gone.bin";
  files[2].status = diff::FileStatus::deleted;
  files[2].binary = true;
  files[2].similarity = 90;
  files[2].old_oid = "abc";
  files[2].old_size = 5;
  files[2].file_type = diff::FileType{diff::FileKind::image, "PNG image"};
  files[2].too_large = true;
  files[2].lfs = true;
  files[2].non_utf8 = true;

  // Real diffs too: a modification, an addition, a deletion, a rename.
  testing_support::TempRepo repo;
  repo.write("a.txt", "one\ntwo\nthree\n");
  repo.write("b.txt", "bee\n");
  repo.write("old.txt", "rename me please\nsecond line\n");
  repo.commit_all("init");
  // Changes the second line and also drops the last line feed, so the loaded diff brings a line
  // with no_newline set.
  repo.write("a.txt", "one\n2\nthree");
  repo.git({"rm", "-q", "b.txt"});
  repo.git({"mv", "old.txt", "new.txt"});
  repo.write("c.txt", "new\n");
  auto opened = git::Repo::open(repo.path());
  ASSERT_TRUE(opened.has_value());
  auto resolved = target::resolve(target::Target::worktree(), *opened);
  ASSERT_TRUE(resolved.has_value());
  diff::LoadParams params{*opened, resolved->old_side, resolved->new_side, 3, false, true, {}};
  ASSERT_TRUE(diff::load(params, [&](std::size_t, diff::FileDiff f) { files.push_back(std::move(f)); }));
  // Three records made by hand and at least one for each of the four changes above.
  ASSERT_GE(files.size(), 7u);

  std::string direct;
  cli::append_diff_files_text(direct, files);
  auto built = cli::json_text(cli::diff_files_json(files));
  ASSERT_TRUE(built.has_value());
  // json_text ends with a line feed and the direct writer doesn't, hence the one added here.
  EXPECT_EQ(direct + "\n", *built);
  std::string empty;
  cli::append_diff_files_text(empty, {});
  EXPECT_EQ(empty, "[]");
}

TEST(JsonText, CompactOneLineWithLowerCaseEscapes) {
  cli::Json v = cli::Json::object();
  // The control byte must become a six-character escape and the line feed its short form, while
  // the accented letter stays as its UTF-8 bytes.
  v["a"] = "x\x01y\n\u00e9";
  v["b"] = cli::Json::array();
  v["c"] = -5;
  auto text = cli::json_text(v);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "{\"a\":\"x\\u0001y\\n\u00e9\",\"b\":[],\"c\":-5}\n");
}

}  // namespace

namespace {

// A file of the given hunk sizes, each line distinct so a misplaced line shows.
diff::FileDiff file_of_hunks(const std::vector<std::size_t>& sizes) {
  diff::FileDiff f;
  f.old_path = "a.txt";
  f.new_path = "a.txt";
  // Runs on across the hunks and isn't reset: sizes 3, 0, 7 give hunks that start at 1, 4 and 4,
  // since an empty hunk uses up no number.
  std::uint32_t n = 1;
  for (std::size_t s : sizes) {
    diff::Hunk& h = f.hunks.emplace_back();
    h.old_start = h.new_start = n;
    h.old_count = h.new_count = static_cast<std::uint32_t>(s);
    h.section = "section " + std::to_string(n);
    for (std::size_t i = 0; i < s; ++i, ++n) {
      diff::DiffLine& l = h.lines.emplace_back();
      // i starts again with each hunk, so a hunk opens with an added line, then a removed one,
      // then context. The numbers set below follow the kind, and context lines get both.
      l.kind = i % 3 == 0 ? diff::LineKind::add : i % 3 == 1 ? diff::LineKind::del : diff::LineKind::context;
      if (l.kind != diff::LineKind::add) l.old_no = n;
      if (l.kind != diff::LineKind::del) l.new_no = n;
      l.text = "line \"" + std::to_string(n) + "\"\t";
    }
    // back() on an empty vector is undefined, and some cases have hunks without lines.
    if (!h.lines.empty()) h.lines.back().no_newline = true;
  }
  return f;
}

TEST(DiffFilePieces, JoinedPiecesAreTheWholeRecord) {
  struct Case {
    std::vector<std::size_t> hunks;
    std::size_t piece_lines;
  };
  const std::vector<Case> cases = {
      {{}, 1},                    // no hunks at all
      {{0}, 1},                   // a hunk without lines
      {{10}, 1},                  // every line its own piece (as far as workers go)
      {{5000}, 1000},             // one long hunk cut inside
      {{3, 0, 7, 0, 0, 12}, 2},   // empty hunks between and at cuts
      {{1, 1, 1, 1, 1, 1, 1}, 1}, // cuts falling on hunk starts
      {{4000, 1, 4000}, 500},
      {{100}, 1000},              // fewer lines than a piece: one piece
  };
  for (const Case& c : cases) {
    const diff::FileDiff f = file_of_hunks(c.hunks);
    std::string whole;
    cli::append_diff_file_text(whole, f);
    // The pieces are appended, so an entry already there must survive; the join below starts at
    // index 1 to leave it out.
    std::vector<std::string> pieces{"prefix"};
    cli::append_diff_file_pieces(pieces, f, c.piece_lines);
    // The prefix and at least one piece, even for a file without hunks.
    ASSERT_GE(pieces.size(), 2u);
    EXPECT_EQ(pieces.front(), "prefix");
    std::string joined;
    for (std::size_t i = 1; i < pieces.size(); ++i) joined += pieces[i];
    EXPECT_EQ(joined, whole) << "hunks " << c.hunks.size() << ", piece lines " << c.piece_lines;
    // And the record is the one the value builder makes.
    auto built = cli::json_text(cli::file_diff_json(f));
    ASSERT_TRUE(built.has_value());
    EXPECT_EQ(joined + "\n", *built);
  }
}

}  // namespace
