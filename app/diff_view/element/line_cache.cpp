#include "diff_view/element/line_cache.h"

namespace diff_view::element {

std::size_t LineLayoutCache::Hash::operator()(const LineKey& k) const {
  const std::size_t h = std::hash<const void*>()(k.file);
  return h ^ ((std::size_t(k.line) << 2 | std::size_t(k.column)) * 0x9E3779B97F4A7C15ull);
}

std::vector<line_paint::PaintedLine> LineLayoutCache::begin_frame(std::shared_ptr<const void> model,
                                                                   std::uint8_t palette, const fw::Font& mono,
                                                                   const std::string& no_newline) {
  ++frame_;
  const bool changed = model != model_ || palette != palette_ || !(mono == mono_) || no_newline != no_newline_;
  const auto drop = [&](const Entry& e) { return changed || e.used + 1 < frame_; };
  std::size_t count = 0;
  for (const auto& [key, e] : entries_) count += drop(e) ? 1 : 0;
  std::vector<line_paint::PaintedLine> dropped;
  dropped.reserve(count);
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (drop(it->second)) {
      dropped.push_back(std::move(it->second.line));
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  if (changed) {
    model_ = std::move(model);
    palette_ = palette;
    mono_ = mono;
    no_newline_ = no_newline;
  }
  return dropped;
}

LineLayoutCache::Entry& LineLayoutCache::entry(const LineKey& key) {
  Entry& e = entries_.try_emplace(key).first->second;
  e.used = frame_;
  return e;
}

}  // namespace diff_view::element
