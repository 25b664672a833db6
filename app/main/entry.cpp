#include "main/entry.h"

#include <cstdio>

namespace app_main {
int run(int, char**) {
  std::fputs("vantrel-app: not built yet\n", stderr);
  return 1;
}
}  // namespace app_main
