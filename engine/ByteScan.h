// The byte-scanning primitives the sieve and the listing use, from one table
// of variants: the best one the running processor executes is chosen once,
// at the first call. A variant is one file (ByteScan_<variant>.h, defining
// `kVariant`) plus one entry in kScanVariants; the tests walk the same table,
// so a new entry is tested against the plain loop without an edit there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "ByteScan_portable.h"
#include "ScanVariant.h"

// The only place that knows which processor the program is built for. Each
// variant's header is included only where its compiler can build it.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define KX_SCAN_X86 1
#include "ByteScan_avx2.h"
#include "ByteScan_sse2.h"
#endif

namespace kx::scan {

// Every variant this build carries, from the portable one up to the best;
// the last one the processor runs is chosen.
inline constexpr ScanVariant kScanVariants[] = {
    portable::kVariant,
#if defined(KX_SCAN_X86)
    sse2::kVariant,
    avx2::kVariant,
#endif
};

// The variant in use: the last entry of kScanVariants that runs here.
inline const ScanVariant& ChosenVariant() {
  static const ScanVariant& chosen = []() -> const ScanVariant& {
    for (std::size_t i = std::size(kScanVariants); i-- > 0;) {
      if (kScanVariants[i].runs_here()) {
        return kScanVariants[i];
      }
    }
    return portable::kVariant;
  }();
  return chosen;
}

// The indexes of the marked entries of s[0..length); see ScanVariant.
inline std::size_t MarkedOffsets(const std::uint8_t* s, std::size_t length,
                                 std::uint16_t* offsets) {
  return ChosenVariant().marked_offsets(s, length, offsets);
}

// Sum of `size` bytes that each hold 0 or 1.
inline std::size_t CountOnes(const std::uint8_t* bytes, std::size_t size) {
  return ChosenVariant().count_ones(bytes, size);
}

}  // namespace kx::scan
