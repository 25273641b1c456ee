// Digits without the locale: decimal text and the value of a hex digit.
#include "Digits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace kx {
namespace {

TEST(Decimal, PlainDigitsWithASignOnlyWhenNegative) {
  struct Case {
    std::int64_t value;
    std::string text;
  };
  for (const Case& c : {Case{0, "0"}, Case{7, "7"}, Case{-1, "-1"}, Case{268435456, "268435456"},
                        Case{std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
                        Case{std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"}}) {
    EXPECT_EQ(Decimal(c.value), c.text);
  }
}

// Every byte value: the sixteen digits of each case have their values, every
// other byte (the neighbours of each range included) none.
TEST(HexDigitValue, EveryByte) {
  const std::string lower = "0123456789abcdef";
  const std::string upper = "0123456789ABCDEF";
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    int expected = -1;
    if (lower.find(c) != std::string::npos) {
      expected = static_cast<int>(lower.find(c));
    } else if (upper.find(c) != std::string::npos) {
      expected = static_cast<int>(upper.find(c));
    }
    EXPECT_EQ(HexDigitValue(c), expected) << "byte " << b;
  }
}

}  // namespace
}  // namespace kx
