// The tab drawn in the real window with a loaded diff, in each palette at
// scale 1 and 2: the top bar, the scope bar's chips, the changes menu, the
// operation strip and the panels, with their colours read back from the
// picture. Each case writes its picture (repo-view-*.png in the test
// temporary folder) to be looked at.

#include <gtest/gtest.h>

#include <QImage>

#include "diff_view/diff_view.h"
#include "framework/screenshot.h"
#include "repo_view/render.h"
#include "repo_view/testing/tab_window.h"
#include "testing/fixtures.h"
#include "testing/run_until.h"
#include "testing/temp_repo.h"
#include "theme/theme.h"
#include "ui/color.h"

namespace {

using repo_view::RepoView;
using testing_support::TempDir;
using testing_support::TempRepo;

struct Case {
  std::uint8_t palette;
  float scale;
};
void PrintTo(const Case& c, std::ostream* os) { *os << "palette " << int(c.palette) << " at scale " << c.scale; }

class RepoViewRender : public ::testing::TestWithParam<Case> {
 protected:
  TempDir config;
  testing_support::ScopedEnv env{"VANTREL_CONFIG_DIR", config.str()};
  fw::App app;
  TempRepo repo;
  std::uint8_t previous = 0;

  void SetUp() override {
    fw::use_deterministic_fonts();
    previous = theme::set_current(GetParam().palette);
    repo.write("src/main.cpp", "int main() {\n  return 0;\n}\n");
    repo.write("README.md", "# Title\n\nSome words.\n");
    repo.commit_all("base");
    repo.git({"checkout", "-q", "-b", "paging"});
    repo.write("src/main.cpp", "int main() {\n  int pages = 3;\n  return pages;\n}\n");
    repo.commit_all("Count the pages");
    repo.write("README.md", "# Title\n\nSome more words.\n");
  }
  void TearDown() override { theme::set_current(previous); }

  std::string save(const QImage& image, const std::string& name) {
    const Case c = GetParam();
    std::string path = (std::filesystem::path(::testing::TempDir()) /
                        ("repo-view-" + name + "-p" + std::to_string(c.palette) + "@" +
                         std::to_string(int(c.scale)) + "x.png"))
                           .string();
    EXPECT_TRUE(fw::save_png(image, path));
    return path;
  }
  // The pixel at a point given in window coordinates.
  QColor at(const QImage& image, fw::Point p) {
    float s = GetParam().scale;
    return image.pixelColor(int(p.x * s), int(p.y * s));
  }
  static QColor qcolor(theme::Color c) {
    return QColor::fromRgbF(c.r, c.g, c.b, c.a);
  }
  // Colours compare within rounding.
  static void expect_near(const QColor& got, const QColor& want, const char* what) {
    EXPECT_NEAR(got.red(), want.red(), 3) << what;
    EXPECT_NEAR(got.green(), want.green(), 3) << what;
    EXPECT_NEAR(got.blue(), want.blue(), 3) << what;
  }
};

TEST_P(RepoViewRender, TheTabWithALoadedDiffAndItsChangesMenu) {
  const Case c = GetParam();
  const theme::Theme& t = theme::current();
  app_testing::TabWindow win(app, repo.path(), {1200, 640}, c.scale);
  ASSERT_TRUE(win.loaded());
  win.frame();
  QImage plain = win.window().render_to_image();
  save(plain, "diff");
  ASSERT_EQ(plain.width(), int(1200 * c.scale));

  // The top bar: 44 px of bar background under a 1 px border.
  auto bar = win.bounds("scope-bar");
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->size.height, 44);
  auto toggle = win.bounds("toggle-sidebar");
  ASSERT_TRUE(toggle);
  EXPECT_EQ(toggle->size.width, 28);
  EXPECT_EQ(toggle->origin.x - bar->origin.x, 8);
  expect_near(at(plain, {bar->right() - 4, bar->origin.y + 4}), qcolor(t.card_background), "bar background");
  expect_near(at(plain, {bar->right() - 4, bar->bottom() - 0.5f}), qcolor(t.border_color), "bar border");

  // The sentence: branch chip, "vs", base chip, "·", changes chip.
  auto branch = win.bounds("scope-branch");
  auto base = win.bounds("scope-base");
  auto changes = win.bounds("scope-changes");
  ASSERT_TRUE(branch && base && changes);
  EXPECT_EQ(branch->size.height, 30);
  EXPECT_EQ(base->size.height, 28);
  EXPECT_LT(branch->right(), base->origin.x);
  EXPECT_LT(base->right(), changes->origin.x);
  EXPECT_GE(branch->origin.x, toggle->right() + 12);

  // The changes menu opens under its chip: 360 wide, raised background.
  ASSERT_TRUE(win.click("scope-changes"));
  auto menu = win.bounds("changes-menu");
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->size.width, 360);
  EXPECT_FLOAT_EQ(menu->origin.y, changes->origin.y + 32);
  EXPECT_FLOAT_EQ(menu->origin.x, changes->origin.x);
  auto first = win.bounds("changes-All");
  ASSERT_TRUE(first);
  QImage open = win.window().render_to_image();
  save(open, "changes-menu");
  expect_near(at(open, {menu->origin.x + 40, menu->origin.y + 2}), qcolor(t.elevated_background), "menu background");
  expect_near(at(open, {menu->right() - 0.5f, menu->origin.y + menu->size.height / 2}), qcolor(t.control_border),
              "menu border");
}

TEST_P(RepoViewRender, TheOperationStripAndTheLoadErrorPanel) {
  const Case c = GetParam();
  const theme::Theme& t = theme::current();
  // A merge that stops on a conflict.
  repo.commit_all("Reword");
  repo.git({"checkout", "-q", "main"});
  repo.write("README.md", "# Title\n\nOther words.\n");
  repo.commit_all("Other words");
  repo.git({"checkout", "-q", "paging"});
  repo.git({"merge", "-q", "main"}, true);
  app_testing::TabWindow win(app, repo.path(), {1000, 480}, c.scale);
  ASSERT_TRUE(app_testing::run_until(app, [&] { return win.view().meta.loaded; }));
  ASSERT_TRUE(win.view().meta.operation);
  win.tab().update(app, [](RepoView& v, fw::Context<RepoView>& cx) {
    v.load_error = "can't read the diff: git diff failed";
    v.notice = "The stash came back with conflicts";
    cx.notify();
  });
  auto strip = win.bounds("operation-strip");
  ASSERT_TRUE(strip);
  EXPECT_EQ(strip->size.height, 30);
  QImage image = win.window().render_to_image();
  save(image, "operation");
  // One conflicted file: the strip is tinted with the conflict colour.
  theme::Color tone = t.danger_color;
  theme::Color base = t.background;
  float a = tone.a * 0.12f;
  QColor tint = QColor::fromRgbF(base.r * (1 - a) + tone.r * a, base.g * (1 - a) + tone.g * a,
                                 base.b * (1 - a) + tone.b * a);
  expect_near(at(image, {strip->right() - 4, strip->origin.y + 8}), tint, "strip tint");
  auto error = win.bounds("load-error");
  auto notice = win.bounds("notice");
  auto column = win.bounds("diff-column");
  ASSERT_TRUE(error && notice && column);
  EXPECT_FLOAT_EQ(error->origin.x, column->origin.x + 24);
  EXPECT_FLOAT_EQ(error->right(), column->right() - 24);
  EXPECT_FLOAT_EQ(notice->right(), column->right() - 16);
  EXPECT_EQ(notice->size.width, 420);
  // The notice is drawn over the load error, which has no button of its own:
  // the notice's bottom border shows where the two overlap, and its close
  // button takes the click while the error is still shown.
  ASSERT_GT(error->bottom(), notice->bottom());
  const QColor border = at(image, {notice->origin.x + notice->size.width / 2, notice->bottom() - 0.5f});
  const QColor panel = at(image, {notice->origin.x + notice->size.width / 2, notice->bottom() + 2});
  EXPECT_GT(std::abs(border.red() - panel.red()) + std::abs(border.green() - panel.green()) +
                std::abs(border.blue() - panel.blue()),
            12)
      << "the notice's border is covered";
  ASSERT_TRUE(win.click("notice-close"));
  EXPECT_FALSE(win.view().notice);
  EXPECT_TRUE(win.view().load_error);
}

TEST_P(RepoViewRender, BreadcrumbsOfACommitAndOfAFileHistoryAndTheCommitFailure) {
  const Case c = GetParam();
  const theme::Theme& t = theme::current();
  std::string many;
  for (int i = 0; i < 80; ++i) many += "line " + std::to_string(i) + "\n";
  repo.write("notes.txt", many);
  repo.commit_all("Reword the readme");
  std::string head = repo.rev("HEAD");
  app_testing::TabWindow win(app, repo.path(), {1100, 520}, c.scale);
  ASSERT_TRUE(win.loaded());
  win.tab().update(app, [&](RepoView& v, fw::Context<RepoView>& cx) {
    repo_view::set_scope(v, cx, repo_view::Scope::Commits{head, head});
  });
  ASSERT_TRUE(win.loaded());
  // The title fades in over 160 ms; the picture is taken once it is in.
  // While the commit's message is in view the breadcrumb shows only the
  // short id; scrolled past it, the subject comes in.
  ASSERT_TRUE(app_testing::run_until(app, [&] {
    win.frame();
    return win.view().commit_message_visible;
  }));
  EXPECT_FALSE(win.bounds("scope-crumb-title"));
  save(win.window().render_to_image(), "commit-message");
  win.view().diff_view.update(app, [](diff_view::DiffView& d, diff_view::Cx& cx) {
    diff_view::scroll_to(d, d.commit_message_height + 40);
    cx.notify();
  });
  ASSERT_TRUE(app_testing::run_until(app, [&] {
    win.frame();
    return !win.view().commit_message_visible;
  }));
  auto faded = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
  ASSERT_TRUE(app_testing::run_until(app, [&] {
    win.frame();
    return std::chrono::steady_clock::now() > faded;
  }));
  auto title = win.bounds("scope-crumb-title");
  auto close = win.bounds("scope-crumb-close");
  ASSERT_TRUE(title && close);
  EXPECT_EQ(close->size.width, 22);
  QImage commit = win.window().render_to_image();
  save(commit, "commit");
  // The breadcrumb's accent tint lies behind the close button's left edge.
  theme::Color tint = t.accent_background;
  theme::Color bar = t.card_background;
  QColor want = QColor::fromRgbF(bar.r * (1 - tint.a) + tint.r * tint.a, bar.g * (1 - tint.a) + tint.g * tint.a,
                                 bar.b * (1 - tint.a) + tint.b * tint.a);
  expect_near(at(commit, {close->origin.x - 2, close->origin.y + 2}), want, "breadcrumb tint");

  win.tab().update(app, [&](RepoView& v, fw::Context<RepoView>& cx) {
    repo_view::show_file_history(v, cx, "README.md", std::nullopt);
  });
  ASSERT_TRUE(win.loaded());
  save(win.window().render_to_image(), "history");

  win.tab().update(app, [](RepoView& v, fw::Context<RepoView>& cx) {
    v.commit_box.commit_failure = repo_view::CommitFailure{"pre-commit: trailing whitespace\r\n\nsrc/main.cpp:2\n", true};
    cx.notify();
  });
  auto panel = win.bounds("commit-failure");
  auto primary = win.bounds("commit-no-hooks");
  auto closing = win.bounds("commit-failure-close");
  ASSERT_TRUE(panel && primary && closing);
  EXPECT_EQ(primary->size.height, 28);
  EXPECT_LT(primary->right(), closing->origin.x);
  EXPECT_FLOAT_EQ(closing->right(), panel->right() - 1 - 14);
  QImage failure = win.window().render_to_image();
  save(failure, "commit-failure");
  expect_near(at(failure, {primary->origin.x + 3, primary->origin.y + primary->size.height / 2}),
              qcolor(t.accent_color), "primary button");
  ASSERT_TRUE(win.click("commit-failure-close"));
  EXPECT_FALSE(win.view().commit_box.commit_failure);
}

INSTANTIATE_TEST_SUITE_P(EachPaletteAndScale, RepoViewRender,
                         ::testing::Values(Case{0, 1}, Case{0, 2}, Case{1, 1}, Case{1, 2}, Case{2, 1}, Case{2, 2}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return "p" + std::to_string(info.param.palette) + "x" +
                                  std::to_string(int(info.param.scale));
                         });

}  // namespace
