// A tab's metadata load on real repositories: what a light load (a tab not
// shown) reads for the background fetch, what a new commit list drops of the
// sidebar's unfolded commits, and the scope after the branch changes outside.

#include "repo_view/tab_meta.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "diff_view/diff_view.h"
#include "repo_view/repo_view.h"
#include "repo_view/tab_refresh.h"
#include "repo_view/sidebar/tab_state.h"
#include "state/settings.h"
#include "testing/fixtures.h"
#include "testing/run_until.h"
#include "testing/temp_repo.h"

namespace {

using namespace std::chrono_literals;
using repo_view::RepoView;
using testing_support::TempRepo;

// A tab that has never been shown knows of its remotes and its last fetch
// from a light load alone, as git tells them: the background fetch goes by
// them.
TEST(LightMetaLoad, ReadsTheRemotesAndTheLastFetchTime) {
  TempRepo bare(true), r;
  r.write("a.txt", "one\n");
  r.commit_all("base");
  meta::MetaRequest req;
  req.repo = testing_support::open_repo(r);
  req.light = true;
  repo_view::RepoMeta none = meta::load_job(req);
  EXPECT_TRUE(none.remotes.remotes.empty());
  EXPECT_FALSE(none.last_fetch);

  r.git({"remote", "add", "origin", bare.str()});
  r.git({"remote", "add", "mirror", bare.str()});
  r.git({"push", "-q", "origin", "main"});
  r.git({"fetch", "-q", "mirror"});
  struct stat st {};
  ASSERT_EQ(::stat((r.path() / ".git" / "FETCH_HEAD").c_str(), &st), 0);
  req.previous = none;
  repo_view::RepoMeta m = meta::load_job(req);
  EXPECT_EQ(m.remotes.remotes, (std::vector<std::string>{"origin", "mirror"}));
  EXPECT_EQ(m.last_fetch, static_cast<std::int64_t>(st.st_mtim.tv_sec));
  EXPECT_EQ(m.head_branch, "main");
}

struct MetaTabTest : ::testing::Test {
  fw::App app;
  TempRepo r;
  std::optional<fw::Entity<RepoView>> tab;

  MetaTabTest() { app.set_global(state::Settings{}); }
  ~MetaTabTest() override {
    tab.reset();
    app_testing::run_until(app, [] { return true; }, 50ms);
  }
  const RepoView& v() const { return tab->read(app); }
  template <class F>
  void update(F f) {
    tab->update(app, [&](RepoView& v, fw::Context<RepoView>& cx) { f(v, cx); });
  }
  std::vector<std::string> listed() const {
    std::vector<std::string> ids;
    for (const auto& c : *v().meta.commits) ids.push_back(c.id);
    return ids;
  }
  std::vector<std::string> unfolded() const {
    std::vector<std::string> ids;
    if (const sidebar::TabState* st = sidebar::tab_state_if(v()))
      for (const auto& [id, files] : st->commit_files) ids.push_back(id);
    return ids;
  }
  // Loads the metadata again and waits until the listed commits are `want`.
  void reload_until(const std::vector<std::string>& want) {
    update([](RepoView& v, fw::Context<RepoView>& cx) { repo_view::load_meta(v, cx, false); });
    ASSERT_TRUE(app_testing::run_until(app, [&] { return listed() == want && v().book.meta_applied_generation == v().book.meta_generation; }, 10s))
        << "the commit list did not become what git lists";
  }
};

// Two commits unfolded; the tip leaves the list (reset outside) and comes
// back: it is folded, and the commit that stayed listed stays unfolded.
TEST_F(MetaTabTest, ACommitThatLeftTheListComesBackFolded) {
  r.write("a.txt", "one\n");
  const std::string first = r.commit_all("first");
  r.write("a.txt", "two\n");
  const std::string second = r.commit_all("second");
  r.write("a.txt", "three\n");
  const std::string tip = r.commit_all("third");
  tab = repo_view::new_view(testing_support::open_repo(r), app);
  repo_view::set_active(*tab, true, app);
  ASSERT_TRUE(app_testing::run_until(app, [&] { return listed() == std::vector<std::string>{tip, second, first}; }, 10s));
  update([&](RepoView& v, fw::Context<RepoView>&) {
    sidebar::TabState& st = sidebar::tab_state(v);
    st.commit_files[tip].loading = false;
    st.commit_files[second].loading = false;
  });

  r.git({"reset", "-q", "--hard", second});
  reload_until({second, first});
  EXPECT_EQ(unfolded(), (std::vector<std::string>{second}));
  r.git({"reset", "-q", "--hard", tip});
  reload_until({tip, second, first});
  EXPECT_EQ(unfolded(), (std::vector<std::string>{second})) << "the tip came back unfolded";
}

// No branch is a base here. The person chose All changes and sees that there
// is no base; the branch is then switched outside the program: the tab shows
// the uncommitted files it brought along rather than an empty diff.
TEST_F(MetaTabTest, ABranchChangedOutsideWithNothingToCompareShowsTheUncommittedFiles) {
  r.write("a.txt", "one\n");
  r.commit_all("first");
  r.git({"branch", "-M", "dev"});
  r.git({"branch", "other"});
  r.write("a.txt", "one\nuncommitted\n");
  tab = repo_view::new_view(testing_support::open_repo(r), app);
  repo_view::set_active(*tab, true, app);
  ASSERT_TRUE(app_testing::run_until(app, [&] { return v().meta.loaded && v().book.watcher && !v().reload_pending; }, 10s));
  ASSERT_FALSE(v().base()) << *v().base();
  update([](RepoView& v, fw::Context<RepoView>& cx) {
    repo_view::set_scope(v, cx, repo_view::Scope::Changes{repo_view::ChangeScope::All});
  });
  ASSERT_TRUE(app_testing::run_until(app, [&] {
    return v().diff_view.read(app).empty_text.view().starts_with("No base branch found");
  }, 10s)) << v().diff_view.read(app).empty_text.view();

  r.git({"checkout", "-q", "other"});
  ASSERT_TRUE(app_testing::run_until(app, [&] { return v().meta.head_branch == "other"; }, 10s))
      << "the branch change was not noticed";
  ASSERT_TRUE(app_testing::run_until(app, [&] { return !v().reload_pending; }, 10s));
  EXPECT_EQ(v().scope.change(), repo_view::ChangeScope::Uncommitted);
  const auto& model = v().diff_view.read(app).model;
  ASSERT_TRUE(model) << v().diff_view.read(app).empty_text.view();
  ASSERT_EQ(model->files.size(), 1u);
  EXPECT_EQ(model->files[0]->path.str(), "a.txt");
}

}  // namespace
