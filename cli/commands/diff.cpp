// vantrel diff, log and history: the changes, commits and file histories of a review.
#include <fmt/format.h>

#include "cli/commands/handlers.h"
#include "cli/json_output.h"
#include "cli/output.h"
#include "cli/records_json.h"
#include "cli/texts.h"
#include "diff/header.h"
#include "diff/load.h"
#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <list>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "base/channel.h"
#include "base/parallel.h"
#include "base/utf8.h"
#include "git/log_commits.h"
#include "git/refs.h"
#include "history/file_history.h"

namespace cli {

namespace {

Result<target::ResolvedTarget> resolve_args(const Context& ctx, const TargetArgs& args) {
  target::Target t = ctx.target ? *ctx.target : target_from_args(args);
  return target::resolve(t, ctx.repo);
}

Result<std::vector<diff::FileDiff>> load_files(const git::Repo& repo, const target::ResolvedTarget& resolved,
                                               std::vector<std::string> paths, std::uint32_t context,
                                               bool ignore_whitespace) {
  std::vector<diff::FileDiff> files;
  diff::LoadParams params{repo, resolved.old_side, resolved.new_side, context, ignore_whitespace, true,
                          std::move(paths)};
  VT_TRY(diff::load(params, [&](std::size_t position, diff::FileDiff f) {
    if (position >= files.size()) files.resize(position + 1);
    files[position] = std::move(f);
  }));
  return files;
}

std::string short_id(std::string_view id) { return std::string(id.substr(0, 10)); }

// The record layout of git::parse_record_views with only the fields log
// prints: the parents, the e-mail and the date text stay empty (git spends a
// fifth of the walk on them).
const std::string kRecordFormat = "--format=%H%x1f%x1f%an%x1f%x1f%at%x1f%x1f%s";

// The arguments of git's walk of the commits from `old` (a commit, or the
// empty tree) to `tip`; none for an id git could read as an option.
std::optional<std::vector<std::string>> range_walk_args(const std::string& old, const std::string& tip) {
  if (tip.empty() || tip.front() == '-' || old.empty() || old.front() == '-') return std::nullopt;
  std::vector<std::string> args{"log", "-z", kRecordFormat, "--end-of-options"};
  args.push_back(old == target::EMPTY_TREE ? tip : old + ".." + tip);
  args.push_back("--");
  return args;
}

// The range a Branch target with a base, a Range or a Compare target names,
// as a walk's revision argument; none for other targets and for names git
// could read as options.
std::optional<std::string> named_range(const target::Target& t) {
  auto name_ok = [](const std::string& n) { return !n.empty() && n.front() != '-'; };
  if (auto* b = t.get_if<target::Target::Branch>(); b && b->base && name_ok(*b->base)) return *b->base + "..HEAD";
  if (auto* r = t.get_if<target::Target::Range>(); r && name_ok(r->to) && name_ok(r->from))
    return r->from == target::EMPTY_TREE ? r->to : r->from + ".." + r->to;
  if (auto* c = t.get_if<target::Target::Compare>(); c && name_ok(c->base) && name_ok(c->branch))
    return c->base + ".." + c->branch;
  return std::nullopt;
}

// The records of the target's commits in its order, read by one git run: a
// walk of the target's range, else the ids on standard input; when that run
// fails too, one query per id, leaving out the ids that can't be read. `walked`
// is the output of a walk started early: of the range's ends (`old` and `tip`),
// or of the range by the names the target gives (`by_name`), which is used
// only when it lists exactly the target's commits.
struct EarlyWalk {
  std::string old, tip;
  std::future<Result<std::string>> output;
  bool by_name = false;
};

// The records of a log output, when it could be read, as views into it.
std::optional<LogData::Commits> read_records(Result<std::string> out) {
  if (!out) return std::nullopt;
  LogData::Commits c;
  // run_listing's text is valid already; the stdin walk's is checked here.
  c.text = std::make_unique<std::string>(utf8::valid(*out) ? std::move(*out) : utf8::lossy(*out));
  c.records = git::parse_record_views(*c.text);
  return c;
}

// Views of records read one by one.
LogData::Commits owned_records(std::vector<history::CommitRecord> records) {
  LogData::Commits c;
  c.owned = std::move(records);
  c.records.reserve(c.owned.size());
  for (const auto& r : c.owned)
    c.records.push_back({r.id, {}, r.author_name, r.author_email, r.author_time, r.author_date, r.subject});
  return c;
}

LogData::Commits commit_records(const git::Repo& repo, const target::ResolvedTarget& resolved,
                                std::optional<EarlyWalk> walked = std::nullopt) {
  if (resolved.commits.empty()) return {};
  // The records of a walk when they are the target's commits, in order.
  auto matching = [&](Result<std::string> out) -> std::optional<LogData::Commits> {
    auto c = read_records(std::move(out));
    if (c && c->records.size() == resolved.commits.size() &&
        std::equal(c->records.begin(), c->records.end(), resolved.commits.begin(),
                   [](const history::RecordView& r, const std::string& id) { return r.id == id; }))
      return c;
    return std::nullopt;
  };
  if (walked && walked->by_name) {
    if (auto c = matching(walked->output.get())) return std::move(*c);
    walked.reset();
  }
  // The commits lie between the old side and the newest of them: one walk of
  // that range gives the records in the same order, which is checked.
  const std::string& tip = resolved.commits.front();
  if (resolved.old_side.kind == diff::SideSource::Kind::Commit) {
    if (auto args = range_walk_args(resolved.old_side.id, tip)) {
      const bool same = walked && walked->old == resolved.old_side.id && walked->tip == tip;
      if (auto c = matching(same ? walked->output.get() : git::run_listing(repo, *args))) return std::move(*c);
    }
  }
  std::string input;
  for (const auto& id : resolved.commits) {
    if (id.empty() || id.front() == '-') continue;
    input += id;
    input += '\n';
  }
  auto listed =
      read_records(git::run_with_input(repo, {"log", "-z", "--no-walk=unsorted", kRecordFormat, "--stdin"}, std::move(input)));
  if (!listed) return owned_records(collect_commits(repo, resolved));
  std::unordered_map<std::string_view, const history::RecordView*> by_id;
  for (const auto& r : listed->records) by_id.emplace(r.id, &r);
  std::vector<history::RecordView> ordered;
  ordered.reserve(resolved.commits.size());
  for (const auto& id : resolved.commits) {
    auto it = by_id.find(id);
    if (it == by_id.end()) return owned_records(collect_commits(repo, resolved));
    ordered.push_back(*it->second);
  }
  listed->records = std::move(ordered);
  return std::move(*listed);
}

// Frees the records of large files on a thread of its own while the output is
// made and written. Nothing waits for it: whatever is left to free when the
// process ends goes with the process.
class Releaser {
 public:
  void release(diff::FileDiff f) {
    if (!sender_ && !failed_) start();
    if (sender_) sender_->send(std::move(f));
  }

 private:
  void start() {
    auto [tx, rx] = channel::make<diff::FileDiff>();
    try {
      std::thread([rx = std::move(rx)]() mutable {
        while (rx.recv()) {
        }
      }).detach();
      sender_.emplace(std::move(tx));
    } catch (const std::system_error&) {
      failed_ = true;  // no thread to spare: records are freed where they are
    }
  }
  std::optional<channel::Sender<diff::FileDiff>> sender_;
  bool failed_ = false;
};

// Loads the diff and hands each file on in the diff's order as soon as it and
// every file before it have arrived, while git is still writing the rest: a
// large diff is never held whole as records.
template <class OnFile>
Result<void> load_in_order(const diff::LoadParams& params, OnFile&& on_file) {
  std::size_t next = 0;
  std::map<std::size_t, diff::FileDiff> early;
  auto hand_on = [&](diff::FileDiff f) {
    on_file(std::move(f));
    ++next;
  };
  VT_TRY(diff::load(params, [&](std::size_t position, diff::FileDiff f) {
    if (position != next) {
      early.emplace(position, std::move(f));
      return;
    }
    hand_on(std::move(f));
    for (auto it = early.find(next); it != early.end(); it = early.find(next)) {
      hand_on(std::move(it->second));
      early.erase(it);
    }
  }));
  for (auto& [position, f] : early) hand_on(std::move(f));
  return {};
}

// Large records are freed beside the output's making.
void release_if_large(Releaser& releaser, diff::FileDiff& f) {
  std::size_t lines = 0;
  for (const auto& h : f.hunks) lines += h.lines.size();
  if (lines >= 10000) releaser.release(std::move(f));
}

// One file to format and the text it goes into.
struct FormatTask {
  diff::FileDiff file;
  std::string* out;
};

std::size_t line_count(const diff::FileDiff& f) {
  std::size_t lines = 0;
  for (const auto& h : f.hunks) lines += h.lines.size();
  return lines;
}

// Formats files on a few threads: each file goes to the thread with the
// fewest lines still waiting, and each thread hands the records it is done
// with to a releaser of its own, so that freeing them never holds it up.
// finish() (also called when dropped) waits until every file is done.
class FormatPool {
 public:
  using Work = std::function<void(FormatTask, Releaser&)>;
  explicit FormatPool(Work work) : work_(std::move(work)) {
    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t threads = std::clamp<std::size_t>(processors / 2, 1, kThreads);
    for (std::size_t i = 0; i < threads; ++i) {
      auto& lane = lanes_.emplace_back(std::make_unique<Lane>());
      Lane* l = lane.get();
      l->worker.emplace([this, l](Queued q) {
        work_(std::move(q.task), l->releaser);
        l->waiting.fetch_sub(q.lines, std::memory_order_relaxed);
      });
    }
  }
  FormatPool(const FormatPool&) = delete;
  FormatPool& operator=(const FormatPool&) = delete;
  ~FormatPool() { finish(); }

  void push(FormatTask task) {
    // At least one line each, so that files without lines spread too.
    const std::size_t lines = line_count(task.file) + 1;
    Lane* least = lanes_.front().get();
    for (auto& l : lanes_)
      if (l->waiting.load(std::memory_order_relaxed) < least->waiting.load(std::memory_order_relaxed)) least = l.get();
    least->waiting.fetch_add(lines, std::memory_order_relaxed);
    least->worker->push(Queued{std::move(task), lines});
  }
  void finish() {
    for (auto& l : lanes_) l->worker->finish();
  }

 private:
  static constexpr std::size_t kThreads = 3;
  struct Queued {
    FormatTask task;
    std::size_t lines;
  };
  struct Lane {
    Releaser releaser;
    std::atomic<std::size_t> waiting{0};
    std::optional<parallel::Worker<Queued>> worker;
  };
  Work work_;
  std::vector<std::unique_ptr<Lane>> lanes_;
};

}  // namespace

Result<int> diff(const Context& ctx, const DiffArgs& args) {
  auto resolved = VT_TRY(resolve_args(ctx, args.target_args));
  return diff(ctx, resolved, args);
}

Result<int> diff(const Context& ctx, const target::ResolvedTarget& resolved, const DiffArgs& given) {
  // The paths as git reads them from the start folder; "." for the top, the whole tree.
  DiffArgs args = given;
  for (std::string& path : args.paths) {
    path = VT_TRY(normalize_path(ctx.repo.top, ctx.start, path));
    if (path.empty()) path = ".";
  }
  // The title asks git whether the work tree is dirty: that runs beside the diff.
  auto title = std::async(std::launch::async, [&] { return target_title(ctx.repo, resolved, ctx.worktree_dirty); });
  if (args.json) {
    std::vector<std::string> pieces{"["};
    std::size_t written = 0;
    Releaser releaser;
    diff::LoadParams params{ctx.repo, resolved.old_side, resolved.new_side, args.context, args.ignore_whitespace,
                            true, args.paths};
    VT_TRY(load_in_order(params, [&](diff::FileDiff f) {
      if (written++ > 0) pieces.back().push_back(',');
      append_diff_file_pieces(pieces, f);
      release_if_large(releaser, f);
      pieces.emplace_back();
    }));
    pieces.back() += "]}\n";
    Json t = target_json(resolved);
    t["title"] = title.get();
    std::string text = VT_TRY(json_text(t));
    text.pop_back();
    pieces.front().insert(0, "{\"target\":" + text + ",\"files\":");
    // Written piece by piece, so the files' text is never copied again.
    VT_TRY(write_out_pieces(pieces));
    return 0;
  }
  if (args.stat) {
    auto files = VT_TRY(load_files(ctx.repo, resolved, args.paths, args.context, args.ignore_whitespace));
    std::string out = fmt::format("# {}\n", title.get());
    std::uint32_t adds = 0, dels = 0;
    for (const auto& f : files) {
      adds += f.additions;
      dels += f.deletions;
      out += fmt::format("{:>6} {:>6}  {}{}\n", fmt::format("+{}", f.additions), fmt::format("-{}", f.deletions),
                         diff::quote_path(f.path()), file_header_text(f));
    }
    out += fmt::format("{}, +{} -{}\n", plural(files.size(), "file"), adds, dels);
    VT_TRY(write_out(out));
    return 0;
  }
  // The review's comments are read while git starts on the diff. A long diff
  // is read by several gits at once, and its files are formatted on a few
  // threads, each file into a text of its own as soon as it arrives, in
  // whatever order; the texts are written together, in the diff's order, once
  // the whole diff has been read.
  auto read_comments = [&] { return ctx.store.comments(); };
  std::optional<parallel::Later<decltype(read_comments)>> reading;
  if (!args.no_comments) reading.emplace(read_comments);
  std::optional<Result<std::vector<review::Comment>>> comments;
  std::mutex comments_lock;
  auto take_comments = [&] {
    std::lock_guard guard(comments_lock);
    if (!comments) comments = reading ? reading->get() : Result<std::vector<review::Comment>>(std::vector<review::Comment>{});
  };
  // The title's line first; a deque keeps each file's text in place while more are added.
  std::deque<std::string> pieces(1);
  std::size_t files = 0;
  FormatPool pool([&](FormatTask task, Releaser& releaser) {
    take_comments();
    if (*comments) print_file_diff(*task.out, ctx.repo, resolved, task.file, **comments);
    releaser.release(std::move(task.file));
  });
  diff::LoadParams params{ctx.repo, resolved.old_side, resolved.new_side, args.context, args.ignore_whitespace,
                          true, args.paths};
  params.split = true;
  // Files may arrive out of order: each is formatted into its place at once.
  VT_TRY(diff::load(params, [&](std::size_t position, diff::FileDiff f) {
    ++files;
    if (pieces.size() < position + 2) pieces.resize(position + 2);
    pool.push(FormatTask{std::move(f), &pieces[position + 1]});
  }));
  pool.finish();
  pieces.front() = fmt::format("# {}\n", title.get());
  take_comments();
  if (!*comments) {
    VT_TRY(write_out(pieces.front()));
    return fail(comments->error());
  }
  if (files == 0) pieces.emplace_back("(no changes)\n");
  VT_TRY(write_out_pieces(std::vector<std::string>(std::make_move_iterator(pieces.begin()),
                                                   std::make_move_iterator(pieces.end()))));
  return 0;
}

LogData read_log(const git::Repo& repo, const LogArgs& args, const std::optional<target::Target>& request) {
  // The refs for the decorations are listed while the target is resolved and
  // its commits are read. A walk for the records of the range the target
  // names starts at once; without one, a walk starts as soon as a range of
  // the target is known, beside the listing of the range's commits, and the
  // walk whose ends are the resolved range's is used.
  auto listed = std::async(std::launch::async, [&] { return git::list_refs(repo); });
  target::Target t = request ? *request : target_from_args(args.target_args);
  std::optional<EarlyWalk> named;
  if (auto range = named_range(t)) {
    std::vector<std::string> walk_args{"log", "-z", kRecordFormat, "--end-of-options", *range, "--"};
    try {
      named.emplace(EarlyWalk{{}, {}, std::async(std::launch::async, [&repo, a = std::move(walk_args)] {
                                return git::run_listing(repo, a);
                              }), true});
    } catch (const std::system_error&) {
      // no thread to spare: the range's ends are walked once they are known
    }
  }
  std::list<EarlyWalk> walks;
  auto on_range = [&](const std::string& from, const std::string& to) {
    if (named) return;
    auto walk_args = range_walk_args(from, to);
    if (!walk_args) return;
    try {
      walks.push_back(EarlyWalk{from, to, std::async(std::launch::async, [&repo, a = std::move(*walk_args)] {
                                  return git::run_listing(repo, a);
                                })});
    } catch (const std::system_error&) {
      // no thread to spare: the walk is made after the resolving
    }
  };
  LogData data{target::resolve(t, repo, std::nullopt, on_range), {}, {}};
  if (data.resolved) {
    std::optional<EarlyWalk> walk = std::move(named);
    for (auto& w : walks) {
      if (data.resolved->old_side.kind == diff::SideSource::Kind::Commit && w.old == data.resolved->old_side.id &&
          !data.resolved->commits.empty() && w.tip == data.resolved->commits.front())
        walk.emplace(std::move(w));
    }
    data.commits = commit_records(repo, *data.resolved, std::move(walk));
  }
  data.refs = listed.get();
  return data;
}

Result<int> log(const LogArgs& args, LogData data) {
  if (!data.resolved) return std::unexpected(std::move(data.resolved).error());
  git::RefListing no_refs;
  const git::RefListing& listing = data.refs ? *data.refs : no_refs;
  const auto& commits = data.commits.records;
  if (args.json) {
    std::vector<history::CommitRecord> records;
    records.reserve(commits.size());
    for (const auto& c : commits) records.push_back(c.owned());
    VT_TRY(print_json(log_json(records, listing)));
    return 0;
  }
  // Only the commits a ref points at have decorations to look up.
  std::unordered_set<std::string_view> decorated;
  for (const auto& b : listing.branches) decorated.insert(b.id);
  for (const auto& t : listing.tags) decorated.insert(t.id);
  std::vector<std::string> decorations(commits.size());
  std::size_t size = 0;
  for (std::size_t i = 0; i < commits.size(); ++i) {
    const auto& c = commits[i];
    if (decorated.contains(c.id)) decorations[i] = decorations_text(ref_decorations(listing, c.id));
    size += std::min<std::size_t>(c.id.size(), 10) + decorations[i].size() + c.subject.size() + c.author_name.size() + 5;
  }
  // Each line is written straight into the output: "<short id><decorations> <subject> (<author>)".
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < commits.size(); ++i) {
    const auto& c = commits[i];
    out.append(c.id.substr(0, 10));
    out.append(decorations[i]);
    out.push_back(' ');
    out.append(c.subject);
    out.append(" (");
    out.append(c.author_name);
    out.append(")\n");
  }
  VT_TRY(write_out(out));
  return 0;
}

Result<int> log(const Context& ctx, const LogArgs& args) { return log(args, read_log(ctx.repo, args, ctx.target)); }

Result<int> history(const Context& ctx, const HistoryArgs& args) {
  // A revision is never read by git as an option.
  if (args.rev) VT_TRY(git::check_not_option("--rev", *args.rev));
  std::string path = VT_TRY(normalize_path(ctx.repo.top, ctx.start, args.path));
  if (path.empty()) path = ".";
  history::HistoryOptions options;
  options.rev = args.rev;
  options.limit = args.limit;
  options.context = args.context;
  options.ignore_whitespace = args.ignore_whitespace;
  auto list = VT_TRY(history::file_history(ctx.repo, path, options));
  // At most this many commits: none for 0 (the library reads at least one).
  if (args.limit == 0) list = {};
  if (args.json) {
    VT_TRY(print_json(history_json(list.entries, args.patch)));
    return 0;
  }
  if (list.entries.empty()) {
    VT_TRY(write_out(fmt::format("(no commits change {})\n", diff::quote_path(path))));
    return 0;
  }
  std::string out =
      fmt::format("# History of {} ({})\n", diff::quote_path(path), plural(list.entries.size(), "commit"));
  for (const auto& e : list.entries) {
    out += fmt::format("\n{} {} ({}, {})\n", short_id(e.commit.id), e.commit.subject, e.commit.author_name,
                       e.commit.author_date);
    target::ResolvedTarget single = target::ResolvedTarget::for_history_commit(e.commit);
    for (const auto& f : e.files) {
      if (args.patch)
        print_file_diff(out, ctx.repo, single, f, {});
      else
        out += fmt::format("    +{} -{}  {}{}\n", f.additions, f.deletions, diff::quote_path(f.path()),
                           file_header_text(f));
    }
  }
  if (list.more) out += fmt::format("\n(stopped at {}; pass -n for more)\n", args.limit);
  VT_TRY(write_out(out));
  return 0;
}

}  // namespace cli
