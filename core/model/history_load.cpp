/*
 * Builds one ReviewModel from the history of a single path. load_commit first diffs HEAD against
 * the work tree, unless a start revision is given, and then appends the files of each history
 * entry, so one list holds both. A file from a commit points to its record through the index in
 * its DiffSource, which ties the order of the commit list to the files. Files asked for in full
 * are replaced afterwards, and the line total and the model hash are computed last, over the final
 * list.
 */
#include "model/history_load.h"

#include <chrono>
#include <set>

#include <fmt/format.h>

#include "diff/load.h"
#include "git/objects.h"
#include "git/refs.h"
#include "history/file_history.h"
#include "review/store.h"
#include "target/resolve.h"

namespace model {

// Hashes the sides, the parsed diff and the tab width in a fixed order. The tab width takes part
// because the same diff at another width is stored as different text.
std::uint64_t history_key(std::uint64_t tab_width, const Sides& sides, const diff::FileDiff& file) {
  SipHasher13 h;
  diff::hash_detail::write_text(h, "history");
  diff::hash_into(h, sides.old_side);
  diff::hash_into(h, sides.new_side);
  diff::hash_into(h, file);
  h.write_u64(tab_width);
  return h.finish();
}

// The position and path alone would repeat between commits, so the id comes first. Commit "ab",
// position 0 and path "x" give the 7 bytes NUL a b NUL 0 NUL x. The NULs are pushed as characters,
// since appending the literal "\0" as a C string would add nothing.
std::string history_file_key(std::string_view commit_id, std::size_t position, std::string_view path) {
  std::string key;
  key.push_back('\0');
  key.append(commit_id);
  key.push_back('\0');
  key.append(fmt::format("{}", position));
  key.push_back('\0');
  key.append(path);
  return key;
}

Result<ReviewModel> load_commit(const git::Repo& repo, std::string_view path,
                                const std::optional<std::string>& start_revision,
                                const std::optional<std::string>& branch, const DiffOptions& options,
                                const Highlighter* highlighter) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();

  // A repository without commits compares the empty tree with the work tree.
  std::string head = std::string(EMPTY_TREE);
  if (auto id = git::resolve_commit(repo, "HEAD")) head = std::move(*id);

  // Filled in even when a start revision skips the uncommitted diff: the whole-file loading below
  // and the returned target use it too.
  target::ResolvedTarget uncommitted;
  uncommitted.target = target::Target::worktree();
  uncommitted.old_side = diff::SideSource::commit(head);
  uncommitted.new_side = diff::SideSource::worktree();
  uncommitted.branch = branch;
  const Sides working_sides{uncommitted.old_side, uncommitted.new_side};

  std::vector<FileModelPtr> files;
  if (!start_revision) {
    std::vector<std::string> paths{std::string(path)};
    // A diff limited to the new path would show a staged rename as a plain addition; with the
    // source path included, git can pair the two.
    if (auto from = git::staged_rename_source(repo, path)) paths.push_back(std::move(*from));
    std::vector<std::size_t> sizes;
    diff::LoadParams params{repo, working_sides.old_side, working_sides.new_side, options.context,
                            options.ignore_whitespace, true, std::move(paths)};
    VT_TRY(diff::load(params, [&](std::size_t, diff::FileDiff f) {
      // The key is computed in its own statement because the next one moves f away.
      const std::uint64_t key = history_key(options.tab_width, working_sides, f);
      auto m = std::make_shared<FileModel>(build_file_for_source(repo, DiffSource::working(), std::move(f), key,
                                                                 options.tab_width, options.context));
      // Taken before the push, files.size() is the index this model is about to get.
      if (m->binary || m->too_large) sizes.push_back(files.size());
      files.push_back(std::move(m));
    }));
    fill_blob_sizes(repo, working_sides.new_side, files, sizes);
  }

  history::HistoryOptions hopts;
  hopts.rev = start_revision;
  hopts.limit = kHistoryLimit;
  hopts.context = options.context;
  hopts.ignore_whitespace = options.ignore_whitespace;
  auto hist = VT_TRY(history::file_history(repo, path, hopts));

  auto commits = std::make_shared<CommitList>();
  commits->more = hist.more;
  commits->records.reserve(hist.entries.size());
  // Each pass adds exactly one record, so the i stored in a file's source is the index of its
  // commit in commits->records.
  for (std::size_t i = 0; i < hist.entries.size(); ++i) {
    history::HistoryEntry& entry = hist.entries[i];
    const target::ResolvedTarget sides_target = target::ResolvedTarget::for_history_commit(entry.commit);
    const Sides sides{sides_target.old_side, sides_target.new_side};
    for (std::size_t j = 0; j < entry.files.size(); ++j) {
      diff::FileDiff& f = entry.files[j];
      const std::uint64_t key = history_key(options.tab_width, sides, f);
      // Sets the source and the subjects of a submodule's two commits.
      FileModel m = build_file_for_source(repo, DiffSource::commit(static_cast<std::uint32_t>(i)), std::move(f), key,
                                          options.tab_width, options.context);
      // The same path usually turns up in many commits, so the key is replaced by one that tells
      // them apart. options.whole_files is matched against these keys below.
      m.key = SharedText(history_file_key(entry.commit.id, j, m.path.view()));
      files.push_back(std::make_shared<FileModel>(std::move(m)));
    }
    // The commit is moved only after the inner loop, which still reads its id.
    commits->records.push_back(std::move(entry.commit));
  }

  auto dm = std::make_shared<DiffModel>();
  dm->files = std::move(files);
  dm->repo = std::make_shared<const git::Repo>(repo);
  dm->new_side_is_worktree = true;
  dm->commits = commits;
  dm->worktree_target = true;
  dm->conflicts = 2;

  std::set<std::size_t> whole;
  if (!options.whole_files.empty())
    for (std::size_t i = 0; i < dm->files.size(); ++i)
      if (options.whole_files.contains(dm->files[i]->key.str())) whole.insert(i);
  if (!whole.empty()) {
    const std::vector<std::size_t> replaced =
        load_whole_files(repo, uncommitted, &commits->records, options.ignore_whitespace, dm->files, whole);
    // Only the replaced files get their contents loaded here. This has to come before the total
    // and the hash, which read dm->files.
    if (!replaced.empty()) load_contents(repo, uncommitted, *dm, replaced, highlighter);
  }

  dm->total_lines = total_lines(dm->files);
  ReviewModel out;
  // Computed before dm is moved into the result.
  out.model_hash = model_hash(dm->files);
  out.target = std::move(uncommitted);
  out.branch = review::ReviewStore::open(repo, branch ? std::string_view(*branch) : review::DETACHED_BRANCH).branch;
  out.model = std::move(dm);
  out.load_duration = LoadDuration::between(start, Clock::now());
  return out;
}

}  // namespace model
