// End-to-end runs of the vantrel program on paths that lead into another
// repository inside the work tree (a submodule, an untracked nested
// repository, a linked worktree checked out inside it), into the
// repository's own git folder under another name (a repository kept the
// bare way, one made with a separate git folder), or that git refuses as an
// invalid path. Such paths are refused when a comment is added (alone or on
// a line of a batch) and when a suggestion is applied, also for entries
// another writer left in the review log: nothing is written there. git says
// which paths it refuses and in which words.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/commands/e2e_support.h"
#include "testing/fixtures.h"
#include "testing/temp_repo.h"

namespace {

namespace fs = std::filesystem;
using testing_support::git_in;
using testing_support::read_file;
using testing_support::write_file;

const std::string kHooks = "[core]\n\thooksPath = /some/dir";

// An add event as another writer could leave it in a log: on the first line
// of `file`, anchored on `first_line`, suggesting `suggestion`.
std::string planted_line(const std::string& id, const std::string& file, const std::string& first_line,
                         const std::string& suggestion) {
  return testing_support::planted_add_line(
      {.id = id, .file = file, .first_line = first_line, .suggestion = suggestion});
}

void append(const fs::path& log, const std::string& line) {
  fs::create_directories(log.parent_path());
  std::error_code ec;
  write_file(log, (fs::exists(log, ec) ? read_file(log) : std::string()) + line);
}

std::string first_line_of(const fs::path& file) {
  const std::string text = read_file(file);
  return text.substr(0, text.find('\n'));
}

// What git says when asked to add `path` at `top` (the first line, its
// "fatal: " or "error: " taken off), or none when git takes it.
std::optional<std::string> git_add_refusal(const fs::path& top, const std::string& path) {
  int code = 0;
  std::string err;
  git_in(top, {"add", "--", path}, true, &code, &err);
  if (code == 0) return std::nullopt;
  err = err.substr(0, err.find('\n'));
  for (std::string_view prefix : {"fatal: ", "error: "})
    if (err.starts_with(prefix)) err.erase(0, prefix.size());
  return err;
}

std::string in_other_repository(const std::string& path, const std::string& top) {
  return fmt::format("'{}' is in another repository at '{}', which is not part of this work tree", path, top);
}

std::string in_git_folder(const std::string& path) {
  return fmt::format("'{}' is in the repository's git folder, which is not part of the work tree", path);
}

// On the review branch "feature": src/m.c; a submodule in sub (lib's
// file.c), an untracked nested repository in nest (f.c), a linked worktree
// of the repository checked out in inwt (its src/m.c), and files whose
// names git refuses as invalid paths.
struct Nested : e2e::Fixture {
  testing_support::TempRepo lib;
  fs::path top;
  Nested() {
    lib.write("file.c", "int lib;\n");
    lib.commit_all("lib");
    repo.write("src/m.c", "int m;\n");
    repo.commit_all("first");
    top = fs::canonical(repo.path());
    repo.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", lib.str(), "sub"});
    repo.commit_all("sub");
    repo.git({"checkout", "-q", "-b", "feature"});
    git_in(top, {"init", "-q", "nest"});
    write_file(top / "nest/f.c", "int nest;\n");
    repo.git({"worktree", "add", "-q", "-b", "other", "inwt"});
    for (const char* name : {".git ", ".git.", "git~1", "GIT~1", "d/.Git. ", "d/git~1/x.c"})
      write_file(top / name, "int bad;\n");
  }
  fs::path log() const { return top / ".git/vantrel/reviews/feature.jsonl"; }
  std::string log_text() const {
    std::error_code ec;
    return fs::exists(log(), ec) ? read_file(log()) : std::string();
  }
};

struct Case {
  std::string path;    // as typed and as stored
  std::string reason;  // why it is refused
  fs::path repo;       // the repository whose status must stay clean
};

std::vector<Case> nested_cases(const Nested& r) {
  return {
      {"sub/file.c", git_add_refusal(r.top, "sub/file.c").value(), r.top / "sub"},
      {"nest/f.c", in_other_repository("nest/f.c", "nest"), r.top / "nest"},
      {"inwt/src/m.c", in_other_repository("inwt/src/m.c", "inwt"), r.top / "inwt"},
      {".git ", git_add_refusal(r.top, ".git ").value(), r.top},
      {".git.", git_add_refusal(r.top, ".git.").value(), r.top},
      {"git~1", git_add_refusal(r.top, "git~1").value(), r.top},
      {"GIT~1", git_add_refusal(r.top, "GIT~1").value(), r.top},
      {"d/.Git. ", git_add_refusal(r.top, "d/.Git. ").value(), r.top},
      {"d/git~1/x.c", git_add_refusal(r.top, "d/git~1/x.c").value(), r.top},
  };
}

// The id in the report of `comment add` ("Added <id> on ...").
std::string added_id(const e2e::Run& add) {
  const std::size_t start = add.out.find(' ') + 1;
  return add.out.substr(start, add.out.find(' ', start) - start);
}

std::string status_of(const fs::path& repo) { return git_in(repo, {"status", "--porcelain"}); }

TEST(RepoBoundaries, CommentAddRefusesPathsInAnotherRepositoryOrInvalidToGit) {
  Nested r;
  for (const Case& c : nested_cases(r)) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(fs::exists(r.top / c.path));
    e2e::expect_add_refused(r, c.path, c.reason, "int pwned;");
  }
  EXPECT_EQ(r.log_text(), "");
  // The work tree's own files still take comments and suggestions.
  e2e::Run own = r.vt({"comment", "add", "-t", "worktree", "--file", "src/m.c", "--line", "1", "--body", "x"});
  EXPECT_EQ(own.status, 0) << own.err;
}

TEST(RepoBoundaries, ApplyOfPlantedEntriesInAnotherRepositoryWritesNothing) {
  Nested r;
  const std::string sub_status = status_of(r.top / "sub");
  const std::string inwt_status = status_of(r.top / "inwt");
  int n = 0;
  for (const Case& c : nested_cases(r)) {
    SCOPED_TRACE(c.path);
    const std::string id = fmt::format("bad{:03}", n++);
    const std::string before = read_file(r.top / c.path);
    append(r.log(), planted_line(id, c.path, first_line_of(r.top / c.path), "int pwned;"));
    const std::string logged = r.log_text();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"apply", id}, std::vector<std::string>{"apply", "--resolve", id}}) {
      e2e::Run run = r.vt(args);
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.out, "");
      EXPECT_THAT(run.err, testing::StartsWith(fmt::format("vantrel: {}: nothing was written: {}\n", id, c.reason)));
      EXPECT_EQ(read_file(r.top / c.path), before);
      EXPECT_EQ(r.log_text(), logged);
    }
  }
  EXPECT_EQ(status_of(r.top / "sub"), sub_status);
  EXPECT_EQ(status_of(r.top / "inwt"), inwt_status);
  EXPECT_EQ(git_in(r.top / "nest", {"status", "--porcelain"}), "?? f.c\n");
}

// A repository kept the bare way: its git folder (.cfg) is a folder of the
// work tree's top, as are the files it tracks.
struct BareWay {
  testing_support::TempDir home;
  fs::path top;
  e2e::Env env;
  BareWay() {
    top = fs::canonical(home.path());
    git_in(top, {"init", "-q", "--bare", "-b", "main", ".cfg"});
    env = {{"GIT_DIR", (top / ".cfg").string()}, {"GIT_WORK_TREE", top.string()}, {"VANTREL_AUTHOR", "tester"}};
    write_file(top / ".bashrc", "alias ll='ls -l'\n");
    git({"add", ".bashrc"});
    git({"-c", "user.name=t", "-c", "user.email=t@e", "commit", "-q", "-m", "dotfiles"});
  }
  std::string git(const std::vector<std::string>& args) const {
    std::vector<std::string> all = {"--git-dir=" + (top / ".cfg").string(), "--work-tree=" + top.string()};
    all.insert(all.end(), args.begin(), args.end());
    return git_in(top, all);
  }
  e2e::Run vt(const std::vector<std::string>& args, std::string input = {}) const {
    return e2e::run(args, top, env, std::move(input));
  }
};

TEST(RepoBoundaries, TheGitFolderOfARepositoryKeptTheBareWayIsNotItsWorkTree) {
  BareWay r;
  const std::string config = read_file(r.top / ".cfg/config");
  e2e::Run add = r.vt({"comment", "add", "-t", "worktree", "--file", ".cfg/config", "--line", "1", "--body", "x",
                       "--suggest", kHooks});
  EXPECT_EQ(add.status, 1);
  EXPECT_EQ(add.err, "vantrel: " + in_git_folder(".cfg/config") + "\n");
  const std::string line = nlohmann::json({".cfg/config", 1, nullptr, nullptr, "x"}).dump() + "\n";
  e2e::Run batch = r.vt({"comment", "add", "-t", "worktree", "--batch", "-"}, line);
  EXPECT_EQ(batch.status, 1);
  EXPECT_EQ(batch.err, "vantrel: line 1: " + in_git_folder(".cfg/config") + "\n");

  const fs::path log = r.top / ".cfg/vantrel/reviews/main.jsonl";
  append(log, planted_line("cfg001", ".cfg/config", first_line_of(r.top / ".cfg/config"), kHooks));
  const std::string logged = read_file(log);
  e2e::Run apply = r.vt({"apply", "cfg001"});
  EXPECT_EQ(apply.status, 1);
  EXPECT_EQ(apply.err, "vantrel: cfg001: nothing was written: " + in_git_folder(".cfg/config") + "\n");
  EXPECT_EQ(read_file(r.top / ".cfg/config"), config);
  EXPECT_EQ(read_file(log), logged);
  // Its own files take comments.
  e2e::Run own = r.vt({"comment", "add", "-t", "worktree", "--file", ".bashrc", "--line", "1", "--body", "x"});
  EXPECT_EQ(own.status, 0) << own.err;
}

// A repository made with its git folder in a folder of the work tree (gd):
// a suggestion planted on the review log itself, or on the config, is
// refused, and the log keeps every comment it held.
TEST(RepoBoundaries, ASeparateGitFolderInsideTheWorkTreeIsNotWritten) {
  testing_support::TempDir dir;
  const fs::path top = fs::canonical(dir.path());
  git_in(top, {"init", "-q", "-b", "main", "--separate-git-dir=" + (top / "gd").string(), "."});
  write_file(top / "a.txt", "a\n");
  git_in(top, {"add", "a.txt"});
  git_in(top, {"-c", "user.name=t", "-c", "user.email=t@e", "commit", "-q", "-m", "a"});
  const e2e::Env env = {{"VANTREL_AUTHOR", "tester"}};
  ASSERT_EQ(e2e::run({"comment", "add", "-t", "worktree", "--file", "a.txt", "--line", "1", "--body", "keep me"}, top,
                     env)
                .status,
            0);
  const fs::path log = top / "gd/vantrel/reviews/main.jsonl";
  ASSERT_TRUE(fs::exists(log));
  const std::string config = read_file(top / "gd/config");
  append(log, planted_line("log001", "gd/vantrel/reviews/main.jsonl", first_line_of(log), "{}"));
  append(log, planted_line("cfg001", "./gd//config", first_line_of(top / "gd/config"), kHooks));
  const std::string logged = read_file(log);
  for (const auto& [id, shown] : {std::pair{"log001", "gd/vantrel/reviews/main.jsonl"}, std::pair{"cfg001", "gd/config"}}) {
    SCOPED_TRACE(id);
    e2e::Run apply = e2e::run({"apply", id}, top, env);
    EXPECT_EQ(apply.status, 1);
    EXPECT_THAT(apply.err, testing::StartsWith(fmt::format("vantrel: {}: nothing was written: {}\n", id,
                                                           in_git_folder(shown))));
  }
  EXPECT_EQ(read_file(log), logged);
  EXPECT_EQ(read_file(top / "gd/config"), config);
  e2e::Run listed = e2e::run({"comments", "--json"}, top, env);
  EXPECT_NE(listed.out.find("keep me"), std::string::npos) << listed.out;
  e2e::Run add = e2e::run(
      {"comment", "add", "-t", "worktree", "--file", "gd/config", "--line", "1", "--body", "x", "--suggest", kHooks},
      top, env);
  EXPECT_EQ(add.status, 1);
  EXPECT_EQ(add.err, "vantrel: " + in_git_folder("gd/config") + "\n");
}

// What an apply killed before its rename leaves beside the file: its
// temporary file, under the old fixed name or a name of its own, made here
// by hand as a kill leaves it. The next apply is not stopped by it, and the
// review does not list it as an untracked file; a file of the person's that
// only looks like one is listed.
TEST(ApplyLeftovers, ALeftoverOfAnEndedApplyStopsNothingAndIsNotListed) {
  e2e::Fixture r;
  r.repo.write("f.txt", "one\ntwo\n");
  r.repo.write("notes.vantrel-tmp", "mine\n");
  r.repo.commit_all("first");
  r.repo.write("f.txt", "one\ntwo\nthree\n");
  const fs::path top = fs::canonical(r.repo.path());
  const std::vector<std::string> leftovers = {"f.txt.vantrel-tmp", "f.txt.vantrel-tmp.4000001.0123456789abcdef"};
  for (const std::string& name : leftovers) write_file(top / name, "one\nha");
  write_file(top / "other.vantrel-tmp", "mine too\n");

  e2e::Run stat = r.vt({"diff", "-t", "worktree", "--stat"});
  EXPECT_EQ(stat.status, 0) << stat.err;
  EXPECT_EQ(stat.out.find("f.txt.vantrel-tmp"), std::string::npos) << stat.out;
  EXPECT_NE(stat.out.find("other.vantrel-tmp"), std::string::npos) << stat.out;

  e2e::Run add = r.vt({"comment", "add", "-t", "worktree", "--file", "f.txt", "--line", "2", "--body", "x",
                       "--suggest", "TWO"});
  ASSERT_EQ(add.status, 0) << add.err;
  e2e::Run apply = r.vt({"apply", added_id(add)});
  EXPECT_EQ(apply.status, 0) << apply.out << apply.err;
  EXPECT_EQ(read_file(top / "f.txt"), "one\nTWO\nthree\n");
  for (const std::string& name : leftovers) EXPECT_FALSE(fs::exists(top / name)) << name;
  EXPECT_EQ(read_file(top / "other.vantrel-tmp"), "mine too\n");
}

// Applies killed at once or a few milliseconds after they started: whatever
// each left, the next apply of a suggestion on the file goes through, and
// the file is either as it was or holds the whole suggestion.
TEST(ApplyLeftovers, KilledAppliesStopNoLaterApply) {
  e2e::Fixture r;
  r.repo.write("f.txt", "one\ntwo\n");
  r.repo.commit_all("first");
  const fs::path top = fs::canonical(r.repo.path());
  const std::string big = std::string(1 << 20, 'x');
  const std::string before = read_file(top / "f.txt");
  const std::string after = "one\ntwo\n" + big + "\n";
  testing_support::TempDir elsewhere;
  write_file(elsewhere.path() / "s.txt", "two\n" + big + "\n");
  const auto suggest = [&] {
    e2e::Run add = r.vt({"comment", "add", "-t", "worktree", "--file", "f.txt", "--line", "2", "--body", "x",
                         "--suggest-file", (elsewhere.path() / "s.txt").string()});
    EXPECT_EQ(add.status, 0) << add.err;
    return added_id(add);
  };
  std::mt19937 random(7);
  for (int round = 0; round < 40; ++round) {
    const std::string id = suggest();
    platform::Command cmd = e2e::vantrel_command({"apply", id}, top, {{"VANTREL_AUTHOR", "tester"}});
    cmd.in = platform::Stdio::Null;
    cmd.out = platform::Stdio::Null;
    cmd.err = platform::Stdio::Null;
    auto child = platform::spawn(cmd);
    ASSERT_TRUE(child) << child.error().to_string();
    // From at once to well past the point where the file is written.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 60000));
    ::kill(child->pid(), SIGKILL);
    (void)child->wait();
    const std::string now = read_file(top / "f.txt");
    EXPECT_TRUE(now == before || now == after) << "round " << round << ": " << now.size() << " bytes";
    write_file(top / "f.txt", before);
  }
  const std::string id = suggest();
  e2e::Run apply = r.vt({"apply", id});
  EXPECT_EQ(apply.status, 0) << apply.err;
  EXPECT_EQ(read_file(top / "f.txt"), after);
  // What the killed ones left is gone with it.
  for (const auto& entry : fs::directory_iterator(top))
    EXPECT_EQ(entry.path().filename().string().find(".vantrel-tmp"), std::string::npos) << entry.path();
}

}  // namespace
