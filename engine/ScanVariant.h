// What a variant of the byte scan is: a name, a test whether the running
// processor executes it, and its primitives. Each variant lives in a
// file of its own (ByteScan_<variant>.h) and defines one of these as
// `kVariant`; ByteScan.h lists them all in one table.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kx::scan {

// The longest run marked_offsets takes (its indexes fit 16 bits), and the
// slots behind the last index it may write.
inline constexpr std::size_t kMaxOffsetRun = std::size_t{1} << 16;
inline constexpr std::size_t kOffsetSlack = 6;

struct ScanVariant {
  const char* name;
  // True when the running processor can execute this variant.
  bool (*runs_here)();
  // Stores the indexes i < length of the entries s[i] that are not 0 (each
  // holds 0 or 1) at offsets[0..count), in increasing order, and returns
  // count. `length` is at most kMaxOffsetRun; up to kOffsetSlack further
  // slots behind the last index may be written too.
  std::size_t (*marked_offsets)(const std::uint8_t* s, std::size_t length, std::uint16_t* offsets);
  // Sum of `size` bytes that each hold 0 or 1.
  std::size_t (*count_ones)(const std::uint8_t* bytes, std::size_t size);
};

}  // namespace kx::scan
