// The two passes of sieving a segment that go over every byte of it: the AND
// of the presieved patterns it starts from, and the count of its 1 bits at
// the end. A portable way that every machine runs, and the processor's own
// instructions where it has them, from one table of variants: the best one
// the running processor executes is chosen once, at the first call. The
// tests walk the same table, so every variant is checked against plain
// loops on any machine that runs it.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "BitScanFeatures.h"

namespace kx::runs {

using scan::FeatureSet;
namespace feature = scan::feature;

struct RunsVariant {
  const char* name;
  // The processor flags this variant needs (BitScanFeatures.h).
  FeatureSet needs;
  // out[i] = sources[0][i] & ... & sources[count - 1][i] for i < n
  // (count >= 1); no source may overlap out.
  void (*and_sources)(std::uint8_t* out, const std::uint8_t* const* sources, std::size_t count,
                      std::size_t n);
  // The 1 bits in bytes[0..n); the count does not depend on the byte order.
  std::size_t (*count_bits)(const std::uint8_t* bytes, std::size_t n);

  // True when a processor with the flags `have` executes this variant.
  constexpr bool RunsWith(FeatureSet have) const { return scan::Covers(have, needs); }
  // True when the running processor executes this variant.
  bool runs_here() const { return RunsWith(scan::ProcessorFeatures()); }
};

namespace portable {

// out[i] &= a[i] & b[i]: two sources in one pass, which the compiler turns
// into vector instructions of the baseline processor.
inline void AndTwoInto(std::uint8_t* __restrict out, const std::uint8_t* __restrict a,
                       const std::uint8_t* __restrict b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = static_cast<std::uint8_t>(out[i] & a[i] & b[i]);
  }
}

inline void AndInto(std::uint8_t* __restrict out, const std::uint8_t* __restrict a, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = static_cast<std::uint8_t>(out[i] & a[i]);
  }
}

// The first source copied, then one pass over out for every two more.
inline void AndSources(std::uint8_t* out, const std::uint8_t* const* sources, std::size_t count,
                       std::size_t n) {
  std::memcpy(out, sources[0], n);
  std::size_t k = 1;
  for (; k + 1 < count; k += 2) {
    AndTwoInto(out, sources[k], sources[k + 1], n);
  }
  if (k < count) {
    AndInto(out, sources[k], n);
  }
}

// Without a popcount instruction (the baseline x86-64 has none, and there
// std::popcount is a library call, which cost a tenth of the sieve when made
// for every word): the bits of each byte are summed within the byte, the
// bytes of a run of up to 31 words lane by lane, and the lanes at the end of
// the run. Only the last n % 8 bytes, fewer than a word, are counted one at a
// time by std::popcount.
inline std::size_t CountBits(const std::uint8_t* bytes, std::size_t n) {
  constexpr std::uint64_t kOnes = ~std::uint64_t{0} / 255;  // 0x0101...01
  std::size_t count = 0;
  std::size_t i = 0;
  while (i + 8 <= n) {
    // A lane holds at most 8 a word, so 31 words cannot overflow it.
    std::uint64_t lanes = 0;
    const std::size_t stop = std::min(n - n % 8, i + std::size_t{8} * 31);
    for (; i < stop; i += 8) {
      std::uint64_t x;
      std::memcpy(&x, bytes + i, sizeof(x));
      x -= (x >> 1) & (kOnes * 0x55);
      x = (x & (kOnes * 0x33)) + ((x >> 2) & (kOnes * 0x33));
      lanes += (x + (x >> 4)) & (kOnes * 0x0F);
    }
    const std::uint64_t pairs =
        (lanes & 0x00FF00FF00FF00FFu) + ((lanes >> 8) & 0x00FF00FF00FF00FFu);
    count += static_cast<std::size_t>((pairs * 0x0001000100010001u) >> 48);
  }
  for (; i < n; ++i) {
    count += static_cast<std::size_t>(std::popcount(bytes[i]));
  }
  return count;
}

inline constexpr RunsVariant kVariant{"portable", 0, &AndSources, &CountBits};

}  // namespace portable

}  // namespace kx::runs

// Each variant's functions are compiled for its instructions by a target
// attribute, so the rest of the build needs no flag; they are compiled only
// where the compiler can build them (KX_SCAN_X86 comes from
// BitScanFeatures.h).
#if defined(KX_SCAN_X86)
#include <immintrin.h>

namespace kx::runs::popcnt {

// A word at a time through the popcount instruction; the rest, and the
// patterns, as the portable variant does them.
__attribute__((target("popcnt"))) inline std::size_t CountBits(const std::uint8_t* bytes,
                                                               std::size_t n) {
  std::size_t count = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x;
    std::memcpy(&x, bytes + i, sizeof(x));
    count += static_cast<std::size_t>(__builtin_popcountll(x));
  }
  return count + portable::CountBits(bytes + i, n - i);
}

inline constexpr RunsVariant kVariant{"popcnt", feature::kPopcnt, &portable::AndSources,
                                      &CountBits};

}  // namespace kx::runs::popcnt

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
// variant counts it.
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

// The instructions of the target above, and the system saving the ZMM and
// opmask registers they use.
inline constexpr RunsVariant kVariant{"avx512",
                                      feature::kAvx512F | feature::kAvx512Bw |
                                          feature::kAvx512Vpopcntdq | feature::kSavesYmm |
                                          feature::kSavesZmm,
                                      &AndSources, &CountBits};

}  // namespace kx::runs::avx512
#endif

namespace kx::runs {

// Every variant this build carries, from the portable one up to the best;
// the last one the processor runs is chosen.
inline constexpr RunsVariant kRunsVariants[] = {
    portable::kVariant,
#if defined(KX_SCAN_X86)
    popcnt::kVariant,
    avx512::kVariant,
#endif
};

// The variant in use: the last entry of kRunsVariants that runs here.
inline const RunsVariant& ChosenVariant() {
  static const RunsVariant& chosen =
      scan::ChooseVariant<RunsVariant>(scan::ProcessorFeatures(), kRunsVariants);
  return chosen;
}

}  // namespace kx::runs
