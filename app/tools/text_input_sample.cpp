// vantrel-text-input-sample: renders the text input offscreen to a PNG in its
// states (placeholder, selection, scrolled text, multi-line selection and an
// input-method composition), to look at what it draws.
//
// Usage: vantrel-text-input-sample OUT.png [--scale S] [--palette 0|1|2]

#include <QImage>  // the screenshot harness hands frames back as images
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/div.h"
#include "framework/screenshot.h"
#include "framework/window.h"
#include "keymap/keymap.h"
#include "text_input/text_input.h"
#include "theme/theme.h"
#include "ui/color.h"

using text_input::ByteRange;
using text_input::TextInput;

namespace {

// The root view: a column of framed inputs in the order they were added. It keeps the entities, so
// main can reach the last one to focus it.
struct Sample {
  std::vector<fw::Entity<TextInput>> inputs;
  fw::AnyElement render(fw::Window&, fw::Context<Sample>&) {
    std::vector<fw::AnyElement> boxes;
    for (const auto& in : inputs)
      boxes.push_back(
          fw::div().w_px(280).p(6).border(1).border_color(ui::color(8)).rounded(4).child(fw::make_view(in)));
    return fw::div()
                   .size_full()
                   .flex_col()
                   .gap(10)
                   .p(16)
                   .bg(ui::color(0))
                   .font_family("JetBrains Mono")
                   .text_size(13)
                   .line_height(fw::LineHeight::px(18))
                   .text_color(ui::color(10))
                   .children(std::move(boxes))
                   .into_element();
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: vantrel-text-input-sample OUT.png [--scale S] [--palette 0|1|2]\n");
    return 2;
  }
  std::string out = argv[1];
  float scale = 1;
  int palette = 0;
  // Options are read in pairs, flag then value. A flag at the very end without a value is ignored,
  // and an unknown flag is skipped together with its value.
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--scale") scale = std::strtof(argv[i + 1], nullptr);
    else if (a == "--palette") palette = std::atoi(argv[i + 1]);
  }
  fw::App app;
  fw::use_deterministic_fonts();
  theme::set_current(std::uint8_t(palette));
  app.bind_keys(keymap::text_input_bindings());
  // Builds one input in a given state. The text goes in first and the ranges after it, so they
  // refer to the text in place and override whatever selection set_text leaves. Ranges are byte
  // offsets into the UTF-8 text, not character counts.
  auto make = [&](TextInput t, std::string text, ByteRange sel, std::optional<ByteRange> composing = std::nullopt) {
    return app.new_entity<TextInput>([&](fw::Context<TextInput>& cx) {
      t.set_text(text, cx);
      t.selection = sel;
      t.composing_range = composing;
      return std::move(t);
    });
  };
  auto sample = app.new_entity<Sample>([&](fw::Context<Sample>&) {
    Sample s;
    s.inputs.push_back(make(TextInput("Filter files\xE2\x80\xA6"), "", {0, 0}));
    // Bytes 8 to 15 cover "w\xC3\xB6rd w": six characters in seven bytes, since the second one
    // takes two. The range starts and ends on character boundaries.
    s.inputs.push_back(make(TextInput("Summary"), "Fix the w\xC3\xB6rd wrap \xF0\x9F\x98\x80", {8, 15}));
    s.inputs.push_back(make(TextInput("Summary"),
                            "A summary line that is much longer than the field is wide, scrolled to its end",
                            {79, 79}));
    // The selection starts at "line" (byte 10) and ends at 95. The first line and its break take
    // 29 bytes, the second 66, so 95 is the start of "Last." and both line breaks are inside the
    // selection.
    s.inputs.push_back(make(TextInput::multi_line("Comment\xE2\x80\xA6", 2, 12),
                            "The first line of a comment.\nA second line, long enough to wrap onto a third row "
                            "of the input.\nLast.",
                            {10, 95}));
    s.inputs.push_back(make(TextInput::multi_line("Comment\xE2\x80\xA6", 2, 12), "", {0, 0}));
    // "Composing " is 10 bytes and the two characters after it take three each, so the caret at 16
    // stands right behind them. The composition runs from 10 to the end of the text at 21, across
    // the line break. This input must stay last, as the focus below goes to the back of the list.
    s.inputs.push_back(make(TextInput::multi_line("Reply\xE2\x80\xA6", 2, 12), "Composing \xE3\x81\x8B\xE3\x81\xAA\nhere",
                            {16, 16}, ByteRange{10, 21}));
    return s;
  });
  // The window is wide enough for a 280 px box with 16 px of padding on either side: 312 of 320.
  fw::WindowOptions wo;
  wo.size = {320, 470};
  wo.show = false;
  wo.scale_factor = scale;
  fw::Window window(app, wo, [sample](fw::Window&, fw::App&) { return fw::make_view(sample); });
  // One frame is drawn before the focus moves and one after it; the picture saved is the third,
  // drawn with the focus already in place.
  window.render_to_image();
  // The caret shows in the focused input: the composing one.
  app.read(app.read(sample).inputs.back()).focus_handle.focus(window);
  window.render_to_image();
  auto r = fw::save_png(window.render_to_image(), out);
  if (!r) {
    std::fprintf(stderr, "vantrel-text-input-sample: %s\n", r.error().to_string().c_str());
    return 1;
  }
  return 0;
}
