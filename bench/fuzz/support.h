#pragma once
// What the fuzz targets share: the input as text, and the check that reports a
// property that does not hold (the fuzzer build aborts, so the fuzzer keeps the
// input; the replay tests throw, so the test names the input).

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace fuzz {

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(std::string_view what);

inline void check(bool ok, std::string_view what) {
  if (!ok) fail(what);
}

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return size == 0 ? std::string_view() : std::string_view(reinterpret_cast<const char*>(data), size);
}

// Takes values off the front of an input, for targets that build records from
// bytes; an input used up gives zeros and empty texts.
class Bytes {
 public:
  explicit Bytes(std::string_view data) : rest_(data) {}
  bool empty() const { return rest_.empty(); }
  std::uint8_t byte() {
    if (rest_.empty()) return 0;
    const auto b = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  bool flag() { return byte() & 1; }
  std::uint64_t u64() {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | byte();
    return v;
  }
  // A text of up to `max` bytes, its length given by one byte.
  std::string_view bytes(std::size_t max = 255) {
    std::size_t n = byte();
    if (n > max) n = max;
    if (n > rest_.size()) n = rest_.size();
    const std::string_view out = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return out;
  }

 private:
  std::string_view rest_;
};

}  // namespace fuzz
