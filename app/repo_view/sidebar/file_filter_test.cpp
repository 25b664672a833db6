// The Files pane's rows: the filter's words, Unicode lower-casing, headings of
// the uncommitted changes' groups, and the badges' counts.

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "repo_view/sidebar/commit.h"
#include "repo_view/sidebar/file_filter.h"

namespace {

using model::DiffSource;
using sidebar::FileRow;

// The key copies the path, so the path has to be set first; two entries for the same path in
// different groups therefore share a key as well.
model::FileModelPtr file(std::string path, DiffSource source = DiffSource::none(), std::uint32_t add = 0,
                         std::uint32_t del = 0) {
  auto f = std::make_shared<model::FileModel>();
  f->path = model::SharedText(std::move(path));
  f->key = f->path;
  f->source = source;
  f->additions = add;
  f->deletions = del;
  return f;
}

// No commit list is set here, so the result is a plain diff model; the worktree flag is what lets
// headings appear. The model is returned non-const so that a test can still add commits before
// asking for rows.
std::shared_ptr<model::DiffModel> model_of(std::vector<model::FileModelPtr> files, bool worktree = false) {
  auto m = std::make_shared<model::DiffModel>();
  m->files = std::move(files);
  m->worktree_target = worktree;
  return m;
}

// Flattens the rows to strings so that a single comparison checks kind, order and target together.
// A heading gets a "#" in front, so a staged group reads "#Staged" and can't be confused with a
// path.
std::vector<std::string> kept(const model::DiffModel& m, std::string_view query) {
  std::vector<std::string> out;
  for (const FileRow& r : sidebar::filter_file_rows(m, query)) {
    if (r.kind == FileRow::Kind::Heading)
      out.push_back("#" + r.group.debug_text());
    else
      out.push_back(m.files[r.file]->path.str());
  }
  return out;
}

TEST(FilesFilter, WordsAreContiguousSubstringsInAnyOrderWithUnicodeLowerCase) {
  struct Case {
    std::string query;
    std::vector<std::string> paths;
    std::vector<std::string> expect;
  };
  const std::vector<Case> cases = {
      {"", {"a.txt", "b/c.txt"}, {"a.txt", "b/c.txt"}},
      {" \t\u3000 ", {"a.txt", "b/c.txt"}, {"a.txt", "b/c.txt"}},
      {"src TEST", {"src/tests/a.txt", "Test/src.md", "src/lib.txt"}, {"src/tests/a.txt", "Test/src.md"}},
      {"ss", {"class.txt", "cls.txt"}, {"class.txt"}},
      {"\u00c9COLE", {"docs/\u00e9cole.md", "docs/ecole.md"}, {"docs/\u00e9cole.md"}},
      {"stra\u00dfe", {"STRASSE/x"}, {}},
      {"STRASSE", {"Stra\u00dfe.txt"}, {}},
      {"a\u00a0b", {"a/b", "b/x"}, {"a/b"}},
      {"tx tx", {"a.txt"}, {"a.txt"}},
      {"b/c", {"a.txt", "b/c.txt"}, {"b/c.txt"}},
      {"\u0130", {"\u0130stanbul", "istanbul"}, {"\u0130stanbul"}},
      // A capital sigma is final before "/", but not before ".txt": the full
      // stop is case-ignorable and a cased letter follows it.
      {"\u03bf\u03b4\u03bf\u03c2", {"\u039f\u0394\u039f\u03a3/a.txt", "\u039f\u03a3\u039f"}, {"\u039f\u0394\u039f\u03a3/a.txt"}},
      {"\u03bf\u03b4\u03bf\u03c3", {"\u039f\u0394\u039f\u03a3.txt", "\u039f\u0394\u039f\u03a3/a.txt"}, {"\u039f\u0394\u039f\u03a3.txt"}},
      {"\u03a3\u039f", {"\u039f\u03a3\u039f"}, {"\u039f\u03a3\u039f"}},
      {"\u00e9t\u00e9", {"\u00c9T\u00c9/a", "ete/b"}, {"\u00c9T\u00c9/a"}},
  };
  for (const Case& c : cases) {
    std::vector<model::FileModelPtr> files;
    for (const auto& p : c.paths) files.push_back(file(p));
    // The model is built without the worktree flag, so the expected lists hold paths alone.
    EXPECT_EQ(kept(*model_of(files), c.query), c.expect) << "query '" << c.query << "'";
  }
}

// The lower case of a whole text as ICU maps it, context and all.
std::string icu_lower(const std::string& text) {
  // The text is mapped in one call because a capital sigma's lower case depends on its neighbours;
  // going character by character would lose that. The root locale keeps the result independent of
  // the machine's language, where Turkish rules would map "I" differently.
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

TEST(FilesFilter, LowerCaseIsTheWholeTextsFullLowerCase) {
  // ASCII throughout, ASCII before and after other letters, a capital sigma
  // after an ASCII start (its form depends on the letters before it).
  for (const std::string text : {"", "README.md", "Src/Main.CPP", "DOCS/\u00c9cole/Read.ME", "ab\u00c9",
                                 "\u00c9ab", "AB/\u039f\u03a3", "AB/\u039f\u03a3.TXT", "X\u03a3", "\u0130I",
                                 "A\u00df/STRASSE"})
    EXPECT_EQ(sidebar::lower(text), icu_lower(text)) << text;
}

TEST(FilesFilter, AWalkOverManyFilesKeepsExactlyThePathsEveryWordIsIn) {
  // More files than the walk looks ahead, with mixed scripts and groups.
  std::vector<model::FileModelPtr> files;
  const char* parts[] = {"Src", "docs/\u00c9cole", "ODO\u03a3", "lib", "T\u00c9ST"};
  for (int i = 0; i < 300; ++i)
    files.push_back(file(std::string(parts[i % 5]) + "/Item" + std::to_string(i) + (i % 3 ? ".cpp" : ".H"),
                         i % 7 < 3 ? DiffSource::staged() : DiffSource::unstaged()));
  auto m = model_of(files, true);
  for (const std::string query : {"", "src", "\u00e9cole item1", "item2 .h", "odo\u03c2/", "t\u00e9st 9", "zzz"}) {
    // The words come from filter_words itself, so this test checks the walk and the headings, not
    // the splitting. The paths are lower-cased by ICU instead, independently of sidebar::lower.
    std::vector<std::string> words;
    for (const auto& w : sidebar::filter_words(query)) words.push_back(w);
    std::vector<std::string> expect;
    // Holds the group of the last kept file, and starts empty so that the first kept file gets a
    // heading whatever its group. Dropped files don't touch it: for "src", files 30 and 35 are
    // both staged and the unstaged 31 to 34 between them are dropped, so 35 gets no second
    // heading.
    std::optional<DiffSource> last;
    for (const auto& f : files) {
      const std::string low = icu_lower(f->path.str());
      bool all = true;
      for (const auto& w : words) all = all && low.find(w) != std::string::npos;
      if (!all) continue;
      if (!last || *last != f->source) expect.push_back("#" + f->source.debug_text());
      last = f->source;
      expect.push_back(f->path.str());
    }
    EXPECT_EQ(kept(*m, query), expect) << "query '" << query << "'";
  }
}

TEST(FilesFilter, HeadingsForEachRunOfAGroupOnlyInTheUncommittedView) {
  auto grouped = model_of({file("a.txt", DiffSource::none()), file("b.txt", DiffSource::staged()),
                           file("c.txt", DiffSource::staged()), file("b.txt", DiffSource::unstaged())},
                          true);
  EXPECT_EQ(kept(*grouped, ""), (std::vector<std::string>{"#None", "a.txt", "#Staged", "b.txt", "c.txt", "#Unstaged",
                                                          "b.txt"}));
  // A heading depends on the files kept, not on the groups in the model: with one staged file
  // left, the None and Unstaged headings go too.
  EXPECT_EQ(kept(*grouped, "c.txt"), (std::vector<std::string>{"#Staged", "c.txt"}));
  EXPECT_EQ(kept(*grouped, "zzz"), std::vector<std::string>{});

  // Not adjacent: a heading for each run.
  auto runs = model_of({file("a", DiffSource::staged()), file("b", DiffSource::unstaged()), file("c", DiffSource::staged())},
                       true);
  EXPECT_EQ(kept(*runs, ""), (std::vector<std::string>{"#Staged", "a", "#Unstaged", "b", "#Staged", "c"}));

  // Other views list the same files without headings; so does a history.
  auto flat = model_of({file("a", DiffSource::staged()), file("b", DiffSource::unstaged())}, false);
  EXPECT_EQ(kept(*flat, ""), (std::vector<std::string>{"a", "b"}));
  auto history = model_of({file("a", DiffSource::working()), file("a", DiffSource::commit(0)),
                           file("a", DiffSource::commit(1))},
                          true);
  // Even an empty commit list makes the model a history, which outranks the worktree flag set
  // above.
  history->commits = std::make_shared<const model::CommitList>();
  EXPECT_EQ(kept(*history, ""), (std::vector<std::string>{"a", "a", "a"}));
}

// Groups are compared with their payload, not by tag alone: Commit(0) and Commit(1) share a tag,
// yet the change between them starts a new heading.
TEST(FilesFilter, CommitGroupsWithOtherPayloadsGetTheirOwnHeading) {
  auto m = model_of({file("a", DiffSource::commit(0)), file("b", DiffSource::commit(0)), file("c", DiffSource::commit(1))},
                    true);
  EXPECT_EQ(kept(*m, ""), (std::vector<std::string>{"#Commit(0)", "a", "b", "#Commit(1)", "c"}));
}

TEST(FilesBadges, DistinctPathsOncePerModelAndOpenCommentsWithoutThePlaceholder) {
  auto m = model_of({file("a.txt", DiffSource::staged()), file("a.txt", DiffSource::unstaged()), file("b.txt")}, true);
  EXPECT_EQ(sidebar::distinct_paths(m), 2u);
  // A second model at another address is counted on its own.
  auto other = model_of({file("x")});
  EXPECT_EQ(sidebar::distinct_paths(other), 1u);
  // Asking for the first model again after another one checks that a kept count is matched to its
  // model and is not just the latest answer.
  EXPECT_EQ(sidebar::distinct_paths(m), 2u);

  // Of the four, "c1" and "c4" are open, "c2" is resolved and "+draft" is the placeholder, so the
  // badge shows 2. The per-file counts come to 1, 0, 0, because "c4" has no file to be counted
  // under.
  std::vector<model::PlacedComment> comments(4);
  comments[0].file = 0;
  comments[0].comment.id = "c1";
  comments[1].file = 2;
  comments[1].comment.id = "c2";
  comments[1].comment.status = review::Status::Resolved;
  comments[2].file = 2;
  comments[2].comment.id = "+draft";
  comments[3].file = std::nullopt;  // not in the diff
  comments[3].comment.id = "c4";
  EXPECT_EQ(sidebar::open_comment_badge(comments), 2u);
  EXPECT_EQ(sidebar::open_comment_counts(3, comments), (std::vector<std::uint32_t>{1, 0, 0}));

  auto totals = sidebar::line_totals(*model_of({file("a", {}, 1000, 0), file("b", {}, 234, 0)}));
  EXPECT_EQ(totals.additions, 1234u);
  EXPECT_EQ(totals.deletions, 0u);
}

TEST(FilesBadges, RowsAndTotalsOncePerModelAndQuery) {
  std::shared_ptr<const model::DiffModel> m =
      model_of({file("a.txt", DiffSource::staged(), 3, 1), file("b/c.txt", DiffSource::unstaged(), 2, 0)}, true);
  auto all = sidebar::model_file_rows(m, "");
  EXPECT_EQ(*all, sidebar::filter_file_rows(*m, ""));
  // Compares the shared pointers, not the rows, so an equal but rebuilt list would fail.
  EXPECT_EQ(sidebar::model_file_rows(m, ""), all) << "the same query reuses the rows";
  // A new query replaces the kept rows, while the caller's pointer keeps the earlier list alive
  // and unchanged. "C.T" is matched as "c.t", which is in "b/c.txt" but not in "a.txt".
  auto c = sidebar::model_file_rows(m, "C.T");
  EXPECT_EQ(*c, sidebar::filter_file_rows(*m, "C.T"));
  EXPECT_EQ(*all, sidebar::filter_file_rows(*m, "")) << "rows handed out stay as they were";
  EXPECT_EQ(*sidebar::model_file_rows(m, ""), *all);
  // Another model at another address has rows and totals of its own.
  std::shared_ptr<const model::DiffModel> other = model_of({file("x", {}, 7, 5)});
  EXPECT_EQ(sidebar::model_file_rows(other, "")->size(), 1u);
  EXPECT_EQ(sidebar::model_line_totals(m).additions, 5u);
  // The numbers tell the models apart: totals left over from the first model would give 1 deletion
  // here, not 5.
  EXPECT_EQ(sidebar::model_line_totals(other).deletions, 5u);
  // Without a model the result is still a valid pointer to an empty list, so callers can
  // dereference it.
  EXPECT_TRUE(sidebar::model_file_rows(nullptr, "")->empty());
}

TEST(CommitMessage, AssemblyAndSplitting) {
  struct Case {
    std::string summary, description, message;
  };
  // The summary is trimmed and joined to the body by one blank line, however many line breaks the
  // description starts with. Indentation and trailing line breaks inside the body survive, and a
  // blank description adds nothing, not even the separator.
  const std::vector<Case> cases = {
      {"  word  ", "", "word"},
      {"Fix it", "   \n  ", "Fix it"},
      {"Fix it", "\n\nBody line\n  kept  \n", "Fix it\n\nBody line\n  kept  \n"},
      {"Fix it", "Body", "Fix it\n\nBody"},
      {"   ", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(sidebar::assemble_message(c.summary, c.description), c.message);
  EXPECT_EQ(sidebar::split_message("Subject"), (std::pair<std::string, std::string>{"Subject", ""}));
  // Blank lines right after the subject are dropped, those further down the body are kept.
  EXPECT_EQ(sidebar::split_message("Subject\n\n\nBody\n\nmore"),
            (std::pair<std::string, std::string>{"Subject", "Body\n\nmore"}));
}

TEST(CommitMessage, LengthHintsCountCharacters) {
  EXPECT_EQ(sidebar::summary_hint(std::string(50, 'a')), std::nullopt);
  EXPECT_EQ(sidebar::summary_hint(std::string(51, 'a')), 51u);
  std::string accented;
  for (int i = 0; i < 51; ++i) accented += "\u00e9";
  EXPECT_EQ(sidebar::summary_hint(accented), 51u);
  std::string fifty;
  for (int i = 0; i < 50; ++i) fifty += "\u00e9";
  EXPECT_EQ(sidebar::summary_hint(fifty), std::nullopt);

  const std::string l72(72, 'x'), l73(73, 'x');
  EXPECT_EQ(sidebar::body_hint(""), std::nullopt);
  EXPECT_EQ(sidebar::body_hint(l72 + "\n" + l72), std::nullopt);
  EXPECT_EQ(sidebar::body_hint("a\nb\n" + l73 + "\nc\n" + l73 + "x"), 3u);
  // The carriage return of a Windows line ending is not counted, or this line of 72 would come to
  // 73.
  EXPECT_EQ(sidebar::body_hint(l72 + "\r\n"), std::nullopt);
}

}  // namespace
