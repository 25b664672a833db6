// vantrel inbox, wait and send: the feedback a person sends from the app.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "cli/commands/handlers.h"
#include "cli/json_output.h"
#include "cli/output.h"
#include "cli/records_json.h"
#include "cli/texts.h"
#include "feedback/acks.h"
#include "feedback/pending.h"
#include "feedback/token.h"
#include "feedback/waiting.h"
#include "feedback/waiting_marker.h"
#include "review/handoff.h"

namespace cli {

namespace {

// Prints the pending handoffs; the output is written (and flushed) whole
// before the caller acknowledges anything.
Result<void> print_pending(const Context& ctx, std::span<const review::Handoff> pending,
                           std::span<const review::Comment> comments, bool json) {
  if (json) return print_json(feedback_json(ctx.repo, pending, comments));
  std::string out;
  print_feedback(out, ctx.repo, pending, comments);
  return write_out(out);
}

// Whether standard output takes writes at all: a closed or refusing stream
// fails even an empty write, and a pipe whose reader has gone reports an
// error when polled. Asked before handoffs are taken from the other waiting
// agents: a handoff taken can't be given back.
Result<void> output_writable() {
  errno = 0;
  int err = 0;
  if (std::fflush(stdout) != 0 || ::write(STDOUT_FILENO, "", 0) < 0) {
    err = errno ? errno : EIO;
  } else {
    struct pollfd out {STDOUT_FILENO, POLLOUT, 0};
    if (::poll(&out, 1, 0) == 1 && (out.revents & (POLLERR | POLLNVAL)) != 0)
      err = (out.revents & POLLNVAL) != 0 ? EBADF : EPIPE;
  }
  if (err != 0) {
    std::clearerr(stdout);
    return fail(Error::from_errno(err).context("can't write to standard output"));
  }
  return {};
}

struct WatchedFile {
  std::filesystem::path path;
  std::uint64_t size = 0;
  std::optional<std::pair<std::int64_t, std::int64_t>> mtime;  // seconds and nanoseconds
  friend bool operator==(const WatchedFile&, const WatchedFile&) = default;
};

// The review log and the spool copies of every worktree, with their sizes and
// times: one file-information query per file.
std::vector<WatchedFile> snapshot(const Context& ctx) {
  std::vector<std::filesystem::path> paths{ctx.store.log_path};
  std::string name = ctx.store.file_name();
  for (const auto& dir : review::worktree_dirs(ctx.repo)) paths.push_back(review::spool_dir(dir) / name);
  std::vector<WatchedFile> files;
  files.reserve(paths.size());
  for (auto& p : paths) {
    WatchedFile w;
    w.path = std::move(p);
    struct stat st {};
    if (::stat(w.path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      w.size = static_cast<std::uint64_t>(st.st_size);
      w.mtime.emplace(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    }
    files.push_back(std::move(w));
  }
  return files;
}

}  // namespace

Result<int> inbox(const Context& ctx, const InboxArgs& args) {
  auto events = VT_TRY(ctx.store.load_events());
  auto pending = feedback::pending_handoffs(events);
  auto comments = VT_TRY(ctx.store.comments());
  // With --ack the handoffs are taken as `wait` takes them, before they are
  // printed: an agent waiting meanwhile may have them, and then this one
  // leaves them alone.
  std::optional<Error> ack_error;
  if (args.ack && !pending.empty()) {
    VT_TRY(output_writable());
    feedback::Taken taken =
        VT_TRY(feedback::take_handoffs(ctx.store, ctx.repo, std::move(pending), feedback::unique_token()));
    pending = std::move(taken.handoffs);
    ack_error = std::move(taken.ack_error);
    // Nothing taken for want of a write: say that, not that nothing waits.
    if (ack_error && pending.empty()) return std::unexpected(std::move(*ack_error));
  }
  if (args.json) {
    Json list = feedback_json(ctx.repo, pending, comments);
    if (pending.empty()) {
      auto threads = human_last_word_threads(ctx.store, comments);
      if (!threads.empty()) {
        Json entry = Json::object();
        entry["id"] = nullptr;
        entry["unsent"] = true;
        entry["note"] = nullptr;
        entry["threads"] = thread_events_json(threads, ctx.repo);
        list.push_back(std::move(entry));
      }
    }
    VT_TRY(print_json(list));
  } else if (!pending.empty()) {
    VT_TRY(print_pending(ctx, pending, comments, false));
  } else {
    std::string out;
    print_no_feedback(out, ctx.repo, ctx.store, comments);
    VT_TRY(write_out(out));
  }
  if (ack_error) return std::unexpected(std::move(*ack_error));
  return 0;
}

namespace {

// The marker file of the wait in progress, for the signal handler.
char g_marker_path[4096];

// The signals that stop a wait: an interrupt, a stop, a hang-up.
constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// While `wait` waits: an interrupt, a stop or a hang-up (Ctrl+C, an agent
// host ending the job, a closed terminal, a container being stopped) removes
// the waiting marker, then ends the process as the signal would have, so
// that nobody is told an agent has the feedback when none waits. (A kill
// that can't be caught still leaves the marker, which is taken for stale
// after a while.) A signal this process was started ignoring stays ignored.
class MarkerGoesOnSignals {
 public:
  explicit MarkerGoesOnSignals(const std::filesystem::path& marker) {
    const std::string& path = marker.native();
    if (path.size() >= sizeof g_marker_path) return;
    std::memcpy(g_marker_path, path.c_str(), path.size() + 1);
    struct sigaction on{};
    on.sa_handler = &MarkerGoesOnSignals::on_signal;
    sigemptyset(&on.sa_mask);
    for (std::size_t i = 0; i < std::size(STOP_SIGNALS); ++i) {
      if (::sigaction(STOP_SIGNALS[i], nullptr, &old_[i]) != 0 || old_[i].sa_handler == SIG_IGN) continue;
      if (::sigaction(STOP_SIGNALS[i], &on, nullptr) == 0) set_[i] = true;
    }
  }
  ~MarkerGoesOnSignals() {
    for (std::size_t i = 0; i < std::size(STOP_SIGNALS); ++i)
      if (set_[i]) ::sigaction(STOP_SIGNALS[i], &old_[i], nullptr);
    g_marker_path[0] = '\0';
  }
  MarkerGoesOnSignals(const MarkerGoesOnSignals&) = delete;
  MarkerGoesOnSignals& operator=(const MarkerGoesOnSignals&) = delete;

 private:
  static void on_signal(int sig) {
    if (g_marker_path[0] != '\0') ::unlink(g_marker_path);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    // The signal is held while this handler runs: let it in, which ends the process.
    sigset_t raised;
    sigemptyset(&raised);
    sigaddset(&raised, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &raised, nullptr);
    // Still here: this is the first process of a pid namespace (a container
    // without an init), to which the system delivers no signal that has no
    // handler, its own included. End with the status a shell gives a
    // process ended by that signal.
    ::_exit(128 + sig);
  }
  struct sigaction old_[std::size(STOP_SIGNALS)] = {};
  bool set_[std::size(STOP_SIGNALS)] = {};
};

}  // namespace

Result<int> wait(const Context& ctx, const WaitArgs& args) {
  std::uint64_t timeout = VT_TRY(parse_timeout(args.timeout));
  review::Waiting record;
  record.author = ctx.store.via ? ctx.store.via->client : std::string("agent");
  record.via = ctx.store.via;
  record.branch = ctx.store.branch;
  record.pid = static_cast<std::uint32_t>(::getpid());
  record.since = std::max<std::int64_t>(0, review::now_unix_seconds());
  // Those signals wait while the marker is written and the handlers are
  // set, so that one coming in between still takes the marker away.
  std::optional<feedback::WaitingMarker> marker;
  std::optional<MarkerGoesOnSignals> on_signals;
  {
    sigset_t held, before;
    sigemptyset(&held);
    for (int sig : STOP_SIGNALS) sigaddset(&held, sig);
    ::pthread_sigmask(SIG_BLOCK, &held, &before);
    auto written = feedback::write_waiting(ctx.repo, record);
    if (written) {
      marker.emplace(std::move(*written));
      on_signals.emplace(marker->path());
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (!written) return std::unexpected(std::move(written).error());
  }

  std::string line = fmt::format("Waiting for feedback on {} (Send to agent in Vantrel)\u2026\n", ctx.store.branch);
  std::fwrite(line.data(), 1, line.size(), stderr);

  // Other agents may wait on this review too; this token marks the acks
  // with which this one takes handoffs, so that each goes to one of them.
  const std::string claim = feedback::unique_token();
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  auto last_write = start;
  std::optional<std::vector<WatchedFile>> previous;
  while (true) {
    auto current = snapshot(ctx);
    if (!previous || *previous != current) {
      auto events = VT_TRY(ctx.store.load_events());
      auto pending = feedback::pending_handoffs(events);
      if (!pending.empty()) {
        auto comments = VT_TRY(ctx.store.comments());
        VT_TRY(output_writable());
        feedback::Taken taken = VT_TRY(feedback::take_handoffs(ctx.store, ctx.repo, std::move(pending), claim));
        if (!taken.handoffs.empty()) VT_TRY(print_pending(ctx, taken.handoffs, comments, args.json));
        if (taken.ack_error) return std::unexpected(std::move(*taken.ack_error));
        if (!taken.handoffs.empty()) return 0;
        // Another agent has them all: go on waiting for the next send.
      }
    }
    previous = std::move(current);
    auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(clock::now() - start).count();
    if (timeout != 0 && static_cast<std::uint64_t>(elapsed) >= timeout) {
      marker.reset();
      VT_TRY(write_out("No feedback yet. Run `vantrel wait` again to keep waiting.\n"));
      return 2;
    }
    if (clock::now() - last_write >= std::chrono::seconds(30)) {
      (void)feedback::refresh_waiting(*marker);
      last_write = clock::now();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

Result<int> send(const Context& ctx, const SendArgs& args) {
  auto events = VT_TRY(ctx.store.load_events());
  std::size_t count = feedback::pending_count(events);
  std::optional<std::string_view> note;
  if (args.note) note = *args.note;
  std::string id = VT_TRY(review::send_handoff(ctx.store, ctx.repo, note));
  auto waiting = feedback::waiting_agents(ctx.repo, ctx.store.branch);
  std::string closing = waiting.empty() ? std::string("no agent is waiting; tell yours to run `vantrel inbox`")
                                        : fmt::format("{} has it", waiting.front().author);
  VT_TRY(write_out(fmt::format("Sent {} ({}): {}.\n", plural(count, "thread"), id, closing)));
  return 0;
}

}  // namespace cli
