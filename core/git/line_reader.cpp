/*
 * Reads a descriptor to its end and throws the data away.
 */
#include "git/line_reader.h"

namespace git {

void discard_rest(int fd) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
  }
}

}  // namespace git
