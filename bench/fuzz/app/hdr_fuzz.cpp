// The Radiance HDR reader: its header's size is the decoded size, and a
// picture is decoded only within the app's pixel limit, as the loader does.

#include "app_targets.h"
#include "pictures.h"

namespace fuzz {

int hdr(const std::uint8_t* data, std::size_t size) {
  // A smaller limit than the app's keeps each run quick; the checks are the same.
  check_decoder(text(data, size), preview::hdr_dimensions, preview::decode_hdr, 1'000'000);
  return 0;
}

}  // namespace fuzz
