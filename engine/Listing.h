// The listing of a sieve: every marked entry as a right-aligned field, ", "
// between fields, "." after the last, a line end after every full line and
// one at the end. Two ways to write the same bytes: piece by piece for a
// console, where each number must show at once, and in bulk for a file or
// a pipe, where only the throughput counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ListingFormatter.h"
#include "OutputChannel.h"

namespace kx {

// Writes the listing of s[1..n], whose marked entries number `marked`, one
// piece per field: each field with its separator is written and flushed,
// and so is each line end.
void WriteListingPieceByPiece(OutputChannel& out, const std::uint8_t* s, std::size_t n,
                              std::int32_t marked, ListingShape shape);

// How many threads pay off for a bulk listing whose last marked entry is
// `last`, on a process that may run on `processors` processors.
int ListingThreadsFor(std::size_t last, int processors);

// Writes the listing of s[1..last], s[last] being the last marked entry, in
// large pieces, and flushes. With `threads` >= 2 and the sieve's per-block
// counts (`block_counts[b]` marked entries in block b of `count_block`
// entries; null when there are none), a second thread forms pieces too.
// Every buffer it takes is bounded by a constant, not by the listing's
// length; when a buffer or a thread cannot be had it forms and writes with
// less (slower, the same bytes), so it never fails for want of memory.
void WriteListingInBulk(OutputChannel& out, const std::uint8_t* s, std::size_t last,
                        ListingShape shape, const std::vector<std::uint32_t>* block_counts,
                        std::size_t count_block, int threads);

}  // namespace kx
