// A tab's first diff starts beside its metadata load: what the tab then shows
// (the scope, the rows, the counts and the labels) is what a load started
// once the metadata is in shows, for every scope and repository state.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "diff_view/diff_view.h"
#include "branch_picker/branch_picker.h"
#include "git/program.h"
#include "model/review_load.h"
#include "repo_view/branch_ops/picker_slot.h"
#include "repo_view/repo_view.h"
#include "repo_view/tab_loads.h"
#include "repo_view/tab_refresh.h"
#include "state/settings.h"
#include "testing/fixtures.h"
#include "testing/run_until.h"
#include "testing/temp_repo.h"

namespace {

using namespace std::chrono_literals;
using repo_view::ChangeScope;
using repo_view::RepoView;
using repo_view::Scope;
using testing_support::TempRepo;

// What a person sees of the tab's diff.
struct Shown {
  std::optional<ChangeScope> scope;
  bool commits_scope = false;
  std::uint64_t hash = 0;
  std::size_t files = 0;
  std::uint64_t lines = 0;
  std::string label;  // the loaded target's label
  std::size_t commits = 0;
  bool target_is_the_scopes = false;
  std::optional<repo_view::SelectionTitle> title;
  std::string empty_text;
  std::optional<std::string> error;
  std::optional<std::string> base;

  friend bool operator==(const Shown&, const Shown&) = default;
};

std::ostream& operator<<(std::ostream& os, const Shown& s) {
  return os << "scope " << (s.scope ? static_cast<int>(*s.scope) : -1) << (s.commits_scope ? " commits" : "")
            << ", " << s.files << " files, " << s.lines << " lines, hash " << s.hash << ", label \"" << s.label
            << "\", " << s.commits << " commits, target of the scope " << s.target_is_the_scopes << ", empty \""
            << s.empty_text << "\", error \"" << s.error.value_or("") << "\", base \"" << s.base.value_or("") << "\"";
}

Shown shown(const RepoView& v, const fw::App& app) {
  Shown s;
  s.scope = v.scope.change();
  s.commits_scope = v.scope.get<Scope::Commits>() != nullptr;
  if (auto m = repo_view::shown_model(v)) {
    s.hash = model::model_hash(m->files);
    s.files = m->files.size();
    s.lines = m->total_lines;
  }
  if (v.loaded_target) {
    s.label = v.loaded_target->label(true);
    s.commits = v.loaded_target->commits.size();
    s.target_is_the_scopes = v.loaded_target->target == repo_view::review_target(v);
  }
  s.title = v.selection_title;
  s.empty_text = std::string(v.diff_view.read(app).empty_text.view());
  s.error = v.load_error;
  s.base = v.base();
  return s;
}

bool settled(const RepoView& v) { return repo_view::first_load_shown(v) && !v.reload_pending; }

// Starts a load of the tab's scope now that the metadata is in, and returns
// what it shows once finished.
Shown loaded_after_metadata(fw::App& app, const fw::Entity<RepoView>& tab) {
  tab.update(app, [](RepoView& v, fw::Context<RepoView>& cx) { repo_view::load(v, cx, false); });
  EXPECT_TRUE(app_testing::run_until(app, [&] { return settled(tab.read(app)); })) << "the load did not end";
  return shown(tab.read(app), app);
}

// main: two commits ("old" at the first); feature: one commit over main and
// an uncommitted edit.
void branch_with_edits(const TempRepo& r) {
  r.write("a.txt", "one\ntwo\nthree\n");
  r.write("b.txt", "bee\n");
  r.commit_all("first");
  r.git({"branch", "old"});
  r.write("a.txt", "one\ntwo\nthree\nfour\n");
  r.commit_all("second");
  r.git({"checkout", "-q", "-b", "feature"});
  r.write("a.txt", "one\n2\nthree\nfour\n");
  r.write("c.txt", "new file\n");
  r.commit_all("feature work");
  r.write("b.txt", "bee\nedited\n");
}

struct Case {
  const char* what;
  std::function<void(const TempRepo&)> make;
  std::optional<Scope> scope;             // the tab's scope before its first load (restored)
  std::optional<std::string> chosen_base;
  ChangeScope expected_scope;             // the scope once the metadata is in
  std::optional<std::string> expected_base;
};

TEST(TabOpening, TheFirstDiffIsTheOneALoadAfterTheMetadataShows) {
  const Case cases[] = {
      {"the branch's changes", branch_with_edits, std::nullopt, std::nullopt,
       ChangeScope::All, "main"},
      {"the committed changes", branch_with_edits, Scope(Scope::Changes{ChangeScope::Committed}), std::nullopt,
       ChangeScope::Committed, "main"},
      {"the uncommitted changes", branch_with_edits, Scope(Scope::Changes{ChangeScope::Uncommitted}), std::nullopt,
       ChangeScope::Uncommitted, "main"},
      {"a chosen base", branch_with_edits, std::nullopt, std::string("old"),
       ChangeScope::All, "old"},
      {"a detached HEAD on the base",
       [](const TempRepo& r) {
         branch_with_edits(r);
         r.git({"stash", "-q"});
         r.git({"checkout", "-q", "--detach", "main"});
         r.write("b.txt", "bee\ndetached edit\n");
       },
       std::nullopt, std::nullopt, ChangeScope::Uncommitted, "main"},
      {"no base branch",
       [](const TempRepo& r) {
         r.git({"checkout", "-q", "-b", "work"});
         r.write("a.txt", "one\n");
         r.commit_all("first");
         r.git({"branch", "-q", "-D", "main"}, true);
         r.write("a.txt", "one\nedit\n");
       },
       std::nullopt, std::nullopt, ChangeScope::Uncommitted, std::nullopt},
      {"no commits yet", [](const TempRepo& r) { r.write("a.txt", "first text\n"); }, std::nullopt, std::nullopt,
       ChangeScope::Uncommitted, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempRepo r;
    c.make(r);
    fw::App app;
    app.set_global(state::Settings{});
    {
      fw::Entity<RepoView> tab = repo_view::new_view(testing_support::open_repo(r), app);
      tab.update(app, [&](RepoView& v, fw::Context<RepoView>&) {
        if (c.scope) {
          v.scope = *c.scope;
          if (auto ch = c.scope->change()) v.last_change_scope = *ch;
        }
        v.chosen_base = c.chosen_base;
      });
      repo_view::set_active(tab, true, app);
      ASSERT_TRUE(app_testing::run_until(app, [&] { return settled(tab.read(app)); })) << "the tab did not load";
      const Shown first = shown(tab.read(app), app);
      EXPECT_EQ(first.scope, c.expected_scope);
      EXPECT_EQ(first.base, c.expected_base);
      EXPECT_FALSE(first.error) << *first.error;
      EXPECT_NE(first.files, 0u) << first;
      EXPECT_TRUE(first.target_is_the_scopes) << first;
      EXPECT_EQ(first, loaded_after_metadata(app, tab));
    }
    app_testing::run_until(app, [] { return false; }, 30ms);
  }
}

// A base chosen once the branch's diff is shown shows the diff against that
// base, not the remembered diff of the base before it under the new name.
TEST(TabOpening, ChoosingABaseShowsTheDiffAgainstIt) {
  TempRepo r;
  branch_with_edits(r);
  fw::App app;
  app.set_global(state::Settings{});
  {
    fw::Entity<RepoView> tab = repo_view::new_view(testing_support::open_repo(r), app);
    repo_view::set_active(tab, true, app);
    ASSERT_TRUE(app_testing::run_until(app, [&] { return settled(tab.read(app)); })) << "the tab did not load";
    ASSERT_EQ(shown(tab.read(app), app).label, "feature vs main (1 commit + uncommitted)");
    const struct {
      const char* base;
      const char* label;
      std::size_t commits;
    } steps[] = {
        {"old", "feature vs old (2 commits + uncommitted)", 2},
        {"main", "feature vs main (1 commit + uncommitted)", 1},
    };
    for (const auto& step : steps) {
      SCOPED_TRACE(step.base);
      tab.update(app, [&](RepoView& v, fw::Context<RepoView>& cx) {
        branch_picker::BranchPickerEvent e;
        e.kind = branch_picker::BranchPickerEvent::Kind::Base;
        e.name = step.base;
        branch_ops::on_branch_picker_event(v, e, cx);
      });
      ASSERT_TRUE(app_testing::run_until(app, [&] {
        const RepoView& v = tab.read(app);
        return settled(v) && v.book.meta_applied_generation == v.book.meta_generation;
      })) << "the base's diff did not load";
      const Shown now = shown(tab.read(app), app);
      EXPECT_EQ(now.base, std::optional<std::string>(step.base));
      EXPECT_EQ(now.label, step.label) << now;
      EXPECT_EQ(now.commits, step.commits) << now;
      EXPECT_TRUE(now.target_is_the_scopes) << now;
      EXPECT_EQ(now, loaded_after_metadata(app, tab));
    }
  }
  app_testing::run_until(app, [] { return false; }, 30ms);
}

// A load that began before the tab's scope or base was set (a restored tab's
// opening) ends with another diff than the one now asked for: the reload
// after it shows the asked one, not that diff under the asked one's name.
TEST(TabOpening, ADiffBuiltBeforeTheScopeWasSetIsNotReusedForIt) {
  const struct {
    const char* what;
    Scope scope;
    std::optional<std::string> chosen_base;
  } cases[] = {
      {"the uncommitted changes", Scope(Scope::Changes{ChangeScope::Uncommitted}), std::nullopt},
      {"a chosen base", Scope(Scope::Changes{ChangeScope::All}), std::string("old")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempRepo r;
    branch_with_edits(r);
    fw::App app;
    app.set_global(state::Settings{});
    {
      fw::Entity<RepoView> tab = repo_view::new_view(testing_support::open_repo(r), app);
      repo_view::set_active(tab, true, app);
      ASSERT_TRUE(app_testing::run_until(app, [&] { return settled(tab.read(app)); })) << "the tab did not load";
      // The branch's changes against main are loading when the scope and the
      // base are set, and finish after.
      tab.update(app, [&](RepoView& v, fw::Context<RepoView>& cx) {
        repo_view::load(v, cx, false);
        v.scope = c.scope;
        if (auto ch = c.scope.change()) v.last_change_scope = *ch;
        v.chosen_base = c.chosen_base;
      });
      ASSERT_TRUE(app_testing::run_until(app, [&] { return settled(tab.read(app)); })) << "the load did not end";
      tab.update(app, [](RepoView& v, fw::Context<RepoView>& cx) { repo_view::reload(v, cx, false); });
      ASSERT_TRUE(app_testing::run_until(app, [&] { return settled(tab.read(app)); })) << "the reload did not end";
      const Shown now = shown(tab.read(app), app);
      EXPECT_TRUE(now.target_is_the_scopes) << now;
      EXPECT_EQ(now, loaded_after_metadata(app, tab));
    }
    app_testing::run_until(app, [] { return false; }, 30ms);
  }
}

// The opening's diff load runs while the metadata is still being read, not
// after it.
TEST(TabOpening, TheDiffLoadStartsBeforeTheMetadataArrives) {
  TempRepo r;
  branch_with_edits(r);
  fw::App app;
  app.set_global(state::Settings{});
  {
    fw::Entity<RepoView> tab = repo_view::new_view(testing_support::open_repo(r), app);
    repo_view::set_active(tab, true, app);
    bool loading_before_metadata = false;
    ASSERT_TRUE(app_testing::run_until(app, [&] {
      const RepoView& v = tab.read(app);
      if (v.reload_pending && !v.meta.loaded) loading_before_metadata = true;
      return settled(v);
    }));
    EXPECT_TRUE(loading_before_metadata);
    // One load served the opening: the metadata did not start another.
    EXPECT_EQ(tab.read(app).book.load_sequence, 1u);
  }
  app_testing::run_until(app, [] { return false; }, 30ms);
}

// The scope chips after the opening: each shows what a load of that scope
// started afresh shows.
TEST(TabOpening, EachScopeChipShowsWhatAFreshLoadShows) {
  TempRepo r;
  branch_with_edits(r);
  const std::string head = r.rev("HEAD");
  fw::App app;
  app.set_global(state::Settings{});
  {
    fw::Entity<RepoView> tab = repo_view::new_view(testing_support::open_repo(r), app);
    repo_view::set_active(tab, true, app);
    ASSERT_TRUE(app_testing::run_until(app, [&] { return settled(tab.read(app)); }));
    const Scope chips[] = {Scope(Scope::Changes{ChangeScope::Uncommitted}), Scope(Scope::Commits{head, head}),
                           Scope(Scope::Changes{ChangeScope::Committed}), Scope(Scope::Changes{ChangeScope::All})};
    for (const Scope& chip : chips) {
      tab.update(app, [&](RepoView& v, fw::Context<RepoView>& cx) { repo_view::set_scope(v, cx, chip); });
      ASSERT_TRUE(app_testing::run_until(app, [&] { return settled(tab.read(app)); }));
      const Shown picked = shown(tab.read(app), app);
      EXPECT_NE(picked.files, 0u) << picked;
      EXPECT_TRUE(picked.target_is_the_scopes) << picked;
      EXPECT_EQ(picked, loaded_after_metadata(app, tab));
    }
  }
  app_testing::run_until(app, [] { return false; }, 30ms);
}

}  // namespace

namespace {

// A shown tab's first git commands start when the tab asks for them, not on
// the event loop's next turn: when a window opens, that turn comes only after
// its first frames are drawn.
TEST(TabOpening, TheFirstGitCommandsStartWithoutATurnOfTheEventLoop) {
  TempRepo r;
  branch_with_edits(r);
  testing_support::TempDir dir;
  const std::filesystem::path calls = dir.path() / "calls";
  const std::filesystem::path wrapper = dir.path() / "git";
  {
    std::ofstream out(wrapper);
    out << "#!/bin/sh\necho \"$@\" >> '" << calls.string() << "'\nexec git \"$@\"\n";
  }
  std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
  git::Repo repo = testing_support::open_repo(r);
  git::set_git_path(wrapper);
  struct Reset {
    ~Reset() { git::set_git_path(std::nullopt); }
  } reset;
  fw::App app;
  app.set_global(state::Settings{});
  fw::Entity<RepoView> tab = repo_view::new_view(std::move(repo), app);
  // The loop does not turn here: only the jobs' own threads can run git.
  bool started = false;
  for (auto deadline = std::chrono::steady_clock::now() + 20s; !started && std::chrono::steady_clock::now() < deadline;) {
    std::error_code ec;
    started = std::filesystem::file_size(calls, ec) > 0 && !ec;
    if (!started) std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(started) << "no git command started before the event loop turned";
  EXPECT_TRUE(app_testing::run_until(app, [&] { return settled(tab.read(app)); })) << "the tab did not load";
  EXPECT_EQ(shown(tab.read(app), app), loaded_after_metadata(app, tab));
}

}  // namespace
