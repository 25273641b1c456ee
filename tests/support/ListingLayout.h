// The listing's layout as the tests expect it, written down once: a line
// holds as many fields (a number right-aligned in the field width, then
// ", ") as fit into the console's 80 characters.
#pragma once

#include <cstddef>

namespace kx::testing {

inline constexpr std::size_t kConsoleWidth = 80;

constexpr std::size_t FieldsPerLine(std::size_t field_width) {
  return kConsoleWidth / (field_width + 2);
}

}  // namespace kx::testing
