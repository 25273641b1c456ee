// The bulk listing formed and written side by side with its sieve. The
// array is cut into segments of whole counted blocks. A segment can be
// formed once the sieve runs that hold it are done, the counts before it
// giving the column it starts in; the calling thread writes the formed
// segments in order. A free thread does the most urgent work it can: the
// calling thread writes the next segment once it is formed; either thread
// otherwise forms the next segment it may, and else sieves the next run.
// So the listing follows the sieve while the sieved entries are still in
// cache, and a slow reader lets the other thread sieve ahead instead of
// waiting.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ListingFormatter.h"
#include "OutputChannel.h"
#include "Sieve.h"

namespace kx {

// What a pipeline lists: s[1..last], s[last] its last marked entry, with
// `block_counts[b]` marked entries in block b of `count_block` entries.
// With a sieve, nothing is sieved yet (neither the entries nor their
// counts): the pipeline sieves every run, `own` being the calling thread's
// working memory. With no sieve, everything is sieved.
struct PipelineJob {
  const std::uint8_t* s;
  std::size_t last;
  ListingShape shape;
  const std::uint32_t* block_counts;
  std::size_t count_block;
  const BlockSieve* sieve = nullptr;
  BlockSieve::WorkingMemory* own = nullptr;
};

// Runs the pipeline on `threads` threads (fewer when a thread or its working
// memory cannot be had), writes the whole listing and flushes; returns true.
// Returns false, having written and sieved nothing, when its buffers cannot
// be had. The count block must divide BlockSieve::kRun when there is a
// sieve.
bool WriteListingInPipeline(OutputChannel& out, const PipelineJob& job, int threads);

// The listing of an array that is sieved as it is written, for output where
// nothing precedes the listing. Made with the whole array already in hand,
// so want of memory for it is reported before any listing is written.
class SievedListing {
 public:
  // The sieve of s[0..length) (length >= 3), with room for its counts in
  // block_counts[0 .. length / kSieveCountBlock]. Throws std::bad_alloc,
  // before anything is sieved or written, when the sieve's tables cannot be
  // had.
  SievedListing(std::uint8_t* s, std::size_t length, std::uint32_t* block_counts);

  // The largest prime below `length`, the listing's last number: known
  // before the sieve, so the width is too.
  std::size_t Last() const { return last_; }

  // Sieves the array while writing the listing of its marked entries in
  // `shape` on `threads` threads, and flushes; returns how many entries are
  // marked. When the pipeline's buffers cannot be had, sieves everything
  // first and then lists with less (slower, the same bytes).
  std::size_t Write(OutputChannel& out, ListingShape shape, int threads);

 private:
  std::uint8_t* s_;
  std::size_t length_;
  std::uint32_t* block_counts_;
  BlockSieve sieve_;
  BlockSieve::WorkingMemory own_;
  std::size_t last_;
};

}  // namespace kx
