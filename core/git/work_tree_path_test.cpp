#include "git/work_tree_path.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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
      if (!listed.empty()) EXPECT_EQ(*got + "\n", listed);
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
    if (c.refused && !got)
      EXPECT_EQ(got.error().to_string(), "'" + c.path + "' is in a .git folder, which is not part of the work tree");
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

}  // namespace
