/*
 * Compares two byte strings and, when they differ, escapes only a window around the first
 * difference, so the message stays short however long the strings are.
 */
#include "SameBytes.h"

#include <algorithm>
#include <cstddef>
#include <string>

namespace kx::testing {
namespace {

std::string Escaped(std::string_view bytes) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string text;
  for (const char c : bytes) {
    // Unsigned, so that bytes from 0x80 up give valid indices into kHex.
    const auto b = static_cast<unsigned char>(c);
    if (c == '\r') {
      text += "\\r";
    } else if (c == '\n') {
      text += "\\n";
    } else if (c == '\\' || c == '"') {
      text += '\\';
      text += c;
    } else if (b < 0x20 || b >= 0x7F) {
      text += "\\x";
      text += kHex[b >> 4];
      text += kHex[b & 0xF];
    } else {
      text += c;
    }
  }
  return text;
}

}  // namespace

::testing::AssertionResult SameBytes(std::string_view actual, std::string_view expected) {
  if (actual == expected) {
    return ::testing::AssertionSuccess();
  }
  // Stops at the end of the shorter string: "abc" against "abcd" differs at 3.
  const auto differ = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  const auto at = static_cast<std::size_t>(differ.first - actual.begin());
  constexpr std::size_t kContext = 40;
  // A difference at 100 shows bytes 60 to 139. `from` never exceeds either size, so substr cannot
  // throw.
  const std::size_t from = at < kContext ? 0 : at - kContext;
  return ::testing::AssertionFailure()
         << "the bytes differ first at offset " << at << " (" << actual.size() << " bytes, "
         << expected.size() << " expected)\n  actual:   \""
         << Escaped(actual.substr(from, 2 * kContext)) << "\"\n  expected: \""
         << Escaped(expected.substr(from, 2 * kContext)) << "\"";
}

}  // namespace kx::testing
