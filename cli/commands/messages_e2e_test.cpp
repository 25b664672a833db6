// End-to-end runs of the vantrel program on what it writes for people and
// where it writes the review: a review log that is a link, the Markdown
// export of suggestions that hold fences and of odd file names, the names
// that --review takes, and the messages for reversed line ranges and for
// names with control or hidden characters.
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/commands/e2e_support.h"
#include "testing/temp_repo.h"

namespace {

namespace fs = std::filesystem;

using testing::HasSubstr;
using testing::Not;

// A repository on "main" with a.txt changed in the work tree.
struct Changed : e2e::Fixture {
  fs::path top;
  Changed() {
    repo.write("a.txt", "one\ntwo\nthree\nfour\nfive\n");
    repo.commit_all("first");
    repo.write("a.txt", "one\ntwo\nthree\nfour\nfive\nsix\n");
    top = fs::canonical(repo.path());
  }
  fs::path log(const std::string& file = "main.jsonl") const { return top / ".git/vantrel/reviews" / file; }
  e2e::Run add(const std::vector<std::string>& more) const {
    std::vector<std::string> args{"comment", "add", "-t", "worktree"};
    args.insert(args.end(), more.begin(), more.end());
    return vt(args);
  }
};

// ---- the review log ----

// A link put in the place of the review log is not written through: the
// comment is refused with a clear error, the file the link names keeps what
// it held, and a dangling link makes no file outside the repository.
TEST(ReviewLogLink, CommentAddRefusesALinkInThePlaceOfTheLog) {
  for (const bool dangling : {false, true}) {
    Changed r;
    testing_support::TempDir outside;
    const fs::path victim = outside.path() / (dangling ? "made.jsonl" : "notes.txt");
    if (!dangling) testing_support::write_file(victim, "mine\n");
    fs::create_directories(r.log().parent_path());
    fs::create_symlink(victim, r.log());
    const e2e::Run add = r.add({"--file", "a.txt", "--line", "1", "--body", "through the link?"});
    EXPECT_EQ(add.status, 1) << dangling;
    EXPECT_EQ(add.err, fmt::format("vantrel: reading {}: refused: it is a symbolic link, not a regular file\n",
                                   r.log().string()))
        << dangling;
    EXPECT_EQ(add.out, "") << dangling;
    if (dangling) {
      EXPECT_FALSE(fs::exists(victim));
    } else {
      EXPECT_EQ(testing_support::read_file(victim), "mine\n");
    }
    EXPECT_TRUE(fs::is_symlink(r.log()));
  }
}

// ---- the Markdown export ----

// A suggestion for a README's example, fences and all, comes out as one
// block whose fence nothing inside closes, followed by the rest of the
// document as before; the branch's inline code holds its backticks.
TEST(MarkdownExport, ASuggestionWithFencesStaysOneBlock) {
  e2e::Fixture f;
  f.repo.write("README.md", "# Tool\n\nRun:\n\n    make\n");
  f.repo.commit_all("first");
  f.repo.git({"checkout", "-q", "-b", "doc`s"});
  const std::string suggestion = "```sh\nmake\n```\n\n## Options";
  const e2e::Run add = f.vt({"comment", "add", "--file", "README.md", "--line", "5", "--body", "fence it",
                             "--suggest", suggestion});
  ASSERT_EQ(add.status, 0) << add.err;
  const e2e::Run add2 = f.vt({"comment", "add", "--file", "README.md", "--line", "1", "--body", "later"});
  ASSERT_EQ(add2.status, 0) << add2.err;
  const e2e::Run doc = f.vt({"export"});
  ASSERT_EQ(doc.status, 0) << doc.err;
  EXPECT_THAT(doc.out, testing::StartsWith("## Review of ``doc`s``\n\n### `README.md`\n\n")) << doc.out;
  EXPECT_THAT(doc.out, HasSubstr("  fence it\n"
                                 "\n  ````suggestion\n"
                                 "  ```sh\n"
                                 "  make\n"
                                 "  ```\n"
                                 "  \n"
                                 "  ## Options\n"
                                 "  ````\n"
                                 "\n"))
      << doc.out;
}

// A file name with a line break keeps its heading on one line and names the
// file as the text diff does; the JSON export keeps the name as it is.
TEST(MarkdownExport, AFileNameWithALineBreakKeepsItsHeadingWhole) {
  Changed r;
  const std::string name = "two\nlines.txt";
  r.repo.write(name, "x\n");
  const e2e::Run add = r.add({"--file", name, "--line", "1", "--body", "odd name"});
  ASSERT_EQ(add.status, 0) << add.err;
  const e2e::Run doc = r.vt({"export"});
  ASSERT_EQ(doc.status, 0) << doc.err;
  EXPECT_THAT(doc.out, HasSubstr("\n### `\"two\\nlines.txt\"`\n\n- **L1** · comment · tester\n\n  odd name\n"))
      << doc.out;
  const e2e::Run diff = r.vt({"diff", "-t", "worktree"});
  EXPECT_THAT(diff.out, HasSubstr("=== \"two\\nlines.txt\" (new, untracked)")) << diff.out;
  const e2e::Run json = r.vt({"export", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(nlohmann::json::parse(json.out)["comments"][0]["file"], name);
}

// ---- reversed line ranges ----

TEST(CommentMessages, AReversedRangeIsCalledReversed) {
  Changed r;
  const e2e::Run one = r.add({"--file", "a.txt", "--line", "5", "--end-line", "4", "--body", "x"});
  EXPECT_EQ(one.status, 1);
  EXPECT_EQ(one.err, "vantrel: line range 5-4 is reversed: the end line comes before the first line\n");
  const e2e::Run batch = r.vt({"comment", "add", "-t", "worktree", "--batch", "-"}, {},
                              R"({"file":"a.txt","line":3,"end_line":2,"body":"x"})"
                              "\n"
                              R"({"file":"a.txt","line":4,"end_line":5,"body":"kept"})"
                              "\n");
  EXPECT_EQ(batch.status, 1);
  EXPECT_EQ(batch.err, "vantrel: line 1: line range 3-2 is reversed: the end line comes before the first line\n");
  EXPECT_THAT(batch.out, HasSubstr("on a.txt:4-5: four")) << batch.out;
  // A range past the end of the file is still outside it.
  const e2e::Run past = r.add({"--file", "a.txt", "--line", "5", "--end-line", "9", "--body", "x"});
  EXPECT_EQ(past.err, "vantrel: line range 5-9 is outside a.txt (6 lines on the new side)\n");
}

// ---- names that --review takes ----

// A branch's full ref names that branch's review (the app records compared
// branches so; a remote-tracking one's is the branch's without its remote
// part); a name that is no branch and has no review is said to be none,
// while a branch without comments yet and the checked-out branch of a
// repository without commits have an empty review.
TEST(ReviewOption, FullRefsAndNamesWithoutAReview) {
  Changed r;
  r.repo.git({"branch", "3.0"});
  r.repo.git({"branch", "quiet"});
  r.repo.git({"update-ref", "refs/remotes/origin/fetched", "HEAD"});
  const e2e::Run add = r.vt({"--review", "3.0", "comment", "add", "-t", "worktree", "--file", "a.txt", "--line", "2",
                             "--body", "on three"});
  ASSERT_EQ(add.status, 0) << add.err;
  const e2e::Run by_name = r.vt({"--review", "3.0", "comments"});
  ASSERT_EQ(by_name.status, 0) << by_name.err;
  EXPECT_THAT(by_name.out, HasSubstr("on three"));
  const e2e::Run by_ref = r.vt({"--review", "refs/heads/3.0", "comments"});
  EXPECT_EQ(by_ref.status, 0) << by_ref.err;
  EXPECT_EQ(by_ref.out, by_name.out);
  const e2e::Run json = r.vt({"--review", "refs/heads/3.0", "export", "--json"});
  EXPECT_EQ(nlohmann::json::parse(json.out)["branch"], "3.0");

  struct Case {
    std::string name;
    int status;
    std::string out, err;
  };
  const Case cases[] = {
      {"nosuch", 1, "",
       "vantrel: no review is named nosuch: no branch has that name and nothing was written in its review\n"},
      {"refs/heads/nosuch", 1, "",
       "vantrel: no review is named refs/heads/nosuch: no branch has that name and nothing was written in its "
       "review\n"},
      {"quiet", 0, "No open comments in the review of quiet.\n", ""},
      {"main", 0, "No open comments in the review of main.\n", ""},
      {"detached", 0, "No open comments in the review of detached.\n", ""},
      {"refs/remotes/origin/fetched", 0, "No open comments in the review of fetched.\n", ""},
  };
  for (const Case& c : cases) {
    const e2e::Run run = r.vt({"--review", c.name, "comments"});
    EXPECT_EQ(run.status, c.status) << c.name;
    EXPECT_EQ(run.out, c.out) << c.name;
    EXPECT_EQ(run.err, c.err) << c.name;
  }
  // Nothing is written for a name without a review.
  const e2e::Run none = r.vt({"--review", "nosuch", "comment", "add", "-t", "worktree", "--file", "a.txt", "--line",
                              "1", "--body", "lost?"});
  EXPECT_EQ(none.status, 1);
  EXPECT_FALSE(fs::exists(r.log("nosuch.jsonl")));
  // A review stays readable once its branch is gone.
  r.repo.git({"branch", "-D", "3.0"});
  EXPECT_EQ(r.vt({"--review", "3.0", "comments"}).out, by_name.out);
  EXPECT_EQ(r.vt({"--review", "refs/heads/3.0", "comments"}).out, by_name.out);

  e2e::Fixture fresh;
  const e2e::Run unborn = fresh.vt({"--review", "main", "comments"});
  EXPECT_EQ(unborn.status, 0) << unborn.err;
  EXPECT_EQ(unborn.out, "No open comments in the review of main.\n");
}

// ---- names with control and hidden characters ----

// A name with a right-to-left override or a zero-width character is quoted
// as the text diff quotes control characters, so it can't pass for another.
TEST(NameQuoting, HiddenCharactersInFileNamesAreQuoted) {
  Changed r;
  struct Case {
    std::string name, shown;
  };
  const Case cases[] = {
      {"evil\u202Etxt.exe", "\"evil\\342\\200\\256txt.exe\""},
      {"zero\u200Bwidth.txt", "\"zero\\342\\200\\213width.txt\""},
      {"join\u200Dx.txt", "\"join\\342\\200\\215x.txt\""},
  };
  for (const Case& c : cases) {
    r.repo.write(c.name, "x\n");
    const e2e::Run add = r.add({"--file", c.name, "--line", "1", "--body", "which file?"});
    ASSERT_EQ(add.status, 0) << add.err;
    EXPECT_THAT(add.out, HasSubstr(" on " + c.shown + ":1: x")) << add.out;
    const e2e::Run list = r.vt({"comments"});
    EXPECT_THAT(list.out, HasSubstr(c.shown)) << list.out;
    EXPECT_THAT(list.out, Not(HasSubstr(c.name)));
    const e2e::Run diff = r.vt({"diff", "-t", "worktree"});
    EXPECT_THAT(diff.out, HasSubstr("=== " + c.shown + " (new, untracked)")) << diff.out;
  }
}

// What apply and --batch say about a stored or typed path holds no control
// byte: the path is quoted as the listing of comments quotes it.
TEST(NameQuoting, ApplyAndBatchQuoteControlBytesInPaths) {
  Changed r;
  const e2e::Run add = r.add({"--file", "a.txt", "--line", "1", "--suggest", "ONE", "--body", "caps"});
  ASSERT_EQ(add.status, 0) << add.err;
  // The stored path as another writer could leave it: with a NUL and an escape.
  std::string text = testing_support::read_file(r.log());
  const std::string stored = R"("file":"a.txt")";
  ASSERT_NE(text.find(stored), std::string::npos) << text;
  text.replace(text.find(stored), stored.size(), R"("file":"a\u0000\u001b[2Jb.txt")");
  testing_support::write_file(r.log(), text);
  const std::string id = nlohmann::json::parse(text.substr(0, text.find('\n')))["id"];

  const e2e::Run list = r.vt({"comments"});
  ASSERT_EQ(list.status, 0) << list.err;
  const std::string quoted = "\"a\\000\\033[2Jb.txt\"";
  EXPECT_THAT(list.out, HasSubstr(quoted)) << list.out;

  const e2e::Run apply = r.vt({"apply", id});
  EXPECT_EQ(apply.status, 1);
  EXPECT_EQ(apply.err.find('\0'), std::string::npos) << apply.err;
  EXPECT_EQ(apply.err.find('\x1b'), std::string::npos) << apply.err;
  EXPECT_THAT(apply.err, HasSubstr(quoted)) << apply.err;

  const e2e::Run batch = r.vt({"comment", "add", "-t", "worktree", "--batch", "-"}, {},
                              R"({"file":"a\u0000\u001b[2Jb.txt","line":1,"body":"x"})"
                              "\n");
  EXPECT_EQ(batch.status, 1);
  EXPECT_EQ(batch.err.find('\0'), std::string::npos) << batch.err;
  EXPECT_EQ(batch.err.find('\x1b'), std::string::npos) << batch.err;
  EXPECT_THAT(batch.err, testing::StartsWith("vantrel: line 1: ")) << batch.err;
  EXPECT_THAT(batch.err, HasSubstr("\\000\\033[2Jb.txt")) << batch.err;
}

}  // namespace
