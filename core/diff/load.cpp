#include "diff/load.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <future>
#include <optional>
#include <system_error>
#include <thread>

#include <sys/stat.h>

#include "base/parallel.h"
#include "base/utf8.h"
#include "diff/untracked.h"
#include "git/errors.h"
#include "git/line_reader.h"
#include "git/objects.h"
#include "git/index_copy.h"
#include "git/runner.h"
#include "git/status.h"
#include "platform/process.h"
#include "platform/processors.h"
#include "review/comment_ops.h"
#include "target/endpoints.h"

namespace diff {

std::vector<std::string> literal_pathspecs(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const std::string& p : paths) out.push_back(":(literal)" + p);
  return out;
}

std::vector<std::string> load_args(const LoadParams& p) {
  // Every option that shapes what the parser reads is stated here, whatever
  // the person's configuration says: colours, external diff programs, path
  // prefixes, and submodules as two "Subproject commit" lines (the other
  // submodule formats list made-up files or leave the submodule out).
  std::vector<std::string> args = {"diff",          "--no-color",        "--no-ext-diff", "--submodule=short",
                                   "--src-prefix=a/", "--dst-prefix=b/", "--find-renames", "--full-index",
                                   "-U" + std::to_string(p.context)};
  if (p.ignore_whitespace) args.emplace_back("-w");
  for (std::string& e : target::diff_endpoints(p.old_side, p.new_side)) args.push_back(std::move(e));
  args.emplace_back("--");
  for (std::string& s : literal_pathspecs(p.paths)) args.push_back(std::move(s));
  return args;
}

namespace {

// Whether an untracked path is a temporary file that applying a suggestion
// left beside the file it wrote (its writer ended before renaming it): a
// regular file named as such a file, whose file is there beside it.
bool is_apply_leftover(const git::Repo& repo, std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto target = review::apply_temp_target(name);
  if (!target || target->empty()) return false;
  const std::string folder(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1));
  struct stat leftover {}, file {};
  return ::lstat((repo.top / (folder + std::string(name))).c_str(), &leftover) == 0 && S_ISREG(leftover.st_mode) &&
         ::lstat((repo.top / (folder + std::string(*target))).c_str(), &file) == 0;
}

// Whether the repository's configuration names any text-conversion command.
bool any_conversion(const git::Repo& repo) {
  auto out = git::run(repo, {"config", "-z", "--get-regexp", "^diff\\..*\\.textconv$"});
  return out && !out->empty();
}

// The arguments of git's raw listing ("-z", whole ids) of the same diff.
std::vector<std::string> raw_args(const LoadParams& p) {
  std::vector<std::string> args = {"diff", "--raw", "-z", "--no-abbrev", "--no-ext-diff", "--submodule=short",
                                   "--find-renames"};
  for (std::string& e : target::diff_endpoints(p.old_side, p.new_side)) args.push_back(std::move(e));
  args.emplace_back("--");
  for (std::string& s : literal_pathspecs(p.paths)) args.push_back(std::move(s));
  return args;
}

// One entry of git's raw listing ("-z"): ":<old mode> <new mode> <old id>
// <new id> <status>", then the path, or the old and the new path for a
// rename or a copy.
struct RawEntry {
  std::string old_mode, new_mode, old_oid, new_oid;
  char status = 0;
  std::string old_path, new_path;
};

std::vector<RawEntry> parse_raw(std::string_view out) {
  std::vector<RawEntry> entries;
  auto next = [&]() -> std::optional<std::string_view> {
    if (out.empty()) return std::nullopt;
    const std::size_t z = out.find('\0');
    std::string_view field = out.substr(0, z);
    out.remove_prefix(z == std::string_view::npos ? out.size() : z + 1);
    return field;
  };
  while (auto head = next()) {
    if (head->empty() || head->front() != ':') break;
    std::vector<std::string_view> parts;
    std::string_view rest = head->substr(1);
    while (!rest.empty()) {
      const std::size_t sp = rest.find(' ');
      parts.push_back(rest.substr(0, sp));
      if (sp == std::string_view::npos) break;
      rest.remove_prefix(sp + 1);
    }
    if (parts.size() != 5 || parts[4].empty()) break;
    RawEntry e{std::string(parts[0]), std::string(parts[1]), std::string(parts[2]), std::string(parts[3]),
               parts[4].front(), {}, {}};
    auto first = next();
    if (!first) break;
    e.old_path = e.new_path = std::string(*first);
    if (e.status == 'R' || e.status == 'C') {
      auto second = next();
      if (!second) break;
      e.new_path = std::string(*second);
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

// Undoes git's C-style quoting of a path of its raw listing (core.quotePath
// off: only '"', '\\' and control characters are escaped), keeping git's
// bytes; a path not in double quotes is taken as it is.
std::string unquote_bytes(std::string_view text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::string(text);
  text = text.substr(1, text.size() - 2);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\\' || i + 1 == text.size()) {
      out += c;
      continue;
    }
    const char e = text[++i];
    switch (e) {
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'v': out += '\v'; break;
      case 'f': out += '\f'; break;
      case 'r': out += '\r'; break;
      default:
        if (e >= '0' && e <= '3' && i + 2 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '7' &&
            text[i + 2] >= '0' && text[i + 2] <= '7') {
          out += static_cast<char>(((e - '0') << 6) | ((text[i + 1] - '0') << 3) | (text[i + 2] - '0'));
          i += 2;
        } else {
          out += e;  // '"', '\\' and anything else stand for themselves
        }
    }
  }
  return out;
}

// One line of git's raw listing as the patch output's prelude writes it:
// ":<old mode> <new mode> <old id> <new id> <status>", a tab and the path (a
// rename or a copy: the old and the new path, tab-separated), each quoted
// when it needs to be.
std::optional<RawEntry> parse_raw_line(std::string_view line) {
  const std::size_t tab = line.find('\t');
  if (line.empty() || line.front() != ':' || tab == std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> parts;
  std::string_view rest = line.substr(1, tab - 1);
  while (!rest.empty()) {
    const std::size_t sp = rest.find(' ');
    parts.push_back(rest.substr(0, sp));
    if (sp == std::string_view::npos) break;
    rest.remove_prefix(sp + 1);
  }
  if (parts.size() != 5 || parts[4].empty()) return std::nullopt;
  RawEntry e{std::string(parts[0]), std::string(parts[1]), std::string(parts[2]), std::string(parts[3]),
             parts[4].front(), {}, {}};
  std::string_view paths = line.substr(tab + 1);
  if (e.status == 'R' || e.status == 'C') {
    const std::size_t second = paths.find('\t');
    if (second == std::string_view::npos) return std::nullopt;
    e.old_path = unquote_bytes(paths.substr(0, second));
    e.new_path = unquote_bytes(paths.substr(second + 1));
  } else {
    if (paths.find('\t') != std::string_view::npos) return std::nullopt;
    e.old_path = e.new_path = unquote_bytes(paths);
  }
  if (e.old_path.empty() || e.new_path.empty()) return std::nullopt;
  return e;
}

std::optional<std::string> real_oid(const std::string& id) {
  if (id.empty() || id.find_first_not_of('0') == std::string::npos) return std::nullopt;
  return id;
}

// The files git lists as modified (or renamed or copied with changes) that
// the patch left out: a text conversion that prints the same text for both
// sides makes git write nothing at all for a file. Each such file that has a
// conversion is handed on with no lines, marked for it.
Result<void> add_unchanged_conversions(const LoadParams& p, SeenSet& seen, std::size_t& counter,
                                       const Consumer& consumer) {
  const std::string out = VT_TRY(git::run(p.repo, raw_args(p)));
  std::vector<RawEntry> missing;
  for (RawEntry& e : parse_raw(out)) {
    if (e.status != 'M' && e.status != 'R' && e.status != 'C') continue;
    if (seen.contains({e.old_path, e.new_path})) continue;
    missing.push_back(std::move(e));
  }
  if (missing.empty()) return {};
  std::vector<std::string> shown;
  for (const RawEntry& e : missing) shown.push_back(e.new_path);
  const std::vector<bool> converted = git::textconv_paths(p.repo, shown);
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (i >= converted.size() || !converted[i]) continue;
    RawEntry& e = missing[i];
    FileDiff f;
    f.status = e.status == 'R' ? FileStatus::renamed : e.status == 'C' ? FileStatus::copied : FileStatus::modified;
    f.old_path = e.old_path;
    f.new_path = e.new_path;
    settle_paths(f);
    f.old_mode = e.old_mode;
    f.new_mode = e.new_mode;
    f.old_oid = real_oid(e.old_oid);
    f.new_oid = real_oid(e.new_oid);
    f.conversion_unchanged = true;
    if (!seen.emplace(f.old_path, f.new_path).second) continue;
    consumer(counter++, finish_file(std::move(f)));
  }
  return {};
}

// ---- A long diff in parts ----------------------------------------------------

struct SplitTesting {
  std::mutex lock;
  bool wait_for_plan = false;
  std::function<void()> after_plan;
};

SplitTesting& split_testing() {
  static SplitTesting t;
  return t;
}

// Fewest files the first run must still have ahead of it for the rest to be
// cut into parts, and the most paths one part names (git matches every entry
// it walks against each of them).
constexpr std::size_t kSplitFiles = 64;
constexpr std::size_t kPartPaths = 256;
// Most entries of the index times paths of one part: git matches every index
// entry against each path of a part (about 8 ns a pair), so in a large
// repository a part with many paths costs more than the whole diff.
constexpr std::uint64_t kPartMatches = 600'000;

// The number of entries of the repository's index, from its header (0 when
// it can't be read).
std::uint64_t index_entries(const git::Repo& repo) {
  std::FILE* f = std::fopen((repo.git_dir / "index").c_str(), "rb");
  if (!f) return 0;
  unsigned char head[12];
  const bool read = std::fread(head, 1, sizeof head, f) == sizeof head;
  std::fclose(f);
  if (!read || std::memcmp(head, "DIRC", 4) != 0) return 0;
  return (std::uint64_t{head[8]} << 24) | (std::uint64_t{head[9]} << 16) | (std::uint64_t{head[10]} << 8) | head[11];
}

// The file's (old path, new path) as the parsed records name it.
PathPair entry_key(const RawEntry& e) {
  auto shown = [](const std::string& path) { return utf8::valid(path) ? path : utf8::lossy(path); };
  switch (e.status) {
    case 'A': return {std::nullopt, shown(e.new_path)};
    case 'D': return {shown(e.old_path), std::nullopt};
    default: return {shown(e.old_path), shown(e.new_path)};
  }
}

// Whether every entry of a listing is one the parts can name by its paths
// alone: added, deleted, modified, or renamed.
bool splittable(const std::vector<RawEntry>& entries) {
  return std::all_of(entries.begin(), entries.end(), [](const RawEntry& e) {
    return e.status == 'A' || e.status == 'D' || e.status == 'M' || e.status == 'R';
  });
}

// "git cat-file --batch-check" for the sizes of the listing's objects,
// started while the listing is read so that git is up when it is known.
class SizeQuery {
 public:
  explicit SizeQuery(const git::Repo& repo) {
    platform::Command cmd = git::command(repo);
    cmd.arg("cat-file").arg("--batch-check=%(objectsize)");
    cmd.in = platform::Stdio::Piped;
    cmd.out = platform::Stdio::Piped;
    cmd.err = platform::Stdio::Null;
    if (auto child = platform::spawn(cmd); child && child->in.valid() && child->out.valid()) child_ = std::move(*child);
  }
  SizeQuery(const SizeQuery&) = delete;
  SizeQuery& operator=(const SizeQuery&) = delete;
  ~SizeQuery() { end(); }

  // The sizes of the objects, in order (none for one git does not have);
  // none when git can't be asked. Asks once.
  std::optional<git::BatchSizes> sizes(const std::vector<std::string>& ids) {
    if (!child_) return std::nullopt;
    std::string input;
    for (const std::string& id : ids) {
      input += id;
      input += '\n';
    }
    std::thread writer = platform::spawn_writer(std::move(child_->in), std::move(input));
    git::BatchSizes out = git::detail::read_sizes(child_->out.get(), ids.size());
    writer.join();
    end();
    if (out.size() != ids.size()) return std::nullopt;
    return out;
  }

  // Closing its input ends git; its output is read to the end before it is waited for.
  void end() {
    if (!child_) return;
    child_->in.close();
    git::discard_rest(child_->out.get());
    child_->out.close();
    (void)child_->wait();
    child_.reset();
  }

 private:
  std::optional<platform::Child> child_;
};

// What a file costs git to diff, for cutting the listing into parts of about
// equal work: the bytes of its two sides (from the object ids the listing
// names, or the work-tree file when the listing names none), and a share for
// the file itself. None when the sizes can't be read.
std::optional<std::vector<std::uint64_t>> file_costs(const LoadParams& p, const std::vector<RawEntry>& entries,
                                                     SizeQuery& query) {
  constexpr std::uint64_t kPerFile = 4096;
  std::vector<std::string> ids;
  for (const RawEntry& e : entries) {
    if (real_oid(e.old_oid)) ids.push_back(e.old_oid);
    if (real_oid(e.new_oid)) ids.push_back(e.new_oid);
  }
  auto sizes = query.sizes(ids);
  if (!sizes) return std::nullopt;
  std::vector<std::uint64_t> costs;
  costs.reserve(entries.size());
  std::size_t at = 0;
  auto next_size = [&] { return (*sizes)[at++].value_or(0); };
  for (const RawEntry& e : entries) {
    std::uint64_t cost = kPerFile;
    if (real_oid(e.old_oid)) cost += next_size();
    if (real_oid(e.new_oid)) {
      cost += next_size();
    } else if (e.status != 'D' && p.new_side.is_worktree()) {
      struct stat st {};
      if (::lstat((p.repo.top / e.new_path).c_str(), &st) == 0) cost += static_cast<std::uint64_t>(st.st_size);
    }
    costs.push_back(cost);
  }
  return costs;
}

// Where runs of about equal cost begin, over the entries from `from` on: the
// first run's end, then each part's; `runs` runs at most. Every run gets one
// entry at least.
std::vector<std::size_t> balanced_cuts(const std::vector<std::uint64_t>& costs, std::size_t from, std::size_t runs) {
  std::uint64_t rest = 0;
  for (std::size_t i = from; i < costs.size(); ++i) rest += costs[i];
  std::vector<std::size_t> cuts;
  std::size_t at = from;
  for (std::size_t r = 0; r + 1 < runs && at < costs.size(); ++r) {
    const std::uint64_t goal = rest / (runs - r);
    std::uint64_t sum = 0;
    const std::size_t begin = at;
    while (at < costs.size() && (at == begin || sum + costs[at] / 2 < goal)) sum += costs[at++];
    if (at >= costs.size()) break;
    rest -= sum;
    cuts.push_back(at);
  }
  return cuts;
}

// A long diff read by several git processes at once. The first run of the
// load goes on from the start and writes git's raw listing of every file of
// the diff before its patches. Once that is known, the files the first run
// has not reached are cut into parts of about equal work, each diffed by a
// git of its own with the part's paths, and the first run stops where the
// first part begins. The parts' files are handed on between the first run's,
// each at its position in the listing, so the positions are the ones one run
// gives. Every file is checked against the listing (the same files in the
// same order); when one differs or a part fails, that part hands on nothing
// more and the rest comes from one more whole run, whose files handed on
// already are dropped.
class Split final : public StreamHook {
 public:
  Split(const LoadParams& p, std::shared_future<bool> conversions) : p_(p), conversions_(std::move(conversions)) {
    {
      SplitTesting& t = split_testing();
      std::lock_guard guard(t.lock);
      wait_for_plan_ = t.wait_for_plan;
      after_plan_ = t.after_plan;
    }
    // In an index too large for even the smallest part the listing would be
    // asked for nothing: the first run reads the whole diff.
    const std::size_t smallest = (kSplitFiles + runs_ - 1) / runs_;
    if (indexed_ * smallest > kPartMatches) {
      planned_ = true;
      return;
    }
    try {
      planner_ = std::jthread([this] { plan(); });
    } catch (const std::system_error&) {
      planned_ = true;  // no thread: the first run reads the whole diff
    }
  }

  ~Split() override {
    {
      std::lock_guard guard(lock_);
      quit_ = true;
      changed_.notify_all();
    }
    if (planner_.joinable()) planner_.join();
    for (Part& part : parts_) part.stop.stop();
    for (Part& part : parts_)
      if (part.thread.joinable()) part.thread.join();
  }

  // Whether the first run is to write the raw listing before its patches.
  bool reads_listing() const override { return planner_.joinable(); }

  void listing_line(std::string_view line) override {
    std::optional<RawEntry> e = parse_raw_line(line);
    std::lock_guard guard(lock_);
    if (!e) listing_broken_ = true;
    else if (!listing_broken_) listing_.push_back(std::move(*e));
  }

  void listed() override {
    std::lock_guard guard(lock_);
    listed_ = true;
    changed_.notify_all();
  }

  bool take(const FileDiff& file) override {
    std::unique_lock guard(lock_);
    if (wait_for_plan_) changed_.wait(guard, [&] { return planned_; });
    if (taken_.size() >= cut_) {
      reached_ = true;
      return false;
    }
    taken_.emplace_back(file.old_path, file.new_path);
    return true;
  }

  void between(Router& router) override {
    std::deque<std::pair<std::size_t, FileDiff>> ready;
    {
      std::lock_guard guard(lock_);
      if (ready_.empty()) return;
      ready.swap(ready_);
    }
    for (auto& [pos, f] : ready) router.route_at(pos, std::move(f));
  }

  void close() override {
    std::lock_guard guard(lock_);
    closed_ = true;
    changed_.notify_all();
  }

  // Waits for the parts, handing on their files as they come.
  void finish(Router& router) override {
    if (planner_.joinable()) planner_.join();
    if (parts_.empty()) return;
    if (!reached_) whole_run_ = true;  // the first run had fewer files than the listing
    for (std::size_t i = 0; i < taken_.size() && i < entries_.size(); ++i)
      if (taken_[i] != entry_key(entries_[i])) whole_run_ = true;
    for (;;) {
      std::unique_lock guard(lock_);
      // A stopped load ends its parts too (they then fail and the load with them).
      while (!changed_.wait_for(guard, std::chrono::milliseconds(5), [&] { return !ready_.empty() || running_ == 0; }))
        if (p_.stop && p_.stop->stopped())
          for (Part& part : parts_) part.stop.stop();
      if (ready_.empty()) break;
      guard.unlock();
      between(router);
    }
    for (const Part& part : parts_)
      if (part.broken || part.given != part.end - part.begin) whole_run_ = true;
    router.skip_to(entries_.size());  // the positions go on after the listing's
  }

  // Whether files may be missing: the rest must come from a whole run.
  bool whole_run_needed() const { return whole_run_; }

 private:
  struct Part {
    std::size_t begin = 0, end = 0;  // the listing's entries it covers
    std::size_t given = 0;           // files handed over so far
    bool broken = false;             // a file differed from the listing, or git failed
    StopSignal stop;
    std::jthread thread;
  };

  void plan() {
    // Asked for here rather than before the first run, whose own git then
    // starts a little sooner; it is still up before the listing ends.
    sizes_.emplace(p_.repo);
    plan_parts();
    if (sizes_) sizes_->end();  // not needed any more, whether or not it was asked
    std::lock_guard guard(lock_);
    planned_ = true;
    changed_.notify_all();
  }

  void plan_parts() {
    std::vector<RawEntry> entries;
    {
      std::unique_lock guard(lock_);
      changed_.wait(guard, [&] { return listed_ || closed_ || quit_; });
      if (!listed_ || quit_ || listing_broken_) return;
      entries = std::move(listing_);
    }
    if (entries.size() < kSplitFiles || !splittable(entries)) return;
    if (conversions_.get()) return;  // a file may then print nothing: the listing can't be matched
    const std::size_t runs = runs_;
    const std::size_t n = entries.size();
    const std::uint64_t indexed = std::max<std::uint64_t>(indexed_, n);
    const std::optional<std::vector<std::uint64_t>> costs = file_costs(p_, entries, *sizes_);
    std::vector<std::size_t> cuts;
    {
      std::lock_guard guard(lock_);
      const std::size_t taken = taken_.size();
      if (closed_ || quit_ || taken + kSplitFiles > n) return;
      // A part names at most so many paths; parts of equal work that would
      // name more are cut by the number of files instead.
      auto fits = [&](const std::vector<std::size_t>& c) {
        for (std::size_t i = 0; i < c.size(); ++i) {
          const std::size_t files = (i + 1 < c.size() ? c[i + 1] : n) - c[i];
          if (files > kPartPaths || files * indexed > kPartMatches) return false;
        }
        return !c.empty();
      };
      if (costs) cuts = balanced_cuts(*costs, taken, runs);
      if (!fits(cuts)) {
        const std::size_t share = (n - taken + runs - 1) / runs;
        cuts.clear();
        for (std::size_t begin = taken + share; begin < n; begin += share) cuts.push_back(begin);
        if (!fits(cuts)) return;
      }
      cut_ = cuts.front();
      entries_ = std::move(entries);
    }
    if (after_plan_) after_plan_();
    // The parts start while the first run goes on; the entries stay as they
    // are from here on, and each part reads only its own.
    for (std::size_t i = 0; i < cuts.size(); ++i) {
      Part& part = parts_.emplace_back();
      part.begin = cuts[i];
      part.end = i + 1 < cuts.size() ? cuts[i + 1] : n;
      std::vector<std::string> paths;
      bool renames = false;
      for (std::size_t k = part.begin; k < part.end; ++k) {
        paths.push_back(entries_[k].old_path);
        if (entries_[k].new_path != entries_[k].old_path) paths.push_back(entries_[k].new_path);
        renames = renames || entries_[k].status == 'R';
      }
      LoadParams params = p_;
      params.paths = std::move(paths);
      std::vector<std::string> args = load_args(params);
      // Renames are found among the whole diff's files: a part that holds
      // none of them looks for none (git would only pair files the whole
      // diff left unpaired).
      if (!renames) std::replace(args.begin(), args.end(), std::string("--find-renames"), std::string("--no-renames"));
      {
        std::lock_guard guard(lock_);
        ++running_;
      }
      try {
        part.thread = std::jthread([this, &part, args = std::move(args)] { run_part(part, args); });
      } catch (const std::system_error&) {
        std::lock_guard guard(lock_);
        part.broken = true;
        --running_;
      }
    }
  }

  void run_part(Part& part, const std::vector<std::string>& args) {
    Result<void> outcome = parse_run(p_.repo, args, &part.stop, [&](FileDiff f) {
      const std::size_t at = part.begin + part.given;
      const bool fits = !part.broken && at < part.end &&
                        std::pair(f.old_path, f.new_path) == entry_key(entries_[at]);
      std::lock_guard guard(lock_);
      if (!fits) {
        if (!part.broken) part.stop.stop();
        part.broken = true;
        return;
      }
      ++part.given;
      ready_.emplace_back(at, std::move(f));
      changed_.notify_all();
    });
    std::lock_guard guard(lock_);
    if (!outcome) part.broken = true;
    --running_;
    changed_.notify_all();
  }

  const LoadParams& p_;
  std::shared_future<bool> conversions_;
  // The first run and the parts. More than four gain little: the gits then
  // share the processors with the models' builders and read the same packed
  // objects each on its own.
  const std::size_t runs_ = std::clamp<std::size_t>(platform::usable_processors() / 2, 2, 4);
  const std::uint64_t indexed_ = index_entries(p_.repo);
  bool wait_for_plan_ = false;
  std::function<void()> after_plan_;
  std::optional<SizeQuery> sizes_;  // used by the planner only

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<RawEntry> listing_;  // the first run's raw listing, as it comes
  bool listing_broken_ = false;    // a line of it did not read
  bool listed_ = false;            // the listing has ended
  bool quit_ = false;              // the split is being dropped
  std::vector<PathPair> taken_;  // the first run's files, in order
  std::size_t cut_ = std::numeric_limits<std::size_t>::max();  // where the first run stops
  bool planned_ = false;  // the planner is done
  bool closed_ = false;   // the first run's git output has ended
  bool reached_ = false;  // the first run stopped at the cut
  std::vector<RawEntry> entries_;
  std::deque<std::pair<std::size_t, FileDiff>> ready_;  // the parts' files, not yet handed on
  std::size_t running_ = 0;
  bool whole_run_ = false;
  std::deque<Part> parts_;
  std::jthread planner_;  // last: it is joined before the rest goes
};

}  // namespace

void detail::set_split_testing(bool wait_for_plan, std::function<void()> after_plan) {
  SplitTesting& t = split_testing();
  std::lock_guard guard(t.lock);
  t.wait_for_plan = wait_for_plan;
  t.after_plan = std::move(after_plan);
}

Result<void> load(const LoadParams& given, const Consumer& consumer) {
  const bool new_is_worktree = given.new_side.is_worktree();
  // A diff of the work tree reads the index under a name of its own, where
  // git writes the stat data it refreshes on the way: the index lock stays
  // free for the person's own git commands.
  const git::Repo reading = new_is_worktree ? git::with_reading_index(given.repo) : given.repo;
  const LoadParams p{reading,         given.old_side,          given.new_side, given.context,
                     given.ignore_whitespace, given.include_untracked, given.paths, given.stop,
                     given.split};
  std::vector<std::string> args = load_args(p);

  // The untracked listing runs beside the diff and is always joined before
  // this function returns.
  std::optional<Result<std::vector<std::string>>> untracked;
  std::jthread lister;
  if (new_is_worktree && p.include_untracked) {
    lister = std::jthread([&untracked, &p, specs = literal_pathspecs(p.paths)] {
      untracked.emplace(git::status_paths(p.repo, specs));
    });
  }

  // Whether any text conversion is configured is asked beside the diff.
  std::shared_future<bool> conversions =
      std::async(std::launch::async, [&p] { return any_conversion(p.repo); }).share();

  SeenSet seen;
  std::size_t counter = 0;
  std::optional<Split> split;
  if (p.split && !p.ignore_whitespace) split.emplace(p, conversions);
  std::vector<std::string> first_args = args;
  // The first run of a load in parts lists its files before its patches.
  if (split && split->reads_listing()) first_args.insert(first_args.begin() + 1, {"--raw", "--no-abbrev"});
  Result<void> first =
      stream(p.repo, new_is_worktree, first_args, true, seen, counter, consumer, p.stop, split ? &*split : nullptr);
  if (split) {
    const bool whole_run = first && split->whole_run_needed();
    split.reset();
    if (whole_run) {
      if (p.stop && p.stop->stopped()) return fail("the diff was stopped");
      // The files handed on already are dropped by the seen set.
      first = stream(p.repo, new_is_worktree, args, true, seen, counter, consumer, p.stop);
    }
  }
  const bool converting = conversions.get();
  if (p.stop && p.stop->stopped()) return fail("the diff was stopped");
  if (first && converting) VT_TRY(add_unchanged_conversions(p, seen, counter, consumer));
  if (!first) {
    args.insert(args.begin() + 1, "--no-textconv");
    Result<void> retry = stream(p.repo, new_is_worktree, args, false, seen, counter, consumer);
    if (!retry) {
      return std::unexpected(git::retry_failure("can't read the diff", first.error(), retry.error()));
    }
  }
  if (!lister.joinable()) return {};
  lister.join();
  if (!*untracked) return std::unexpected(std::move(*untracked).error());
  // The untracked files are read in runs of neighbours in the listing (which
  // share their folders) by a few threads, and handed on in the listing's
  // order; only a few runs are held at a time.
  auto& paths = **untracked;
  std::erase_if(paths, [&](const std::string& path) {
    return path.find(review::APPLY_TEMP_SUFFIX) != std::string::npos && is_apply_leftover(p.repo, path);
  });
  constexpr std::size_t RUN = 128;
  const std::size_t runs = (paths.size() + RUN - 1) / RUN;
  parallel::in_order(
      runs, 8, 16,
      [&](std::size_t r) {
        UntrackedReader reader(p.repo);
        std::vector<std::optional<FileDiff>> records;
        for (std::size_t i = r * RUN; i < std::min(paths.size(), (r + 1) * RUN); ++i)
          records.push_back(reader.record(std::move(paths[i])));
        return records;
      },
      [&](std::size_t, std::vector<std::optional<FileDiff>> records) {
        for (auto& f : records) {
          if (!f) continue;
          // The file was read by its bytes; a name that is not UTF-8 is shown
          // as git's diff shows a tracked one, with replacement characters,
          // and keeps its bytes for git.
          settle_paths(*f);
          consumer(counter++, std::move(*f));
        }
      });
  return {};
}

}  // namespace diff
