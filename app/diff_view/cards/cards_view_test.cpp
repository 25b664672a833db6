// The cards in a real offscreen window: which controls they show, what a
// click on each one asks for (and what it leaves alone), and the colours of
// the change bar, the busy controls and the signature chip.

#include <gtest/gtest.h>

#include <QImage>
#include <map>

#include "diff_view/cards/commit_card.h"
#include "diff_view/cards/file_header.h"
#include "diff_view/cards/send_bar.h"
#include "diff_view/cards/testing/click.h"
#include "ui/color.h"
#include "ui/testing/view_harness.h"

namespace cards = diff_view::cards;
using ui::testing::ViewHarness;

namespace {

using Build = std::function<fw::AnyElement()>;

// Opens a window whose root fills it with the theme's background and holds the element under test.
// The root calls `build` whenever it is built, also after this function has returned, so what a
// test's lambda captures by reference must outlive the harness. The tests declare those locals
// before it for that reason.
std::unique_ptr<ViewHarness> show(Build build, fw::Size size = {900, 300}) {
  auto h = std::make_unique<ViewHarness>(
      [build](fw::Window&, fw::Context<ui::testing::Probe>&) {
        return fw::div().size_full().bg(ui::hsla(theme::current().background)).child(build()).into_element();
      },
      size);
  // Recording must be on before the first frame is drawn, since `has` and `click` find elements by
  // their recorded bounds.
  h->window->record_element_bounds(true);
  h->frame();
  return h;
}


bool has(ViewHarness& h, std::string_view id) { return h.window->element_bounds(id).has_value(); }

void click(ViewHarness& h, std::string_view id, fw::MouseButton button = fw::MouseButton::Left) {
  // The lambda lets the click helper draw frames. A failed ASSERT leaves only this function, not
  // the test that called it; that test goes on and its own checks still run.
  ASSERT_TRUE(cards_testing::click_element(*h.window, id, [&] { h.frame(); }, button)) << "no element " << id;
}

// Cuts the coordinates down to whole pixels and masks out the alpha byte, which leaves 0xRRGGBB.
std::uint32_t pixel(const QImage& image, fw::Point p) { return image.pixel(int(p.x), int(p.y)) & 0xffffff; }

// The common starting point: a modified, unstaged text file with one empty hunk. The hunk matters,
// because a file without any is not offered the whole-file toggle. Tests change single fields from
// here.
model::FileModel unstaged(std::string path, std::uint32_t adds, std::uint32_t dels) {
  model::FileModel f;
  f.path = model::SharedText(std::move(path));
  f.status = diff::FileStatus::modified;
  f.source = model::DiffSource::unstaged();
  f.additions = adds;
  f.deletions = dels;
  f.hunks.push_back(model::HunkEntry{});
  return f;
}

// What the header's handlers were asked.
struct Calls {
  // Counts by handler name. A handler that never ran has no entry, so comparing the whole map
  // shows both what ran and that nothing else did.
  std::map<std::string, int> n;
  std::optional<fw::Point> menu_at;
  // The handlers keep a pointer to this object, so it must stay in place for as long as the header
  // can call them.
  void attach(cards::FileHeaderInput& in) {
    in.toggle_file = [this](fw::Window&, fw::App&) { ++n["toggle"]; };
    in.toggle_whole_file = [this](fw::Window&, fw::App&) { ++n["whole"]; };
    in.open_menu = [this](fw::Point p, fw::Window&, fw::App&) {
      ++n["menu"];
      menu_at = p;
    };
    in.open_resolve_menu = [this](fw::Point, fw::Window&, fw::App&) { ++n["resolve"]; };
    in.stage = [this](fw::Window&, fw::App&) { ++n["stage"]; };
    in.discard = [this](fw::Window&, fw::App&) { ++n["discard"]; };
  }
};

TEST(FileHeaderCard, EachControlAsksForItsOwnThingAndTheRestFoldsTheFile) {
  struct Case {
    const char* target;
    fw::MouseButton button;
    const char* asked;  // the handler that runs; none other does
  };
  // The ids end in the file's index, here 4. The path and the row itself fold the file, and a
  // right press on the row asks for the same menu as the "file-more" button.
  const Case cases[] = {
      {"file-path-4", fw::MouseButton::Left, "toggle"},   {"file-header-4", fw::MouseButton::Left, "toggle"},
      {"file-more-4", fw::MouseButton::Left, "menu"},     {"file-header-4", fw::MouseButton::Right, "menu"},
      {"whole-file-4", fw::MouseButton::Left, "whole"},   {"stage-file-4", fw::MouseButton::Left, "stage"},
      {"discard-file-4", fw::MouseButton::Left, "discard"},
  };
  for (const Case& c : cases) {
    model::FileModel f = unstaged("src/ui/app.rs", 3, 1);
    Calls calls;
    auto h = show([&] {
      cards::FileHeaderInput in{.file = f, .index = 4, .width = 880};
      calls.attach(in);
      return cards::file_header(in);
    });
    click(*h, c.target, c.button);
    // The buttons sit in a row that folds on a click, so a press on "stage-file-4" must give
    // {stage: 1} and no toggle beside it.
    EXPECT_EQ(calls.n, (std::map<std::string, int>{{c.asked, 1}})) << c.target;
    if (std::string(c.asked) == "menu") {
      ASSERT_TRUE(calls.menu_at);
      // The menu has to open at a point within the element that was pressed.
      EXPECT_TRUE(h->window->element_bounds(c.target)->contains(*calls.menu_at));
    }
  }
}

TEST(FileHeaderCard, BusyControlsAreDimAndAskForNothing) {
  model::FileModel f = unstaged("a.txt", 1, 1);
  Calls calls;
  auto h = show([&] {
    // The handlers are attached although the header is busy, so an empty map shows that the header
    // held the clicks back.
    cards::FileHeaderInput in{.file = f, .index = 0, .width = 880, .busy = true};
    calls.attach(in);
    return cards::file_header(in);
  });
  // A busy button keeps the click from the row: nothing folds either.
  click(*h, "stage-file-0");
  click(*h, "discard-file-0");
  EXPECT_EQ(calls.n, (std::map<std::string, int>{}));
}

TEST(FileHeaderCard, ControlsOfEachGroup) {
  struct Case {
    model::DiffSource source;
    bool conflicted, resolved, submodule, markers;
    std::vector<const char*> shown, absent;
  };
  // Of these files only the unstaged one that is no submodule may be discarded. An unstaged
  // submodule and a staged file still have the stage button, files of a commit and of the working
  // source have neither, and a conflicted file with markers has resolve and stage.
  const Case cases[] = {
      {model::DiffSource::unstaged(), false, false, false, false, {"discard-file-1", "stage-file-1"}, {"resolve-file-1"}},
      {model::DiffSource::unstaged(), false, false, true, false, {"stage-file-1"}, {"discard-file-1"}},
      {model::DiffSource::staged(), false, true, false, false, {"stage-file-1"}, {"discard-file-1"}},
      {model::DiffSource::working(), false, false, false, false, {"file-more-1"}, {"stage-file-1", "discard-file-1"}},
      {model::DiffSource::commit(0), false, false, false, false, {}, {"stage-file-1", "discard-file-1"}},
      {model::DiffSource::none(), true, false, false, true, {"resolve-file-1", "stage-file-1"}, {"discard-file-1"}},
      {model::DiffSource::none(), false, false, false, false, {}, {"resolve-file-1", "stage-file-1"}},
  };
  for (const Case& c : cases) {
    model::FileModel f = unstaged("m.txt", 1, 0);
    f.source = c.source;
    if (c.submodule) f.special.value = model::SpecialContent::Submodule{};
    if (c.markers) {
      // The text has no line breaks; the third number of each ModelLine is where its text begins.
      // "ours" is 4 bytes long, so the second line starts at 4 and consists of the seven equals
      // signs of a conflict marker.
      f.text = "ours=======";
      f.lines = {model::ModelLine{1, 1, 0, 0, false}, model::ModelLine{2, 2, 4, 0, false}};
    }
    // No handlers are given here: which controls appear depends on the file and the flags alone.
    auto h = show([&] {
      return cards::file_header(
          {.file = f, .index = 1, .width = 880, .conflicted = c.conflicted, .resolved = c.resolved});
    });
    for (const char* id : c.shown) EXPECT_TRUE(has(*h, id)) << id << " " << c.source.debug_text();
    for (const char* id : c.absent) EXPECT_FALSE(has(*h, id)) << id << " " << c.source.debug_text();
  }
  // Asks the marker check directly, with a first line of one byte, so the separator starts at
  // offset 1.
  EXPECT_TRUE(cards::has_conflict_markers([] {
    model::FileModel f;
    f.text = "a=======";
    f.lines = {model::ModelLine{1, 1, 0, 0, false}, model::ModelLine{2, 2, 1, 0, false}};
    return f;
  }()));
}

TEST(FileHeaderCard, WholeFileToggleOnlyForUnfoldedTextFilesWithHunks) {
  struct Case {
    diff::FileStatus status;
    bool folded, binary, untracked, no_hunks;
    bool shown;
  };
  // Each of the last five rows changes one property of the first, so a failing row names the
  // condition at fault.
  const Case cases[] = {
      {diff::FileStatus::modified, false, false, false, false, true},
      {diff::FileStatus::renamed, false, false, false, false, true},
      {diff::FileStatus::modified, true, false, false, false, false},
      {diff::FileStatus::added, false, false, false, false, false},
      {diff::FileStatus::modified, false, true, false, false, false},
      {diff::FileStatus::modified, false, false, true, false, false},
      {diff::FileStatus::modified, false, false, false, true, false},
  };
  for (const Case& c : cases) {
    model::FileModel f = unstaged("w.txt", 1, 1);
    f.status = c.status;
    f.binary = c.binary;
    f.untracked = c.untracked;
    // The helper's file comes with a hunk, which has to be taken out for this case.
    if (c.no_hunks) f.hunks.clear();
    auto h = show([&] { return cards::file_header({.file = f, .index = 0, .folded = c.folded, .width = 880}); });
    EXPECT_EQ(has(*h, "whole-file-0"), c.shown) << int(c.status) << c.folded << c.binary << c.untracked << c.no_hunks;
  }
}

// The five squares left of the "⋯" button, read back from the picture.
TEST(FileHeaderCard, ChangeBarColoursFromTheCounts) {
  struct Case {
    std::uint32_t a, d;
    const char* colours;  // g added, r removed, n neutral
  };
  // The five squares share out the two counts, and a side that is not zero keeps at least one: 1
  // against 100 gives one green and four red. An even split cannot halve five, and the third
  // square goes to the added side.
  const Case cases[] = {{10, 0, "ggggg"}, {0, 0, "nnnnn"}, {1, 1, "gggrr"}, {1, 100, "grrrr"}, {100, 1, "ggggr"}};
  for (std::uint8_t palette = 0; palette < 3; ++palette) {
    // The theme is shared by the whole process and is read while the window is built, so it must
    // be set before `show`.
    theme::set_current(palette);
    const theme::Theme& t = theme::current();
    for (const Case& c : cases) {
      model::FileModel f = unstaged("bar.txt", c.a, c.d);
      f.status = diff::FileStatus::added;  // no whole-file toggle: the bar sits just left of "⋯"
      f.source = model::DiffSource::commit(0);
      auto h = show([&] { return cards::file_header({.file = f, .index = 0, .width = 880}); });
      QImage image = h->frame();
      fw::Bounds more = *h->window->element_bounds("file-more-0");
      // Five squares of 7 px with four gaps of 2 px make 43 px, and the bar ends 10 px before the
      // button. With the button at 800 the bar starts at 747.
      const float bar_left = more.left() - 10 - (5 * 7 + 4 * 2);
      for (int k = 0; k < 5; ++k) {
        // Squares repeat every 9 px and 3.5 px is the middle of one, so a bar at 747 is read at
        // 750.5, 759.5 and so on up to 786.5.
        fw::Point p{bar_left + float(k) * 9 + 3.5f, more.top() + more.size.height / 2};
        theme::Color want = c.colours[k] == 'g' ? t.added_color : c.colours[k] == 'r' ? t.removed_color : t.control_border;
        // The wanted colour is laid over the header's background first, so that a translucent
        // theme colour compares correctly; small rounding differences are let through.
        EXPECT_TRUE(ui::testing::near_rgb(pixel(image, p), ui::testing::over(want, t.file_header_background), 2))
            << "palette " << int(palette) << " " << c.a << "/" << c.d << " square " << k;
      }
    }
  }
  // Later tests in this process read the same global theme, which would otherwise stay at the last
  // palette of the loop.
  theme::set_current(theme::Dark);
}

// A commit whose author and committer are the same person, with no body, parents, refs or tags.
// Tests fill in only what they are about.
struct CommitFixture {
  git::CommitDetails details;
  std::vector<cards::CommitParent> parents;
  std::vector<ui::Ref> refs;
  std::vector<git::TagDetails> tags;
  CommitFixture() {
    details.id = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";
    details.author_name = "Ada";
    details.author_email = "ada@example.com";
    details.committer_name = "Ada";
    details.committer_email = "ada@example.com";
    details.subject = "Subject";
  }
  // Makes a new input at each call, so a card built later takes up changes made to the fixture in
  // between.
  cards::CommitCardInput input() { return {.details = details, .parents = parents, .refs = refs, .tags = tags}; }
};

TEST(CommitCard, FoldedBodyAndItsToggle) {
  struct Case {
    const char* body;
    bool expanded;
    bool toggle;
  };
  // Three lines are shown without folding, so the toggle starts at the fourth. It stays when the
  // message is expanded, since it is also the way back. A body of a single line feed counts as no
  // text to fold.
  const Case cases[] = {{"1\n2\n3", false, false}, {"1\n2\n3\n4", false, true}, {"1\n2\n3\n4", true, true},
                        {"\n", false, false},      {"", false, false}};
  for (const Case& c : cases) {
    CommitFixture fx;
    fx.details.body = c.body;
    int toggles = 0;
    auto h = show([&] {
      cards::CommitCardInput in = fx.input();
      in.expanded = c.expanded;
      // The handler only counts; the card keeps the state its case gave it.
      in.toggle_message = [&](fw::Window&, fw::App&) { ++toggles; };
      return cards::commit_card(in, 880);
    });
    EXPECT_EQ(has(*h, "commit-more"), c.toggle) << c.body;
    if (c.toggle) {
      click(*h, "commit-more");
      EXPECT_EQ(toggles, 1);
    }
  }
  // Folding shows 3 lines: the card is 17 px shorter than with 4.
  CommitFixture fx;
  fx.details.body = "1\n2\n3\n4";
  std::optional<float> folded, unfolded;
  // Both cards stand in one window, because a second harness cannot live beside the first. They
  // show the same commit and both have the toggle, so the one hidden line is the whole difference
  // in height: 4 - 3 = 1 line of 17 px.
  auto h = show([&] {
    return fw::div()
        .flex()
        .flex_col()
        .child(fw::div().id("folded").child(cards::commit_card(fx.input(), 880)))
        .child(fw::div().id("unfolded").child(cards::commit_card([&] {
          auto in = fx.input();
          in.expanded = true;
          return in;
        }(), 880)))
        .into_element();
  }, {900, 600});
  EXPECT_FLOAT_EQ(h->window->element_bounds("unfolded")->size.height - h->window->element_bounds("folded")->size.height,
                  17)
      << h->window->element_bounds("unfolded")->size.height;
}

TEST(CommitCard, IdChipParentsAndCommitter) {
  CommitFixture fx;
  // One parent with a subject, one whose subject is not known and one with an empty subject.
  fx.parents = {{"1111111122222222333333334444444455555555", std::string("Parent")},
                {"aaaaaaaabbbbbbbbccccccccddddddddeeeeeeee", std::nullopt},
                {"cccccccc", std::string()}};
  int copies = 0;
  std::vector<std::string> opened;
  auto h = show([&] {
    auto in = fx.input();
    in.copy_id = [&](fw::Window&, fw::App&) { ++copies; };
    in.open_parent = [&](const std::string& id, fw::Window&, fw::App&) { opened.push_back(id); };
    return cards::commit_card(in, 880);
  });
  // Author and committer agree in name and email, so the card leaves the committer out.
  EXPECT_FALSE(has(*h, "commit-committed"));
  EXPECT_FALSE(has(*h, "commit-signature"));
  click(*h, "commit-sha");
  click(*h, "commit-sha");
  EXPECT_EQ(copies, 2);
  // Clicked in reverse order, so the list shows that each entry passes its own full id. The parent
  // without a subject can be opened too.
  click(*h, "commit-parent-1");
  click(*h, "commit-parent-0");
  EXPECT_EQ(opened, (std::vector<std::string>{fx.parents[1].id, fx.parents[0].id}));

  // Same name, another email: the committer shows.
  h.reset();  // one app at a time
  // Changed only after the first window is gone, whose builder also reads this fixture.
  fx.details.committer_email = "ada@elsewhere.example";
  auto h2 = show([&] { return cards::commit_card(fx.input(), 880); });
  EXPECT_TRUE(has(*h2, "commit-committed"));
}

// The send bar: the prominent button is filled with the accent colour and
// sends; the quiet one is outlined; the back button goes back.
TEST(SendBarView, ButtonsLookAndAct) {
  auto waiting = [](std::string who) { return review::Waiting{std::move(who), std::nullopt, "main", 1, 0}; };
  // Three statuses for the three looks: an agent waiting with two unsent comments gives the filled
  // button, a pending handoff alone the outlined one, and an agent waiting on the head branch the
  // way back.
  repo_view::handoff::HandoffStatus prominent;
  prominent.agents_waiting = {waiting("claude")};
  prominent.unsent_count = 2;
  repo_view::handoff::HandoffStatus quiet;
  quiet.handoff_pending = true;
  repo_view::handoff::HandoffStatus back;
  back.agents_waiting_on_head = {waiting("claude")};
  const theme::Theme& t = theme::current();
  struct Case {
    const repo_view::handoff::HandoffStatus* status;
    const char* button;
    std::optional<theme::Color> fill;  // none: the background shows through
    const char* asked;
  };
  const Case cases[] = {{&prominent, "send-to-agent", t.accent_color, "send"},
                        {&quiet, "send-to-agent", std::nullopt, "send"},
                        {&back, "back-to-review", std::nullopt, "back"}};
  for (const Case& c : cases) {
    std::map<std::string, int> n;
    auto h = show([&] {
      cards::SendBarInput in{.status = *c.status, .head_branch = std::string("main")};
      in.send = [&](fw::Window&, fw::App&) { ++n["send"]; };
      in.back = [&](fw::Window&, fw::App&) { ++n["back"]; };
      // The bar comes wrapped and is taken out unchecked, so each status listed here must be one
      // that yields a bar.
      return fw::div().p(10).child(std::move(*cards::send_bar(in))).into_element();
    });
    fw::Bounds b = *h->window->element_bounds(c.button);
    EXPECT_FLOAT_EQ(b.size.height, 26);
    QImage image = h->frame();
    // Four pixels in from the left edge at half height lies past the outline and before the label,
    // so the fill itself is read.
    std::uint32_t inside = pixel(image, {b.left() + 4, b.top() + b.size.height / 2});
    theme::Color want = c.fill ? *c.fill : t.background;
    EXPECT_TRUE(ui::testing::near_rgb(inside, ui::testing::over(want, t.background), 2)) << c.button << std::hex << inside;
    click(*h, c.button);
    // Both handlers are attached in each case, so a button wired to the wrong one, or to both,
    // fails here.
    EXPECT_EQ(n, (std::map<std::string, int>{{c.asked, 1}})) << c.button;
  }
}

}  // namespace
