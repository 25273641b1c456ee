// What a variant of the bit scan is: a name, what it needs of the processor
// and the system, and its primitive. Each variant lives in a file of
// its own (BitScan_<variant>.h) and defines one of these as `kVariant`;
// BitScan.h lists them all in one table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ProcessorFeatures.h"

namespace kx::scan {

// The most bytes of wheel bits one call takes: 32 bytes stand for 960
// numbers, so every offset fits a listing run. And the slots behind the
// last offset a call may write.
inline constexpr std::size_t kScanBytes = 32;
inline constexpr std::size_t kOffsetSlack = 64;

struct ScanVariant {
  const char* name;
  // The flags a processor (and its system) must have to execute it.
  cpu::FeatureSet needs;
  // For bits[0..bytes) of the wheel sieve (bytes at most kScanBytes), stores
  // the offset 30 * i + kWheelResidues[b] of every bit b that is 1 in
  // bits[i] at offsets[0..count), in increasing order, and returns count.
  // Up to kOffsetSlack further slots behind the last offset may be written.
  std::size_t (*set_bit_offsets)(const std::uint8_t* bits, std::size_t bytes,
                                 std::uint16_t* offsets);

  // True when a processor with the flags `have` executes this variant.
  constexpr bool RunsWith(cpu::FeatureSet have) const { return cpu::Covers(have, needs); }
  // True when the running processor executes this variant.
  bool runs_here() const { return RunsWith(cpu::DetectedFeatures()); }
};

}  // namespace kx::scan
