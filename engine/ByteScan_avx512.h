// The AVX-512 variant of the byte scan, for 64-bit x86 processors with
// AVX-512 F, BW and VBMI2 (vpcompressw). Its functions are compiled for them whatever the
// rest of the program assumes, and are picked at run time only where the
// processor has them. Counting is bound by the memory it reads; SSE2 does
// it as fast.
#pragma once

#include <immintrin.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "ByteScan_sse2.h"
#include "ScanVariant.h"

#define KX_TARGET_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi2,popcnt")))

namespace kx::scan::avx512 {

// 0 to 31 and 32 to 63 in 16-bit lanes: the index of each entry of a word.
alignas(64) inline constexpr std::array<std::uint16_t, 64> kIndexes = [] {
  std::array<std::uint16_t, 64> indexes{};
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    indexes[i] = static_cast<std::uint16_t>(i);
  }
  return indexes;
}();

// The mask that keeps the first `count` (at most 32) 16-bit lanes.
inline __mmask32 FirstLanes(std::uint32_t count) {
  return static_cast<__mmask32>(count >= 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << count) - 1);
}

// Stores the lanes of `indexes` whose bit in `marked` is set, packed, at
// `out`; returns the new end.
KX_TARGET_AVX512 inline std::uint16_t* StoreMarked(std::uint32_t marked, __m512i indexes,
                                                   std::uint16_t* out) {
  const auto count = static_cast<std::uint32_t>(std::popcount(marked));
  _mm512_mask_storeu_epi16(out, FirstLanes(count), _mm512_maskz_compress_epi16(marked, indexes));
  return out + count;
}

// As portable::MarkedOffsets. A word's marked indexes are packed by
// vpcompressw and stored under a mask, 32 entries at a time: no branch and
// no slack.
KX_TARGET_AVX512 inline std::size_t MarkedOffsets(const std::uint8_t* s, std::size_t length,
                                                  std::uint16_t* offsets) {
  const __m512i low = _mm512_load_si512(kIndexes.data());
  const __m512i high = _mm512_load_si512(kIndexes.data() + 32);
  std::uint16_t* out = offsets;
  std::size_t i = 0;
  for (; i + 64 <= length; i += 64) {
    const __m512i entries = _mm512_loadu_si512(s + i);
    const auto marked = static_cast<std::uint64_t>(_mm512_test_epi8_mask(entries, entries));
    // Lanes add modulo 2^16, and every offset fits.
    const __m512i base = _mm512_set1_epi16(static_cast<short>(static_cast<std::uint16_t>(i)));
    out = StoreMarked(static_cast<std::uint32_t>(marked), _mm512_add_epi16(low, base), out);
    out = StoreMarked(static_cast<std::uint32_t>(marked >> 32), _mm512_add_epi16(high, base), out);
  }
  for (; i < length; ++i) {
    if (s[i] != 0) {
      *out++ = static_cast<std::uint16_t>(i);
    }
  }
  return static_cast<std::size_t>(out - offsets);
}

inline bool RunsHere() {
  static const bool has_all = [] {
    __builtin_cpu_init();
    return static_cast<bool>(__builtin_cpu_supports("avx512f")) &&
           static_cast<bool>(__builtin_cpu_supports("avx512bw")) &&
           static_cast<bool>(__builtin_cpu_supports("avx512vbmi2")) &&
           static_cast<bool>(__builtin_cpu_supports("popcnt"));
  }();
  return has_all;
}

inline constexpr ScanVariant kVariant{"avx512", &RunsHere, &MarkedOffsets, &sse2::CountOnes};

}  // namespace kx::scan::avx512
