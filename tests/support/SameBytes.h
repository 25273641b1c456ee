// Compares long byte strings, such as whole listings, and on a difference
// says where the first one lies, with a little context, instead of printing
// both strings: a listing runs to 160 MB, and the diff of two such strings
// takes gigabytes.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

namespace kx::testing {

// Success when `actual` and `expected` hold the same bytes. Otherwise the
// message gives both sizes, the offset of the first byte that differs and
// up to 40 bytes on either side of it from each string, with line ends and
// other control bytes written as escapes.
::testing::AssertionResult SameBytes(std::string_view actual, std::string_view expected);

}  // namespace kx::testing
