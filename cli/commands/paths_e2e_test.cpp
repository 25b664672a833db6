// End-to-end runs of the vantrel program with paths typed as people type
// them: from a sub-folder, through -C, with "." and ".." steps, doubled
// slashes and absolute paths. git, run in the same folder, says which file
// each form names and which forms leave the repository.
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

// git's answer for a path typed in `folder`: its standard output, or its
// message (without "fatal: " and the line feed) when it refuses the path.
struct GitAnswer {
  bool refused = false;
  std::string out;
  std::string message;
};

GitAnswer ask_git(const fs::path& folder, std::vector<std::string> args) {
  GitAnswer a;
  int code = 0;
  a.out = testing_support::git_in(folder, args, true, &code, &a.message);
  a.refused = code != 0;
  if (a.message.starts_with("fatal: ")) a.message.erase(0, 7);
  while (!a.message.empty() && a.message.back() == '\n') a.message.pop_back();
  return a;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    if (nl > start) lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

// m.c once lived at the top and moved to src/m.c; a new m.c came to the top
// later and changed alone. src/gone.c was deleted. Both m.c files are changed in the work tree.
struct Moved : e2e::Fixture {
  Moved() {
    repo.write("README.md", "read me\n");
    repo.write("m.c", "int top;\n");
    repo.write("src/gone.c", "int gone;\n");
    repo.commit_all("first");
    repo.git({"mv", "m.c", "src/m.c"});
    repo.git({"commit", "-q", "-m", "move m.c into src"});
    repo.write("src/m.c", "int top;\nint src;\n");
    repo.write("m.c", "int newer;\n");
    repo.commit_all("a new m.c at the top");
    repo.write("m.c", "int newer;\nint top_only;\n");
    repo.commit_all("change the top m.c only");
    repo.git({"rm", "-q", "src/gone.c"});
    repo.git({"commit", "-q", "-m", "remove gone.c"});
    repo.write("src/m.c", "int top;\nint src;\nint more;\n");
    repo.write("m.c", "int newer;\nint top_only;\nint more;\n");
  }
  fs::path top() const { return fs::canonical(repo.path()); }
  fs::path parent() const { return top().parent_path(); }
  std::string name() const { return top().filename().string(); }

  // One run from `start`: with the current folder there, or from the
  // repository's parent folder with -C naming `start` relative to it.
  enum class From { cwd, dash_c };
  e2e::Run run_from(From how, const std::string& start, std::vector<std::string> args, std::string input = {}) const {
    const e2e::Env env{{"VANTREL_AUTHOR", "tester"}};
    if (how == From::cwd) return e2e::run(args, top() / start, env, std::move(input));
    args.insert(args.begin(), {"-C", start.empty() ? name() : name() + "/" + start});
    return e2e::run(args, parent(), env, std::move(input));
  }
};

std::string how_name(Moved::From how) { return how == Moved::From::cwd ? "from the folder" : "with -C"; }

struct PathCase {
  std::string start;  // a folder of the work tree, "" for the top
  std::string path;   // as typed there
};

// Forms of paths typed in src/ and at the top; "@" stands for the work
// tree's absolute path.
std::vector<PathCase> path_cases(const fs::path& top) {
  const std::string abs = top.string();
  return {
      {"src", "m.c"},
      {"src", "./m.c"},
      {"src", ".//m.c"},
      {"src", "../src/../src/m.c"},
      {"src", abs + "/src/m.c"},
      {"src", abs + "/src/../src/./m.c"},
      {"src", "../m.c"},
      {"src", "../README.md"},
      {"src", "gone.c"},
      {"src", "../../x.c"},
      {"src", "../../../../README.md"},
      {"src", "/etc/passwd"},
      {"", "src/m.c"},
      {"", "./src/m.c"},
      {"", "src//m.c"},
      {"", "src/../m.c"},
      {"", abs + "/m.c"},
      {"", "../m.c"},
  };
}

TEST(PathsTyped, HistoryFollowsTheFileGitNames) {
  Moved r;
  for (const PathCase& c : path_cases(r.top())) {
    // git's own history of the path, typed in the same folder.
    GitAnswer want = ask_git(r.top() / c.start, {"log", "--follow", "--format=%H", "--", c.path});
    for (Moved::From how : {Moved::From::cwd, Moved::From::dash_c}) {
      SCOPED_TRACE(fmt::format("history {} in '{}' {}", c.path, c.start, how_name(how)));
      e2e::Run run = r.run_from(how, c.start, {"history", c.path, "--json"});
      if (want.refused) {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "vantrel: " + want.message + "\n");
        continue;
      }
      ASSERT_EQ(run.status, 0) << run.err;
      std::vector<std::string> got;
      for (const auto& entry : nlohmann::json::parse(run.out)) got.push_back(entry["sha"]);
      EXPECT_FALSE(got.empty());
      EXPECT_EQ(got, lines_of(want.out));
    }
  }
}

TEST(PathsTyped, HistoryTextNamesTheRepositoryPath) {
  Moved r;
  e2e::Run moved = r.run_from(Moved::From::dash_c, "src", {"history", "m.c"});
  ASSERT_EQ(moved.status, 0) << moved.err;
  EXPECT_THAT(moved.out, testing::StartsWith("# History of src/m.c ("));
  e2e::Run gone = r.run_from(Moved::From::cwd, "src", {"history", "./gone.c"});
  ASSERT_EQ(gone.status, 0) << gone.err;
  EXPECT_THAT(gone.out, testing::StartsWith("# History of src/gone.c ("));
}

TEST(PathsTyped, DiffLimitsToTheFilesGitNames) {
  Moved r;
  std::vector<PathCase> cases = path_cases(r.top());
  cases.push_back({"src", "."});
  cases.push_back({"src", ".."});
  for (const PathCase& c : cases) {
    GitAnswer want = ask_git(r.top() / c.start, {"diff", "--name-only", "--", c.path});
    for (Moved::From how : {Moved::From::cwd, Moved::From::dash_c}) {
      SCOPED_TRACE(fmt::format("diff {} in '{}' {}", c.path, c.start, how_name(how)));
      e2e::Run run = r.run_from(how, c.start, {"diff", "-t", "worktree", "--json", "--", c.path});
      if (want.refused) {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "vantrel: " + want.message + "\n");
        continue;
      }
      ASSERT_EQ(run.status, 0) << run.err;
      std::vector<std::string> got;
      const auto shown = nlohmann::json::parse(run.out);
      for (const auto& f : shown["files"]) got.push_back(f["new_path"]);
      EXPECT_EQ(got, lines_of(want.out));
    }
  }
}

TEST(PathsTyped, CommentsAreStoredUnderTheRepositoryPath) {
  Moved r;
  for (const PathCase& c : path_cases(r.top())) {
    // Comments go on files of the work tree: git names the file, or refuses the path.
    GitAnswer want = ask_git(r.top() / c.start, {"ls-files", "--full-name", "--", c.path});
    if (!want.refused && want.out.empty()) continue;  // a deleted file: nothing to comment on
    const std::string file = want.refused ? "" : lines_of(want.out).at(0);
    for (Moved::From how : {Moved::From::cwd, Moved::From::dash_c}) {
      SCOPED_TRACE(fmt::format("--file {} in '{}' {}", c.path, c.start, how_name(how)));
      e2e::Run add = r.run_from(how, c.start,
                                {"comment", "add", "-t", "worktree", "--file", c.path, "--line", "1", "--body", "b",
                                 "--json"});
      if (want.refused) {
        EXPECT_EQ(add.status, 1);
        EXPECT_EQ(add.out, "");
        EXPECT_EQ(add.err, "vantrel: " + want.message + "\n");
        // The same words for a line of a batch.
        e2e::Run batch = r.run_from(how, c.start, {"comment", "add", "-t", "worktree", "--batch", "-"},
                                    nlohmann::json({c.path, 1, nullptr, nullptr, "b"}).dump() + "\n");
        EXPECT_EQ(batch.status, 1);
        EXPECT_EQ(batch.err, "vantrel: line 1: " + want.message + "\n");
        continue;
      }
      ASSERT_EQ(add.status, 0) << add.err;
      const auto added = nlohmann::json::parse(add.out);
      EXPECT_EQ(added["file"], file);
      // The same form, typed in the same folder, finds it among the comments.
      e2e::Run listed = r.run_from(how, c.start, {"comments", "--file", c.path, "--json"});
      ASSERT_EQ(listed.status, 0) << listed.err;
      std::vector<std::string> ids;
      for (const auto& t : nlohmann::json::parse(listed.out)) {
        EXPECT_EQ(t["file"], file);
        ids.push_back(t["id"]);
      }
      EXPECT_THAT(ids, testing::Contains(added["id"].get<std::string>()));
      // And so does a line of a batch.
      e2e::Run batch = r.run_from(how, c.start, {"comment", "add", "-t", "worktree", "--batch", "-", "--json"},
                                  nlohmann::json({c.path, 1, nullptr, nullptr, "b"}).dump() + "\n");
      ASSERT_EQ(batch.status, 0) << batch.err;
      EXPECT_EQ(nlohmann::json::parse(batch.out).at(0)["file"], file);
    }
  }
  // Nothing refused was stored: every comment is on a file of the work tree.
  e2e::Run all = r.vt({"comments", "--json"});
  for (const auto& t : nlohmann::json::parse(all.out))
    EXPECT_THAT(t["file"].get<std::string>(), testing::AnyOf("src/m.c", "m.c", "README.md"));
}

TEST(PathsTyped, ACommentStoredAsTypedStaysAsItWas) {
  Moved r;
  e2e::Run add = r.vt({"comment", "add", "-t", "worktree", "--file", "src/m.c", "--line", "1", "--body", "b"});
  ASSERT_EQ(add.status, 0) << add.err;
  // A comment an earlier version stored with the path as it was typed.
  const fs::path log = r.top() / ".git/vantrel/reviews/main.jsonl";
  std::string text = testing_support::read_file(log);
  const std::size_t at = text.find("\"file\":\"src/m.c\"");
  ASSERT_NE(at, std::string::npos) << text;
  std::string old_line = text.substr(0, text.find('\n') + 1);
  old_line.replace(old_line.find("\"file\":\"src/m.c\""), 16, "\"file\":\"./src/m.c\"");
  const std::size_t id_at = old_line.find("\"id\":\"") + 6;
  old_line.replace(id_at, 6, "0dd0dd");
  testing_support::write_file(log, text + old_line);
  // Another comment and a listing leave the log's lines as they were.
  ASSERT_EQ(r.vt({"comment", "add", "-t", "worktree", "--file", "./src/m.c", "--line", "2", "--body", "c"}).status, 0);
  EXPECT_THAT(testing_support::read_file(log), testing::StartsWith(text + old_line));
  e2e::Run listed = r.vt({"comments", "--json"});
  std::vector<std::string> files;
  for (const auto& t : nlohmann::json::parse(listed.out)) files.push_back(t["file"]);
  // Each is read as the file it names.
  EXPECT_THAT(files, testing::UnorderedElementsAre("src/m.c", "src/m.c", "src/m.c"));
}

}  // namespace
