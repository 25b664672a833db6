#include "diff_view/element/line_cache.h"

namespace diff_view::element {

namespace {

// More than any viewport's rows.
constexpr std::size_t MAX_SPARE = 1024;

}  // namespace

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
      const auto next = std::next(it);
      Entries::node_type node = entries_.extract(it);
      dropped.push_back(std::move(node.mapped().line));
      if (spare_.size() < MAX_SPARE) spare_.push_back(std::move(node));
      it = next;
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
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    if (spare_.empty()) {
      it = entries_.try_emplace(key).first;
    } else {
      Entries::node_type node = std::move(spare_.back());
      spare_.pop_back();
      node.key() = key;
      node.mapped() = Entry{};
      it = entries_.insert(std::move(node)).position;
    }
  }
  it->second.used = frame_;
  return it->second;
}

}  // namespace diff_view::element
