/*
 * Draws a 64-bit value from getrandom and prints it in hex, with a fallback that mixes other
 * values in.
 */
#include "feedback/token.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <fmt/format.h>

#include "platform/process.h"

namespace feedback {

std::string unique_token() {
  std::uint64_t value = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&value);
  std::size_t got = 0;
  // Continues after a short read or a signal until eight bytes are filled.
  while (got < sizeof value) {
    const ssize_t n = ::getrandom(bytes + got, sizeof value - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      value ^= static_cast<std::uint64_t>(platform::now_ns()) * 0x9E3779B97F4A7C15ull;
      value ^= (static_cast<std::uint64_t>(::getpid()) << 32) ^ reinterpret_cast<std::uintptr_t>(&value);
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  // Zero padding keeps the width fixed: 0x2a gives 000000000000002a.
  return fmt::format("{:016x}", value);
}

}  // namespace feedback
