// The portable variant of the bit scan: plain C++ that every machine runs,
// the one chosen where no other variant runs, and the reference the
// processor-specific variants are tested against.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ScanVariant.h"
#include "WheelSieve.h"

namespace kx::scan::portable {

// Eight bytes as one word whose lowest byte is the first, whatever the
// machine's byte order; fewer than eight bytes fill the low end.
inline std::uint64_t LoadLittleEndian(const std::uint8_t* bytes, std::size_t count) {
  if (count >= 8 && std::endian::native == std::endian::little) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof(word));
    return word;
  }
  std::uint64_t word = 0;
  for (std::size_t i = count < 8 ? count : 8; i-- > 0;) {
    word = (word << 8) | bytes[i];
  }
  return word;
}

// The offset of bit i of a word of eight bytes from the word's first number.
inline constexpr std::array<std::uint16_t, 64> kBitOffsets = [] {
  std::array<std::uint16_t, 64> offsets{};
  for (std::size_t i = 0; i < 64; ++i) {
    offsets[i] = static_cast<std::uint16_t>(i / 8 * kNumbersPerByte + kWheelResidues[i % 8]);
  }
  return offsets;
}();

// The ones of a word, summed within each byte and then across the bytes by
// a multiply: without a popcount instruction in the baseline, this beats
// the library call the compiler would make.
inline std::size_t OnesIn(std::uint64_t word) {
  constexpr std::uint64_t kOnes = ~std::uint64_t{0} / 255;  // 0x0101...01
  word -= (word >> 1) & (kOnes * 0x55);
  word = (word & (kOnes * 0x33)) + ((word >> 2) & (kOnes * 0x33));
  word = (word + (word >> 4)) & (kOnes * 0x0F);
  return static_cast<std::size_t>((word * kOnes) >> 56);
}

// Appends base + the offset of each 1 bit of `word`, lowest first, at
// `out`; returns the new end. Eight slots are written whatever the count:
// most words of the sieve have fewer ones, so most take no branch that
// depends on their count.
[[gnu::always_inline]] inline std::uint16_t* AppendOffsets(std::uint64_t word, std::uint16_t base,
                                                           std::uint16_t* out) {
  const std::size_t count = OnesIn(word);
  // With the top bit set the index is defined for an empty word too.
  constexpr std::uint64_t kTop = std::uint64_t{1} << 63;
  for (std::size_t j = 0; j < 8; ++j) {
    out[j] = static_cast<std::uint16_t>(
        base + kBitOffsets[static_cast<std::size_t>(std::countr_zero(word | kTop))]);
    word &= word - 1;
  }
  for (std::size_t j = 8; word != 0; ++j) {
    out[j] = static_cast<std::uint16_t>(
        base + kBitOffsets[static_cast<std::size_t>(std::countr_zero(word))]);
    word &= word - 1;
  }
  return out + count;
}

inline std::size_t SetBitOffsets(const std::uint8_t* bits, std::size_t bytes,
                                 std::uint16_t* offsets) {
  std::uint16_t* out = offsets;
  for (std::size_t i = 0; i < bytes; i += 8) {
    out = AppendOffsets(LoadLittleEndian(bits + i, bytes - i),
                        static_cast<std::uint16_t>(i * kNumbersPerByte), out);
  }
  return static_cast<std::size_t>(out - offsets);
}

// Needs nothing: it runs everywhere.
inline constexpr ScanVariant kVariant{"portable", 0, &SetBitOffsets};

}  // namespace kx::scan::portable
