// Letter case without the locale.
#include "AsciiCase.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace kx {
namespace {

TEST(AsciiLower, TurnsExactlyTheLettersAToZ) {
  const std::string upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const std::string lower = "abcdefghijklmnopqrstuvwxyz";
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const std::size_t letter = upper.find(c);
    const char expected = letter == std::string::npos ? c : lower[letter];
    EXPECT_EQ(AsciiLower(c), expected) << "byte " << b;
  }
}

TEST(EqualIgnoringAsciiCase, OnlyTheCaseOfAsciiLettersIsIgnored) {
  EXPECT_TRUE(EqualIgnoringAsciiCase("\\StringFileInfo\\040904B0", "\\stringfileinfo\\040904b0"));
  EXPECT_TRUE(EqualIgnoringAsciiCase("AZ", "az"));
  EXPECT_TRUE(EqualIgnoringAsciiCase("", ""));
  EXPECT_FALSE(EqualIgnoringAsciiCase("X_HISTORY_INFO", "X_HISTORY_INF"));
  EXPECT_FALSE(EqualIgnoringAsciiCase("@[", "`{"));      // the neighbours of A and Z
  EXPECT_FALSE(EqualIgnoringAsciiCase("\xC4", "\xE4"));  // Latin-1 capitals are not ASCII
}

}  // namespace
}  // namespace kx
