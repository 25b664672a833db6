/*
 * Sums a per-file estimate from element counts, not reserved capacity. The caller's `counted` set
 * carries over between calls, so a later list adds just the models it doesn't share with earlier
 * ones.
 */
#include "model/estimate.h"

namespace model {

namespace {

template <class V>
std::size_t bytes_of(const V& v) {
  return v.size() * sizeof(typename V::value_type);
}

std::size_t highlight_bytes(const std::optional<highlight::LineHighlights>& h) {
  return h ? bytes_of(h->spans) + bytes_of(h->line_offsets) : 0;
}

}  // namespace

std::size_t estimated_size(std::span<const FileModelPtr> files, std::unordered_set<const FileModel*>& counted) {
  std::size_t total = 0;
  for (const auto& f : files) {
    // Inserting is also the test: a false `second` means this model was counted before, in this
    // list or an earlier call.
    if (!f || !counted.insert(f.get()).second) continue;
    total += 664 + f->text.size() + 16 * f->lines.size() + 56 * f->hunks.size();
    total += bytes_of(f->word_lines) + bytes_of(f->word_ranges) + bytes_of(f->tab_lines) + bytes_of(f->tab_starts) +
             bytes_of(f->tab_table);
    if (const HighlightPair* h = f->highlights.get()) total += highlight_bytes(h->old_side) + highlight_bytes(h->new_side);
  }
  return total;
}

}  // namespace model
