// The two-thread listing's schedule as a test sees it (ListingPipeline.h):
// each thread reports the points it reaches, with none of the listing's
// locks held, so an observer may hold it there and run the threads in any
// order they can take. Without an observer nothing is reported.
#pragma once

#include <cstddef>

namespace kx {

enum class PipelineThread { kWriter, kHelper };

enum class PipelinePoint {
  kStarted,  // the thread is about to take its first step
  kClaimed,  // it has taken `segment` to sieve; the segment's bits are not there yet
  kSieved,   // it has sieved `segment` into its slot, not yet handed to the writer
  kWaiting,  // it has nothing it may do and waits for the other thread: the
             // writer for `segment`, which the helper is sieving; the helper
             // to take `segment` once the ring has room for it
  kFormed,   // the writer has formed `segment`; its slot is not yet free
};

class PipelineObserver {
 public:
  virtual ~PipelineObserver() = default;
  // Called on `thread` as it reaches `point` of `segment` (0 for kStarted).
  virtual void Reached(PipelineThread thread, PipelinePoint point, std::size_t segment) = 0;
};

}  // namespace kx
