// The preview cache (showing, queueing, eviction), the loader task, and the
// preview pane drawn in a real offscreen window on real repositories.

#include "preview/previews.h"

#include <gtest/gtest.h>

#include <QImage>
#include <cstdlib>
#include <filesystem>

#include "framework/div.h"
#include "framework/screenshot.h"
#include "preview/pane.h"
#include "preview/testing/pictures.h"
#include "testing/fixtures.h"
#include "testing/temp_repo.h"
#include "ui/color.h"
#include "ui/testing/view_harness.h"

namespace preview {
namespace {

using namespace std::chrono_literals;
using testing_support::TempRepo;
using ui::testing::near_rgb;
using ui::testing::ViewHarness;

// The image is one pixel whatever `bytes` says, because evict reads only the recorded count.
// cache_insert does not add to bytes_held, so a test that wants eviction sets that total itself.
PreviewEntry ready_entry(std::uint64_t bytes, std::uint64_t last_shown) {
  auto image = fw::ImageData::from_rgba(1, 1, {0, 0, 0, 255});
  return PreviewEntry{PreviewState{PreviewState::Ready{image, 1, 1}}, bytes, last_shown};
}

// The request has no repository, so it suits tests that queue it but never run the loader.
PreviewRequest request_for(const PreviewKey& key) { return PreviewRequest{std::nullopt, key, PreviewSource::blob("x"), nullptr, false}; }

// Two of these fit in the budget of 50,331,648 bytes (40,000,000) and three do not (60,000,000).
constexpr std::uint64_t MB20 = 20000000;

// A second show of the same key must find the first one's entry, so one load serves both panes.
TEST(PreviewCache, ShowQueuesOnceAndStampsTheEntry) {
  Previews p;
  p.generation = 4;
  int built = 0;
  auto make = [&] {
    ++built;
    return request_for(PreviewKey::blob("aa"));
  };
  EXPECT_TRUE(p.show(PreviewKey::blob("aa"), make).is_loading());
  p.generation = 5;
  // The second pane with the same key (both sides share an object id).
  EXPECT_TRUE(p.show(PreviewKey::blob("aa"), make).is_loading());
  // On a hit the builder is not called at all, so the cost of making a request is paid once per
  // key.
  EXPECT_EQ(built, 1);
  EXPECT_EQ(p.queue.size(), 1u);
  // The stamp moves from 4 to 5 although the state is still loading. take_next compares this stamp
  // with the threshold to decide whether the request is still worth loading.
  EXPECT_EQ(p.entries.at(PreviewKey::blob("aa")).last_shown, 5u);
}

// At generation 10 the threshold is 8. "old" (3) and "older" (2) are candidates, while "recent"
// (8) is not, since only stamps below the threshold count as stale. The loading and failed entries
// are stale too, but they hold 0 bytes, so dropping them would free nothing and evict passes them
// over.
TEST(PreviewCache, EvictsTheLeastRecentlyShownUntilTheBudgetHolds) {
  Previews p;
  p.generation = 10;
  cache_insert(p.entries, PreviewKey::blob("old"), ready_entry(MB20, 3));
  cache_insert(p.entries, PreviewKey::blob("older"), ready_entry(MB20, 2));
  cache_insert(p.entries, PreviewKey::blob("recent"), ready_entry(MB20, 8));
  cache_insert(p.entries, PreviewKey::blob("loading"), PreviewEntry{PreviewState{PreviewState::Loading{}}, 0, 1});
  cache_insert(p.entries, PreviewKey::blob("failed"),
               PreviewEntry{PreviewState{PreviewState::Failed{std::make_shared<const std::string>("no")}}, 0, 1});
  // Must match the three inserted pictures: evict returns at once while this total is within the
  // budget.
  p.bytes_held = 3 * MB20;
  p.evict();
  // "older" (shown in pass 2) goes first; then 40 MB fit in the budget.
  EXPECT_FALSE(p.entries.contains(PreviewKey::blob("older")));
  EXPECT_TRUE(p.entries.contains(PreviewKey::blob("old")));
  EXPECT_TRUE(p.entries.contains(PreviewKey::blob("recent")));
  EXPECT_TRUE(p.entries.contains(PreviewKey::blob("loading")));
  EXPECT_TRUE(p.entries.contains(PreviewKey::blob("failed")));
  EXPECT_EQ(p.bytes_held, 2 * MB20);
  EXPECT_EQ(p.evicted, 1u);
  // evict only moves the image to `released`; in a real pass finish_layout clears that list
  // afterwards.
  EXPECT_EQ(p.released.size(), 1u);
}

// Generation 10 puts the threshold at 8, which the stamps 8 and 10 both reach. Generations 0 and 1
// cover the lower end, where an unsigned generation - 2 would wrap round to a huge number and make
// every entry look stale; fresh_threshold returns 0 instead.
TEST(PreviewCache, RecentPicturesStayEvenOverTheBudget) {
  struct Case {
    std::uint64_t generation;
    std::uint64_t last_shown;
  };
  // Shown in this pass or one of the two before it; and every entry while
  // fewer than two passes have run.
  for (const Case c : {Case{10, 8}, Case{10, 10}, Case{1, 0}, Case{0, 0}}) {
    Previews p;
    p.generation = c.generation;
    // One byte over the budget gets evict past its early return, so only the freshness check can
    // keep the entry.
    cache_insert(p.entries, PreviewKey::blob("a"), ready_entry(CACHE_BUDGET + 1, c.last_shown));
    p.bytes_held = CACHE_BUDGET + 1;
    p.evict();
    EXPECT_EQ(p.entries.size(), 1u) << c.generation << " " << c.last_shown;
    EXPECT_EQ(p.evicted, 0u);
  }
  // At exactly the budget nothing is evicted, stale or not.
  Previews p;
  p.generation = 10;
  // Stamp 1 is well below the threshold of 8, so this entry would go if the budget comparison were
  // strict.
  cache_insert(p.entries, PreviewKey::blob("a"), ready_entry(CACHE_BUDGET, 1));
  p.bytes_held = CACHE_BUDGET;
  p.evict();
  EXPECT_EQ(p.entries.size(), 1u);
}

// Runs the loader directly instead of through finish_layout, so the test alone decides the
// generation and no eviction takes part.
TEST(PreviewLoader, SkipsRequestsWhosePaneWasNotShownLately) {
  fw::App app;
  TempRepo r;
  r.write("a.png", testing::solid_png(3, 3, 0xff0000ff));
  r.commit_all("a");
  auto repo = std::make_shared<const git::Repo>(testing_support::repo_of(r));
  std::string id = r.rev("HEAD:a.png");
  Previews& p = Previews::global(app);
  p.generation = 1;
  p.show(PreviewKey::blob(id), [&] { return PreviewRequest{std::nullopt, PreviewKey::blob(id), PreviewSource::blob(id), repo, false}; });
  // Three passes without the pane.
  p.generation = 4;
  // finish_layout sets this flag before it spawns the loader. It is set by hand here so that the
  // next check can see take_next clear it when the queue runs out. At generation 4 the threshold
  // is 2 and the entry's stamp is 1, so the request is dropped without a load.
  p.loading = true;
  app.block_on(run_loader(app));
  EXPECT_FALSE(p.loading);
  // The Loading entry has to go together with its request. If it stayed, the next show would find
  // it and return Loading without queueing anything, and the pane would never get its picture.
  EXPECT_TRUE(p.entries.empty());
  EXPECT_EQ(p.decoded, 0u);
  // Shown again: queued anew and loaded.
  p.show(PreviewKey::blob(id), [&] { return PreviewRequest{std::nullopt, PreviewKey::blob(id), PreviewSource::blob(id), repo, false}; });
  p.loading = true;
  app.block_on(run_loader(app));
  ASSERT_TRUE(p.entries.at(PreviewKey::blob(id)).state.ready());
  EXPECT_EQ(p.decoded, 1u);
  // 3 x 3 pixels at 4 bytes each make 36, so a picture this small is stored at its own size.
  EXPECT_EQ(p.bytes_held, 36u);
}

// Dimensions appear only for a ready state; loading and failed captions end after the label and
// size text.
TEST(PreviewPane, CaptionJoinsTheParts) {
  const PreviewState loading{PreviewState::Loading{}};
  const PreviewState ready{PreviewState::Ready{fw::ImageData::from_rgba(1, 1, {0, 0, 0, 0}), 640, 480}};
  const PreviewState failed{PreviewState::Failed{std::make_shared<const std::string>("x")}};
  EXPECT_EQ(caption_text("Before", "12.3 KB", ready), "Before \u00b7 12.3 KB \u00b7 640\u00d7480");
  EXPECT_EQ(caption_text("Before", "12.3 KB", loading), "Before \u00b7 12.3 KB");
  EXPECT_EQ(caption_text("Before", std::nullopt, failed), "Before");
  EXPECT_EQ(caption_text(std::nullopt, std::nullopt, ready), "640\u00d7480");
  EXPECT_EQ(caption_text("Added", "1.0 KB", failed), "Added \u00b7 1.0 KB");
}

// A diff row as the diff element lays it out: one layout pass with two panes.
struct Row {
  // An empty side gives a blank pane, as for the old side of an added file.
  std::optional<PreviewSide> old_side, new_side;
  std::shared_ptr<const git::Repo> repo;
  bool added = false;
  bool svg = false;
  float width = 1000;
};

// The closure keeps its own copy of the row and builds both panes anew for each frame, with a full
// begin_layout and finish_layout pair around them.
ViewHarness::Build row_view(const Row& row) {
  return [row](fw::Window& window, fw::Context<ui::testing::Probe>& cx) -> fw::AnyElement {
    fw::App& app = cx;
    // Has to come before the panes, so that show stamps their entries with this pass and not the
    // one before.
    begin_layout(app);
    const theme::Theme& th = theme::current();
    // Each pane gets half the row, 500 px of the default 1000. file_index stays 0, so the boxes
    // have the indexes 0 and 1.
    PreviewPaneContext pc{std::floor(row.width / 2), row.repo, &app, row.svg, &th};
    auto size_of = [](const std::optional<PreviewSide>& s) -> std::optional<std::string> {
      if (!s || !s->known_size) return std::nullopt;
      return format_size(*s->known_size);
    };
    auto el = fw::div()
                  .size_full()
                  .bg(ui::hsla(th.background))
                  .child(fw::div()
                             .flex()
                             .flex_row()
                             .w_px(row.width)
                             .child(preview_pane(pc, row.old_side, std::string("Before"), size_of(row.old_side)))
                             .child(preview_pane(pc, row.new_side, std::string(row.added ? "Added" : "After"),
                                                 size_of(row.new_side))));
    // Both panes have queued their requests by now, so the very first pass can already start the
    // loader.
    finish_layout(app, window);
    return el;
  };
}

// Draws frames (layout passes) until `done` or the deadline.
bool settle(ViewHarness& h, const std::function<bool()>& done) {
  // Each try draws a frame before it checks, because requests are queued and the loader is started
  // only while a frame is being built.
  return h.run_until(
      [&] {
        h.frame();
        return done();
      },
      30s);
}

// Takes layout coordinates and scales them to image pixels: x 16.5 is pixel 33 at scale 2 and, cut
// to an integer, 16 at scale 1. The mask drops the alpha byte.
std::uint32_t rgb_at(const QImage& img, float x, float y, float scale) {
  return std::uint32_t(img.pixel(int(x * scale), int(y * scale))) & 0xffffff;
}

// Does nothing unless the environment variable names a folder. A failed ASSERT_TRUE in here marks
// the test as failed but returns only from this helper, so the caller carries on.
void save_shot(const QImage& img, const std::string& name) {
  const char* dir = std::getenv("VANTREL_SCREENSHOT_DIR");
  if (!dir) return;
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(fw::save_png(img, (std::filesystem::path(dir) / name).string()));
}

class PreviewRowRender : public ::testing::TestWithParam<std::tuple<std::uint8_t, float>> {};

// Covers both kinds of source in one row: the old side comes from a git blob and the new side from
// the work tree.
TEST_P(PreviewRowRender, ChangedWideImageShowsBothSidesScaled) {
  const auto [palette, scale] = GetParam();
  theme::set_current(palette);
  TempRepo r;
  r.write("wide.png", testing::solid_png(3200, 960, 0xd02020ff));
  r.commit_all("wide picture");
  const std::string old_id = r.rev("HEAD:wide.png");
  // Overwrites only the work tree file. The committed red picture stays reachable through old_id,
  // so the two sides have different colours to tell apart.
  r.write("wide.png", testing::solid_png(3200, 960, 0x2040d0ff));
  const auto path = r.path() / "wide.png";
  Row row;
  row.repo = std::make_shared<const git::Repo>(testing_support::repo_of(r));
  row.old_side = PreviewSide{std::nullopt, PreviewKey::blob(old_id), PreviewSource::blob(old_id)};
  row.new_side = PreviewSide{std::uint64_t(std::filesystem::file_size(path)), PreviewKey::work_tree(path, 42),
                             PreviewSource::file(path)};
  ViewHarness h(row_view(row), {1000, 300}, scale);
  Previews& p = Previews::global(h.app);
  // store raises `decoded` before the loader looks for more work, so `loading` is checked as well
  // to know that the task has finished.
  ASSERT_TRUE(settle(h, [&] { return p.decoded == 2 && !p.loading; }));
  // Two 1600 x 480 frames: about 6.1 MB, where the full pictures would hold 24.6.
  EXPECT_EQ(p.bytes_held, 6144000u);
  // The state's width and height are those of the source picture, which the caption shows, while
  // the image holds the scaled frame: 1600 x 480 pixels at 4 bytes each are 3,072,000 bytes.
  for (const auto& e : p.entries) {
    const auto* ready = e.second.state.ready();
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->width, 3200u);
    EXPECT_EQ(ready->height, 960u);
    EXPECT_EQ(ready->image->width(), 1600);
    EXPECT_EQ(e.second.bytes, 3072000u);
  }
  const QImage shot = h.frame();
  save_shot(shot, "preview-wide-" + std::to_string(palette) + "-x" + std::to_string(int(scale)) + ".png");
  // Each 468 x 238 box shows its picture fitted to the width: 468 x 140.4, centred.
  EXPECT_PRED3(near_rgb, rgb_at(shot, 250, 132, scale), 0xd02020u, 2);
  // x 250 and 750 are the middles of the two 500 px panes, and y 132 is the 12 px top padding plus
  // half of the 240 px box.
  EXPECT_PRED3(near_rgb, rgb_at(shot, 750, 132, scale), 0x2040d0u, 2);
  // Above the picture, inside the box: the box's background.
  const theme::Theme& th = theme::current();
  const std::uint32_t box_bg = ui::testing::over(th.card_background, th.background);
  EXPECT_PRED3(near_rgb, rgb_at(shot, 250, 30, scale), box_bg, 1);
  // The border at the box's left edge (16 px in, 12 down) and the row's background beside it.
  EXPECT_PRED3(near_rgb, rgb_at(shot, 16.5f, 132, scale), ui::testing::over(th.border_color, th.background), 1);
  EXPECT_PRED3(near_rgb, rgb_at(shot, 8, 132, scale), ui::testing::over(th.background, th.background), 1);
  // The current palette outlasts the test, so Dark is put back for whatever runs next.
  theme::set_current(theme::Dark);
}

// Three palettes at two scales make six runs.
INSTANTIATE_TEST_SUITE_P(PalettesAndScales, PreviewRowRender,
                         ::testing::Combine(::testing::Values(std::uint8_t(0), std::uint8_t(1), std::uint8_t(2)),
                                            ::testing::Values(1.0f, 2.0f)));

// ScaleDown shrinks a picture to fit but does not enlarge it, so 100 x 50 must stay that size in a
// much larger box.
TEST(PreviewPane, SmallPictureAtNaturalSizeAndAddedFileWithAnEmptyLeftSide) {
  TempRepo r;
  r.write("small.png", testing::solid_png(100, 50, 0x20a040ff));
  const auto path = r.path() / "small.png";
  Row row;
  row.repo = std::make_shared<const git::Repo>(testing_support::repo_of(r));
  row.added = true;
  // The size is passed in and not measured; size_of formats it for the caption.
  row.new_side = PreviewSide{std::uint64_t(1234), PreviewKey::work_tree(path, 1), PreviewSource::file(path)};
  for (float scale : {1.0f, 2.0f}) {
    ViewHarness h(row_view(row), {1000, 300}, scale);
    Previews& p = Previews::global(h.app);
    ASSERT_TRUE(settle(h, [&] { return p.decoded == 1 && !p.loading; }));
    const QImage shot = h.frame();
    save_shot(shot, "preview-added-x" + std::to_string(int(scale)) + ".png");
    const theme::Theme& th = theme::current();
    const std::uint32_t bg = ui::testing::over(th.background, th.background);
    const std::uint32_t box_bg = ui::testing::over(th.card_background, th.background);
    // Right pane: 100 x 50 in the middle of its box (centre 750, 132).
    EXPECT_PRED3(near_rgb, rgb_at(shot, 750, 132, scale), 0x20a040u, 1);
    // Centred on (750, 132), the picture spans x 700 to 800 and y 107 to 157. This point lies just
    // inside its top left corner, and the next two lie 3 px outside its left and top edges.
    EXPECT_PRED3(near_rgb, rgb_at(shot, 702, 110, scale), 0x20a040u, 1);
    EXPECT_PRED3(near_rgb, rgb_at(shot, 697, 132, scale), box_bg, 1);
    EXPECT_PRED3(near_rgb, rgb_at(shot, 750, 104, scale), box_bg, 1);
    // Left pane: nothing at all.
    EXPECT_PRED3(near_rgb, rgb_at(shot, 250, 132, scale), bg, 0);
    // The left border of a box would be here, so a match with zero tolerance shows that a missing
    // side draws not even an empty frame.
    EXPECT_PRED3(near_rgb, rgb_at(shot, 16.5f, 132, scale), bg, 0);
  }
}

TEST(PreviewPane, FailuresAndNoRepositoryShowTheirTextInTheBox) {
  TempRepo r;
  r.write(".gitattributes", "fake.png binary\n");
  r.write("fake.png", "plain text\n");
  r.commit_all("fake");
  const std::string id = r.rev("HEAD:fake.png");
  Row row;
  row.repo = std::make_shared<const git::Repo>(testing_support::repo_of(r));
  row.old_side = PreviewSide{std::nullopt, PreviewKey::blob(id), PreviewSource::blob(id)};
  // No object has the id "b". The message expected below quotes 70.0 MB, which can only come from
  // this known size, so the limit applies without the blob being read.
  row.new_side = PreviewSide{std::uint64_t(70000000), PreviewKey::blob("b"), PreviewSource::blob("b")};
  {
    ViewHarness h(row_view(row), {1000, 300}, 1);
    Previews& p = Previews::global(h.app);
    // `decoded` counts only successful loads and would stay 0 here, so the wait looks at the
    // entries themselves. The size check comes first because at() throws for a key that is not
    // there yet.
    ASSERT_TRUE(settle(h, [&] { return p.entries.size() == 2 && !p.loading && p.queue.empty() &&
                                       p.entries.at(PreviewKey::blob(id)).state.failed() &&
                                       p.entries.at(PreviewKey::blob("b")).state.failed(); }));
    // The .png name does not help: the file holds plain text, and the failure follows from its
    // content.
    EXPECT_EQ(*p.entries.at(PreviewKey::blob(id)).state.failed()->text, "Not an image format Vantrel can show");
    EXPECT_EQ(*p.entries.at(PreviewKey::blob("b")).state.failed()->text, "Too large to preview (70.0 MB)");
    save_shot(h.frame(), "preview-failed.png");
  }
  // Without a repository nothing is queued.
  Row none = row;
  // Both sides are still set, so the panes draw their boxes with the "preview-none" text and are
  // not left blank.
  none.repo = nullptr;
  ViewHarness h2(row_view(none), {1000, 300}, 1);
  h2.frame();
  // preview_pane makes the failed state itself when there is no repository and does not call show,
  // so neither an entry nor a request appears.
  EXPECT_TRUE(Previews::global(h2.app).entries.empty());
  EXPECT_TRUE(Previews::global(h2.app).queue.empty());
  save_shot(h2.frame(), "preview-none.png");
}

}  // namespace
}  // namespace preview
