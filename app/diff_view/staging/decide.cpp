/*
 * Decides what a stage or discard request should lead to, and hands the answer back without
 * running it. A request that names a file, a hunk or a whole group becomes a job directly, or
 * nothing if its target cannot be found. The keys take a longer road: the selection is reduced to
 * picked lines, or the hunk at the cursor is used, and the result is a job to send, a job to
 * confirm, a message or nothing. Both keys share that road and differ in the group they accept,
 * their messages and the job they build.
 */
#include "diff_view/staging/decide.h"

#include <algorithm>

#include "i18n/i18n.h"
#include "model/file_lists.h"

namespace diff_view::staging {

using Request = stage::StagingJob::Request;

std::vector<FilePickedLines> selected_ranges(std::span<const model::FileModelPtr> files,
                                             const input::ShownLines& shown, const model::LineSelection& selection) {
  std::vector<FilePickedLines> out;
  const model::SelectionPoint start = std::min(selection.anchor, selection.head);
  const model::SelectionPoint end = std::max(selection.anchor, selection.head);
  for (std::size_t f = start.file; f <= end.file && f < files.size(); ++f) {
    // Skipping empty files also keeps the size minus one below from wrapping around.
    if (!files[f] || files[f]->lines.empty()) continue;
    const model::FileModel& file = *files[f];
    const std::size_t last = file.lines.size() - 1;
    const std::size_t first = f == start.file ? start.line : 0;
    const std::size_t stop = f == end.file ? std::min<std::size_t>(end.line, last) : last;
    const input::LineRanges ranges = shown(f);
    FilePickedLines entry{f, {}};
    for (std::size_t i = first; i <= stop; ++i) {
      const diff::LineKind kind = file.lines[i].line_kind();
      if (kind == diff::LineKind::context || !input::on_side(selection.side, kind)) continue;
      // Changed lines that are not shown are left out, so a selection across them does not pick
      // them.
      if (!input::is_shown(ranges, i)) continue;
      if (f == end.file && i == end.line && !selection.whole_lines) {
        // The end line counts only when a part of it is selected.
        const std::size_t len = input::line_len(file, i);
        // Columns are clamped to the line length before they are compared. An end at column 0 of a
        // later line picks nothing there; on a single line, columns 3 to 3 pick nothing and 3 to 5
        // pick the line if it has more than 3 columns. An empty end line is picked only by a
        // whole-line selection.
        const bool same_line = start.file == end.file && start.line == end.line;
        if (std::min<std::size_t>(same_line ? start.column : 0, len) >= std::min<std::size_t>(end.column, len)) continue;
      }
      entry.lines.push_back(picked_line(file, i));
    }
    // Files without picks leave no entry, so an empty result means that no line was picked at all.
    if (!entry.lines.empty()) out.push_back(std::move(entry));
  }
  return out;
}

namespace {

bool is_staged(const model::FileModel& f) { return f.source == model::DiffSource::staged(); }

// Null stands for a missing model, an index out of range or an empty entry alike. The pointer is
// borrowed from the model and must not outlive it.
const model::FileModel* file_at(const StagingInputs& in, std::size_t i) {
  if (!in.model || i >= in.model->files.size()) return nullptr;
  return in.model->files[i].get();
}

// The lines job of one hunk: every change under its header.
std::optional<std::pair<stage::FilePicks, const model::FileModel*>> hunk_picks(const StagingInputs& in,
                                                                               std::uint32_t gap) {
  // The hunk is looked up anew from its gap; without a lookup function it counts as not found.
  const std::optional<HunkSpan> h = in.hunk ? in.hunk(gap) : std::nullopt;
  if (!h) return std::nullopt;
  const model::FileModel* f = file_at(in, h->file);
  if (!f) return std::nullopt;
  return std::pair{stage::FilePicks{model::git_path(*f), hunk_lines(*f, h->start, h->end), f->untracked}, f};
}

bool conflicted(const StagingInputs& in, const model::FileModel& f) {
  return in.conflicted && in.conflicted(f.path.view());
}

outcome::Flash flash(std::string_view id) { return outcome::Flash{i18n::t(id)}; }

}  // namespace

// No direction is passed in: a file or hunk from the staged group is unstaged, and one from the
// unstaged group is staged.
std::optional<Request> stage_job(const StagingInputs& in, const StageRequest& request) {
  if (!in.model) return std::nullopt;
  if (const auto* r = std::get_if<StageRequest::File>(&request.value)) {
    const model::FileModel* f = file_at(in, r->file);
    if (!f) return std::nullopt;
    // Both paths of a rename go into the job, so the old name is handled together with the new
    // one.
    return Request(stage::StagingJob::Files{file_paths(*f), is_staged(*f)});
  }
  if (const auto* r = std::get_if<StageRequest::Hunk>(&request.value)) {
    auto picks = hunk_picks(in, r->gap);
    if (!picks) return std::nullopt;
    const bool unstage = is_staged(*picks->second);
    return Request(stage::StagingJob::Lines{{std::move(picks->first)}, unstage});
  }
  const auto& all = std::get<StageRequest::All>(request.value);
  return Request(stage::StagingJob::All{all.group == model::DiffSource::staged()});
}

std::optional<Request> discard_job(const StagingInputs& in, const StageRequest& request) {
  if (!in.model) return std::nullopt;
  if (const auto* r = std::get_if<StageRequest::File>(&request.value)) {
    const model::FileModel* f = file_at(in, r->file);
    if (!f) return std::nullopt;
    return Request(stage::StagingJob::DiscardFiles{file_paths(*f)});
  }
  if (const auto* r = std::get_if<StageRequest::Hunk>(&request.value)) {
    auto picks = hunk_picks(in, r->gap);
    if (!picks) return std::nullopt;
    return Request(stage::StagingJob::DiscardLines{{std::move(picks->first)}});
  }
  // Whatever group the request names, the list takes unstaged files only and leaves submodules
  // out.
  return Request(stage::StagingJob::DiscardFiles{discard_all_paths(in.model->files)});
}

namespace {

// The common road of the stage and discard keys. `wanted` is the group the
// lines must come from; `keep` filters the picked entries.
struct KeyTexts {
  // Message ids, in turn for a diff that is not of uncommitted changes, for lines of the other
  // group, and for files that take no line actions or are conflicted.
  std::string_view outside, wrong_side, whole_file;
};

// The first test that fails decides the answer. An active selection goes before the hunk at the
// cursor, and if it picks nothing the key reports that instead of falling back to the hunk.
template <class Keep, class FromHunk, class FromLines>
Outcome key_action(const StagingInputs& in, model::DiffSource wanted, const KeyTexts& texts, Keep keep,
                   FromHunk from_hunk, FromLines from_lines) {
  if (!in.model) return {};
  if (!in.model->worktree_target || in.model->commits) return flash(texts.outside);
  // This comes after the test above, so the message about the wrong kind of diff appears even
  // while a job runs; otherwise a busy view ignores the key silently.
  if (in.busy) return {};
  const auto& files = in.model->files;
  if (in.selection && diff_view::is_active(*in.selection)) {
    const auto picked = selected_ranges(files, in.shown, *in.selection);
    if (picked.empty()) return flash("status-no-lines-selected");
    auto kept = keep(picked);
    // One usable file is enough to go on; entries that were filtered out are dropped without a
    // message.
    if (!kept.empty()) return from_lines(std::move(kept));
    // With nothing kept, the first picked file alone chooses the message. When staging, a staged
    // file followed by a conflicted unstaged one reports the wrong side.
    const model::FileModel* first = file_at(in, picked.front().file);
    if (first && first->source != wanted) return flash(texts.wrong_side);
    return flash(texts.whole_file);
  }
  if (!in.hunk_at_cursor) return flash("status-no-hunk");
  const std::optional<HunkSpan> h = in.hunk ? in.hunk(*in.hunk_at_cursor) : std::nullopt;
  const model::FileModel* f = h ? file_at(in, h->file) : nullptr;
  if (!f) return flash("status-no-hunk");
  if (f->source != wanted) return flash(texts.wrong_side);
  // The same conditions that the entry filter applies to picked lines, tested here for the hunk's
  // file.
  if (model::FileList::line_actions(files, h->file) && !conflicted(in, *f)) return from_hunk(*in.hunk_at_cursor);
  return flash(texts.whole_file);
}

}  // namespace

Outcome stage_selection(const StagingInputs& in, bool unstage) {
  const model::DiffSource wanted = unstage ? model::DiffSource::staged() : model::DiffSource::unstaged();
  const KeyTexts texts{"status-stage-from-uncommitted", unstage ? "status-not-staged" : "status-already-staged",
                       "status-stage-whole-file"};
  return key_action(
      in, wanted, texts,
      [&](const std::vector<FilePickedLines>& picked) {
        return stage_entries(picked, in.model->files, wanted, in.conflicted);
      },
      [&](std::uint32_t gap) -> Outcome {
        // The job takes its direction from the file's group, which was already found equal to the
        // wanted one, so it agrees with the unstage argument.
        auto job = stage_job(in, StageRequest{StageRequest::Hunk{gap}});
        if (!job) return {};
        return outcome::Send{std::move(*job), false};
      },
      [&](std::vector<stage::FilePicks> kept) -> Outcome {
        return outcome::Send{Request(stage::StagingJob::Lines{std::move(kept), unstage}), true};
      });
}

Outcome discard_selection(const StagingInputs& in) {
  const KeyTexts texts{"status-discard-from-uncommitted", "status-discard-staged", "status-discard-whole-file"};
  return key_action(
      in, model::DiffSource::unstaged(), texts,
      [&](const std::vector<FilePickedLines>& picked) { return discard_entries(picked, in.model->files, in.conflicted); },
      [&](std::uint32_t gap) -> Outcome {
        auto job = discard_job(in, StageRequest{StageRequest::Hunk{gap}});
        if (!job) return {};
        // Discarding is returned for confirmation, from a hunk as from picked lines, where staging
        // returns a job to send.
        return outcome::Confirm{std::move(*job)};
      },
      [&](std::vector<stage::FilePicks> kept) -> Outcome {
        return outcome::Confirm{Request(stage::StagingJob::DiscardLines{std::move(kept)})};
      });
}

}  // namespace diff_view::staging
