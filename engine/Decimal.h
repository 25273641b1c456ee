// Whole numbers as plain decimal text: a minus sign only when negative, no
// leading zeros, no separators, whatever the locale says.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>

namespace kx {

// `value` in decimal. Fits the small-string buffer, so it takes no memory
// from the heap.
inline std::string Decimal(std::int64_t value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof(digits), value);
  return std::string(digits, result.ptr);
}

}  // namespace kx
