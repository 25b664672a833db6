#pragma once
// A diff view in an offscreen window over a real repository's uncommitted
// changes, with its geometry laid out as the diff element records it, its
// events collected, and keys sent through the window.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diff_view/diff_view.h"
#include "framework/app.h"
#include "framework/window.h"
#include "model/review_load.h"
#include "testing/fixtures.h"
#include "testing/temp_repo.h"

namespace staging_testing {

class DiffPane : public ::testing::Test {
 public:
  // Left edge of the text (the gutter's width) and the cell width.
  static constexpr float TEXT_X = 80;
  static constexpr float CELL = 8;
  static constexpr float ROW = 20;

 protected:
  testing_support::TempDir config;
  testing_support::ScopedEnv env{"VANTREL_CONFIG_DIR", config.str()};
  fw::App app;
  fw::Entity<diff_view::DiffView> view;
  fw::WindowHandle handle;
  std::vector<diff_view::DiffViewEvent> events;
  fw::Subscription subscription;

  void TearDown() override;

  // Opens the view on the model, in the layout, as a 1000 x 600 pane.
  void open(std::shared_ptr<const model::DiffModel> model,
            state::DiffLayout layout = state::DiffLayout::Unified);
  // Loads the repository's uncommitted changes again into the view.
  void reload(const testing_support::TempRepo& r, bool keep_position = true);

  fw::Window& window() { return *handle.get(); }
  const diff_view::DiffView& state() { return view.read(app); }
  void frame();
  void key(std::string_view stroke);

  // The y in the middle of the row showing a line (on a side of the split
  // layout: 0 old, 1 new; -1 unified).
  float row_y(std::size_t file, std::uint32_t line, int side = -1);
  // The x of a column of a line's text (old or new column of the split layout).
  float text_x(std::uint32_t column, int side = -1) const;

  // A press that is the `clicks`-th click at that place (the earlier ones
  // are sent first).
  void press(fw::Point p, int clicks = 1, bool shift = false);
  void move(fw::Point p, bool held = true);
  void release(fw::Point p);
  void click(fw::Point p, int clicks = 1, bool shift = false);

  // The texts of the Flash events so far.
  std::vector<std::string> flashes() const;
  // The jobs of the StageOrDiscard events so far.
  std::vector<stage::StagingJob::Request> jobs() const;
  void clear_events() { events.clear(); }
};

// The index of the first line of a file whose stored text is `text`.
std::uint32_t line_of(const model::DiffModel& m, std::size_t file, std::string_view text);

}  // namespace staging_testing
