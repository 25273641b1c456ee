// The AVX-512 variant of the segment-wide passes (with VPOPCNTDQ): the AND
// of every pattern in one pass, 64 bytes a register, and the count eight
// words at a time.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "BitRuns_portable.h"
#include "RunsVariant.h"

namespace kx::runs::avx512 {

#define KX_RUNS_AVX512_TARGET __attribute__((target("avx512f,avx512bw,avx512vpopcntdq")))

// One pass: 64 bytes of every source ANDed in a register and stored once;
// the last n % 64 bytes through masked loads and a masked store.
KX_RUNS_AVX512_TARGET inline void AndSources(std::uint8_t* out, const std::uint8_t* const* sources,
                                             std::size_t count, std::size_t n) {
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    __m512i all = _mm512_loadu_si512(sources[0] + i);
    for (std::size_t k = 1; k < count; ++k) {
      all = _mm512_and_si512(all, _mm512_loadu_si512(sources[k] + i));
    }
    _mm512_storeu_si512(out + i, all);
  }
  if (i < n) {
    const __mmask64 rest = (std::uint64_t{1} << (n - i)) - 1;  // n - i < 64
    __m512i all = _mm512_maskz_loadu_epi8(rest, sources[0] + i);
    for (std::size_t k = 1; k < count; ++k) {
      all = _mm512_and_si512(all, _mm512_maskz_loadu_epi8(rest, sources[k] + i));
    }
    _mm512_mask_storeu_epi8(out + i, rest, all);
  }
}

// Eight words a time through the vector popcount; the rest as the portable
// variant counts it (which the target compiles to the popcount instruction).
KX_RUNS_AVX512_TARGET inline std::size_t CountBits(const std::uint8_t* bytes, std::size_t n) {
  __m512i sums = _mm512_setzero_si512();
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    sums = _mm512_add_epi64(sums, _mm512_popcnt_epi64(_mm512_loadu_si512(bytes + i)));
  }
  // The lanes added in memory: GCC's reduce intrinsic trips its own
  // uninitialized-value warning.
  std::uint64_t lanes[8];
  _mm512_storeu_si512(lanes, sums);
  std::uint64_t count = 0;
  for (const std::uint64_t lane : lanes) {
    count += lane;
  }
  return static_cast<std::size_t>(count) + portable::CountBits(bytes + i, n - i);
}

#undef KX_RUNS_AVX512_TARGET

// The instructions of the target above and those it implies (AVX2 and
// popcount among them), and the system saving the ZMM and opmask registers
// they use.
inline constexpr RunsVariant kVariant{
    "avx512",
    cpu::feature::kPopcnt | cpu::feature::kAvx2 | cpu::feature::kAvx512F | cpu::feature::kAvx512Bw |
        cpu::feature::kAvx512Vpopcntdq | cpu::feature::kSavesYmm | cpu::feature::kSavesZmm,
    &AndSources, &CountBits};

}  // namespace kx::runs::avx512
