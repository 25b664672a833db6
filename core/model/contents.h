#pragma once
// Reading the complete texts of a loaded diff's files for the highlighter, and
// replacing chosen files by whole-file models (every line of the file, the
// unchanged ones as context, with the diff's hunk rows carried over).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "diff/records.h"
#include "highlight/line_highlights.h"
#include "history/commit_record.h"
#include "model/file_lists.h"
#include "model/file_model.h"

namespace git {
class Repo;
}
namespace target {
struct ResolvedTarget;
}

namespace model {

struct DiffModel;

// Largest text (object or work-tree file) read for highlighting.
inline constexpr std::uint64_t kMaxContentBytes = 4'194'304;

// Context lines that put every change of a file into one hunk holding the whole file.
inline constexpr std::uint32_t kWholeFileContext = 16'777'216;

// The key of the whole-file model built from a model with content key `key`.
std::uint64_t whole_file_key(std::uint64_t key);

// The sides the diff of one group compares, given the review's target; with a
// commit list, a Commit group compares that commit with its first parent.
Sides sides_for_source(const target::ResolvedTarget& review, const std::vector<history::CommitRecord>* commits,
                       DiffSource source);

// One text to highlight.
struct ContentJob {
  std::string path;
  std::string text;  // "\r\n" turned into "\n", tabs expanded with the file's tab width
  std::vector<std::uint8_t> needed_lines;  // byte n - 1 is 1 when the model shows line n of this side
  std::size_t position = 0;                // the file's place in the caller's index list
  Side side = Side::New;
};

// What the highlighter gives back for one job it took.
struct ContentResult {
  std::size_t position = 0;
  Side side = Side::New;
  std::optional<highlight::LineHighlights> highlights;
};

// One highlighting worker: takes jobs by incrementing `next` until it passes
// the end of the list, and returns a result for each job it took. Several run
// at once on the same list.
using Highlighter = std::function<std::vector<ContentResult>(std::span<const ContentJob> jobs,
                                                             std::atomic<std::size_t>& next)>;

// The texts of the requested files (positions in `files`) that the highlighter
// gets: old sides unless every line is added, new sides unless every line is
// removed; objects in one batch, work-tree files read safely; texts above
// 4 MiB and unreadable ones left out. In request order, old side first.
std::vector<ContentJob> content_jobs(const git::Repo& repo, const target::ResolvedTarget& review,
                                     std::span<const FileModelPtr> files,
                                     const std::vector<history::CommitRecord>* commits,
                                     std::span<const std::size_t> indexes);

// How many highlighting workers run for `jobs` texts on a system that reports
// `processors` (0: unknown, counted as 4): at least one, at most one per job.
std::size_t highlight_worker_count(std::size_t jobs, unsigned processors);

// Reads and highlights the requested files and sets the highlights cell of
// each one that is still empty (to an empty pair when nothing came back).
// Without a highlighter nothing is read and no cell is touched.
void load_contents(const git::Repo& repo, const target::ResolvedTarget& review, const DiffModel& model,
                   std::span<const std::size_t> indexes, const Highlighter* highlighter);

// Replaces the requested files (positions in `files`) that can be shown whole
// by whole-file models: one git diff per source. Returns the replaced
// positions in the order of replacement. A failed diff of one source is
// written to standard error and leaves its files as they were.
std::vector<std::size_t> load_whole_files(const git::Repo& repo, const target::ResolvedTarget& review,
                                          const std::vector<history::CommitRecord>* commits,
                                          bool ignore_whitespace, std::vector<FileModelPtr>& files,
                                          const std::set<std::size_t>& indexes);

// One file of a whole-file diff: replaces the first eligible, not yet replaced
// model of that path when the diff's hunks line up with it, and notes its index.
void adopt_whole_file(std::span<const std::size_t> eligible, std::vector<FileModelPtr>& files,
                      std::vector<std::size_t>& replaced, diff::FileDiff file);

// Whether a model can be rebuilt whole: a modified, renamed or copied text
// file with hunks, not untracked, binary, too large or LFS, no link or
// submodule, not whole yet.
bool can_load_whole(const FileModel& m);

}  // namespace model
