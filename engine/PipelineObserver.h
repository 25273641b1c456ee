// The threaded listing's schedule as a test sees it (ListingPipeline.h):
// each thread reports the points it reaches, with none of the listing's
// locks held, so an observer may hold it there and run the threads in any
// order they can take. Without an observer nothing is reported.
#pragma once

#include <cstddef>

namespace kx {

// Who reached a point: the writer (the thread that asked for the listing)
// or a helper; kHelper is the first helper, PipelineHelper(i) helper i.
enum class PipelineThread : int { kWriter = -1, kHelper = 0 };
constexpr PipelineThread PipelineHelper(int i) {
  return static_cast<PipelineThread>(i);
}

// Where a thread is. A segment is sieved whole; its text is formed in
// pieces, each into a chunk of its own, and the pieces are written in order.
enum class PipelinePoint {
  kStarted,  // the thread is about to take its first step
  kClaimed,  // it has taken a segment to sieve; the segment's bits are not there yet
  kSieved,   // it has sieved the segment into its slot, not yet handed to either thread
  kTaken,    // it has taken a piece to form, with a chunk for it; nothing formed yet
  kFormed,   // it has formed the piece into its chunk, not yet handed to the writer
  kWritten,  // the writer has written the piece; its chunk is not yet free
  kWaiting,  // it has nothing it may do and waits for the other threads:
             // the writer for the piece it writes next, a helper for room to
             // sieve the segment it names (the count of segments once all are
             // taken: then for a piece to form, or the end)
};

// A segment, or one piece of its text (piece 0 for a point of the segment).
struct PipelineStep {
  std::size_t segment;
  std::size_t piece;
  bool operator==(const PipelineStep&) const = default;
};

class PipelineObserver {
 public:
  virtual ~PipelineObserver() = default;
  // Called on `thread` as it reaches `point` of `step` ({0, 0} for kStarted).
  virtual void Reached(PipelineThread thread, PipelinePoint point, PipelineStep step) = 0;
};

}  // namespace kx
