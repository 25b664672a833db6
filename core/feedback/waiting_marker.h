#pragma once
// The marker `vantrel wait` leaves while it waits: one small JSON file per
// waiting process, which the app reads to learn that an agent is listening
// on a branch and which one. The readers are in feedback/waiting.h.
//
// Readers delete a marker whose bytes don't parse, so a marker is never
// written in place: the bytes go to a temporary file in the same folder
// (a name the readers skip), which is then renamed over the marker.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "review/records.h"

namespace git {
class Repo;
}

namespace feedback {

// The marker's bytes: one compact JSON object ("author", "via" when present,
// "branch", "pid", "since"), no line ending.
Result<std::string> waiting_json(const review::Waiting& waiting);

// The marker's file name: the agent's client name with every character other
// than an ASCII letter, digit or "-" replaced by "_" ("agent" without an
// agent), "-", the process id, "-", `unique`, ".json". The process id alone
// doesn't tell waiters apart: in two containers (two pid namespaces) both
// can be process 1, so write_waiting adds a token of its own (unique_token).
std::string waiting_file_name(const review::Waiting& waiting, std::string_view unique);

// A written marker. Owns its file: destroying the handle removes the file
// (a failure to remove it is ignored). Move-only.
class WaitingMarker {
 public:
  WaitingMarker(std::filesystem::path path, review::Waiting waiting);
  ~WaitingMarker();
  WaitingMarker(WaitingMarker&& other) noexcept;
  WaitingMarker& operator=(WaitingMarker&& other) noexcept;
  WaitingMarker(const WaitingMarker&) = delete;
  WaitingMarker& operator=(const WaitingMarker&) = delete;

  const std::filesystem::path& path() const { return path_; }
  const review::Waiting& waiting() const { return waiting_; }

 private:
  void remove();
  std::filesystem::path path_;  // empty once moved from
  review::Waiting waiting_;
};

// Writes the marker, under a name no other waiting process has, into
// <common dir>/vantrel/waiting/, creating the
// folders; when that is refused (permission denied, read-only file system)
// into <work tree>/.vantrel/waiting/ instead, with the ".vantrel/.gitignore"
// that keeps git away. Other errors are the system's, unchanged.
Result<WaitingMarker> write_waiting(const git::Repo& repo, const review::Waiting& waiting);

// Writes the marker's record again (same bytes, new modification time).
Result<void> refresh_waiting(const WaitingMarker& marker);

}  // namespace feedback
