#pragma once
// The download of an update: the archive fetched into memory, its signature
// checked, and then unpacked into the update folder of the cache.

#include <filesystem>
#include <span>
#include <stop_token>
#include <string>

#include "base/error.h"

namespace updater {

struct DownloadRequest {
  std::string url;                 // the archive's absolute address
  std::string signature;           // minisign signature text of the archive
  std::filesystem::path folder;    // the update folder (cache folder / "update")
  std::string name;                // the version text; names the folders below
  std::string public_key;          // the update key's text
};

// Largest archive accepted.
inline constexpr std::size_t ARCHIVE_LIMIT = 536'870'912;

// Fetches, verifies and unpacks; returns the unpacked version's root folder
// (<folder>/<name>/<the archive's one top-level folder>). Every download
// unpacks afresh from verified bytes: an unpacked copy left by an earlier run
// is never trusted, since nothing vouches for it once it is on disk. A stop
// on `stop` ends the transfer at once.
Result<std::filesystem::path> download(const DownloadRequest& request, std::stop_token stop = {});

// The one folder inside an unpacked version's folder (files beside it are
// ignored). Error: "the update should hold one folder".
Result<std::filesystem::path> find_unpacked_root(const std::filesystem::path& folder);

// Unpacks a gzip-compressed tar archive held in memory into `into`, which
// exists. Folders and regular files only: an archive with a link entry
// (symbolic or hard), another special file, an absolute path or a path with
// ".." is refused before anything is written, with an error that names the
// entry ("the archive holds a link, "<path>", which can't be installed").
Result<void> unpack(std::span<const unsigned char> archive, const std::filesystem::path& into);

}  // namespace updater
