// The listing of the primes: every prime as a right-aligned field, ", "
// between fields, "." after the last, a line end after every full line and
// one at the end. Two ways to write the same bytes on one thread: piece by
// piece from a byte array for a console, where each number must show at
// once, and in large pieces straight from the wheel sieve's segments for a
// file or a pipe, where only the throughput counts. The threaded writer
// (ListingPipeline.h) builds on these, and on the text of a part of a
// segment formed from any place on its line.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ListingFormatter.h"
#include "OutputChannel.h"
#include "Platform.h"
#include "WheelSieve.h"

namespace kx {

// Writes the listing of s[1..n], whose marked entries number `marked`, one
// piece per field: each field with its separator is written and flushed,
// and so is each line end.
void WriteListingPieceByPiece(OutputChannel& out, const std::uint8_t* s, std::size_t n,
                              std::int32_t marked, ListingShape shape);

// Forms the listing of a sieve's segments, taken in order, into one buffer
// and hands the buffer over whenever it is nearly full: large pieces for a
// file or a pipe, and one buffer touched again and again, so few pages.
class ListingChunk {
 public:
  // The size of a chunk for `sieve`'s listing: 1 MiB, or less when the
  // whole listing takes less.
  static std::size_t SizeFor(const WheelSieve& sieve, ListingShape shape);
  // The smallest buffer that works (a few KiB), for when none other can be
  // had.
  static constexpr std::size_t kSmallest = 4096;

  // Forms into buffer[0..size) (size at least kSmallest), which the chunk
  // does not own.
  ListingChunk(OutputChannel& out, const WheelSieve& sieve, ListingShape shape, char* buffer,
               std::size_t size);

  // Forms the primes of segment `segment` as SieveSegment left them in
  // `bits` (and, in segment 0, the primes below the wheel).
  void Add(std::size_t segment, const std::uint8_t* bits);
  // Forms `last`, the listing's last number, with its full stop and line
  // end, hands over what is left and flushes.
  void Finish(std::size_t last);

 private:
  OutputChannel& out_;
  const WheelSieve& sieve_;
  ListingShape shape_;
  ListingFormatter formatter_;
  char* begin_;
  char* at_;
  char* flush_at_;
  std::size_t stride_;  // bytes of bits formed between checks for room
};

// Forms the primes of bytes [begin, end) of segment `segment` of `sieve`, as
// SieveSegment left the segment's bits in `bits`, at `at`, the first of them
// in field `column` of its line (from 0); where begin is 0 in segment 0 the
// primes below the wheel come first. Returns the end; the text of k numbers
// takes at most ListingFormatter::RoomFor(k, shape.width) bytes. So a
// segment's text may be formed in parts, on any thread, in any order, once
// the count of the primes before each part is known.
char* FormSegmentPart(const WheelSieve& sieve, ListingShape shape, std::size_t column,
                      std::size_t segment, const std::uint8_t* bits, std::size_t begin,
                      std::size_t end, char* at);

// Where WriteListingOnOneThread takes its chunk from: AllocateWorkingPages
// in kx, a stand-in that refuses in a test.
using ChunkPages = WorkingPages (*)(std::size_t bytes);

// Writes the listing of the primes up to `last`, itself a prime, on this
// thread: `sieve` is the sieve of 0..last - 1 and `memory` its working
// memory. Sieves a segment, forms it into a ListingChunk, and so on; then
// flushes; returns how many primes it listed. Without memory for the chunk
// it forms into a small one on the stack (slower, the same bytes), so it
// never fails for want of memory.
std::size_t WriteListingOnOneThread(OutputChannel& out, const WheelSieve& sieve,
                                    WheelSieve::WorkingMemory& memory, std::size_t last,
                                    ListingShape shape, ChunkPages pages = &AllocateWorkingPages);

}  // namespace kx
