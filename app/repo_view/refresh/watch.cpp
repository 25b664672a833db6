/*
 * Turns file-system notifications of a repository into batches that say what a tab must read
 * again. start_watcher fills the skipped set from git, then gives the watcher two callbacks over
 * one shared ClassifierState: one classifies a notification and sends the result, the other names
 * the folders to leave unwatched. The skipped set is shared between threads, so the callbacks read
 * it under a shared lock and update_skipped_dirs changes it under an exclusive one. On the
 * receiving side, collect_burst merges batches that arrive close together.
 */
#include "repo_view/refresh/watch.h"

#include <mutex>
#include <thread>

#include "base/utf8.h"
#include "git/listings.h"
#include "repo_view/refresh/index_stamp.h"

namespace refresh {

namespace fs = std::filesystem;

namespace {

// Insertions and lookups here both use this form, so "/r/build/" and "/r/build" are one key; a
// lone "/" is kept.
std::string key_of(const fs::path& p) {
  std::string s = p.native();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Matches the full list of components: info/exclude fits, while info alone or info/exclude/x does
// not.
bool same_components(const fs::path& rel, std::initializer_list<std::string_view> parts) {
  auto it = rel.begin();
  for (auto part : parts) {
    if (it == rel.end() || it->native() != part) return false;
    ++it;
  }
  return it == rel.end();
}

// A path below the git dir or the common dir.
void classify_git_path(WatchBatch& batch, const fs::path& path, const fs::path& root, const fs::path& top) {
  fs::path rel = path.lexically_relative(root);
  std::string text = utf8::lossy(rel.native());
  if (rel == ".") text.clear();
  if (starts_with(text, "vantrel")) {
    batch.review_changed = true;
  } else if (text == "index") {
    // The name must match exactly, so a change to index.lock records nothing.
    batch.status_dirty = batch.index_changed = true;
  } else if (same_components(rel, {"info", "exclude"})) {
    batch.status_dirty = true;
    batch.ignore_dirs.push_back(top);
  } else if (same_components(rel, {"info", "attributes"})) {
    batch.status_dirty = batch.attributes_changed = true;
  } else if (text == "config" || text == "config.worktree") {
    // The configuration names the remotes and the upstreams, and the rules
    // the status and the diff are read with: read again as after a ref change.
    batch.status_dirty = batch.refs_changed = true;
    batch.ref_paths.push_back(path);
  } else if (text == "HEAD" || starts_with(text, "refs") || starts_with(text, "reftable") || text == "packed-refs" ||
             (ends_with(text, "_HEAD") && text != "FETCH_HEAD") || starts_with(text, "rebase-")) {
    batch.refs_changed = true;
    batch.ref_paths.push_back(path);
  }
}

void classify_work_tree_path(WatchBatch& batch, const fs::path& path, const ClassifierState& state, bool any_skipped) {
  fs::path rel = path.lexically_relative(state.top);
  if (rel == ".") rel.clear();
  auto first = rel.begin();
  if (first != rel.end() && first->native() == ".vantrel") {
    batch.review_changed = true;
    return;
  }
  for (const auto& part : rel) {
    // A component at any depth counts, so /r/sub/.git/config, which belongs to a nested
    // repository, is dropped.
    if (part.native() == ".git" || part.native() == ".DS_Store") return;
  }
  std::string name = rel.empty() ? std::string() : rel.filename().native();
  // Rule files are tested before the skipped set, so /r/build/.gitignore is recorded even while
  // /r/build is skipped. Both kinds then go on to mark the status dirty as well.
  if (name == ".gitignore") {
    batch.ignore_dirs.push_back(path.parent_path());
  } else if (name == ".gitattributes") {
    batch.attributes_changed = true;
  } else if (any_skipped && state.skipped->covers_locked(state.top, path)) {
    return;
  }
  batch.status_dirty = true;
  batch.work_tree_paths.push_back(path);
}

}  // namespace

// For the top /r and the path /r/build/x.o the keys tried are /r/build/x.o and /r/build; the next
// cut gives /r, which ends the loop. One entry for an ignored folder thus covers whatever lies
// below it. The top is compared by length alone, so the path must lie below it.
bool SkippedDirs::covers_locked(const fs::path& top, const fs::path& path) const {
  std::string top_key = key_of(top);
  std::string k = key_of(path);
  // The path, then each ancestor (cut at its separators) down to, not including, the top.
  while (k.size() > top_key.size()) {
    if (paths.contains(k)) return true;
    auto cut = k.find_last_of('/');
    if (cut == std::string::npos) return false;
    while (cut > 0 && k[cut - 1] == '/') --cut;
    k.resize(cut);
  }
  return false;
}

void WatchBatch::merge(WatchBatch later) {
  auto append = [](auto& to, auto& from) { to.insert(to.end(), from.begin(), from.end()); };
  append(work_tree_paths, later.work_tree_paths);
  append(ref_paths, later.ref_paths);
  append(ignore_dirs, later.ignore_dirs);
  status_dirty |= later.status_dirty;
  index_changed |= later.index_changed;
  refs_changed |= later.refs_changed;
  review_changed |= later.review_changed;
  attributes_changed |= later.attributes_changed;
  root_lost |= later.root_lost;
}

WatchBatch WatchBatch::everything() {
  WatchBatch b;
  b.status_dirty = b.refs_changed = b.review_changed = true;
  return b;
}

std::optional<WatchBatch> classify(const ClassifierState& state, const Result<Notification>& result) {
  // An error doesn't tell which changes were missed, so everything is asked for.
  if (!result) return WatchBatch::everything();
  const Notification& note = *result;
  if (note.kind == EventKind::Access) return std::nullopt;
  if (note.root_lost) {
    WatchBatch lost = WatchBatch::everything();
    lost.root_lost = true;
    return lost;
  }
  WatchBatch batch;
  if (note.rescan) batch.status_dirty = batch.refs_changed = batch.review_changed = true;
  {
    // Held for the whole loop: covers_locked takes no lock itself, and all paths of one
    // notification are judged against the same set.
    std::shared_lock l(state.skipped->lock);
    bool any_skipped = !state.skipped->paths.empty();
    for (const auto& path : note.paths) {
      // The innermost root goes first. In a linked worktree /r/.git/worktrees/w/HEAD must be read
      // relative to its git dir, as HEAD; relative to the common dir /r/.git it would be
      // worktrees/w/HEAD and match no rule.
      if (path_within(path, state.git_dir)) {
        classify_git_path(batch, path, state.git_dir, state.top);
      } else if (path_within(path, state.common_dir)) {
        classify_git_path(batch, path, state.common_dir, state.top);
      } else if (path_within(path, state.top)) {
        classify_work_tree_path(batch, path, state, any_skipped);
      }
    }
  }
  // After lost events no ref file may be judged by its age.
  if (note.rescan) batch.ref_paths.clear();
  // These three flags suffice: a path that sets index_changed or attributes_changed, or enters one
  // of the lists, also sets one of them.
  if (!batch.status_dirty && !batch.refs_changed && !batch.review_changed) return std::nullopt;
  return batch;
}

void classify_watch_event(const ClassifierState& state, const Result<Notification>& result) {
  auto batch = classify(state, result);
  if (!batch) return;
  (void)state.send(std::move(*batch));
}

std::vector<fs::path> update_skipped_dirs(SkippedDirs& skipped, const git::Repo& repo,
                                          const std::vector<fs::path>& folders) {
  // git runs before the lock is taken, so the watcher's thread doesn't wait for it.
  std::vector<fs::path> listed = git::list_ignored(repo, folders);
  std::vector<fs::path> removed;
  std::unique_lock l(skipped.lock);
  if (folders.empty()) {
    for (const auto& k : skipped.paths) removed.emplace_back(k);
    skipped.paths.clear();
  } else {
    for (auto it = skipped.paths.begin(); it != skipped.paths.end();) {
      bool inside = false;
      for (const auto& f : folders) inside = inside || path_within(fs::path(*it), f);
      if (inside) {
        removed.emplace_back(*it);
        it = skipped.paths.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& p : listed) skipped.paths.insert(key_of(p));
  // An entry that is still ignored was erased above and inserted again, so it is struck from the
  // result; what remains is no longer in the set.
  std::erase_if(removed, [&](const fs::path& p) { return skipped.paths.contains(key_of(p)); });
  return removed;
}

bool skip_watching(const ClassifierState& state, const fs::path& folder) {
  for (const auto* dir : {&state.git_dir, &state.common_dir}) {
    if (folder == *dir / "objects" || folder == *dir / "logs") return true;
  }
  if (folder.filename() == ".git" && folder != state.git_dir && folder != state.common_dir) return true;
  std::shared_lock l(state.skipped->lock);
  return state.skipped->paths.contains(key_of(folder));
}

namespace {
std::mutex start_gate_lock;
std::function<void()>& start_gate() {
  // Allocated once and not destroyed, so a start still running at process exit finds it intact.
  static auto* gate = new std::function<void()>();
  return *gate;
}
}  // namespace

void set_watcher_start_gate_for_testing(std::function<void()> gate) {
  std::lock_guard guard(start_gate_lock);
  start_gate() = std::move(gate);
}

StartedWatcher start_watcher(const git::Repo& repo, SharedSkippedDirs skipped, std::function<bool(WatchBatch)> send) {
  std::function<void()> gate;
  {
    std::lock_guard guard(start_gate_lock);
    // Copied out so that it runs without the lock; a gate that blocks would otherwise hold up
    // other starts and the setter too.
    gate = start_gate();
  }
  if (gate) gate();
  // Must come before the watcher is created, since skip_watching looks up ignored folders in this
  // set.
  update_skipped_dirs(*skipped, repo, {});
  auto state = std::make_shared<ClassifierState>(
      ClassifierState{repo.top, repo.git_dir, repo.common_dir, std::move(skipped), std::move(send)});
  auto watcher = Watcher::create([state](const Result<Notification>& r) { classify_watch_event(*state, r); },
                                 [state](const fs::path& f) { return skip_watching(*state, f); });
  StartedWatcher out;
  if (!watcher) return out;
  auto top = (*watcher)->watch(repo.top);
  // Failing to watch the work tree means no watcher at all, while a git folder that fails below
  // only makes the watch partial.
  if (!top) return out;
  out.partial = *top == WatchCoverage::Partial;
  bool common_inside = path_within(repo.common_dir, repo.top);
  if (!common_inside) {
    auto r = (*watcher)->watch(repo.common_dir);
    out.partial = out.partial || !r || *r == WatchCoverage::Partial;
  }
  // A git dir inside the common dir, as in a linked worktree, is already covered by that watch.
  if (!path_within(repo.git_dir, repo.top) && !path_within(repo.git_dir, repo.common_dir)) {
    auto r = (*watcher)->watch(repo.git_dir);
    out.partial = out.partial || !r || *r == WatchCoverage::Partial;
  }
  out.watcher = std::move(*watcher);
  return out;
}

std::optional<WatchBatch> collect_burst(channel::Receiver<WatchBatch>& rx, std::chrono::milliseconds idle,
                                        std::chrono::milliseconds window) {
  WatchBatch pending;
  if (rx.recv_timeout(idle, pending) != channel::RecvStatus::Ok) return std::nullopt;
  // The window starts at the first batch and later ones don't extend it, so a steady stream of
  // changes can't put off the result.
  std::this_thread::sleep_until(std::chrono::steady_clock::now() + window);
  while (auto more = rx.try_recv()) pending.merge(std::move(*more));
  return pending;
}

}  // namespace refresh
