#include "ListingPipeline.h"

#include <algorithm>
#include <condition_variable>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>

#include "Listing.h"
#include "Sieve.h"

namespace kx {
namespace {

constexpr std::size_t kSlots = SievedListing::kSlots;

// The listing on two threads. A helper thread sieves the segments, in
// order, into a ring of slots; the calling thread forms each sieved segment,
// in order, into its chunk and hands the chunk over whenever it fills, and
// when the next segment is not sieved yet it sieves one itself. Why the
// schedule is right:
// - every segment is claimed for sieving once, in order (next_sieve_), and
//   formed once, in order, by the calling thread alone (formed_), so the
//   text is the one-thread writer's, formatter and chunk included;
// - segment s takes slot s % kSlots only once segment s - kSlots is formed
//   (next_sieve_ < formed_ + kSlots), so no bits are overwritten before
//   they are read;
// - every change is announced (changed_), and the calling thread waits only
//   when its next segment is claimed but not yet sieved, which means the
//   helper is sieving it; alone it always can go on, so it finishes even if
//   the helper never started.
// An observer, where one is given, hears of each step (see PipelinePoint)
// with the lock released; without one a step costs one test of a pointer.
class Pipeline {
 public:
  Pipeline(const WheelSieve& sieve, ListingShape shape, PipelineObserver* observer)
      : sieve_(sieve), shape_(shape), segments_(sieve.Segments()), observer_(observer) {
    std::fill(std::begin(sieved_), std::end(sieved_), kNone);
  }

  // Takes the slots and the chunk; false when they cannot be had.
  bool Prepare() {
    bits_.reset(new (std::nothrow) std::uint8_t[kSlots * WheelSieve::kSegmentBytes]);
    chunk_size_ = ListingChunk::SizeFor(sieve_, shape_);
    chunk_.reset(new (std::nothrow) char[chunk_size_]);
    return bits_ != nullptr && chunk_ != nullptr;
  }

  // Writes the whole listing and flushes; returns how many primes it listed.
  std::size_t Run(OutputChannel& out, WheelSieve::WorkingMemory& own, std::size_t last) {
    // The helper sieves into the slots, never into a working memory's own
    // room for a segment's bits: it takes only a copy of this thread's
    // crossings, which stand ready where those do.
    WheelSieve::WorkingMemory helper_memory;
    std::thread helper;
    try {
      helper_memory.crossings = own.crossings;
      helper_memory.segment = own.segment;
      helper = std::thread([this, &helper_memory] { HelperLoop(helper_memory); });
    } catch (const std::bad_alloc&) {
      // No second thread: this one does it all.
    } catch (const std::system_error&) {
    }
    ListingChunk chunk(out, sieve_, shape_, chunk_.get(), chunk_size_);
    std::size_t listed = sieve_.PrimesBelowTheWheel();
    Report(PipelineThread::kWriter, PipelinePoint::kStarted, 0);
    {
      std::unique_lock<std::mutex> guard(lock_);
      std::size_t reported = kNone;
      while (formed_ < segments_) {
        const std::size_t slot = formed_ % kSlots;
        if (sieved_[slot] == formed_) {
          guard.unlock();
          chunk.Add(formed_, Bits(slot));
          Report(PipelineThread::kWriter, PipelinePoint::kFormed, formed_);
          guard.lock();
          listed += primes_[slot];
          sieved_[slot] = kNone;
          ++formed_;
          changed_.notify_all();
        } else if (CanSieve()) {
          SieveNext(guard, own, PipelineThread::kWriter);
        } else {
          WaitOrReportWaiting(guard, PipelineThread::kWriter, formed_, reported);
        }
      }
    }
    if (helper.joinable()) {
      helper.join();
    }
    chunk.Finish(last);
    return listed + 1;
  }

 private:
  static constexpr std::size_t kNone = ~std::size_t{0};

  std::uint8_t* Bits(std::size_t slot) const {
    return bits_.get() + slot * WheelSieve::kSegmentBytes;
  }

  bool CanSieve() const { return next_sieve_ < segments_ && next_sieve_ < formed_ + kSlots; }

  // Tells the observer, if there is one, that `thread` reached `point`.
  void Report(PipelineThread thread, PipelinePoint point, std::size_t segment) const {
    if (observer_ != nullptr) {
      observer_->Reached(thread, point, segment);
    }
  }

  // Waits until the other thread changes the schedule; or, the first time
  // `thread` waits for `segment` while an observer listens, tells the
  // observer so, with the lock released, and returns at once instead: the
  // schedule may have changed meanwhile, so the caller looks again before
  // it waits.
  void WaitOrReportWaiting(std::unique_lock<std::mutex>& guard, PipelineThread thread,
                           std::size_t segment, std::size_t& reported) {
    if (observer_ == nullptr || reported == segment) {
      changed_.wait(guard);
      return;
    }
    reported = segment;
    guard.unlock();
    observer_->Reached(thread, PipelinePoint::kWaiting, segment);
    guard.lock();
  }

  // Sieves the next segment into its slot, with the lock released while it
  // does.
  void SieveNext(std::unique_lock<std::mutex>& guard, WheelSieve::WorkingMemory& memory,
                 PipelineThread thread) {
    const std::size_t segment = next_sieve_++;
    const std::size_t slot = segment % kSlots;
    guard.unlock();
    Report(thread, PipelinePoint::kClaimed, segment);
    const std::size_t primes = sieve_.SieveSegment(segment, memory, Bits(slot));
    Report(thread, PipelinePoint::kSieved, segment);
    guard.lock();
    primes_[slot] = primes;
    sieved_[slot] = segment;
    changed_.notify_all();
  }

  void HelperLoop(WheelSieve::WorkingMemory& memory) {
    Report(PipelineThread::kHelper, PipelinePoint::kStarted, 0);
    std::unique_lock<std::mutex> guard(lock_);
    std::size_t reported = kNone;
    for (;;) {
      if (CanSieve()) {
        SieveNext(guard, memory, PipelineThread::kHelper);
      } else if (next_sieve_ >= segments_) {
        return;
      } else {
        WaitOrReportWaiting(guard, PipelineThread::kHelper, next_sieve_, reported);
      }
    }
  }

  const WheelSieve& sieve_;
  const ListingShape shape_;
  const std::size_t segments_;
  PipelineObserver* const observer_;
  std::unique_ptr<std::uint8_t[]> bits_;
  std::unique_ptr<char[]> chunk_;
  std::size_t chunk_size_ = 0;

  std::mutex lock_;
  std::condition_variable changed_;
  // Under the lock:
  std::size_t next_sieve_ = 0;       // segments a thread has taken to sieve
  std::size_t formed_ = 0;           // segments formed, in order
  std::size_t sieved_[kSlots] = {};  // the segment in each slot; kNone: none yet
  std::size_t primes_[kSlots] = {};
};

}  // namespace

SievedListing::SievedListing(std::size_t n)
    : last_(LargestPrimeUpTo(n)), sieve_(last_ - 1), own_(sieve_.NewWorkingMemory()) {}

std::size_t SievedListing::Count(int threads) {
  // The sieve stops below the last prime.
  return CountPrimes(sieve_, own_, threads) + 1;
}

std::size_t SievedListing::Write(OutputChannel& out, ListingShape shape, int threads,
                                 PipelineObserver* observer) {
  if (threads >= 2) {
    Pipeline pipeline(sieve_, shape, observer);
    if (pipeline.Prepare()) {
      return pipeline.Run(out, own_, last_);
    }
  }
  return WriteListingOnOneThread(out, sieve_, own_, last_, shape);
}

}  // namespace kx
