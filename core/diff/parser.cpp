#include "diff/parser.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "base/utf8.h"
#include "diff/binary.h"
#include "diff/header.h"
#include "git/line_reader.h"
#include "git/runner.h"

namespace diff {

using header_detail::next_word;
using header_detail::parse_u64;

namespace {

constexpr std::string_view kLfsVersionPrefix = "version https://git-lfs.github.com/spec/";
static_assert(kLfsVersionPrefix.size() == 40);

bool special_mode(const std::optional<std::string>& m) { return m && (*m == "120000" || *m == "160000"); }

// The most lines a hunk header can make room for in advance.
constexpr std::uint64_t kReserveLines = 1 << 20;

void saturating_inc(std::uint32_t& v) {
  if (v != std::numeric_limits<std::uint32_t>::max()) ++v;
}

void dec_not_below_zero(std::uint32_t& v) {
  if (v > 0) --v;
}

// The Git LFS pointer test of finish_file.
void apply_lfs_rule(FileDiff& f) {
  bool version = false;
  std::optional<std::uint64_t> old_size, new_size;
  for (const Hunk& h : f.hunks) {
    for (const DiffLine& l : h.lines) {
      const std::string_view t = l.text;
      if (t.starts_with(kLfsVersionPrefix)) {
        version = true;
      } else if (t.starts_with("size ")) {
        const auto n = parse_u64(utf8::trim(t.substr(5)), std::numeric_limits<std::uint64_t>::max());
        if (!n) return;
        if (l.kind != LineKind::add) old_size = n;
        if (l.kind != LineKind::del) new_size = n;
      } else if (t.size() >= 11 && t.starts_with("oid sha256:")) {
      } else if (t.starts_with("ext-")) {
      } else {
        return;
      }
    }
  }
  if (!version) return;
  f.lfs = true;
  f.old_size = old_size;
  f.new_size = new_size;
  f.hunks.clear();
  f.additions = 0;
  f.deletions = 0;
}

// Whether a header line carries a path: "--- ", "+++ ", "rename from/to ",
// "copy from/to ".
bool names_path(std::string_view line) {
  for (std::string_view p : {"--- ", "+++ ", "rename from ", "rename to ", "copy from ", "copy to "})
    if (line.starts_with(p)) return true;
  return false;
}

}  // namespace

FileDiff finish_file(FileDiff f) {
  settle_paths(f);
  // A too-large file had hunks too (they were dropped for their size).
  if (f.status == FileStatus::mode_changed && (!f.hunks.empty() || f.too_large)) f.status = FileStatus::modified;
  if (special_mode(f.old_mode) || special_mode(f.new_mode)) return f;
  static const std::string empty;
  f.file_type = file_type_by_extension(f.new_path ? *f.new_path : f.old_path ? *f.old_path : empty);
  apply_lfs_rule(f);
  return f;
}

// ---- Parser ----------------------------------------------------------------

void Parser::finish() {
  rem_old_ = rem_new_ = 0;
  if (!cur_) return;
  FileDiff f = std::move(*cur_);
  cur_.reset();
  text_bytes_ = 0;
  on_file_(finish_file(std::move(f)));
}

void Parser::start_file(std::string_view rest) {
  finish();
  cur_.emplace();
  if (auto paths = parse_diff_git_line(rest)) {
    cur_->old_path = std::move(paths->first);
    cur_->new_path = std::move(paths->second);
  } else {
    cur_->old_path = std::string();
    cur_->new_path = std::string();
  }
}

void Parser::make_too_large() {
  FileDiff& f = *cur_;
  f.too_large = true;
  f.hunks.clear();
  f.hunks.shrink_to_fit();
  text_bytes_ = 0;
}

void Parser::add_line(LineKind kind, std::optional<std::uint32_t> old_no, std::optional<std::uint32_t> new_no,
                      std::string_view content) {
  FileDiff& f = *cur_;
  if (kind == LineKind::add) saturating_inc(f.additions);
  if (kind == LineKind::del) saturating_inc(f.deletions);
  if (f.too_large) return;
  if (decode_line_into(content, scratch_)) f.non_utf8 = true;
  text_bytes_ += scratch_.size();
  if (text_bytes_ > max_text_bytes_) {
    make_too_large();
    return;
  }
  DiffLine& l = f.hunks.back().lines.emplace_back();
  l.kind = kind;
  l.old_no = old_no;
  l.new_no = new_no;
  l.text.assign(scratch_);
}

void Parser::hunk_line(std::string_view raw) {
  const char marker = raw.empty() ? ' ' : raw[0];
  const std::string_view content = raw.empty() ? raw : raw.substr(1);
  switch (marker) {
    case '+':
      add_line(LineKind::add, std::nullopt, next_new_, content);
      ++next_new_;
      dec_not_below_zero(rem_new_);
      break;
    case '-':
      add_line(LineKind::del, next_old_, std::nullopt, content);
      ++next_old_;
      dec_not_below_zero(rem_old_);
      break;
    case '\\':
      if (!cur_->too_large && !cur_->hunks.back().lines.empty()) cur_->hunks.back().lines.back().no_newline = true;
      break;
    default:
      add_line(LineKind::context, next_old_, next_new_, content);
      ++next_old_;
      ++next_new_;
      dec_not_below_zero(rem_old_);
      dec_not_below_zero(rem_new_);
      break;
  }
  if (rem_old_ == 0 && rem_new_ == 0 && !cur_->too_large && !cur_->hunks.empty()) {
    // Context lines count on both sides, so the room made for the hunk can be
    // up to twice its lines: give back a large excess.
    auto& lines = cur_->hunks.back().lines;
    if (lines.capacity() > 4096 && lines.capacity() - lines.size() > lines.size() / 2) lines.shrink_to_fit();
  }
}

void Parser::header_line(std::string_view t) {
  FileDiff& f = *cur_;
  auto rest_of = [&](std::string_view prefix, std::string_view& rest) {
    if (!t.starts_with(prefix)) return false;
    rest = t.substr(prefix.size());
    return true;
  };
  std::string_view rest;
  if (rest_of("@@ ", rest)) {
    auto h = parse_hunk_header(rest);
    if (!h) return;
    next_old_ = h->old_count == 0 ? h->old_start + 1 : h->old_start;
    next_new_ = h->new_count == 0 ? h->new_start + 1 : h->new_start;
    rem_old_ = h->old_count;
    rem_new_ = h->new_count;
    if (f.too_large) return;
    Hunk& hk = f.hunks.emplace_back();
    hk.old_start = h->old_start;
    hk.old_count = h->old_count;
    hk.new_start = h->new_start;
    hk.new_count = h->new_count;
    hk.section = std::move(h->section);
    // The header tells how many lines follow: room for them at once saves
    // growing the list line by line (bounded, as the header may be wrong).
    hk.lines.reserve(std::min<std::uint64_t>(std::uint64_t{h->old_count} + h->new_count, kReserveLines));
    text_bytes_ += hk.section.size();
    if (text_bytes_ > max_text_bytes_) make_too_large();
    return;
  }
  if (t.size() <= 3) return;
  if (rest_of("--- ", rest)) {
    f.old_path = parse_header_path(rest, "a/");
  } else if (rest_of("+++ ", rest)) {
    f.new_path = parse_header_path(rest, "b/");
  } else if (rest_of("new file mode ", rest)) {
    f.status = FileStatus::added;
    f.old_path.reset();
    f.new_mode = std::string(rest);
  } else if (rest_of("deleted file mode ", rest)) {
    f.status = FileStatus::deleted;
    f.new_path.reset();
    f.old_mode = std::string(rest);
  } else if (rest_of("old mode ", rest)) {
    f.old_mode = std::string(rest);
    if (f.status == FileStatus::modified) f.status = FileStatus::mode_changed;
  } else if (rest_of("new mode ", rest)) {
    f.new_mode = std::string(rest);
  } else if (rest_of("rename from ", rest)) {
    f.status = FileStatus::renamed;
    f.old_path = unquote_path_bytes(rest);
  } else if (rest_of("rename to ", rest)) {
    f.status = FileStatus::renamed;
    f.new_path = unquote_path_bytes(rest);
  } else if (rest_of("copy from ", rest)) {
    f.status = FileStatus::copied;
    f.old_path = unquote_path_bytes(rest);
  } else if (rest_of("copy to ", rest)) {
    f.status = FileStatus::copied;
    f.new_path = unquote_path_bytes(rest);
  } else if (rest_of("index ", rest)) {
    const std::string_view ids = next_word(rest);
    if (auto parts = split_dotdot(ids)) {
      f.old_oid = parse_oid(parts->first);
      f.new_oid = parse_oid(parts->second);
    }
    const std::string_view mode = next_word(rest);
    if (!mode.empty()) {
      if (!f.old_mode) f.old_mode = std::string(mode);
      if (!f.new_mode) f.new_mode = std::string(mode);
    }
  } else if (rest_of("similarity index ", rest)) {
    while (!rest.empty() && rest.back() == '%') rest.remove_suffix(1);
    const auto n = parse_u64(rest, 255);
    f.similarity = n ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(*n)) : std::nullopt;
  } else if (t.starts_with("Binary files ") || t.starts_with("GIT binary patch")) {
    f.binary = true;
  }
}

void Parser::line(std::string_view raw) {
  if (cur_ && (rem_old_ > 0 || rem_new_ > 0)) {
    hunk_line(raw);
    return;
  }
  if (raw.size() >= 2 && raw[0] == '\\' && raw[1] == ' ') {
    if (cur_ && !cur_->too_large && !cur_->hunks.empty() && !cur_->hunks.back().lines.empty())
      cur_->hunks.back().lines.back().no_newline = true;
    return;
  }
  // The lines that name a path keep its bytes (finish_file settles them);
  // other header lines are read as text with invalid bytes replaced.
  if (raw.starts_with("diff --git ")) {
    start_file(raw.substr(11));
    return;
  }
  if (!cur_) return;
  if (utf8::valid(raw) || names_path(raw)) {
    header_line(raw);
    return;
  }
  header_line(utf8::lossy(raw));
}

void Parser::feed_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t nl = bytes.find('\n');
    if (nl == std::string_view::npos) {
      line(bytes);
      break;
    }
    line(bytes.substr(0, nl));
    bytes.remove_prefix(nl + 1);
  }
  finish();
}

std::vector<FileDiff> parse_all(std::string_view bytes) {
  std::vector<FileDiff> files;
  Parser p([&](FileDiff f) { files.push_back(std::move(f)); });
  p.feed_all(bytes);
  return files;
}

// ---- Routing ---------------------------------------------------------------

std::size_t PathPairHash::operator()(const PathPair& p) const noexcept {
  auto part = [](const std::optional<std::string>& s) -> std::size_t {
    return s ? std::hash<std::string>{}(*s) : 0x9e3779b97f4a7c15ull;
  };
  const std::size_t a = part(p.first);
  return a ^ (part(p.second) + 0x9e3779b97f4a7c15ull + (a << 6) + (a >> 2));
}

void Router::route(FileDiff file) {
  if (!seen_.emplace(file.old_path, file.new_path).second) return;
  place(counter_++, std::move(file));
}

void Router::route_at(std::size_t position, FileDiff file) {
  if (!seen_.emplace(file.old_path, file.new_path).second) return;
  place(position, std::move(file));
}

void Router::place(std::size_t pos, FileDiff file) {
  const bool recheck = !file.binary && !file.lfs && !file.hunks.empty() && file.file_type &&
                       file.file_type->kind != FileKind::svg;
  if (recheck) {
    recheck_.emplace_back(pos, std::move(file));
    held(recheck_.back().second);
    return;
  }
  const bool untyped = file.binary && !file.file_type && !special_mode(file.old_mode) && !special_mode(file.new_mode);
  if (untyped) {
    types_.emplace_back(pos, std::move(file));
    held(types_.back().second);
    return;
  }
  consumer_(pos, std::move(file));
}

void Router::held(const FileDiff& file) {
  for (const Hunk& h : file.hunks) held_lines_ += h.lines.size();
  ++held_lines_;  // a file without lines counts too
  if (early_ && held_lines_ >= early_->max_lines) finish(*early_->repo, early_->new_is_worktree, early_->textconv);
}

void Router::finish_every(const git::Repo& repo, bool new_is_worktree, bool textconv, std::size_t max_lines) {
  early_ = Early{&repo, new_is_worktree, textconv, max_lines};
}

void Router::finish(const git::Repo& repo, bool new_is_worktree, bool textconv) {
  held_lines_ = 0;
  auto recheck = std::move(recheck_);
  auto types = std::move(types_);
  recheck_.clear();
  types_.clear();
  if (!recheck.empty()) {
    std::vector<FileDiff*> refs;
    refs.reserve(recheck.size());
    for (auto& [pos, f] : recheck) refs.push_back(&f);
    const std::vector<bool> binary = classify_binary_files(repo, new_is_worktree, refs, textconv);
    for (std::size_t i = 0; i < recheck.size(); ++i) {
      if (i < binary.size() && binary[i]) make_binary(recheck[i].second);
      consumer_(recheck[i].first, std::move(recheck[i].second));
    }
  }
  if (!types.empty()) {
    classify_binary_file(repo, new_is_worktree, types);
    for (auto& [pos, f] : types) consumer_(pos, std::move(f));
  }
}

bool file_complete(const FileDiff& f) {
  if (f.binary) return true;
  if (f.hunks.empty()) return false;
  for (const Hunk& h : f.hunks) {
    std::uint64_t old_lines = 0, new_lines = 0;
    for (const DiffLine& l : h.lines) {
      if (l.kind != LineKind::add) ++old_lines;
      if (l.kind != LineKind::del) ++new_lines;
    }
    if (old_lines != h.old_count || new_lines != h.new_count) return false;
  }
  return true;
}

// ---- Stream ----------------------------------------------------------------

namespace detail {

Result<void> parse_fd(int fd, Parser& parser) {
  std::optional<Error> read_error = git::read_lines(fd, [&parser](std::string_view line) { parser.line(line); });
  parser.finish();
  if (read_error) {
    // Keep git from blocking on a full pipe: read and drop whatever is left.
    git::discard_rest(fd);
    return std::unexpected(std::move(*read_error));
  }
  return {};
}

}  // namespace detail

// The diff lines set aside for classification before they are classified and handed on.
constexpr std::size_t kHeldLines = 150'000;

namespace {
// A stopped git is asked to end (SIGTERM), never killed outright: git then
// removes the lock files it holds (a diff of the work tree may be refreshing
// the index when it is stopped) before it ends.
void terminate(const platform::Child& child) {
  if (child.pid() > 0) ::kill(child.pid(), SIGTERM);
}
}  // namespace

void StopSignal::stop() {
  std::lock_guard guard(lock_);
  stopped_ = true;
  if (child_) terminate(*child_);
}

bool StopSignal::stopped() const {
  std::lock_guard guard(lock_);
  return stopped_;
}

bool StopSignal::attach(platform::Child& child) {
  std::lock_guard guard(lock_);
  if (stopped_) {
    terminate(child);
    return false;
  }
  child_ = &child;
  return true;
}

void StopSignal::detach() {
  std::lock_guard guard(lock_);
  child_ = nullptr;
}

namespace {

// One run of git's diff, parsed while git writes. `on_file` gets each
// finished file and answers whether to go on; when it says no, git is asked
// to end, nothing more is handed on and the run counts as a success.
Result<void> run_parsed(const git::Repo& repo, const std::vector<std::string>& args, StopSignal* stop,
                        const std::function<bool(FileDiff)>& on_file, const std::function<void()>& on_end,
                        bool& ended_early, std::optional<FileDiff>& held, StreamHook* listing = nullptr) {
  platform::Command cmd = git::command(repo);
  for (const std::string& a : args) cmd.args.push_back(a);
  cmd.out = platform::Stdio::Piped;
  cmd.err = platform::Stdio::Piped;
  auto child = platform::spawn(cmd);
  if (!child) return std::unexpected(std::move(child).error().context("failed to run git"));
  if (!child->out.valid()) return fail("no stdout");
  if (!child->err.valid()) return fail("no stderr");
  // A roomier pipe lets git run ahead while a file is being handed on, instead
  // of stalling on every full 64 KiB (best effort: the size is capped by the system).
  (void)::fcntl(child->out.get(), F_SETPIPE_SZ, 1 << 20);
  if (stop) stop->attach(*child);  // a stopped signal kills it at once: its output ends

  // Git's standard error is collected on its own thread so that git never
  // blocks on it while the diff is read.
  std::string stderr_bytes;
  std::thread drain([&stderr_bytes, fd = std::move(child->err)]() mutable { stderr_bytes = git::drain_pipe(std::move(fd)); });

  // Each file is held until the next one starts: only then is it known to be
  // whole, should git fail halfway through it.
  Parser parser([&](FileDiff f) {
    if (ended_early) return;
    if (held) {
      if (!on_file(std::move(*held))) {
        held.reset();
        ended_early = true;
        terminate(*child);
        return;
      }
    }
    held = std::move(f);
  });
  // Once the run has ended early, what git still writes (up to a full pipe)
  // is read and dropped unparsed. With a listing, its lines all start with
  // ':'; the first other line (the blank one before the patches, or a
  // header) ends it.
  bool in_listing = listing && listing->reads_listing();
  auto end_listing = [&] {
    if (std::exchange(in_listing, false)) listing->listed();
  };
  std::optional<Error> read_error = git::read_lines(child->out.get(), [&](std::string_view line) {
    if (ended_early) return;
    if (in_listing) {
      if (!line.empty() && line.front() == ':') {
        listing->listing_line(line);
        return;
      }
      end_listing();
    }
    parser.line(line);
  });
  end_listing();
  parser.finish();
  Result<void> read;
  if (read_error) {
    // Keep git from blocking on a full pipe: read and drop whatever is left.
    git::discard_rest(child->out.get());
    read = std::unexpected(std::move(*read_error));
  }
  if (on_end) on_end();
  child->out.close();
  if (stop) stop->detach();
  auto status = child->wait();
  drain.join();

  if (ended_early) return {};
  if (!status) return std::unexpected(std::move(status).error());
  if (!status->success()) return std::unexpected(git::git_error(args, stderr_bytes));
  return read;
}

}  // namespace

Result<void> parse_run(const git::Repo& repo, const std::vector<std::string>& args, StopSignal* stop,
                       const std::function<void(FileDiff)>& on_file) {
  bool ended_early = false;
  std::optional<FileDiff> held;
  Result<void> outcome = run_parsed(
      repo, args, stop,
      [&](FileDiff f) {
        on_file(std::move(f));
        return true;
      },
      nullptr, ended_early, held);
  if (outcome && held) on_file(std::move(*held));
  return outcome;
}

Result<void> stream(const git::Repo& repo, bool new_is_worktree, const std::vector<std::string>& args, bool textconv,
                    SeenSet& seen, std::size_t& counter, const Consumer& consumer, StopSignal* stop, StreamHook* hook) {
  Router router(seen, counter, consumer);
  router.finish_every(repo, new_is_worktree, textconv, kHeldLines);
  bool ended_early = false;
  std::optional<FileDiff> held;
  Result<void> outcome = run_parsed(
      repo, args, stop,
      [&](FileDiff f) {
        if (hook && !hook->take(f)) return false;
        router.route(std::move(f));
        if (hook) hook->between(router);
        return true;
      },
      [hook] {
        if (hook) hook->close();
      },
      ended_early, held, hook);
  if (held && (outcome || file_complete(*held)) && (!hook || hook->take(*held))) router.route(std::move(*held));
  if (hook && outcome) hook->finish(router);
  router.finish(repo, new_is_worktree, textconv);
  return outcome;
}

}  // namespace diff
