// The AVX2 variant of the bit scan: the offsets of each byte's 1 bits come
// whole from a table of the 256 bytes, lowest bit first, added to the
// byte's first number in one register and stored as eight slots; the next
// byte's start where this one's ones end. No loop over the bits, and no
// branch on their number.
#pragma once

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "ScanVariant.h"
#include "WheelSieve.h"

namespace kx::scan::avx2 {

// For each byte, the residues of its 1 bits in increasing order, then
// zeros to eight slots.
alignas(16) inline constexpr auto kByteOffsets = [] {
  std::array<std::array<std::uint16_t, 8>, 256> offsets{};
  for (std::size_t byte = 0; byte < 256; ++byte) {
    std::size_t slot = 0;
    for (std::size_t b = 0; b < 8; ++b) {
      if (((byte >> b) & 1u) != 0) {
        offsets[byte][slot++] = static_cast<std::uint16_t>(kWheelResidues[b]);
      }
    }
  }
  return offsets;
}();

// Takes only 128-bit registers: a byte has at most eight offsets, and a
// wider register would store a second byte's at an address that waits for
// the first byte's count. The target gives them the VEX encoding and the
// popcount instruction.
__attribute__((target("avx2"))) inline std::size_t SetBitOffsets(const std::uint8_t* bits,
                                                                 std::size_t bytes,
                                                                 std::uint16_t* offsets) {
  std::uint16_t* out = offsets;
  __m128i base = _mm_setzero_si128();
  const __m128i step = _mm_set1_epi16(static_cast<short>(kNumbersPerByte));
  for (std::size_t i = 0; i < bytes; ++i) {
    const unsigned byte = bits[i];
    const __m128i residues =
        _mm_load_si128(reinterpret_cast<const __m128i*>(kByteOffsets[byte].data()));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_add_epi16(residues, base));
    out += __builtin_popcount(byte);
    base = _mm_add_epi16(base, step);
  }
  return static_cast<std::size_t>(out - offsets);
}

static_assert(kOffsetSlack >= 8, "a byte's store writes 8 slots");

// The instructions of the target above and those it implies (popcount
// among them), and the system saving the YMM state the VEX encoding needs.
inline constexpr ScanVariant kVariant{
    "avx2", cpu::feature::kPopcnt | cpu::feature::kAvx2 | cpu::feature::kSavesYmm, &SetBitOffsets};

}  // namespace kx::scan::avx2
