// The sizes of segment the tests run the wheel sieve at, so that a segment
// edge taken from anywhere but the sieve itself shows.
#pragma once

#include <cstddef>
#include <vector>

#include "WheelSieve.h"

namespace kx::testing {

// The size a sieve takes on this processor in this build, and another the
// choice can take: the fewest bytes, or the most where that is the fewest.
inline std::vector<std::size_t> SegmentSizes() {
  const std::size_t here = WheelSieve::DefaultBytesPerSegment();
  return {here, here == WheelSieve::kFewestBytesPerSegment ? WheelSieve::kMostBytesPerSegment
                                                           : WheelSieve::kFewestBytesPerSegment};
}

}  // namespace kx::testing
