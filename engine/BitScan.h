// The scan that turns the wheel sieve's bits into the offsets of the primes
// they mark, from one table of variants: the best one the running processor
// executes is chosen once, at the first call. A variant is one file
// (BitScan_<variant>.h, defining `kVariant`) plus one entry in
// kScanVariants; the tests walk the same table, so a new entry is tested
// against the portable one without an edit there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "BitScanFeatures.h"
#include "BitScan_portable.h"
#include "ScanVariant.h"

// Each variant's header is included only where its compiler can build it
// (KX_SCAN_X86 comes from BitScanFeatures.h).
#if defined(KX_SCAN_X86)
#include "BitScan_avx512.h"
#endif

namespace kx::scan {

// Every variant this build carries, from the portable one up to the best;
// the last one the processor runs is chosen.
inline constexpr ScanVariant kScanVariants[] = {
    portable::kVariant,
#if defined(KX_SCAN_X86)
    avx512::kVariant,
#endif
};

// The last of `variants` that a processor with the flags `have` executes;
// the first (the portable one, which needs nothing) when none does.
constexpr const ScanVariant& ChooseVariant(FeatureSet have, std::span<const ScanVariant> variants) {
  for (std::size_t i = variants.size(); i-- > 1;) {
    if (variants[i].RunsWith(have)) {
      return variants[i];
    }
  }
  return variants.front();
}

// The variant in use: the last entry of kScanVariants that runs here.
inline const ScanVariant& ChosenVariant() {
  static const ScanVariant& chosen = ChooseVariant(ProcessorFeatures(), kScanVariants);
  return chosen;
}

// See ScanVariant::set_bit_offsets.
inline std::size_t SetBitOffsets(const std::uint8_t* bits, std::size_t bytes,
                                 std::uint16_t* offsets) {
  return ChosenVariant().set_bit_offsets(bits, bytes, offsets);
}

}  // namespace kx::scan
