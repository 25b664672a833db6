// The composer and the comment cards inside the real diff view: the diff
// element draws them between the rows, and keys and clicks reach them there.
// With VANTREL_SHOTS_DIR set the frames are written there as PNG files.

#include <gtest/gtest.h>

#include <QImage>
#include <cstdlib>

#include "assets/assets.h"
#include "diff_view/cards/testing/click.h"
#include "diff_view/comments/composer.h"
#include "diff_view/testing/diff_models.h"
#include "framework/screenshot.h"
#include "framework/window.h"
#include "keymap/keymap.h"
#include "testing/fixtures.h"
#include "text_input/text_input.h"

namespace {

using diff_view::ComposerDraft;
using diff_view::Cx;
using diff_view::DiffView;
using diff_view::DiffViewEvent;
namespace comments = diff_view::comments;

// Runs one view through a reply and then a new draft. No tab is attached: the test subscribes to
// the view's events itself and checks what a tab would have been asked to do.
TEST(ComposerInDiff, CardsAndComposerWorkInsideTheDiffElement) {
  testing_support::TempDir config;
  // Declared after `config`, so the variable is restored before the directory it names is removed.
  testing_support::ScopedEnv env{"VANTREL_CONFIG_DIR", config.str()};
  testing_support::TempRepo repo;
  repo.write("src/lib.rs", diff_view_testing::numbered_lines(40));
  const std::string from = repo.commit_all("one");
  std::string text;
  for (int i = 1; i <= 40; ++i) text += (i >= 12 && i <= 14 ? "new " : "line ") + std::to_string(i) + "\n";
  repo.write("src/lib.rs", text);
  const std::string to = repo.commit_all("two");

  fw::App app;
  fw::use_deterministic_fonts();
  app.set_asset_source(std::make_shared<assets::Assets>());
  app.set_global(state::Settings{});
  keymap::install(app);
  fw::Entity<DiffView> view = diff_view::new_diff_view(app);
  std::vector<DiffViewEvent> events;
  // The callback writes to `events` by reference, so `events` is declared first and outlives the
  // subscription.
  fw::Subscription sub = app.subscribe<DiffViewEvent>(
      view, [&](const fw::Entity<DiffView>&, const DiffViewEvent& e, fw::App&) { events.push_back(e); });
  auto model = diff_view_testing::load_diff(repo, from, to, 3);
  diff_view::CommentList list(1);
  list[0].file = 0;
  list[0].line = model->files[0]->hunks[0].first_line + 1;
  list[0].range = {10, 10};
  list[0].comment.id = "abc123";
  list[0].comment.author = "ada";
  list[0].comment.file = "src/lib.rs";
  list[0].comment.line = 10;
  list[0].comment.end_line = 10;
  list[0].comment.body = "Why `line 10`?";
  view.update(app, [&](DiffView& v, Cx& cx) { diff_view::set_model(v, cx, model, list, false); });

  fw::WindowOptions o;
  o.size = {900, 700};
  o.show = false;
  o.scale_factor = 1;
  auto window = std::make_unique<fw::Window>(app, o, [view](fw::Window&, fw::App&) { return fw::make_view(view); });
  // Set before the first frame, because the element_bounds lookups below depend on what the frames
  // record.
  window->record_element_bounds(true);
  // Renders twice: effects queued by the first render are flushed and can change what is drawn, so
  // the second image is the one returned.
  auto frame = [&] {
    app.flush_effects();
    QImage image = window->render_to_image();
    app.flush_effects();
    image = window->render_to_image();
    app.flush_effects();
    return image;
  };
  auto shot = [&](const QImage& image, const char* name) {
    if (const char* dir = std::getenv("VANTREL_SHOTS_DIR")) (void)fw::save_png(image, std::string(dir) + "/" + name);
  };
  // `typed` is the text a stroke enters: letters pass it, a shortcut such as ctrl-enter leaves it
  // out. The parse result is used unchecked, so the stroke must be a valid one. A frame follows
  // each key, so the next key meets the updated view.
  auto key = [&](std::string_view stroke, std::string_view typed = {}) {
    auto ks = fw::Keystroke::parse(stroke);
    if (!typed.empty()) ks->key_char = std::string(typed);
    window->handle_key_down({*ks, false});
    frame();
  };
  // ASSERT_TRUE leaves only this lambda: a click that finds no element is recorded as a failure
  // and the test goes on with its next step.
  auto click = [&](std::string_view id) {
    ASSERT_TRUE(cards_testing::click_element(*window, id, [&] { frame(); })) << id;
  };
  // Collects from the start of the test, so the count is a running total and not the number since
  // the last call.
  auto submits = [&] {
    std::vector<DiffViewEvent::SubmitComment> out;
    for (const auto& e : events)
      if (auto* s = std::get_if<DiffViewEvent::SubmitComment>(&e.value)) out.push_back(*s);
    return out;
  };

  shot(frame(), "in-diff-card.png");
  ASSERT_TRUE(window->element_bounds("comment-abc123"));

  // Reply from the card; the text typed into the diff's composer is sent by Ctrl+Enter.
  click("Reply-abc123");
  ASSERT_TRUE(view.read(app).composer);
  for (char c : std::string("ok")) key(std::string(1, c), std::string(1, c));
  shot(frame(), "in-diff-reply.png");
  key("ctrl-enter");
  ASSERT_EQ(submits().size(), 1u);
  EXPECT_EQ(submits()[0].body, "ok");

  // A new comment's draft card, then Cancel in the diff.
  view.update(app, [&](DiffView& v, Cx& cx) {
    comments::open_composer(v, ComposerDraft{ComposerDraft::New{"src/lib.rs", false, 12, 14}}, *window, cx);
  });
  frame();
  for (char c : std::string("hm")) key(std::string(1, c), std::string(1, c));
  QImage draft = frame();
  shot(draft, "in-diff-draft.png");
  ASSERT_TRUE(window->element_bounds("comment-draft"));
  click("composer-cancel");
  // Cancel has to clear both the composer in the view's state and the card drawn for it.
  EXPECT_FALSE(view.read(app).composer);
  EXPECT_FALSE(window->element_bounds("comment-draft"));
  window.reset();
}

}  // namespace
