#pragma once
// The licence notices bundle: the app's own licence, the font licence, every
// notice as plain text, an offline page and the component inventory, built
// from the embedded inventory (licenses/components.json) and notice texts.

#include <string>
#include <vector>

namespace assets {

struct BundleFile {
  std::string path;  // relative, forward slashes
  std::string bytes;
};

// In order: LICENSE, OFL.txt, THIRD_PARTY_NOTICES.txt, index.html,
// inventory.json, then the source archive of each component under the
// Mozilla Public License in sources/.
std::vector<BundleFile> license_bundle();

}  // namespace assets
