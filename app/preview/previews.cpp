#include "preview/previews.h"

#include <algorithm>
#include <utility>

namespace preview {

Previews& Previews::global(fw::App& app) {
  if (!app.has_global<Previews>()) app.set_global(Previews{});
  return app.global<Previews>();
}

PreviewState Previews::show(const PreviewKey& key, const std::function<PreviewRequest()>& make_request) {
  if (auto it = entries.find(key); it != entries.end()) {
    it->second.last_shown = generation;
    return it->second.state;
  }
  cache_insert(entries, key, PreviewEntry{PreviewState{PreviewState::Loading{}}, 0, generation});
  queue.push_back(make_request());
  return PreviewState{PreviewState::Loading{}};
}

void Previews::evict() {
  if (bytes_held <= CACHE_BUDGET) return;
  const std::uint64_t t = fresh_threshold();
  std::vector<std::pair<std::uint64_t, PreviewKey>> candidates;
  for (const auto& [key, e] : entries)
    if (e.bytes != 0 && e.last_shown < t) candidates.emplace_back(e.last_shown, key);
  std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [shown, key] : candidates) {
    if (bytes_held <= CACHE_BUDGET) break;
    auto it = entries.find(key);
    if (it == entries.end()) continue;
    PreviewEntry e = std::move(it->second);
    entries.erase(it);
    if (auto* r = e.state.ready()) {
      bytes_held -= e.bytes;
      released.push_back(r->image);
      ++evicted;
    }
  }
}

std::optional<PreviewEntry> cache_insert(PreviewMap& entries, const PreviewKey& key, PreviewEntry entry) {
  auto it = entries.find(key);
  if (it == entries.end()) {
    entries.emplace(key, std::move(entry));
    return std::nullopt;
  }
  std::optional<PreviewEntry> previous;
  previous.emplace(std::exchange(it->second, std::move(entry)));
  return previous;
}

void begin_layout(fw::App& app) { ++Previews::global(app).generation; }

void finish_layout(fw::App& app, fw::Window&) {
  Previews& p = Previews::global(app);
  const bool start = !p.loading && !p.queue.empty();
  p.evict();
  // Windows paint pictures straight from the shared pixels and keep no
  // copies of their own, so letting go of the evicted ones frees them.
  p.released.clear();
  if (start) {
    p.loading = true;
    app.spawn([](fw::App& a) { return run_loader(a); }).detach();
  }
}

namespace {

// The next request to load: the oldest one whose pane was shown lately.
// Older ones are dropped on the way (with their Loading entries, so that
// showing the pane again queues them anew). None when the queue runs out,
// which ends the loader.
std::optional<PreviewRequest> take_next(Previews& p) {
  const std::uint64_t t = p.fresh_threshold();
  while (!p.queue.empty()) {
    std::optional<PreviewRequest> r(std::move(p.queue.front()));
    p.queue.pop_front();
    auto it = p.entries.find(r->key);
    if (it == p.entries.end()) continue;
    if (it->second.last_shown >= t) return r;
    if (it->second.state.is_loading()) p.entries.erase(it);
  }
  p.loading = false;
  return std::nullopt;
}

void store(Previews& p, const PreviewKey& key, LoadResult result) {
  PreviewEntry entry;
  entry.last_shown = p.generation;
  if (auto* ok = std::get_if<Loaded>(&result)) {
    entry.bytes = ok->image->byte_count();
    entry.state = PreviewState{PreviewState::Ready{ok->image, ok->width, ok->height}};
    p.bytes_held += entry.bytes;
    ++p.decoded;
  } else {
    entry.state = PreviewState{PreviewState::Failed{std::make_shared<const std::string>(std::get<std::string>(result))}};
  }
  // A picture replacing one still held under the key is counted once.
  if (auto it = p.entries.find(key); it != p.entries.end() && it->second.state.ready()) p.bytes_held -= it->second.bytes;
  cache_insert(p.entries, key, std::move(entry));
}

}  // namespace

fw::Task<void> run_loader(fw::App& app) {
  for (;;) {
    auto next = take_next(Previews::global(app));
    if (!next) co_return;
    auto key = std::make_shared<PreviewKey>(next->key);
    auto job = app.background_spawn([r = std::make_shared<PreviewRequest>(std::move(*next))] { return load(*r); });
    LoadResult result = co_await std::move(job);
    // Resumed on the UI thread: the app is still here (a task does not outlive it).
    store(Previews::global(app), *key, std::move(result));
    for (const fw::WindowHandle& w : fw::windows()) w.update([](fw::Window& win) { win.refresh(); });
  }
}

}  // namespace preview
