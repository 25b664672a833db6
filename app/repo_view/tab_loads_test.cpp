// A tab's diff load on real repositories whose git settings make it fail.

#include "repo_view/tab_loads.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

// The review log can't be read (a folder stands in its place): the notice
// says so. Once the log reads again the next read of the comments takes that
// notice away; a notice about something else stays.
TEST(TabLoad, TheUnreadableCommentsNoticeGoesWhenTheCommentsReadAgain) {
  struct Case {
    const char* what;
    std::optional<std::string> other_notice;  // put up after the failure
  };
  const Case cases[] = {{"its own notice", std::nullopt}, {"another notice", std::string("Something else")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempRepo r;
    r.write("a.txt", "one\n");
    r.commit_all("base");
    r.write("a.txt", "two\n");
    std::string common = r.git({"rev-parse", "--path-format=absolute", "--git-common-dir"});
    common.pop_back();
    const std::filesystem::path log = std::filesystem::path(common) / "vantrel" / "reviews" / "main.jsonl";
    std::filesystem::create_directories(log / "in-the-way");

    fw::App app;
    app.set_global(state::Settings{});
    {
      fw::Entity<RepoView> tab = repo_view::new_view(testing_support::open_repo(r), app);
      repo_view::set_active(tab, true, app);
      ASSERT_TRUE(app_testing::run_until(app, [&] { return tab.read(app).notice.has_value(); }))
          << "no notice of the unreadable comments";
      EXPECT_NE(tab.read(app).notice->find(log.filename().string()), std::string::npos) << *tab.read(app).notice;
      const std::uint64_t loads = tab.read(app).book.review_loads;
      if (c.other_notice)
        tab.update(app, [&](RepoView& v, fw::Context<RepoView>&) { v.notice = c.other_notice; });

      std::filesystem::remove_all(log);
      tab.update(app, [](RepoView& v, fw::Context<RepoView>& cx) { load::load_review_state(v, cx); });
      ASSERT_TRUE(app_testing::run_until(app, [&] { return tab.read(app).book.review_loads > loads; }))
          << "the comments were not read again";
      EXPECT_EQ(tab.read(app).notice, c.other_notice);
    }
    app_testing::run_until(app, [] { return false; }, 50ms);
  }
}

// A long load shows its first rows early; their syntax colours come while
// the rest of the diff is still being read, not only once it is all in.
TEST(TabLoad, TheEarlyRowsOfALongLoadAreHighlightedBeforeItEnds) {
  TempRepo r;
  std::string code, notes;
  for (int i = 0; i < 300; ++i) code += "int value_" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  for (int i = 0; i < 3000; ++i) notes += "note " + std::to_string(i) + "\n";
  const std::vector<std::string> texts = {"m0.txt", "m1.txt", "m2.txt", "m3.txt"};
  r.write("a.c", code);
  for (const std::string& t : texts) r.write(t, notes);
  r.write("zz.slow", "one\n");
  r.write(".gitattributes", "*.slow diff=slow\n");
  r.commit_all("base");
  for (std::string* text : {&code, &notes})
    for (std::size_t at = text->find('\n'); at != std::string::npos; at = text->find('\n', at + 2)) text->insert(at, ";");
  r.write("a.c", code);
  for (const std::string& t : texts) r.write(t, notes);
  r.write("zz.slow", "two\n");
  // The last file's diff waits until the test lets it go on: git's text
  // conversion of each side waits first, while the gate file stands (30 s at
  // most). The files before it are read meanwhile (all but the last few
  // kilobytes that git holds back until it writes again).
  const std::filesystem::path gate = r.path() / ".git" / "slow-gate";
  testing_support::write_file(gate, "");
  r.git({"config", "diff.slow.textconv",
         "i=0; while [ -e '" + gate.string() + "' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done; cat"});

  fw::App app;
  app.set_global(state::Settings{});
  {
    fw::Entity<RepoView> tab = repo_view::new_view(testing_support::open_repo(r), app);
    repo_view::set_active(tab, true, app);
    auto early_highlighted = [&] {
      const RepoView& v = tab.read(app);
      const auto model = repo_view::shown_model(v);
      if (!v.reload_pending || !model) return false;
      for (const model::FileModelPtr& f : model->files)
        if (f && f->path.view() == "a.c") return f->highlights.is_set();
      return false;
    };
    EXPECT_TRUE(app_testing::run_until(app, early_highlighted, 20s))
        << "the early rows had no colours while the load went on";
    std::filesystem::remove(gate);
    ASSERT_TRUE(app_testing::run_until(app, [&] { return !tab.read(app).reload_pending; }, 20s));
  }
  app_testing::run_until(app, [] { return false; }, 50ms);
}

}  // namespace
