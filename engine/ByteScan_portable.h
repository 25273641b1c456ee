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

// Bit i is set when s[i] is not 0, for 64 entries that hold 0 or 1.
inline std::uint64_t MarkedMask(const std::uint8_t* s) {
  std::uint64_t mask = 0;
  for (std::size_t i = 0; i < 64; i += 8) {
    // Gathers the low bit of each byte into one byte, first entry lowest.
    mask |= ((LoadLittleEndian64(s + i) * 0x0102040810204080u) >> 56) << i;
  }
  return mask;
}

// Appends base + the index of each set bit of `mask`, lowest first, at
// `out`; returns the new end. kOffsetSlack slots are written whatever the
// count: most masks of the sieve have fewer set bits, so most take no branch
// that depends on their count.
[[gnu::always_inline]] inline std::uint16_t* AppendSetBits(std::uint64_t mask, std::size_t base,
                                                           std::uint16_t* out) {
  const auto count = static_cast<std::size_t>(std::popcount(mask));
  // With the top bit set the index is defined for an empty mask too.
  constexpr std::uint64_t kTop = std::uint64_t{1} << 63;
  for (std::size_t j = 0; j < kOffsetSlack; ++j) {
    out[j] =
        static_cast<std::uint16_t>(base + static_cast<std::size_t>(std::countr_zero(mask | kTop)));
    mask &= mask - 1;
  }
  for (std::size_t j = kOffsetSlack; mask != 0; ++j) {
    out[j] = static_cast<std::uint16_t>(base + static_cast<std::size_t>(std::countr_zero(mask)));
    mask &= mask - 1;
  }
  return out + count;
}

// marked_offsets for a variant that forms the mask of 64 entries with
// `word_mask`: whole words first, then the entries behind the last one.
template <typename WordMask>
[[gnu::always_inline]] inline std::size_t OffsetsByWords(const std::uint8_t* s, std::size_t length,
                                                         std::uint16_t* offsets,
                                                         WordMask word_mask) {
  std::uint16_t* out = offsets;
  std::size_t i = 0;
  for (; i + 64 <= length; i += 64) {
    out = AppendSetBits(word_mask(s + i), i, out);
  }
  std::uint64_t tail = 0;
  for (std::size_t j = i; j < length; ++j) {
    tail |= std::uint64_t{s[j] != 0 ? 1u : 0u} << (j - i);
  }
  out = AppendSetBits(tail, i, out);
  return static_cast<std::size_t>(out - offsets);
}

inline std::size_t MarkedOffsets(const std::uint8_t* s, std::size_t length,
                                 std::uint16_t* offsets) {
  return OffsetsByWords(s, length, offsets, &MarkedMask);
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

inline constexpr ScanVariant kVariant{"portable", &RunsHere, &MarkedOffsets, &CountOnes};

}  // namespace kx::scan::portable
