// What a variant of the segment-wide passes is: a name, what it needs of
// the processor and the system, and its two passes over a segment's bytes.
// Each variant lives in a file of its own (BitRuns_<variant>.h) and defines
// one of these as `kVariant`; BitRuns.h lists them all in one table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ProcessorFeatures.h"

namespace kx::runs {

struct RunsVariant {
  const char* name;
  // The flags a processor (and its system) must have to execute it: every
  // one its target attribute implies, and the registers it uses saved.
  cpu::FeatureSet needs;
  // out[i] = sources[0][i] & ... & sources[count - 1][i] for i < n
  // (count >= 1); no source may overlap out.
  void (*and_sources)(std::uint8_t* out, const std::uint8_t* const* sources, std::size_t count,
                      std::size_t n);
  // The 1 bits in bytes[0..n); the count does not depend on the byte order.
  std::size_t (*count_bits)(const std::uint8_t* bytes, std::size_t n);

  // True when a processor with the flags `have` executes this variant.
  constexpr bool RunsWith(cpu::FeatureSet have) const { return cpu::Covers(have, needs); }
  // True when the running processor executes this variant.
  bool runs_here() const { return RunsWith(cpu::DetectedFeatures()); }
};

}  // namespace kx::runs
