/*
 * Turns a discard or redo request into the text and buttons of its warning prompt. The request's
 * type picks one of three builders, and each stores the request itself as the job of the first
 * button and closes its detail with the undo hint. For whole files the wording depends on how many
 * of them the model holds as unstaged and how many of those are untracked. A mix of both kinds
 * adds a second job that spares the untracked files.
 */
#include "diff_view/staging/discard_prompt.h"

#include <algorithm>
#include <map>
#include <unordered_set>

#include "i18n/i18n.h"
#include "ui/shared.h"

namespace diff_view::staging {

// Folder sentences are added only from this many untracked files on.
constexpr std::size_t FOLDER_SENTENCE_FROM = 20;

// A path without a slash is used whole: "a/b.txt" gives "b.txt", and "b.txt" stays as it is.
std::string file_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return ui::visible_control_chars(std::string(slash == std::string_view::npos ? path : path.substr(slash + 1)));
}

std::optional<std::pair<std::string, std::size_t>> folder_holding_most(std::span<const std::string_view> paths) {
  // The keys are views into the caller's paths, so nothing is copied while counting; only the
  // winning prefix becomes a string of its own.
  std::map<std::string_view, std::size_t> counts;
  for (std::string_view p : paths) {
    // Each prefix ending just after a "/" counts once for this path.
    for (std::size_t i = p.find('/'); i != std::string_view::npos; i = p.find('/', i + 1)) ++counts[p.substr(0, i + 1)];
  }
  std::optional<std::pair<std::string, std::size_t>> best;
  for (const auto& [prefix, count] : counts) {
    // Exactly half is not enough: of 4 paths, a folder with 2 is passed over (4 <= 4), and one
    // with 3 is kept.
    if (2 * count <= paths.size()) continue;
    // Two different prefixes of equal length can't both hold more than half of the paths, so no
    // tie arises. With a/b/ holding 3 of 4 paths and a/ all 4, the deeper a/b/ wins with its count
    // of 3.
    if (!best || prefix.size() > best->first.size()) best = std::pair{std::string(prefix), count};
  }
  return best;
}

namespace {

using Request = stage::StagingJob::Request;

std::string with_undo_hint(std::string detail) {
  return detail + " " + i18n::t("discard-undo-hint", {{"keys", std::string(UNDO_KEYS)}});
}

std::optional<DiscardPrompt> files_prompt(std::span<const model::FileModelPtr> files,
                                          const stage::StagingJob::DiscardFiles& job) {
  // The unstaged, non-submodule files the job names, in model order.
  // The job names files as git does: by their bytes where the name is not UTF-8.
  const std::unordered_set<std::string_view> named(job.paths.begin(), job.paths.end());
  std::vector<const model::FileModel*> discarded;
  for (const auto& f : files) {
    // The same path can also be in the model as a staged change, which a discard leaves alone, so
    // only the unstaged entry counts.
    if (!f || f->source != model::DiffSource::unstaged() || f->special.submodule()) continue;
    if (named.contains(model::git_path(*f))) discarded.push_back(f.get());
  }
  // Nothing to discard means no prompt, and the request goes no further.
  if (discarded.empty()) return std::nullopt;
  std::vector<std::string_view> untracked;
  for (const auto* f : discarded) {
    if (f->untracked) untracked.push_back(f->path.view());
  }
  const std::size_t n = discarded.size(), u = untracked.size();

  DiscardPrompt p;
  p.job = job;
  // The default verb; only a single untracked file replaces it, since discarding that deletes the
  // file.
  std::string verb = i18n::t("stash-discard");
  std::string detail;
  if (n == 1) {
    const std::string name = file_name(discarded.front()->path.view());
    if (u == 1) {
      p.title = i18n::t("discard-delete-title", {{"name", name}});
      detail = i18n::t("discard-delete-detail");
      verb = i18n::t("discard-delete");
    } else {
      p.title = i18n::t("discard-file-title", {{"name", name}});
      detail = i18n::t("discard-file-detail");
    }
  } else {
    p.title = i18n::t("discard-all-title");
    // With 5 files of which 2 are untracked, the mixed text gets the counts 3 and 2, not the
    // total.
    if (u == 0) {
      detail = i18n::t("discard-all-detail", {{"count", n}});
    } else if (u == n) {
      detail = i18n::t("discard-all-untracked-detail", {{"count", n}});
    } else {
      detail = i18n::t("discard-all-mixed-detail", {{"count", n - u}, {"untracked", u}});
    }
    // Of 20 untracked files, 11 under one folder add the sentence and 10 do not; with 19 files no
    // folder is looked for.
    if (u >= FOLDER_SENTENCE_FROM) {
      if (auto folder = folder_holding_most(untracked)) {
        detail += " " + i18n::t("discard-untracked-most-in",
                                {{"count", folder->second}, {"folder", ui::visible_control_chars(folder->first)}});
      }
    }
    // The second choice makes sense only for a mix: with no untracked files it would equal the
    // first, and with nothing else it would be empty.
    if (u > 0 && u < n) {
      const std::unordered_set<std::string_view> untracked_paths(untracked.begin(), untracked.end());
      stage::StagingJob::DiscardFiles tracked;
      for (const auto& path : job.paths) {
        if (!untracked_paths.contains(path)) tracked.paths.push_back(path);
      }
      p.second = Request(std::move(tracked));
    }
  }
  // Added last, so the hint also follows the folder sentence.
  p.detail = with_undo_hint(std::move(detail));
  // The order ties buttons to jobs: button 0 sends `job` and button 1 sends `second`. The extra
  // button is therefore added only when `second` is set; otherwise position 1 is the cancel
  // button.
  p.buttons.push_back(std::move(verb));
  if (p.second) p.buttons.push_back(i18n::t("discard-keep-untracked"));
  p.buttons.push_back(i18n::t("cancel"));
  return p;
}

std::optional<DiscardPrompt> lines_prompt(const stage::StagingJob::DiscardLines& job) {
  if (job.files.empty()) return std::nullopt;
  // The title counts lines over all files, while the detail names the file if there is one and
  // otherwise gives the number of files.
  std::size_t count = 0;
  for (const auto& f : job.files) count += f.lines.size();
  DiscardPrompt p;
  p.job = job;
  p.title = i18n::t("discard-lines-title", {{"count", count}});
  p.detail = with_undo_hint(job.files.size() == 1
                                ? i18n::t("discard-lines-detail", {{"name", file_name(job.files.front().path)}})
                                : i18n::t("discard-lines-files-detail", {{"count", job.files.size()}}));
  p.buttons = {i18n::t("stash-discard"), i18n::t("cancel")};
  return p;
}

// Needs nothing from the model, so unlike the other two builders it has no case without a prompt.
std::optional<DiscardPrompt> redo_prompt(const stage::StagingJob::RedoConflict& job) {
  DiscardPrompt p;
  p.job = job;
  p.title = i18n::t("resolve-redo-title", {{"name", file_name(job.path)}});
  p.detail = with_undo_hint(i18n::t("resolve-redo-detail"));
  p.buttons = {i18n::t("resolve-redo-verb"), i18n::t("cancel")};
  return p;
}

}  // namespace

// Only DiscardFiles reads `files`; the other two kinds carry all that their text needs.
std::optional<DiscardPrompt> discard_prompt(std::span<const model::FileModelPtr> files, const Request& job) {
  if (const auto* f = std::get_if<stage::StagingJob::DiscardFiles>(&job)) return files_prompt(files, *f);
  if (const auto* l = std::get_if<stage::StagingJob::DiscardLines>(&job)) return lines_prompt(*l);
  if (const auto* r = std::get_if<stage::StagingJob::RedoConflict>(&job)) return redo_prompt(*r);
  return std::nullopt;
}

}  // namespace diff_view::staging
