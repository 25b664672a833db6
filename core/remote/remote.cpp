/*
 * Runs git's fetch, pull and push as child processes, one at a time per repository within this
 * process, and turns their output into progress texts, results and typed errors. Each operation
 * first takes the mutex its common directory maps to and holds it until it returns. The child's
 * stderr goes from a reader thread through a channel to the calling thread, which reports
 * progress, gathers the remaining lines and checks for cancellation and the time limit. A failed
 * run's text is matched against known phrases to choose the error kind. Configuration is read
 * without the lock.
 */
#include "remote/remote.h"

#include <array>
#include <limits>
#include <map>
#include <thread>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include "base/utf8.h"
#include "git/errors.h"
#include "git/operation.h"
#include "git/refs.h"
#include "git/runner.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace remote {

namespace {

// The wake-up interval of both waiting loops, for the lock and for git's output; it bounds how
// late a cancel is noticed while nothing arrives.
constexpr std::chrono::milliseconds kPoll{50};
// Five minutes, applied only to runs with options.background set.
constexpr std::chrono::milliseconds kBackgroundLimit{300'000};
// How long a stopped git has to clean up (its lock files) before it is killed.
constexpr std::chrono::milliseconds kStopGrace{500};

// is_progress_line matches these as prefixes, progress_text as the whole text before the colon.
constexpr std::array<std::string_view, 7> kPhases = {
    "Enumerating objects", "Counting objects", "Compressing objects", "Receiving objects",
    "Resolving deltas",    "Writing objects",  "Updating files",
};

// A line without a leading "remote: " and white space.
std::string_view strip_remote_prefix(std::string_view line) {
  if (line.size() >= 8 && line.substr(0, 8) == "remote: ") line.remove_prefix(8);
  return utf8::trim_start(line);
}

// Lower case for the phrase search. Every phrase is ASCII, so only characters
// whose lower case is ASCII matter: the ASCII letters, the Kelvin sign (k) and
// the capital I with dot above (i and a combining dot).
std::string lower_for_search(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    char32_t cp;
    std::size_t bad;
    std::size_t n = utf8::decode(s, pos, cp, bad);
    // A return of 0 marks malformed bytes; they are copied unchanged, so broken output can still
    // be searched.
    if (n == 0) {
      out.append(s.substr(pos, bad));
      pos += bad;
      continue;
    }
    if (cp >= 'A' && cp <= 'Z') {
      out += static_cast<char>(cp - 'A' + 'a');
    } else if (cp == 0x212A) {
      out += 'k';
    } else if (cp == 0x0130) {
      out += "i\xCC\x87";
    } else {
      out.append(s.substr(pos, n));
    }
    pos += n;
  }
  return out;
}

NetworkError net_error(std::string message, NetworkErrorKind kind) { return NetworkError{std::move(message), kind}; }

bool is_set(const SyncOptions& options) { return options.cancel && options.cancel->load(); }

// Spells a path from its components, so "/a//b/" and "/a/b" both give "/a/b". Links and ".." are
// not resolved, so such spellings get separate locks.
std::string registry_key(const fs::path& p) {
  std::string key;
  for (const auto& part : p) {
    const std::string s = part.string();
    if (s.empty()) continue;
    if (!key.empty() && key != "/") key += '/';
    key += s;
  }
  return key;
}

}  // namespace

// ---- Locks ------------------------------------------------------------------

std::shared_ptr<std::mutex> repo_lock(const fs::path& common_dir) {
  // The registry is shared by all threads, hence its own mutex. Entries are never removed, so one
  // key yields the same mutex for the life of the process.
  static std::mutex registry_mutex;
  static std::map<std::string, std::shared_ptr<std::mutex>> registry;
  std::lock_guard guard(registry_mutex);
  auto& slot = registry[registry_key(common_dir)];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

// A background run gives up at once with Busy when the mutex is taken; any other run polls until
// it gets the mutex or is canceled. The returned HeldLock carries the shared pointer along with
// the lock, so the mutex can't go away while locked.
NetResult<HeldLock> lock_repo(std::shared_ptr<std::mutex> mutex, const SyncOptions& options,
                              const SyncProgress& progress) {
  std::unique_lock<std::mutex> lock(*mutex, std::try_to_lock);
  if (lock.owns_lock()) return HeldLock{std::move(mutex), std::move(lock)};
  if (options.background)
    return std::unexpected(net_error("Another fetch, pull or push is running", NetworkErrorKind::Busy));
  if (is_set(options)) return std::unexpected(net_error("Canceled", NetworkErrorKind::Canceled));
  if (progress) progress("Waiting for another fetch to finish");
  for (;;) {
    // Sleeping and trying again, rather than blocking in lock(), leaves room to look at the cancel
    // flag.
    std::this_thread::sleep_for(kPoll);
    if (lock.try_lock()) return HeldLock{std::move(mutex), std::move(lock)};
    if (is_set(options)) return std::unexpected(net_error("Canceled", NetworkErrorKind::Canceled));
  }
}

// ---- Progress -----------------------------------------------------------------

bool is_progress_line(std::string_view line) {
  line = strip_remote_prefix(line);
  for (auto phase : kPhases) {
    if (line.starts_with(phase)) return true;
  }
  // These summary lines are kept out of the error text too, though progress_text makes nothing of
  // them.
  return line.starts_with("Total ") || line.starts_with("Delta compression");
}

namespace detail {

// Turns "remote: Counting objects:  45% (9/20)" into "Counting objects 45%": the prefix goes, the
// colon ends the phase, and the number is what stands before the percent sign. An unknown phase or
// unreadable number gives nothing.
std::optional<std::string> progress_text(std::string_view line) {
  line = strip_remote_prefix(line);
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view phase = line.substr(0, colon);
  bool known = false;
  for (auto p : kPhases) known = known || phase == p;
  if (!known) return std::nullopt;
  std::string_view rest = utf8::trim_start(line.substr(colon + 1));
  auto pct = rest.find('%');
  if (pct != std::string_view::npos) rest = rest.substr(0, pct);
  auto number = git::textio::read_u64(utf8::trim(rest));
  if (!number || *number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return std::string(phase) + " " + std::to_string(*number) + "%";
}

// Pieces may break anywhere, so bytes wait in pending_ until a line ends; decoding only whole
// lines keeps a UTF-8 character split between two reads intact.
void StderrLines::feed(std::string_view piece, const SyncProgress& progress) {
  std::vector<std::string> ended;
  for (char c : piece) {
    if (c != '\r' && c != '\n') {
      pending_ += c;
      continue;
    }
    std::string line = utf8::lossy(pending_);
    pending_.clear();
    // A carriage return ends a line that git will draw over, so it can only serve as progress;
    // lines ended by a newline are kept for the final text unless they are progress.
    if (c == '\n' && !is_progress_line(line)) kept_.push_back(line);
    ended.push_back(std::move(line));
  }
  for (const auto& line : ended) {
    if (auto text = progress_text(line); text && progress) progress(*text);
  }
}

// Takes in a last line that had no line end, then joins the kept lines without a trailing newline.
// Both buffers are emptied, so a second call gives an empty string.
std::string StderrLines::finish() {
  if (!pending_.empty()) {
    std::string line = utf8::lossy(pending_);
    pending_.clear();
    if (!is_progress_line(line)) kept_.push_back(std::move(line));
  }
  std::string out;
  for (std::size_t i = 0; i < kept_.size(); ++i) {
    if (i) out += '\n';
    out += kept_[i];
  }
  kept_.clear();
  return out;
}

// Collects web links from the server's messages, in order of first appearance and without repeats.
// Only a word that begins with the scheme counts, so a link in brackets is passed over.
std::vector<std::string> push_links(std::string_view text) {
  std::vector<std::string> links;
  for (std::string_view line : git::textio::split_lines(text)) {
    if (!line.starts_with("remote:")) continue;
    for (auto word : utf8::split_white_space(line.substr(7))) {
      if (!word.starts_with("http://") && !word.starts_with("https://")) continue;
      std::string link(word);
      bool seen = false;
      for (const auto& l : links) seen = seen || l == link;
      if (!seen) links.push_back(std::move(link));
    }
  }
  return links;
}

}  // namespace detail

void read_progress(int fd, channel::Sender<std::string> sender) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal can interrupt the read without the pipe having ended, so it is tried again; end of
    // file and other errors finish the reader.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    // A failed send means nobody receives any more, which is how a stopped run releases this
    // thread.
    if (!sender.send(std::string(buf, static_cast<std::size_t>(n)))) return;
  }
}

// ---- Running git ----------------------------------------------------------------

namespace detail {

// Runs git to its end, or until it is canceled or, in the background, exceeds the limit. A nonzero
// exit is not an error here: it comes back as output with success false, for the caller to
// classify. Errors are kept for a git that couldn't start, was stopped or couldn't be waited for.
NetResult<NetworkOutput> run_network_limited(const git::Repo& repo, const std::vector<std::string>& args,
                                             const SyncOptions& options, const SyncProgress& progress,
                                             std::chrono::milliseconds limit) {
  platform::Command cmd = git::command(repo);
  for (const auto& a : args) cmd.arg(a);
  // Without this git could ask for a user name on the terminal and wait for an answer; now it
  // fails instead. The editor "true" exits at once, so a merge message is accepted as prepared.
  cmd.set_env("GIT_TERMINAL_PROMPT", "0");
  cmd.set_env("GIT_EDITOR", "true");
  if (options.background) {
    // A background run must not open sign-in or passphrase dialogs, while a run the user started
    // may.
    cmd.set_env("GCM_INTERACTIVE", "never");
    cmd.set_env("SSH_ASKPASS_REQUIRE", "never");
  }
  cmd.out = platform::Stdio::Piped;
  cmd.err = platform::Stdio::Piped;
  // Its own process group, so ending git also ends the helpers it started
  // (transports, credential helpers), which would otherwise hold the pipes;
  // the group ends with this process too, however that ends.
  cmd.new_process_group = true;
  cmd.end_with_parent = true;

  auto started = platform::spawn(cmd);
  if (!started) {
    return std::unexpected(net_error("failed to run git: " + started.error().to_string(), NetworkErrorKind::Other));
  }
  platform::Child child = std::move(*started);

  // Both pipes are read at the same time, because git would block on a full stdout pipe if only
  // stderr were drained. The buffer is shared so that it outlives this call if the thread is
  // detached below.
  auto out_buf = std::make_shared<std::string>();
  std::thread out_reader(
      [fd = std::move(child.out), out_buf]() mutable { *out_buf = git::drain_pipe(std::move(fd)); });
  auto [tx, rx_value] = channel::make<std::string>();
  // The thread owns the descriptor and the only sender; when stderr ends, the sender goes with it
  // and the loop below sees Disconnected.
  std::thread err_reader([fd = std::move(child.err), tx = std::move(tx)]() mutable {
    read_progress(fd.get(), std::move(tx));
  });
  // Held by pointer so that the receiver can be destroyed before the reader is joined.
  auto rx = std::make_unique<channel::Receiver<std::string>>(std::move(rx_value));

  const auto start = std::chrono::steady_clock::now();
  StderrLines lines;
  bool stopped = false, exceeded = false;
  for (;;) {
    std::string piece;
    auto status = rx->recv_timeout(kPoll, piece);
    if (status == channel::RecvStatus::Ok) lines.feed(piece, progress);
    if (status == channel::RecvStatus::Disconnected) break;
    const bool canceled = is_set(options);
    // Checked after each piece as well as after a quiet interval, so a git that keeps writing can
    // still be stopped.
    exceeded = options.background && std::chrono::steady_clock::now() - start > limit;
    if (canceled || exceeded) {
      stopped = true;
      break;
    }
  }

  if (stopped) {
    (void)child.terminate(kStopGrace);
    // Order matters: git is ended first so that the pipes close, and the receiver is dropped
    // before the join so that the reader can't go on sending to it.
    rx.reset();
    err_reader.join();
    out_reader.join();
    // If the limit passed and a cancel came in the same round, Timeout is reported.
    if (exceeded) return std::unexpected(net_error("The remote didn't answer in time", NetworkErrorKind::Timeout));
    return std::unexpected(net_error("Canceled", NetworkErrorKind::Canceled));
  }

  auto exit = child.wait();
  if (!exit) {
    // With git's state unknown the pipes may stay open, so joining could block for ever; the
    // threads are let go instead.
    err_reader.detach();
    out_reader.detach();
    return std::unexpected(net_error("git didn't finish: " + exit.error().to_string(), NetworkErrorKind::Other));
  }
  err_reader.join();
  // out_buf may be read only after this join, since the thread writes it until then.
  out_reader.join();
  NetworkOutput output;
  output.stdout_text = utf8::lossy(*out_buf);
  output.stderr_text = lines.finish();
  output.success = exit->success();
  return output;
}

}  // namespace detail

NetResult<NetworkOutput> run_network(const git::Repo& repo, const std::vector<std::string>& args,
                                     const SyncOptions& options, const SyncProgress& progress) {
  return detail::run_network_limited(repo, args, options, progress, kBackgroundLimit);
}

// Picks the kind from the first table with a phrase found in the output: "(non-fast-forward)"
// gives Rejected, but Auth wins if one of its phrases occurs too. No match gives Other. The
// phrases must stay lower case, because the searched text is lowered; the message keeps its own
// spelling.
NetworkError classify_error(const NetworkOutput& output) {
  static const std::vector<std::pair<NetworkErrorKind, std::vector<std::string_view>>> tables = {
      {NetworkErrorKind::Auth,
       {"authentication failed", "could not read username", "could not read password", "terminal prompts disabled",
        "permission denied (publickey", "host key verification failed", "invalid username or password",
        "http basic: access denied", "returned error: 401", "returned error: 403"}},
      {NetworkErrorKind::Rejected, {"(fetch first)", "(non-fast-forward)"}},
      {NetworkErrorKind::Diverged, {"reconcile divergent branches", "not possible to fast-forward"}},
      {NetworkErrorKind::LocalChanges,
       {"would be overwritten by merge", "cannot pull with rebase", "cannot rebase: you have unstaged changes",
        "please commit or stash them"}},
  };
  NetworkError err;
  err.message = git::error_text(output.stderr_text, output.stdout_text);
  err.kind = NetworkErrorKind::Other;
  const std::string search = lower_for_search(output.stderr_text + "\n" + output.stdout_text);
  for (const auto& [kind, phrases] : tables) {
    for (auto phrase : phrases) {
      if (search.find(phrase) != std::string::npos) {
        err.kind = kind;
        return err;
      }
    }
  }
  return err;
}

// ---- The three operations -----------------------------------------------------------

NetResult<void> fetch(const git::Repo& repo, const SyncOptions& options, const SyncProgress& progress) {
  // Held until the function returns, so git runs entirely under the lock. The common directory is
  // the key because linked worktrees share it, along with the refs a fetch changes.
  auto held = lock_repo(repo_lock(repo.common_dir), options, progress);
  if (!held) return std::unexpected(std::move(held).error());
  auto out = run_network(repo, {"fetch", "--all", "--progress"}, options, progress);
  if (!out) return std::unexpected(std::move(out).error());
  if (out->success) return {};
  return std::unexpected(classify_error(*out));
}

NetResult<std::uint64_t> pull(const git::Repo& repo, PullMode mode, const SyncOptions& options,
                              const SyncProgress& progress) {
  auto held = lock_repo(repo_lock(repo.common_dir), options, progress);
  if (!held) return std::unexpected(std::move(held).error());
  // Read before git moves HEAD, as the count below starts from the old commit. A branch without
  // commits has none, which is not an error.
  auto resolved_head = git::resolve_commit(repo, "HEAD");
  const std::optional<std::string> old_head =
      resolved_head ? std::optional<std::string>(std::move(*resolved_head)) : std::nullopt;
  // An operation already in progress makes git refuse the pull; only one that
  // the pull itself left behind is a conflict of this pull.
  const auto operation_before = git::operation_kind(repo);

  std::vector<std::string> args = {"pull", "--progress"};
  switch (mode) {
    // No flag is added, so the user's git configuration decides between merge and rebase.
    case PullMode::Default:
      break;
    case PullMode::Rebase:
      args.push_back("--rebase");
      break;
    default:
      // Both flags are given so that pull.rebase or pull.ff in the configuration can't change a
      // requested merge.
      args.push_back("--no-rebase");
      args.push_back("--ff");
      break;
  }
  // A pull is stopped like a fetch: a remote that never answers would hold
  // the repository's lock (and every other fetch and push of it) for ever.
  auto out = run_network(repo, args, options, progress);
  if (!out) return std::unexpected(std::move(out).error());

  if (out->success) {
    if (!old_head) return std::uint64_t{0};
    // Counts the upstream commits the old HEAD lacked: with HEAD at A and upstream at A-B-C the
    // result is 2. Local commits don't count. If counting fails the result is 0, since the pull
    // itself succeeded.
    auto count = git::run_text(repo, {"rev-list", "--count", *old_head + "..@{upstream}", "--"});
    if (!count) return std::uint64_t{0};
    return git::textio::read_u64(utf8::trim(*count)).value_or(0);
  }
  const auto operation_after = git::operation_kind(repo);
  // Comparing with the earlier state keeps a merge that was already open from being reported as a
  // new conflict; that refusal goes to classify_error.
  if (operation_after && operation_after != operation_before) {
    return std::unexpected(
        net_error(git::error_text(out->stderr_text, out->stdout_text), NetworkErrorKind::Conflicts));
  }
  return std::unexpected(classify_error(*out));
}

NetResult<std::vector<std::string>> push(const git::Repo& repo, std::string_view branch,
                                         const std::optional<std::string>& remote_name, const SyncOptions& options,
                                         const SyncProgress& progress) {
  auto held = lock_repo(repo_lock(repo.common_dir), options, progress);
  if (!held) return std::unexpected(std::move(held).error());
  std::vector<std::string> args = {"push", "--progress"};
  // With a remote name the branch is pushed to the same name there and set to track it. Without
  // one, git's configuration chooses the remote and the refs.
  if (remote_name) {
    args.push_back("--set-upstream");
    args.push_back(*remote_name);
    const std::string b(branch);
    // Full names on both sides, as in "refs/heads/main:refs/heads/main", keep a tag of the same
    // name from making the refspec ambiguous.
    args.push_back("refs/heads/" + b + ":refs/heads/" + b);
  }
  auto out = run_network(repo, args, options, progress);
  if (!out) return std::unexpected(std::move(out).error());
  if (!out->success) return std::unexpected(classify_error(*out));
  return detail::push_links(out->stderr_text);
}

// ---- Configuration and fetch time -----------------------------------------------------

RemoteConfig remote_config(const git::Repo& repo, std::optional<std::string_view> branch) {
  // git config exits with an error when nothing matches, so a failure is read as no settings. With
  // -z each record is a key, a newline and the value, ended by a NUL, which leaves values with
  // newlines whole.
  std::string text =
      git::run_text(repo, {"config", "-z", "--get-regexp",
                           "^(remote\\..*\\.url|remote\\.pushdefault|branch\\..*\\.remote|branch\\..*\\.pushremote)$"})
          .value_or("");
  RemoteConfig config;
  std::optional<std::string> push_default, branch_push_remote, branch_remote;
  // git prints section and variable names in lower case but keeps the case of the branch name,
  // hence "pushremote" here.
  const std::string push_remote_key = branch ? "branch." + std::string(*branch) + ".pushremote" : std::string();
  const std::string remote_key = branch ? "branch." + std::string(*branch) + ".remote" : std::string();

  for (std::string_view record : git::textio::split_fields(text, '\0')) {
    if (record.empty()) continue;
    auto nl = record.find('\n');
    std::string_view key = nl == std::string_view::npos ? record : record.substr(0, nl);
    std::string value = nl == std::string_view::npos ? std::string() : std::string(utf8::trim(record.substr(nl + 1)));
    // "remote." and ".url" take 11 characters together; a shorter key would make the length below
    // wrap round. For "remote.origin.url", 17 characters, it is 6 and gives "origin".
    if (key.size() >= 11 && key.starts_with("remote.") && key.ends_with(".url")) {
      std::string name(key.substr(7, key.size() - 7 - 4));
      bool seen = false;
      for (const auto& r : config.remotes) seen = seen || r == name;
      if (!seen) config.remotes.push_back(std::move(name));
    } else if (key == "remote.pushdefault") {
      // Later records overwrite earlier ones, so the last value wins, as in git itself.
      push_default = std::move(value);
    } else if (branch && key == push_remote_key) {
      branch_push_remote = std::move(value);
    } else if (branch && key == remote_key) {
      branch_remote = std::move(value);
    }
  }
  // Ordered as git chooses a push target: the branch's pushremote, then the general default, then
  // the branch's remote. An empty value or ".", the local repository, is passed over.
  for (const auto* candidate : {&branch_push_remote, &push_default, &branch_remote}) {
    if (*candidate && !(*candidate)->empty() && **candidate != ".") {
      config.push_remote = **candidate;
      return config;
    }
  }
  // Only a sole remote is an unambiguous fallback; with several, none is picked.
  if (config.remotes.size() == 1) config.push_remote = config.remotes.front();
  return config;
}

std::optional<std::uint64_t> last_fetch_time(const git::Repo& repo) {
  auto time_of = [](const fs::path& p) -> std::optional<std::uint64_t> {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    // A time before 1970 would turn into a huge unsigned number.
    if (st.st_mtim.tv_sec < 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_mtim.tv_sec);
  };
  // A linked worktree has a FETCH_HEAD of its own besides the one in the common directory, so the
  // later time counts. If just one can be read it is used, and if neither can, there is no time.
  auto a = time_of(repo.git_dir / "FETCH_HEAD");
  auto b = time_of(repo.common_dir / "FETCH_HEAD");
  if (a && b) return std::max(*a, *b);
  return a ? a : b;
}

}  // namespace remote
