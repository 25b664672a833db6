#pragma once
// The git program every command runs: the process-wide git-path setting, the
// default program found once per process, the Git for Windows layout fitting,
// and the probes the settings use.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/once_cell.h"

namespace git {

// The git executable (a path, or the plain name "git") and the environment set on every command.
struct GitProgram {
  std::string program;
  std::vector<std::pair<std::string, std::string>> env;
  friend bool operator==(const GitProgram&, const GitProgram&) = default;
};

// One record of the git-path setting.
struct GitPathSetting {
  std::optional<std::filesystem::path> user_path;
  OnceCell<GitProgram> program;
};

// Why a typed git path was refused. TimedOut: it ran but had not ended after
// PROBE_TIME_LIMIT, so it was killed.
struct GitPathError {
  enum Kind { NotFullPath, Folder, Missing, WontRun, NotGit, TimedOut };
  Kind kind;
  std::string message;  // the system's error, for WontRun
  friend bool operator==(const GitPathError&, const GitPathError&) = default;
};

// What a probe found: the program's path and git's version text.
struct GitVersion {
  std::string program;
  std::string version;
  friend bool operator==(const GitVersion&, const GitVersion&) = default;
};

// A copy of the current setting's program (resolved once per setting record).
GitProgram current_program();
// The current setting's program when it has been resolved already; none while it is not (nothing is run).
std::optional<GitProgram> known_program();
// Makes a path (or none; an empty path counts as none) the user's git path.
void set_git_path(std::optional<std::filesystem::path> path);
// The program for a setting record: the user's file when it is one, else the default.
GitProgram resolve_program(const GitPathSetting& setting);
// The default program, found once per process.
GitProgram find_git();
// The program fitted to a Git for Windows layout around `exe`, or none when it isn't in one.
std::optional<GitProgram> git_for_windows_env(const std::filesystem::path& exe);
// Whether the path's last component is "mingw64", "clangarm64" or "mingw32" (ASCII case ignored).
bool is_mingw_folder(const std::filesystem::path& path);
// Checks a path typed by the user.
std::expected<GitVersion, GitPathError> check_git_path(const std::string& text);
// How long a probe waits for the program to end before it kills it (with
// everything it started).
inline constexpr std::chrono::seconds PROBE_TIME_LIMIT{5};
// Asks a program for its version.
std::expected<GitVersion, GitPathError> probe_git(const GitProgram& program);
// Whether the current program starts and exits 0 for "--version".
bool git_runs();

}  // namespace git
