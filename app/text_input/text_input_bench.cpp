// Typing into a multi-line input that holds 5,000 lines: each keystroke's edit
// and the layout that follows it (what the next frame measures and paints
// from), and the whole frame.

#include <benchmark/benchmark.h>

#include <QImage>
#include <string>

#include "framework/text.h"
#include "text_input/layout.h"
#include "text_input/testing/input_harness.h"

namespace {

using text_input::ByteRange;
using text_input::TextInput;
using text_input::testing::InputHarness;

std::string five_thousand_lines() {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + " of a long comment, with some words\n";
  return text;
}

// Keystrokes alternate between typing a letter and Backspace, so the edited
// line keeps its length from one keystroke to the next.
void keystroke(InputHarness& h, bool& typed) {
  if (typed) h.key("backspace");
  else h.key("x", "x");
  typed = !typed;
}

// One keystroke: typed text through the window's key path, then the layout at
// the input's width (the measurement, whose result the paint reuses), kept in
// the input as the element keeps it.
void BM_TypingEditAndLayout(benchmark::State& state) {
  InputHarness h(TextInput::multi_line("", 2, 12), {.window = {400, 400}});
  h.focus();
  std::string text = five_thousand_lines();
  h.set(text, {text.size() / 2, text.size() / 2});
  fw::TextStyle style = h.text_style();
  float width = h.state().text_bounds->size.width;
  bool typed = false;
  for (auto _ : state) {
    keystroke(h, typed);
    std::vector<text_input::WrappedLineEntry> lines;
    fw::Size size = text_input::measure(width, std::nullopt, style, h.state(), &lines);
    benchmark::DoNotOptimize(size);
    h.input.update(h.app, [&](TextInput& t, fw::Context<TextInput>&) {
      std::swap(t.wrapped_lines, lines);
      text_input::recycle_lines(std::move(lines));
      t.wrapped_key = text_input::layout_key(t, width, style);
    });
    fw::TextSystem::instance().finish_frame();
  }
  state.counters["lines"] = double(h.state().wrapped_lines.size());
}
BENCHMARK(BM_TypingEditAndLayout)->Unit(benchmark::kMillisecond);

// One keystroke and the whole frame it causes: layout, prepaint and paint.
void BM_TypingFullFrame(benchmark::State& state) {
  InputHarness h(TextInput::multi_line("", 2, 12), {.window = {400, 400}});
  h.focus();
  std::string text = five_thousand_lines();
  h.set(text, {text.size() / 2, text.size() / 2});
  bool typed = false;
  for (auto _ : state) {
    keystroke(h, typed);
    QImage frame = h.frame();
    benchmark::DoNotOptimize(frame);
  }
}
BENCHMARK(BM_TypingFullFrame)->Unit(benchmark::kMillisecond);

// A keystroke and the frame it causes in a single-line input holding 1 KB to
// 1 MB with the caret at the end: only the part around the caret is laid
// out, so the time does not follow the text's length.
void BM_SingleLineKeystrokeFrame(benchmark::State& state) {
  InputHarness h(TextInput(""), {.window = {400, 40}});
  h.focus();
  std::string text(static_cast<std::size_t>(state.range(0)), 'x');
  h.set(text, {text.size(), text.size()});
  bool typed = false;
  for (auto _ : state) {
    keystroke(h, typed);
    QImage frame = h.frame();
    benchmark::DoNotOptimize(frame);
  }
}
BENCHMARK(BM_SingleLineKeystrokeFrame)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
