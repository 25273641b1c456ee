#include "Listing.h"

#include <algorithm>
#include <string_view>

namespace kx {
namespace {

// Redirected output is formed in one buffer and handed over in large pieces.
constexpr std::size_t kListingChunk = std::size_t{1} << 20;

// Forms 2, 3 and 5, as far as they are below the sieve's limit, at `at`;
// returns the end.
char* FormPrimesBelowTheWheel(ListingFormatter& formatter, const WheelSieve& sieve, char* at) {
  std::uint16_t below[std::size(kPrimesBelowTheWheel)];
  const std::size_t count = sieve.PrimesBelowTheWheel();
  std::copy_n(kPrimesBelowTheWheel, count, below);
  return formatter.FormatRun(0, below, count, at);
}

// The listing on this thread into `buffer`.
std::size_t SieveAndForm(OutputChannel& out, const WheelSieve& sieve,
                         WheelSieve::WorkingMemory& memory, std::size_t last, ListingShape shape,
                         char* buffer, std::size_t size) {
  ListingChunk chunk(out, sieve, shape, buffer, size);
  std::size_t listed = sieve.PrimesBelowTheWheel();
  for (std::size_t segment = 0; segment < sieve.Segments(); ++segment) {
    listed += sieve.SieveSegment(segment, memory, memory.bits.data());
    chunk.Add(segment, memory.bits.data());
  }
  chunk.Finish(last);
  return listed + 1;
}

// Without the chunk: the same bytes, handed over in smaller pieces. Apart,
// so that only this way takes the stack for its buffer.
[[gnu::noinline]] std::size_t SieveAndFormInSmallPieces(OutputChannel& out, const WheelSieve& sieve,
                                                        WheelSieve::WorkingMemory& memory,
                                                        std::size_t last, ListingShape shape) {
  char small[ListingChunk::kSmallest];
  return SieveAndForm(out, sieve, memory, last, shape, small, sizeof(small));
}

}  // namespace

std::size_t ListingChunk::SizeFor(const WheelSieve& sieve, ListingShape shape) {
  // Never more than the listing can take, so a short listing touches few
  // pages.
  return std::max(kSmallest,
                  std::min(kListingChunk, ListingFormatter::RoomForBits(
                                              sieve.Bytes() + scan::kScanBytes, shape.width) +
                                              ListingFormatter::RoomFor(3, shape.width) * 2));
}

ListingChunk::ListingChunk(OutputChannel& out, const WheelSieve& sieve, ListingShape shape,
                           char* buffer, std::size_t size)
    : out_(out), sieve_(sieve), shape_(shape), formatter_(shape, 0), begin_(buffer), at_(buffer) {
  // Each step forms as many bytes of bits as half the buffer can take, in
  // whole scans; the buffer is handed over once less than that is left.
  const std::size_t per_byte =
      ListingFormatter::RoomForBits(1, shape.width) - ListingFormatter::RoomForBits(0, shape.width);
  stride_ = std::clamp<std::size_t>(
      (size / 2 - ListingFormatter::kSlack) / per_byte / scan::kScanBytes * scan::kScanBytes,
      scan::kScanBytes, sieve.BytesPerSegment());
  flush_at_ = begin_ + size - ListingFormatter::RoomForBits(stride_, shape.width) -
              ListingFormatter::RoomFor(3, shape.width);
}

void ListingChunk::Add(std::size_t segment, const std::uint8_t* bits) {
  if (segment == 0) {
    at_ = FormPrimesBelowTheWheel(formatter_, sieve_, at_);
  }
  const std::size_t length = sieve_.SegmentBytes(segment);
  const std::size_t first = segment * sieve_.BytesPerSegment();
  for (std::size_t i = 0; i < length; i += stride_) {
    at_ = formatter_.FormatBits(bits + i, std::min(stride_, length - i),
                                (first + i) * kNumbersPerByte, at_);
    if (at_ >= flush_at_) {
      out_.Write(std::string_view(begin_, static_cast<std::size_t>(at_ - begin_)));
      at_ = begin_;
    }
  }
}

void ListingChunk::Finish(std::size_t last) {
  at_ = PutLastField(at_, last, shape_.width);
  out_.Write(std::string_view(begin_, static_cast<std::size_t>(at_ - begin_)));
  at_ = begin_;
  out_.Flush();
}

char* FormSegmentPart(const WheelSieve& sieve, ListingShape shape, std::size_t column,
                      std::size_t segment, const std::uint8_t* bits, std::size_t begin,
                      std::size_t end, char* at) {
  ListingFormatter formatter(shape, column);
  if (segment == 0 && begin == 0) {
    at = FormPrimesBelowTheWheel(formatter, sieve, at);
  }
  return formatter.FormatBits(bits + begin, end - begin,
                              (segment * sieve.BytesPerSegment() + begin) * kNumbersPerByte, at);
}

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

std::size_t WriteListingOnOneThread(OutputChannel& out, const WheelSieve& sieve,
                                    WheelSieve::WorkingMemory& memory, std::size_t last,
                                    ListingShape shape, ChunkPages pages) {
  // The chunk is written through at once: pages the system may make large
  // cost one fault instead of one per 4 KiB (at 10^6, 150 of them).
  const std::size_t size = ListingChunk::SizeFor(sieve, shape);
  const HeldPages chunk(pages(size));
  if (chunk.Memory() == nullptr) {
    return SieveAndFormInSmallPieces(out, sieve, memory, last, shape);
  }
  return SieveAndForm(out, sieve, memory, last, shape, static_cast<char*>(chunk.Memory()), size);
}

}  // namespace kx
