// What the running processor offers the variants of the bit scan
// (BitScan.h) and of the segment-wide passes (BitRuns.h), as one set of
// flags read once from the processor. The variant chosen is a function of
// this set and the variant table alone, so a test can hand the choice the
// set of a processor the machine it runs on is not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The only place that knows which processor the program is built for: the
// query below and the variants' headers are compiled only where the
// compiler can build them.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define KX_SCAN_X86 1
#include <cpuid.h>
#endif

namespace kx::scan {

// A set of the flags below, one bit each.
using FeatureSet = std::uint32_t;

namespace feature {
// Instructions the processor executes.
inline constexpr FeatureSet kPopcnt = 1u << 0;
inline constexpr FeatureSet kAvx2 = 1u << 1;
inline constexpr FeatureSet kAvx512F = 1u << 2;
inline constexpr FeatureSet kAvx512Bw = 1u << 3;
inline constexpr FeatureSet kAvx512Vbmi2 = 1u << 4;
inline constexpr FeatureSet kAvx512Vpopcntdq = 1u << 7;
// Registers the operating system saves on a task switch: a processor with
// the instructions still faults on them where the system does not.
inline constexpr FeatureSet kSavesYmm = 1u << 5;
inline constexpr FeatureSet kSavesZmm = 1u << 6;
}  // namespace feature

// True when `have` holds every flag of `needs`.
constexpr bool Covers(FeatureSet have, FeatureSet needs) {
  return (have & needs) == needs;
}

// The last of `variants` that a processor with the flags `have` executes;
// the first (the portable one, which needs nothing) when none does. Any
// table of variants that say what they need (`RunsWith`) is chosen from so.
template <typename Variant>
constexpr const Variant& ChooseVariant(FeatureSet have, std::span<const Variant> variants) {
  for (std::size_t i = variants.size(); i-- > 1;) {
    if (variants[i].RunsWith(have)) {
      return variants[i];
    }
  }
  return variants.front();
}

#if defined(KX_SCAN_X86)
namespace x86 {

// The extended control register 0: which register state the system saves.
// Only to be read where the processor reports OSXSAVE. An encoded
// instruction, so it needs no target attribute on any build.
inline std::uint64_t ReadXcr0() {
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (std::uint64_t{high} << 32) | low;
}

// The flags from cpuid leaves 1 and 7 and from XCR0.
inline FeatureSet QueryFeatures() {
  FeatureSet have = 0;
  unsigned eax = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
    return have;
  }
  const bool os_xsave = ((ecx >> 27) & 1u) != 0;
  if (((ecx >> 23) & 1u) != 0) {
    have |= feature::kPopcnt;
  }
  if (os_xsave) {
    const std::uint64_t xcr0 = ReadXcr0();
    // SSE and AVX state; then the opmask, ZMM0-15 upper halves and ZMM16-31.
    constexpr std::uint64_t kYmmState = 0x06;
    constexpr std::uint64_t kZmmState = 0xE0;
    if ((xcr0 & kYmmState) == kYmmState) {
      have |= feature::kSavesYmm;
      if ((xcr0 & kZmmState) == kZmmState) {
        have |= feature::kSavesZmm;
      }
    }
  }
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0) {
    const auto flag = [](unsigned reg, unsigned bit, FeatureSet set) {
      return ((reg >> bit) & 1u) != 0 ? set : FeatureSet{0};
    };
    have |= flag(ebx, 5, feature::kAvx2) | flag(ebx, 16, feature::kAvx512F) |
            flag(ebx, 30, feature::kAvx512Bw) | flag(ecx, 6, feature::kAvx512Vbmi2) |
            flag(ecx, 14, feature::kAvx512Vpopcntdq);
  }
  return have;
}

}  // namespace x86
#endif

// The running processor's flags, read at the first call.
inline FeatureSet ProcessorFeatures() {
#if defined(KX_SCAN_X86)
  static const FeatureSet have = x86::QueryFeatures();
  return have;
#else
  return 0;
#endif
}

}  // namespace kx::scan
