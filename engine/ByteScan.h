// The byte-scanning primitives the sieve and the listing use, chosen once
// here for the processor: SSE2 where the compiler may assume it, SSE2 after
// a run-time check on 32-bit x86 (which must still start on a processor
// without it), the portable twin everywhere else. Both variants stay
// callable by name, so tests run them against each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ByteScan_default.h"

#if defined(__x86_64__) || defined(_M_X64) || defined(__SSE2__)
#include "ByteScan_sse2.h"
#define KX_SCAN_SSE2_ALWAYS 1
#elif defined(__i386__) && defined(__GNUC__)
#include "ByteScan_sse2.h"
#define KX_SCAN_SSE2_CHECKED 1
#endif

namespace kx::scan {

// True when the running processor takes the SSE2 variant.
inline bool UseSse2() {
#if defined(KX_SCAN_SSE2_ALWAYS)
  return true;
#elif defined(KX_SCAN_SSE2_CHECKED)
  static const bool has_sse2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2") != 0;
  }();
  return has_sse2;
#else
  return false;
#endif
}

// Bit i of masks[w] is set when s[64 w + i] is not 0, for `words` groups of
// 64 entries that each hold 0 or 1.
inline void MarkedMasks(const std::uint8_t* s, std::size_t words, std::uint64_t* masks) {
#if defined(KX_SCAN_SSE2_ALWAYS)
  sse2::MarkedMasks(s, words, masks);
#else
#if defined(KX_SCAN_SSE2_CHECKED)
  if (UseSse2()) {
    sse2::MarkedMasks(s, words, masks);
    return;
  }
#endif
  portable::MarkedMasks(s, words, masks);
#endif
}

// Sum of `size` bytes that each hold 0 or 1.
inline std::size_t CountOnes(const std::uint8_t* bytes, std::size_t size) {
#if defined(KX_SCAN_SSE2_ALWAYS)
  return sse2::CountOnes(bytes, size);
#else
#if defined(KX_SCAN_SSE2_CHECKED)
  if (UseSse2()) {
    return sse2::CountOnes(bytes, size);
  }
#endif
  return portable::CountOnes(bytes, size);
#endif
}

// One variant of the primitives, by name, for tests and benchmarks that run
// them side by side.
struct ScanVariant {
  const char* name;
  void (*marked_masks)(const std::uint8_t* s, std::size_t words, std::uint64_t* masks);
  std::size_t (*count_ones)(const std::uint8_t* bytes, std::size_t size);
};

// Every variant this build carries that the running processor can execute,
// the portable one first.
inline std::vector<ScanVariant> AvailableVariants() {
  std::vector<ScanVariant> variants = {{"portable", &portable::MarkedMasks, &portable::CountOnes}};
#if defined(KX_SCAN_SSE2_ALWAYS) || defined(KX_SCAN_SSE2_CHECKED)
  if (UseSse2()) {
    variants.push_back({"sse2", &sse2::MarkedMasks, &sse2::CountOnes});
  }
#endif
  return variants;
}

}  // namespace kx::scan
