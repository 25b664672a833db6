/*
 * Checks file histories against git itself in temporary repositories. oracle cuts git's own log
 * into commits, render_hunks writes parsed hunks back as text, and expect_matches_git compares the
 * two commit by commit. RenamedFile supplies a history with a rename, a merge, a mode change and a
 * missing final line feed, built anew for each test that uses it. Other cases cover limits,
 * revisions, literal paths, binary files, the second run after a failure and git settings that
 * would otherwise change the log. Two small cases call push_file_entry and needs_type_detection
 * directly, without a repository.
 */
#include "history/file_history.h"

#include <filesystem>
#include <map>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "git/repo.h"
#include "testing/fixtures.h"
#include "testing/temp_repo.h"

namespace fs = std::filesystem;
using diff::FileDiff;
using diff::FileStatus;
using history::HistoryOptions;
using testing_support::TempRepo;

namespace {

using testing_support::open_repo;

// A final line feed ends the last line and opens no empty one: "a\n\nb\n" gives "a", "" and "b".
// Empty text gives no lines.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

std::string numbered(const std::string& stem, int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += fmt::format("{} line {}\n", stem, i);
  return s;
}

// The hunk lines of a file patch written back the way git prints them.
std::vector<std::string> render_hunks(const FileDiff& f) {
  std::vector<std::string> out;
  // git leaves out a count of 1 but prints a count of 0, as in "@@ -0,0 +1 @@"; the text must
  // follow that rule to compare equal.
  auto range = [](std::uint32_t start, std::uint32_t count) {
    return count == 1 ? fmt::format("{}", start) : fmt::format("{},{}", start, count);
  };
  for (const auto& h : f.hunks) {
    std::string head = fmt::format("@@ -{} +{} @@", range(h.old_start, h.old_count), range(h.new_start, h.new_count));
    if (!h.section.empty()) head += " " + h.section;
    out.push_back(head);
    for (const auto& l : h.lines) {
      const char mark = l.kind == diff::LineKind::add ? '+' : l.kind == diff::LineKind::del ? '-' : ' ';
      out.push_back(mark + l.text);
      if (l.no_newline) out.push_back("\\ No newline at end of file");
    }
  }
  return out;
}

struct OracleCommit {
  std::string id;
  std::vector<std::string> hunk_lines;  // "@@", " ", "+", "-" and "\" lines, as git printed them
  // Set once a "diff --git" line is met, so a bare mode change counts as a patch although it has
  // no hunk lines.
  bool has_patch = false;
};

// git's own log of the file with patches, cut into commits.
std::vector<OracleCommit> oracle(const TempRepo& t, const std::string& path, std::vector<std::string> extra = {}) {
  // The extra options go in before the "--", where git still reads options. No limit is set, so
  // the result is the whole history, and callers must ask file_history for at least as many
  // entries.
  std::vector<std::string> args{"log", "--follow", "--no-merges", "-p", "--full-index", "--format=%x1e%H"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.insert(args.end(), {"--", path});
  std::vector<OracleCommit> out;
  bool in_hunks = false;
  for (const std::string& l : split_lines(t.git(args))) {
    if (!l.empty() && l[0] == '\x1e') {
      out.push_back({l.substr(1), {}});
      in_hunks = false;
      continue;
    }
    // The "---" and "+++" header lines also begin with a hunk mark, so marks count only after an
    // "@@" line and until the next file or commit. Lines inside a hunk carry a mark in front, so
    // content that reads "diff --git" can't be mistaken for a header.
    if (l.starts_with("@@")) in_hunks = true;
    if (l.starts_with("diff --git")) {
      in_hunks = false;
      out.back().has_patch = true;
    }
    if (in_hunks && !l.empty() && (l[0] == '@' || l[0] == ' ' || l[0] == '+' || l[0] == '-' || l[0] == '\\'))
      out.back().hunk_lines.push_back(l);
  }
  // A commit whose patch git left empty (white space ignored) lists nothing.
  std::erase_if(out, [](const OracleCommit& c) { return !c.has_patch; });
  return out;
}

// A failed ASSERT here leaves this helper but not the test that called it. The size check has to
// come first, because the loop indexes both lists by the same position.
void expect_matches_git(const TempRepo& t, const history::HistoryList& list, const std::string& path,
                        std::vector<std::string> extra = {}) {
  auto want = oracle(t, path, extra);
  ASSERT_EQ(list.entries.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto& e = list.entries[i];
    EXPECT_EQ(e.commit.id, want[i].id);
    std::vector<std::string> got;
    for (const FileDiff& f : e.files) {
      auto r = render_hunks(f);
      got.insert(got.end(), r.begin(), r.end());
    }
    EXPECT_EQ(got, want[i].hunk_lines) << "commit " << i << " " << e.commit.subject;
  }
}

// notes.txt is written, edited, renamed into guide/, edited on a side branch
// that is merged, made executable, and left without a final line feed.
struct RenamedFile {
  TempRepo t;
  // Commit ids by step name. The commit "main edit" is made but not kept here, as no test asks for
  // it.
  std::map<std::string, std::string> ids;
  RenamedFile() {
    t.write("notes.txt", numbered("first", 1, 30));
    t.write("other.txt", "x\n");
    ids["add"] = t.commit_all("add notes");
    t.write("notes.txt", numbered("first", 1, 10) + "changed\n" + numbered("first", 12, 30));
    ids["edit"] = t.commit_all("edit notes");
    t.write("other.txt", "y\n");
    ids["unrelated"] = t.commit_all("unrelated");
    t.git({"mv", "notes.txt", "guide.txt"});
    // Only the last of the 30 lines changes along with the name, which leaves the two files
    // similar enough for git to see a rename.
    t.write("guide.txt", numbered("first", 1, 10) + "changed\n" + numbered("first", 12, 29) + "renamed\n");
    ids["rename"] = t.commit_all("rename to guide");
    t.git({"switch", "-q", "-c", "side"});
    t.write("guide.txt", "top\n" + t.read("guide.txt"));
    ids["side"] = t.commit_all("side edit");
    t.git({"switch", "-q", "main"});
    // main moves on in a file of its own, so the two branches really diverge and the merge has no
    // conflict.
    t.write("other.txt", "z\n");
    t.commit_all("main edit");
    t.git({"merge", "-q", "--no-ff", "-m", "merge side", "side"});
    // git made the merge commit itself, so its id is read from HEAD instead of coming from
    // commit_all.
    ids["merge"] = t.rev("HEAD");
    fs::permissions(t.path() / "guide.txt", fs::perms::owner_exec, fs::perm_options::add);
    ids["mode"] = t.commit_all("make executable");
    std::string text = t.read("guide.txt");
    // Drops just the final line feed; the last line's text, "renamed", stays the same.
    text.pop_back();
    t.write("guide.txt", text);
    ids["tail"] = t.commit_all("no final newline");
  }
};

TEST(FileHistory, FollowsRenamesAndMatchesGitsPatches) {
  RenamedFile h;
  auto repo = open_repo(h.t);
  HistoryOptions opt;
  opt.limit = 200;
  auto list = history::file_history(repo, "guide.txt", opt);
  ASSERT_TRUE(list) << list.error().to_string();
  EXPECT_FALSE(list->more);
  expect_matches_git(h.t, *list, "guide.txt");

  std::vector<std::string> subjects;
  for (const auto& e : list->entries) subjects.push_back(e.commit.subject);
  // Nine commits exist and six are listed: "unrelated" and "main edit" touch only other.txt, and
  // the merge is left out by --no-merges.
  EXPECT_EQ(subjects, (std::vector<std::string>{"no final newline", "make executable", "side edit", "rename to guide",
                                                "edit notes", "add notes"}));
  for (const auto& e : list->entries) {
    ASSERT_EQ(e.files.size(), 1u);
    EXPECT_NE(e.commit.id, h.ids["merge"]);
  }
  const auto& entries = list->entries;
  EXPECT_TRUE(entries[0].files[0].hunks.back().lines.back().no_newline);

  // The executable bit alone changed, so the entry has a status and two modes but no hunks.
  const FileDiff& mode = entries[1].files[0];
  EXPECT_EQ(mode.status, FileStatus::mode_changed);
  EXPECT_EQ(mode.old_mode, "100644");
  EXPECT_EQ(mode.new_mode, "100755");
  EXPECT_TRUE(mode.hunks.empty());

  const FileDiff& ren = entries[3].files[0];
  EXPECT_EQ(ren.status, FileStatus::renamed);
  EXPECT_EQ(ren.old_path, "notes.txt");
  EXPECT_EQ(ren.new_path, "guide.txt");
  ASSERT_TRUE(ren.similarity);
  EXPECT_GT(*ren.similarity, 80u);
  // Older commits name the file as it was then.
  EXPECT_EQ(entries[4].files[0].new_path, "notes.txt");
  const FileDiff& added = entries[5].files[0];
  EXPECT_EQ(added.status, FileStatus::added);
  EXPECT_FALSE(added.old_path);
  EXPECT_EQ(added.additions, 30u);
  EXPECT_EQ(added.new_oid, h.t.rev(h.ids["add"] + ":notes.txt"));

  // The parent is the real one in the repository, even though "unrelated" has no entry in this
  // list.
  EXPECT_EQ(entries[3].commit.parents, (std::vector<std::string>{h.ids["unrelated"]}));
  EXPECT_TRUE(entries[5].commit.parents.empty());
  EXPECT_EQ(entries[5].commit.author_name, "Test Author");
}

TEST(FileHistory, ContextAndWhiteSpaceOptions) {
  RenamedFile h;
  auto repo = open_repo(h.t);
  HistoryOptions opt;
  opt.limit = 50;
  opt.context = 0;
  opt.ignore_whitespace = true;
  const auto args = history::file_history_args("guide.txt", opt);
  ASSERT_GE(args.size(), 13u);
  // Ten fixed arguments take positions 0 to 9, so the context option is at 10. "-w" is added only
  // when asked for and moves --max-count from 11 to 12; the limit of 50 is requested as 51.
  EXPECT_EQ(args[10], "-U0");
  EXPECT_EQ(args[11], "-w");
  EXPECT_EQ(args[12], "--max-count=51");
  auto list = history::file_history(repo, "guide.txt", opt);
  ASSERT_TRUE(list) << list.error().to_string();
  // The oracle gets the same context and white space options, or the hunks would be cut
  // differently.
  expect_matches_git(h.t, *list, "guide.txt", {"-U0", "-w"});

  opt.context = 7;
  opt.ignore_whitespace = false;
  list = history::file_history(repo, "guide.txt", opt);
  ASSERT_TRUE(list);
  expect_matches_git(h.t, *list, "guide.txt", {"-U7"});
}

TEST(FileHistory, LimitsAndMore) {
  RenamedFile h;  // six commits touch guide.txt
  auto repo = open_repo(h.t);
  struct Case {
    std::uint64_t limit;
    std::size_t entries;
    // A limit of 5 requests six commits and gets them, so more is true. A limit of 6 requests
    // seven, gets six, and more is false. 0 behaves as 1, and UINT64_MAX is clamped instead of
    // wrapping round to a tiny count.
    bool more;
  } cases[] = {{0, 1, true}, {1, 1, true}, {5, 5, true}, {6, 6, false}, {7, 6, false}, {UINT64_MAX, 6, false}};
  for (const Case& c : cases) {
    HistoryOptions opt;
    opt.limit = c.limit;
    auto list = history::file_history(repo, "guide.txt", opt);
    ASSERT_TRUE(list) << c.limit << ": " << list.error().to_string();
    EXPECT_EQ(list->entries.size(), c.entries) << c.limit;
    EXPECT_EQ(list->more, c.more) << c.limit;
  }
  // Default options have a limit of 0, which counts as 1 and is requested as 2.
  EXPECT_EQ(history::file_history_args("x", HistoryOptions{})[11], "--max-count=2");
}

TEST(FileHistory, RevisionsAndStagedRenames) {
  RenamedFile h;
  auto repo = open_repo(h.t);
  HistoryOptions opt;
  opt.limit = 100;
  // At this commit the file was still called notes.txt, and just the edit and the commit that
  // added it are reachable from there.
  auto from_side = history::file_history(repo, "notes.txt", HistoryOptions{h.ids["edit"], 100, 3, false});
  ASSERT_TRUE(from_side) << from_side.error().to_string();
  ASSERT_EQ(from_side->entries.size(), 2u);
  EXPECT_EQ(from_side->entries[0].commit.id, h.ids["edit"]);

  // A rename staged but not committed: without a revision the old path's history is read.
  h.t.git({"mv", "guide.txt", "manual.txt"});
  auto staged = history::file_history(repo, "manual.txt", opt);
  ASSERT_TRUE(staged) << staged.error().to_string();
  EXPECT_EQ(staged->entries.size(), 6u);
  // An explicit revision turns the staged rename lookup off, even when it is HEAD. No commit holds
  // manual.txt, and git reports that as an empty log, not as a failure.
  auto given = history::file_history(repo, "manual.txt", HistoryOptions{"HEAD", 100, 3, false});
  ASSERT_TRUE(given) << given.error().to_string();
  EXPECT_TRUE(given->entries.empty());
  EXPECT_FALSE(given->more);
}

TEST(FileHistory, PathsAreLiteral) {
  TempRepo t;
  t.write("a*b.txt", "star\n");
  t.write("axb.txt", "x\n");
  t.write(":colon.txt", "c\n");
  t.commit_all("add");
  // This commit would join the history of "a*b.txt" if the star were a wildcard, since "axb.txt"
  // matches that pattern.
  t.write("axb.txt", "x2\n");
  t.commit_all("only axb");
  t.write("a*b.txt", "star2\n");
  t.write(":colon.txt", "c2\n");
  t.commit_all("star and colon");
  auto repo = open_repo(t);
  HistoryOptions opt;
  opt.limit = 10;
  auto star = history::file_history(repo, "a*b.txt", opt);
  ASSERT_TRUE(star) << star.error().to_string();
  ASSERT_EQ(star->entries.size(), 2u);
  EXPECT_EQ(star->entries[0].commit.subject, "star and colon");
  EXPECT_EQ(star->entries[1].commit.subject, "add");
  // Taken as pathspec magic, the leading colon would not be part of the name and the file would
  // not be found.
  auto colon = history::file_history(repo, ":colon.txt", opt);
  ASSERT_TRUE(colon) << colon.error().to_string();
  ASSERT_EQ(colon->entries.size(), 2u);
  EXPECT_EQ(colon->entries[0].files[0].new_path, ":colon.txt");
}

TEST(FileHistory, EmptyRepositoryGivesAnEmptyList) {
  TempRepo t;
  auto repo = open_repo(t);
  HistoryOptions opt;
  opt.limit = 10;
  // HEAD has no commit here, so file_history returns before it runs the log, which would fail.
  auto list = history::file_history(repo, "anything.txt", opt);
  ASSERT_TRUE(list) << list.error().to_string();
  EXPECT_TRUE(list->entries.empty());
  EXPECT_FALSE(list->more);
}

TEST(FileHistory, BinaryFilesAreRefined) {
  TempRepo t;
  // Text patches forced for .pdf files whose content holds NUL bytes.
  t.write(".gitattributes", "*.pdf diff\n");
  // The length is passed because a constructor without it would stop at the first NUL. The 19
  // bytes take in the literal's closing NUL as well. Both versions have the same size, which lets
  // the loop below compare both entries with pdf1.size().
  const std::string pdf1 = std::string("%PDF-1.4\nline\0one\n", 19), pdf2 = std::string("%PDF-1.4\nline\0two\n", 19);
  t.write("doc.pdf", pdf1);
  const std::string png1 = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), png2 = png1 + std::string(100, '\0');
  t.write("picture", png1);
  t.commit_all("add");
  t.write("doc.pdf", pdf2);
  t.write("picture", png2);
  t.commit_all("change");
  auto repo = open_repo(t);
  HistoryOptions opt;
  opt.limit = 10;

  auto pdf = history::file_history(repo, "doc.pdf", opt);
  ASSERT_TRUE(pdf) << pdf.error().to_string();
  ASSERT_EQ(pdf->entries.size(), 2u);
  // The attribute makes git print text patches, so the files arrive with hunks and a type known
  // from the extension. The content check then makes them binary, which clears the hunks and the
  // line counts.
  for (const auto& e : pdf->entries) {
    const FileDiff& f = e.files[0];
    EXPECT_TRUE(f.binary);
    EXPECT_TRUE(f.hunks.empty());
    EXPECT_EQ(f.additions + f.deletions, 0u);
    ASSERT_TRUE(f.file_type);
    EXPECT_EQ(f.file_type->kind, diff::FileKind::pdf);
    EXPECT_EQ(f.new_size, pdf1.size());
  }
  EXPECT_FALSE(pdf->entries[1].files[0].old_size);  // added: no old side

  // The name has no extension, so the type can come only from the content check. The sizes are 16
  // bytes before the change and 116 after it.
  auto png = history::file_history(repo, "picture", opt);
  ASSERT_TRUE(png) << png.error().to_string();
  ASSERT_EQ(png->entries.size(), 2u);
  const FileDiff& f = png->entries[0].files[0];
  EXPECT_TRUE(f.binary);
  ASSERT_TRUE(f.file_type) << "typed from its content";
  EXPECT_EQ(f.file_type->kind, diff::FileKind::image);
  EXPECT_EQ(f.old_size, png1.size());
  EXPECT_EQ(f.new_size, png2.size());

  // With a text-conversion driver the text patch stays.
  t.write(".gitattributes", "*.pdf diff=astext\n");
  // "cat" prints the file unchanged, so the conversion succeeds on the first run and that run's
  // textconv flag is true. The attribute needs no commit, because git reads it from the work tree.
  t.git({"config", "diff.astext.textconv", "cat"});
  auto conv = history::file_history(repo, "doc.pdf", opt);
  ASSERT_TRUE(conv) << conv.error().to_string();
  ASSERT_EQ(conv->entries.size(), 2u);
  EXPECT_FALSE(conv->entries[0].files[0].binary);
  EXPECT_FALSE(conv->entries[0].files[0].hunks.empty());
}

TEST(FileHistory, FailingTextConversionIsRetriedWithout) {
  RenamedFile h;
  h.t.write(".git/info/attributes", "*.txt diff=broken\n");
  // The command "false" exits with an error, so the first run fails and the list has to come from
  // the second.
  h.t.git({"config", "diff.broken.textconv", "false"});
  auto repo = open_repo(h.t);
  HistoryOptions opt;
  opt.limit = 100;
  auto list = history::file_history(repo, "guide.txt", opt);
  ASSERT_TRUE(list) << list.error().to_string();
  // The oracle needs the option too, or git's own log would fail on the same conversion.
  expect_matches_git(h.t, *list, "guide.txt", {"--no-textconv"});
  EXPECT_EQ(list->entries.size(), 6u);
}

TEST(FileHistory, BothRunsFailing) {
  RenamedFile h;
  auto repo = open_repo(h.t);
  HistoryOptions opt;
  opt.rev = "no-such-revision";
  auto list = history::file_history(repo, "guide.txt", opt);
  ASSERT_FALSE(list);
  const Error& e = list.error();
  // The message names the path that was asked for and then git's complaint.
  EXPECT_EQ(e.to_string(), "can't read the history of guide.txt: bad revision 'no-such-revision'");
  const git::GitError* first = e.git_error();
  ASSERT_TRUE(first);
  // The second run has --no-textconv at index 1, so finding --no-color there shows that the error
  // kept is the one from the first run.
  EXPECT_EQ(first->args[1], "--no-color");
  EXPECT_NE(first->stderr_text.find("no-such-revision"), std::string::npos);
}

TEST(FileHistory, RevisionsCannotBecomeOptions) {
  RenamedFile h;
  auto repo = open_repo(h.t);
  // git log would create this file if it took the revision as its --output option.
  const fs::path out = h.t.path() / "written-by-git";
  for (const std::string& rev : std::vector<std::string>{"--output=" + out.string(), "-p", "--all"}) {
    HistoryOptions opt;
    opt.rev = rev;
    opt.limit = 10;
    auto list = history::file_history(repo, "guide.txt", opt);
    ASSERT_FALSE(list) << rev;
    // An error without a git error inside comes from the check made before git is started.
    EXPECT_FALSE(list.error().git_error());
    EXPECT_NE(list.error().to_string().find(rev), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(out));
}

TEST(FileHistory, EntriesGatherPatchesOfOneCommit) {
  std::vector<history::HistoryEntry> entries;
  history::CommitRecord a{"a", {}, "n", "e", 0, "d", "s"}, b{"b", {}, "n", "e", 0, "d", "s"};
  FileDiff f;
  f.new_path = "x";
  history::push_file_entry(2, entries, {1, a}, f);
  history::push_file_entry(2, entries, {1, a}, f);
  history::push_file_entry(2, entries, {2, b}, f);
  // Ordinal 3 is over the limit of 2, so the patch is dropped; the id it shares with the first
  // entry makes no difference.
  history::push_file_entry(2, entries, {3, a}, f);  // past the limit
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].files.size(), 2u);
  EXPECT_EQ(entries[1].commit.id, "b");
  EXPECT_EQ(entries[1].files.size(), 1u);
}

TEST(FileHistory, TypeDetectionNeeds) {
  FileDiff f;
  EXPECT_FALSE(history::needs_type_detection(f));
  f.binary = true;
  EXPECT_TRUE(history::needs_type_detection(f));
  // Each mode is tried on the old side alone and then on the new side alone, as a deleted or added
  // file has a mode on one side only.
  for (const char* mode : {"120000", "160000"}) {
    FileDiff link = f;
    link.old_mode = mode;
    EXPECT_FALSE(history::needs_type_detection(link));
    link.old_mode.reset();
    link.new_mode = mode;
    EXPECT_FALSE(history::needs_type_detection(link));
  }
  f.file_type = diff::FileType{diff::FileKind::image, "PNG"};
  EXPECT_FALSE(history::needs_type_detection(f));
}

}  // namespace

namespace {

// The configuration that shapes git's log output leaves every commit of a
// file's history in it, with the patch that commit made: the commit that
// created the file, and a submodule's two "Subproject commit" lines.
TEST(FileHistory, ConfigurationDoesNotChangeTheHistory) {
  testing_support::TempDir scratch;
  TempRepo t;
  testing_support::changed_submodules(t, scratch);
  t.commit_all("moved the submodules");
  auto repo = open_repo(t);
  // Flattens a history into strings: a line with subject, path and new mode for each file,
  // followed by its hunk lines. Two runs can then be compared with one check. A failed read is
  // recorded and gives an empty list, as ASSERT can't be used in a lambda that returns a value.
  auto summary = [&](const std::string& path) {
    std::vector<std::string> out;
    HistoryOptions options;
    options.limit = 50;
    auto list = history::file_history(repo, path, options);
    EXPECT_TRUE(list) << list.error().to_string();
    if (!list) return out;
    for (const auto& e : list->entries)
      for (const auto& f : e.files) {
        out.push_back(e.commit.subject + " " + f.path() + " " + f.new_mode.value_or("-"));
        for (const auto& line : render_hunks(f)) out.push_back(line);
      }
    return out;
  };
  const auto a = summary("a.txt");
  const auto sub = summary("sub");
  ASSERT_EQ(a.size(), 11u) << testing::PrintToString(a);
  // The first header line and its five hunk lines take positions 0 to 5, so the next header is at
  // 6.
  EXPECT_EQ(a[0], "moved the submodules a.txt 100644");
  EXPECT_EQ(a[6], "with submodules a.txt 100644");
  ASSERT_GE(sub.size(), 4u);
  EXPECT_EQ(sub[0], "moved the submodules sub 160000");
  // Position 1 holds the "@@" line, so the old commit line comes at 2.
  EXPECT_TRUE(sub[2].starts_with("-Subproject commit ")) << sub[2];

  // Each setting has an argument in file_history_args that overrides it: --submodule=short,
  // --root, the two prefix options, --no-color and --no-ext-diff. Dropping one of those arguments
  // should make its row fail.
  const std::pair<std::string, std::string> settings[] = {
      {"diff.submodule", "log"}, {"diff.submodule", "diff"}, {"log.showRoot", "false"},
      {"diff.noprefix", "true"}, {"color.ui", "always"},     {"diff.external", "/bin/false"},
  };
  for (const auto& [key, value] : settings) {
    t.git({"config", key, value});
    EXPECT_EQ(summary("a.txt"), a) << key << "=" << value;
    EXPECT_EQ(summary("sub"), sub) << key << "=" << value;
    // Removed again so that each setting is tested alone against the results taken before the
    // loop.
    t.git({"config", "--unset", key});
  }
}

}  // namespace
