#pragma once
// Reading a child's output pipe line by line.

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <unistd.h>

#include "base/error.h"

namespace git {

// Reads `fd` to its end in blocks and hands every line, without its '\n', to
// `on_line`; a last line with no '\n' is handed over at the end too. Stops at
// the first read error and returns it; the unfinished line is then dropped.
template <class OnLine>
std::optional<Error> read_lines(int fd, OnLine&& on_line) {
  constexpr std::size_t kBlock = 262'144;
  std::string buf(kBlock, '\0');
  std::string carry;  // a line that spans two reads
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno(errno, "can't read git's output");
    }
    if (n == 0) break;
    std::string_view chunk(buf.data(), static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      const void* hit = std::memchr(chunk.data(), '\n', chunk.size());
      if (!hit) {
        carry.append(chunk);
        break;
      }
      const std::size_t nl = static_cast<std::size_t>(static_cast<const char*>(hit) - chunk.data());
      if (carry.empty()) {
        on_line(chunk.substr(0, nl));
      } else {
        carry.append(chunk.substr(0, nl));
        on_line(std::string_view(carry));
        carry.clear();
      }
      chunk.remove_prefix(nl + 1);
    }
  }
  if (!carry.empty()) on_line(std::string_view(carry));
  return std::nullopt;
}

// Reads and drops what is left in `fd`, so that the writer is never left
// blocked on a full pipe.
void discard_rest(int fd);

}  // namespace git
