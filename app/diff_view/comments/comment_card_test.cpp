// The comment card's forms, labels and buttons in a real offscreen window,
// and the text pieces it cuts a body and a suggestion into.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>

#include "anchor/anchor.h"
#include "diff_view/comments/comment_card.h"
#include "diff_view/cards/testing/click.h"
#include "model/review_load.h"
#include "review/store.h"
#include "testing/fixtures.h"
#include "testing/temp_repo.h"
#include "ui/color.h"
#include "ui/testing/view_harness.h"

namespace comments = diff_view::comments;
using ui::testing::ViewHarness;

namespace {

model::PlacedComment placed(review::Status status = review::Status::Open) {
  model::PlacedComment p;
  p.file = 0;
  p.line = 4;
  p.range = {12, 14};
  p.comment.id = "c0ffee";
  p.comment.author = "ada";
  p.comment.file = "src/a.rs";
  p.comment.line = 12;
  p.comment.end_line = 14;
  p.comment.status = status;
  p.comment.body = "Body";
  return p;
}

struct Clicks {
  std::vector<std::string> log;
  void attach(comments::CommentCardInput& in) {
    in.action = [this](const std::string& id, comments::CardAction a, fw::Window&, fw::App&) {
      static const char* names[] = {"resolve", "dismiss", "reopen", "apply"};
      log.push_back(std::string(names[int(a)]) + ":" + id);
    };
    in.reply = [this](const std::string& id, fw::Window&, fw::App&) { log.push_back("reply:" + id); };
    in.expand = [this](const std::string& id, fw::Window&, fw::App&) { log.push_back("expand:" + id); };
    in.collapse = [this](const std::string& id, fw::Window&, fw::App&) { log.push_back("collapse:" + id); };
    in.show_more = [this](const std::string& key, fw::Window&, fw::App&) { log.push_back("more:" + key); };
  }
};

// A card in a window of its own. It keeps its own copy of the comment: the
// window draws it again at every frame, long after a caller's value is gone.
class Card {
 public:
  Card(model::PlacedComment p, bool expanded, float width, Clicks* clicks = nullptr,
       std::map<std::string, std::size_t> parts = {})
      : h_([=, shown = std::make_shared<const model::PlacedComment>(std::move(p))](
               fw::Window&, fw::Context<ui::testing::Probe>&) {
          comments::CommentCardInput in{*shown};
          in.shown_parts = &parts;
          in.expanded = expanded;
          in.width = width;
          in.now = 1'700'000'000;
          if (clicks) clicks->attach(in);
          return fw::div()
              .size_full()
              .flex()
              .flex_col()
              .items_start()
              .p(10)
              .bg(ui::hsla(theme::current().background))
              .child(comments::comment_card(in))
              .into_element();
        }, {900, 500}) {
    h_.window->record_element_bounds(true);
    h_.frame();
  }
  bool has(std::string_view id) { return h_.window->element_bounds(id).has_value(); }
  fw::Bounds at(std::string_view id) { return *h_.window->element_bounds(id); }
  void click(std::string_view id) {
    ASSERT_TRUE(cards_testing::click_element(*h_.window, id, [&] { h_.frame(); })) << id;
  }
  ViewHarness& harness() { return h_; }

 private:
  ViewHarness h_;
};

TEST(CommentCard, OpenCardButtonsReportTheirAction) {
  model::PlacedComment p = placed();
  Clicks clicks;
  Card card(p, false, 600, &clicks);
  EXPECT_FALSE(card.has("Apply-c0ffee"));
  EXPECT_FALSE(card.has("Reopen-c0ffee"));
  EXPECT_FALSE(card.has("collapse-c0ffee"));
  for (const char* id : {"Resolve-c0ffee", "Dismiss-c0ffee", "Reply-c0ffee"}) card.click(id);
  EXPECT_EQ(clicks.log, (std::vector<std::string>{"resolve:c0ffee", "dismiss:c0ffee", "reply:c0ffee"}));
}

TEST(CommentCard, ApplyOnlyForAnOpenNewSideSuggestionInPlace) {
  struct Case {
    const char* what;
    review::Status status;
    review::Side side;
    std::uint8_t relocation;
    bool suggestion;
    bool apply;
  };
  const Case cases[] = {
      {"open, new side", review::Status::Open, review::Side::New, 0, true, true},
      {"moved", review::Status::Open, review::Side::New, 1, true, true},
      {"outdated", review::Status::Open, review::Side::New, 2, true, false},
      {"old side", review::Status::Open, review::Side::Old, 0, true, false},
      {"resolved", review::Status::Resolved, review::Side::New, 0, true, false},
      {"no suggestion", review::Status::Open, review::Side::New, 0, false, false},
  };
  for (const Case& c : cases) {
    model::PlacedComment p = placed(c.status);
    p.comment.side = c.side;
    p.relocation = c.relocation;
    if (c.suggestion) p.comment.suggestion = "";
    Clicks clicks;
    Card card(p, true, 600, &clicks);
    EXPECT_EQ(card.has("Apply-c0ffee"), c.apply) << c.what;
    // The suggested change shows whatever the status.
    if (c.apply) {
      card.click("Apply-c0ffee");
      EXPECT_EQ(clicks.log, std::vector<std::string>{"apply:c0ffee"});
    }
  }
}

// A closed comment: a pill that opens, then the full card dimmed with only
// Reopen and a Collapse link; a reopened comment never has the link.
TEST(CommentCard, ClosedCommentPillExpandReopenCollapse) {
  model::PlacedComment p = placed(review::Status::Resolved);
  {
    Clicks clicks;
    Card card(p, false, 600, &clicks);
    ASSERT_TRUE(card.has("comment-c0ffee"));
    EXPECT_FALSE(card.has("Reopen-c0ffee"));
    EXPECT_LT(card.at("comment-c0ffee").size.height, 30);  // one line
    card.click("comment-c0ffee");
    EXPECT_EQ(clicks.log, std::vector<std::string>{"expand:c0ffee"});
  }
  {
    Clicks clicks;
    Card card(p, true, 600, &clicks);
    EXPECT_FALSE(card.has("Resolve-c0ffee"));
    EXPECT_FALSE(card.has("Reply-c0ffee"));
    card.click("Reopen-c0ffee");
    card.click("collapse-c0ffee");
    EXPECT_EQ(clicks.log, (std::vector<std::string>{"reopen:c0ffee", "collapse:c0ffee"}));
  }
  {
    Card card(placed(review::Status::Open), true, 600);
    EXPECT_FALSE(card.has("collapse-c0ffee"));
  }
}

// 70 % opacity of a closed card: its fill over the base background.
TEST(CommentCard, ClosedCardIsDrawnAtSeventyPercent) {
  for (review::Status status : {review::Status::Open, review::Status::Dismissed}) {
    Card card(placed(status), true, 600);
    QImage image = card.harness().frame();
    fw::Bounds b = card.at("comment-c0ffee");
    const theme::Theme& t = theme::current();
    // Inside the left padding, halfway down: only the card's fill is there.
    std::uint32_t got = image.pixel(int(b.left() + 5), int(b.top() + b.size.height / 2)) & 0xffffff;
    const float alpha = status == review::Status::Open ? 1.0f : 0.7f;
    std::uint32_t want = ui::testing::over(t.elevated_background.alpha_times(alpha), t.background);
    EXPECT_TRUE(ui::testing::near_rgb(got, want, 3)) << std::hex << got << " " << want;
  }
}

// 520 wide keeps the author and time in the header row; narrower moves them
// to the meta row below it. The id label needs more than 560.
TEST(CommentCard, HeaderItemsAndIdLabelByWidth) {
  struct Case {
    float width;
    bool in_header;
  };
  for (Case c : {Case{520, true}, Case{519.9f, false}, Case{800, true}}) {
    Card card(placed(), false, c.width);
    fw::Bounds time = card.at("comment-time-c0ffee");
    fw::Bounds resolve = card.at("Resolve-c0ffee");
    const bool same_row = time.top() < resolve.bottom() && resolve.top() < time.bottom();
    EXPECT_EQ(same_row, c.in_header) << c.width;
  }
}

// The header's line label of comments loaded from a review log the way the
// tab loads them: one on a line the diff shows has none; one that was not
// found goes by the lines it was written on, as the command line lists it,
// not by those lines clamped into the file.
TEST(CommentCard, LineLabelOfALostCommentNamesItsOwnLines) {
  testing_support::TempRepo r;
  const std::string base = testing_support::numbered_lines(1, 202);
  r.write("a.txt", base);
  r.commit_all("base");
  const std::string now = testing_support::numbered_lines(1, 100) + "changed 101\n" +
                          testing_support::numbered_lines(102, 202);
  r.write("a.txt", now);
  const git::Repo repo = testing_support::open_repo(r);
  const auto store = review::ReviewStore::open(repo, "main");
  struct Case {
    const char* id;
    std::uint32_t line, end_line;
    std::uint8_t relocation;
    std::optional<std::string> label;
  };
  const Case cases[] = {
      {"past00", 9999, 9999, 2, "L9999"},
      {"zero00", 0, 0, 2, "L0"},
      {"range0", 9000, 9005, 2, "L9000\u20139005"},
      {"inside", 101, 101, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    review::AddEvent a;
    a.id = c.id;
    a.ts = 1'700'000'000;
    a.author = "ann";
    a.file = "a.txt";
    a.line = c.line;
    a.end_line = c.end_line;
    a.body = "look";
    a.anchor = anchor::capture(anchor::split_lines(now), c.line, c.end_line);
    ASSERT_TRUE(store.append(a));
  }
  auto loaded = model::load_review(repo, target::Target::worktree(), {}, model::DiffOptions{}, nullptr, nullptr);
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  ASSERT_EQ(loaded->comments.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const model::PlacedComment& p = loaded->comments[i];
    ASSERT_EQ(p.comment.id, cases[i].id);
    EXPECT_EQ(p.relocation, cases[i].relocation) << p.comment.id;
    EXPECT_EQ(comments::place_label(p), cases[i].label) << p.comment.id;
  }
}

// A long text is shown part by part: each part ends before the character it
// would split, holds at most the part's lines and bytes, and enough parts
// reach the end of any text.
TEST(CommentPieces, ShownLengthReachesTheWholeTextPartByPart) {
  std::string lines250;
  for (int i = 0; i < 250; ++i) lines250 += "x\n";
  std::string euros;
  for (int i = 0; i < 12'000; ++i) euros += "\u20ac";  // 3 bytes each: 36,000 bytes
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::size_t> ends;  // after 1, 2, ... parts
  };
  const Case cases[] = {
      {"empty", "", {0, 0}},
      {"short", "a\nb", {3, 3}},
      {"exactly one part of lines", lines250.substr(0, 200), {200, 200}},
      {"250 lines", lines250, {200, 400, 500, 500}},
      {"one long line", std::string(40'000, 'a'), {16'384, 32'768, 40'000}},
      {"three-byte characters", euros, {16'383, 32'766, 36'000}},
      {"long line after short ones", "a\nb\n" + std::string(20'000, 'c'), {16'384, 20'004}},
  };
  for (const Case& c : cases)
    for (std::size_t k = 0; k < c.ends.size(); ++k)
      EXPECT_EQ(comments::shown_length(c.text, k + 1), c.ends[k]) << c.what << ", " << k + 1 << " parts";
}

// A comment of 20,000 lines: laying its card out shapes the lines of its
// first part, not its body; "Show more" asks for the next part of that text,
// and the card drawn with two parts is taller.
TEST(CommentCard, ALongBodyIsLaidOutAPartAtATime) {
  model::PlacedComment p = placed();
  p.comment.body.clear();
  for (int i = 0; i < 20'000; ++i) p.comment.body += "line " + std::to_string(i) + " of a long body\n";
  p.comment.replies.push_back({"bob", 0, p.comment.body, std::nullopt});
  fw::TextSystem& text = fw::TextSystem::instance();
  Clicks clicks;
  {
    const std::size_t before = text.shape_count();
    Card card(p, false, 600, &clicks);
    const std::size_t shaped = text.shape_count() - before;
    // Two texts of one part each, and the card's few labels.
    EXPECT_LT(shaped, 2 * comments::TEXT_PART_LINES + 60);
    EXPECT_TRUE(card.has("more-c0ffee"));
    card.click("more-c0ffee");
    card.click("more-c0ffee/reply-0");
  }
  EXPECT_EQ(clicks.log, (std::vector<std::string>{"more:c0ffee", "more:c0ffee/reply-0"}));
  // The card's height with one and with two parts of its body open.
  std::vector<float> heights;
  {
    ui::testing::ViewHarness h(
        [&](fw::Window& window, fw::Context<ui::testing::Probe>& cx) {
          heights.clear();
          for (std::size_t parts : {1u, 2u}) {
            const std::map<std::string, std::size_t> shown{{"c0ffee", parts}};
            comments::CommentCardInput in{p};
            in.width = 600;
            in.shown_parts = &shown;
            heights.push_back(comments::comment_card_height(in, window, cx.app()));
          }
          return fw::div().into_element();
        },
        {800, 600});
    h.frame();
  }
  ASSERT_EQ(heights.size(), 2u);
  EXPECT_NEAR(heights[1] - heights[0], comments::TEXT_PART_LINES * 19.0f, 19.0f);
  // A body shown whole has no link.
  Card whole(placed(), false, 600);
  EXPECT_FALSE(whole.has("more-c0ffee"));
}

TEST(CommentCard, HeaderLabelsAreCutInsideTheirGroup) {
  model::PlacedComment p = placed(review::Status::Dismissed);
  p.comment.severity = review::Severity::Critical;
  p.comment.kind = review::CommentKind::Suggestion;
  p.relocation = 2;
  p.line.reset();
  for (float width : {200.0f, 240.0f, 280.0f, 320.0f, 520.0f, 600.0f}) {
    Card card(p, true, width);
    const fw::Bounds head = card.at("comment-head-c0ffee");
    for (std::string id : {"comment-severity-", "comment-kind-", "comment-time-", "comment-lines-",
                           "comment-outdated-", "comment-status-"}) {
      id += "c0ffee";
      if (!card.has(id)) continue;
      const fw::Bounds b = card.at(id);
      // Only those in the header row: narrower cards move the rest to a wrapping row.
      if (b.top() >= head.bottom()) continue;
      EXPECT_LE(b.right(), head.right() + 0.01f) << id << " at " << width;
    }
  }
}

// The first row inside a button (below its border and corner) with ink unlike
// the button's own fill.
int ink_top(const QImage& image, fw::Bounds b, float scale) {
  const int left = int(std::ceil(b.left() * scale)) + 4, right = int(b.right() * scale) - 4;
  for (int y = int(std::ceil(b.top() * scale)) + 2; y < int(b.bottom() * scale) - 2; ++y) {
    const QRgb fill = image.pixel(left, y);
    for (int x = left + 2; x < right; ++x)
      if (!ui::testing::near_rgb(image.pixel(x, y) & 0xffffff, fill & 0xffffff, 24)) return y;
  }
  return -1;
}

// The primary Apply button and the plain ones beside it: the same box, and
// their labels start on the same pixel row, at scale 1 and 2.
TEST(CommentCard, ApplyLabelLinesUpWithThePlainButtons) {
  model::PlacedComment p = placed();
  p.comment.suggestion = "x\n";
  for (float scale : {1.0f, 2.0f}) {
    ui::testing::ViewHarness h(
        [&](fw::Window&, fw::Context<ui::testing::Probe>&) {
          comments::CommentCardInput in{p};
          in.width = 600;
          return fw::div()
              .size_full()
              .p(10)
              .bg(ui::hsla(theme::current().background))
              .child(comments::comment_card(in))
              .into_element();
        },
        {700, 300}, scale);
    h.window->record_element_bounds(true);
    const QImage image = h.frame();
    const fw::Bounds apply = *h.window->element_bounds("Apply-c0ffee");
    const int apply_ink = ink_top(image, apply, scale);
    ASSERT_GE(apply_ink, 0) << scale;
    // "Reply" and "Resolve" reach as high as "Apply" (an "l"); the dots of
    // "Dismiss" reach higher, so it is compared by its box alone.
    const fw::Bounds dismiss = *h.window->element_bounds("Dismiss-c0ffee");
    EXPECT_FLOAT_EQ(dismiss.top(), apply.top());
    EXPECT_FLOAT_EQ(dismiss.size.height, apply.size.height);
    for (const char* id : {"Reply-c0ffee", "Resolve-c0ffee"}) {
      const fw::Bounds b = *h.window->element_bounds(id);
      EXPECT_FLOAT_EQ(b.top(), apply.top()) << id;
      EXPECT_FLOAT_EQ(b.size.height, apply.size.height) << id;
      EXPECT_EQ(ink_top(image, b, scale), apply_ink) << id << " at scale " << scale;
    }
  }
}

TEST(CommentCard, DraftCardShowsItsTitleAlone) {
  model::PlacedComment p = placed();
  p.comment.id = "+draft";
  Card card(p, false, 600);
  EXPECT_TRUE(card.has("comment-draft"));
  EXPECT_FALSE(card.has("Composer"));
  EXPECT_FALSE(card.has("Resolve-+draft"));
}

TEST(CommentPieces, ParagraphsSplitOnlyAtTwoLineFeeds) {
  using V = std::vector<std::string_view>;
  struct Case {
    const char* body;
    V pieces;
  };
  const Case cases[] = {
      {"", {""}},
      {"one\ntwo", {"one\ntwo"}},
      {"a\n\nb", {"a", "b"}},
      {"a\n\n\nb", {"a", "\nb"}},
      {"a\n\n\n\nb", {"a", "", "b"}},
      {"a\r\n\r\nb", {"a\r\n\r\nb"}},
      {"end\n\n", {"end", ""}},
      {"use `x` here\n\nand `y`", {"use `x` here", "and `y`"}},
  };
  for (const Case& c : cases) EXPECT_EQ(comments::paragraphs(c.body), c.pieces) << c.body;
}

TEST(CommentPieces, SuggestionLinesAndPillLine) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(comments::suggestion_lines(""), V{});
  EXPECT_EQ(comments::suggestion_lines("a\r\nb\n"), (V{"a", "b"}));
  EXPECT_EQ(comments::suggestion_lines("a\n\nb"), (V{"a", "", "b"}));
  EXPECT_EQ(comments::first_line("Use `std::move`\r\nsecond"), "Use std::move");
  EXPECT_EQ(comments::first_line(""), "");
  EXPECT_EQ(comments::first_line("only\r"), "only\r");
  // A pill is one line: a huge first line gives only its start, never a cut character.
  EXPECT_EQ(comments::first_line(std::string(11'000'000, 'a')).size(), comments::PILL_LINE_BYTES);
  std::string cents;
  for (int i = 0; i < 1000; ++i) cents += "\u00a2";  // 2 bytes each
  EXPECT_EQ(comments::first_line("x" + cents), "x" + cents.substr(0, comments::PILL_LINE_BYTES - 2));
}

TEST(CommentPieces, LineLabelAndDraftTitle) {
  EXPECT_EQ(comments::line_label(12, 12), "L12");
  EXPECT_EQ(comments::line_label(14, 12), "L14");
  EXPECT_EQ(comments::line_label(12, 14), "L12\u201314");
  review::Comment d;
  d.file = "src/a\tb.rs";
  d.line = 12;
  d.end_line = 14;
  EXPECT_EQ(comments::draft_title(d), "New comment on src/a\u21e5b.rs, lines 12\u201314");
  d.side = review::Side::Old;
  d.end_line = 12;
  EXPECT_EQ(comments::draft_title(d), "New comment on src/a\u21e5b.rs, line 12 (old side)");
}

// The suggestion block: one "-" row per recorded line, one "+" row per
// suggested line (an empty line keeps its height), tabs expanded.
TEST(CommentCard, SuggestionRowsFollowTheLines) {
  auto rows_height = [](std::vector<std::string> recorded, std::optional<std::string> suggestion) {
    model::PlacedComment p = placed();
    p.comment.commented_lines = std::move(recorded);
    p.comment.suggestion = std::move(suggestion);
    Card card(p, false, 600);
    return card.at("comment-c0ffee").size.height;
  };
  const float none = rows_height({"a"}, std::nullopt);
  const float empty = rows_height({"a"}, std::string());
  const float two = rows_height({"a"}, std::string("x\r\n\n"));
  const float three = rows_height({"a", ""}, std::string("x\r\n\n"));
  EXPECT_GT(empty, none);                 // the block with its heading and one "-" row
  EXPECT_FLOAT_EQ(two - empty, 2 * 18);   // two "+" rows of 18 px, no third for the final LF
  EXPECT_FLOAT_EQ(three - two, 18);       // an empty recorded line keeps its row
}

// The measured height is the height the card is drawn at.
TEST(CommentCard, MeasuredHeightIsTheDrawnHeight) {
  std::vector<model::PlacedComment> cards;
  cards.push_back(placed());
  cards.push_back(placed(review::Status::Resolved));
  {
    model::PlacedComment p = placed();
    p.comment.body = "A longer body that wraps at a narrow width, with `code` in it.\n\nAnd a second paragraph.";
    p.comment.suggestion = "x\ny\n";
    p.comment.commented_lines = {"a"};
    p.comment.replies.push_back({"bot", 0, "Done.", std::nullopt});
    cards.push_back(p);
  }
  for (float width : {300.0f, 700.0f})
    for (std::size_t i = 0; i < cards.size(); ++i) {
      float measured = -1;
      ui::testing::ViewHarness h(
          [&](fw::Window& window, fw::Context<ui::testing::Probe>& cx) {
            comments::CommentCardInput in{cards[i]};
            in.width = width;
            measured = comments::comment_card_height(in, window, cx.app());
            return fw::div().flex().flex_col().items_start().child(comments::comment_card(in)).into_element();
          },
          {800, 600});
      h.window->record_element_bounds(true);
      h.frame();
      fw::Bounds b = *h.window->element_bounds("comment-c0ffee");
      EXPECT_FLOAT_EQ(measured, b.size.height) << i << " at " << width;
    }
}

}  // namespace
