// The listing formatter against plain text: fields right-aligned in any
// width, ", " behind each, a line end after each full line, wherever the
// numbers cross the places where the formatter changes how it forms them
// (10000, each group of 10000, each power of ten).
#include "ListingFormatter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "WheelSieve.h"

namespace kx {
namespace {

// What the formatter must write for `numbers`, starting in `column`.
std::string Expected(const std::vector<std::size_t>& numbers, ListingShape shape,
                     std::size_t column) {
  std::string text;
  for (const std::size_t k : numbers) {
    const std::string digits = std::to_string(k);
    text += std::string(shape.width - digits.size(), ' ') + digits + ", ";
    if (++column == shape.per_line) {
      column = 0;
      text += "\r\n";
    }
  }
  return text;
}

// Forms `numbers` in runs of the formatter's length, as the listing does,
// and returns the text.
std::string Formed(const std::vector<std::size_t>& numbers, ListingShape shape,
                   std::size_t column) {
  std::string buffer(ListingFormatter::RoomFor(numbers.size() + 1, shape.width) + 64, '\0');
  ListingFormatter formatter(shape, column);
  char* at = buffer.data();
  std::size_t i = 0;
  while (i < numbers.size()) {
    const std::size_t base = numbers[i];
    std::vector<std::uint16_t> offsets;
    while (i < numbers.size() && numbers[i] < base + ListingFormatter::kRunEntries) {
      offsets.push_back(static_cast<std::uint16_t>(numbers[i++] - base));
    }
    at = formatter.FormatRun(base, offsets.data(), offsets.size(), at);
  }
  return std::string(buffer.data(), at);
}

// Every `step`-th number from `first` while below `end`.
std::vector<std::size_t> Numbers(std::size_t first, std::size_t end, std::size_t step) {
  std::vector<std::size_t> numbers;
  for (std::size_t k = first; k < end; k += step) {
    numbers.push_back(k);
  }
  return numbers;
}

TEST(ListingFormatter, FieldsAreRightAlignedWhereverTheNumbersLie) {
  struct Case {
    std::size_t first, end, step;  // the numbers
    std::size_t width;
  };
  const std::vector<Case> cases = {
      {1, 10, 1, 1},                    // one digit
      {1, 200, 3, 3},                   // below 10000 in a narrow field
      {9000, 31000, 7, 5},              // across 10000 and two groups
      {9990, 10010, 1, 9},              // every number across 10000, wide field
      {99000, 101000, 11, 6},           // across a power of ten
      {99999000, 100001000, 13, 9},     // across 10^8
      {199999500, 200000500, 2, 9},     // across 2 * 10^8
      {268434000, 268435457, 17, 9},    // the top of the range
      {999999000, 1000001000, 19, 10},  // wider than nine
      {1234567, 1264567, 1021, 12},     // gaps near the run's length
  };
  for (const Case& c : cases) {
    const std::vector<std::size_t> numbers = Numbers(c.first, c.end, c.step);
    // The console's shape, which has a path of its own, and two others.
    for (const std::size_t per_line :
         {std::size_t{1}, std::size_t{7}, kConsoleLineWidth / (c.width + 2)}) {
      for (const std::size_t column : {std::size_t{0}, per_line - 1}) {
        const ListingShape shape{c.width, per_line};
        EXPECT_EQ(Formed(numbers, shape, column), Expected(numbers, shape, column))
            << c.first << ".." << c.end << " step " << c.step << " width " << c.width
            << " per line " << per_line << " column " << column;
      }
    }
  }
}

// FormatBits reads the wheel bits of any stretch of whole bytes, in scans
// of 32 bytes, ending anywhere in a scan, in the console's shape.
TEST(ListingFormatter, FormatBitsTakesThePrimesOfAnyStretchOfBits) {
  std::vector<std::uint8_t> bits(1000);
  std::uint32_t seed = 12345;
  for (auto& byte : bits) {
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(seed >> 16);
  }
  const ListingShape shape{5, kConsoleLineWidth / 7};
  for (const auto& [from, to] :
       {std::pair<std::size_t, std::size_t>{0, 1000}, {10, 10}, {333, 334}, {320, 353}, {31, 97}}) {
    std::vector<std::size_t> numbers;
    for (std::size_t i = from; i < to; ++i) {
      for (std::size_t b = 0; b < 8; ++b) {
        if (((bits[i] >> b) & 1) != 0) {
          numbers.push_back(i * 30 + kWheelResidues[b]);
        }
      }
    }
    std::string buffer(ListingFormatter::RoomForBits(to - from, shape.width), '\0');
    ListingFormatter formatter(shape, 3);
    char* end = formatter.FormatBits(bits.data() + from, to - from, from * 30, buffer.data());
    EXPECT_EQ(std::string(buffer.data(), end), Expected(numbers, shape, 3)) << from << ".." << to;
  }
}

}  // namespace
}  // namespace kx
