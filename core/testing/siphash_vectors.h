#pragma once
// Published SipHash-1-3 test vectors: key 00 01 .. 0f, and for each length n
// the message 00 01 .. n-1.

#include <cstddef>
#include <cstdint>
#include <string>

namespace testing_support {

inline constexpr std::uint64_t SIPHASH_VECTOR_K0 = 0x0706050403020100ull;
inline constexpr std::uint64_t SIPHASH_VECTOR_K1 = 0x0f0e0d0c0b0a0908ull;

struct SipHashVector {
  std::size_t length;
  std::uint64_t hash;
};

inline constexpr SipHashVector SIPHASH13_VECTORS[] = {
    {0, 0xabac0158050fc4dcull},  {1, 0xc9f49bf37d57ca93ull},  {7, 0xd3927d989bb11140ull},
    {8, 0x369095118d299a8eull},  {9, 0x25a48eb36c063de4ull},  {15, 0xd320d86d2a519956ull},
    {16, 0xcc4fdd1a7d908b66ull}, {63, 0x9d199062b7bbb3a8ull},
};

// The message of a vector: the bytes 0, 1, ..., length - 1.
inline std::string siphash_vector_message(std::size_t length) {
  std::string msg;
  for (std::size_t i = 0; i < length; ++i) msg.push_back(static_cast<char>(i));
  return msg;
}

}  // namespace testing_support
