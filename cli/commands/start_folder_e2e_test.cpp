// End-to-end runs of the vantrel program with -C: several of them lead on
// from one another as they do for git, before and after the command name,
// and every relative path a command reads is read from the folder they lead
// to, not from the folder the process started in.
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

// f.txt at the top and in a/, a/b/ and b/, each with its own text, committed.
struct Folders : e2e::Fixture {
  Folders() {
    for (const std::string folder : {"", "a/", "a/b/", "b/"}) repo.write(folder + "f.txt", "in " + folder + "\n");
    repo.commit_all("first");
  }
  fs::path top() const { return fs::canonical(repo.path()); }
  fs::path parent() const { return top().parent_path(); }
  std::string name() const { return top().filename().string(); }
};

std::vector<std::string> dash_c(const std::vector<std::string>& folders) {
  std::vector<std::string> words;
  for (const std::string& f : folders) words.insert(words.end(), {"-C", f});
  return words;
}

// Where the -C options stand among the words of a run.
enum class Placed { before, split, after };
const char* placed_name(Placed p) {
  return p == Placed::before ? "before the command" : p == Placed::split ? "around the command" : "after the command";
}

TEST(StartFolder, RepeatedDashCLeadOnAsGitsDo) {
  Folders r;
  const std::string abs = r.top().string();
  // Every list starts with the repository's name: the runs start in its parent folder.
  const std::vector<std::vector<std::string>> lists = {
      {r.name(), "a", "b"},   {r.name(), "a", ".."},      {r.name(), "", "a"},     {r.name(), "a", ""},
      {r.name(), "a/", "b"},  {r.name(), "a", abs + "/b"}, {r.name(), "a", "b", ".."},
      {"", r.name(), "b"},    {abs, "a/b"},
  };
  for (const auto& folders : lists) {
    // git, given the same options in the same folder, says where they lead.
    std::vector<std::string> ask = dash_c(folders);
    ask.insert(ask.end(), {"rev-parse", "--show-prefix"});
    std::string prefix = testing_support::git_in(r.parent(), ask);
    ASSERT_TRUE(prefix.ends_with("\n")) << prefix;
    prefix.pop_back();
    for (Placed placed : {Placed::before, Placed::split, Placed::after}) {
      SCOPED_TRACE(fmt::format("-C {} {}", fmt::join(folders, " -C "), placed_name(placed)));
      const std::vector<std::string> first(folders.begin(), folders.begin() + 1);
      const std::vector<std::string> rest(folders.begin() + 1, folders.end());
      std::vector<std::string> words;
      std::vector<std::string> tail;
      if (placed == Placed::before) words = dash_c(folders);
      if (placed == Placed::split) words = dash_c(first), tail = dash_c(rest);
      if (placed == Placed::after) tail = dash_c(folders);
      words.insert(words.end(), {"history", "f.txt"});
      words.insert(words.end(), tail.begin(), tail.end());
      e2e::Run run = e2e::run(words, r.parent());
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_THAT(run.out, testing::StartsWith("# History of " + prefix + "f.txt (1 commit)\n"));
    }
  }
}

TEST(StartFolder, ADashCAfterTheCommandLeadsOnFromTheOneBefore) {
  Folders r;
  // A linked work tree of another branch, with the same folders.
  testing_support::TempDir elsewhere;
  const fs::path linked = elsewhere.path() / "linked";
  r.repo.git({"worktree", "add", "-q", "-b", "other", linked.string()});
  const e2e::Env env{{"VANTREL_AUTHOR", "tester"}};
  // Run in the linked work tree, about the main one's folder a.
  e2e::Run add = e2e::run({"-C", r.top().string(), "comment", "add", "-C", "a", "-t", "worktree", "--file", "f.txt",
                           "--line", "1", "--body", "on main", "--json"},
                          linked, env);
  ASSERT_EQ(add.status, 0) << add.err;
  const auto added = nlohmann::json::parse(add.out);
  EXPECT_EQ(added["file"], "a/f.txt");
  // It went into the main work tree's review, not into the linked one's.
  e2e::Run main_review = e2e::run({"comments", "--json"}, r.top(), env);
  ASSERT_EQ(main_review.status, 0) << main_review.err;
  const auto on_main = nlohmann::json::parse(main_review.out);
  ASSERT_EQ(on_main.size(), 1u) << main_review.out;
  EXPECT_EQ(on_main[0]["id"], added["id"]);
  e2e::Run linked_review = e2e::run({"comments", "--json"}, linked, env);
  ASSERT_EQ(linked_review.status, 0) << linked_review.err;
  EXPECT_EQ(nlohmann::json::parse(linked_review.out).size(), 0u) << linked_review.out;
}

// The files a command reads, by a relative path, from a -C folder. The run
// starts at the top of the work tree with -C a.
struct FileRead {
  std::string what;
  std::string file;                // the relative path the command reads
  std::vector<std::string> words;  // the run, with -C a among them; "{id}" for an existing comment's id
  std::string expect_key;          // what the comment it leaves holds of the file's text
};

TEST(StartFolder, RelativeFilesAreReadFromTheDashCFolder) {
  const std::vector<std::string> add = {"comment", "add", "-t", "worktree", "--file", "f.txt", "--line", "1", "--body",
                                        "b", "--suggest-file", "s.txt"};
  const auto with = [](std::vector<std::string> words, std::vector<std::string> more, bool before) {
    words.insert(before ? words.begin() : words.end(), more.begin(), more.end());
    return words;
  };
  const std::vector<FileRead> reads = {
      {"comment add --suggest-file", "s.txt", with(add, {"-C", "a"}, true), "suggestion"},
      {"comment add --suggest-file, -C after the command", "s.txt", with(add, {"-C", "a"}, false), "suggestion"},
      {"comment edit --suggest-file",
       "s.txt",
       {"-C", "a", "comment", "edit", "{id}", "--suggest-file", "s.txt"},
       "suggestion"},
      {"comment add --batch",
       "lines.jsonl",
       {"-C", "a", "comment", "add", "-t", "worktree", "--batch", "lines.jsonl"},
       "body"},
      {"comment add --batch, -C after the command",
       "lines.jsonl",
       {"comment", "add", "-t", "worktree", "--batch", "lines.jsonl", "-C", "a"},
       "body"},
  };
  // The file's text, as the folder it stands in tells; a batch file holds one comment on f.txt.
  const auto text_in = [](const FileRead& read, const std::string& folder) {
    const std::string text = "the text in " + folder;
    if (read.expect_key != "body") return text + "\n";
    return nlohmann::json({{"file", "f.txt"}, {"line", 1}, {"body", text}}).dump() + "\n";
  };
  for (const FileRead& read : reads)
    for (bool also_at_top : {false, true}) {
      SCOPED_TRACE(read.what + (also_at_top ? ", a same-named file at the top" : ", the file only in a/"));
      Folders r;
      r.repo.write("a/" + read.file, text_in(read, "a/"));
      if (also_at_top) r.repo.write(read.file, text_in(read, "the top"));
      std::vector<std::string> words = read.words;
      for (std::string& w : words)
        if (w == "{id}") {
          e2e::Run first =
              r.vt({"comment", "add", "-t", "worktree", "--file", "a/f.txt", "--line", "1", "--body", "b", "--json"});
          ASSERT_EQ(first.status, 0) << first.err;
          w = nlohmann::json::parse(first.out)["id"];
        }
      e2e::Run run = r.vt(words);
      ASSERT_EQ(run.status, 0) << run.err;
      e2e::Run listed = r.vt({"comments", "--json"});
      ASSERT_EQ(listed.status, 0) << listed.err;
      const auto threads = nlohmann::json::parse(listed.out);
      ASSERT_EQ(threads.size(), 1u) << listed.out;
      EXPECT_EQ(threads[0]["file"], "a/f.txt");
      EXPECT_EQ(threads[0][read.expect_key], "the text in a/");
    }
}

TEST(StartFolder, StandardInputStaysStandardInput) {
  Folders r;
  r.repo.write("a/-", "not this\n");
  const std::string line = nlohmann::json({{"file", "f.txt"}, {"line", 1}, {"body", "from stdin"}}).dump() + "\n";
  e2e::Run run = r.vt({"-C", "a", "comment", "add", "-t", "worktree", "--batch", "-", "--json"}, {}, line);
  ASSERT_EQ(run.status, 0) << run.err;
  const auto added = nlohmann::json::parse(run.out);
  ASSERT_EQ(added.size(), 1u) << run.out;
  EXPECT_EQ(added[0]["file"], "a/f.txt");
  EXPECT_EQ(added[0]["body"], "from stdin");
}

TEST(StartFolder, AMissingFileIsNamedAsTyped) {
  Folders r;
  r.repo.write("s.txt", "only at the top\n");
  e2e::Run run = r.vt({"-C", "a", "comment", "add", "-t", "worktree", "--file", "f.txt", "--line", "1", "--body", "b",
                       "--suggest-file", "s.txt"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "vantrel: reading s.txt: No such file or directory\n");
  EXPECT_EQ(nlohmann::json::parse(r.vt({"comments", "--json"}).out).size(), 0u);
}

}  // namespace
