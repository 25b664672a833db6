#pragma once
// Work-tree paths of the discard operations: joining a repository-relative
// path onto the top, refusing any that would lead elsewhere.

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace discard {

// The top joined with `rel`. Refused: a path that is empty, absolute, holds a
// NUL byte or a ".." component ("{} is outside the work tree"), and one whose
// folders on the way include a symbolic link ("{} is beyond a symbolic
// link"), since git never tracks anything there and the link may lead out.
Result<std::filesystem::path> worktree_path(const std::filesystem::path& top, std::string_view rel);

// "{} is a folder, and Vantrel only discards files".
Error folder_error(std::string_view path);

}  // namespace discard
