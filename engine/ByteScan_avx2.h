// The AVX2 variant of the byte scan, for x86 processors that have AVX2 and
// the bit instructions that came with it (BMI1, POPCNT). Its functions are
// compiled for them whatever the rest of the program assumes, and are picked
// at run time only where the processor has them. Counting is bound by the
// memory it reads; SSE2 does it as fast.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "ByteScan_portable.h"
#include "ByteScan_sse2.h"
#include "ScanVariant.h"

#define KX_TARGET_AVX2 __attribute__((target("avx2,bmi,popcnt")))

namespace kx::scan::avx2 {

// The low bits of 32 entries, first entry lowest.
KX_TARGET_AVX2 inline std::uint64_t LowBits32(const std::uint8_t* at) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  return static_cast<std::uint64_t>(
      static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(v, 7))));
}

// The mask of 64 entries, as portable::MarkedMask.
KX_TARGET_AVX2 inline std::uint64_t MarkedMask(const std::uint8_t* s) {
  return LowBits32(s) | LowBits32(s + 32) << 32;
}

// As portable::MarkedOffsets; the set bits are taken with tzcnt, blsr and
// popcnt, one instruction each.
KX_TARGET_AVX2 inline std::size_t MarkedOffsets(const std::uint8_t* s, std::size_t length,
                                                std::uint16_t* offsets) {
  return portable::OffsetsByWords(s, length, offsets, &MarkedMask);
}

inline bool RunsHere() {
  static const bool has_all = [] {
    __builtin_cpu_init();
    return static_cast<bool>(__builtin_cpu_supports("avx2")) &&
           static_cast<bool>(__builtin_cpu_supports("bmi")) &&
           static_cast<bool>(__builtin_cpu_supports("popcnt"));
  }();
  return has_all;
}

inline constexpr ScanVariant kVariant{"avx2", &RunsHere, &MarkedOffsets, &sse2::CountOnes};

}  // namespace kx::scan::avx2
