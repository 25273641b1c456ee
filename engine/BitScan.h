// The scan that turns the wheel sieve's bits into the offsets of the primes
// they mark, from one table of variants: the best one the running processor
// executes is chosen once, at the first call. A variant is one file
// (BitScan_<variant>.h, defining `kVariant`) plus one entry in
// kScanVariants; the tests walk the same table, so a new entry is tested
// against the portable one without an edit there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "BitScan_portable.h"
#include "ProcessorFeatures.h"
#include "ScanVariant.h"

// Each variant's header is included only where its compiler can build it
// (KX_CPU_X86 comes from ProcessorFeatures.h).
#if defined(KX_CPU_X86)
#include "BitScan_avx2.h"
#include "BitScan_avx512.h"
#endif

namespace kx::scan {

// Every variant this build carries, from the portable one up to the best;
// the last one the processor runs is chosen.
inline constexpr ScanVariant kScanVariants[] = {
    portable::kVariant,
#if defined(KX_CPU_X86)
    avx2::kVariant,
    avx512::kVariant,
#endif
};

// The variant in use: the last entry of kScanVariants that the flags in use
// (cpu::FeaturesInUse) run.
inline const ScanVariant& ChosenVariant() {
  static constinit cpu::VariantChoice<ScanVariant> choice(kScanVariants);
  return choice.Get();
}

// See ScanVariant::set_bit_offsets.
inline std::size_t SetBitOffsets(const std::uint8_t* bits, std::size_t bytes,
                                 std::uint16_t* offsets) {
  return ChosenVariant().set_bit_offsets(bits, bytes, offsets);
}

}  // namespace kx::scan
