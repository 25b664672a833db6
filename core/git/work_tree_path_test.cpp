#include "git/work_tree_path.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "git/runner.h"
#include "testing/fixtures.h"
#include "testing/temp_repo.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempRepo;

// A work tree with a folder reached through a link inside it (lnk -> src),
// a link to the git folder (g -> .git), a folder whose name is ".git" in
// other letters, and a nested repository.
struct Linked {
  TempRepo repo;
  fs::path top;
  Linked() {
    repo.write("src/m.c", "int m;\n");
    repo.write("README.md", "read me\n");
    repo.commit_all("files");
    top = fs::canonical(repo.path());
    fs::create_directory_symlink("src", top / "lnk");
    fs::create_directory_symlink(".git", top / "g");
    repo.write(".GIT/config", "[core]\n");
    repo.write("src/.git2/x", "x\n");
  }
};

// git's verdict on a path typed at the top: refused as beyond a symbolic
// link (with its message), or taken.
struct GitVerdict {
  bool beyond_link = false;
  std::string message;
};

GitVerdict git_verdict(const fs::path& top, const std::string& path) {
  int code = 0;
  std::string err;
  testing_support::git_in(top, {"add", "--dry-run", "--ignore-missing", "--", path}, true, &code, &err);
  GitVerdict v;
  v.beyond_link = code != 0 && err.find("beyond a symbolic link") != std::string::npos;
  if (err.starts_with("fatal: ")) err.erase(0, 7);
  while (!err.empty() && err.back() == '\n') err.pop_back();
  v.message = err;
  return v;
}

TEST(TypedWorkTreePath, RefusedBeyondALinkAsGitRefusesIt) {
  Linked w;
  const std::string abs = w.top.string();
  const std::vector<std::string> paths = {
      "src/m.c",        "lnk",          "lnk/m.c",         "lnk/",        "lnk/none/x.c", "g/config",
      "g/hooks/x",      "src/../lnk/m.c", "lnk/../src/m.c", "./lnk//m.c", abs + "/lnk/m.c", abs + "/g/config",
      "src/none/x.c",   "README.md/x",
  };
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const GitVerdict want = git_verdict(w.top, path);
    auto got = git::typed_work_tree_path(w.top, w.top, path);
    if (want.beyond_link) {
      ASSERT_FALSE(got) << *got;
      EXPECT_EQ(got.error().to_string(), want.message);
    } else {
      ASSERT_TRUE(got) << got.error().to_string();
      const std::string listed = testing_support::git_in(w.top, {"ls-files", "--full-name", "--", path});
      if (!listed.empty()) {
        EXPECT_EQ(*got + "\n", listed);
      }
    }
  }
  // From a folder under the link, git reads the folder where the system
  // finds it: nothing in the path itself goes through the link.
  EXPECT_EQ(git::typed_work_tree_path(w.top, w.top / "lnk", "m.c").value_or("?"), "src/m.c");
}

// Paths with a ".git" step, in any letter case, name no file of the work
// tree; names that only look alike do.
TEST(TypedWorkTreePath, RefusesAGitFolderStepInAnyCase) {
  Linked w;
  struct Case {
    std::string path;
    bool refused;
  };
  const std::vector<Case> cases = {
      {".git/config", true},     {".GIT/config", true},      {".Git", true},
      {"src/.git/x", true},      {"./src/../.git/hooks/x", true}, {w.top.string() + "/.git/config", true},
      {".gitignore", false},     {"src/.git2/x", false},     {"a.git/b", false},
      {"git/x", false},          {"..git/x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto got = git::typed_work_tree_path(w.top, w.top, c.path);
    EXPECT_EQ(!got.has_value(), c.refused);
    if (c.refused && !got) {
      EXPECT_EQ(got.error().to_string(), "'" + c.path + "' is in a .git folder, which is not part of the work tree");
    }
  }
}

// Paths an older writer stored in the review log: read as the repository
// path git names for them, the text itself kept when it is one already.
TEST(StoredPath, FoldedToThePathGitNames) {
  Linked w;
  for (const std::string stored : {"./src/m.c", "src//m.c", "src/./m.c", "src/x/../m.c", ".//src///m.c", "src/m.c"}) {
    SCOPED_TRACE(stored);
    const std::string listed = testing_support::git_in(w.top, {"ls-files", "--full-name", "--", stored});
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(git::stored_path(stored) + "\n", listed);
    EXPECT_EQ(git::stored_work_tree_path(w.top, stored).value_or("?") + "\n", listed);
  }
  // What can't be folded to a path of the work tree stays as stored.
  for (const std::string stored : {"../x.c", "src/../../x.c", "/etc/passwd", ""})
    EXPECT_EQ(git::stored_path(stored), stored);
  // A folder keeps its closing slash.
  EXPECT_EQ(git::stored_path("./src//"), "src/");
}

TEST(StoredPath, RefusedForWritingWithTheReason) {
  Linked w;
  struct Case {
    std::string stored;
    std::string message;
  };
  const std::vector<Case> cases = {
      {".git/config", "'.git/config' is in a .git folder, which is not part of the work tree"},
      {"./.GIT/config", "'./.GIT/config' is in a .git folder, which is not part of the work tree"},
      {"g/config", "pathspec 'g/config' is beyond a symbolic link"},
      {"lnk//m.c", "pathspec 'lnk//m.c' is beyond a symbolic link"},
      {"../x.c", "'../x.c' is not a path inside the work tree"},
      {"/etc/passwd", "'/etc/passwd' is not a path inside the work tree"},
      {w.top.string() + "/src/m.c", "'" + w.top.string() + "/src/m.c' is not a path inside the work tree"},
      {std::string("src/m.c\0x", 9), "'" + std::string("src/m.c\0x", 9) + "' is not a path inside the work tree"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    auto got = git::stored_work_tree_path(w.top, c.stored);
    ASSERT_FALSE(got) << *got;
    EXPECT_EQ(got.error().to_string(), c.message);
  }
}

// Names git refuses as invalid paths by default, whatever the system (they
// read as the git folder on other file systems), are refused for a comment
// and a suggestion; the names git takes are taken. git is asked each name.
TEST(RepositoryFilePath, InvalidPathsAsGitRefusesThem) {
  TempRepo r;
  r.write("keep.txt", "k\n");
  r.commit_all("first");
  const git::Repo repo = testing_support::open_repo(r);
  const std::vector<std::string> names = {
      ".git ",   ".git.",  "git~1",  "GIT~1",     ".git  .",   "x/.Git ",  "b\\.git\\c", "a\\.git", "d/.git:x",
      "a\\b",    "x.git",  ".git~1", ".gitx",     "git~1x",    "git~2",    "git~1.txt",  "c:d",      "f.",
      "f ",      "e/git~1/f", ".gitmodules", "src/.git2/y", "GiT~1 . ",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    r.write(name, "x\n");
    int code = 0;
    std::string err;
    r.git({"add", "--", name}, true, &code, &err);
    const bool git_refuses = code != 0;
    if (!git_refuses) r.git({"rm", "-q", "--cached", "--", name});
    auto got = git::stored_work_tree_path(repo, name);
    EXPECT_EQ(!got, git_refuses) << err;
    if (!got && git_refuses) {
      EXPECT_EQ(got.error().to_string(), "invalid path '" + name + "'");
      EXPECT_NE(err.find("invalid path '" + name + "'"), std::string::npos) << err;
    }
  }
}

// Folders that are the top of another repository, or the git folder under
// another name, hold no file of this work tree.
TEST(RepositoryFilePath, OtherRepositoriesAndTheGitFolderAreRefused) {
  TempRepo r;
  r.write("src/m.c", "int m;\n");
  r.commit_all("first");
  const fs::path top = fs::canonical(r.path());
  testing_support::git_in(top, {"init", "-q", "nest"});
  r.write("nest/f.c", "x\n");
  r.write("plain/f.c", "x\n");
  fs::create_directories(top / "file-git");
  testing_support::write_file(top / "file-git/.git", "gitdir: /nowhere\n");
  const git::Repo repo = testing_support::open_repo(r);
  // The git folder seen under another name: the handle's git folders are
  // the folder "gd" of the work tree.
  fs::create_directories(top / "gd/vantrel");
  git::Repo moved = repo;
  moved.git_dir = top / "gd";
  moved.common_dir = top / "gd";
  struct Case {
    const git::Repo* repo;
    std::string path;
    std::string message;  // empty: taken
  };
  const std::vector<Case> cases = {
      {&repo, "src/m.c", ""},
      {&repo, "plain/f.c", ""},
      {&repo, "nest/f.c", "'nest/f.c' is in another repository at 'nest', which is not part of this work tree"},
      {&repo, "nest/new/g.c", "'nest/new/g.c' is in another repository at 'nest', which is not part of this work tree"},
      {&repo, "file-git/x", "'file-git/x' is in another repository at 'file-git', which is not part of this work tree"},
      {&moved, "gd/vantrel/reviews.jsonl",
       "'gd/vantrel/reviews.jsonl' is in the repository's git folder, which is not part of the work tree"},
      {&moved, "gd/config", "'gd/config' is in the repository's git folder, which is not part of the work tree"},
      {&repo, "gd/config", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto got = git::stored_work_tree_path(*c.repo, c.path);
    if (c.message.empty()) {
      EXPECT_TRUE(got) << got.error().to_string();
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().to_string(), c.message);
    }
  }
}

}  // namespace
