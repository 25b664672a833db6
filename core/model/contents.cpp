/*
 * Serves two jobs that start from the same pair of sides. For highlighting, load_contents has
 * content_jobs turn models into texts, shares the sorted texts among threads through an atomic
 * counter, and stores the results by position in each model's highlights cell. For the whole-file
 * view, load_whole_files runs one diff per source with a huge context, and adopt_whole_file swaps
 * a model in only after map_hunks has found the old hunk rows again. A swap replaces the shared
 * pointer in the list and leaves the old model unedited.
 */
#include "model/contents.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <thread>

#include "diff/load.h"
#include "git/objects.h"
#include "git/runner.h"
#include "model/review_load.h"
#include "platform/processors.h"
#include "target/resolve.h"

namespace model {

// Mixing a fixed word into the old key gives a key that is reproducible yet differs from the one
// it came from, so results stored under the content key of the short model are not taken for the
// whole one.
std::uint64_t whole_file_key(std::uint64_t key) {
  SipHasher13 h;
  h.write_u64(key);
  diff::hash_detail::write_text(h, "full");
  return h.finish();
}

Sides sides_for_source(const target::ResolvedTarget& review, const std::vector<history::CommitRecord>* commits,
                       DiffSource source) {
  return group_sides(Sides{review.old_side, review.new_side}, commits, source);
}

namespace {

// One file side to read.
struct ContentRequest {
  std::size_t position = 0;  // in the caller's index list
  std::size_t index = 0;     // in the file list
  Side side = Side::New;
  std::optional<std::size_t> batch;  // the object's place in the batch; none: the work tree
};

// The object name of a file on a side that lives in git's object store or
// index; none for the work tree and for the empty tree (no file at all).
std::optional<std::string> object_spec(const diff::SideSource& side, std::string_view path) {
  switch (side.kind) {
    case diff::SideSource::Kind::Commit:
      // The empty tree holds no paths, so there is nothing to ask git for.
      if (side.id == EMPTY_TREE) return std::nullopt;
      return side.id + ":" + std::string(path);
    // Stage 0 named explicitly: a path that reads like "<stage>:<path>"
    // ("1:x.c") is still that file's own entry.
    case diff::SideSource::Kind::Index: return ":0:" + std::string(path);
    // The caller cannot tell this none from the empty tree's; content_jobs asks is_worktree() to
    // decide whether to read from disk.
    case diff::SideSource::Kind::Worktree: return std::nullopt;
  }
  return std::nullopt;
}

std::string without_crlf(std::string text) {
  if (text.find("\r\n") == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Drops a "\r" just when "\n" follows directly: "a\r\r\nb" becomes "a\r\nb", and a lone "\r"
    // stays.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

// The result is as long as the highest line number shown on that side, not as the file, so a
// reader must treat lines past its end as not needed. A model without lines on that side gives an
// empty vector.
std::vector<std::uint8_t> needed_lines(const FileModel& m, Side side) {
  std::vector<std::uint8_t> needed;
  for (const ModelLine& l : m.lines) {
    std::uint32_t n = 0;
    if (side == Side::Old && l.line_kind() != diff::LineKind::add) n = l.old_no;
    if (side == Side::New && l.line_kind() != diff::LineKind::del) n = l.new_no;
    // 0 stands for no line on this side; without the skip, n - 1 below would wrap around.
    if (n == 0) continue;
    if (needed.size() < n) needed.resize(n, 0);
    needed[n - 1] = 1;
  }
  return needed;
}

}  // namespace

std::vector<ContentJob> content_jobs(const git::Repo& repo, const target::ResolvedTarget& review,
                                     std::span<const FileModelPtr> files,
                                     const std::vector<history::CommitRecord>* commits,
                                     std::span<const std::size_t> indexes) {
  std::vector<ContentRequest> requests;
  std::vector<std::string> batch;
  for (std::size_t pos = 0; pos < indexes.size(); ++pos) {
    const std::size_t i = indexes[pos];
    // A skipped entry still uses up its pos, so positions keep matching the caller's list.
    if (i >= files.size() || !files[i]) continue;
    const FileModel& m = *files[i];
    const Sides sides = sides_for_source(review, commits, m.source);
    // all_of is true for an empty range, so a model without lines counts as both all added and all
    // removed and requests nothing.
    const bool all_added = std::all_of(m.lines.begin(), m.lines.end(),
                                       [](const ModelLine& l) { return l.line_kind() == diff::LineKind::add; });
    const bool all_removed = std::all_of(m.lines.begin(), m.lines.end(),
                                         [](const ModelLine& l) { return l.line_kind() == diff::LineKind::del; });
    if (!all_added) {
      const std::string path = m.old_path ? *git_old_path(m) : git_path(m);
      if (auto spec = object_spec(sides.old_side, path)) {
        // batch.size() is taken before the push below, so it is the index that this object name is
        // about to get.
        requests.push_back({pos, i, Side::Old, batch.size()});
        batch.push_back(std::move(*spec));
      }
    }
    if (!all_removed) {
      if (auto spec = object_spec(sides.new_side, git_path(m))) {
        requests.push_back({pos, i, Side::New, batch.size()});
        batch.push_back(std::move(*spec));
      } else if (sides.new_side.is_worktree()) {
        requests.push_back({pos, i, Side::New, std::nullopt});
      }
    }
  }

  git::BatchContents objects;
  if (!batch.empty()) {
    // A failed batch leaves every object missing; highlighting is optional.
    auto read = git::cat_file_batch(repo, batch, git::kNoLimit, kMaxContentBytes);
    if (read) objects = std::move(*read);
  }

  std::vector<ContentJob> jobs;
  for (const ContentRequest& r : requests) {
    const FileModel& m = *files[r.index];
    std::optional<std::string> bytes;
    if (r.batch) {
      // After a failed batch `objects` is empty, and the bounds check turns each of its requests
      // into a missing text. Moving is fine because a batch entry belongs to one request.
      if (*r.batch < objects.size() && objects[*r.batch]) bytes = std::move(*objects[*r.batch]);
    } else {
      // Read one byte past the limit to tell a file of exactly 4 MiB from a bigger one.
      auto read = git::read_worktree_side(repo, git_path(m), kMaxContentBytes + 1);
      if (read && read->size() <= kMaxContentBytes) bytes = std::move(*read);
    }
    if (!bytes) continue;
    ContentJob job;
    job.path = m.path.str();
    // With a tab width of 4, "\tx\r\n" comes out as "    x\n". Neither step adds or removes a
    // "\n", so the line numbers in needed_lines still fit.
    job.text = expand_tabs(without_crlf(diff::decode_text(std::move(*bytes))), m.tab_width);
    job.needed_lines = needed_lines(m, r.side);
    job.position = r.position;
    job.side = r.side;
    jobs.push_back(std::move(job));
  }
  return jobs;
}

// For example, 10 jobs with 0 processors give 4 workers, 2 jobs with 0 processors give 2, and 0
// jobs still give 1.
std::size_t highlight_worker_count(std::size_t jobs, unsigned processors) {
  const std::size_t p = processors == 0 ? 4 : processors;
  return std::max<std::size_t>(1, std::min(p, jobs));
}

void load_contents(const git::Repo& repo, const target::ResolvedTarget& review, const DiffModel& model,
                   std::span<const std::size_t> indexes, const Highlighter* highlighter) {
  // Covers both a null pointer and an empty std::function, which would throw when called.
  if (!highlighter || !*highlighter) return;
  std::vector<ContentJob> jobs = content_jobs(repo, review, model.files, model.commit_records(), indexes);
  // Starting with the longest texts lowers the chance that one big file is taken last and keeps a
  // single thread busy while the others are idle. Jobs carry their position and side, so
  // reordering them loses nothing.
  std::stable_sort(jobs.begin(), jobs.end(),
                   [](const ContentJob& a, const ContentJob& b) { return a.text.size() > b.text.size(); });

  // One slot for each requested position, not for each job: the two sides of a file meet in one
  // slot, and a file without results keeps an empty pair.
  std::vector<HighlightPair> slots(indexes.size());
  if (!jobs.empty()) {
    const std::size_t workers = highlight_worker_count(jobs.size(), static_cast<unsigned>(platform::usable_processors()));
    std::atomic<std::size_t> next{0};
    const std::span<const ContentJob> shared(jobs);
    std::vector<std::vector<ContentResult>> results(workers);
    std::vector<std::thread> threads;
    threads.reserve(workers);
    for (std::size_t w = 0; w < workers; ++w) {
      // w is captured by value because the loop goes on changing it while threads start. Each
      // thread writes just its own element of `results`, which is not resized meanwhile, so no
      // lock is needed.
      threads.emplace_back([&, w] {
        // A worker that fails gives no highlights for the jobs it held.
        try {
          // An exception that left the thread function would end the process through
          // std::terminate; caught here, it leaves results[w] empty.
          results[w] = (*highlighter)(shared, next);
        } catch (const std::exception& e) {
          std::fprintf(stderr, "vantrel: highlighting failed: %s\n", e.what());
        } catch (...) {
          std::fprintf(stderr, "vantrel: highlighting failed\n");
        }
      });
    }
    for (std::size_t w = 0; w < workers; ++w) {
      // The join has to come before results[w] is read, since it is what makes the worker's writes
      // visible to this thread.
      threads[w].join();
      for (ContentResult& r : results[w]) {
        // The position comes back from the highlighter, so it is checked before it is used as an
        // index.
        if (r.position >= slots.size() || !r.highlights) continue;
        auto& slot = r.side == Side::Old ? slots[r.position].old_side : slots[r.position].new_side;
        slot = std::move(r.highlights);
      }
    }
  }

  // Runs over the requested indexes even when there were no jobs, so files without texts get their
  // cell set too. An index listed twice finds its cell set the second time.
  for (std::size_t pos = 0; pos < indexes.size(); ++pos) {
    const std::size_t i = indexes[pos];
    if (i >= model.files.size() || !model.files[i]) continue;
    // The first loader to finish a file wins; a later pair is dropped.
    if (!model.files[i]->highlights.is_set()) model.files[i]->highlights.set(std::move(slots[pos]));
  }
}

bool can_load_whole(const FileModel& m) {
  if (m.whole || m.untracked || m.binary || m.too_large || m.lfs) return false;
  if (m.status != diff::FileStatus::modified && m.status != diff::FileStatus::renamed &&
      m.status != diff::FileStatus::copied)
    return false;
  // Without hunks, as in a rename that changes no line, there are no rows to carry over.
  return m.special.is_plain() && !m.hunks.empty();
}

namespace {

// Rows match by kind and by their numbers on both sides; the text takes no part.
bool same_line(const ModelLine& a, const ModelLine& b) {
  return a.kind == b.kind && a.old_no == b.old_no && a.new_no == b.new_no;
}

// Carries the hunk rows of `old` over into the whole-file line table of `whole`;
// false when the two no longer line up.
bool map_hunks(const FileModel& old, FileModel& whole) {
  const std::vector<ModelLine>& lines = whole.lines;
  const std::size_t n = lines.size();
  std::vector<HunkEntry> mapped;
  mapped.reserve(old.hunks.size());
  // The first whole-file row after the hunks mapped so far. It moves only forward, so the hunks
  // must come in file order.
  std::size_t c = 0;
  for (const HunkEntry& h : old.hunks) {
    if (h.first_line >= old.lines.size() || h.end_line > old.lines.size() || h.end_line < h.first_line || c >= n)
      return false;
    const ModelLine& first = old.lines[h.first_line];
    std::size_t j = c;
    while (j < n && !same_line(lines[j], first)) {
      // Rows skipped on the way to a hunk must be unchanged lines; a changed row here is one the
      // old model did not show.
      if (lines[j].line_kind() != diff::LineKind::context) return false;
      ++j;
    }
    if (j == n) return false;
    const std::size_t len = h.end_line - h.first_line;
    if (j + len > n) return false;
    // Starts at 1 because the search above has already matched the hunk's first row.
    for (std::size_t k = 1; k < len; ++k)
      if (!same_line(lines[j + k], old.lines[h.first_line + k])) return false;
    HunkEntry e;
    e.section = h.section;
    e.first_line = j;
    e.end_line = j + len;
    e.old_start = h.old_start;
    e.old_end = h.old_end;
    e.hidden_before = h.hidden_before;
    mapped.push_back(std::move(e));
    c = j + len;
  }
  // The rows below the last hunk follow the same rule: a change there is unknown to the old model.
  for (std::size_t j = c; j < n; ++j)
    if (lines[j].line_kind() != diff::LineKind::context) return false;
  whole.hunks = std::move(mapped);
  whole.reaches_end = true;
  whole.lines_after = static_cast<std::uint32_t>(n - c);
  whole.whole = true;
  return true;
}

}  // namespace

void adopt_whole_file(std::span<const std::size_t> eligible, std::vector<FileModelPtr>& files,
                      std::vector<std::size_t>& replaced, diff::FileDiff file) {
  // Taken now because `file` is moved into build_file further down.
  const std::string path = file.path();
  std::optional<std::size_t> target;
  for (std::size_t i : eligible) {
    if (i >= files.size() || !files[i] || files[i]->path != path) continue;
    // A model already swapped is passed over, so a second diff of the same path goes to the next
    // eligible model of that path.
    if (std::find(replaced.begin(), replaced.end(), i) != replaced.end()) continue;
    target = i;
    break;
  }
  if (!target) return;
  const FileModelPtr old = files[*target];
  FileModel whole = build_file(std::move(file), whole_file_key(old->content_key), 0, old->tab_width);
  // The key and source stay those of the old model, so the file keeps its identity in the list;
  // the content key is the new one.
  whole.key = old->key;
  whole.source = old->source;
  if (!map_hunks(*old, whole)) return;  // the file changed since its diff was shown
  // Whoever still holds the old pointer keeps a complete old model.
  files[*target] = std::make_shared<FileModel>(std::move(whole));
  replaced.push_back(*target);
}

std::vector<std::size_t> load_whole_files(const git::Repo& repo, const target::ResolvedTarget& review,
                                          const std::vector<history::CommitRecord>* commits,
                                          bool ignore_whitespace, std::vector<FileModelPtr>& files,
                                          const std::set<std::size_t>& indexes) {
  std::vector<std::size_t> replaced;
  std::set<DiffSource> sources;
  for (std::size_t i : indexes)
    if (i < files.size() && files[i]) sources.insert(files[i]->source);

  // The same path can appear staged and unstaged with different sides, so each source needs its
  // own diff and its own eligible list.
  for (const DiffSource& s : sources) {
    std::vector<std::size_t> eligible;
    for (std::size_t i : indexes)
      if (i < files.size() && files[i] && files[i]->source == s && can_load_whole(*files[i])) eligible.push_back(i);
    // An empty path list would not limit the diff to anything, so a source without eligible files
    // is skipped before it.
    if (eligible.empty()) continue;

    std::vector<std::string> paths;
    for (std::size_t i : eligible) {
      paths.push_back(git_path(*files[i]));
      // Git needs both names within the path limit to report a rename; given the new one alone, it
      // would show an added file.
      if (auto old = git_old_path(*files[i])) paths.push_back(std::move(*old));
    }
    const Sides sides = sides_for_source(review, commits, s);
    diff::LoadParams params{repo, sides.old_side, sides.new_side, kWholeFileContext, ignore_whitespace, false,
                            std::move(paths)};
    auto loaded = diff::load(params, [&](std::size_t, diff::FileDiff d) {
      adopt_whole_file(eligible, files, replaced, std::move(d));
    });
    if (!loaded) std::fprintf(stderr, "vantrel: loading whole files failed: %s\n", loaded.error().to_string().c_str());
  }
  return replaced;
}

}  // namespace model
