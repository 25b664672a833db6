// A tab's diff load on real repositories whose git settings make it fail.

#include "repo_view/tab_loads.h"

#include <gtest/gtest.h>

#include <functional>

#include "diff_view/diff_view.h"
#include "repo_view/repo_view.h"
#include "repo_view/tab_refresh.h"
#include "state/settings.h"
#include "testing/fixtures.h"
#include "testing/run_until.h"
#include "testing/temp_repo.h"

namespace {

using namespace std::chrono_literals;
using repo_view::RepoView;
using testing_support::TempRepo;

// A first load that fails shows its error and ends the loading state: the
// diff pane does not go on saying that it loads.
TEST(TabLoad, AFirstLoadThatFailsEndsTheLoadingState) {
  struct Case {
    const char* what;
    std::function<void(const TempRepo&)> break_it;
  };
  const Case cases[] = {
      {"a missing diff.orderFile",
       [](const TempRepo& r) { r.git({"config", "diff.orderFile", (r.path() / "no-such-order-file").string()}); }},
      {"filter.lfs.required without git-lfs",
       [](const TempRepo& r) {
         r.git({"config", "filter.lfs.required", "true"});
         r.git({"config", "filter.lfs.clean", "vantrel-test-no-such-program clean -- %f"});
         r.git({"config", "filter.lfs.smudge", "vantrel-test-no-such-program smudge -- %f"});
         r.git({"config", "filter.lfs.process", "vantrel-test-no-such-program filter-process"});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempRepo r;
    r.write("a.txt", "one\n");
    r.write("big.bin", "one\n");
    r.write(".gitattributes", "*.bin filter=lfs diff=lfs merge=lfs -text\n");
    r.commit_all("base");
    r.write("a.txt", "two\n");
    r.write("big.bin", "two\n");
    c.break_it(r);

    fw::App app;
    app.set_global(state::Settings{});
    {
      fw::Entity<RepoView> tab = repo_view::new_view(testing_support::open_repo(r), app);
      repo_view::set_active(tab, true, app);
      ASSERT_TRUE(app_testing::run_until(app, [&] {
        const RepoView& v = tab.read(app);
        return v.load_error.has_value() && !v.reload_pending;
      })) << "the load did not fail";
      const RepoView& v = tab.read(app);
      EXPECT_FALSE(v.load_error->empty());
      EXPECT_EQ(v.diff_view.read(app).empty_text.view(), "") << *v.load_error;
      EXPECT_TRUE(repo_view::first_load_shown(v));
    }
    app_testing::run_until(app, [] { return false; }, 50ms);
  }
}

}  // namespace
