// The popcount variant of the segment-wide passes: the count a word at a
// time through the popcount instruction; the rest, and the patterns, as the
// portable variant does them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "BitRuns_portable.h"
#include "RunsVariant.h"

namespace kx::runs::popcnt {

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

inline constexpr RunsVariant kVariant{"popcnt", cpu::feature::kPopcnt, &portable::AndSources,
                                      &CountBits};

}  // namespace kx::runs::popcnt
