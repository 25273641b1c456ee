// The AVX2 variant of the segment-wide passes: the AND of every pattern in
// one pass, 64 bytes in two registers, and the count by a lookup of each
// half byte's ones, summed across the bytes by vpsadbw.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "BitRuns_portable.h"
#include "RunsVariant.h"

namespace kx::runs::avx2 {

#define KX_RUNS_AVX2_TARGET __attribute__((target("avx2")))

KX_RUNS_AVX2_TARGET inline __m256i Load(const std::uint8_t* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// One pass: 64 bytes of every source ANDed in two registers and stored
// once, then 32; the last n % 32 bytes a byte at a time.
KX_RUNS_AVX2_TARGET inline void AndSources(std::uint8_t* out, const std::uint8_t* const* sources,
                                           std::size_t count, std::size_t n) {
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    __m256i low = Load(sources[0] + i);
    __m256i high = Load(sources[0] + i + 32);
    for (std::size_t k = 1; k < count; ++k) {
      low = _mm256_and_si256(low, Load(sources[k] + i));
      high = _mm256_and_si256(high, Load(sources[k] + i + 32));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), low);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 32), high);
  }
  for (; i + 32 <= n; i += 32) {
    __m256i all = Load(sources[0] + i);
    for (std::size_t k = 1; k < count; ++k) {
      all = _mm256_and_si256(all, Load(sources[k] + i));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), all);
  }
  for (; i < n; ++i) {
    std::uint8_t all = sources[0][i];
    for (std::size_t k = 1; k < count; ++k) {
      all = static_cast<std::uint8_t>(all & sources[k][i]);
    }
    out[i] = all;
  }
}

// 32 bytes a step: each half byte's ones looked up (vpshufb), the bytes'
// counts added in byte lanes for up to 31 steps (at most 8 a step, so no
// lane passes 255), then summed in four 64-bit lanes (vpsadbw). The rest as
// the portable variant counts it.
KX_RUNS_AVX2_TARGET inline std::size_t CountBits(const std::uint8_t* bytes, std::size_t n) {
  const __m256i ones_in_nibble =
      _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4,  //
                       0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
  const __m256i low_nibbles = _mm256_set1_epi8(0x0F);
  __m256i sums = _mm256_setzero_si256();
  std::size_t i = 0;
  while (i + 32 <= n) {
    __m256i lanes = _mm256_setzero_si256();
    const std::size_t stop =
        i + std::size_t{32} * 31 < n - n % 32 ? i + std::size_t{32} * 31 : n - n % 32;
    for (; i < stop; i += 32) {
      const __m256i v = Load(bytes + i);
      const __m256i low = _mm256_shuffle_epi8(ones_in_nibble, _mm256_and_si256(v, low_nibbles));
      const __m256i high = _mm256_shuffle_epi8(
          ones_in_nibble, _mm256_and_si256(_mm256_srli_epi16(v, 4), low_nibbles));
      lanes = _mm256_add_epi8(lanes, _mm256_add_epi8(low, high));
    }
    sums = _mm256_add_epi64(sums, _mm256_sad_epu8(lanes, _mm256_setzero_si256()));
  }
  // The lanes added in memory: there is no 64-bit lane extract in 32-bit
  // builds.
  std::uint64_t four[4];
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(four), sums);
  return static_cast<std::size_t>(four[0] + four[1] + four[2] + four[3]) +
         portable::CountBits(bytes + i, n - i);
}

#undef KX_RUNS_AVX2_TARGET

// The instructions of the target above and those it implies (popcount
// among them: the portable tail compiles to it here), and the system
// saving the YMM registers they use.
inline constexpr RunsVariant kVariant{
    "avx2", cpu::feature::kPopcnt | cpu::feature::kAvx2 | cpu::feature::kSavesYmm, &AndSources,
    &CountBits};

}  // namespace kx::runs::avx2
