#pragma once
// Fetch, pull and push: git's network commands run as children that may take
// minutes, with progress, cancellation, a time limit for unattended runs, a
// small set of failure kinds, and at most one run per repository at a time.
// Also the remotes of a repository and the time of its last fetch.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/channel.h"

namespace git {
class Repo;
}

namespace remote {

enum class NetworkErrorKind : std::uint8_t {
  Auth = 0,
  Rejected = 1,
  Diverged = 2,
  LocalChanges = 3,
  Conflicts = 4,
  Busy = 5,
  Canceled = 6,
  Timeout = 7,
  Other = 8,
};

struct NetworkError {
  std::string message;  // for people
  NetworkErrorKind kind = NetworkErrorKind::Other;
};

template <class T>
using NetResult = std::expected<T, NetworkError>;

enum class PullMode : std::uint8_t { Default = 0, Rebase = 1, Merge = 2 };

struct SyncOptions {
  // Set by another thread to cancel; absent means the run can't be cancelled.
  std::shared_ptr<std::atomic<bool>> cancel;
  // Unattended: no prompts, a 300 s limit, and a busy lock fails at once.
  bool background = false;
};

// Called on the calling thread with "Waiting for another fetch to finish" and
// progress texts such as "Receiving objects 45%".
using SyncProgress = std::function<void(const std::string&)>;

struct NetworkOutput {
  std::string stdout_text;  // lossy UTF-8
  std::string stderr_text;  // without progress lines, joined by "\n"
  bool success = false;     // exit code 0
};

struct RemoteConfig {
  std::vector<std::string> remotes;        // each once, in git's order
  std::optional<std::string> push_remote;  // where a push of the branch goes
};

NetResult<void> fetch(const git::Repo& repo, const SyncOptions& options, const SyncProgress& progress);
// The number of new commits the pull brought in.
NetResult<std::uint64_t> pull(const git::Repo& repo, PullMode mode, const SyncOptions& options,
                              const SyncProgress& progress);
// The links the remote printed (for example to open a pull request).
NetResult<std::vector<std::string>> push(const git::Repo& repo, std::string_view branch,
                                         const std::optional<std::string>& remote_name, const SyncOptions& options,
                                         const SyncProgress& progress);

RemoteConfig remote_config(const git::Repo& repo, std::optional<std::string_view> branch);
// Seconds since 1970 of the newer FETCH_HEAD of the git dir and the common dir.
std::optional<std::uint64_t> last_fetch_time(const git::Repo& repo);

// ---- Internals, visible for tests -----------------------------------------

// The process-wide lock of one repository, keyed by its common git dir.
std::shared_ptr<std::mutex> repo_lock(const std::filesystem::path& common_dir);

struct HeldLock {
  std::shared_ptr<std::mutex> mutex;
  std::unique_lock<std::mutex> lock;
};

NetResult<HeldLock> lock_repo(std::shared_ptr<std::mutex> mutex, const SyncOptions& options,
                              const SyncProgress& progress);

NetResult<NetworkOutput> run_network(const git::Repo& repo, const std::vector<std::string>& args,
                                     const SyncOptions& options, const SyncProgress& progress);

// Thread body: sends git's standard error in pieces of at most 4,096 bytes.
void read_progress(int fd, channel::Sender<std::string> sender);

bool is_progress_line(std::string_view line);

NetworkError classify_error(const NetworkOutput& output);

namespace detail {
// run_network with a chosen limit for background runs (300 s in run_network).
NetResult<NetworkOutput> run_network_limited(const git::Repo& repo, const std::vector<std::string>& args,
                                             const SyncOptions& options, const SyncProgress& progress,
                                             std::chrono::milliseconds limit);

// Splits standard error into lines across pieces, keeps the non-progress
// lines ended by a line feed and reports progress lines.
class StderrLines {
 public:
  void feed(std::string_view piece, const SyncProgress& progress);
  // The kept lines joined by "\n", with the last unended line unless it is progress.
  std::string finish();

 private:
  std::string pending_;
  std::vector<std::string> kept_;
};

// The progress text of one line ("Receiving objects 45%"), or none.
std::optional<std::string> progress_text(std::string_view line);

// The links printed on "remote:" lines of a push's standard error.
std::vector<std::string> push_links(std::string_view stderr_text);

}  // namespace detail

}  // namespace remote
