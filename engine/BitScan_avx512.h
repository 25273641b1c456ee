// The AVX-512 variant of the bit scan (with the VBMI2 compress of 16-bit
// lanes): the offsets of a word's 64 bits sit in two registers, and each
// word's 1 bits pick theirs out in two compresses, with no loop over the
// bits.
#pragma once

#include <immintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>

#include "BitScan_portable.h"
#include "ScanVariant.h"

namespace kx::scan::avx512 {

#define KX_AVX512_TARGET __attribute__((target("popcnt,avx512f,avx512bw,avx512vbmi2")))

// The offsets of the bits of one word come from the portable variant's
// table. Every processor with AVX-512 counts bits in one instruction too.
KX_AVX512_TARGET inline std::size_t SetBitOffsets(const std::uint8_t* bits, std::size_t bytes,
                                                  std::uint16_t* offsets) {
  const __m512i low = _mm512_loadu_si512(portable::kBitOffsets.data());
  const __m512i high = _mm512_loadu_si512(portable::kBitOffsets.data() + 32);
  std::uint16_t* out = offsets;
  for (std::size_t i = 0; i < bytes; i += 8) {
    const std::uint64_t word = portable::LoadLittleEndian(bits + i, bytes - i);
    const __m512i base = _mm512_set1_epi16(static_cast<short>(i * kNumbersPerByte));
    const auto low_mask = static_cast<__mmask32>(word);
    const auto high_mask = static_cast<__mmask32>(word >> 32);
    // Each store writes 32 slots; only the first popcount of them count.
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi16(low_mask, _mm512_add_epi16(low, base)));
    out += std::popcount(low_mask);
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi16(high_mask, _mm512_add_epi16(high, base)));
    out += std::popcount(high_mask);
  }
  return static_cast<std::size_t>(out - offsets);
}

#undef KX_AVX512_TARGET

static_assert(kOffsetSlack >= 32, "a compress stores 32 slots");

// The instructions of the target above and those it implies (AVX2 and
// popcount among them), and the system saving the ZMM and opmask registers
// they use.
inline constexpr ScanVariant kVariant{
    "avx512",
    cpu::feature::kPopcnt | cpu::feature::kAvx2 | cpu::feature::kAvx512F | cpu::feature::kAvx512Bw |
        cpu::feature::kAvx512Vbmi2 | cpu::feature::kSavesYmm | cpu::feature::kSavesZmm,
    &SetBitOffsets};

}  // namespace kx::scan::avx512
