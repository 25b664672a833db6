#include "model/review_load.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <unordered_set>
#include <utility>

#include "base/parallel.h"
#include "base/utf8.h"
#include "diff/load.h"
#include "git/listings.h"
#include "platform/processors.h"

namespace model {

// ---- SipHash-1-3 -------------------------------------------------------------

namespace {

inline void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = std::rotl(v1, 13);
  v1 ^= v0;
  v0 = std::rotl(v0, 32);
  v2 += v3;
  v3 = std::rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = std::rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = std::rotl(v1, 17);
  v1 ^= v2;
  v2 = std::rotl(v2, 32);
}

inline std::uint64_t load_le64(const unsigned char* p) {
  std::uint64_t m;
  std::memcpy(&m, p, 8);
  if constexpr (std::endian::native == std::endian::big) m = std::byteswap(m);
  return m;
}

}  // namespace

SipHasher13::SipHasher13(std::uint64_t k0, std::uint64_t k1)
    : v0_(0x736f6d6570736575ull ^ k0),
      v1_(0x646f72616e646f6dull ^ k1),
      v2_(0x6c7967656e657261ull ^ k0),
      v3_(0x7465646279746573ull ^ k1) {}

void SipHasher13::compress(std::uint64_t m) {
  v3_ ^= m;
  sip_round(v0_, v1_, v2_, v3_);
  v0_ ^= m;
}

void SipHasher13::write(const void* data, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  length_ += n;
  // Fill the pending word first.
  while (ntail_ != 0 && n != 0) {
    tail_ |= static_cast<std::uint64_t>(*p++) << (8 * ntail_);
    --n;
    if (++ntail_ == 8) {
      compress(tail_);
      tail_ = 0;
      ntail_ = 0;
    }
  }
  for (; n >= 8; n -= 8, p += 8) compress(load_le64(p));
  for (; n != 0; --n) tail_ |= static_cast<std::uint64_t>(*p++) << (8 * ntail_++);
}

void SipHasher13::write_u64(std::uint64_t v) {
  unsigned char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
  write(b, 8);
}

std::uint64_t SipHasher13::finish() const {
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  const std::uint64_t last = tail_ | (static_cast<std::uint64_t>(length_ & 0xFF) << 56);
  v3 ^= last;
  sip_round(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xFF;
  for (int r = 0; r < 3; ++r) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

// ---- Small pieces ---------------------------------------------------------------

std::string_view debug_text(ChangeScope scope) {
  switch (scope) {
    case ChangeScope::All: return "All";
    case ChangeScope::Committed: return "Committed";
    case ChangeScope::Uncommitted: return "Uncommitted";
    case ChangeScope::SinceSend: return "SinceSend";
  }
  return "All";
}

LoadDuration LoadDuration::between(std::chrono::steady_clock::time_point start,
                                   std::chrono::steady_clock::time_point end) {
  if (end <= start) return {};
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
  return LoadDuration{static_cast<std::uint64_t>(ns / 1'000'000'000), static_cast<std::uint32_t>(ns % 1'000'000'000)};
}

std::uint64_t content_key(const Sides& sides, const diff::FileDiff& file, std::uint64_t tab_width) {
  SipHasher13 h;
  diff::hash_into(h, sides.old_side);
  diff::hash_into(h, sides.new_side);
  diff::hash_into(h, file);
  h.write_u64(tab_width);
  return h.finish();
}

std::uint64_t model_hash(std::span<const FileModelPtr> files) {
  SipHasher13 h;
  for (const FileModelPtr& f : files) h.write_u64(f ? f->content_key : 0);
  return h.finish();
}

std::uint64_t total_lines(std::span<const FileModelPtr> files) {
  std::uint64_t n = 0;
  for (const FileModelPtr& f : files)
    if (f) n += f->lines.size();
  return n;
}

bool path_covers(std::string_view changed, std::string_view path) {
  while (changed.size() > 1 && changed.back() == '/') changed.remove_suffix(1);
  if (changed.empty() || !path.starts_with(changed)) return false;
  return path.size() == changed.size() || path[changed.size()] == '/';
}

namespace {

void sort_files(std::vector<FileModelPtr>::iterator first, std::vector<FileModelPtr>::iterator last) {
  std::stable_sort(first, last, [](const FileModelPtr& a, const FileModelPtr& b) { return compare_files(*a, *b) < 0; });
}

void sort_by_path(std::vector<FileModelPtr>::iterator first, std::vector<FileModelPtr>::iterator last) {
  std::stable_sort(first, last,
                   [](const FileModelPtr& a, const FileModelPtr& b) { return compare_paths(a->path, b->path) < 0; });
}

bool modified_status(diff::FileStatus s) {
  return s == diff::FileStatus::modified || s == diff::FileStatus::mode_changed;
}

// The model of a file of a group: reused from the previous model by its key
// (or the key of its whole-file form), else built.
FileModelPtr reuse_or_build(const git::Repo& repo, const ReuseMap& reuse, DiffSource group, diff::FileDiff file,
                            std::uint64_t key, std::uint64_t tab_width, std::uint32_t context, bool& built) {
  if (!reuse.empty()) {
    auto it = reuse.find(key);
    if (it == reuse.end()) it = reuse.find(whole_file_key(key));
    if (it != reuse.end()) {
      built = false;
      return it->second;
    }
  }
  built = true;
  return std::make_shared<FileModel>(
      build_file_for_source(repo, group, std::move(file), key, tab_width, context));
}

}  // namespace

ReviewModel partial_model(const target::ResolvedTarget& resolved, std::span<const FileModelPtr> files,
                          bool worktree_target, const git::Repo& repo, std::string_view branch,
                          LoadDuration elapsed) {
  auto dm = std::make_shared<DiffModel>();
  dm->files.assign(files.begin(), files.end());
  sort_files(dm->files.begin(), dm->files.end());
  dm->repo = std::make_shared<const git::Repo>(repo);
  dm->new_side_is_worktree = resolved.new_side.is_worktree();
  dm->total_lines = total_lines(dm->files);
  dm->worktree_target = worktree_target;
  dm->conflicts = 2;
  ReviewModel out;
  out.target = resolved;
  out.branch = std::string(branch);
  out.load_duration = elapsed;
  out.model_hash = model_hash(dm->files);
  out.model = std::move(dm);
  return out;
}

std::optional<std::vector<FileModelPtr>> reload_changed_paths(const git::Repo& repo,
                                                              const target::ResolvedTarget& resolved,
                                                              const DiffOptions& options, const ReuseMap& reuse,
                                                              std::span<const std::string> changed_paths,
                                                              const DiffModel& previous) {
  if (changed_paths.empty() || !resolved.new_side.is_worktree() || previous.conflicts != 0) return std::nullopt;
  for (const std::string& p : changed_paths) {
    const std::size_t slash = p.rfind('/');
    if ((slash == std::string::npos ? std::string_view(p) : std::string_view(p).substr(slash + 1)) == ".gitattributes")
      return std::nullopt;
  }
  const DiffSource group = previous.worktree_target ? DiffSource::unstaged() : DiffSource::none();
  auto covered = [&](std::string_view path) {
    return std::any_of(changed_paths.begin(), changed_paths.end(),
                       [&](const std::string& c) { return path_covers(c, path); });
  };
  for (const FileModelPtr& m : previous.files) {
    if (!m || m->source != group) continue;
    const bool touched = covered(m->path) || (m->old_path && covered(*m->old_path));
    if (touched && !modified_status(m->status)) return std::nullopt;
  }

  const Sides sides = sides_for_source(resolved, nullptr, group);
  std::vector<diff::FileDiff> records;
  bool all_modified = true;
  diff::LoadParams params{repo,
                          sides.old_side,
                          sides.new_side,
                          options.context,
                          options.ignore_whitespace,
                          true,
                          std::vector<std::string>(changed_paths.begin(), changed_paths.end())};
  auto loaded = diff::load(params, [&](std::size_t, diff::FileDiff f) {
    if (!modified_status(f.status) || f.untracked) all_modified = false;
    records.push_back(std::move(f));
  });
  if (!loaded || !all_modified) return std::nullopt;

  std::vector<FileModelPtr> out;
  for (const FileModelPtr& m : previous.files)
    if (m && !(m->source == group && covered(m->path))) out.push_back(m);
  std::vector<std::size_t> sizes;
  for (diff::FileDiff& f : records) {
    const std::uint64_t key = content_key(sides, f, options.tab_width);
    bool built = false;
    FileModelPtr m = reuse_or_build(repo, reuse, group, std::move(f), key, options.tab_width, options.context, built);
    if (built && (m->binary || m->too_large)) sizes.push_back(out.size());
    out.push_back(std::move(m));
  }
  fill_blob_sizes(repo, sides.new_side, out, sizes);
  sort_files(out.begin(), out.end());
  return out;
}

// ---- The load ------------------------------------------------------------------

namespace {

using Clock = std::chrono::steady_clock;

// A file's model, and whether it was built (not reused).
struct BuiltFile {
  FileModelPtr model;
  bool built = false;
};

// Keys and builds file models on worker threads while the loading thread goes on
// reading git's diff. The workers end when the pool is dropped, which is
// always before the load returns; jobs still queued then are dropped.
class BuildPool {
 public:
  BuildPool() = default;
  BuildPool(const BuildPool&) = delete;
  BuildPool& operator=(const BuildPool&) = delete;
  ~BuildPool() {
    {
      std::lock_guard l(mutex_);
      stop_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  std::future<BuiltFile> submit(std::packaged_task<BuiltFile()> task) {
    std::future<BuiltFile> f = task.get_future();
    {
      std::lock_guard l(mutex_);
      if (threads_.empty()) start();
      queue_.push_back(std::move(task));
    }
    ready_.notify_one();
    return f;
  }

 private:
  // Called with the mutex held, at the first job.
  void start() {
    const std::size_t n = std::clamp<std::size_t>(platform::usable_processors(), 1, 8);
    for (std::size_t i = 0; i < n; ++i) threads_.emplace_back([this] { work(); });
  }

  void work() {
    for (;;) {
      std::packaged_task<BuiltFile()> task;
      {
        std::unique_lock l(mutex_);
        ready_.wait(l, [&] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::packaged_task<BuiltFile()>> queue_;
  std::vector<std::thread> threads_;
  bool stop_ = false;
};

// The working state of one load.
class Loader {
 public:
  // The partial snapshot carries the target `whole` gives (none: no
  // snapshot); `resolved` itself may hold only the sides. While `ready` says
  // no, the snapshot waits for a later file rather than for the target.
  using WholeTarget = std::function<const target::ResolvedTarget*()>;
  using WholeReady = std::function<bool()>;
  Loader(const git::Repo& repo, const DiffOptions& options, const target::ResolvedTarget& resolved,
         std::string branch, bool worktree_target, const ReuseMap& reuse, LoadSender* sender,
         Clock::time_point start, WholeTarget whole, WholeReady ready, diff::StopSignal* stop)
      : repo_(repo),
        options_(options),
        resolved_(resolved),
        whole_(std::move(whole)),
        ready_(std::move(ready)),
        stop_(stop),
        branch_(std::move(branch)),
        worktree_target_(worktree_target),
        reuse_(reuse),
        sender_(sender),
        start_(start) {}

  // git's unmerged paths: their bytes go to git, and their text (as the
  // diff's records show paths) is what files are matched with and shown as.
  void set_conflicted(std::vector<std::string> paths) {
    conflicted_ = std::move(paths);
    for (const std::string& p : conflicted_) conflicted_shown_.push_back(utf8::valid(p) ? p : utf8::lossy(p));
    conflicted_set_.insert(conflicted_shown_.begin(), conflicted_shown_.end());
  }
  const std::vector<std::string>& conflicted() const { return conflicted_; }
  // The unmerged paths, asked for once the diff has run: a target other than
  // the uncommitted changes needs them only for the files the diff left out.
  using Conflicted = std::function<const std::vector<std::string>&()>;
  void set_conflicted_after_diff(Conflicted take) { take_conflicted_ = std::move(take); }

  // Runs the diff of one group and adds its files, placeholders and sizes.
  Result<void> run_group(DiffSource group) {
    group_ = group;
    conflicted_group_ = worktree_target_ && group.tag == DiffSource::Tag::None;
    sides_ = sides_for_source(resolved_, nullptr, group);
    sizes_.clear();
    const std::size_t first = files_.size();

    diff::LoadParams params{repo_,
                            sides_.old_side,
                            sides_.new_side,
                            options_.context,
                            options_.ignore_whitespace,
                            !conflicted_group_,
                            conflicted_group_ ? conflicted_ : std::vector<std::string>{},
                            stop_,
                            true};
    {
      // While git is busy with a slow file the files before it are built
      // all the same: the early snapshot goes out once they are, not when
      // git writes again.
      std::optional<std::jthread> watch;
      if (sender_ && !partial_sent_) watch.emplace([this](std::stop_token stop) { watch_for_partial(stop); });
      VT_TRY(diff::load(params, [&](std::size_t, diff::FileDiff f) { add_file(std::move(f)); }));
    }
    {
      std::lock_guard lock(take_mutex_);
      take_finished(true);
    }
    if (take_conflicted_) set_conflicted(std::exchange(take_conflicted_, nullptr)());

    if (conflicted_group_ || (!worktree_target_ && group.tag == DiffSource::Tag::None && !conflicted_.empty())) {
      std::unordered_set<std::string_view> present;
      for (std::size_t i = first; i < files_.size(); ++i) present.insert(files_[i]->path.view());
      std::vector<FileModelPtr> placeholders;
      for (const std::string& path : conflicted_shown_) {
        if (present.contains(path)) continue;
        diff::FileDiff f;
        f.old_path = path;
        f.new_path = path;
        f.status = diff::FileStatus::modified;
        const std::uint64_t key = content_key(sides_, f, options_.tab_width);
        placeholders.push_back(std::make_shared<FileModel>(
            build_file_for_source(repo_, group, std::move(f), key, options_.tab_width, options_.context)));
      }
      for (FileModelPtr& p : placeholders) files_.push_back(std::move(p));
    }

    fill_blob_sizes(repo_, sides_.new_side, files_, sizes_);
    sort_by_path(files_.begin() + static_cast<std::ptrdiff_t>(first), files_.end());
    return {};
  }

  // One file of the group's diff: reused at once, or built on a worker and
  // taken in delivery order as the builds finish.
  void add_file(diff::FileDiff f) {
    if (worktree_target_ && !conflicted_group_ && !conflicted_set_.empty() && conflicted_set_.contains(f.path()))
      return;  // shown in the conflicted group only
    // The key, the lookup and the build all happen on a worker, so that this
    // thread only reads git's output.
    Pending p;
    p.file = pool_.submit(std::packaged_task<BuiltFile()>(
        [&repo = repo_, &reuse = reuse_, sides = sides_, group = group_, file = std::move(f),
         tab = options_.tab_width, context = options_.context]() mutable {
          const std::uint64_t key = content_key(sides, file, tab);
          BuiltFile out;
          out.model = reuse_or_build(repo, reuse, group, std::move(file), key, tab, context, out.built);
          return out;
        }));
    std::lock_guard lock(take_mutex_);
    pending_.push_back(std::move(p));
    take_finished(false);
  }

  std::vector<FileModelPtr>& files() { return files_; }

 private:
  struct Pending {
    std::future<BuiltFile> file;
  };

  // Moves finished files, in delivery order, to the file list; with `all`,
  // waits for every pending build. The caller holds take_mutex_.
  void take_finished(bool all) {
    while (!pending_.empty()) {
      Pending& p = pending_.front();
      if (!all && p.file.wait_for(std::chrono::seconds(0)) != std::future_status::ready) break;
      BuiltFile b = p.file.get();
      FileModelPtr m = std::move(b.model);
      if (b.built && (m->binary || m->too_large)) sizes_.push_back(files_.size());
      pending_.pop_front();
      lines_ += m->lines.size();
      files_.push_back(std::move(m));
      send_partial_when_due();
    }
    send_partial_when_due();
  }

  void send_partial_when_due() {
    if (!sender_ || partial_sent_ || lines_ < kPartialLines || !ready_()) return;
    partial_sent_ = true;
    // A receiver that is gone drops the snapshot; the load goes on.
    if (const target::ResolvedTarget* whole = whole_())
      sender_->send(LoadMessage{LoadMessage::Partial{partial_model(
          *whole, files_, worktree_target_, repo_, branch_, LoadDuration::between(start_, Clock::now()))}});
  }

  // Takes the files whose builds finish while no new file comes from git,
  // until the early snapshot is out or the group's diff has run.
  void watch_for_partial(std::stop_token stop) {
    std::unique_lock lock(take_mutex_);
    while (!stop.stop_requested() && !partial_sent_) {
      take_finished(false);
      if (partial_sent_) return;
      watch_wait_.wait_for(lock, stop, std::chrono::milliseconds(10), [] { return false; });
    }
  }

  const git::Repo& repo_;
  const DiffOptions& options_;
  const target::ResolvedTarget& resolved_;
  WholeTarget whole_;
  WholeReady ready_;
  diff::StopSignal* stop_;
  Conflicted take_conflicted_;
  std::string branch_;
  bool worktree_target_;
  const ReuseMap& reuse_;
  LoadSender* sender_;
  Clock::time_point start_;

  // The list of files, the pending builds and the snapshot's state are
  // shared by the thread that reads git and the one that watches the builds.
  std::mutex take_mutex_;
  std::condition_variable_any watch_wait_;
  std::vector<FileModelPtr> files_;
  std::deque<Pending> pending_;
  std::uint64_t lines_ = 0;
  bool partial_sent_ = false;
  std::vector<std::string> conflicted_;        // git's bytes
  std::vector<std::string> conflicted_shown_;  // as text
  std::unordered_set<std::string> conflicted_set_;
  std::vector<std::size_t> sizes_;
  DiffSource group_;
  Sides sides_;
  bool conflicted_group_ = false;
  // Last member: its workers end before the rest of the state goes away.
  BuildPool pool_;
};

// A branch's two sides, handed from the thread that resolves the target to
// the load once they are known, and before that its likely sides, which the
// load may start with. Final sides other than the likely ones stop the diff
// that started with those.
class SidesCell {
 public:
  using Pair = std::pair<target::SideSource, target::SideSource>;
  struct First {
    Pair sides;
    bool likely = false;  // the final sides may still differ
  };

  void set_likely(target::SideSource old_side, target::SideSource new_side) {
    {
      std::lock_guard guard(lock_);
      if (done_ || likely_) return;
      likely_.emplace(std::move(old_side), std::move(new_side));
    }
    changed_.notify_all();
  }
  void set(target::SideSource old_side, target::SideSource new_side) {
    {
      std::lock_guard guard(lock_);
      if (done_) return;
      sides_.emplace(std::move(old_side), std::move(new_side));
      done_ = true;
      if (likely_ && *likely_ != *sides_) stop_.stop();
    }
    changed_.notify_all();
  }
  // The likely sides or the final ones, whichever comes first; none when
  // resolving ended without either.
  std::optional<First> wait_first() {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return done_ || likely_; });
    if (likely_ && !sides_) return First{*likely_, true};
    if (sides_) return First{*sides_, false};
    return std::nullopt;
  }
  // Stopped when the final sides are not the likely ones (or none come).
  diff::StopSignal& stop() { return stop_; }
  // Resolving ended: wakes the waiter, with no sides when none were set.
  void close() {
    {
      std::lock_guard guard(lock_);
      if (likely_ && !sides_) stop_.stop();
      done_ = true;
    }
    changed_.notify_all();
  }
  std::optional<std::pair<target::SideSource, target::SideSource>> wait() {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return done_; });
    return sides_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool done_ = false;
  std::optional<Pair> likely_;
  std::optional<Pair> sides_;
  diff::StopSignal stop_;
};

// Whether the resolved target of `target` has the work tree as its new side.
bool new_side_is_worktree(const target::Target& target) {
  if (const auto* b = target.get_if<target::Target::Branch>()) return !b->committed;
  return target.kind() == target::Target::Kind::Worktree || target.kind() == target::Target::Kind::Unstaged;
}

Result<ReviewModel> run_load(const git::Repo& repo, const target::Target& target, const LoadInput& input,
                             const DiffOptions& options, const std::shared_ptr<const DiffModel>& previous,
                             LoadSender* sender, const Highlighter* highlighter, bool partial_rebuild) {
  const Clock::time_point start = Clock::now();

  // Asked of git beside the target's resolution, as neither depends on it:
  // the review store, and the unmerged paths when the new side is to be the
  // work tree.
  parallel::Later opened_store([&] { return review::ReviewStore::for_target(repo, target, input.branch_hint); });
  auto list_unmerged = [&] { return git::conflicted_paths(repo); };
  std::optional<parallel::Later<decltype(list_unmerged)>> unmerged;
  if (input.resolved_target ? input.resolved_target->new_side.is_worktree() : new_side_is_worktree(target))
    unmerged.emplace(list_unmerged);

  // A branch's sides are known once its merge base is, and likely before:
  // the base's own commit is the old side whenever the base is an ancestor of
  // HEAD. A full load starts its diff with the likely sides while git looks
  // for the merge base and lists the branch's commits; when the merge base
  // turns out to be another commit, that diff is stopped and the diff of the
  // final sides runs in its place.
  SidesCell sides;
  const bool rebuilds_paths = partial_rebuild && previous && input.changed_paths;
  std::atomic<bool> resolved_all{false};
  auto resolve_all = [&] {
    target::SidesKnown likely;
    if (!rebuilds_paths)
      likely = [&](const target::SideSource& old_side, const target::SideSource& new_side) {
        sides.set_likely(old_side, new_side);
      };
    Result<target::ResolvedTarget> r = target::resolve_telling_sides(
        target, repo, input.head_hint,
        [&](const target::SideSource& old_side, const target::SideSource& new_side) { sides.set(old_side, new_side); },
        input.base_hint, likely);
    sides.close();
    resolved_all = true;
    return r;
  };
  // With HEAD and the base's own commit known already, the likely sides are
  // those the resolving tells first: the diff need not wait for it to start.
  if (!rebuilds_paths && !input.resolved_target && input.head_hint && input.head_hint->id && input.base_hint)
    if (const auto* b = target.get_if<target::Target::Branch>(); b && b->base == input.base_hint->name)
      sides.set_likely(target::SideSource::commit(input.base_hint->id),
                       b->committed ? target::SideSource::commit(*input.head_hint->id) : target::SideSource::worktree());
  std::optional<parallel::Later<decltype(resolve_all)>> resolving;
  std::optional<Result<target::ResolvedTarget>> resolved_whole;
  const auto whole_target = [&]() -> const target::ResolvedTarget* {
    if (!resolved_whole) resolved_whole = resolving->get();
    return *resolved_whole ? &**resolved_whole : nullptr;
  };

  target::ResolvedTarget resolved;
  bool likely = false;  // `resolved` holds the likely sides, not yet confirmed
  if (input.resolved_target) {
    resolved = *input.resolved_target;
  } else {
    resolving.emplace(resolve_all);
    if (auto known = sides.wait_first()) {
      resolved.target = target;
      resolved.old_side = std::move(known->sides.first);
      resolved.new_side = std::move(known->sides.second);
      likely = known->likely;
    } else {
      if (!whole_target()) return std::unexpected(std::move(resolved_whole->error()));
      resolved = std::move(**resolved_whole);
      resolving.reset();
    }
  }
  // The snapshot carries the whole target only when its sides are those the
  // files were built for; a load on likely sides does not wait for it.
  const Loader::WholeTarget loader_target = [&]() -> const target::ResolvedTarget* {
    if (!resolving) return &resolved;
    const target::ResolvedTarget* whole = whole_target();
    if (whole && (whole->old_side != resolved.old_side || whole->new_side != resolved.new_side)) return nullptr;
    return whole;
  };
  const Loader::WholeReady loader_ready = [&] { return !likely || resolved_all.load(); };

  const review::ReviewStore store = opened_store.get();
  const std::string branch = store.branch;

  ReuseMap reuse;
  if (previous)
    for (const FileModelPtr& f : previous->files)
      if (f) reuse.emplace(f->content_key, f);

  const bool worktree_target = resolved.target == target::Target::worktree();

  std::optional<std::vector<FileModelPtr>> files;
  std::uint8_t conflicts = 2;
  if (rebuilds_paths && previous->worktree_target == worktree_target) {
    files = reload_changed_paths(repo, resolved, options, reuse, *input.changed_paths, *previous);
    if (files) conflicts = previous->conflicts;
  }

  const bool lists_conflicted = resolved.new_side.is_worktree() && !files;
  std::optional<std::vector<std::string>> conflicted;
  const Loader::Conflicted take_conflicted = [&]() -> const std::vector<std::string>& {
    if (!conflicted) conflicted = unmerged ? unmerged->get() : git::conflicted_paths(repo);
    return *conflicted;
  };
  while (!files) {
    Loader loader(repo, options, resolved, branch, worktree_target, reuse, sender, start, loader_target, loader_ready,
                  likely ? &sides.stop() : nullptr);
    if (lists_conflicted) {
      if (worktree_target)
        loader.set_conflicted(take_conflicted());
      else
        loader.set_conflicted_after_diff(take_conflicted);
    }
    std::vector<DiffSource> groups{DiffSource::none()};
    if (worktree_target) groups = {DiffSource::none(), DiffSource::staged(), DiffSource::unstaged()};
    Result<void> ran;
    for (const DiffSource& g : groups) {
      if (worktree_target && g.tag == DiffSource::Tag::None && loader.conflicted().empty()) continue;
      if (!(ran = loader.run_group(g))) break;
    }
    if (likely) {
      // The diff ran on the likely sides: it stands when they are the final
      // ones, else the final sides' diff runs now.
      likely = false;
      std::optional<SidesCell::Pair> final_sides = sides.wait();
      if (!final_sides) {
        const target::ResolvedTarget* whole = whole_target();
        if (!whole) return std::unexpected(std::move(resolved_whole->error()));
        final_sides.emplace(whole->old_side, whole->new_side);
      }
      if (final_sides->first != resolved.old_side || final_sides->second != resolved.new_side) {
        resolved.old_side = final_sides->first;
        resolved.new_side = final_sides->second;
        continue;
      }
    }
    VT_TRY(std::move(ran));
    if (lists_conflicted) conflicts = loader.conflicted().empty() ? 0 : 1;
    files = std::move(loader.files());
  }

  // The whole target, with the branch's commits.
  if (resolving) {
    if (!whole_target()) return std::unexpected(std::move(resolved_whole->error()));
    resolved = std::move(**resolved_whole);
  }

  auto dm = std::make_shared<DiffModel>();
  dm->files = std::move(*files);
  dm->repo = std::make_shared<const git::Repo>(repo);
  dm->new_side_is_worktree = resolved.new_side.is_worktree();
  dm->worktree_target = worktree_target;
  dm->conflicts = conflicts;

  std::vector<review::Comment> comments;
  std::optional<std::string> comments_error;
  if (auto c = store.comments())
    comments = std::move(*c);
  else
    comments_error = c.error().to_string();
  std::vector<PlacedComment> placed = place_comments(repo, resolved, dm->files, std::move(comments));

  std::set<std::size_t> whole;
  if (!dm->files.empty() && !options.whole_files.empty())
    for (std::size_t i = 0; i < dm->files.size(); ++i)
      if (options.whole_files.contains(dm->files[i]->key.str())) whole.insert(i);
  for (const PlacedComment& p : placed)
    if (p.file && !p.line && p.relocation != 2 && *p.file < dm->files.size() && can_load_whole(*dm->files[*p.file]))
      whole.insert(static_cast<std::size_t>(*p.file));
  if (!whole.empty()) {
    const std::vector<std::size_t> replaced =
        load_whole_files(repo, resolved, nullptr, options.ignore_whitespace, dm->files, whole);
    if (!replaced.empty()) {
      load_contents(repo, resolved, *dm, replaced, highlighter);
      for (PlacedComment& p : placed) {
        if (!p.file || p.relocation == 2) continue;
        if (std::find(replaced.begin(), replaced.end(), *p.file) == replaced.end()) continue;
        p.line = line_for_number(*dm->files[*p.file], model_side(p.comment.side), p.range.second);
      }
    }
  }

  dm->total_lines = total_lines(dm->files);
  ReviewModel out;
  out.model_hash = model_hash(dm->files);
  out.target = std::move(resolved);
  out.comments = std::move(placed);
  out.comments_error = std::move(comments_error);
  out.branch = branch;
  out.model = std::move(dm);
  out.load_duration = LoadDuration::between(start, Clock::now());
  return out;
}

}  // namespace

Result<ReviewModel> load_review(const git::Repo& repo, const target::Target& target, const LoadInput& input,
                                const DiffOptions& options, std::shared_ptr<const DiffModel> previous,
                                LoadSender* sender, const Highlighter* highlighter) {
  return run_load(repo, target, input, options, previous, sender, highlighter, true);
}

Result<ReviewModel> load_prefetch(const git::Repo& repo, const target::Target& target, const LoadInput& input,
                                  const DiffOptions& options, const Highlighter* highlighter) {
  return run_load(repo, target, input, options, nullptr, nullptr, highlighter, false);
}

}  // namespace model
