/*
 * Cuts a list of file indices first by count into chunks, then by estimated text size into passes,
 * and loads one chunk by giving its passes to model::load_contents in turn. Chunks own copies of
 * their indices, while passes are views into the caller's list, which must outlive them. Indices
 * that are out of range or name an empty slot are tolerated when choosing languages and sizing
 * passes.
 */
#include "repo_view/load/contents.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "highlight/jobs.h"
#include "highlight/languages.h"
#include "platform/memory.h"

namespace load {

std::vector<std::vector<std::size_t>> content_chunks(std::span<const std::size_t> files) {
  std::vector<std::vector<std::size_t>> chunks;
  for (std::size_t i = 0; i < files.size(); i += CONTENTS_CHUNK) {
    // The min keeps the last subspan in range: 150 indices give chunks of 64, 64 and 22.
    auto part = files.subspan(i, std::min(CONTENTS_CHUNK, files.size() - i));
    chunks.emplace_back(part.begin(), part.end());
  }
  return chunks;
}

std::vector<std::size_t> languages_to_warm(const model::DiffModel& model, std::span<const std::size_t> files,
                                           const std::function<bool(std::size_t)>& built) {
  std::array<bool, highlight::LANGUAGE_COUNT> seen{};
  std::vector<std::size_t> out;
  for (std::size_t i : files) {
    if (i >= model.files.size() || !model.files[i]) continue;
    auto lang = highlight::language_for_path(model.files[i]->path.view());
    if (!lang || *lang >= seen.size() || seen[*lang]) continue;
    // Marked before asking, so `built` is called at most once per language, even when it answers
    // true.
    seen[*lang] = true;
    if (!built(*lang)) out.push_back(*lang);
  }
  return out;
}

std::size_t estimated_text_bytes(const model::FileModel& file) {
  // Also guards the division below against zero lines.
  if (file.lines.empty()) return 0;
  std::size_t old_lines = 0, new_lines = 0;
  for (const model::ModelLine& l : file.lines) {
    old_lines = std::max<std::size_t>(old_lines, l.old_no);
    new_lines = std::max<std::size_t>(new_lines, l.new_no);
  }
  const std::size_t per_line = file.text.size() / file.lines.size() + 1;  // with its line feed
  return (old_lines + new_lines) * per_line;
}

std::vector<std::span<const std::size_t>> content_passes(const model::DiffModel& model,
                                                          std::span<const std::size_t> files) {
  std::vector<std::span<const std::size_t>> passes;
  std::size_t start = 0, bytes = 0;
  for (std::size_t k = 0; k < files.size(); ++k) {
    const std::size_t i = files[k];
    const std::size_t b = i < model.files.size() && model.files[i] ? estimated_text_bytes(*model.files[i]) : 0;
    // `k > start` keeps a pass from being empty, so an oversized file goes through alone; a sum
    // exactly at the limit still fits.
    if (k > start && bytes + b > CONTENTS_PASS_BYTES) {
      passes.push_back(files.subspan(start, k - start));
      start = k;
      bytes = 0;
    }
    bytes += b;
  }
  if (start < files.size()) passes.push_back(files.subspan(start));
  return passes;
}

void load_contents_chunk(const git::Repo& repo, const target::ResolvedTarget& target, const model::DiffModel& model,
                         std::span<const std::size_t> files) {
  load_contents_chunk(repo, target, model, files, highlight::highlighter());
}

void load_contents_chunk(const git::Repo& repo, const target::ResolvedTarget& target, const model::DiffModel& model,
                         std::span<const std::size_t> files, const model::Highlighter& highlighter) {
  for (std::span<const std::size_t> pass : content_passes(model, files))
    model::load_contents(repo, target, model, pass, &highlighter);
  // Runs once, after the last pass.
  platform::release_free_memory();
}

std::string syntax_line(std::size_t files, std::uint64_t ms) { return fmt::format("syntax: {} files in {} ms\n", files, ms); }

}  // namespace load
