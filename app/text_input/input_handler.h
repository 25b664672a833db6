#pragma once
// The text input's side of the platform's input methods: typed text, dead
// keys and compositions (marked text), with candidate-window placement. The
// platform counts in UTF-16; every range is converted at this boundary, and
// a range given with its end before its start is taken in order.

#include <memory>

#include "framework/window.h"
#include "text_input/text_input.h"

namespace text_input {

class InputHandler final : public fw::InputHandler {
 public:
  InputHandler(fw::WeakEntity<TextInput> input, fw::Bounds element_bounds)
      : input_(std::move(input)), bounds_(element_bounds) {}

  std::optional<std::pair<std::string, Range>> text_for_range(Range range, fw::Window& window, fw::App& app) override;
  std::optional<Selection> selected_text_range(fw::Window& window, fw::App& app) override;
  std::optional<Range> marked_text_range(fw::Window& window, fw::App& app) override;
  void unmark_text(fw::Window& window, fw::App& app) override;
  void replace_text_in_range(std::optional<Range> range, std::string_view text, fw::Window& window,
                             fw::App& app) override;
  void replace_and_mark_text_in_range(std::optional<Range> range, std::string_view text,
                                      std::optional<Range> selected, fw::Window& window, fw::App& app) override;
  std::optional<fw::Bounds> bounds_for_range(Range range, fw::Window& window, fw::App& app) override;
  std::optional<std::size_t> character_index_for_point(fw::Point point, fw::Window& window, fw::App& app) override;

 private:
  const TextInput* read(fw::App& app) const;
  fw::WeakEntity<TextInput> input_;
  fw::Bounds bounds_;
};

}  // namespace text_input
