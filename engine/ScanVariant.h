// What a variant of the byte scan is: a name, a test whether the running
// processor executes it, and its two primitives. Each variant lives in a
// file of its own (ByteScan_<variant>.h) and defines one of these as
// `kVariant`; ByteScan.h lists them all in one table.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kx::scan {

struct ScanVariant {
  const char* name;
  // True when the running processor can execute this variant.
  bool (*runs_here)();
  // Bit i of masks[w] is set when s[64 w + i] is not 0, for `words` groups
  // of 64 entries that each hold 0 or 1.
  void (*marked_masks)(const std::uint8_t* s, std::size_t words, std::uint64_t* masks);
  // Sum of `size` bytes that each hold 0 or 1.
  std::size_t (*count_ones)(const std::uint8_t* bytes, std::size_t size);
};

}  // namespace kx::scan
