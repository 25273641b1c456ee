// The portable variant of the byte scan: plain C++ that every machine runs,
// the one chosen where no other variant runs, and the reference the
// processor-specific variants are tested against.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ScanVariant.h"

namespace kx::scan::portable {

// Eight bytes as the machine stores them, turned so that the first byte is
// the lowest whatever the byte order.
inline std::uint64_t LoadLittleEndian64(const std::uint8_t* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof(word));
  if constexpr (std::endian::native == std::endian::big) {
    word = ((word & 0x00000000FFFFFFFFu) << 32) | ((word >> 32) & 0x00000000FFFFFFFFu);
    word = ((word & 0x0000FFFF0000FFFFu) << 16) | ((word >> 16) & 0x0000FFFF0000FFFFu);
    word = ((word & 0x00FF00FF00FF00FFu) << 8) | ((word >> 8) & 0x00FF00FF00FF00FFu);
  }
  return word;
}

// Bit i of mask w is set when s[64 w + i] is not 0, for `words` groups of
// 64 entries that hold 0 or 1.
inline void MarkedMasks(const std::uint8_t* s, std::size_t words, std::uint64_t* masks) {
  for (std::size_t w = 0; w < words; ++w, s += 64) {
    std::uint64_t mask = 0;
    for (std::size_t i = 0; i < 64; i += 8) {
      // Gathers the low bit of each byte into one byte, first entry lowest.
      mask |= ((LoadLittleEndian64(s + i) * 0x0102040810204080u) >> 56) << i;
    }
    masks[w] = mask;
  }
}

// Sum of `size` bytes that each hold 0 or 1. The sum of byte lanes does not
// depend on the byte order.
inline std::size_t CountOnes(const std::uint8_t* bytes, std::size_t size) {
  std::size_t total = 0;
  std::size_t i = 0;
  while (i + 8 <= size) {
    // 8-byte words summed lane by lane; a lane holds at most 255 before it
    // could overflow, so fold the lanes every 255 words.
    std::uint64_t lanes = 0;
    const std::size_t stop = std::min(size - size % 8, i + std::size_t{8} * 255);
    for (; i < stop; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes + i, 8);
      lanes += word;
    }
    // Pairs of byte lanes into 16-bit lanes, then all four at once.
    const std::uint64_t pairs =
        (lanes & 0x00FF00FF00FF00FFu) + ((lanes >> 8) & 0x00FF00FF00FF00FFu);
    total += static_cast<std::size_t>((pairs * 0x0001000100010001u) >> 48);
  }
  for (; i < size; ++i) {
    total += bytes[i];
  }
  return total;
}

inline bool RunsHere() {
  return true;
}

inline constexpr ScanVariant kVariant{"portable", &RunsHere, &MarkedMasks, &CountOnes};

}  // namespace kx::scan::portable
