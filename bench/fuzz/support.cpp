/*
 * Reports a failed check with its message, by abort or by exception as the build selects.
 */
#include "support.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

void fail(std::string_view what) {
#ifdef VANTREL_FUZZ_ABORT
  // A string_view need not end in NUL, so the length is passed too.
  std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
#else
  throw Failure(std::string(what));
#endif
}

}  // namespace fuzz
