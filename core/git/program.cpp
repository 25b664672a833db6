/*
 * Decides which git executable runs and with what extra environment. The setting is a shared
 * record that set_git_path replaces rather than edits; current_program resolves a record on first
 * use through resolve_program, which takes the user's file or falls back to find_git. Either route
 * passes its candidate through git_for_windows_env, which swaps a wrapper for the real program
 * when the surrounding folders match. probe_git and check_git_path test a candidate without
 * touching the setting.
 */
#include "git/program.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include "base/utf8.h"
#include "git/errors.h"
#include "git/runner.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace git {

namespace {

// The executable's name in an installation layout (the Windows layout's git.exe).
constexpr const char* kGitExe = "git";
constexpr const char* kPrefixes[] = {"mingw64", "clangarm64", "mingw32"};

// The lock guards the `current` pointer. Readers copy the shared_ptr and can go on using their
// record after it has been replaced.
struct SettingState {
  std::shared_mutex lock;
  std::shared_ptr<GitPathSetting> current = std::make_shared<GitPathSetting>();
};

SettingState& setting_state() {
  static SettingState state;
  return state;
}

std::string ascii_lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string ascii_upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// `name` must be given in lower case, since only the path's side is lowered.
bool name_is(const fs::path& p, std::string_view name) { return ascii_lower(p.filename().string()) == name; }

// The parent folder, when `p` has one as a real path component.
std::optional<fs::path> parent_of(const fs::path& p) {
  // For "/git" the parent is "/", but "/" itself and a bare "git" have none.
  if (!p.has_relative_path()) return std::nullopt;  // a root, or empty
  fs::path parent = p.parent_path();
  if (parent.empty()) return std::nullopt;
  return parent;
}

bool regular_file_at(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool folder_at(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

std::optional<std::string> env_var(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// Runs `program <arg>` without the fixed options (and uncounted): its exit code
// and its trimmed, decoded standard output, or none when it can't be started or
// waited for. Start errors go to `start_error`. A program that has not ended
// (nor closed its output) after PROBE_TIME_LIMIT is killed with everything it
// started, and `timed_out` is set.
std::optional<std::pair<int, std::string>> run_plain(const GitProgram& prog, const char* arg, Error* start_error,
                                                     bool* timed_out = nullptr) {
  platform::Command cmd(prog.program);
  for (const auto& [k, v] : prog.env) cmd.set_env(k, v);
  cmd.arg(arg);
  cmd.in = platform::Stdio::Null;
  cmd.out = platform::Stdio::Piped;
  cmd.err = platform::Stdio::Null;
  // In a group of its own, the program can be signalled together with what it starts, without
  // reaching this process.
  cmd.new_process_group = true;
  auto child = platform::spawn(cmd);
  if (!child) {
    if (start_error) *start_error = std::move(child).error();
    return std::nullopt;
  }
  auto deadline = std::chrono::steady_clock::now() + PROBE_TIME_LIMIT;
  std::string out;
  bool ended = false;
  while (!ended) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd pfd{child->out.get(), POLLIN, 0};
    // The time left was cut down to whole milliseconds, so 1 is added: with 1.9 ms left, poll
    // waits 2 ms rather than waking early. The loop then checks the deadline again.
    int n = ::poll(&pfd, 1, static_cast<int>(left.count()) + 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) continue;
    char buf[4096];
    ssize_t got = ::read(child->out.get(), buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      ended = true;
    } else if (got == 0) {
      // A read of 0 bytes means the write end is closed in every process that held it.
      ended = true;
    } else {
      out.append(buf, static_cast<std::size_t>(got));
    }
  }
  child->out.close();
  if (!ended) {
    child->kill();
    (void)child->wait();
    if (timed_out) *timed_out = true;
    return std::nullopt;
  }
  auto status = child->wait();
  if (!status) return std::nullopt;
  std::string text(trim(utf8::lossy(out)));
  return std::pair<int, std::string>{status->code, std::move(text)};
}

}  // namespace

bool is_mingw_folder(const fs::path& path) {
  // A path ending in a separator has no last component and is refused.
  if (!path.has_filename()) return false;
  std::string last = ascii_lower(path.filename().string());
  for (const char* p : kPrefixes) {
    if (last == p) return true;
  }
  return false;
}

// Finds the installation root from the folder holding `exe`: one level up from cmd or a top-level
// bin, two up from mingw64/bin, and three up from git-core, as in root/mingw64/libexec/git-core.
// The result runs the git in the prefix's bin folder, which may be a different file from `exe`.
std::optional<GitProgram> git_for_windows_env(const fs::path& exe) {
  auto folder = parent_of(exe);
  if (!folder) return std::nullopt;
  const fs::path& f = *folder;
  std::optional<fs::path> root;
  if (name_is(f, "cmd")) {
    root = parent_of(f);
  } else if (name_is(f, "bin") && !(parent_of(f) && is_mingw_folder(*parent_of(f)))) {
    root = parent_of(f);
  } else if (name_is(f, "git-core")) {
    if (auto a = parent_of(f))
      if (auto b = parent_of(*a)) root = parent_of(*b);
  } else if (auto parent = parent_of(f); parent && is_mingw_folder(*parent)) {
    root = parent_of(*parent);
  }
  if (!root) return std::nullopt;
  // Folder names alone prove little. /usr/bin/git gives the root /usr, which normally has no
  // usr/bin inside. /bin/git gives the root /, which passes here but is turned down below for want
  // of a prefix folder holding git.
  if (!folder_at(*root / "usr" / "bin")) return std::nullopt;

  // The first prefix in kPrefixes order that holds a git wins, whichever folder `exe` came from.
  const char* prefix = nullptr;
  for (const char* p : kPrefixes) {
    if (regular_file_at(*root / p / "bin" / kGitExe)) {
      prefix = p;
      break;
    }
  }
  if (!prefix) return std::nullopt;

  GitProgram prog;
  prog.program = (*root / prefix / "bin" / kGitExe).string();
  // The value is the prefix in capitals, so mingw64 gives MSYSTEM=MINGW64.
  prog.env.emplace_back("MSYSTEM", ascii_upper(prefix));
  // Set only when absent, so a value the user has chosen stays in force.
  if (!env_var("PLINK_PROTOCOL")) prog.env.emplace_back("PLINK_PROTOCOL", "ssh");
  // An existing HOME is kept and gets no entry. Otherwise HOMEDRIVE and HOMEPATH are joined,
  // unless the result ends in system32 or is not a folder, and USERPROFILE comes last.
  std::optional<std::string> home = env_var("HOME");
  if (!home) {
    auto drive = env_var("HOMEDRIVE");
    auto hpath = env_var("HOMEPATH");
    std::optional<std::string> chosen;
    if (drive && hpath) {
      std::string joined = *drive + *hpath;
      if (!ascii_lower(joined).ends_with("system32") && folder_at(joined)) chosen = joined;
    }
    if (!chosen) chosen = env_var("USERPROFILE");
    if (chosen) {
      prog.env.emplace_back("HOME", *chosen);
      home = chosen;
    }
  }
  // Order matters: the installation's own folders come before the user's bin and the inherited
  // PATH, so its tools are found first.
  std::vector<std::string> path_list{(*root / prefix / "bin").string(), (*root / "usr" / "bin").string()};
  if (home) path_list.push_back((fs::path(*home) / "bin").string());
  if (auto inherited = env_var("PATH")) {
    for (auto& e : split_paths(*inherited)) path_list.push_back(std::move(e));
  }
  if (auto joined = join_paths(path_list)) prog.env.emplace_back("PATH", std::move(*joined));
  return prog;
}

GitProgram find_git() {
  // The static is initialised once, even with several threads calling, so a later change to PATH
  // has no effect on the answer.
  static const GitProgram found = [] {
    if (auto path = env_var("PATH")) {
      for (const auto& entry : split_paths(*path)) {
        fs::path candidate = fs::path(entry) / kGitExe;
        if (regular_file_at(candidate)) {
          if (auto prog = git_for_windows_env(candidate)) return *prog;
          // The git that runs, by its full path: the settings panel names it,
          // and asking git for its own folder would cost one more start.
          return GitProgram{candidate.string(), {}};
        }
      }
    }
    // Reached when no PATH entry holds a git file. The reported folder usually ends in git-core,
    // and adding the executable's name gives git_for_windows_env the path shape it expects.
    if (auto r = run_plain(GitProgram{"git", {}}, "--exec-path", nullptr); r && r->first == 0 && !r->second.empty()) {
      if (auto prog = git_for_windows_env(fs::path(r->second) / kGitExe)) return *prog;
    }
    // The plain name leaves the search to whatever starts the program.
    return GitProgram{"git", {}};
  }();
  return found;
}

GitProgram resolve_program(const GitPathSetting& setting) {
  if (setting.user_path && regular_file_at(*setting.user_path)) {
    if (auto prog = git_for_windows_env(*setting.user_path)) return *prog;
    return GitProgram{setting.user_path->string(), {}};
  }
  return find_git();
}

GitProgram current_program() {
  SettingState& state = setting_state();
  std::shared_ptr<GitPathSetting> record;
  {
    std::shared_lock lock(state.lock);
    // Only the pointer is copied under the lock. Resolving may run a program for up to
    // PROBE_TIME_LIMIT, and holding the lock that long would block set_git_path.
    record = state.current;
  }
  const GitProgram& resolved = record->program.get_or_init([&] { return resolve_program(*record); });
  // The user's program went away since it was resolved (moved, deleted):
  // the default runs, as when it is gone at the start, rather than nothing.
  if (record->user_path && resolved.program == record->user_path->string() && !regular_file_at(*record->user_path))
    return find_git();
  return resolved;
}

std::optional<GitProgram> known_program() {
  SettingState& state = setting_state();
  std::shared_lock lock(state.lock);
  // Looks without resolving, so nothing is started while the lock is held.
  if (const GitProgram* p = state.current->program.get()) return *p;
  return std::nullopt;
}

void set_git_path(std::optional<fs::path> path) {
  if (path && path->empty()) path.reset();
  SettingState& state = setting_state();
  std::shared_ptr<GitPathSetting> old;  // released after the lock
  std::unique_lock lock(state.lock);
  const auto& cur = state.current->user_path;
  // Setting the same path again keeps the record, and with it the program already resolved.
  if ((!cur && !path) || (cur && path && *cur == *path)) return;
  // A new record starts unresolved, so the next current_program call works out the program for the
  // new path.
  auto next = std::make_shared<GitPathSetting>();
  next->user_path = std::move(path);
  old = std::exchange(state.current, std::move(next));
  lock.unlock();
}

std::expected<GitVersion, GitPathError> probe_git(const GitProgram& program) {
  Error start_error;
  bool timed_out = false;
  auto r = run_plain(program, "--version", &start_error, &timed_out);
  if (!r) {
    // A timeout leaves start_error empty, so it is tested first; without this it would be reported
    // as NotGit.
    if (timed_out) return std::unexpected(GitPathError{GitPathError::TimedOut, {}});
    if (!start_error.message().empty()) return std::unexpected(GitPathError{GitPathError::WontRun, start_error.to_string()});
    return std::unexpected(GitPathError{GitPathError::NotGit, {}});
  }
  constexpr std::string_view kPrefix = "git version ";
  // The output arrives trimmed, so a bare "git version" has lost its final space and doesn't
  // match. What follows the 12-character prefix is kept as the version text.
  if (r->first == 0 && r->second.starts_with(kPrefix) && r->second.size() > kPrefix.size())
    return GitVersion{program.program, r->second.substr(kPrefix.size())};
  return std::unexpected(GitPathError{GitPathError::NotGit, {}});
}

std::expected<GitVersion, GitPathError> check_git_path(const std::string& text) {
  fs::path path(text);
  // A relative path is refused before the disk is looked at, since its meaning would depend on the
  // current folder.
  if (!path.is_absolute()) return std::unexpected(GitPathError{GitPathError::NotFullPath, {}});
  if (folder_at(path)) return std::unexpected(GitPathError{GitPathError::Folder, {}});
  if (regular_file_at(path)) {
    GitProgram prog = git_for_windows_env(path).value_or(GitProgram{path.string(), {}});
    return probe_git(prog);
  }
  // Also the answer for something that exists but is neither a folder nor a regular file.
  return std::unexpected(GitPathError{GitPathError::Missing, {}});
}

// Uses the same base_command as ordinary git calls, so it tests the configured program, and it
// judges by the exit code alone.
bool git_runs() {
  platform::Command cmd = base_command();
  cmd.arg("--version");
  cmd.out = platform::Stdio::Null;
  cmd.err = platform::Stdio::Null;
  auto child = platform::spawn(cmd);
  if (!child) return false;
  auto status = child->wait();
  return status && status->success();
}

}  // namespace git
