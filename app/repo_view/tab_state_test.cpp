// A tab's repository state on real repositories, driven by the framework's
// event loop: which git commands its watcher's batches cost (counted with
// git's own trace), loads that wait for the tab to be active, the unload of a
// background tab, only the newest load reaching the tab, and a failing status
// read that is paced instead of repeated back to back.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <shared_mutex>
#include <thread>

#include "diff_view/diff_view.h"
#include "platform/process.h"
#include "repo_view/load/prefetch_cache.h"
#include "repo_view/load/request.h"
#include "repo_view/refresh/inotify.h"
#include "repo_view/refresh/watch.h"
#include "repo_view/repo_view.h"
#include "repo_view/tab_loads.h"
#include "repo_view/tab_meta.h"
#include "repo_view/tab_refresh.h"
#include "state/settings.h"
#include "testing/fixtures.h"
#include "testing/run_until.h"
#include "testing/temp_repo.h"

namespace {

using namespace std::chrono_literals;
using repo_view::RepoView;
using repo_view::Scope;
using testing_support::GitTrace;
using testing_support::TempRepo;

constexpr std::string_view PARTIAL_STATUS = "status --porcelain -z --untracked-files=all --ignored=matching";
// A whole read: the line ends there (the diff's untracked listing goes on with more options).
constexpr std::string_view WHOLE_STATUS = "status --porcelain -z --untracked-files=all\n";

struct TabTest : ::testing::Test {
  fw::App app;
  TempRepo r;
  std::optional<fw::Entity<RepoView>> tab;

  TabTest() { app.set_global(state::Settings{}); }
  ~TabTest() override {
    tab.reset();
    app_testing::run_until(app, [] { return true; }, 50ms);
  }

  void open(bool active = true) {
    tab = repo_view::new_view(testing_support::open_repo(r), app);
    repo_view::set_active(*tab, active, app);
  }
  const RepoView& v() const { return tab->read(app); }
  template <class F>
  void update(F f) {
    tab->update(app, [&](RepoView& v, fw::Context<RepoView>& cx) { f(v, cx); });
  }
  // The watcher runs, the metadata is in, and no diff or status is on its way.
  void settle() {
    ASSERT_TRUE(app_testing::run_until(app, [&] {
      return v().book.watcher && v().meta_loads > 0 && !v().reload_pending &&
             (!v().status_task || v().status_task->is_ready());
    }));
  }
  // Runs the loop for a while, so that what would follow has the time to.
  void idle(std::chrono::milliseconds d) { app_testing::run_until(app, [] { return false; }, d); }
};

TEST_F(TabTest, OneBurstOfEditsGivesExactlyOnePartialStatusRead) {
  r.write("a.txt", "one\n");
  r.write("b.txt", "two\n");
  r.commit_all("base");
  open();
  settle();
  ASSERT_TRUE(v().meta.status->codes);
  EXPECT_TRUE(v().meta.status->codes->empty());
  const std::uint64_t batches = v().book.batches_applied;
  GitTrace trace;
  for (int i = 0; i < 3; ++i) {
    r.write("a.txt", "edit " + std::to_string(i) + "\n");
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(app_testing::run_until(app, [&] { return v().meta.status->codes->contains("a.txt"); }));
  idle(600ms);
  EXPECT_EQ(v().book.batches_applied, batches + 1);
  EXPECT_EQ(trace.count(PARTIAL_STATUS), 1);
  EXPECT_EQ(trace.count(WHOLE_STATUS), 0);
  EXPECT_EQ(v().meta.changed_files, 1u);
  EXPECT_EQ(v().changed_paths.size(), 0u);  // the reload that followed took them
}

// A tab on a repository whose build/ folder is ignored, its skipped set filled.
struct IgnoredBuildTest : TabTest {
  void SetUp() override {
    r.write(".gitignore", "build/\n");
    r.write("a.txt", "one\n");
    r.commit_all("base");
    r.write("build/old.o", "x");
    open();
    settle();
    ASSERT_TRUE(app_testing::run_until(app, [&] { return !v().watched_folders->paths.empty(); }));
  }
};

TEST_F(IgnoredBuildTest, ChangesUnderAnIgnoredBuildFolderRunNoGit) {
  const std::uint64_t batches = v().book.batches_applied;
  GitTrace trace;
  for (int i = 0; i < 5; ++i) r.write("build/obj" + std::to_string(i) + ".o", "object");
  r.write("build/sub/deep.o", "object");
  idle(800ms);
  EXPECT_EQ(trace.all(), 0);
  EXPECT_EQ(v().book.batches_applied, batches);
}

TEST_F(IgnoredBuildTest, AFolderNoLongerIgnoredIsWatchedAgain) {
  EXPECT_FALSE(v().book.watcher->is_watched(r.path() / "build"));
  r.write(".gitignore", "# nothing ignored\n");
  ASSERT_TRUE(app_testing::run_until(app, [&] { return v().book.watcher->is_watched(r.path() / "build"); }));
  {
    std::shared_lock lock(v().watched_folders->lock);
    EXPECT_TRUE(v().watched_folders->paths.empty());
  }
  r.write("build/new.o", "y");
  ASSERT_TRUE(app_testing::run_until(app, [&] { return v().meta.status->codes && v().meta.status->codes->contains("build/new.o"); }));
}

TEST_F(TabTest, AnIndexChangeByAnotherGitProcessIsOneWholeStatusRead) {
  r.write("a.txt", "one\n");
  r.commit_all("base");
  r.write("a.txt", "two\n");
  r.write("new.txt", "new\n");
  open();
  settle();
  idle(300ms);  // the edits made before the watcher started are behind us
  testing_support::git_in(r.path(), {"add", "new.txt"});
  GitTrace trace;
  ASSERT_TRUE(app_testing::run_until(app, [&] { return v().meta.has_staged; }));
  idle(600ms);
  EXPECT_EQ(trace.count(PARTIAL_STATUS), 0);
  EXPECT_EQ(trace.count(WHOLE_STATUS), 1);
}

// A git run made after the tab's first reads and before its watcher runs
// sends the tab no event: once the watch runs, the tab checks HEAD and the
// index against what it read. The start is held at a gate until the git
// run has ended.
TEST_F(TabTest, GitRunsMadeWhileTheWatcherStartsAreSeenOnceItRuns) {
  struct Case {
    const char* name;
    std::vector<std::string> git;  // after a.txt was edited
    bool staged;                   // the tab must come to see a staged change
    bool commits;                  // the tab must come to see HEAD at a new commit
  };
  const Case cases[] = {
      {"an add", {"add", "a.txt"}, true, false},
      {"a commit", {"commit", "-q", "-a", "-m", "two"}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRepo repo;
    repo.write("a.txt", "one\n");
    repo.commit_all("base");
    repo.write("a.txt", "two\n");
    auto released = std::make_shared<std::atomic<bool>>(false);
    refresh::set_watcher_start_gate_for_testing([released] {
      for (int i = 0; i < 2000 && !*released; ++i) std::this_thread::sleep_for(10ms);
    });
    auto view = repo_view::new_view(testing_support::open_repo(repo), app);
    repo_view::set_active(view, true, app);
    auto read = [&] { return &view.read(app); };
    ASSERT_TRUE(app_testing::run_until(app, [&] { return read()->meta_loads > 0 && !read()->meta_pending; }));
    ASSERT_FALSE(read()->book.watcher);
    ASSERT_FALSE(read()->meta.has_staged);
    testing_support::git_in(repo.path(), c.git);
    const std::string head = repo.rev("HEAD");
    *released = true;
    EXPECT_TRUE(app_testing::run_until(app, [&] {
      return read()->book.watcher && read()->meta.has_staged == c.staged &&
             (!c.commits || read()->meta.head_id == head);
    })) << "staged " << read()->meta.has_staged << ", HEAD " << read()->meta.head_id.value_or("none") << " for " << head;
    refresh::set_watcher_start_gate_for_testing({});
  }
}

TEST_F(TabTest, AReviewLogAppendedByTheCliReloadsOnlyTheReviewState) {
  r.write("a.txt", "one\ntwo\n");
  r.commit_all("base");
  r.git({"checkout", "-q", "-b", "topic"});
  r.write("a.txt", "one\nTWO\n");
  r.commit_all("change");
  open();
  settle();
  ASSERT_TRUE(v().loaded_target);
  idle(300ms);
  const std::uint64_t reviews = v().book.review_loads, metas = v().meta_loads, loads = v().book.load_sequence;
  platform::Command cli(VANTREL_EXE);
  cli.args = {"comment", "add", "--file", "a.txt", "--line", "2", "--body", "why upper case?", "--author", "cli"};
  cli.cwd = r.str();
  cli.in = platform::Stdio::Null;
  auto out = platform::output(cli);
  ASSERT_TRUE(out && out->status.success()) << (out ? out->err : "");
  GitTrace trace;  // from here on, only what the tab runs
  ASSERT_TRUE(app_testing::run_until(app, [&] { return v().book.review_loads > reviews; }));
  idle(600ms);
  EXPECT_EQ(v().book.review_loads, reviews + 1);
  EXPECT_EQ(v().meta_loads, metas);
  EXPECT_EQ(v().book.load_sequence, loads);
  EXPECT_EQ(trace.count("status"), 0);
}

TEST_F(TabTest, AnInactiveTabLoadsOnlyWhenActivatedAndUnloadsAfterItWasLeft) {
  repo_view::set_unload_delay_for_testing(400ms);
  r.write("a.txt", "one\n");
  r.commit_all("base");
  r.write("a.txt", "two\n");
  std::optional<GitTrace> trace(std::in_place);
  open(false);
  ASSERT_TRUE(app_testing::run_until(app, [&] { return v().meta_loads > 0 && v().book.watcher; }));
  idle(300ms);
  // Left with nothing on screen, the tab was unloaded at once: no diff is built.
  EXPECT_EQ(v().load_state, 0);
  EXPECT_FALSE(v().loaded_target);
  EXPECT_FALSE(v().reload_pending);
  EXPECT_EQ(trace->count("diff --no-color"), 0);
  trace.reset();

  repo_view::set_active(*tab, true, app);
  ASSERT_TRUE(app_testing::run_until(app, [&] { return v().loaded_target.has_value(); }));
  EXPECT_EQ(v().load_state, 2);

  auto left = std::chrono::steady_clock::now();
  repo_view::set_active(*tab, false, app);
  ASSERT_TRUE(v().unload_task);
  ASSERT_TRUE(app_testing::run_until(app, [&] { return v().load_state != 2; }));
  EXPECT_GE(std::chrono::steady_clock::now() - left, 400ms);
  EXPECT_EQ(v().load_state, 1);  // unloaded with a diff on screen
  EXPECT_FALSE(repo_view::shown_model(v()));

  // Back to the front: the diff comes again, from the app's cache as nothing changed.
  const std::uint64_t loads = v().book.load_sequence;
  repo_view::set_active(*tab, true, app);
  EXPECT_EQ(v().load_state, 2);
  ASSERT_TRUE(app_testing::run_until(app, [&] { return repo_view::shown_model(v()) != nullptr; }));
  EXPECT_EQ(v().book.load_sequence, loads);

  // Left and back within the delay: the diff stays and nothing reloads.
  const std::uint64_t kept = v().book.load_sequence;
  repo_view::set_active(*tab, false, app);
  idle(100ms);
  repo_view::set_active(*tab, true, app);
  idle(500ms);
  EXPECT_EQ(v().load_state, 2);
  EXPECT_EQ(v().book.load_sequence, kept);
  repo_view::set_unload_delay_for_testing(repo_view::UNLOAD_DELAY);
}

// A tab in the background takes its changes when it is shown again; until
// then each file written again is remembered once, however often a build
// rewrites it, and the diff shown on return is git's.
TEST_F(TabTest, ABackgroundTabKeepsEachChangedPathOnce) {
  r.write("a.txt", "one\n");
  r.write("b.txt", "two\n");
  r.commit_all("base");
  open();
  settle();
  repo_view::set_active(*tab, false, app);
  for (int round = 1; round <= 6; ++round) {
    const std::uint64_t batches = v().book.batches_applied;
    r.write("a.txt", "round " + std::to_string(round) + "\n");
    r.write("b.txt", "round " + std::to_string(round) + "\n");
    ASSERT_TRUE(app_testing::run_until(app, [&] { return v().book.batches_applied > batches; })) << round;
  }
  ASSERT_TRUE(app_testing::run_until(app, [&] { return !v().status_task || v().status_task->is_ready(); }));
  std::vector<std::string> paths = v().changed_paths;
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"a.txt", "b.txt"}));

  repo_view::set_active(*tab, true, app);
  ASSERT_TRUE(app_testing::run_until(app, [&] {
    const auto m = repo_view::shown_model(v());
    return m && !v().reload_pending && m->files.size() == 2;
  }));
  EXPECT_TRUE(v().changed_paths.empty());
  const std::string git_diff = r.git({"diff", "--numstat"});
  EXPECT_EQ(git_diff, "1\t1\ta.txt\n1\t1\tb.txt\n");
  for (const auto& f : repo_view::shown_model(v())->files)
    EXPECT_NE(f->text.find("round 6"), std::string::npos) << f->path.view();
}

// A load that was replaced, even one whose task still runs, never reaches the tab.
TEST_F(TabTest, OnlyTheNewestLoadIsApplied) {
  std::string big;
  for (int i = 0; i < 3000; ++i) big += "line " + std::to_string(i) + "\n";
  r.write("a.txt", "a\n");
  r.commit_all("base");
  r.write("big.txt", big);
  std::string slow = r.commit_all("big");
  r.write("a.txt", "b\n");
  std::string quick = r.commit_all("small");
  open();
  settle();
  std::optional<fw::Task<void>> older;
  update([&](RepoView& v, fw::Context<RepoView>& cx) {
    v.scope = Scope::Commits{slow, slow};
    repo_view::load(v, cx, false);
    older = std::move(v.load_task);  // kept running
    v.scope = Scope::Commits{quick, quick};
    repo_view::load(v, cx, false);
  });
  ASSERT_TRUE(app_testing::run_until(app, [&] { return older->is_ready() && v().load_task->is_ready(); }));
  ASSERT_TRUE(v().loaded_target);
  EXPECT_EQ(v().loaded_target->target, target::Target::commit(quick));
}

// A whole status read that keeps failing is tried again after a pause that
// grows, not back to back.
TEST_F(TabTest, AFailingWholeStatusReadIsPaced) {
  r.write("a.txt", "one\n");
  r.commit_all("base");
  open();
  settle();
  testing_support::write_file(r.path() / ".git/index", "broken");
  GitTrace trace;
  update([](RepoView& v, fw::Context<RepoView>& cx) { refresh::refresh_status(v, cx, {}); });
  idle(2500ms);
  // The first read, then one after 1 s and one after 2 more: at most three.
  int reads = trace.count(WHOLE_STATUS);
  EXPECT_GE(reads, 2);
  EXPECT_LE(reads, 3);
  EXPECT_TRUE(v().book.status_owed.full_wanted);
}

TEST_F(TabTest, TheBranchsChangesOfARepositoryWithoutCommitsAreAnEmptyState) {
  r.write("a.txt", "not committed\n");
  open();
  settle();
  // The first load of a tab with no commits shows the uncommitted changes.
  EXPECT_EQ(v().scope, Scope(Scope::Changes{repo_view::ChangeScope::Uncommitted}));
  ASSERT_TRUE(repo_view::shown_model(v()));
  EXPECT_EQ(repo_view::shown_model(v())->files.size(), 1u);
  update([](RepoView& v, fw::Context<RepoView>& cx) {
    repo_view::set_scope(v, cx, Scope::Changes{repo_view::ChangeScope::All});
  });
  EXPECT_EQ(v().diff_view.read(app).empty_text.view(), "No commits yet");
  EXPECT_FALSE(v().loaded_target);
  EXPECT_FALSE(v().reload_pending);
  EXPECT_TRUE(v().diff_view.read(app).model->files.empty());
}

TEST_F(TabTest, ReloadsOfABackgroundTabAreOneReloadOnActivation) {
  r.write("a.txt", "one\n");
  r.commit_all("base");
  r.write("a.txt", "two\n");
  open();
  settle();
  update([](RepoView& v, fw::Context<RepoView>&) { v.diff_options.whole_files = {"a.txt"}; });
  repo_view::set_active(*tab, false, app);
  const std::uint64_t loads = v().book.load_sequence;
  update([](RepoView& v, fw::Context<RepoView>& cx) {
    repo_view::reload(v, cx, true);
    repo_view::reload(v, cx, false);
    repo_view::reload(v, cx, true);
  });
  EXPECT_TRUE(v().reload_while_inactive);
  EXPECT_TRUE(v().diff_options.whole_files.empty());
  EXPECT_EQ(v().book.load_sequence, loads);
  repo_view::set_active(*tab, true, app);
  EXPECT_FALSE(v().reload_while_inactive);
  idle(300ms);
  // One reload, from the cache (nothing changed), or one load at most.
  EXPECT_LE(v().book.load_sequence, loads + 1);
}

// On a branch just made off its base, the branch's changes and the uncommitted
// changes compare the same two sides, HEAD and the work tree; only the uncommitted
// changes are shown in their groups. Back on the branch's changes, each
// changed file is there once, as `git diff HEAD` lists it, and not in the
// groups the uncommitted changes put it in.
TEST_F(TabTest, TheBranchsChangesAtTheBaseAreNotShownInTheUncommittedGroups) {
  r.write("a.txt", "one\ntwo\n");
  r.write("b.txt", "bee\n");
  r.commit_all("base");
  r.git({"checkout", "-q", "-b", "feature"});
  r.write("a.txt", "one\nTWO\n");
  r.git({"add", "a.txt"});
  r.write("a.txt", "ONE\nTWO\n");
  r.write("b.txt", "BEE\n");
  open();
  settle();
  auto show = [&](repo_view::ChangeScope scope) {
    update([&](RepoView& v, fw::Context<RepoView>& cx) { repo_view::set_scope(v, cx, Scope::Changes{scope}); });
    return app_testing::run_until(app, [&] { return !v().reload_pending && repo_view::shown_model(v()); });
  };
  using Tag = model::DiffSource::Tag;
  auto files = [&] {
    std::string out;
    for (const auto& f : repo_view::shown_model(v())->files)
      out += f->path.str() + (f->source.tag == Tag::Staged ? " (staged)" : f->source.tag == Tag::Unstaged ? " (unstaged)" : "") + "\n";
    return out;
  };
  ASSERT_TRUE(show(repo_view::ChangeScope::All));
  ASSERT_TRUE(v().loaded_target) << v().diff_view.read(app).empty_text.view();
  ASSERT_EQ(v().loaded_target->old_side, diff::SideSource::commit(r.git({"rev-parse", "HEAD"}).substr(0, 40)));
  const std::string branch_files = r.git({"diff", "HEAD", "--name-only"});
  EXPECT_EQ(files(), branch_files);

  ASSERT_TRUE(show(repo_view::ChangeScope::Uncommitted));
  EXPECT_EQ(files(), "a.txt (staged)\na.txt (unstaged)\nb.txt (unstaged)\n");

  ASSERT_TRUE(show(repo_view::ChangeScope::All));
  EXPECT_EQ(files(), branch_files);
  EXPECT_FALSE(repo_view::shown_model(v())->worktree_target);

  ASSERT_TRUE(show(repo_view::ChangeScope::Uncommitted));
  EXPECT_EQ(files(), "a.txt (staged)\na.txt (unstaged)\nb.txt (unstaged)\n");
  EXPECT_TRUE(repo_view::shown_model(v())->worktree_target);
}

// A commit whose prefetch fails is not tried again back to back.
TEST_F(TabTest, AFailingCommitPrefetchIsNotRetriedAtOnce) {
  r.write("a.txt", "one\n");
  r.commit_all("base");
  open();
  settle();
  update([](RepoView& v, fw::Context<RepoView>&) {
    auto commits = *v.meta.commits;
    history::CommitRecord ghost;
    ghost.id = "0123456789abcdef0123456789abcdef01234567";  // in the list, not in the repository
    ghost.parents = {commits.front().id};
    commits.insert(commits.begin(), ghost);
    v.meta.commits = std::make_shared<const std::vector<history::CommitRecord>>(std::move(commits));
  });
  testing::internal::CaptureStderr();
  update([](RepoView& v, fw::Context<RepoView>& cx) { load::hover_commit_row(v, cx, 0, true); });
  bool failed = app_testing::run_until(app, [&] { return !v().book.failed_prefetches.empty(); });
  idle(500ms);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(failed) << err;
  std::size_t lines = 0;
  for (std::size_t at = err.find("vantrel: prefetching failed: "); at != std::string::npos;
       at = err.find("vantrel: prefetching failed: ", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << err;
  EXPECT_FALSE(v().book.prefetch_request);
  // Leaving the row ends the wish; another prefetch of it waits for its pause.
  update([](RepoView& v, fw::Context<RepoView>& cx) { load::hover_commit_row(v, cx, 0, false); });
  EXPECT_FALSE(v().book.pending_commit);
}

TEST(MetaLoad, ALightLoadReadsTheCheapFactsAndKeepsTheRest) {
  TempRepo r;
  r.write("a.txt", "one\n");
  std::string id = r.commit_all("base");
  r.write("a.txt", "two\n");
  meta::MetaRequest req;
  req.repo = testing_support::open_repo(r);
  req.previous.commits = std::make_shared<const std::vector<history::CommitRecord>>(1);
  req.previous.last_message = "kept";
  req.light = true;
  auto kept = req.previous.commits;
  repo_view::RepoMeta m = meta::load_job(req);
  EXPECT_TRUE(m.loaded);
  EXPECT_EQ(m.commits, kept);  // the very same list
  EXPECT_EQ(m.last_message, "kept");
  EXPECT_EQ(m.head_id, id);
  EXPECT_EQ(m.head_branch, "main");
  EXPECT_EQ(m.changed_files, 1u);
  EXPECT_TRUE(m.index_stamp);

  req.light = false;
  repo_view::RepoMeta full = meta::load_job(req);
  ASSERT_EQ(full.commits->size(), 1u);
  EXPECT_EQ((*full.commits)[0].id, id);
  EXPECT_EQ(full.last_message, "base");
  EXPECT_EQ(full.changed_files, 1u);
  ASSERT_TRUE(full.ref_labels->contains(id));
}

// The lines git prints inside hunks (context, added, removed).
std::uint64_t git_diff_lines(const TempRepo& r, std::uint32_t context, const std::string& id) {
  std::string out = r.git({"diff", "--no-color", "-U" + std::to_string(context), id + "^", id});
  std::uint64_t n = 0;
  bool in_hunk = false;
  std::size_t at = 0;
  while (at < out.size()) {
    std::size_t nl = out.find('\n', at);
    std::string_view line(out.data() + at, (nl == std::string::npos ? out.size() : nl) - at);
    if (line.starts_with("diff --git")) in_hunk = false;
    else if (line.starts_with("@@")) in_hunk = true;
    else if (in_hunk && !line.empty() && (line[0] == ' ' || line[0] == '+' || line[0] == '-')) ++n;
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return n;
}

// The numbers after each "<word>: " at a line start of a captured text, in order.
std::vector<std::uint64_t> counts_of(const std::string& text, const std::string& word) {
  std::vector<std::uint64_t> out;
  const std::string needle = word + ": ";
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    if (at == 0 || text[at - 1] == '\n') out.push_back(std::stoull(text.substr(at + needle.size())));
  return out;
}

TEST_F(TabTest, TheLoadLinesCountWhatGitPrintsAtEachContext) {
  testing_support::ScopedEnv bench("VANTREL_BENCH_LOAD", "");
  std::string big;
  for (int i = 0; i < 1200; ++i) big += "line " + std::to_string(i) + "\n";
  r.write("a.txt", big);
  r.write("b.txt", "keep\n");
  r.commit_all("base");
  std::string edited = big;
  for (int i = 0; i < 1200; i += 40) {
    std::string from = "line " + std::to_string(i) + "\n";
    edited.replace(edited.find(from), from.size(), "LINE " + std::to_string(i) + "\n");
  }
  r.write("a.txt", edited);
  r.write("c.txt", big.substr(0, 3000));
  std::string id = r.commit_all("edits");
  open();
  settle();
  for (std::uint32_t context : {3u, 0u, 9999u}) {
    testing::internal::CaptureStderr();
    const std::uint64_t loads = v().book.load_sequence;
    state::Settings s = state::Settings::global(app);
    s.context = context;
    app.set_global(s);
    if (context == 3)
      update([&](RepoView& v, fw::Context<RepoView>& cx) { repo_view::set_scope(v, cx, Scope::Commits{id, id}); });
    ASSERT_TRUE(app_testing::run_until(app, [&] { return v().book.load_sequence > loads && !v().reload_pending; }));
    std::string err = testing::internal::GetCapturedStderr();
    auto done = counts_of(err, "load");
    auto early = counts_of(err, "early");
    ASSERT_FALSE(done.empty()) << err;
    EXPECT_EQ(done.back(), git_diff_lines(r, context, id)) << "context " << context;
    ASSERT_EQ(early.size(), 1u) << err;
    EXPECT_GE(early[0], 400u);
    EXPECT_LE(early[0], done.back());
  }
}

TEST_F(TabTest, PrefetchTakesTheNewerNeighbourThenTheOlderThenTheBranch) {
  testing_support::ScopedEnv bench("VANTREL_BENCH_LOAD", "");
  r.write("a.txt", "base\n");
  r.commit_all("base");
  r.git({"checkout", "-q", "-b", "topic"});
  std::vector<std::string> ids;
  for (int i = 1; i <= 3; ++i) {
    r.write("f" + std::to_string(i) + ".txt", "commit " + std::to_string(i) + "\n");
    ids.push_back(r.commit_all("c" + std::to_string(i)));
  }
  open();
  settle();
  ASSERT_EQ(v().meta.commits->size(), 4u);
  ASSERT_EQ(v().base(), "main");
  // The first diff was the branch's changes: known and current, so not built ahead again.
  ASSERT_TRUE(v().book.last_all_request);
  EXPECT_EQ(v().book.last_all_request->generation, v().status_generation);
  // As for a tab that never showed them:
  update([](RepoView& v, fw::Context<RepoView>&) { v.book.last_all_request.reset(); });
  testing::internal::CaptureStderr();
  update([&](RepoView& v, fw::Context<RepoView>& cx) { repo_view::set_scope(v, cx, Scope::Commits{ids[1], ids[1]}); });
  auto cached = [&](const std::string& id) {
    history::CommitRecord rec;
    for (const auto& c : *v().meta.commits)
      if (c.id == id) rec = c;
    model::DiffOptions o = v().diff_options;
    o.whole_files.clear();
    return load::PrefetchCache::global().contains(
        v().repo.git_dir, load::make_request(target::ResolvedTarget::for_history_commit(rec), o, 0));
  };
  bool ok = app_testing::run_until(app, [&] {
    return cached(ids[2]) && cached(ids[0]) && v().book.last_all_request &&
           v().book.last_all_request->generation == v().status_generation && !v().book.prefetch_request;
  });
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ok) << err;
  auto first = err.find("prefetch: " + ids[2].substr(0, 8) + " ");
  auto second = err.find("prefetch: " + ids[0].substr(0, 8) + " ");
  auto third = err.find("prefetch: branch ");
  ASSERT_NE(first, std::string::npos) << err;
  ASSERT_NE(second, std::string::npos) << err;
  ASSERT_NE(third, std::string::npos) << err;
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  // Nothing more to build: the chain stops.
  idle(300ms);
  EXPECT_FALSE(v().book.prefetch_request);
}

}  // namespace
