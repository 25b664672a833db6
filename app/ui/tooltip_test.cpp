// The hover tooltip keeps its own copies of its texts: what the caller passed
// may be gone by the time the pointer rests on the element.

#include "ui/tooltip.h"

#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <memory>
#include <string>

#include "ui/testing/view_harness.h"

namespace {

using namespace std::chrono_literals;
using ui::testing::Probe;
using ui::testing::ViewHarness;

constexpr fw::Point kOwnerCentre{60, 20};

fw::AnyElement owner_in_a_box(fw::Div&& owner) {
  return fw::div().size_full().child(std::move(owner).size_px(40).mt(0).ml(40)).into_element();
}

// What a tooltip drew: its pixels and the texts its named parts tell.
struct Drawn {
  QImage pixels;
  std::string text, hint;
};

// The texts the tooltip drew, as the bounds of its named parts tell.
std::string part_text(ViewHarness& h, std::string_view part) {
  const std::string prefix = std::string(part) + "=";
  for (const auto& [name, b] : h.window->recorded_element_bounds())
    if (name.starts_with(prefix)) return ui::tooltip_name_text(name.substr(prefix.size()));
  return "<no " + std::string(part) + ">";
}

// A window whose one element has a tooltip built by `build` in each frame;
// rests the pointer on that element until the tooltip is drawn.
Drawn hovered(std::function<fw::Div()> build) {
  ViewHarness h([build](fw::Window&, fw::Context<Probe>&) { return owner_in_a_box(build()); }, fw::Size{420, 160});
  h.window->record_element_bounds(true);
  h.frame();
  h.move(kOwnerCentre);
  h.frame();
  const bool shown = h.run_until(
      [&] {
        h.frame();
        return h.window->element_bounds("tooltip").has_value();
      },
      5s);
  EXPECT_TRUE(shown) << "the tooltip did not appear";
  // More frames, so that a stale text has had every chance to be read.
  h.frame();
  QImage image = h.frame();
  Drawn d;
  if (auto b = h.window->element_bounds("tooltip"))
    d.pixels = image.copy(int(b->origin.x), int(b->origin.y), int(b->size.width), int(b->size.height));
  d.text = part_text(h, "tooltip-text");
  d.hint = part_text(h, "tooltip-hint");
  return d;
}

// Each frame builds the tooltip from strings that are overwritten and
// destroyed before the tooltip shows: what is drawn is what was passed, as a
// tooltip from strings that live for ever draws it.
TEST(Tooltip, OwnsItsTextAndHintAfterTheCallersStringsAreGone) {
  struct Case {
    const char* what;
    const char* text;
    const char* hint;
  };
  const Case cases[] = {
      {"short hint, kept inside the string", "Up to date with origin/main\nFetched just now", "Ctrl+Shift+T"},
      {"long hint, kept on the heap", "Push 2 commits to origin/main", "Ctrl+Alt+Shift+Backspace then P"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Drawn want = hovered([&c] { return ui::tooltip(fw::div().id("owner"), c.text, std::string_view(c.hint)); });
    const Drawn got = hovered([&c] {
      std::string text(c.text), hint(c.hint);
      fw::Div d = ui::tooltip(fw::div().id("owner"), text, hint);
      text.assign(text.size(), '#');
      hint.assign(hint.size(), '#');
      return d;
    });
    EXPECT_EQ(got.text, c.text);
    EXPECT_EQ(got.hint, c.hint);
    ASSERT_FALSE(want.pixels.isNull());
    EXPECT_EQ(want.text, c.text);
    EXPECT_EQ(got.pixels.size(), want.pixels.size());
    EXPECT_TRUE(got.pixels == want.pixels) << "the tooltip drew other text than it was given";
  }
}

// The names the tooltip gives its parts for tests read back as the texts,
// whatever characters they hold.
TEST(Tooltip, PartNamesReadBackAsTheirTexts) {
  for (const std::string text : {"plain", "two words", "line one\nline two", "100% sure", "tab\there", "", "a=b c",
                                 "\xE2\x8C\x98W", "ends with space "}) {
    SCOPED_TRACE(text);
    const std::string name = ui::tooltip_name(text);
    EXPECT_EQ(name.find_first_of(" \t\n\r"), std::string::npos) << name;
    EXPECT_EQ(ui::tooltip_name_text(name), text);
  }
}

}  // namespace
