#include "ListingFormatter.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "BitScan.h"
#include "OutputChannel.h"

namespace kx {
namespace {

// Four-digit groups "0000" to "9999", so a number becomes text without a
// division per digit.
struct DigitGroups {
  char text[10000][4];
  constexpr DigitGroups() : text() {
    for (int i = 0; i < 10000; ++i) {
      text[i][0] = static_cast<char>('0' + i / 1000);
      text[i][1] = static_cast<char>('0' + i / 100 % 10);
      text[i][2] = static_cast<char>('0' + i / 10 % 10);
      text[i][3] = static_cast<char>('0' + i % 10);
    }
  }
};
constexpr DigitGroups kDigitGroups;
constexpr std::size_t kGroupSpan = 10000;
// Behind every field; the line end stays only where the line ends.
constexpr char kSeparatorAndLineEnd[4] = {',', ' ', '\r', '\n'};

}  // namespace

char* PutField(char* at, std::size_t k, std::size_t width) {
  char digits[24];
  const auto converted = std::to_chars(digits, digits + sizeof(digits), k);
  const auto length = static_cast<std::size_t>(converted.ptr - digits);
  if (length < width) {
    std::memset(at, ' ', width - length);
    at += width - length;
  }
  std::memcpy(at, digits, length);
  return at + length;
}

char* PutLastField(char* at, std::size_t k, std::size_t width) {
  at = PutField(at, k, width);
  *at++ = '.';
  return std::copy(kLineEnd.begin(), kLineEnd.end(), at);
}

ListingFormatter::ListingFormatter(ListingShape shape, std::size_t column)
    : width_(shape.width), per_line_(shape.per_line), column_(column) {}

// A field costs about 1.9 processor cycles at 2^28 (a Zen 5 with 15
// processors, one thread). Tried there and not kept, `kx 268435456 -q`
// into /dev/null on one processor against this code, 15 interleaved runs:
// the field built in a register (its lead and last four digits joined with
// shifts and masks) and stored in two 8-byte halves, 1.19; joined in one
// SSE2 register and stored at once, 0.98 (too little for a variant of its
// own beside a portable twin); a table of the odd groups only
// (20 KB instead of 40), 1.00; the bit scan taken four scans at a time, so
// a run of 128 bytes per FormatRun, 1.10.
template <std::size_t kWidth, std::size_t kPerLine>
char* ListingFormatter::FormatFields(const char* lead, std::size_t group,
                                     const std::uint16_t* offsets, std::size_t count, char* at) {
  constexpr std::size_t kField = kWidth + 2;
  std::uint64_t lead_words[2];
  std::memcpy(lead_words, lead, sizeof(lead_words));
  // Known in advance for the usual line, the whole line's fields are
  // formed without a loop.
  const std::size_t per_line = kPerLine != 0 ? kPerLine : per_line_;
  std::size_t column = column_;
  std::size_t i = 0;
  // A field is the lead (blanks and the digits in front of the last four,
  // the separator and a line end behind) and its last four digits; the
  // line end stays only where the line ends, the next field covers it
  // elsewhere.
  const auto field = [&](std::size_t index, char* where) {
    std::memcpy(where, lead_words, sizeof(lead_words));
    std::memcpy(where + kWidth - 4, kDigitGroups.text[group + offsets[index]], 4);
  };
  // The rest of a line begun before ...
  for (; column != 0 && i < count; ++i) {
    field(i, at);
    at += kField;
    if (++column == per_line) {
      column = 0;
      at += 2;
    }
  }
  // ... whole lines, the places of their fields known in advance ...
  for (; i + per_line <= count; i += per_line) {
    for (std::size_t j = 0; j < per_line; ++j) {
      field(i + j, at + j * kField);
    }
    at += per_line * kField + 2;
  }
  // ... and the start of the next line.
  for (; i < count; ++i) {
    field(i, at);
    at += kField;
    ++column;
  }
  column_ = column;
  return at;
}

template <std::size_t kWidth>
char* ListingFormatter::FormatGroup(const char* lead, std::size_t group,
                                    const std::uint16_t* offsets, std::size_t count, char* at) {
  // The console's shape, known in advance.
  constexpr std::size_t kUsualPerLine = kConsoleLineWidth / (kWidth + 2);
  if (per_line_ == kUsualPerLine) {
    return FormatFields<kWidth, kUsualPerLine>(lead, group, offsets, count, at);
  }
  return FormatFields<kWidth, 0>(lead, group, offsets, count, at);
}

char* ListingFormatter::FormatWide(std::size_t base, const std::uint16_t* offsets,
                                   std::size_t count, char* at) {
  for (std::size_t i = 0; i < count; ++i) {
    at = PutField(at, base + offsets[i], width_);
    *at++ = ',';
    *at++ = ' ';
    if (++column_ == per_line_) {
      column_ = 0;
      *at++ = '\r';
      *at++ = '\n';
    }
  }
  return at;
}

char* ListingFormatter::FormatRun(std::size_t base, const std::uint16_t* offsets, std::size_t count,
                                  char* at) {
  // Below 10000 the lead would stand for leading zeros, which are blanks.
  std::size_t slow = 0;
  if (width_ < 5 || width_ > 9) {
    slow = count;
  } else if (base < kGroupSpan) {
    while (slow < count && base + offsets[slow] < kGroupSpan) {
      ++slow;
    }
  }
  at = FormatWide(base, offsets, slow, at);
  // The rest in at most two groups of 10000 numbers, each with its lead.
  std::size_t i = slow;
  while (i < count) {
    const std::size_t first = base + offsets[i];
    const std::size_t lead_base = first / kGroupSpan * kGroupSpan;
    std::size_t end = count;
    if (base + offsets[count - 1] >= lead_base + kGroupSpan) {
      end = i;
      while (base + offsets[end] < lead_base + kGroupSpan) {
        ++end;
      }
    }
    if (lead_base != lead_base_) {
      lead_base_ = lead_base;
      std::memset(lead_, ' ', sizeof(lead_));
      PutField(lead_, first / kGroupSpan, width_ - 4);
      std::memcpy(lead_ + width_, kSeparatorAndLineEnd, sizeof(kSeparatorAndLineEnd));
    }
    const char* const lead = lead_;
    // Wraps below zero when the group starts above the run's start; the
    // sum with each offset is the number's place in its group.
    const std::size_t group = base - lead_base;
    switch (width_) {
      case 5:
        at = FormatGroup<5>(lead, group, offsets + i, end - i, at);
        break;
      case 6:
        at = FormatGroup<6>(lead, group, offsets + i, end - i, at);
        break;
      case 7:
        at = FormatGroup<7>(lead, group, offsets + i, end - i, at);
        break;
      case 8:
        at = FormatGroup<8>(lead, group, offsets + i, end - i, at);
        break;
      default:
        at = FormatGroup<9>(lead, group, offsets + i, end - i, at);
        break;
    }
    i = end;
  }
  return at;
}

char* ListingFormatter::FormatBits(const std::uint8_t* bits, std::size_t bytes, std::size_t first,
                                   char* at) {
  static_assert(scan::kScanBytes * kNumbersPerByte <= kRunEntries, "a scan fits a run");
  for (std::size_t i = 0; i < bytes; i += scan::kScanBytes) {
    const std::size_t take = std::min(scan::kScanBytes, bytes - i);
    at = FormatRun(first + i * kNumbersPerByte, offsets_,
                   scan::SetBitOffsets(bits + i, take, offsets_), at);
  }
  return at;
}

}  // namespace kx
