#include "Listing.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string_view>

namespace kx {
namespace {

// Redirected output is formed in one buffer and handed over in large pieces.
constexpr std::size_t kListingChunk = std::size_t{1} << 20;
// The buffer's size when no buffer can be had from the heap: it lives on
// the stack, which may be small, so it is kept to a few KiB, and only the
// way without the chunk takes it.
constexpr std::size_t kFallbackBuffer = 4096;

// The whole listing on this thread, formed into `begin` (`size` bytes).
// Each step forms as many bytes of bits as half the buffer can take; the
// buffer is handed over once less than that is left.
std::size_t FormAndWrite(OutputChannel& out, const WheelSieve& sieve,
                         WheelSieve::WorkingMemory& memory, std::size_t last, ListingShape shape,
                         char* begin, std::size_t size) {
  const std::size_t per_byte =
      ListingFormatter::RoomForBits(1, shape.width) - ListingFormatter::RoomForBits(0, shape.width);
  const std::size_t stride = std::clamp<std::size_t>(
      (size / 2 - ListingFormatter::kSlack) / per_byte / scan::kScanBytes * scan::kScanBytes,
      scan::kScanBytes, WheelSieve::kSegmentBytes);
  char* const flush_at = begin + size - ListingFormatter::RoomForBits(stride, shape.width) -
                         ListingFormatter::RoomFor(3, shape.width);
  char* at = begin;
  ListingFormatter formatter(shape, 0);
  std::uint8_t* const bits = memory.bits.data();
  std::size_t listed = sieve.PrimesBelowTheWheel();
  for (std::size_t segment = 0; segment < sieve.Segments(); ++segment) {
    listed += sieve.SieveSegment(segment, memory, bits);
    const std::size_t length = sieve.SegmentBytes(segment);
    const std::size_t first = segment * WheelSieve::kSegmentBytes;
    if (segment == 0) {
      at = FormPrimesBelowTheWheel(formatter, sieve, at);
    }
    for (std::size_t i = 0; i < length; i += stride) {
      at = formatter.FormatBits(bits + i, std::min(stride, length - i),
                                (first + i) * kNumbersPerByte, at);
      if (at >= flush_at) {
        out.Write(std::string_view(begin, static_cast<std::size_t>(at - begin)));
        at = begin;
      }
    }
  }
  at = PutLastField(at, last, shape.width);
  out.Write(std::string_view(begin, static_cast<std::size_t>(at - begin)));
  out.Flush();
  return listed + 1;
}

// Without the chunk: the same bytes, handed over in smaller pieces.
[[gnu::noinline]] std::size_t FormAndWriteInSmallPieces(OutputChannel& out, const WheelSieve& sieve,
                                                        WheelSieve::WorkingMemory& memory,
                                                        std::size_t last, ListingShape shape) {
  char small[kFallbackBuffer];
  return FormAndWrite(out, sieve, memory, last, shape, small, sizeof(small));
}

}  // namespace

void WriteListingPieceByPiece(OutputChannel& out, const std::uint8_t* s, std::size_t n,
                              std::int32_t marked, ListingShape shape) {
  std::size_t list_index = 1;
  std::int32_t left = marked;
  char piece[32];
  for (std::size_t k = 1; k <= n; ++k) {
    if (s[k] == 0) {
      continue;
    }
    char* at = PutField(piece, k, shape.width);
    *at++ = left > 1 ? ',' : '.';
    if (left > 1) {
      *at++ = ' ';
    }
    out.Write(std::string_view(piece, static_cast<std::size_t>(at - piece)));
    out.Flush();
    if (left > 1 && list_index % shape.per_line == 0) {
      out.Write(kLineEnd);
      out.Flush();
    }
    --left;
    ++list_index;
  }
  out.Write(kLineEnd);
  out.Flush();
}

char* FormPrimesBelowTheWheel(ListingFormatter& formatter, const WheelSieve& sieve, char* at) {
  std::uint16_t below[std::size(kPrimesBelowTheWheel)];
  const std::size_t count = sieve.PrimesBelowTheWheel();
  std::copy_n(kPrimesBelowTheWheel, count, below);
  return formatter.FormatRun(0, below, count, at);
}

char* FormSegment(ListingFormatter& formatter, const WheelSieve& sieve, std::size_t segment,
                  const std::uint8_t* bits, char* at) {
  if (segment == 0) {
    at = FormPrimesBelowTheWheel(formatter, sieve, at);
  }
  return formatter.FormatBits(bits, sieve.SegmentBytes(segment),
                              segment * WheelSieve::kSegmentBytes * kNumbersPerByte, at);
}

std::size_t WriteListingOnOneThread(OutputChannel& out, const WheelSieve& sieve,
                                    WheelSieve::WorkingMemory& memory, std::size_t last,
                                    ListingShape shape) {
  // Never more than the listing can take, and left uninitialised, so a short
  // listing touches few pages.
  const std::size_t size = std::min(
      kListingChunk, ListingFormatter::RoomForBits(sieve.Bytes() + scan::kScanBytes, shape.width) +
                         ListingFormatter::RoomFor(3, shape.width) * 2);
  const std::unique_ptr<char[]> chunk(new (std::nothrow) char[size]);
  if (chunk != nullptr) {
    return FormAndWrite(out, sieve, memory, last, shape, chunk.get(), size);
  }
  return FormAndWriteInSmallPieces(out, sieve, memory, last, shape);
}

}  // namespace kx
