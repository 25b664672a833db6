#pragma once
// The process-wide cache of decoded previews, the queue of load requests and
// the one loader task that works through it.
//
// Touched on the UI thread only: panes look their pictures up (or queue
// them) while the diff element lays out its rows, between begin_layout and
// finish_layout; finish_layout evicts pictures not shown in the last two
// passes once the cache holds more than 48 MiB of pixels, and starts the
// loader, which runs one background load at a time and asks every window to
// redraw after each result.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "framework/app.h"
#include "framework/image.h"
#include "framework/task.h"
#include "framework/window.h"
#include "preview/load.h"

namespace preview {

struct PreviewState {
  struct Failed {
    std::shared_ptr<const std::string> text;
  };
  struct Loading {};
  struct Ready {
    std::shared_ptr<fw::ImageData> image;
    std::uint32_t width = 0, height = 0;  // the picture's own size
  };
  std::variant<Failed, Loading, Ready> v;

  bool is_loading() const { return std::holds_alternative<Loading>(v); }
  const Ready* ready() const { return std::get_if<Ready>(&v); }
  const Failed* failed() const { return std::get_if<Failed>(&v); }
};

struct PreviewEntry {
  PreviewState state;
  std::uint64_t bytes = 0;       // pixel bytes of the stored frame; 0 unless Ready
  std::uint64_t last_shown = 0;  // the layout pass that last showed (or stored) it
};

using PreviewMap = std::unordered_map<PreviewKey, PreviewEntry, PreviewKeyHash>;

// Pictures are evicted once the held pixels pass this.
inline constexpr std::uint64_t CACHE_BUDGET = 50331648;

struct Previews {
  std::deque<PreviewRequest> queue;
  std::vector<std::shared_ptr<fw::ImageData>> released;
  PreviewMap entries;
  std::uint64_t generation = 0;
  std::uint64_t bytes_held = 0;
  std::uint64_t decoded = 0;
  std::uint64_t evicted = 0;
  bool loading = false;

  // The app's instance, made empty on first use.
  static Previews& global(fw::App& app);

  // The entry's state, stamped as shown in this pass; when the key is new a
  // Loading entry is made and the request built by `make_request` queued.
  // Never starts the loader.
  PreviewState show(const PreviewKey& key, const std::function<PreviewRequest()>& make_request);

  // The oldest pass that still counts as recent: generation - 2, or 0.
  std::uint64_t fresh_threshold() const { return generation < 2 ? 0 : generation - 2; }
  bool is_fresh(const PreviewEntry& e) const { return e.last_shown >= fresh_threshold(); }
  // Drops pictures not shown recently, least recently shown first, until the
  // budget holds again (recent ones stay even when it does not).
  void evict();
};

// A plain insert that replaces and returns the previous entry.
std::optional<PreviewEntry> cache_insert(PreviewMap& entries, const PreviewKey& key, PreviewEntry entry);

// Called by the diff element before any row of a layout pass is built.
void begin_layout(fw::App& app);
// Called by the diff element after the pass's rows are laid out.
void finish_layout(fw::App& app, fw::Window& window);

// The loader task; started by finish_layout only.
fw::Task<void> run_loader(fw::App& app);

}  // namespace preview
