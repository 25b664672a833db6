/*
 * Filters and flattens the diff model into the plain lists that staging jobs carry. Picked entries
 * for staging and for discarding pass through one shared filter, so both follow the same rules and
 * differ only in the group they accept. Changed lines are turned into picks one at a time, by the
 * same function for a hunk as for any other caller.
 */
#include "diff_view/staging/collectors.h"

#include <algorithm>

namespace diff_view::staging {

namespace {

// Entries are neither merged nor checked for empty line lists; one that passes every test is
// copied as it is.
std::vector<stage::FilePicks> keep_entries(std::span<const FilePickedLines> picked,
                                           std::span<const model::FileModelPtr> files, model::DiffSource wanted,
                                           const IsConflicted& conflicted) {
  std::vector<stage::FilePicks> out;
  for (const auto& entry : picked) {
    if (entry.file >= files.size() || !files[entry.file]) continue;
    const model::FileModel& f = *files[entry.file];
    if (f.source != wanted) continue;
    // The answer is asked of the whole list with an index, not of the file alone.
    if (!model::FileList::line_actions(files, entry.file)) continue;
    // An empty function means that no path counts as conflicted; calling it unchecked would throw.
    if (conflicted && conflicted(f.path.view())) continue;
    out.push_back(stage::FilePicks{model::git_path(f), entry.lines, f.untracked});
  }
  return out;
}

}  // namespace

std::vector<stage::FilePicks> stage_entries(std::span<const FilePickedLines> picked,
                                            std::span<const model::FileModelPtr> files, model::DiffSource wanted,
                                            const IsConflicted& conflicted) {
  return keep_entries(picked, files, wanted, conflicted);
}

std::vector<stage::FilePicks> discard_entries(std::span<const FilePickedLines> picked,
                                              std::span<const model::FileModelPtr> files,
                                              const IsConflicted& conflicted) {
  return keep_entries(picked, files, model::DiffSource::unstaged(), conflicted);
}

stage::PickedLine picked_line(const model::FileModel& file, std::size_t line) {
  const model::ModelLine& l = file.lines[line];
  const std::string_view stored = model::stored_text(file, line);
  const diff::LineKind kind = l.line_kind();
  return stage::PickedLine{model::line_text(file, line, 0, stored.size()).str(),
                           kind == diff::LineKind::add ? l.new_no : l.old_no, kind};
}

std::vector<stage::PickedLine> hunk_lines(const model::FileModel& file, std::size_t first, std::size_t end) {
  std::vector<stage::PickedLine> out;
  // Callers may pass an end past the file; a first at or beyond the clamped end gives an empty
  // list.
  end = std::min(end, file.lines.size());
  for (std::size_t i = first; i < end; ++i) {
    if (file.lines[i].line_kind() == diff::LineKind::context) continue;
    out.push_back(picked_line(file, i));
  }
  return out;
}

std::vector<std::string> file_paths(const model::FileModel& file) {
  std::vector<std::string> out{model::git_path(file)};
  if (auto old = model::git_old_path(file)) out.push_back(std::move(*old));
  return out;
}

std::vector<std::string> discard_all_paths(std::span<const model::FileModelPtr> files) {
  std::vector<std::string> out;
  for (const auto& f : files) {
    // The null test must stay first, since the others read through the pointer.
    if (!f || f->source != model::DiffSource::unstaged() || f->special.submodule()) continue;
    for (auto& p : file_paths(*f)) out.push_back(std::move(p));
  }
  return out;
}

}  // namespace diff_view::staging
