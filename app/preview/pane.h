#pragma once
// The preview pane: one side of a changed picture in the diff, a 240 px
// picture box (the picture, "Loading…" or why there is none) over a caption
// naming the side, its size and the picture's dimensions. The diff row puts
// two of them side by side. Built on the UI thread during the diff
// element's layout pass; it keeps no state and only reads or queues.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "framework/app.h"
#include "framework/element.h"
#include "git/runner.h"
#include "preview/load.h"
#include "preview/previews.h"
#include "theme/theme.h"

namespace preview {

// One side of the row (absent when the side does not exist).
struct PreviewSide {
  std::optional<std::uint64_t> known_size;
  PreviewKey key;
  PreviewSource source;
};

// What the two panes of a row share.
struct PreviewPaneContext {
  float pane_width = 0;
  std::shared_ptr<const git::Repo> repo;
  fw::App* app = nullptr;
  bool svg = false;
  const theme::Theme* palette = nullptr;
  // The file's place in the diff: with the side, it names the picture box,
  // so that a test driving the program can tell what each box shows.
  std::uint64_t file_index = 0;
};

inline constexpr float PICTURE_BOX_HEIGHT = 240;

// `pane` is 0 for the old side, 1 for the new. The picture box's id is
// "preview-picture", "preview-loading" or "preview-reason" by what it shows,
// indexed by file_index * 2 + pane.
fw::AnyElement preview_pane(const PreviewPaneContext& context, const std::optional<PreviewSide>& side,
                            const std::optional<std::string>& label, const std::optional<std::string>& size_text,
                            int pane = 0);

// The caption: label, size text and, for a ready picture, its width×height,
// joined by " · ".
std::string caption_text(const std::optional<std::string>& label, const std::optional<std::string>& size_text,
                         const PreviewState& state);

}  // namespace preview
