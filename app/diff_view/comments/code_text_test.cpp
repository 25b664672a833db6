// The code rows and the body of a comment card in a real offscreen window:
// code keeps its stored order with its bidirectional controls and
// zero-width characters drawn, and so does the prose of a body.

#include <gtest/gtest.h>

#include <QImage>
#include <string>

#include "diff_view/comments/comment_card.h"
#include "ui/testing/view_harness.h"

namespace comments = diff_view::comments;

namespace {

// A frame of one element alone.
QImage frame_of(std::function<fw::AnyElement()> element) {
  ui::testing::ViewHarness h(
      [&](fw::Window&, fw::Context<ui::testing::Probe>&) {
        return fw::div().flex().flex_col().w_px(560).child(element()).into_element();
      },
      {600, 60});
  return h.frame();
}

// The text with every hidden control replaced by U+FFFD, as it should show.
std::string shown(std::string s) {
  for (const char* c : {"\u202E", "\u2066", "\u2069", "\u200B", "\u200D", "\uFEFF", "\u200F"})
    for (std::size_t at; (at = s.find(c)) != std::string::npos;) s.replace(at, std::string(c).size(), "\uFFFD");
  return s;
}

TEST(CardCodeText, HiddenControlsShowWhereTheyStand) {
  const std::vector<std::string> lines = {
      "if (accessLevel != \"user\u202E \u2066// Check if admin\u2069 \u2066\") {",
      "int is\u200Badmin = 0; // \u200D\uFEFF\u200F",
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    const QImage want = frame_of([&] { return comments::suggestion_line(4, shown(line)).into_element(); });
    EXPECT_TRUE(frame_of([&] { return comments::suggestion_line(4, line).into_element(); }) == want);
    const QImage prose = frame_of([&] { return comments::paragraph(shown(line)).into_element(); });
    EXPECT_TRUE(frame_of([&] { return comments::paragraph(line).into_element(); }) == prose);
    const QImage code = frame_of([&] { return comments::paragraph("`" + shown(line) + "`").into_element(); });
    EXPECT_TRUE(frame_of([&] { return comments::paragraph("`" + line + "`").into_element(); }) == code);
  }
}

}  // namespace
