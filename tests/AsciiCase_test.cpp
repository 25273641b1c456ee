// Letter case without the locale, and the lower-casing that puts the ASCII
// letters above the system's own rule.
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

// A stand-in for the Windows rule under a Turkish user locale, whole text at
// once: "I" lowers to the dotless i (0xFD in code page 1254), the dotted
// capital (0xDD) to "i", the other capitals of the code page by 32.
void TurkishLower(char* bytes, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b == 'I') {
      bytes[i] = '\xFD';
    } else if (b == 0xDD) {
      bytes[i] = 'i';
    } else if ((b >= 'A' && b <= 'Z') || (b >= 0xC0 && b <= 0xDE && b != 0xD7)) {
      bytes[i] = static_cast<char>(b + 32);
    }
  }
}

// A rule that lowers nothing: the ASCII letters must still be lowered.
void NoLower(char* /*bytes*/, std::size_t /*size*/) {}

TEST(LowerCaseWithAsciiLetters, LettersAToZAreAsciiWhateverTheSystemSays) {
  struct Case {
    void (*rule)(char*, std::size_t);
    std::string text;
    std::string lower;
  };
  for (const Case& c :
       {Case{&TurkishLower, "--VERSION", "--version"},
        Case{&TurkishLower, "--hIstory", "--history"}, Case{&TurkishLower, "/Q", "/q"},
        Case{&TurkishLower, "-\xDD\xC7", "-i\xE7"},  // other bytes: the rule's
        Case{&TurkishLower, "-\xFD", "-\xFD"}, Case{&TurkishLower, "", ""},
        Case{&TurkishLower, std::string("A\0I", 3), std::string("a\0i", 3)},
        Case{&NoLower, "AZ@[", "az@["}, Case{&NoLower, "\xC4", "\xC4"}}) {
    EXPECT_EQ(LowerCaseWithAsciiLetters(c.text, c.rule), c.lower) << c.text;
  }
}

}  // namespace
}  // namespace kx
