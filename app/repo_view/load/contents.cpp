#include "repo_view/load/contents.h"

#include <array>

#include <fmt/format.h>

#include "highlight/jobs.h"
#include "highlight/languages.h"

namespace load {

std::vector<std::vector<std::size_t>> content_chunks(std::span<const std::size_t> files) {
  std::vector<std::vector<std::size_t>> chunks;
  for (std::size_t i = 0; i < files.size(); i += CONTENTS_CHUNK) {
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
    seen[*lang] = true;
    if (!built(*lang)) out.push_back(*lang);
  }
  return out;
}

void load_contents_chunk(const git::Repo& repo, const target::ResolvedTarget& target, const model::DiffModel& model,
                         std::span<const std::size_t> files) {
  const model::Highlighter h = highlight::highlighter();
  model::load_contents(repo, target, model, files, &h);
}

std::string syntax_line(std::size_t files, std::uint64_t ms) { return fmt::format("syntax: {} files in {} ms\n", files, ms); }

}  // namespace load
