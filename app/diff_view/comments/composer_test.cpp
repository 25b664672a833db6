// The comment composer in a real offscreen window, driven by key strokes and
// clicks: opening it on lines of a real repository's diff, typing, Ctrl+Enter
// and Escape, blank and repeated submits, replies, a failed write, and the
// comment that the tab then writes through the review library.

#include <gtest/gtest.h>

#include <QImage>

#include "diff_view/cards/testing/click.h"
#include "diff_view/comments/composer.h"
#include "diff_view/input/selection_toolbar.h"
#include "diff_view/testing/diff_models.h"
#include "framework/screenshot.h"
#include "framework/window.h"
#include "keymap/keymap.h"
#include "review/comment_ops.h"
#include "review/store.h"
#include "target/resolve.h"
#include "testing/fixtures.h"
#include "testing/run_until.h"
#include "text_input/text_input.h"
#include "ui/color.h"
#include "ui/testing/view_harness.h"
#include "assets/assets.h"

namespace {

using diff_view::ComposerDraft;
using diff_view::Cx;
using diff_view::DiffView;
using diff_view::DiffViewEvent;
using testing_support::TempRepo;
namespace comments = diff_view::comments;

// Draws the diff view's comment cards in a column, the way the diff element
// places them, with the composer's listeners bound to the view.
struct Host {
  fw::Entity<DiffView> view;
  int outer_presses = 0;
  fw::AnyElement render(fw::Window&, fw::Context<Host>& cx) {
    fw::WeakEntity<DiffView> weak = view.downgrade();
    const DiffView& v = view.read(cx.app());
    std::optional<comments::ComposerView> composer = comments::composer_view(v, weak);
    fw::Div col = fw::div()
                      .id("diff-view")
                      .key_context("DiffView")
                      .track_focus(v.focus_handle)
                      .size_full()
                      .flex()
                      .flex_col()
                      .gap(8)
                      .p(10)
                      .bg(ui::hsla(theme::current().background))
                      .on_mouse_down(fw::MouseButton::Left,
                                     [this](const fw::MouseDownEvent&, fw::Window&, fw::App&) { ++outer_presses; });
    for (const model::PlacedComment& c : *v.comments) {
      comments::CommentCardInput in{c};
      in.width = 600;
      in.composer = composer ? &*composer : nullptr;
      in.reply = comments::reply_handler(weak);
      std::move(col).child(comments::comment_card(in));
    }
    return std::move(col).into_element();
  }
};

class Composer : public ::testing::Test {
 protected:
  testing_support::TempDir config;
  testing_support::ScopedEnv env{"VANTREL_CONFIG_DIR", config.str()};
  TempRepo repo;
  std::string from, to;
  fw::App app;
  fw::Entity<DiffView> view;
  fw::Entity<Host> host;
  std::unique_ptr<fw::Window> window;
  std::vector<DiffViewEvent::SubmitComment> submits;
  int rows_changed = 0;
  fw::Subscription events;

  void SetUp() override {
    repo.write("src/lib.rs", diff_view_testing::numbered_lines(30));
    from = repo.commit_all("one");
    std::string text;
    for (int i = 1; i <= 30; ++i) text += (i >= 12 && i <= 14 ? "new " : "line ") + std::to_string(i) + "\n";
    repo.write("src/lib.rs", text);
    to = repo.commit_all("two");

    fw::use_deterministic_fonts();
    app.set_asset_source(std::make_shared<assets::Assets>());
    app.set_global(state::Settings{});
    keymap::install(app);
    view = diff_view::new_diff_view(app);
    events = app.subscribe<DiffViewEvent>(view, [this](const fw::Entity<DiffView>&, const DiffViewEvent& e, fw::App&) {
      if (auto* s = std::get_if<DiffViewEvent::SubmitComment>(&e.value)) submits.push_back(*s);
      if (std::holds_alternative<DiffViewEvent::RowsChanged>(e.value)) ++rows_changed;
    });
    view.update(app, [&](DiffView& v, Cx& cx) {
      diff_view::set_model(v, cx, diff_view_testing::load_diff(repo, from, to, 3), {}, false);
    });
    host = app.new_entity<Host>([&](fw::Context<Host>&) { return Host{view}; });
    fw::WindowOptions o;
    o.size = {700, 600};
    o.show = false;
    o.scale_factor = 1;
    auto h = host;
    window = std::make_unique<fw::Window>(app, o, [h](fw::Window&, fw::App&) { return fw::make_view(h); });
    window->record_element_bounds(true);
    frame();
  }
  void TearDown() override {
    events = {};
    window.reset();
  }

  QImage frame() {
    app.flush_effects();
    QImage image = window->render_to_image();
    app.flush_effects();
    return image;
  }
  const DiffView& state() { return view.read(app); }
  void open(ComposerDraft draft) {
    view.update(app, [&](DiffView& v, Cx& cx) { comments::open_composer(v, std::move(draft), *window, cx); });
    frame();
  }
  static ComposerDraft new_draft(std::uint32_t line, std::uint32_t end) {
    return ComposerDraft{ComposerDraft::New{"src/lib.rs", false, line, end}};
  }
  // A key stroke as the window gets it; `typed` is the text it types.
  void key(std::string_view stroke, std::string_view typed = {}) {
    auto ks = fw::Keystroke::parse(stroke);
    ASSERT_TRUE(ks) << stroke;
    if (!typed.empty()) ks->key_char = std::string(typed);
    window->handle_key_down({*ks, false});
    frame();
  }
  void type(std::string_view text) {
    for (char c : text) {
      if (c == '\n') key("enter");
      else if (c == ' ') key("space", " ");
      else key(std::string(1, c), std::string(1, c));
    }
  }
  std::string text() {
    if (!state().composer) return "<closed>";
    return std::string(state().composer->input.downcast<text_input::TextInput>()->read(app).text());
  }
  void click(std::string_view id) {
    ASSERT_TRUE(cards_testing::click_element(*window, id, [&] { frame(); })) << id;
  }
  // The tab's write of a draft's comment (through the review library, as the
  // tab does) on the diff from `from` to `to_rev`; the events of the review
  // it was written to, then.
  Result<std::vector<review::Event>> write_as_tab(const ComposerDraft::New& d, const std::string& body,
                                                  const std::string& to_rev) {
    git::Repo r = git::Repo::open(repo.path()).value();
    auto resolved = target::resolve(target::Target::range(from, to_rev), r);
    if (!resolved) return std::unexpected(resolved.error());
    auto store = review::ReviewStore::for_target(r, resolved->target);
    review::NewComment add;
    add.file = d.path;
    add.line = d.line;
    add.end_line = d.end_line;
    add.side = d.old_side ? review::Side::Old : review::Side::New;
    add.body = body;
    if (auto written = review::add_comment(store, r, *resolved, add); !written) return std::unexpected(written.error());
    return store.load_events();
  }
  bool draft_listed() {
    for (const auto& c : *state().comments)
      if (c.comment.id == "+draft") return true;
    return false;
  }
};

// The road of one comment: the draft on new-side lines 12 to 14 gets its card
// under line 14, Ctrl+Enter sends the trimmed text once, the tab's write of
// it (through the review library, as the tab does) stores one comment on
// those lines with their text as its anchor, and success closes the composer.
TEST_F(Composer, WrittenCommentBecomesOneAddOnTheSelectedLines) {
  open(new_draft(12, 14));
  const DiffView& v = state();
  ASSERT_TRUE(v.composer);
  EXPECT_TRUE(v.composer_into_view);
  ASSERT_TRUE(draft_listed());
  const model::PlacedComment& placeholder = v.comments->back();
  EXPECT_EQ(placeholder.comment.id, "+draft");
  const model::FileModel& f = *v.model->files[0];
  ASSERT_TRUE(placeholder.line);
  EXPECT_EQ(f.lines[*placeholder.line].new_no, 14u);
  EXPECT_NE(f.lines[*placeholder.line].kind, 2);
  EXPECT_TRUE(window->element_bounds("comment-draft"));
  EXPECT_EQ(rows_changed, 2);  // set_model, then the opening

  type("  Use a loop\n\n");
  EXPECT_EQ(text(), "  Use a loop\n\n");
  key("ctrl-enter");
  key("ctrl-enter");
  click("composer-submit");
  ASSERT_EQ(submits.size(), 1u);
  EXPECT_EQ(submits[0].body, "Use a loop");
  EXPECT_TRUE(std::holds_alternative<ComposerDraft::New>(submits[0].target.target));
  EXPECT_TRUE(submits[0].target.same_target(new_draft(12, 14)));
  EXPECT_TRUE(state().composer->submitting);
  EXPECT_EQ(text(), "  Use a loop\n\n");  // the text stays while the write runs

  // The tab's write.
  auto events = write_as_tab(std::get<ComposerDraft::New>(submits[0].target.target), submits[0].body, to);
  ASSERT_TRUE(events);
  std::vector<review::AddEvent> adds;
  for (const auto& e : *events)
    if (const auto* add_event = e.get_if<review::AddEvent>()) adds.push_back(*add_event);
  ASSERT_EQ(events->size(), 1u);
  ASSERT_EQ(adds.size(), 1u);
  const review::AddEvent& a = adds[0];
  EXPECT_EQ(a.line, 12u);
  EXPECT_EQ(a.end_line, 14u);
  EXPECT_EQ(a.body, "Use a loop");
  // git is the oracle for the lines' text.
  std::string shown = repo.git({"show", to + ":src/lib.rs"});
  EXPECT_NE(shown.find("new 12\nnew 13\nnew 14\n"), std::string::npos);
  EXPECT_EQ(a.anchor.lines, (std::vector<std::string>{"new 12", "new 13", "new 14"}));

  view.update(app, [&](DiffView& d, Cx& cx) { comments::submit_finished(d, cx, submits[0].target, true); });
  frame();
  EXPECT_FALSE(state().composer);
  EXPECT_FALSE(draft_listed());
  EXPECT_TRUE(state().focus_requested);
}

// The file changes under an open draft (the person edits it in another
// program, the tab loads the diff again): the draft moves with the lines it
// was opened on, and the comment written from it stands on those lines, as
// git shows them. When the lines are gone, or while the draft's submission
// runs, it stays on its numbers.
TEST_F(Composer, ADraftMovesWithItsLinesWhenTheFileChangesUnderIt) {
  std::string two_text;
  for (int i = 1; i <= 30; ++i) two_text += (i >= 12 && i <= 14 ? "new " : "line ") + std::to_string(i) + "\n";
  struct Case {
    const char* name;
    std::string text;  // of the file in the diff loaded next
    bool submitting;
    std::uint32_t line, end_line;  // the draft's then
    std::vector<std::string> written;  // the written comment's lines
  };
  std::string replaced = two_text;
  replaced.replace(replaced.find("new 12\nnew 13\nnew 14\n"), 21, "other 12\nother 13\nother 14\n");
  const std::vector<Case> cases = {
      {"two lines put above it", "top a\ntop b\n" + two_text, false, 14, 16, {"new 12", "new 13", "new 14"}},
      {"a line taken out above it", two_text.substr(two_text.find('\n') + 1), false, 11, 13,
       {"new 12", "new 13", "new 14"}},
      {"its lines replaced", replaced, false, 12, 14, {"other 12", "other 13", "other 14"}},
      {"two lines put above it while it is submitted", "top a\ntop b\n" + two_text, true, 12, 14,
       {"line 10", "line 11", "new 12"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    repo.write("src/lib.rs", c.text);
    const std::string next = repo.commit_all(c.name);
    open(new_draft(12, 14));
    type("Name it");
    if (c.submitting) key("ctrl-enter");
    view.update(app, [&](DiffView& v, Cx& cx) {
      diff_view::set_model(v, cx, diff_view_testing::load_diff(repo, from, next, 3), {}, true);
    });
    frame();
    ASSERT_TRUE(state().composer);
    const auto& d = std::get<ComposerDraft::New>(state().composer->draft.target);
    EXPECT_EQ(d.line, c.line);
    EXPECT_EQ(d.end_line, c.end_line);
    // The placeholder card goes under the draft's last line.
    ASSERT_TRUE(draft_listed());
    const model::PlacedComment& placeholder = state().comments->back();
    ASSERT_TRUE(placeholder.line);
    EXPECT_EQ(state().model->files[0]->lines[*placeholder.line].new_no, c.end_line);

    // The tab's write of the draft as it stands, on the diff now loaded.
    auto events = write_as_tab(d, "Name it", next);
    ASSERT_TRUE(events && !events->empty());
    const auto* written = events->back().get_if<review::AddEvent>();
    ASSERT_TRUE(written);
    EXPECT_EQ(written->anchor.lines, c.written);
    // git is the oracle for those lines.
    std::string joined;
    for (const std::string& l : c.written) joined += l + "\n";
    const std::string shown = repo.git({"show", next + ":src/lib.rs"});
    std::size_t at = 0;
    for (std::uint32_t n = 1; n < c.end_line - 2; ++n) at = shown.find('\n', at) + 1;
    EXPECT_EQ(shown.substr(at, joined.size()), joined);

    // Once written, the composer closes as usual.
    view.update(app, [&](DiffView& v, Cx& cx) {
      if (c.submitting) comments::submit_finished(v, cx, submits.back().target, true);
      else comments::cancel_composer(v, cx);
    });
    frame();
    EXPECT_FALSE(state().composer);
    view.update(app, [&](DiffView& v, Cx& cx) {
      diff_view::set_model(v, cx, diff_view_testing::load_diff(repo, from, to, 3), {}, false);
    });
  }
}

TEST_F(Composer, BlankTextIsNeverSubmitted) {
  open(new_draft(12, 12));
  type("  \n \n");
  key("ctrl-enter");
  click("composer-submit");
  EXPECT_TRUE(submits.empty());
  EXPECT_FALSE(state().composer->submitting);
  EXPECT_EQ(text(), "  \n \n");
}

TEST_F(Composer, EscapeClosesAndRemovesThePlaceholder) {
  open(new_draft(12, 13));
  type("draft");
  const int before = rows_changed;
  key("escape");
  EXPECT_FALSE(state().composer);
  EXPECT_FALSE(draft_listed());
  EXPECT_TRUE(state().focus_requested);
  EXPECT_EQ(rows_changed, before + 1);
  EXPECT_FALSE(window->element_bounds("comment-draft"));

  // Cancel with nothing open does nothing.
  view.update(app, [&](DiffView& v, Cx&) { v.focus_requested = false; });
  view.update(app, [&](DiffView& v, Cx& cx) { comments::cancel_composer(v, cx); });
  frame();
  EXPECT_EQ(rows_changed, before + 1);
  EXPECT_FALSE(state().focus_requested);
}

TEST_F(Composer, CancelButtonClosesEvenWhileSubmitting) {
  open(new_draft(12, 12));
  type("x");
  key("ctrl-enter");
  ASSERT_EQ(submits.size(), 1u);
  click("composer-cancel");
  EXPECT_FALSE(state().composer);
  // The write's late answer changes nothing.
  view.update(app, [&](DiffView& d, Cx& cx) { comments::submit_finished(d, cx, submits[0].target, false); });
  EXPECT_FALSE(state().composer);
}

TEST_F(Composer, FailedWriteKeepsTheTextAndAllowsAnotherTry) {
  open(new_draft(12, 12));
  type("keep me");
  key("ctrl-enter");
  view.update(app, [&](DiffView& d, Cx& cx) { comments::submit_finished(d, cx, submits[0].target, false); });
  frame();
  ASSERT_TRUE(state().composer);
  EXPECT_FALSE(state().composer->submitting);
  EXPECT_EQ(text(), "keep me");
  key("ctrl-enter");
  EXPECT_EQ(submits.size(), 2u);
  // An answer for another target leaves the composer alone.
  view.update(app, [&](DiffView& d, Cx& cx) { comments::submit_finished(d, cx, new_draft(1, 1), true); });
  EXPECT_TRUE(state().composer);
}

TEST_F(Composer, ReplyKeepsItsTextForTheSameCommentAndStartsAfreshForAnother) {
  diff_view::CommentList list(2);
  for (int i = 0; i < 2; ++i) {
    list[i].file = 0;
    list[i].comment.id = i == 0 ? "aaa111" : "bbb222";
    list[i].comment.author = "ada";
    list[i].comment.body = "Look here";
  }
  view.update(app, [&](DiffView& v, Cx& cx) { diff_view::set_comments(v, cx, list); });
  frame();
  click("Reply-aaa111");
  ASSERT_TRUE(state().composer);
  EXPECT_EQ(state().composer->input.downcast<text_input::TextInput>()->read(app).placeholder, "Reply\u2026");
  EXPECT_FALSE(draft_listed());  // a reply has no placeholder card
  auto card = *window->element_bounds("comment-aaa111");
  auto submit = *window->element_bounds("composer-submit");
  EXPECT_TRUE(card.contains({submit.left() + 1, submit.top() + 1}));  // under the replied comment
  type("thanks");
  const int before = rows_changed;
  click("Reply-aaa111");
  EXPECT_EQ(text(), "thanks");
  EXPECT_EQ(rows_changed, before);
  click("Reply-bbb222");
  EXPECT_EQ(text(), "");
  EXPECT_EQ(rows_changed, before + 1);
  type("ok");
  key("ctrl-enter");
  ASSERT_EQ(submits.size(), 1u);
  EXPECT_EQ(submits[0].body, "ok");
  EXPECT_EQ(std::get<ComposerDraft::Reply>(submits[0].target.target).id, "bbb222");
}

// A press inside the composer stays there; one outside reaches the view.
TEST_F(Composer, PressesInsideTheComposerDoNotReachTheRows) {
  open(new_draft(12, 12));
  auto b = *window->element_bounds("Composer");
  fw::Point inside{b.left() + 20, b.top() + 12};
  window->handle_mouse_move({inside, std::nullopt, {}});
  frame();
  window->handle_mouse_down({fw::MouseButton::Left, inside, {}, 1, false});
  window->handle_mouse_up({fw::MouseButton::Left, inside, {}, 1});
  frame();
  EXPECT_EQ(host.read(app).outer_presses, 0);
  fw::Point outside{5, 590};
  window->handle_mouse_move({outside, std::nullopt, {}});
  frame();
  window->handle_mouse_down({fw::MouseButton::Left, outside, {}, 1, false});
  window->handle_mouse_up({fw::MouseButton::Left, outside, {}, 1});
  EXPECT_EQ(host.read(app).outer_presses, 1);
}

// The selection toolbar's Comment button opens this composer.
TEST_F(Composer, ToolbarCommentOpensTheComposer) {
  view.update(app, [&](DiffView& v, Cx& cx) {
    diff_view::selection_toolbar::on_comment(v, cx, ComposerDraft::New{"src/lib.rs", false, 13, 14}, *window);
  });
  frame();
  ASSERT_TRUE(state().composer);
  EXPECT_TRUE(state().composer->draft.same_target(new_draft(13, 14)));
  EXPECT_TRUE(window->element_bounds("comment-draft"));
}

// While submitting the submit button is drawn at 60 % and shows the arrow.
TEST_F(Composer, SubmittingDimsTheSubmitButton) {
  open(new_draft(12, 12));
  type("x");
  auto b = *window->element_bounds("composer-submit");
  fw::Point corner{b.left() + 3, b.top() + b.size.height / 2};
  const theme::Theme& t = theme::current();
  auto at = [&](const QImage& img) { return img.pixel(int(corner.x), int(corner.y)) & 0xffffff; };
  EXPECT_TRUE(ui::testing::near_rgb(at(frame()), ui::testing::over(t.accent_color, t.elevated_background), 2))
      << std::hex << at(frame()) << " " << ui::testing::over(t.accent_color, t.elevated_background);
  key("ctrl-enter");
  QImage dim = frame();
  EXPECT_TRUE(ui::testing::near_rgb(at(dim), ui::testing::over(t.accent_color.alpha_times(0.6f), t.elevated_background), 3))
      << std::hex << at(dim) << " " << ui::testing::over(t.accent_color.alpha_times(0.6f), t.elevated_background);
  window->handle_mouse_move({corner, std::nullopt, {}});
  frame();
  EXPECT_EQ(window->cursor_style(), fw::CursorStyle::Arrow);
  auto cancel = *window->element_bounds("composer-cancel");
  window->handle_mouse_move({{cancel.left() + 3, cancel.top() + 3}, std::nullopt, {}});
  frame();
  EXPECT_EQ(window->cursor_style(), fw::CursorStyle::PointingHand);
}

}  // namespace
