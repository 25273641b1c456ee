// What the running processor offers the variants of the bit scan (BitScan.h)
// and of the segment-wide passes (BitRuns.h): one set of flags, decoded once
// from the processor's identification registers and capped by the processor
// class a run keeps to; and the size of its first-level data cache, which
// the wheel sieve's segment follows (WheelSieve.h). The flags and the size
// are pure functions of the register values and the variant chosen a pure
// function of the flags, so a test can hand either the registers of a
// processor the machine it runs on is not.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// The only place that knows which processor the program is built for: the
// query below and the variants' headers are compiled only where the
// compiler can build them.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define KX_CPU_X86 1
#include <cpuid.h>
#endif

namespace kx::cpu {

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
// Every flag above.
inline constexpr FeatureSet kAll = kPopcnt | kAvx2 | kAvx512F | kAvx512Bw | kAvx512Vbmi2 |
                                   kAvx512Vpopcntdq | kSavesYmm | kSavesZmm;
}  // namespace feature

// True when `have` holds every flag of `needs`.
constexpr bool Covers(FeatureSet have, FeatureSet needs) {
  return (have & needs) == needs;
}

// The identification registers the flags are decoded from, as the
// processor answers them: the highest basic cpuid leaf (leaf 0, eax), leaf
// 1's ecx, leaf 7 subleaf 0's ebx and ecx, and the extended control
// register 0 (XCR0: which register state the system saves).
struct CpuidRegisters {
  std::uint32_t max_leaf = 0;
  std::uint32_t leaf1_ecx = 0;
  std::uint32_t leaf7_ebx = 0;
  std::uint32_t leaf7_ecx = 0;
  std::uint64_t xcr0 = 0;
};

// True when the system has turned XSAVE on (leaf 1, ecx bit 27, OSXSAVE):
// only then may XCR0 be read, and only then does what it holds count.
constexpr bool SystemUsesXsave(const CpuidRegisters& r) {
  return r.max_leaf >= 1 && ((r.leaf1_ecx >> 27) & 1u) != 0;
}

// The flags the registers `r` grant: an instruction set where the processor
// reports it, its registers only where the system saves them. Leaf 7 counts
// only where the highest leaf reaches it (above it, Intel's parts answer
// with the highest leaf's values), XCR0 only under OSXSAVE; the ZMM state
// (opmask, ZMM0-15 upper halves, ZMM16-31) only with the YMM state (SSE and
// AVX) beside it.
constexpr FeatureSet DecodeFeatures(const CpuidRegisters& r) {
  const auto bit = [](std::uint64_t reg, unsigned at, FeatureSet flag) {
    return ((reg >> at) & 1u) != 0 ? flag : FeatureSet{0};
  };
  if (r.max_leaf < 1) {
    return 0;
  }
  FeatureSet have = bit(r.leaf1_ecx, 23, feature::kPopcnt);
  if (SystemUsesXsave(r)) {
    constexpr std::uint64_t kYmmState = 0x06;
    constexpr std::uint64_t kZmmState = 0xE0;
    if ((r.xcr0 & kYmmState) == kYmmState) {
      have |= feature::kSavesYmm;
      if ((r.xcr0 & kZmmState) == kZmmState) {
        have |= feature::kSavesZmm;
      }
    }
  }
  if (r.max_leaf >= 7) {
    have |= bit(r.leaf7_ebx, 5, feature::kAvx2) | bit(r.leaf7_ebx, 16, feature::kAvx512F) |
            bit(r.leaf7_ebx, 30, feature::kAvx512Bw) | bit(r.leaf7_ecx, 6, feature::kAvx512Vbmi2) |
            bit(r.leaf7_ecx, 14, feature::kAvx512Vpopcntdq);
  }
  return have;
}

#if defined(KX_CPU_X86)
namespace x86 {

// XCR0. An encoded instruction, so it needs no target attribute on any
// build; it faults where the system has not turned XSAVE on.
inline std::uint64_t ReadXcr0() {
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (std::uint64_t{high} << 32) | low;
}

// The running processor's registers. Leaf 7 is asked whatever the highest
// leaf (the decoding sorts that out), XCR0 only where reading it cannot
// fault; all are 0 on a processor without cpuid.
inline CpuidRegisters QueryRegisters() {
  CpuidRegisters r;
  r.max_leaf = static_cast<std::uint32_t>(__get_cpuid_max(0, nullptr));
  if (r.max_leaf == 0) {
    return r;
  }
  unsigned eax = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
  __cpuid(1, eax, ebx, ecx, edx);
  r.leaf1_ecx = ecx;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  r.leaf7_ebx = ebx;
  r.leaf7_ecx = ecx;
  if (SystemUsesXsave(r)) {
    r.xcr0 = ReadXcr0();
  }
  return r;
}

}  // namespace x86
#endif

// The running processor's flags, read at the first call.
inline FeatureSet DetectedFeatures() {
#if defined(KX_CPU_X86)
  static const FeatureSet have = DecodeFeatures(x86::QueryRegisters());
  return have;
#else
  return 0;
#endif
}

// The registers the first-level data cache's size is decoded from, as the
// processor answers them. A cache described by leaf 4 (Intel) or leaf
// 0x8000001D (AMD, where leaf 0x80000001 ecx bit 22 says it has it) gives
// in eax its type (bits 0-4: 1 data, 2 instruction, 3 unified, 0 no more
// caches) and level (bits 5-7), in ebx its ways, partitions and line
// size, and in ecx its sets, each one less than the number; the first
// four subleaves are kept, the first-level caches and more. Leaf
// 0x80000005 ecx bits 24-31 give the first-level data cache in KiB (AMD's
// older form; 0 on Intel's parts).
struct CacheDescription {
  std::uint32_t eax = 0;
  std::uint32_t ebx = 0;
  std::uint32_t ecx = 0;
};
inline constexpr std::size_t kCacheSubleaves = 4;
struct CacheRegisters {
  std::uint32_t max_leaf = 0;           // leaf 0, eax
  std::uint32_t max_extended_leaf = 0;  // leaf 0x80000000, eax
  std::uint32_t extended1_ecx = 0;      // leaf 0x80000001, ecx
  CacheDescription leaf4[kCacheSubleaves] = {};
  CacheDescription leaf8000001d[kCacheSubleaves] = {};
  std::uint32_t leaf80000005_ecx = 0;
};

// The bytes of the first-level data cache that the description `d` gives,
// or 0 when it describes another cache, or none.
constexpr std::size_t FirstLevelDataBytes(const CacheDescription& d) {
  const std::uint32_t type = d.eax & 0x1Fu;
  const std::uint32_t level = (d.eax >> 5) & 0x7u;
  if (type != 1 || level != 1) {
    return 0;
  }
  const std::size_t ways = (d.ebx >> 22) + 1;
  const std::size_t partitions = ((d.ebx >> 12) & 0x3FFu) + 1;
  const std::size_t line = (d.ebx & 0xFFFu) + 1;
  const std::size_t sets = std::size_t{d.ecx} + 1;
  return ways * partitions * line * sets;
}

// The bytes of the first-level data cache of the processor whose registers
// are `r` (of one core: each core has its own), 0 where they do not say.
// Leaf 4 counts only where the highest leaf reaches it (above it, Intel's
// parts answer with the highest leaf's values), leaf 0x8000001D only where
// the highest extended leaf reaches it and the processor says it has it,
// leaf 0x80000005 where neither tells.
constexpr std::size_t DecodeFirstLevelDataBytes(const CacheRegisters& r) {
  const auto first_in = [](const CacheDescription(&leaf)[kCacheSubleaves]) {
    for (const CacheDescription& d : leaf) {
      if ((d.eax & 0x1Fu) == 0) {
        break;  // no more caches
      }
      if (const std::size_t bytes = FirstLevelDataBytes(d); bytes != 0) {
        return bytes;
      }
    }
    return std::size_t{0};
  };
  if (r.max_leaf >= 4) {
    if (const std::size_t bytes = first_in(r.leaf4); bytes != 0) {
      return bytes;
    }
  }
  constexpr std::uint32_t kTopologyExtensions = 1u << 22;
  if (r.max_extended_leaf >= 0x8000001Du && (r.extended1_ecx & kTopologyExtensions) != 0) {
    if (const std::size_t bytes = first_in(r.leaf8000001d); bytes != 0) {
      return bytes;
    }
  }
  if (r.max_extended_leaf >= 0x80000005u) {
    return std::size_t{r.leaf80000005_ecx >> 24} << 10;
  }
  return 0;
}

#if defined(KX_CPU_X86)
namespace x86 {

// The running processor's cache registers; all 0 on a processor without
// cpuid. Each leaf is asked only where the highest leaf of its range
// reaches it.
inline CacheRegisters QueryCacheRegisters() {
  CacheRegisters r;
  r.max_leaf = static_cast<std::uint32_t>(__get_cpuid_max(0, nullptr));
  r.max_extended_leaf = static_cast<std::uint32_t>(__get_cpuid_max(0x80000000u, nullptr));
  unsigned eax = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
  const auto ask = [&](unsigned leaf, CacheDescription(&into)[kCacheSubleaves]) {
    for (unsigned sub = 0; sub < kCacheSubleaves; ++sub) {
      __cpuid_count(leaf, sub, eax, ebx, ecx, edx);
      into[sub] = {eax, ebx, ecx};
    }
  };
  if (r.max_leaf >= 4) {
    ask(4, r.leaf4);
  }
  if (r.max_extended_leaf >= 0x80000001u) {
    __cpuid(0x80000001u, eax, ebx, ecx, edx);
    r.extended1_ecx = ecx;
  }
  if (r.max_extended_leaf >= 0x80000005u) {
    __cpuid(0x80000005u, eax, ebx, ecx, edx);
    r.leaf80000005_ecx = ecx;
  }
  if (r.max_extended_leaf >= 0x8000001Du) {
    ask(0x8000001Du, r.leaf8000001d);
  }
  return r;
}

}  // namespace x86
#endif

// The bytes of the running processor's first-level data cache, read at the
// first call; 0 where it does not say (no x86, no cache leaf).
inline std::size_t DetectedFirstLevelDataBytes() {
#if defined(KX_CPU_X86)
  static const std::size_t bytes = DecodeFirstLevelDataBytes(x86::QueryCacheRegisters());
  return bytes;
#else
  return 0;
#endif
}

// The classes of processor a run can be kept to (KX_CPU), each with the
// flags a processor of that class has: the variants of a class are those a
// processor of it runs.
struct ProcessorClass {
  std::string_view name;
  FeatureSet has;
};
inline constexpr ProcessorClass kProcessorClasses[] = {
    {"portable", 0},
    {"popcnt", feature::kPopcnt},
    {"avx2", feature::kPopcnt | feature::kAvx2 | feature::kSavesYmm},
    {"avx512", feature::kAll},
};

// The flags a run kept to the class `name` may use: those of that class;
// every flag for a name that is none of them (the empty one too).
constexpr FeatureSet ClassCap(std::string_view name) {
  for (const ProcessorClass& c : kProcessorClasses) {
    if (c.name == name) {
      return c.has;
    }
  }
  return feature::kAll;
}

namespace detail {
// The cap of FeaturesInUse: every flag until a run sets one.
inline std::atomic<FeatureSet> g_cap{feature::kAll};
// A value no cap takes: no choice made yet.
inline constexpr FeatureSet kNoChoice = ~feature::kAll;
}  // namespace detail

// From now on the variants are chosen from the processor's flags within
// `cap` (a cap never adds a flag the processor lacks). A run sets it before
// its first segment; a choice made before is made again at its next use.
inline void CapFeatures(FeatureSet cap) {
  detail::g_cap.store(cap & feature::kAll, std::memory_order_release);
}

// The flags the variants are chosen from: the processor's, within the cap.
inline FeatureSet FeaturesInUse() {
  return DetectedFeatures() & detail::g_cap.load(std::memory_order_acquire);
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

// One table's variant for the flags in use, chosen at the first call and
// again whenever the cap has changed since; otherwise a call costs three
// loads and a comparison, as the hot loops call it for every few bytes.
// The cap is set before the threads that use the choice start, so the two
// threads of a run never see it change.
template <typename Variant>
class VariantChoice {
 public:
  constexpr explicit VariantChoice(std::span<const Variant> variants) : variants_(variants) {}

  const Variant& Get() {
    const FeatureSet cap = detail::g_cap.load(std::memory_order_acquire);
    if (chosen_for_.load(std::memory_order_acquire) != cap) {
      chosen_.store(&ChooseVariant(DetectedFeatures() & cap, variants_), std::memory_order_relaxed);
      chosen_for_.store(cap, std::memory_order_release);
    }
    return *chosen_.load(std::memory_order_relaxed);
  }

 private:
  std::span<const Variant> variants_;
  std::atomic<const Variant*> chosen_{nullptr};
  std::atomic<FeatureSet> chosen_for_{detail::kNoChoice};
};

}  // namespace kx::cpu
