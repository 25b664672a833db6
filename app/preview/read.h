#pragma once
// Reading a preview's bytes under a size limit: a work-tree file (a regular
// file only, never through a link, never blocking on a FIFO or a device) or
// a blob from git. At most the limit plus one byte is ever read, so neither
// a huge file nor an endless stream can fill memory.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "git/runner.h"

namespace preview {

struct ReadFailure {
  enum Kind : std::uint8_t { Unreadable, TooLarge } kind;
  std::uint64_t size = 0;  // the size found, for TooLarge
};

using ReadResult = std::expected<std::string, ReadFailure>;

// The file at an absolute path. The path is walked from the repository's
// work-tree top when it lies below it (from its own folder otherwise), and
// no component may be a link. Its length is read first: above `limit` it is
// TooLarge without reading any content.
ReadResult read_file_limited(const git::Repo& repo, const std::filesystem::path& path, std::uint64_t limit);

// The blob's bytes as "git cat-file blob <id>" prints them, reading at most
// `limit` + 1 bytes; git is stopped when there is more, and the blob's size
// is then asked of git for the message.
ReadResult read_blob_limited(const git::Repo& repo, const std::string& id, std::uint64_t limit);

}  // namespace preview
