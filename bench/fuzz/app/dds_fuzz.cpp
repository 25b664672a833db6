// The DDS decoder: a picture whose header is taken decodes to its declared
// size or fails; nothing past the data is read.

#include "app_targets.h"
#include "pictures.h"

namespace fuzz {

int dds(const std::uint8_t* data, std::size_t size) {
  check_decoder(text(data, size), preview::dds_dimensions, preview::decode_dds, UINT64_MAX);
  return 0;
}

}  // namespace fuzz
