// The entry point of one libFuzzer program: VANTREL_FUZZ_TARGET names the target.
#include "app/app_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::VANTREL_FUZZ_TARGET(data, size);
}
