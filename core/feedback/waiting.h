#pragma once
// Reading the markers of agents that wait for feedback (`vantrel wait`).
//
// A marker is a small file holding one Waiting record, kept fresh by its
// writer, which rewrites it (a temporary file renamed over the marker) well
// within every 90 seconds. A marker not rewritten for 90 seconds belongs to
// an agent that ended without removing it, and readers delete it.

#include <chrono>
#include <filesystem>
#include <string_view>
#include <vector>

#include "review/records.h"

namespace git {
class Repo;
}

namespace feedback {

// How long a marker stays live after its last write.
inline constexpr std::chrono::seconds MARKER_LIFETIME{90};

// The folders that hold markers: "vantrel/waiting" in the common git dir,
// then ".vantrel/waiting" in the top folder of every worktree. Only builds paths.
std::vector<std::filesystem::path> waiting_dirs(const git::Repo& repo);

// Whether a file name in a marker folder is a writer's temporary file (it
// begins with "." or ends with ".tmp"); readers never read or delete those.
bool is_temporary_marker_name(std::string_view file_name);

// The name a writer gives the temporary file that it renames over `marker`:
// "." followed by the marker's name, ".", the process id and ".tmp".
std::filesystem::path temporary_marker_path(const std::filesystem::path& marker);

// The live markers for `branch`, in folder order and then listing order.
// Deletes markers that are stale (90 seconds old or dated in the future);
// leaves alone temporary files and fresh markers that don't parse (a writer
// may be busy with them). Never fails: unreadable folders and files are skipped.
std::vector<review::Waiting> waiting_agents(const git::Repo& repo, std::string_view branch);

}  // namespace feedback
