// The SSE2 variant of the byte scan, for x86 processors. Each function is
// compiled for SSE2 whatever the rest of the program assumes, so a 32-bit
// build that must still start on a processor without it can pick it at run
// time.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "ByteScan_portable.h"
#include "ScanVariant.h"

#if defined(__GNUC__)
#define KX_TARGET_SSE2 __attribute__((target("sse2")))
#else
#define KX_TARGET_SSE2
#endif

namespace kx::scan::sse2 {

// The low bits of 16 entries, first entry lowest. Shifting each byte's low
// bit to its top bit lets movemask collect it.
KX_TARGET_SSE2 inline std::uint64_t LowBits16(const std::uint8_t* at) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  return static_cast<std::uint64_t>(
      static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_slli_epi16(v, 7))));
}

// The mask of 64 entries, as portable::MarkedMask.
KX_TARGET_SSE2 inline std::uint64_t MarkedMask(const std::uint8_t* s) {
  return LowBits16(s) | LowBits16(s + 16) << 16 | LowBits16(s + 32) << 32 | LowBits16(s + 48) << 48;
}

// As portable::MarkedOffsets.
KX_TARGET_SSE2 inline std::size_t MarkedOffsets(const std::uint8_t* s, std::size_t length,
                                                std::uint16_t* offsets) {
  return portable::OffsetsByWords(s, length, offsets, &MarkedMask);
}

// As portable::CountOnes.
KX_TARGET_SSE2 inline std::size_t CountOnes(const std::uint8_t* bytes, std::size_t size) {
  // psadbw adds eight bytes into one 64-bit lane; the lanes cannot overflow.
  __m128i sums = _mm_setzero_si128();
  const __m128i zero = _mm_setzero_si128();
  std::size_t i = 0;
  for (; i + 64 <= size; i += 64) {
    const auto* at = reinterpret_cast<const __m128i*>(bytes + i);
    const __m128i low = _mm_add_epi8(_mm_loadu_si128(at), _mm_loadu_si128(at + 1));
    const __m128i high = _mm_add_epi8(_mm_loadu_si128(at + 2), _mm_loadu_si128(at + 3));
    const __m128i quads = _mm_add_epi8(low, high);
    sums = _mm_add_epi64(sums, _mm_sad_epu8(quads, zero));
  }
  alignas(16) std::uint64_t halves[2];
  _mm_store_si128(reinterpret_cast<__m128i*>(halves), sums);
  return static_cast<std::size_t>(halves[0] + halves[1]) + portable::CountOnes(bytes + i, size - i);
}

// Every 64-bit x86 processor has SSE2; a 32-bit one is asked.
inline bool RunsHere() {
#if defined(__x86_64__) || defined(_M_X64) || defined(__SSE2__)
  return true;
#else
  static const bool has_sse2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2") != 0;
  }();
  return has_sse2;
#endif
}

inline constexpr ScanVariant kVariant{"sse2", &RunsHere, &MarkedOffsets, &CountOnes};

}  // namespace kx::scan::sse2
