#pragma once
// Object access: bulk reads of git objects through one long-running
// "cat-file" process, single blobs, work-tree files and links, text-conversion
// drivers, subjects of nested repositories and staged rename sources.
//
// Work-tree reads go through the safe readers at the end of this header: a
// path must stay inside the folder it is joined onto (no absolute paths, no
// "..", no link that leads out), and only regular files are read, without
// ever blocking on a FIFO or a device.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/process.h"

namespace git {

class Repo;

// "No limit" for the keep and largest-size settings of cat_file_batch.
inline constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

// One entry per request, in request order: none for a missing, ambiguous or
// skipped object, else its bytes (only the first `keep` of them).
using BatchContents = std::vector<std::optional<std::string>>;
using BatchSizes = std::vector<std::optional<std::uint64_t>>;

// Reads objects through "git cat-file --batch". A request names an object the
// way cat-file takes it ("<id>", "<rev>:<path>", ":<path>"). Objects bigger
// than `largest` are skipped (none); of the others at most `keep` bytes are kept.
Result<BatchContents> cat_file_batch(const Repo& repo, std::span<const std::string> requests,
                                     std::uint64_t keep = kNoLimit, std::uint64_t largest = kNoLimit);

// Object sizes through "git cat-file --batch-check=%(objectsize)".
Result<BatchSizes> object_sizes(const Repo& repo, std::span<const std::string> requests);

// The staged version of a file, or none.
std::optional<std::string> index_blob(const Repo& repo, std::string_view path);
// A file as of a revision, or none.
std::optional<std::string> blob_at(const Repo& repo, std::string_view rev, std::string_view path);

// For each path: whether its "diff" attribute names a driver with a textconv command.
std::vector<bool> textconv_paths(const Repo& repo, std::span<const std::string> paths);

// A work-tree path (relative to the top) as git takes it into a diff: a
// symbolic link's target text, else the file's bytes, at most `limit` of them.
Result<std::string> read_worktree_side(const Repo& repo, std::string_view path,
                                       std::size_t limit = std::numeric_limits<std::size_t>::max());
// A work-tree file (relative to the top) whole, as git takes it (a symbolic
// link's target text), or none on any failure or refusal.
std::optional<std::string> read_worktree_file(const Repo& repo, std::string_view path);
// At most `limit` bytes from the start of a work-tree file, or none.
std::optional<std::string> read_worktree_file_limited(const Repo& repo, std::string_view path, std::size_t limit);
// The target of a symbolic link in the work tree, or none for anything else.
std::optional<std::string> worktree_symlink_target(const Repo& repo, std::string_view path);

// The subject of `rev` in the nested repository at `folder` (relative to the
// top), or none when the folder holds no ".git" or git fails.
std::optional<std::string> nested_repo_subject(const Repo& repo, std::string_view folder, std::string_view rev);

// The old path of the staged rename whose new path is `path`, or none.
std::optional<std::string> staged_rename_source(const Repo& repo, std::string_view path);

// ---- Safe reads below a folder -------------------------------------------

// True when `rel` is a usable relative path: not empty, not absolute, no NUL
// byte and no ".." component. Says nothing about links.
bool is_safe_relative_path(std::string_view rel);

// Opens the regular file `rel` below `root` for reading. Refused (an error)
// when the path is not a safe relative path, when resolving it (links
// included) leaves `root`, or when it is not a regular file. Never blocks on
// FIFOs or devices.
Result<platform::Fd> open_inside(const std::filesystem::path& root, std::string_view rel);

// Reads at most `limit` bytes from the start of the file opened as by
// open_inside. Never reads past the limit.
Result<std::string> read_inside(const std::filesystem::path& root, std::string_view rel,
                                std::size_t limit = std::numeric_limits<std::size_t>::max());

// Opens the folder `rel` below `root` (an empty `rel` or "." is `root` itself)
// as a path handle (O_PATH), refused like open_inside when it leaves `root`.
Result<platform::Fd> open_dir_inside(const std::filesystem::path& root, std::string_view rel);

namespace detail {
// The answer readers of the batch operations, over git's standard output.
Result<BatchContents> read_batch(int fd, std::size_t count, std::uint64_t keep, std::uint64_t largest);
BatchSizes read_sizes(int fd, std::size_t count);
// open_inside without openat2 (for kernels that lack it); kept visible for tests.
Result<platform::Fd> open_inside_portable(const std::filesystem::path& root, std::string_view rel);
}  // namespace detail

}  // namespace git
