/*
 * Chooses the translated messages of a staging job from the kind of its request, and counts the
 * files that a set of paths stands for. job_texts takes that count as an argument; for an undo it
 * returns the backup's size and first conflict path, the values undo_text needs to word the
 * outcome. Paths are matched by their raw bytes, and made valid UTF-8 only where a message shows
 * them.
 */
#include "repo_view/staging/texts.h"

#include <unordered_map>
#include <unordered_set>

#include "discard/backup.h"
#include "base/utf8.h"
#include "i18n/i18n.h"

namespace staging {

// The result points into the caller's string and must not outlive it. "src/a.cpp" gives "a.cpp"; a
// path that ends in "/" gives an empty view.
std::string_view file_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::size_t count_files(std::span<const std::string> paths, std::span<const model::FileModelPtr> files) {
  // Each path and old path of the diff names the first file that has it.
  std::unordered_map<std::string_view, std::size_t> file_of;
  // At most two names per file, path and old path, so the map never has to grow while it is
  // filled.
  file_of.reserve(2 * files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!files[i]) continue;
    // The job's paths are as git names them: bytes where a name is not UTF-8.
    file_of.try_emplace(files[i]->path_bytes ? std::string_view(*files[i]->path_bytes) : files[i]->path.view(), i);
    if (files[i]->old_path)
      file_of.try_emplace(files[i]->old_path_bytes ? std::string_view(*files[i]->old_path_bytes) : files[i]->old_path->view(), i);
  }
  // Holds indices rather than paths, so that both names of a rename fall together. With one file
  // renamed from a to b, the paths a, b, x and x give one index and one unknown path: 2.
  std::unordered_set<std::size_t> named;
  std::unordered_set<std::string_view> unknown;
  for (const std::string& p : paths) {
    if (auto it = file_of.find(p); it != file_of.end()) named.insert(it->second);
    else unknown.insert(p);
  }
  return named.size() + unknown.size();
}

namespace {

std::size_t picked_lines(const std::vector<stage::FilePicks>& files) {
  std::size_t n = 0;
  for (const stage::FilePicks& f : files) n += f.lines.size();
  return n;
}

// A file's name as messages show it: one that is not UTF-8 with U+FFFD.
std::string name_arg(std::string_view path) { return utf8::lossy(file_name(path)); }

}  // namespace

JobTexts job_texts(const stage::StagingJob::Request& request, std::size_t discard_files) {
  using Job = stage::StagingJob;
  JobTexts t;
  auto staging = [](bool unstage) { return i18n::t(unstage ? "stage-busy-unstaging" : "stage-busy-staging"); };
  if (const auto* r = std::get_if<Job::Files>(&request)) {
    t.busy = staging(r->unstage);
  } else if (const auto* r = std::get_if<Job::All>(&request)) {
    t.busy = staging(r->unstage);
  } else if (const auto* r = std::get_if<Job::Lines>(&request)) {
    t.busy = staging(r->unstage);
  } else if (const auto* r = std::get_if<Job::DiscardFiles>(&request)) {
    t.busy = i18n::t("stage-busy-discarding", {{"count", discard_files}});
    // The count decides, not the number of paths: a rename can bring two paths and still count 1,
    // and then the first path gives the name. The empty check guards front().
    t.done = discard_files == 1 && !r->paths.empty()
                 ? i18n::t("flash-discarded-file", {{"name", name_arg(r->paths.front())}})
                 : i18n::t("flash-discarded-all");
  } else if (const auto* r = std::get_if<Job::DiscardLines>(&request)) {
    t.busy = i18n::t("stage-busy-discarding-lines");
    t.done = i18n::t("flash-discarded-lines", {{"count", picked_lines(r->files)}});
  } else if (const auto* r = std::get_if<Job::UndoDiscard>(&request)) {
    // A null backup counts as 0 files with no conflict. done stays empty here, because the result
    // depends on which paths were skipped.
    t.undo_total = r->backup ? r->backup->files.size() : 0;
    if (r->backup && !r->backup->conflicts.empty()) t.undo_resolve_path = r->backup->conflicts.front();
    t.busy = i18n::t("stage-busy-undoing", {{"count", t.undo_total}});
  } else if (const auto* r = std::get_if<Job::TakeSide>(&request)) {
    t.busy = i18n::t("stage-busy-resolving");
    t.done = i18n::t("flash-took-side", {{"name", name_arg(r->path)}});
  } else if (const auto* r = std::get_if<Job::RedoConflict>(&request)) {
    t.busy = i18n::t("stage-busy-resolving");
    t.done = i18n::t("flash-redid-conflict", {{"name", name_arg(r->path)}});
  }
  return t;
}

std::string undo_text(std::span<const std::string> skipped, std::size_t undo_total,
                      const std::optional<std::string>& undo_resolve_path) {
  const std::size_t k = skipped.size();
  if (k == 0) {
    if (undo_resolve_path) return i18n::t("flash-undo-resolve", {{"name", name_arg(*undo_resolve_path)}});
    return i18n::t("flash-undo-discard");
  }
  // For a backup of 3 files, 1 skipped path is named, 2 are given as a count, and 3 use the text
  // for nothing restored. A backup of one file is told apart here, before k is compared with the
  // total.
  if (k == 1) {
    if (undo_total == 1) return i18n::t("flash-undo-discard-none-one", {{"path", utf8::lossy(skipped.front())}});
    return i18n::t("flash-undo-discard-except-one", {{"path", utf8::lossy(skipped.front())}});
  }
  if (k == undo_total) return i18n::t("flash-undo-discard-none");
  return i18n::t("flash-undo-discard-except", {{"count", k}});
}

}  // namespace staging
