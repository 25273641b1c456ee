// Digits without the locale: whole numbers as plain decimal text (a minus
// sign only when negative, no leading zeros, no separators), and the value
// of a hexadecimal digit.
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

// The value of the hexadecimal digit `c` (0-9, a-f, A-F), -1 for any other
// byte.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

}  // namespace kx
