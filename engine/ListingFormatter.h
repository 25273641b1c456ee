// The text of a listing: every prime as a right-aligned field, ", " behind
// each, a line end after every full line. The primes the wheel sieve's bits
// mark are gathered as offsets by the bit scan, 960 numbers at a time; a
// number from 10000
// up is then its group's lead (blanks and the digits in front of the last
// four, the same for 10000 numbers in a row, formed once) and a four-digit
// text from a table, so no number is divided into its digits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ScanVariant.h"

namespace kx {

// The width of a console line, to which every listing is fitted.
inline constexpr std::size_t kConsoleLineWidth = 80;

// The shape of a listing: the field width and the fields on a full line.
struct ListingShape {
  std::size_t width;
  std::size_t per_line;
};

// Writes k right-aligned in `width` characters at `at` (blanks in front);
// returns the end.
char* PutField(char* at, std::size_t k, std::size_t width);

// Writes the listing's last field: k with "." and the closing line end;
// returns the end.
char* PutLastField(char* at, std::size_t k, std::size_t width);

class ListingFormatter {
 public:
  // The most numbers one run spans (FormatRun's offsets are below it).
  static constexpr std::size_t kRunEntries = 1024;
  // Bytes the formatter may write past the end it returns.
  static constexpr std::size_t kSlack = 32;

  // `column`: the fields already on the line the text starts in.
  ListingFormatter(ListingShape shape, std::size_t column);

  // The most bytes the text of `entries` entries takes, all of them marked,
  // slack included.
  static constexpr std::size_t RoomFor(std::size_t entries, std::size_t width) {
    return entries * (width + 4) + kSlack;
  }

  // The most bytes the text of `bytes` bytes of wheel bits takes, slack
  // included.
  static constexpr std::size_t RoomForBits(std::size_t bytes, std::size_t width) {
    return RoomFor(bytes * 8, width);
  }

  // Forms the numbers whose wheel bits are 1 in bits[0..bytes), byte i
  // standing for the 30 numbers from first + 30 * i (first a multiple of
  // 30), at `at`; returns the end. The numbers are larger than any formed
  // before and no wider than the field.
  char* FormatBits(const std::uint8_t* bits, std::size_t bytes, std::size_t first, char* at);

  // Forms the numbers base + offsets[i], i < count, at `at`; returns the end.
  // The offsets are increasing and below kRunEntries, the numbers larger
  // than any formed before and no wider than the field.
  char* FormatRun(std::size_t base, const std::uint16_t* offsets, std::size_t count, char* at);

 private:
  // Forms a run's numbers of one group of 10000 with its lead (see the
  // source); kPerLine 0 takes the fields per line from the shape.
  template <std::size_t kWidth, std::size_t kPerLine>
  char* FormatFields(const char* lead, std::size_t group, const std::uint16_t* offsets,
                     std::size_t count, char* at);
  template <std::size_t kWidth>
  char* FormatGroup(const char* lead, std::size_t group, const std::uint16_t* offsets,
                    std::size_t count, char* at);
  char* FormatWide(std::size_t base, const std::uint16_t* offsets, std::size_t count, char* at);

  std::size_t width_;
  std::size_t per_line_;
  std::size_t column_;
  // The lead of the numbers from lead_base_ to lead_base_ + 9999: blanks and
  // the digits in front of the last four, the separator and a line end.
  std::size_t lead_base_ = 0;  // 0: none yet (numbers below 10000 have none)
  char lead_[16] = {};
  // The primes of the current run, as offsets from its start, with room for
  // the scan's stores past the last.
  std::uint16_t offsets_[scan::kScanBytes * 8 + scan::kOffsetSlack];
};

}  // namespace kx
