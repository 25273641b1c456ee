// Letter case of the ASCII letters alone, the same under every locale: the
// names kx stores and looks up (sections, resources, version paths) and the
// letters A to Z of a switch must not change with the user's language (a
// Turkish locale lowers "I" to a dotless i).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kx {

// `c` with A..Z turned into a..z; every other byte unchanged.
constexpr char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `a` and `b` are equal once their ASCII letters are lower-cased.
constexpr bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) {
      return false;
    }
  }
  return true;
}

// `text` lower-cased by the system's rule `system_lower`, which works on the
// whole text in place and keeps its length (so it may take a double-byte
// character as one), and then the letters A to Z of `text` set to their
// plain ASCII lower case, whatever that rule made of them. `system_lower` is
// called as system_lower(char* bytes, std::size_t size).
template <typename SystemLower>
std::string LowerCaseWithAsciiLetters(std::string_view text, SystemLower system_lower) {
  std::string lower(text);
  if (!lower.empty()) {
    system_lower(lower.data(), lower.size());
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] >= 'A' && text[i] <= 'Z') {
      lower[i] = AsciiLower(text[i]);
    }
  }
  return lower;
}

}  // namespace kx
