// The portable variant of the segment-wide passes: plain C++ that every
// machine runs, the one chosen where no other variant runs, the reference
// the others are tested against, and the tail (the last bytes short of a
// vector) of several of them.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "RunsVariant.h"

namespace kx::runs::portable {

// out[i] &= a[i] & b[i]: two sources in one pass, which the compiler turns
// into vector instructions of the baseline processor.
inline void AndTwoInto(std::uint8_t* __restrict out, const std::uint8_t* __restrict a,
                       const std::uint8_t* __restrict b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = static_cast<std::uint8_t>(out[i] & a[i] & b[i]);
  }
}

inline void AndInto(std::uint8_t* __restrict out, const std::uint8_t* __restrict a, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = static_cast<std::uint8_t>(out[i] & a[i]);
  }
}

// The first source copied, then one pass over out for every two more.
inline void AndSources(std::uint8_t* out, const std::uint8_t* const* sources, std::size_t count,
                       std::size_t n) {
  std::memcpy(out, sources[0], n);
  std::size_t k = 1;
  for (; k + 1 < count; k += 2) {
    AndTwoInto(out, sources[k], sources[k + 1], n);
  }
  if (k < count) {
    AndInto(out, sources[k], n);
  }
}

// Without a popcount instruction (the baseline x86-64 has none, and there
// std::popcount is a library call, which cost a tenth of the sieve when made
// for every word): the bits of each byte are summed within the byte, the
// bytes of a run of up to 31 words lane by lane, and the lanes at the end of
// the run. Only the last n % 8 bytes, fewer than a word, are counted one at a
// time by std::popcount.
inline std::size_t CountBits(const std::uint8_t* bytes, std::size_t n) {
  constexpr std::uint64_t kOnes = ~std::uint64_t{0} / 255;  // 0x0101...01
  std::size_t count = 0;
  std::size_t i = 0;
  while (i + 8 <= n) {
    // A lane holds at most 8 a word, so 31 words cannot overflow it.
    std::uint64_t lanes = 0;
    const std::size_t stop = std::min(n - n % 8, i + std::size_t{8} * 31);
    for (; i < stop; i += 8) {
      std::uint64_t x;
      std::memcpy(&x, bytes + i, sizeof(x));
      x -= (x >> 1) & (kOnes * 0x55);
      x = (x & (kOnes * 0x33)) + ((x >> 2) & (kOnes * 0x33));
      lanes += (x + (x >> 4)) & (kOnes * 0x0F);
    }
    const std::uint64_t pairs =
        (lanes & 0x00FF00FF00FF00FFu) + ((lanes >> 8) & 0x00FF00FF00FF00FFu);
    count += static_cast<std::size_t>((pairs * 0x0001000100010001u) >> 48);
  }
  for (; i < n; ++i) {
    count += static_cast<std::size_t>(std::popcount(bytes[i]));
  }
  return count;
}

// Needs nothing: it runs everywhere.
inline constexpr RunsVariant kVariant{"portable", 0, &AndSources, &CountBits};

}  // namespace kx::runs::portable
