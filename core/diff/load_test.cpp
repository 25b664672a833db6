#include "diff/load.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <thread>
#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "git/program.h"
#include "git/repo.h"
#include "git/runner.h"
#include "platform/processors.h"
#include "testing/fixtures.h"
#include "testing/temp_repo.h"

namespace {

namespace fs = std::filesystem;
using diff::FileDiff;
using diff::SideSource;
using testing_support::TempRepo;
using V = std::vector<std::string>;

using testing_support::open_repo;

TEST(DiffLoadArgs, EndpointsAndOptions) {
  TempRepo t;
  git::Repo repo = open_repo(t);
  const V common = {"diff", "--no-color", "--no-ext-diff", "--submodule=short", "--src-prefix=a/", "--dst-prefix=b/",
                    "--find-renames", "--full-index"};
  auto with = [&](V tail) {
    V v = common;
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
  };
  diff::LoadParams p{repo, SideSource::index(), SideSource::worktree(), 3, false, false, {}};
  EXPECT_EQ(diff::load_args(p), with({"-U3", "--"}));
  p.ignore_whitespace = true;
  p.context = 0;
  EXPECT_EQ(diff::load_args(p), with({"-U0", "-w", "--"}));
  diff::LoadParams c{repo, SideSource::commit("abc"), SideSource::index(), 10, false, false, {"a b", "-x", "*.c"}};
  EXPECT_EQ(diff::load_args(c),
            with({"-U10", "--cached", "abc", "--", ":(literal)a b", ":(literal)-x", ":(literal)*.c"}));
  diff::LoadParams w{repo, SideSource::commit("abc"), SideSource::worktree(), 3, false, false, {}};
  EXPECT_EQ(diff::load_args(w), with({"-U3", "abc", "--"}));
  diff::LoadParams cc{repo, SideSource::commit("a1"), SideSource::commit("b2"), 3, false, false, {}};
  EXPECT_EQ(diff::load_args(cc), with({"-U3", "a1", "b2", "--"}));
}

TEST(DiffLoadArgs, UnsupportedEndpointsStopTheProgram) {
  TempRepo t;
  git::Repo repo = open_repo(t);
  diff::LoadParams p{repo, SideSource::worktree(), SideSource::commit("x"), 3, false, false, {}};
  EXPECT_DEATH(diff::load_args(p), "unsupported diff endpoints Worktree -> Commit\\(x\\)");
}

using Delivered = std::vector<std::pair<std::size_t, FileDiff>>;

Result<void> load_into(const diff::LoadParams& p, Delivered& out) {
  return diff::load(p, [&](std::size_t pos, FileDiff f) { out.emplace_back(pos, std::move(f)); });
}

// The person's configuration never changes what the diff lists: each setting
// that shapes git's diff output gives the files and lines it gives without it.
TEST(DiffLoad, ConfigurationDoesNotChangeTheFiles) {
  testing_support::TempDir scratch;
  TempRepo t;
  testing_support::changed_submodules(t, scratch);
  t.write("caf\xc3\xa9.txt", "x\n");
  git::Repo repo = open_repo(t);
  auto load_all = [&] {
    Delivered got;
    diff::LoadParams p{repo, SideSource::commit(t.rev("HEAD")), SideSource::worktree(), 3, false, true, {}};
    auto r = load_into(p, got);
    EXPECT_TRUE(r) << r.error().to_string();
    std::sort(got.begin(), got.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<FileDiff> files;
    for (auto& [pos, f] : got) files.push_back(std::move(f));
    return files;
  };
  const std::vector<FileDiff> plain = load_all();
  std::vector<std::string> paths;
  for (const FileDiff& f : plain) paths.push_back(f.path());
  ASSERT_EQ(paths, (V{"a.txt", "sub", "sub2", "sub3-uncommitted", "caf\xc3\xa9.txt"}));
  EXPECT_EQ(plain[1].new_mode, "160000");
  ASSERT_EQ(plain[1].hunks.size(), 1u);
  EXPECT_TRUE(plain[1].hunks[0].lines.at(0).text.starts_with("Subproject commit "));
  EXPECT_TRUE(plain[3].hunks.at(0).lines.at(1).text.ends_with("-dirty"));

  const std::pair<std::string, std::string> settings[] = {
      {"diff.submodule", "short"},     {"diff.submodule", "log"},      {"diff.submodule", "diff"},
      {"diff.noprefix", "true"},       {"diff.mnemonicPrefix", "true"}, {"color.diff", "always"},
      {"color.ui", "always"},          {"diff.relative", "true"},      {"diff.external", "/bin/false"},
      {"core.quotePath", "true"},      {"diff.suppressBlankEmpty", "true"}, {"diff.renames", "copies"},
  };
  for (const auto& [key, value] : settings) {
    t.git({"config", key, value});
    EXPECT_EQ(load_all(), plain) << key << "=" << value;
    t.git({"config", "--unset", key});
  }
}

TEST(DiffLoad, FailingTextConversionIsRetriedWithout) {
  TempRepo t;
  t.write("a.txt", "a\n");
  t.write("b.conv", "b\n");
  t.write("c.txt", "c\n");
  t.write(".gitattributes", "*.conv diff=broken\n");
  t.git({"config", "diff.broken.textconv", "false"});
  const std::string first = t.commit_all("one");
  t.write("a.txt", "a2\n");
  t.write("b.conv", "b2\n");
  t.write("c.txt", "c2\n");
  git::Repo repo = open_repo(t);
  Delivered got;
  diff::LoadParams p{repo, SideSource::commit(first), SideSource::worktree(), 3, false, false, {}};
  auto r = load_into(p, got);
  ASSERT_TRUE(r) << r.error().to_string();
  std::map<std::string, int> seen;
  std::vector<std::size_t> positions;
  for (auto& [pos, f] : got) {
    ++seen[f.path()];
    positions.push_back(pos);
  }
  EXPECT_EQ(seen, (std::map<std::string, int>{{"a.txt", 1}, {"b.conv", 1}, {"c.txt", 1}}));
  std::sort(positions.begin(), positions.end());
  EXPECT_EQ(positions, (std::vector<std::size_t>{0, 1, 2}));
  for (auto& [pos, f] : got)
    if (f.path() == "b.conv") {
      EXPECT_EQ(f.hunks.at(0).lines.at(1).text, "b2");  // the raw text, unconverted
    }
}

// A file whose text conversion prints the same text for both sides is
// listed as git lists it (git's patch leaves it out altogether), with no
// lines and the reason; the files around it are as before.
TEST(DiffLoad, FilesWhoseConversionShowsNoChangeAreListed) {
  TempRepo t;
  t.write(".gitattributes", "*.conv diff=same\n*.other diff=plain\n");
  t.git({"config", "diff.same.textconv", "sh -c 'head -c 30000000 /dev/zero | tr \"\\\\0\" x; echo' --"});
  t.git({"config", "diff.plain.textconv", "cat"});
  t.write("a.txt", "a\n");
  t.write("same.conv", "one\n");
  t.write("moved.conv", testing_support::numbered_lines(1, 20));
  t.write("shown.other", "x\n");
  const std::string first = t.commit_all("one");
  t.write("a.txt", "a2\n");
  t.write("same.conv", "two\n");
  t.write("shown.other", "y\n");
  t.git({"mv", "moved.conv", "renamed.conv"});
  t.write("renamed.conv", testing_support::numbered_lines(1, 21));
  git::Repo repo = open_repo(t);
  for (const SideSource& new_side : {SideSource::worktree(), SideSource::index()}) {
    if (new_side.is_index()) t.git({"add", "-A"});
    Delivered got;
    diff::LoadParams p{repo, SideSource::commit(first), new_side, 3, false, false, {}};
    auto r = load_into(p, got);
    ASSERT_TRUE(r) << r.error().to_string();
    std::sort(got.begin(), got.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::map<std::string, FileDiff> by_path;
    for (auto& [pos, f] : got) by_path.emplace(f.path(), std::move(f));
    ASSERT_EQ(by_path.size(), 4u) << new_side.debug_text();
    const FileDiff& same = by_path.at("same.conv");
    EXPECT_TRUE(same.conversion_unchanged);
    EXPECT_TRUE(same.hunks.empty());
    EXPECT_EQ(same.additions + same.deletions, 0u);
    EXPECT_EQ(same.old_mode, "100644");
    EXPECT_EQ(same.new_mode, "100644");
    EXPECT_EQ(same.status, diff::FileStatus::modified);
    EXPECT_EQ(same.old_oid, t.rev(first + ":same.conv"));
    // A rename git writes a header for anyway: listed as git lists it.
    const FileDiff& renamed = by_path.at("renamed.conv");
    EXPECT_EQ(renamed.status, diff::FileStatus::renamed);
    EXPECT_EQ(renamed.old_path, "moved.conv");
    EXPECT_TRUE(renamed.hunks.empty());
    for (const char* path : {"a.txt", "shown.other"}) {
      EXPECT_FALSE(by_path.at(path).conversion_unchanged) << path;
      EXPECT_EQ(by_path.at(path).hunks.size(), 1u) << path;
    }
  }
}

TEST(DiffLoad, BothRunsFailing) {
  TempRepo t;
  t.write("a.txt", "a\n");
  t.commit_all("one");
  git::Repo repo = open_repo(t);
  Delivered got;
  diff::LoadParams p{repo, SideSource::commit("no-such-rev"), SideSource::worktree(), 3, false, true, {}};
  auto r = load_into(p, got);
  ASSERT_FALSE(r);
  const Error& e = r.error();
  // One line, git's reason once (both runs failed for the same reason).
  EXPECT_EQ(e.to_string(), "can't read the diff: bad revision 'no-such-rev'");
  ASSERT_NE(e.git_error(), nullptr);
  EXPECT_EQ(e.git_error()->args.at(1), "--no-color");  // the first run's error
  EXPECT_TRUE(got.empty());
}

TEST(DiffLoad, UntrackedEntries) {
  TempRepo t;
  t.write("tracked.txt", "t\n");
  t.commit_all("one");
  t.write("tracked.txt", "t2\n");
  ASSERT_EQ(::symlink("some/target", (t.path() / "ulink").c_str()), 0);
  fs::create_directories(t.path() / "sub");
  testing_support::git_in(t.path() / "sub", {"init", "-q"});
  t.write("sub/inner.txt", "inner\n");
  t.write("manual.pdf", "%PDF-1.4 but text\n");
  t.write("new.txt", "n\n");
  t.git({"add", "-N", "manual.pdf"});  // intent to add: diffed as text by git
  git::Repo repo = open_repo(t);
  Delivered got;
  diff::LoadParams p{repo, SideSource::index(), SideSource::worktree(), 3, false, true, {}};
  auto r = load_into(p, got);
  ASSERT_TRUE(r) << r.error().to_string();
  std::vector<std::pair<std::size_t, std::string>> order;
  for (auto& [pos, f] : got) order.emplace_back(pos, f.path());
  // The binary second look comes after the other diffed records, untracked records last.
  using O = std::vector<std::pair<std::size_t, std::string>>;
  EXPECT_EQ(order, (O{{1, "tracked.txt"}, {0, "manual.pdf"}, {2, "new.txt"}, {3, "sub"}, {4, "ulink"}}));
  const FileDiff& pdf = got[1].second;
  EXPECT_TRUE(pdf.binary);
  EXPECT_TRUE(pdf.hunks.empty());
  EXPECT_EQ(pdf.additions, 0u);
  const FileDiff& sub = got[3].second;
  EXPECT_TRUE(sub.untracked);
  EXPECT_EQ(sub.hunks.at(0).lines.at(0).text, "Nested git repository (not a submodule)");
  const FileDiff& link = got[4].second;
  EXPECT_EQ(link.status, diff::FileStatus::added);
  EXPECT_EQ(link.new_mode, "120000");
  EXPECT_EQ(link.file_type, std::nullopt);
  ASSERT_EQ(link.hunks.size(), 1u);
  ASSERT_EQ(link.hunks[0].lines.size(), 1u);
  EXPECT_EQ(link.hunks[0].lines[0].text, "some/target");
  EXPECT_TRUE(link.hunks[0].lines[0].no_newline);

  // Restricted to paths, and without untracked files.
  Delivered some;
  diff::LoadParams q{repo, SideSource::index(), SideSource::worktree(), 3, false, false, {"tracked.txt"}};
  ASSERT_TRUE(load_into(q, some));
  ASSERT_EQ(some.size(), 1u);
  EXPECT_EQ(some[0].second.path(), "tracked.txt");
}

// An untracked file whose name is not UTF-8 is read by its bytes and shown
// as git's diff shows such a tracked name, with replacement characters.
TEST(DiffLoad, UntrackedNameThatIsNotUtf8IsReadAndShown) {
  TempRepo t;
  t.write("tracked.txt", "t\n");
  t.commit_all("one");
  t.write("n\xe9w.txt", "fresh\n");
  git::Repo repo = open_repo(t);
  Delivered got;
  diff::LoadParams p{repo, SideSource::index(), SideSource::worktree(), 3, false, true, {}};
  ASSERT_TRUE(load_into(p, got));
  ASSERT_EQ(got.size(), 1u);
  const FileDiff& f = got[0].second;
  EXPECT_TRUE(f.untracked);
  EXPECT_EQ(f.path(), "n\xef\xbf\xbdw.txt");
  ASSERT_EQ(f.hunks.size(), 1u);
  EXPECT_EQ(f.hunks[0].lines.at(0).text, "fresh");
  EXPECT_EQ(f.additions, 1u);
}

// A link target that is not UTF-8 reads as it will once git diffs the link:
// byte by byte as Latin-1, marked non_utf8.
TEST(DiffLoad, UntrackedLinkTargetDecodedLikeDiffLines) {
  TempRepo t;
  t.write("a.txt", "a\n");
  t.commit_all("one");
  ASSERT_EQ(::symlink("caf\xe9", (t.path() / "latin-link").c_str()), 0);
  git::Repo repo = open_repo(t);
  Delivered untracked;
  diff::LoadParams p{repo, SideSource::index(), SideSource::worktree(), 3, false, true, {}};
  ASSERT_TRUE(load_into(p, untracked));
  ASSERT_EQ(untracked.size(), 1u);
  const FileDiff& u = untracked[0].second;
  t.git({"add", "latin-link"});
  Delivered staged;
  diff::LoadParams q{repo, SideSource::commit("HEAD"), SideSource::index(), 3, false, false, {}};
  ASSERT_TRUE(load_into(q, staged));
  ASSERT_EQ(staged.size(), 1u);
  const FileDiff& s = staged[0].second;
  ASSERT_EQ(u.hunks.size(), 1u);
  ASSERT_EQ(s.hunks.size(), 1u);
  EXPECT_EQ(u.hunks[0].lines, s.hunks[0].lines);
  EXPECT_EQ(u.hunks[0].lines[0].text, "caf\xc3\xa9");
  EXPECT_TRUE(u.non_utf8);
  EXPECT_TRUE(s.non_utf8);
  EXPECT_EQ(u.new_mode, s.new_mode);
}

// A stand-in for git that prints a recorded diff and then fails.
class DiffStreamFakeGit : public ::testing::Test {
 protected:
  void use(const std::string& output, int code) {
    testing_support::write_file(dir.path() / "out.diff", output);
    const fs::path script = testing_support::write_script(
        dir.path() / "git", "cat '" + (dir.path() / "out.diff").string() + "'\necho 'fatal: it broke' >&2\nexit " +
                                std::to_string(code) + "\n",
        0700);
    git::set_git_path(script);
  }

  Result<void> run(Delivered& got) {
    diff::SeenSet seen;
    std::size_t counter = 0;
    diff::Consumer c = [&](std::size_t pos, FileDiff f) { got.emplace_back(pos, std::move(f)); };
    return diff::stream(repo_, false, {"diff"}, true, seen, counter, c);
  }

  testing_support::ClearGitPath clear_git_path;  // the git program setting goes back when the test ends
  testing_support::TempDir dir;
  TempRepo t;
  git::Repo repo_ = git::Repo::new_(t.path(), t.path() / ".git", t.path() / ".git");
};

const std::string kComplete = "diff --git a/one b/one\n--- a/one\n+++ b/one\n@@ -1 +1 @@\n-a\n+b\n";

TEST_F(DiffStreamFakeGit, HeldLastFileOnlyWhenComplete) {
  use(kComplete + "diff --git a/two b/two\n--- a/two\n+++ b/two\n@@ -1,3 +1,3 @@\n-a\n+b\n", 1);
  Delivered got;
  auto r = run(got);
  ASSERT_FALSE(r);
  ASSERT_NE(r.error().git_error(), nullptr);
  EXPECT_EQ(r.error().git_error()->stderr_text, "fatal: it broke\n");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].second.path(), "one");

  use(kComplete + "diff --git a/two b/two\n--- a/two\n+++ b/two\n@@ -1,2 +1 @@\n-a\n b\n", 1);
  Delivered complete;
  EXPECT_FALSE(run(complete));
  EXPECT_EQ(complete.size(), 2u);

  use(kComplete + "diff --git a/two.dat b/two.dat\nBinary files a/two.dat and b/two.dat differ\n", 1);
  Delivered binary;
  EXPECT_FALSE(run(binary));
  EXPECT_EQ(binary.size(), 2u);
}

TEST_F(DiffStreamFakeGit, SuccessHandsOnEverythingAndEmptyOutput) {
  use(kComplete + "diff --git a/two b/two\n--- a/two\n+++ b/two\n@@ -1,3 +1,3 @@\n-a\n", 0);
  Delivered got;
  ASSERT_TRUE(run(got));
  EXPECT_EQ(got.size(), 2u);  // exit 0: a short last hunk is git's business
  use("", 0);
  Delivered none;
  EXPECT_TRUE(run(none));
  EXPECT_TRUE(none.empty());
}

TEST_F(DiffStreamFakeGit, GitThatCannotStart) {
  testing_support::write_file(dir.path() / "not-runnable", "no program\n");
  fs::permissions(dir.path() / "not-runnable", fs::perms::owner_read | fs::perms::owner_write);
  git::set_git_path(dir.path() / "not-runnable");
  Delivered got;
  auto r = run(got);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().to_string().starts_with("failed to run git: ")) << r.error().to_string();
}

// A diff stopped from another thread: git is asked to end, and does so after
// removing the lock it holds (as git removes its lock files when terminated);
// the load fails without the retry a failing diff otherwise gets, and a load
// whose signal was stopped before it began fails as well. The fake git takes
// a lock, prints one file, says it has started, and then would wait for 30 s.
TEST_F(DiffStreamFakeGit, StoppedDiffFailsWithoutARetry) {
  const fs::path runs = dir.path() / "runs", started = dir.path() / "started", lock = dir.path() / "index.lock";
  const fs::path script = testing_support::write_script(
      dir.path() / "git",
      "case \" $* \" in *' config '*) exit 1;; esac\n"
      "trap 'rm -f \"" + lock.string() + "\"; [ -n \"$pid\" ] && kill $pid; exit 143' TERM\n"
      "echo run >> '" + runs.string() + "'\n"
      "touch '" + lock.string() + "'\n"
      "printf '%s' '" + kComplete + "'\n"
      "sleep 30 >/dev/null 2>&1 &\n"
      "pid=$!\n"
      "touch '" + started.string() + "'\n"
      "wait $pid\n",
      0700);
  git::set_git_path(script);
  for (const bool before : {false, true}) {
    fs::remove(runs);
    fs::remove(started);
    diff::StopSignal stop;
    if (before) stop.stop();
    std::thread stopper([&] {
      if (before) return;
      for (int i = 0; i < 1000 && !fs::exists(started); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      stop.stop();
    });
    diff::LoadParams p{repo_, SideSource::commit("HEAD"), SideSource::worktree(), 3, false, false, {}, &stop};
    Delivered got;
    auto r = diff::load(p, [&](std::size_t pos, FileDiff f) { got.emplace_back(pos, std::move(f)); });
    stopper.join();
    EXPECT_FALSE(r) << "stopped before it began: " << before;
    EXPECT_TRUE(stop.stopped());
    EXPECT_FALSE(fs::exists(lock)) << "stopped before it began: " << before;
    const std::string ran = fs::exists(runs) ? testing_support::read_file(runs) : std::string();
    EXPECT_LE(std::count(ran.begin(), ran.end(), '\n'), 1) << "stopped before it began: " << before;
  }
}


// ---- A long diff read in parts --------------------------------------------

// A history whose work tree differs from HEAD in every way a diff lists:
// changed text, added, deleted and renamed files (renames whose old and new
// names sort far apart), a changed mode, a binary file, odd names, and more
// files than one part takes; the changes are staged too, for the index sides.
void many_changes(TempRepo& t) {
  for (int i = 0; i < 240; ++i) {
    std::string text;
    for (int l = 0; l < 30; ++l) text += "file " + std::to_string(i) + " line " + std::to_string(l) + "\n";
    t.write("d" + std::to_string(i % 9) + "/f" + std::to_string(i) + ".txt", text);
  }
  t.write("bin/blob.bin", std::string("\0\1\2old", 6));
  t.write("space name.txt", "a\nb\n");
  t.write("caf\xe9.txt", "latin\n");
  t.write("q\"uote\td.txt", "quoted\n");
  t.write("run.sh", "echo\n");
  t.commit_all("base");
  for (int i = 0; i < 240; i += 2) {
    const std::string path = "d" + std::to_string(i % 9) + "/f" + std::to_string(i) + ".txt";
    std::string text = t.read(path);
    text.replace(text.find("line 7"), 6, "line seven");
    t.write(path, text);
  }
  for (int i = 1; i < 40; i += 4) fs::remove(t.path() / ("d" + std::to_string(i % 9) + "/f" + std::to_string(i) + ".txt"));
  fs::create_directories(t.path() / "a-moved");
  for (int i = 3; i < 60; i += 8) {
    const std::string from = "d" + std::to_string(i % 9) + "/f" + std::to_string(i) + ".txt";
    fs::rename(t.path() / from, t.path() / ("a-moved/m" + std::to_string(i) + ".txt"));
  }
  for (int i = 0; i < 30; ++i) t.write("new/n" + std::to_string(i) + ".txt", "fresh " + std::to_string(i) + "\n");
  t.write("bin/blob.bin", std::string("\0\1\2new", 6));
  t.write("space name.txt", "a\nc\n");
  t.write("caf\xe9.txt", "latin 2\n");
  t.write("q\"uote\td.txt", "quoted 2\n");
  ASSERT_EQ(::chmod((t.path() / "run.sh").c_str(), 0755), 0);
  t.git({"add", "-A"});
  t.write("d0/f0.txt", "only in the work tree\n");
  t.write("untracked.txt", "u\n");
}

// The patch diffs (not the raw listings) run while children were traced, in
// this process so far.
std::size_t patch_runs() {
  std::size_t n = 0;
  for (const platform::ChildTrace& c : platform::traced_children())
    if (std::find(c.argv.begin(), c.argv.end(), "--src-prefix=a/") != c.argv.end()) ++n;
  return n;
}

Delivered load_sorted(const diff::LoadParams& p) {
  Delivered got;
  auto r = load_into(p, got);
  EXPECT_TRUE(r) << r.error().to_string();
  std::sort(got.begin(), got.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return got;
}

// The files of a load are the ones git's own diff of the same sides names,
// in its order.
void names_match_git(TempRepo& t, const Delivered& got, const V& sides) {
  V names;
  for (const auto& [pos, f] : got) names.push_back(f.path());
  V args = {"diff", "--name-only", "-z", "--find-renames"};
  args.insert(args.end(), sides.begin(), sides.end());
  const std::string listed = t.git(args);
  V git_names;
  for (std::size_t at = 0; at < listed.size();) {
    const std::size_t nul = listed.find('\0', at);
    git_names.push_back(listed.substr(at, nul - at));
    at = nul + 1;
  }
  for (std::string& n : git_names)
    if (n == "caf\xe9.txt") n = "caf\xef\xbf\xbd.txt";
  EXPECT_EQ(names, git_names);
}

// Keeps the load in parts deterministic for the test: the first run waits
// for the plan; the settings go back when the test ends.
struct SplitPlanned {
  explicit SplitPlanned(std::function<void()> after = nullptr) { diff::detail::set_split_testing(true, std::move(after)); }
  ~SplitPlanned() {
    diff::detail::set_split_testing(false, nullptr);
    platform::trace_children(false);
  }
};

// Read in parts, each pair of sides gives the files, the positions and the
// lines one run gives, and the parts did run (more than one patch diff, no
// whole run after them).
TEST(DiffLoadInParts, EverySideGivesWhatOneRunGives) {
  TempRepo t;
  many_changes(t);
  git::Repo repo = open_repo(t);
  const std::string base = t.rev("HEAD");
  std::string staged = t.git({"write-tree"});
  while (!staged.empty() && staged.back() == '\n') staged.pop_back();
  struct Case {
    const char* name;
    SideSource old_side, new_side;
  };
  const Case cases[] = {
      {"commit to work tree", SideSource::commit(base), SideSource::worktree()},
      {"commit to index", SideSource::commit(base), SideSource::index()},
      {"two trees", SideSource::commit(base), SideSource::commit(staged)},
  };
  SplitPlanned planned;
  const std::size_t hw = platform::usable_processors();
  const std::size_t runs = std::clamp<std::size_t>(hw / 2, 2, 4);
  for (const Case& c : cases) {
    diff::LoadParams one{repo, c.old_side, c.new_side, 3, false, true, {}};
    const Delivered expected = load_sorted(one);
    ASSERT_GT(expected.size(), 150u) << c.name;
    diff::LoadParams parts = one;
    parts.split = true;
    const std::size_t before = patch_runs();
    platform::trace_children(true);
    const Delivered got = load_sorted(parts);
    platform::trace_children(false);
    EXPECT_EQ(patch_runs() - before, runs) << c.name;
    ASSERT_EQ(got.size(), expected.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first, expected[i].first) << c.name << " " << expected[i].second.path();
      EXPECT_EQ(got[i].second, expected[i].second) << c.name << " " << expected[i].second.path();
    }
  }
  // git itself names the same files in the same order.
  names_match_git(
      t, load_sorted({repo, SideSource::commit(base), SideSource::commit(staged), 3, false, false, {}, nullptr, true}),
      {base, staged});
}

// A file that changes between the listing and the parts (deleted here) no
// longer matches the listing: its part stops there and one more whole run
// hands on what is missing, so the load gives what one run gives afterwards.
TEST(DiffLoadInParts, AFileThatChangesUnderThePartsIsTakenFromAWholeRun) {
  TempRepo t;
  many_changes(t);
  git::Repo repo = open_repo(t);
  const std::string base = t.rev("HEAD");
  const std::string last = "d8/f98.txt";  // changed, and listed late
  ASSERT_TRUE(fs::exists(t.path() / last));
  SplitPlanned planned([&] { fs::remove(t.path() / last); });
  const std::size_t hw = platform::usable_processors();
  const std::size_t runs = std::clamp<std::size_t>(hw / 2, 2, 4);
  diff::LoadParams parts{repo, SideSource::commit(base), SideSource::worktree(), 3, false, false, {}, nullptr, true};
  const std::size_t before = patch_runs();
  platform::trace_children(true);
  Delivered got;
  auto r = load_into(parts, got);
  platform::trace_children(false);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(patch_runs() - before, runs + 1);
  diff::detail::set_split_testing(false, nullptr);
  diff::LoadParams one = parts;
  one.split = false;
  const Delivered expected = load_sorted(one);
  std::map<std::pair<std::optional<std::string>, std::optional<std::string>>, FileDiff> by_paths;
  for (auto& [pos, f] : got) EXPECT_TRUE(by_paths.emplace(std::pair(f.old_path, f.new_path), f).second) << f.path();
  ASSERT_EQ(by_paths.size(), expected.size());
  for (const auto& [pos, f] : expected) {
    auto it = by_paths.find({f.old_path, f.new_path});
    ASSERT_NE(it, by_paths.end()) << f.path();
    EXPECT_EQ(it->second, f) << f.path();
  }
  bool deleted = false;
  for (const auto& [pos, f] : got) deleted = deleted || (f.status == diff::FileStatus::deleted && f.path() == last);
  EXPECT_TRUE(deleted);
}

// A load stopped while its parts run fails, and no git of it is left running.
// A diff of the work tree over stale stat data (same bytes, other times, as a
// build or a checkout leaves them) lists what git lists, and leaves the
// index as it was: git refreshes that stat data on the way, and would write
// it back under the index lock, where a person's own git command then fails.
TEST(DiffLoad, AWorkTreeDiffOverStaleStatDataLeavesTheIndexAlone) {
  TempRepo t;
  many_changes(t);
  for (int i = 5; i < 240; i += 2) {
    const std::string path = "d" + std::to_string(i % 9) + "/f" + std::to_string(i) + ".txt";
    if (fs::exists(t.path() / path)) {
      ASSERT_TRUE(testing_support::set_file_time(t, path, 1'600'000'000));
    }
  }
  git::Repo repo = open_repo(t);
  const std::string base = t.rev("HEAD");
  const fs::path index = t.path() / ".git" / "index";
  struct stat before {};
  ASSERT_EQ(::stat(index.c_str(), &before), 0);
  const std::string stat_data = t.git({"ls-files", "--debug"});
  SplitPlanned planned;
  std::vector<Delivered> loads;
  for (const bool split : {false, true}) {
    const Delivered& got = loads.emplace_back(load_sorted({repo, SideSource::commit(base), SideSource::worktree(), 3, false, false, {}, nullptr, split}));
    ASSERT_GT(got.size(), 150u);
    struct stat after {};
    ASSERT_EQ(::stat(index.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "split " << split;
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec) << "split " << split;
    EXPECT_EQ(t.git({"ls-files", "--debug"}), stat_data) << "split " << split;
    // Beside the index only its copy for reading and the copy's holders' lock.
    V side = testing_support::index_side_files(t.path() / ".git");
    std::sort(side.begin(), side.end());
    ASSERT_EQ(side.size(), 2u) << "split " << split;
    EXPECT_EQ(side[1], side[0] + ".hold") << "split " << split;
  }
  // Git's own diff (which does write the index) comes last.
  for (const Delivered& got : loads) names_match_git(t, got, {base});
}

TEST(DiffLoadInParts, AStoppedLoadEndsItsParts) {
  TempRepo t;
  many_changes(t);
  git::Repo repo = open_repo(t);
  diff::StopSignal stop;
  SplitPlanned planned([&] { stop.stop(); });
  diff::LoadParams parts{repo, SideSource::commit(t.rev("HEAD")), SideSource::worktree(), 3, false, true, {}, &stop, true};
  Delivered got;
  auto r = load_into(parts, got);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "the diff was stopped");
  EXPECT_FALSE(fs::exists(t.path() / ".git" / "index.lock"));
}

// In a large repository a part would cost git more than the whole diff (it
// matches every index entry against each of the part's paths): a diff of 200
// files among 40,000 is read by one run.
TEST(DiffLoadInParts, ALargeIndexKeepsTheDiffInOneRun) {
  TempRepo t;
  t.write("a.txt", "one\n");
  t.write("b.txt", "two\n");
  std::string a = t.git({"hash-object", "-w", "a.txt"}), b = t.git({"hash-object", "-w", "b.txt"});
  a.pop_back();
  b.pop_back();
  std::string base, changed;
  for (int i = 0; i < 40'000; ++i) {
    const std::string path = "d" + std::to_string(i % 100) + "/f" + std::to_string(i) + ".txt";
    base += "100644 " + a + "\t" + path + "\n";
    if (i % 200 == 7) changed += "100644 " + b + "\t" + path + "\n";
  }
  t.write("base.info", base);
  t.write("changed.info", changed);
  const std::string in = "cd '" + t.str() + "' && ";
  ASSERT_EQ(std::system((in + "git update-index --index-info < base.info").c_str()), 0);
  std::string tree = t.git({"write-tree"});
  tree.pop_back();
  std::string commit = t.git({"commit-tree", tree, "-m", "base"});
  commit.pop_back();
  ASSERT_EQ(std::system((in + "git update-index --index-info < changed.info").c_str()), 0);
  git::Repo repo = open_repo(t);
  SplitPlanned planned;
  diff::LoadParams parts{repo, SideSource::commit(commit), SideSource::index(), 3, false, false, {}, nullptr, true};
  const std::size_t before = patch_runs();
  const std::size_t traced = platform::traced_children().size();
  platform::trace_children(true);
  const Delivered got = load_sorted(parts);
  platform::trace_children(false);
  EXPECT_EQ(got.size(), 200u);
  EXPECT_EQ(patch_runs() - before, 1u);
  // Nor is the listing asked for.
  const std::vector<platform::ChildTrace> children = platform::traced_children();
  for (std::size_t i = traced; i < children.size(); ++i)
    EXPECT_EQ(std::find(children[i].argv.begin(), children[i].argv.end(), "--raw"), children[i].argv.end());
}

// The patch diffs run while children were traced, from `from` on.
std::vector<platform::ChildTrace> patch_children(std::size_t from) {
  std::vector<platform::ChildTrace> out;
  const std::vector<platform::ChildTrace> children = platform::traced_children();
  for (std::size_t i = from; i < children.size(); ++i)
    if (std::find(children[i].argv.begin(), children[i].argv.end(), "--src-prefix=a/") != children[i].argv.end())
      out.push_back(children[i]);
  return out;
}

bool has_arg(const platform::ChildTrace& c, std::string_view arg) {
  return std::find(c.argv.begin(), c.argv.end(), arg) != c.argv.end();
}

std::size_t pathspecs(const platform::ChildTrace& c) {
  return static_cast<std::size_t>(
      std::count_if(c.argv.begin(), c.argv.end(), [](const std::string& a) { return a.starts_with(":(literal)"); }));
}

// The listing the parts are cut from is the first run's own (written before
// its patches), not a git of its own; a part looks for renames only when it
// holds one of the listing's renames.
TEST(DiffLoadInParts, TheFirstRunListsAndPartsWithoutRenamesLookForNone) {
  TempRepo t;
  many_changes(t);
  git::Repo repo = open_repo(t);
  SplitPlanned planned;
  diff::LoadParams parts{repo, SideSource::commit(t.rev("HEAD")), SideSource::worktree(), 3, false, false, {}, nullptr, true};
  const std::size_t traced = platform::traced_children().size();
  platform::trace_children(true);
  const Delivered got = load_sorted(parts);
  platform::trace_children(false);
  const std::vector<platform::ChildTrace> children = platform::traced_children();
  std::size_t listings = 0;
  for (std::size_t i = traced; i < children.size(); ++i)
    if (has_arg(children[i], "--raw")) {
      ++listings;
      EXPECT_TRUE(has_arg(children[i], "--src-prefix=a/")) << "the listing comes from a git of its own";
      EXPECT_EQ(pathspecs(children[i]), 0u);
    }
  EXPECT_EQ(listings, 1u);
  const std::vector<platform::ChildTrace> runs = patch_children(traced);
  ASSERT_GE(runs.size(), 2u);
  bool any_without = false;
  for (std::size_t r = 1; r < runs.size(); ++r) {
    bool renamed = false;  // the part names a file that was moved to a-moved/
    for (const std::string& a : runs[r].argv) renamed = renamed || a.starts_with(":(literal)a-moved/");
    EXPECT_EQ(has_arg(runs[r], "--find-renames"), renamed) << "part " << r;
    EXPECT_EQ(has_arg(runs[r], "--no-renames"), !renamed) << "part " << r;
    any_without = any_without || !renamed;
  }
  EXPECT_TRUE(any_without);
  // What one run gives.
  diff::detail::set_split_testing(false, nullptr);
  diff::LoadParams one = parts;
  one.split = false;
  const Delivered expected = load_sorted(one);
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].first, expected[i].first) << expected[i].second.path();
    EXPECT_EQ(got[i].second, expected[i].second) << expected[i].second.path();
  }
}

// The parts are cut by the work their files give git, not by their number:
// when the last files of the listing are far larger than the others, the
// parts that diff them name only a few, and the first run takes the many
// small ones. The files are those one run gives.
TEST(DiffLoadInParts, PartsAreCutByTheSizeOfTheirFiles) {
  TempRepo t;
  for (int i = 0; i < 200; ++i) t.write("a/s" + std::to_string(1000 + i) + ".txt", "small " + std::to_string(i) + "\n");
  t.commit_all("base");
  for (int i = 0; i < 200; ++i) t.write("a/s" + std::to_string(1000 + i) + ".txt", "small changed\n");
  for (int i = 0; i < 20; ++i) {
    std::string big;
    for (int l = 0; l < 4000; ++l) big += "big file " + std::to_string(i) + " line " + std::to_string(l) + " of its text\n";
    t.write("z/b" + std::to_string(10 + i) + ".txt", big);
  }
  t.git({"add", "z"});
  git::Repo repo = open_repo(t);
  SplitPlanned planned;
  diff::LoadParams parts{repo, SideSource::commit(t.rev("HEAD")), SideSource::worktree(), 3, false, false, {}, nullptr, true};
  const std::size_t traced = platform::traced_children().size();
  platform::trace_children(true);
  Delivered got;
  auto r = load_into(parts, got);
  platform::trace_children(false);
  ASSERT_TRUE(r) << r.error().to_string();
  const std::vector<platform::ChildTrace> runs = patch_children(traced);
  const std::size_t hw = platform::usable_processors();
  ASSERT_EQ(runs.size(), std::clamp<std::size_t>(hw / 2, 2, 4));
  // The 20 large files go to the parts after the first (with two parts, the
  // first takes a few of them beside the small ones).
  const std::size_t most = std::max<std::size_t>(10, 20 / (runs.size() - 1));
  for (std::size_t i = 1; i < runs.size(); ++i) {
    EXPECT_LE(pathspecs(runs[i]), most) << "part " << i;
    for (const std::string& a : runs[i].argv) EXPECT_FALSE(a.starts_with(":(literal)a/")) << "part " << i << " " << a;
  }
  EXPECT_EQ(got.size(), 220u);
  std::set<std::string> paths;
  for (const auto& [pos, f] : got) paths.insert(f.path());
  EXPECT_EQ(paths.size(), 220u);
}

}  // namespace
