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

// Eight bytes read as one word in the machine's own byte order.
struct NativeLoad {
  static std::uint64_t Word(const std::uint8_t* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof(word));
    return word;
  }
};

// The bytes of a word in the opposite order; compilers make it one
// instruction.
constexpr std::uint64_t ByteSwap(std::uint64_t word) {
  std::uint64_t swapped = 0;
  for (int i = 0; i < 8; ++i) {
    swapped = (swapped << 8) | (word & 0xFF);
    word >>= 8;
  }
  return swapped;
}

// Eight bytes as one word whose lowest byte is the first, whatever the
// machine's byte order; fewer than eight bytes fill the low end. `kOrder`
// is the order in which `Load` reads a word: the machine's own for the
// scan; a test pairs the other order with a load that reads that way, so
// the step of either order runs on any machine.
template <std::endian kOrder = std::endian::native, typename Load = NativeLoad>
inline std::uint64_t LoadLittleEndian(const std::uint8_t* bytes, std::size_t count) {
  static_assert(kOrder == std::endian::little || kOrder == std::endian::big,
                "a word's bytes run one way or the other");
  if (count >= 8) {
    const std::uint64_t word = Load::Word(bytes);
    if constexpr (kOrder == std::endian::little) {
      return word;
    } else {
      return ByteSwap(word);
    }
  }
  std::uint64_t word = 0;
  for (std::size_t i = count; i-- > 0;) {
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
