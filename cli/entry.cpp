// The process entry of the vantrel program.
#include <cstdio>

#include "cli/main.h"

namespace cli {
int main(int, char**) {
  std::fputs("vantrel: not built yet\n", stderr);
  return 1;
}
}  // namespace cli
