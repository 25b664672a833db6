// End-to-end runs of the vantrel program in repositories whose content or
// configuration is unusual: settings that change git's diff output, folder
// and file names with line ends in them, long branch names, review files
// that are not plain files.
#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/commands/e2e_support.h"
#include "testing/fixtures.h"

namespace {

namespace fs = std::filesystem;

using testing::HasSubstr;
using testing::Not;

// ---- configuration that changes git's diff output ----

TEST(DiffCommandConfiguration, SubmoduleFormatsListTheSubmodules) {
  testing_support::TempDir scratch;
  e2e::Fixture f;
  testing_support::changed_submodules(f.repo, scratch);
  const e2e::Run stat = f.vt({"diff", "--stat", "-t", "worktree"});
  ASSERT_EQ(stat.status, 0) << stat.err;
  for (const char* path : {"a.txt", "sub", "sub2", "sub3-uncommitted"})
    EXPECT_THAT(stat.out, HasSubstr(fmt::format("  {}\n", path))) << stat.out;
  EXPECT_THAT(stat.out, HasSubstr("4 files, +4 -4\n"));
  const e2e::Run full = f.vt({"diff", "-t", "worktree"});
  ASSERT_EQ(full.status, 0) << full.err;
  EXPECT_THAT(full.out, HasSubstr("=== sub  +1 -1\n"));
  for (const char* value : {"short", "log", "diff"}) {
    f.repo.git({"config", "diff.submodule", value});
    EXPECT_EQ(f.vt({"diff", "--stat", "-t", "worktree"}).out, stat.out) << value;
    EXPECT_EQ(f.vt({"diff", "-t", "worktree"}).out, full.out) << value;
  }
}

// ---- folders whose names hold line ends ----

TEST(FolderNames, LineEndsInTheRepositoryFolder) {
  for (const std::string name : {"with\nnewline", "ends-in-cr\r", "ends-in-lf\n"}) {
    testing_support::TempDir place;
    const fs::path top = place.path() / name;
    fs::create_directories(top);
    testing_support::git_in(top, {"init", "-q", "-b", "main"});
    testing_support::write_file(top / "a.txt", "one\n");
    testing_support::git_in(top, {"add", "-A"});
    testing_support::git_in(top, {"-c", "user.name=T", "-c", "user.email=t@e", "commit", "-q", "-m", "one"});
    testing_support::write_file(top / "a.txt", "two\n");
    const e2e::Env env{{"VANTREL_AUTHOR", "tester"}};
    const e2e::Run status = e2e::run({"status", "-t", "worktree"}, top, env);
    ASSERT_EQ(status.status, 0) << status.err;
    EXPECT_THAT(status.out, testing::StartsWith("repo:     " + top.string() + "\nreviewing Uncommitted changes\n"));
    EXPECT_THAT(status.out, HasSubstr("changes:  1 file, +1 -1\n"));
    const e2e::Run stat = e2e::run({"diff", "--stat", "-t", "worktree"}, top, env);
    ASSERT_EQ(stat.status, 0) << stat.err;
    EXPECT_THAT(stat.out, HasSubstr("  a.txt\n1 file, +1 -1\n"));
    // A comment goes into the repository's own review log.
    const e2e::Run add =
        e2e::run({"comment", "add", "-t", "worktree", "--file", "a.txt", "--line", "1", "--body", "why?"}, top, env);
    ASSERT_EQ(add.status, 0) << add.err;
    EXPECT_TRUE(fs::is_regular_file(top / ".git" / "vantrel" / "reviews" / "main.jsonl"));
    EXPECT_THAT(e2e::run({"comments"}, top, env).out, HasSubstr("why?"));
  }
}

// ---- file names with line ends and quotes ----

// Names are written as git writes them, in double quotes with C escapes
// where they hold a control character, a quote or a backslash, so that every
// file keeps one line of its own.
TEST(FileNames, QuotedInTextOutput) {
  e2e::Fixture f;
  f.repo.write("old\tname.txt", "one\ntwo\n");
  f.repo.write("plain.txt", "p\n");
  f.repo.commit_all("init");
  f.repo.git({"mv", "old\tname.txt", "renamed\"q.txt"});
  f.repo.write("new\nline.txt", "n\n");
  f.repo.write("plain.txt", "p2\n");
  const e2e::Run stat = f.vt({"diff", "--stat", "-t", "worktree"});
  ASSERT_EQ(stat.status, 0) << stat.err;
  EXPECT_THAT(stat.out, HasSubstr("  plain.txt\n"));
  EXPECT_THAT(stat.out, HasSubstr("  \"renamed\\\"q.txt\" (renamed from \"old\\tname.txt\")\n"));
  EXPECT_THAT(stat.out, HasSubstr("  \"new\\nline.txt\" (new, untracked)\n"));
  EXPECT_THAT(stat.out, testing::EndsWith("3 files, +2 -1\n"));
  // One line per file, the title and the total.
  EXPECT_EQ(std::count(stat.out.begin(), stat.out.end(), '\n'), 5) << stat.out;

  const e2e::Run full = f.vt({"diff", "-t", "worktree"});
  ASSERT_EQ(full.status, 0) << full.err;
  EXPECT_THAT(full.out, HasSubstr("\n=== \"new\\nline.txt\" (new, untracked)  +1 -0\n"));

  const e2e::Run add =
      f.vt({"comment", "add", "-t", "worktree", "--file", "new\nline.txt", "--line", "1", "--body", "name?"});
  ASSERT_EQ(add.status, 0) << add.err;
  EXPECT_THAT(add.out, HasSubstr(" on \"new\\nline.txt\":1: "));
  const e2e::Run comments = f.vt({"comments"});
  ASSERT_EQ(comments.status, 0) << comments.err;
  EXPECT_THAT(comments.out, HasSubstr("] \"new\\nline.txt\":1 "));
}

// ---- long branch names ----

TEST(LongBranchNames, CommentsOnABranchOfThirtyJapaneseCharacters) {
  e2e::Fixture f;
  f.repo.write("a.txt", "one\n");
  f.repo.commit_all("init");
  std::string branch;
  for (int i = 0; i < 10; ++i) branch += "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e";
  f.repo.git({"switch", "-q", "-c", branch});
  f.repo.write("a.txt", "two\n");
  const e2e::Run add = f.vt({"comment", "add", "-t", "worktree", "--file", "a.txt", "--line", "1", "--body", "long"});
  ASSERT_EQ(add.status, 0) << add.err;
  const e2e::Run comments = f.vt({"comments"});
  ASSERT_EQ(comments.status, 0) << comments.err;
  EXPECT_THAT(comments.out, HasSubstr("long"));
  // One log, under the shortened name.
  std::vector<std::string> logs;
  for (const auto& e : fs::directory_iterator(f.repo.path() / ".git" / "vantrel" / "reviews"))
    logs.push_back(e.path().filename().string());
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_LE(logs[0].size(), 255u);
  EXPECT_NE(logs[0].find('~'), std::string::npos) << logs[0];
}

// ---- review files that are not plain files ----

// A branch's review log, one comment in it; the log's path.
struct ReviewLog : e2e::Fixture {
  fs::path log;
  ReviewLog() {
    repo.write("a.txt", "one\n");
    repo.commit_all("init");
    repo.write("a.txt", "two\n");
    const e2e::Run add = vt({"comment", "add", "-t", "worktree", "--file", "a.txt", "--line", "1", "--body", "kept"});
    EXPECT_EQ(add.status, 0) << add.err;
    log = repo.path() / ".git" / "vantrel" / "reviews" / "main.jsonl";
  }
};

// A log that is a link (to a device here), a FIFO or a folder is refused at
// once, with a message that says what it is; reading never waits and never
// takes more than a little memory.
TEST(ReviewFiles, LogsThatAreNotRegularFilesAreRefused) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::string kind;
  };
  const Case cases[] = {
      {"zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "a symbolic link"},
      {"urandom", [](const fs::path& p) { fs::create_symlink("/dev/urandom", p); }, "a symbolic link"},
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "a FIFO"},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }, "a folder"},
  };
  for (const Case& c : cases) {
    ReviewLog r;
    fs::remove(r.log);
    c.make(r.log);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"comments"}, std::vector<std::string>{"diff", "-t", "worktree"}}) {
      const e2e::BoundedRun run = e2e::run_bounded(args, r.repo.path());
      EXPECT_FALSE(run.timed_out) << c.name;
      EXPECT_EQ(run.run.status, 1) << c.name;
      EXPECT_THAT(run.run.err, HasSubstr(fmt::format("reading {}: refused: it is {}, not a regular file", r.log.string(),
                                                     c.kind)))
          << c.name;
      if (e2e::kMemoryMeasured) {
        EXPECT_LT(run.peak_kb, 200 * 1024) << c.name;
      }
    }
    // Nothing is written into it as if it were kept.
    const e2e::BoundedRun add = e2e::run_bounded(
        {"comment", "add", "-t", "worktree", "--file", "a.txt", "--line", "1", "--body", "lost?"}, r.repo.path(),
        {{"VANTREL_AUTHOR", "tester"}});
    EXPECT_FALSE(add.timed_out) << c.name;
    EXPECT_NE(add.run.status, 0) << c.name;
    EXPECT_THAT(add.run.err, HasSubstr("not a regular file")) << c.name;
  }
}

// A link in the place of the log is not read as the review: what it names
// (another review, any file) is refused with the reason, and left as it was.
TEST(ReviewFiles, ALinkInThePlaceOfTheLogIsNotReadAsTheReview) {
  ReviewLog r;
  const fs::path real = r.repo.path() / "elsewhere.jsonl";
  fs::rename(r.log, real);
  fs::create_symlink(real, r.log);
  const std::string before = testing_support::read_file(real);
  const e2e::BoundedRun run = e2e::run_bounded({"comments"}, r.repo.path());
  EXPECT_FALSE(run.timed_out);
  EXPECT_NE(run.run.status, 0);
  EXPECT_THAT(run.run.out, Not(HasSubstr("kept")));
  EXPECT_THAT(run.run.err, HasSubstr("symbolic link"));
  EXPECT_EQ(testing_support::read_file(real), before);
}

// A line far longer than any comment is skipped as broken, with a warning;
// the lines around it are read, and the memory held stays far below the
// line's size. An 11 MB comment body is an ordinary line.
TEST(ReviewFiles, OverLongLinesAreSkippedWithAWarning) {
  ReviewLog r;
  const std::string kept_line = testing_support::read_file(r.log);
  {
    // A gigabyte of zero bytes and no line feed (a sparse file), then a line feed and the comment again.
    const int fd = ::open(r.log.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{1} << 30), 0);
    ASSERT_EQ(::lseek(fd, 0, SEEK_END), off_t{1} << 30);
    const std::string rest = "\n" + kept_line;
    ASSERT_EQ(::write(fd, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
    ::close(fd);
  }
  const e2e::BoundedRun run = e2e::run_bounded({"comments"}, r.repo.path());
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.run.status, 0) << run.run.err;
  EXPECT_THAT(run.run.out, HasSubstr("kept"));
  EXPECT_THAT(run.run.err, HasSubstr(fmt::format("skipped a line of {} as broken: longer than 64 MiB", r.log.string())));
  if (e2e::kMemoryMeasured) {
    EXPECT_LT(run.peak_kb, 400 * 1024);
  }

  ReviewLog big;
  std::string body(11 << 20, 'x');
  for (std::size_t i = 0; i < body.size(); i += 100) body[i] = '"';  // escaped in the log
  const e2e::Run add = big.vt({"comment", "add", "-t", "worktree", "--file", "a.txt", "--line", "1", "--body", "-"},
                              {}, body);
  ASSERT_EQ(add.status, 0) << add.err;
  const e2e::BoundedRun read = e2e::run_bounded({"comments", "--json"}, big.repo.path());
  EXPECT_EQ(read.run.status, 0) << read.run.err;
  EXPECT_EQ(read.run.err, "");
  EXPECT_THAT(read.run.out, HasSubstr("kept"));
  EXPECT_GT(read.run.out.size(), body.size());
}

// ---- files whose text conversion shows no change ----

// git lists the file as modified; its conversion prints the same text for
// both sides, so the diff shows it with the reason and no lines.
TEST(TextConversion, AFileWhoseConversionShowsNoChangeIsListed) {
  e2e::Fixture f;
  f.repo.write(".gitattributes", "*.conv diff=same\n");
  f.repo.git({"config", "diff.same.textconv", "sh -c 'echo same' --"});
  f.repo.write("a.txt", "a\n");
  f.repo.write("data.conv", "one\n");
  f.repo.commit_all("init");
  f.repo.write("a.txt", "b\n");
  f.repo.write("data.conv", "two\n");
  const e2e::Run stat = f.vt({"diff", "--stat", "-t", "worktree"});
  ASSERT_EQ(stat.status, 0) << stat.err;
  EXPECT_THAT(stat.out, HasSubstr("    +0     -0  data.conv [its text conversion shows no change]\n"));
  EXPECT_THAT(stat.out, testing::EndsWith("2 files, +1 -1\n"));
  const e2e::Run full = f.vt({"diff", "-t", "worktree"});
  ASSERT_EQ(full.status, 0) << full.err;
  EXPECT_THAT(full.out, HasSubstr("\n=== data.conv [its text conversion shows no change]  +0 -0\n"));
  const e2e::Run json = f.vt({"diff", "--json", "-t", "worktree"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_THAT(json.out, HasSubstr("\"conversion_unchanged\":true"));
}

}  // namespace
