#pragma once
// The tooltip box the framework shows while the pointer rests on an element
// (one line of text and an optional key hint), and the empty drag preview of
// drags that show nothing under the pointer.
//
//   ui::tooltip(div().id("close"), i18n::t("tab-close"), "⌘W")

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.h"
#include "framework/div.h"
#include "framework/window.h"

namespace ui {

struct Tooltip {
  std::shared_ptr<const std::string> text;
  std::optional<std::string_view> hint;  // a static text, such as "⌘W"

  fw::AnyElement render(fw::Window& window, fw::Context<Tooltip>& cx);
};

// Draws nothing: the preview of the resize handles' drags.
struct DragGhost {
  fw::AnyElement render(fw::Window& window, fw::Context<DragGhost>& cx);
};

// The element with a plain hover tooltip: each showing makes a new Tooltip
// view with the text (shared, not copied) and the hint.
fw::Div tooltip(fw::Div&& element, std::string text, std::optional<std::string_view> hint = std::nullopt);

// A new drag ghost view.
fw::AnyView drag_ghost(fw::App& app);

}  // namespace ui
