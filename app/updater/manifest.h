#pragma once
// The release manifest (latest.json): the newest version, its notes page and
// one archive per platform with the archive's signature.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/error.h"

namespace updater {

struct Asset {
  std::string url;
  std::string signature;  // the archive's whole minisign signature file
};

struct Manifest {
  std::string version;
  std::optional<std::string> notes_url;
  std::unordered_map<std::string, Asset> assets;
};

// Reads the manifest strictly: one JSON object and nothing after it; the
// fields "version" (text) and "assets" (an object of Asset objects with the
// texts "url" and "signature") are required, "notes_url" is text or null;
// other keys are skipped; a known key twice in one object or a value of
// another type is an error. The error names the fault.
Result<Manifest> parse_manifest(std::string_view text);

// The archive of this build: its absolute address (the asset's address when
// it holds "://", else the release base, "/" and the address without its
// leading slashes) and its signature. Error: "no <key> build in <version>".
struct ArchiveChoice {
  std::string url;
  std::string signature;
};
Result<ArchiveChoice> choose_archive(const Manifest& manifest, std::string_view asset_key,
                                     std::string_view release_base);

}  // namespace updater
