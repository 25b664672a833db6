// End-to-end runs of the vantrel program on the paths comments name and
// suggestions write: only files of the work tree as git takes them. Paths
// into a git folder or beyond a symbolic link are refused when a comment is
// added and when one is applied (also for entries an older version left in
// the review log), and paths an older version stored in other spellings are
// read as the repository path they name. git says which paths it takes.
#include <filesystem>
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

// On the review branch "feature": src/m.c, changed in the work tree; a
// link to src (lnk) and one to the git folder (g); a folder named ".GIT"
// that git lists as untracked; a nested repository in sub.
struct Guarded : e2e::Fixture {
  fs::path top;
  Guarded() {
    repo.write("src/m.c", "int m;\nint n;\n");
    repo.write("README.md", "read me\n");
    repo.commit_all("first");
    repo.git({"checkout", "-q", "-b", "feature"});
    repo.write("src/m.c", "int m;\nint n;\nint more;\n");
    top = fs::canonical(repo.path());
    fs::create_directory_symlink("src", top / "lnk");
    fs::create_directory_symlink(".git", top / "g");
    repo.write(".GIT/config", "[core]\n\tx = 1\n");
    testing_support::git_in(top, {"init", "-q", "sub"});
    testing_support::git_in(top / "sub", {"config", "user.name", "nested"});
  }
  fs::path log() const { return top / ".git/vantrel/reviews/feature.jsonl"; }
  std::string log_text() const {
    std::error_code ec;
    return fs::exists(log(), ec) ? testing_support::read_file(log()) : std::string();
  }
  // Appends an add event as an older version wrote it: the file as stored,
  // anchored on the first line of `anchor_from` (the file it names).
  void plant(const std::string& id, const std::string& file, const std::string& first_line,
             const std::optional<std::string>& suggestion) const {
    fs::create_directories(log().parent_path());
    testing_support::write_file(
        log(), log_text() + testing_support::planted_add_line({.id = id,
                                                              .file = file,
                                                              .first_line = first_line,
                                                              .suggestion = suggestion,
                                                              .author = "older"}));
  }
};

std::string first_line_of(const fs::path& file) {
  const std::string text = testing_support::read_file(file);
  return text.substr(0, text.find('\n'));
}

// git's refusal of a path typed at the top as beyond a symbolic link, or
// none when it takes the path.
std::optional<std::string> git_beyond_link(const fs::path& top, const std::string& path) {
  int code = 0;
  std::string err;
  testing_support::git_in(top, {"add", "--dry-run", "--ignore-missing", "--", path}, true, &code, &err);
  if (code == 0 || err.find("beyond a symbolic link") == std::string::npos) return std::nullopt;
  if (err.starts_with("fatal: ")) err.erase(0, 7);
  while (!err.empty() && err.back() == '\n') err.pop_back();
  return err;
}

std::string in_git_folder(const std::string& path) {
  return fmt::format("'{}' is in a .git folder, which is not part of the work tree", path);
}

// A suggestion stored on a path that names no file of the work tree is
// never written: apply says why, exits 1, changes no file and adds nothing
// to the log; git's hooks stay where they were.
TEST(ReviewPaths, ApplyOfAStoredPathOutsideTheWorkTreeFilesWritesNothing) {
  Guarded r;
  struct Case {
    std::string stored;   // as the log holds it
    fs::path written;     // the file it reaches
    std::string reason;   // why it is refused
  };
  const std::vector<Case> cases = {
      {".git/config", r.top / ".git/config", in_git_folder(".git/config")},
      // Read as the path it names, and refused as that.
      {"./.git//config", r.top / ".git/config", in_git_folder(".git/config")},
      {".GIT/config", r.top / ".GIT/config", in_git_folder(".GIT/config")},
      {"sub/.git/config", r.top / "sub/.git/config", in_git_folder("sub/.git/config")},
      {"g/config", r.top / ".git/config", *git_beyond_link(r.top, "g/config")},
      {"lnk/m.c", r.top / "src/m.c", *git_beyond_link(r.top, "lnk/m.c")},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    const std::string id = fmt::format("bad{:03}", n++);
    const std::string before = testing_support::read_file(c.written);
    r.plant(id, c.stored, first_line_of(c.written), "[core]\n\thooksPath = /some/dir");
    const std::string logged = r.log_text();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"apply", id}, std::vector<std::string>{"apply", "--resolve", id}}) {
      e2e::Run run = r.vt(args);
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.out, "");
      EXPECT_THAT(run.err, testing::StartsWith(fmt::format("vantrel: {}: nothing was written: {}\n", id, c.reason)));
      EXPECT_EQ(testing_support::read_file(c.written), before);
      EXPECT_EQ(r.log_text(), logged);
    }
    EXPECT_EQ(testing_support::git_in(r.top, {"config", "--get", "core.hooksPath"}, true), "");
  }
}

// Paths typed for a comment (one or a line of a batch) that name no file of
// the work tree are refused in git's words or with the reason, and nothing
// is stored.
TEST(ReviewPaths, CommentAddRefusesPathsIntoAGitFolderOrBeyondALink) {
  Guarded r;
  const std::string abs = r.top.string();
  struct Case {
    std::string typed;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {".git/config", in_git_folder(".git/config")},
      {".GIT/config", in_git_folder(".GIT/config")},
      {abs + "/.git/config", in_git_folder(abs + "/.git/config")},
      {"src/../.git/config", in_git_folder("src/../.git/config")},
      {"sub/.git/config", in_git_folder("sub/.git/config")},
      {"g/config", *git_beyond_link(r.top, "g/config")},
      {abs + "/g/config", *git_beyond_link(r.top, abs + "/g/config")},
      {"lnk/m.c", *git_beyond_link(r.top, "lnk/m.c")},
      {"./lnk/m.c", *git_beyond_link(r.top, "./lnk/m.c")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    e2e::expect_add_refused(r, c.typed, c.reason, "[core]\n\thooksPath = /some/dir");
  }
  EXPECT_EQ(r.log_text(), "");
  // The link itself is a file of the work tree to git, and takes comments.
  e2e::Run on_link = r.vt({"comment", "add", "-t", "worktree", "--file", "lnk", "--line", "1", "--body", "x"});
  EXPECT_EQ(on_link.status, 0) << on_link.err;
}

// Every command that takes a path takes it as git does: through a link in
// the work tree it is refused, in git's words.
TEST(ReviewPaths, PathsBeyondALinkAreRefusedByEveryCommand) {
  Guarded r;
  ASSERT_EQ(r.vt({"comment", "add", "-t", "worktree", "--file", "src/m.c", "--line", "1", "--body", "b"}).status, 0);
  const std::string refusal = "vantrel: " + *git_beyond_link(r.top, "lnk/m.c") + "\n";
  const std::vector<std::vector<std::string>> commands = {
      {"diff", "-t", "worktree", "--", "lnk/m.c"},
      {"history", "lnk/m.c"},
      {"comments", "--file", "lnk/m.c"},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args.front());
    e2e::Run run = r.vt(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, refusal);
  }
}

// Comments an older version stored as "./src/m.c" and "src//m.c" are read
// as comments on src/m.c by every reader: listed under every spelling of
// it, shown in its diff, exported under its heading and applied to it. The
// log keeps its lines as they were written.
TEST(ReviewPaths, CommentsStoredInOtherSpellingsAreReadOnTheFileTheyName) {
  Guarded r;
  e2e::Run add = r.vt({"comment", "add", "-t", "worktree", "--file", "src/m.c", "--line", "2", "--body", "plain",
                       "--json"});
  ASSERT_EQ(add.status, 0) << add.err;
  const std::string plain = nlohmann::json::parse(add.out)["id"];
  r.plant("0dd001", "./src/m.c", "int m;", "int m2;");
  r.plant("0dd002", "src//m.c", "int m;", std::nullopt);
  const std::string logged = r.log_text();
  const std::vector<std::string> ids = {plain, "0dd001", "0dd002"};

  for (const std::string spelling : {"src/m.c", "./src/m.c", "src//m.c"}) {
    SCOPED_TRACE(spelling);
    e2e::Run listed = r.vt({"comments", "--file", spelling, "--json"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    std::vector<std::string> found;
    for (const auto& t : nlohmann::json::parse(listed.out)) {
      EXPECT_EQ(t["file"], "src/m.c");
      found.push_back(t["id"]);
    }
    EXPECT_THAT(found, testing::UnorderedElementsAreArray(ids));
  }

  // The diff shows each of them under src/m.c, and nowhere else.
  e2e::Run shown = r.vt({"diff", "-t", "worktree"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  const std::size_t file_at = shown.out.find("=== src/m.c");
  ASSERT_NE(file_at, std::string::npos) << shown.out;
  const std::size_t next_file = shown.out.find("\n=== ", file_at);
  for (const std::string& id : ids) {
    const std::size_t at = shown.out.find("[" + id + "]");
    EXPECT_NE(at, std::string::npos) << id << "\n" << shown.out;
    EXPECT_GT(at, file_at) << id;
    EXPECT_LT(at, next_file) << id;
  }

  // One heading for the file in the export, holding all three.
  e2e::Run exported = r.vt({"export"});
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(exported.out.find("./src/m.c"), std::string::npos) << exported.out;
  EXPECT_EQ(exported.out.find("src//m.c"), std::string::npos) << exported.out;
  const std::size_t heading = exported.out.find("### `src/m.c`");
  ASSERT_NE(heading, std::string::npos) << exported.out;
  EXPECT_EQ(exported.out.find("### ", heading + 1), std::string::npos) << exported.out;
  EXPECT_EQ(exported.out.find("**L", heading), exported.out.find("**L"));

  // Nothing above changed the log.
  EXPECT_EQ(r.log_text(), logged);

  // Applied to src/m.c, as git names the stored path.
  e2e::Run applied = r.vt({"apply", "0dd001"});
  ASSERT_EQ(applied.status, 0) << applied.err;
  EXPECT_EQ(applied.out, "Applied 0dd001 to src/m.c:1\n");
  EXPECT_EQ(testing_support::read_file(r.top / "src/m.c"), "int m2;\nint n;\nint more;\n");
  EXPECT_THAT(r.log_text(), testing::StartsWith(logged));
}

// A folder named as a comment's file is said to be a folder, on each side
// and target that holds it; a missing path is still said to be missing.
TEST(ReviewPaths, CommentAddOnAFolderSaysItIsAFolder) {
  Guarded r;
  r.repo.write("staged/x.c", "int x;\n");
  r.repo.git({"add", "staged/x.c"});
  struct Case {
    std::string target;
    std::string side;
    std::string folder;
  };
  const std::vector<Case> cases = {
      {"worktree", "new", "src"}, {"worktree", "new", "src/"}, {"staged", "new", "staged"},
      {"branch", "new", "src"},   {"HEAD~0", "new", "src"},    {"worktree", "old", "src"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + " " + c.side + " " + c.folder);
    // The target's label, as the command writes it for a missing file.
    e2e::Run missing = r.vt({"comment", "add", "-t", c.target, "--side", c.side, "--file", "nothere.c", "--line", "1",
                             "--body", "x"});
    EXPECT_EQ(missing.status, 1);
    const std::string missing_head = fmt::format("vantrel: nothere.c doesn't exist on the {} side of ", c.side);
    ASSERT_THAT(missing.err, testing::StartsWith(missing_head));
    const std::string label = missing.err.substr(missing_head.size(), missing.err.size() - missing_head.size() - 1);
    e2e::Run folder = r.vt({"comment", "add", "-t", c.target, "--side", c.side, "--file", c.folder, "--line", "1",
                            "--body", "x"});
    EXPECT_EQ(folder.status, 1);
    EXPECT_EQ(folder.out, "");
    EXPECT_EQ(folder.err,
              fmt::format("vantrel: {} is a folder on the {} side of {}; comments go on files\n", c.folder, c.side,
                          label));
  }
  EXPECT_EQ(r.log_text(), "");
}

}  // namespace
