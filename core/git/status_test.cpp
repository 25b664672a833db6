/*
 * Checks how git's status output is parsed, counted and folded, first on hand-built text and then
 * against real git. The parsing tests feed NUL-separated records straight to parse_status and
 * compare the resulting map as text. The folding tests build a held and a partial summary the same
 * way, so a refusal or a merge can be checked without a repository. The fixture tests run git in a
 * temporary repository. The last of them carries one held summary through a chain of changes and
 * compares each accepted fold with a fresh status.
 */
#include "git/status.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/fixtures.h"
#include "testing/temp_repo.h"

namespace fs = std::filesystem;
using git::StatusCode;
using git::StatusSummary;
using testing_support::TempRepo;

namespace {

using Codes = std::map<std::string, std::vector<StatusCode>>;

// Puts a NUL after each field, the last one included, so {"R  new", "old"} becomes one rename
// record followed by its source field. Text appended to the result is therefore a last field
// without its NUL.
std::string nul(std::initializer_list<std::string_view> fields) {
  std::string out;
  for (auto f : fields) {
    out += f;
    out += '\0';
  }
  return out;
}

using testing_support::repo_of;

// Keeps the blanks, so a staged "M " and an unstaged " M" stay different in the expected text.
std::string code_text(StatusCode c) { return std::string{c.x, c.y}; }

// The map as "path=XY,XY" lines, for readable failures.
std::string dump(const Codes& codes) {
  std::string out;
  for (const auto& [path, list] : codes) {
    out += path + "=";
    for (std::size_t i = 0; i < list.size(); ++i) out += (i ? "," : "") + code_text(list[i]);
    out += "\n";
  }
  return out;
}

}  // namespace

TEST(ParseStatus, EmptyOutputGivesPresentEmptyMap) {
  StatusSummary s = git::parse_status("");
  // Present but empty means git answered and listed nothing; an absent map would mean there is no
  // per-path detail. It is an ASSERT because the next line reads through the optional.
  ASSERT_TRUE(s.codes.has_value());
  EXPECT_TRUE(s.codes->empty());
  EXPECT_EQ(s.entries, 0u);
  EXPECT_FALSE(s.staged);
  EXPECT_TRUE(s.conflicted.empty());
  EXPECT_TRUE(s.ignored.empty());
  EXPECT_TRUE(s.rename_sources.empty());
}

TEST(ParseStatus, RenameConsumesSourceField) {
  // The rename record ends with a NUL, so parse_status takes the next field as its source. "old"
  // has only 3 bytes and would be dropped as a short field if it were read as a record, so it is
  // the rename_sources check that shows it was consumed.
  StatusSummary s = git::parse_status(nul({"R  new", "old", " M other"}));
  ASSERT_TRUE(s.codes);
  EXPECT_EQ(dump(*s.codes), "new=R \nother= M\n");
  EXPECT_EQ(s.rename_sources, (std::set<std::string>{"old"}));
  EXPECT_EQ(s.entries, 2u);
  EXPECT_TRUE(s.staged);
}

TEST(ParseStatus, WorkTreeRenameAndCopyConsumeSourceToo) {
  // The rename letter may stand in either column. "orig" has 4 bytes, so if it were not consumed
  // it would count as a record of its own and entries would be 4, not 3.
  StatusSummary s = git::parse_status(nul({" R new", "old", "C  copy", "orig", "?? u"}));
  ASSERT_TRUE(s.codes);
  EXPECT_EQ(dump(*s.codes), "copy=C \nnew= R\nu=??\n");
  EXPECT_EQ(s.rename_sources, (std::set<std::string>{"old", "orig"}));
  EXPECT_EQ(s.entries, 3u);
}

TEST(ParseStatus, ConflictCodes) {
  struct Case {
    const char* code;
    bool conflict;
  };
  // A conflict is a U in either column, or the pairs AA and DD. Other pairs of letters, such as AM
  // or MD, are a staged change with a further work tree change on top.
  const Case cases[] = {{"UU", true}, {"AA", true}, {"DD", true}, {"AU", true}, {"UA", true},
                        {"DU", true}, {"UD", true}, {"A ", false}, {"D ", false}, {"AM", false},
                        {"MD", false}, {"??", false}};
  for (const auto& c : cases) {
    StatusSummary s = git::parse_status(nul({std::string(c.code) + " p"}));
    EXPECT_EQ(s.conflicted.size(), c.conflict ? 1u : 0u) << c.code;
    // The conflict codes start with U, A or D, and each of these as X also sets the staged flag.
    if (c.conflict) {
      EXPECT_TRUE(s.staged) << c.code;
    }
  }
}

TEST(ParseStatus, StagedFlag) {
  struct Case {
    const char* code;
    bool staged;
  };
  // Only X decides: " M" and " D" are work tree changes and leave the flag off, while "RM" sets it
  // through its R.
  const Case cases[] = {{"??", false}, {" M", false}, {" D", false}, {"M ", true}, {"A ", true}, {"RM", true}};
  for (const auto& c : cases) {
    std::string field = std::string(c.code) + " p";
    std::string out = nul({field});
    // Gives the rename record the source field that git prints after it.
    if (c.code[0] == 'R') out += nul({"q"});
    EXPECT_EQ(git::parse_status(out).staged, c.staged) << c.code;
  }
}

TEST(ParseStatus, IgnoredRecordsAreNotCounted) {
  StatusSummary s = git::parse_status(nul({"!! build/", "?? a", "!! x.log"}));
  EXPECT_EQ(s.ignored, (std::vector<std::string>{"build/", "x.log"}));
  EXPECT_EQ(s.entries, 1u);
  ASSERT_TRUE(s.codes);
  EXPECT_EQ(dump(*s.codes), "a=??\n");
}

TEST(ParseStatus, PathListedTwiceKeepsBothCodesInOrder) {
  // Git can report one path in two records, which is why the map holds a list of codes. The
  // entries count is of records, so it is 2 here for a single key.
  StatusSummary s = git::parse_status(nul({"D  f", "?? f"}));
  ASSERT_TRUE(s.codes);
  ASSERT_EQ(s.codes->at("f").size(), 2u);
  EXPECT_EQ(code_text(s.codes->at("f")[0]), "D ");
  EXPECT_EQ(code_text(s.codes->at("f")[1]), "??");
  EXPECT_EQ(s.entries, 2u);
}

TEST(ParseStatus, LastFieldWithoutNulAndShortFields) {
  // The second record has no NUL after it; the reader then takes the rest of the input as the
  // field.
  StatusSummary a = git::parse_status(std::string(nul({" M a"})) + " M b");
  ASSERT_TRUE(a.codes);
  EXPECT_EQ(dump(*a.codes), "a= M\nb= M\n");

  // Fields of 3 bytes or fewer are dropped, wherever they are.
  StatusSummary b = git::parse_status(nul({"M ", " M a", "?? "}) + "AB ");
  ASSERT_TRUE(b.codes);
  EXPECT_EQ(dump(*b.codes), "a= M\n");
  EXPECT_EQ(b.entries, 1u);

  // A rename record that ends the input has no source.
  StatusSummary c = git::parse_status("R  new");
  ASSERT_TRUE(c.codes);
  EXPECT_EQ(dump(*c.codes), "new=R \n");
  EXPECT_TRUE(c.rename_sources.empty());
}

TEST(ParseStatus, InvalidUtf8IsReplaced) {
  // The byte E9 followed by a dot is not valid UTF-8. It comes out as EF BF BD, the replacement
  // character U+FFFD, and the map key is that shown text, not git's bytes.
  StatusSummary s = git::parse_status(nul({"?? caf\xe9.txt"}));
  ASSERT_TRUE(s.codes);
  EXPECT_TRUE(s.codes->contains("caf\xEF\xBF\xBD.txt"));
}

TEST(ParseStatus, MapCapAt20000Records) {
  auto make = [](int n) {
    std::string out;
    // Each thousandth record, starting with the first, is a conflict, so conflicts fall both early
    // in the input and on the record that goes over the limit.
    for (int i = 0; i < n; ++i) out += nul({(i % 1000 == 0 ? "UU f" : " M f") + std::to_string(i)});
    return out;
  };
  StatusSummary at = git::parse_status(make(20000));
  // The limit is inclusive: exactly 20000 counted records still keep their map.
  ASSERT_TRUE(at.codes);
  EXPECT_EQ(at.codes->size(), 20000u);

  // One record more drops the whole map, never leaving a partial one, but parsing goes on: the
  // conflict at f20000 and the ignored path after it are still collected.
  StatusSummary over = git::parse_status(make(20001) + nul({"!! ign"}));
  EXPECT_FALSE(over.codes.has_value());
  EXPECT_EQ(over.entries, 20001u);
  EXPECT_EQ(over.conflicted.size(), 21u);  // f0, f1000, ..., f20000
  EXPECT_EQ(over.conflicted.back(), "f20000");
  EXPECT_EQ(over.ignored, (std::vector<std::string>{"ign"}));
  EXPECT_TRUE(over.staged);
}

// ---- folding ----

namespace {

// Each pair becomes a single field. A rename or copy code here would take the following record as
// its source, so the rename tests call parse_status with their own fields instead. An empty list
// gives a present, empty map, which to a fold means the given paths have nothing to report.
StatusSummary summary_of(std::initializer_list<std::pair<std::string, std::string>> records) {
  std::string out;
  for (const auto& [code, path] : records) out += nul({code + " " + path});
  return git::parse_status(out);
}

// Needs a summary whose codes are present. The keys come out in byte order.
std::vector<std::string> keys(const StatusSummary& s) {
  std::vector<std::string> k;
  for (const auto& [path, _] : *s.codes) k.push_back(path);
  return k;
}

}  // namespace

TEST(StatusFold, RemovesThePathAndEverythingInsideIt) {
  StatusSummary held =
      summary_of({{" M", "src"}, {" M", "src/a"}, {"??", "src/b/c"}, {" M", "src-old"}, {" M", "srcx"}, {"UU", "z"}});
  StatusSummary partial = summary_of({{"M ", "src/new"}});
  ASSERT_TRUE(git::status_paths_under(held, {"src"}, partial));
  // The fold erases "src" itself and the keys from "src/" up to "src0", since '0' is the byte
  // right after '/'. '-' sorts before '/' and 'x' after '0', so "src-old" and "srcx" fall outside
  // that range and stay.
  EXPECT_EQ(keys(held), (std::vector<std::string>{"src-old", "src/new", "srcx", "z"}));
  EXPECT_EQ(held.entries, 4u);
  EXPECT_EQ(held.conflicted, (std::vector<std::string>{"z"}));
  EXPECT_TRUE(held.staged);
}

TEST(StatusFold, RecomputesCountsAndClearsIgnored) {
  StatusSummary held = summary_of({{"M ", "a"}, {"UU", "b"}, {" M", "c"}});
  held.ignored = {"build/"};
  StatusSummary partial = summary_of({{" M", "a"}});
  // "b" is among the paths but not in the partial status, so its old conflict record goes and
  // nothing replaces it.
  ASSERT_TRUE(git::status_paths_under(held, {"a", "b"}, partial));
  EXPECT_EQ(keys(held), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(held.entries, 2u);
  EXPECT_TRUE(held.conflicted.empty());
  // The flag is rebuilt from the merged records, not only ever switched on: the "M " and "UU" that
  // had set it are gone, and two " M" records remain.
  EXPECT_FALSE(held.staged);
  // The ignored list of the held summary is emptied even though no given path touches "build/".
  EXPECT_TRUE(held.ignored.empty());
}

TEST(StatusFold, RefusesWhenAHeldRenameSourceIsInside) {
  StatusSummary held = git::parse_status(nul({"R  dst.txt", "src/moved.txt", " M other"}));
  StatusSummary before = held;
  // "lib" matches nothing, but "src" holds the source "src/moved.txt", and one match is enough to
  // refuse. The refusal comes before the held map is moved from, so the summary is still whole.
  EXPECT_FALSE(git::status_paths_under(held, {"lib", "src"}, summary_of({})));
  EXPECT_EQ(dump(*held.codes), dump(*before.codes));
  EXPECT_EQ(held.rename_sources, before.rename_sources);
  EXPECT_EQ(held.entries, before.entries);
  // A sibling whose name merely begins with the path is not inside it.
  EXPECT_TRUE(git::status_paths_under(held, {"sr"}, summary_of({})));
}

TEST(StatusFold, RefusesWhenAHeldRenameDestinationIsInside) {
  // Folding the destination alone would turn the rename into an addition and
  // lose the deletion of its source.
  StatusSummary held = git::parse_status(nul({"R  dir/new", "old", " M keep"}));
  StatusSummary before = held;
  // The destination is found by its exact path here and through its folder in the next call. The
  // third call shows that the contents of the partial summary play no part in the refusal.
  EXPECT_FALSE(git::status_paths_under(held, {"dir/new"}, summary_of({{"A ", "dir/new"}})));
  EXPECT_FALSE(git::status_paths_under(held, {"dir"}, summary_of({{"A ", "dir/new"}})));
  EXPECT_FALSE(git::status_paths_under(held, {"dir"}, summary_of({})));
  ASSERT_TRUE(held.codes);
  EXPECT_EQ(dump(*held.codes), dump(*before.codes));
  EXPECT_EQ(held.entries, 2u);
  // Copies too, and renames the work tree side reports.
  StatusSummary copy = git::parse_status(nul({"C  cp", "orig"}));
  EXPECT_FALSE(git::status_paths_under(copy, {"cp"}, summary_of({})));
  StatusSummary wt = git::parse_status(nul({" R n", "o"}));
  EXPECT_FALSE(git::status_paths_under(wt, {"n"}, summary_of({})));
}

TEST(StatusFold, RefusesWithoutCodes) {
  StatusSummary held = summary_of({{" M", "a"}});
  // A default summary has no codes, just like the one status() returns when git fails. Folding it
  // as if it were empty would erase the held records of the given paths.
  StatusSummary absent;
  EXPECT_FALSE(git::status_paths_under(held, {"a"}, absent));
  ASSERT_TRUE(held.codes);
  EXPECT_EQ(held.entries, 1u);
  StatusSummary no_codes;
  EXPECT_FALSE(git::status_paths_under(no_codes, {"a"}, summary_of({})));
}

TEST(StatusFold, GrowingPastTheLimitDropsTheMap) {
  std::string out;
  for (int i = 0; i < 20000; ++i) out += nul({" M f" + std::to_string(i)});
  StatusSummary held = git::parse_status(out);
  ASSERT_TRUE(held.codes);
  // The 20000 held paths and two new ones make 20002, over the limit. "new2" is merged although
  // only "new" was given, because the fold takes in each path of the partial summary.
  EXPECT_FALSE(git::status_paths_under(held, {"new"}, summary_of({{"??", "new"}, {"??", "new2"}})));
  EXPECT_FALSE(held.codes.has_value());
  // The limit is checked before the counters are reset, so the old count outlives the map.
  EXPECT_EQ(held.entries, 20000u);  // the other fields keep their values
}

// ---- against real repositories ----

class StatusRepo : public ::testing::Test {
 protected:
  TempRepo r;
  // Built from the member above, so the two must stay in this order: members are initialised as
  // declared. GoogleTest creates a new fixture object for each test, so tests share no repository
  // state.
  git::Repo repo = repo_of(r);
};

TEST_F(StatusRepo, OddFileNames) {
  const std::vector<std::string> names = {"with space.txt", "tab\there", "new\nline", "caf\xC3\xA9.txt",
                                          "-leading-dash",  "*.txt",     "[ab]?",     "sub dir/x y"};
  r.write("base.txt", "base\n");
  r.commit_all("base");
  for (const auto& n : names) r.write(n, "x\n");
  r.git({"add", "--", ":(literal)with space.txt", ":(literal)tab\there"});
  StatusSummary s = git::status(repo);
  ASSERT_TRUE(s.codes);
  EXPECT_EQ(code_text(s.codes->at("with space.txt")[0]), "A ");
  EXPECT_EQ(code_text(s.codes->at("tab\there")[0]), "A ");
  for (std::size_t i = 2; i < names.size(); ++i) {
    ASSERT_TRUE(s.codes->contains(names[i])) << names[i] << "\n" << dump(*s.codes);
    EXPECT_EQ(code_text(s.codes->at(names[i])[0]), "??");
  }
  // "base.txt" is committed and unchanged, so it adds no record. With -z git prints names
  // unquoted, which lets the tab and the newline come through as they are.
  EXPECT_EQ(s.entries, names.size());
  EXPECT_TRUE(s.staged);

  // Each literal path matches itself only, glob characters included.
  auto untracked = git::status_paths(repo, {":(literal)*.txt", ":(literal)[ab]?", ":(literal)-leading-dash"});
  ASSERT_TRUE(untracked) << untracked.error().to_string();
  // Sorted by bytes to match the expected list, so the test doesn't depend on the order git prints
  // in.
  std::sort(untracked->begin(), untracked->end());
  EXPECT_EQ(*untracked, (std::vector<std::string>{"*.txt", "-leading-dash", "[ab]?"}));
}

TEST_F(StatusRepo, RenamesAndCopies) {
  r.write("old.txt", "one\ntwo\nthree\nfour\n");
  r.write("orig.txt", "alpha\nbeta\ngamma\ndelta\n");
  r.commit_all("base");
  r.git({"mv", "old.txt", "new name.txt"});
  // A copy is found from a source that changed too.
  r.write("copy.txt", "alpha\nbeta\ngamma\ndelta\n");
  r.write("orig.txt", "alpha\nbeta\ngamma\ndelta\nepsilon\n");
  r.git({"add", "copy.txt", "orig.txt"});
  // Without this setting git status looks for renames only, and "copy.txt" would show as a plain
  // addition.
  r.git({"config", "status.renames", "copies"});
  StatusSummary s = git::status(repo);
  ASSERT_TRUE(s.codes);
  EXPECT_EQ(dump(*s.codes), "copy.txt=C \nnew name.txt=R \norig.txt=M \n");
  // "old.txt" no longer has a record of its own and appears only here, while "orig.txt" is both a
  // copy's source and a changed path in the map.
  EXPECT_EQ(s.rename_sources, (std::set<std::string>{"old.txt", "orig.txt"}));
  EXPECT_TRUE(s.staged);
}

TEST_F(StatusRepo, EveryKindOfConflict) {
  testing_support::merge_with_every_conflict(r);

  StatusSummary s = git::status(repo);
  ASSERT_TRUE(s.codes);
  // In git's letters U is unmerged, the first column is our side and the second theirs: UD was
  // deleted by them, DU by us, AU added by us and UA by them.
  EXPECT_EQ(dump(*s.codes), "f=UU\ng=AA\nh=UD\nk=DU\nr=DD\nr1=AU\nr2=UA\n");
  EXPECT_EQ(s.conflicted, (std::vector<std::string>{"f", "g", "h", "k", "r", "r1", "r2"}));
  EXPECT_TRUE(s.staged);
  EXPECT_EQ(s.entries, 7u);
}

TEST_F(StatusRepo, DeletionAndUntrackedFileOfTheSameName) {
  r.write("f", "x\n");
  r.commit_all("base");
  // Takes the file out of the index but leaves it on disk, so git reports a staged deletion and an
  // untracked file under one name.
  r.git({"rm", "-q", "--cached", "f"});
  StatusSummary s = git::status_no_preload(repo);
  ASSERT_TRUE(s.codes);
  EXPECT_EQ(dump(*s.codes), "f=D ,??\n");
}

TEST_F(StatusRepo, FailureGivesTheEmptySummary) {
  // The work tree folder doesn't exist, although the git folder given with it does.
  git::Repo gone = git::Repo::new_(r.path() / "missing", r.path() / ".git", r.path() / ".git");
  for (const StatusSummary& s : {git::status(gone), git::status_no_preload(gone)}) {
    EXPECT_FALSE(s.codes.has_value());
    EXPECT_EQ(s.entries, 0u);
    EXPECT_FALSE(s.staged);
  }
  testing_support::TempDir plain;
  git::Repo not_git = git::Repo::new_(plain.path(), plain.path() / ".git", plain.path() / ".git");
  EXPECT_FALSE(git::status(not_git).codes.has_value());
  // Unlike status(), which turns a failure into an empty summary, the calls that return a Result
  // pass the error on.
  auto paths = git::status_paths(not_git, {});
  ASSERT_FALSE(paths);
  EXPECT_NE(paths.error().git_error(), nullptr);
  EXPECT_FALSE(git::status_with_ignored(not_git, {"a"}));
}

TEST_F(StatusRepo, StatusPathsListsUntrackedOnly) {
  r.write("tracked.txt", "t\n");
  r.write("moved.txt", "one\ntwo\nthree\n");
  r.commit_all("base");
  r.write("untracked dir/a.txt", "a\n");
  r.write("untracked dir/deep/b.txt", "b\n");
  r.write(".gitignore", "*.log\n");
  r.write("x.log", "ignored\n");
  r.git({"mv", "moved.txt", "renamed.txt"});

  auto none = git::status_paths(repo, {":(literal)tracked.txt"});
  // A tracked, unchanged path is a success with an empty list, not an error.
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  auto dir = git::status_paths(repo, {":(literal)untracked dir"});
  ASSERT_TRUE(dir);
  // The files are listed one by one, at any depth, because git is asked for all untracked files;
  // by default it would print only the folder.
  EXPECT_EQ(*dir, (std::vector<std::string>{"untracked dir/a.txt", "untracked dir/deep/b.txt"}));

  // The rename's source field is skipped, not taken for a record.
  auto all = git::status_paths(repo, {});
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, (std::vector<std::string>{".gitignore", "untracked dir/a.txt", "untracked dir/deep/b.txt"}));
}

TEST_F(StatusRepo, StatusPathsSkipsWorkTreeRenameSource) {
  r.write("old", "content line\nmore\nmore\n");
  r.commit_all("base");
  fs::rename(r.path() / "old", r.path() / "new");
  // Adding with -N records only the intent to add, so "new" is known to the index without its
  // content. Git can then pair it with the missing "old" as a rename in the work tree column, and
  // "new" is not untracked.
  r.git({"add", "-N", "new"});
  r.write("u", "u\n");
  auto paths = git::status_paths(repo, {});
  ASSERT_TRUE(paths);
  EXPECT_EQ(*paths, (std::vector<std::string>{"u"}));
}

TEST_F(StatusRepo, SubmoduleChangesAreNotListedAsUntracked) {
  TempRepo sub;
  sub.write("s.txt", "s\n");
  sub.commit_all("sub");
  r.write("a", "a\n");
  r.commit_all("base");
  // Newer git versions refuse to clone a submodule from a local path unless the file protocol is
  // allowed.
  r.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", sub.str(), "mod"});
  r.commit_all("add submodule");
  testing_support::write_file(r.path() / "mod" / "inside.txt", "new\n");
  auto paths = git::status_paths(repo, {});
  ASSERT_TRUE(paths);
  // The message reads the first element, which is fine on an empty list because GoogleTest
  // evaluates the streamed part only when the check fails.
  EXPECT_TRUE(paths->empty()) << (*paths)[0];
  // The whole-tree status does report the changed submodule.
  StatusSummary s = git::status(repo);
  ASSERT_TRUE(s.codes);
  EXPECT_TRUE(s.codes->contains("mod")) << dump(*s.codes);
}

TEST_F(StatusRepo, StatusWithIgnoredTakesPathsLiterally) {
  r.write(".gitignore", "build/\n*.log\n");
  r.write("a.txt", "a\n");
  r.commit_all("base");
  r.write("*.txt", "star\n");
  r.write("build/out.o", "o\n");
  r.write("x.log", "l\n");
  r.write("a.txt", "changed\n");
  auto s = git::status_with_ignored(repo, {"*.txt", "build", "x.log"});
  ASSERT_TRUE(s) << s.error().to_string();
  ASSERT_TRUE(s->codes);
  EXPECT_EQ(dump(*s->codes), "*.txt=??\n");  // a.txt is not matched by the literal "*.txt"
  // The pattern "build/" matches the folder itself, so git reports the folder and not
  // "build/out.o" inside it.
  EXPECT_EQ(s->ignored, (std::vector<std::string>{"build/", "x.log"}));
  EXPECT_EQ(s->entries, 1u);
}

// A fold that says yes must give what a fresh whole-tree status gives.
TEST_F(StatusRepo, FoldMatchesAFreshStatus) {
  // One step of a running story: the changes pile up in a single repository, so the order counts.
  // The last two steps are refused only because the staged rename from an earlier step is still
  // held.
  struct Step {
    const char* name;
    // Has to name each path the change touches; the fold leaves other held records alone, and a
    // path left out would make the result differ from the fresh status.
    std::vector<std::string> paths;
    std::function<void(const TempRepo&)> change;
    bool folds;
  };
  r.write("keep.txt", "k\n");
  r.write("src/a.txt", "a\n");
  r.write("src/b/c.txt", "c\n");
  r.write("src-old.txt", "o\n");
  r.write("moved.txt", "one\ntwo\nthree\nfour\n");
  r.write("conf.txt", "base\n");
  r.write(".gitignore", "*.log\n");
  r.commit_all("base");

  const std::vector<Step> steps = {
      {"modify a file", {"keep.txt"}, [](const TempRepo& t) { t.write("keep.txt", "k2\n"); }, true},
      {"new files in a folder",
       {"src"},
       [](const TempRepo& t) {
         t.write("src/new one.txt", "n\n");
         t.write("src/a.txt", "a2\n");
         // An ignored file inside the given folder, so the partial status comes back with an
         // ignored path as well.
         t.write("src/x.log", "ignored\n");
       },
       true},
      {"stage inside a folder", {"src"}, [](const TempRepo& t) { t.git({"add", "src/a.txt"}); }, true},
      {"revert a change", {"keep.txt"}, [](const TempRepo& t) { t.git({"checkout", "--", "keep.txt"}); }, true},
      {"delete a file", {"src-old.txt"}, [](const TempRepo& t) { fs::remove(t.path() / "src-old.txt"); }, true},
      {"staged rename, both sides given",
       {"moved.txt", "renamed.txt"},
       [](const TempRepo& t) { t.git({"mv", "moved.txt", "renamed.txt"}); },
       true},
      {"an unrelated change beside a rename", {"keep.txt"}, [](const TempRepo& t) { t.write("keep.txt", "k3\n"); },
       true},
      {"touch the rename destination",
       {"renamed.txt"},
       [](const TempRepo& t) { t.write("renamed.txt", "one\ntwo\nthree\nfour\nfive\n"); },
       false},
      {"touch the rename source", {"moved.txt"}, [](const TempRepo&) {}, false},
  };

  StatusSummary held = git::status(repo);
  ASSERT_TRUE(held.codes);
  for (const auto& step : steps) {
    // Adds the step's name to any failure message from this pass of the loop.
    SCOPED_TRACE(step.name);
    step.change(r);
    auto partial = git::status_with_ignored(repo, step.paths);
    ASSERT_TRUE(partial) << partial.error().to_string();
    // Taking the ignored paths out is the caller's part of the fold's contract.
    partial->ignored.clear();
    // Copied before the call, since a successful fold changes the held summary in place.
    StatusSummary before = held;
    bool folded = git::status_paths_under(held, step.paths, std::move(*partial));
    EXPECT_EQ(folded, step.folds);
    StatusSummary fresh = git::status(repo);
    ASSERT_TRUE(fresh.codes);
    if (!folded) {
      ASSERT_TRUE(held.codes);
      EXPECT_EQ(dump(*held.codes), dump(*before.codes));
      held = fresh;  // what a caller does when the fold is refused
      continue;
    }
    ASSERT_TRUE(held.codes);
    // Comparing the text of the maps covers both the paths and the order of the codes under each
    // path.
    EXPECT_EQ(dump(*held.codes), dump(*fresh.codes));
    EXPECT_EQ(held.entries, fresh.entries);
    EXPECT_EQ(held.staged, fresh.staged);
    // After the staged rename this holds "moved.txt", which reached the held summary only through
    // the partial one.
    EXPECT_EQ(held.rename_sources, fresh.rename_sources);
    EXPECT_TRUE(held.ignored.empty());
  }
}
