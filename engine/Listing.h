// The listing of the primes: every prime as a right-aligned field, ", "
// between fields, "." after the last, a line end after every full line and
// one at the end. Two ways to write the same bytes on one thread: piece by
// piece from a byte array for a console, where each number must show at
// once, and in large pieces straight from the wheel sieve's segments for a
// file or a pipe, where only the throughput counts. The two-thread writer
// (ListingPipeline.h) builds on these.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ListingFormatter.h"
#include "OutputChannel.h"
#include "WheelSieve.h"

namespace kx {

// Writes the listing of s[1..n], whose marked entries number `marked`, one
// piece per field: each field with its separator is written and flushed,
// and so is each line end.
void WriteListingPieceByPiece(OutputChannel& out, const std::uint8_t* s, std::size_t n,
                              std::int32_t marked, ListingShape shape);

// Forms 2, 3 and 5, as far as they are below the sieve's limit, at `at`;
// returns the end.
char* FormPrimesBelowTheWheel(ListingFormatter& formatter, const WheelSieve& sieve, char* at);

// Forms the primes of `bits`, segment `segment` of `sieve` as SieveSegment
// left it (and, in segment 0, the primes below the wheel), at `at`; returns
// the end. Room: ListingFormatter::RoomForBits(kSegmentBytes + 1, width).
char* FormSegment(ListingFormatter& formatter, const WheelSieve& sieve, std::size_t segment,
                  const std::uint8_t* bits, char* at);

// Writes the listing of the primes up to `last`, itself a prime, on this
// thread: `sieve` is the sieve of 0..last - 1 and `crossings` its working
// memory. Forms into one buffer and hands it over in large pieces, then
// flushes; returns how many primes it listed. Without memory for the buffer
// it forms into a small one (slower, the same bytes), so it never fails for
// want of memory.
std::size_t WriteListingOnOneThread(OutputChannel& out, const WheelSieve& sieve,
                                    WheelSieve::WorkingMemory& memory, std::size_t last,
                                    ListingShape shape);

}  // namespace kx
