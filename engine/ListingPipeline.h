// The listing of a file or a pipe, sieved, formed and written side by side.
// Built on the one-thread writer of Listing.h, which it falls back to.
#pragma once

#include <algorithm>
#include <cstddef>

#include "ListingFormatter.h"
#include "OutputChannel.h"
#include "PipelineObserver.h"
#include "WheelSieve.h"

namespace kx {

// The listing of the primes up to n, for output where nothing precedes the
// listing or where its count is known already: it sieves as it writes and
// keeps only a few segments and a few chunks of text at a time, never the
// whole range.
class SievedListing {
 public:
  // Sieved segments that may wait to be formed on `threads` threads (two
  // or more): enough that the helpers sieve on while the others form, few
  // enough that their bits stay in the second-level caches.
  static constexpr std::size_t SlotsFor(int threads) {
    return std::max<std::size_t>(8, 2 * static_cast<std::size_t>(threads));
  }
  // Chunks of formed text that may wait to be written: enough that the
  // helpers form on while the writer hands a chunk to a slow device.
  static constexpr std::size_t ChunksFor(int threads) {
    return std::max<std::size_t>(4, static_cast<std::size_t>(threads) + 2);
  }

  // The threads to list on, of the `threads` that pay off for the sieve,
  // into a channel that `discards` its bytes (the null device) or not: into
  // a file or a pipe the system's copy on the writing thread bounds the run
  // from two threads on, and further helpers only wake and wait beside it;
  // where nothing is copied, every thread shortens the run.
  static constexpr int ThreadsFor(int threads, bool discards) {
    return discards ? threads : std::min(threads, 2);
  }

  // For the primes up to n (n >= 2), sieved in segments of the size a sieve
  // takes on this processor or of `bytes_per_segment` (see WheelSieve).
  // Throws std::bad_alloc, before anything is sieved or written, when the
  // sieve's tables or this thread's working memory cannot be had.
  explicit SievedListing(std::size_t n);
  SievedListing(std::size_t n, std::size_t bytes_per_segment);

  // The largest prime up to n, the listing's last number: known before the
  // sieve, so the width is too.
  std::size_t Last() const { return last_; }

  // How many primes the listing holds, counted on `threads` threads with
  // the listing's own tables and working memory, without listing any. Never
  // fails for want of memory: a further thread that cannot be had leaves
  // its share to this one.
  std::size_t Count(int threads);

  // Sieves and writes the whole listing in `shape`, and flushes; returns how
  // many primes it listed. With `threads` >= 2, threads - 1 helper threads
  // sieve and form beside this one, which writes; a helper that cannot be
  // had leaves its share to the others, and without the buffers this thread
  // does it all (slower, the same bytes). Never fails for want of memory.
  // `observer`, when given, is told each point of the threaded schedule as
  // a thread reaches it; `chunk_bytes`, when not 0, is the size of a chunk
  // of text on two threads or more in place of the one the listing would
  // take (256 KiB at most), so a test can cut segments into many pieces or
  // into one each.
  std::size_t Write(OutputChannel& out, ListingShape shape, int threads,
                    PipelineObserver* observer = nullptr, std::size_t chunk_bytes = 0);

 private:
  std::size_t last_;
  WheelSieve sieve_;  // of 0..last - 1: the last prime closes the listing
  WheelSieve::WorkingMemory own_;
};

}  // namespace kx
