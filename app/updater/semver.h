#pragma once
// Semantic versions in their strict form: MAJOR.MINOR.PATCH, then optionally
// "-" and dot-separated pre-release identifiers, then optionally "+" and
// dot-separated build identifiers. No leading "v", no leading zeros in
// numbers, no white space.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;    // empty: a release
  std::vector<std::string> build;  // empty: no build metadata
};

// The version, or nothing when the text is not a strict semantic version.
std::optional<Version> parse_version(std::string_view text);

// The order of versions: the numbers, then the pre-release (a release ranks
// above its pre-releases), then the build metadata as a last tie-break (none
// ranks lowest).
std::strong_ordering compare_versions(const Version& a, const Version& b);

}  // namespace updater
