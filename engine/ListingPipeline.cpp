#include "ListingPipeline.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>

#include "Listing.h"

namespace kx {
namespace {

// Counted blocks in a segment: two blocks' text (some 160 KiB at the
// largest limits) goes to the system as one write, straight past the
// channel's buffer, and the ring of four stays under two megabytes.
constexpr std::size_t kBlocksPerSegment = 2;
// Formed segments waiting to be written, when a second thread forms them.
constexpr std::size_t kRingSlots = 4;

// The most primes in any y consecutive numbers: 2y / ln y for y > 1, by
// Montgomery and Vaughan's form of the Brun-Titchmarsh theorem. It holds
// wherever the numbers start, so it bounds a segment before it is sieved.
std::size_t MostPrimesIn(std::size_t y) {
  if (y < 64) {
    return y;
  }
  const double bound = 2.0 * static_cast<double>(y) / std::log(static_cast<double>(y));
  return std::min(y, static_cast<std::size_t>(bound) + 1);
}

// The bytes `marked` fields take, line ends and the formatter's slack
// included.
std::size_t RoomForMarked(std::size_t marked, ListingShape shape) {
  return marked * (shape.width + 2) + (marked / shape.per_line + 1) * 2 + 64;
}

class Pipeline {
 public:
  explicit Pipeline(const PipelineJob& job)
      : job_(job),
        segment_(job.count_block * kBlocksPerSegment),
        segments_((job.last + segment_ - 1) / segment_) {}

  // Takes the buffers; false when they cannot be had.
  bool Prepare(int threads) {
    slots_ = threads >= 2 ? kRingSlots : 1;
    std::size_t most = 0;
    if (runs_to_sieve() == 0) {
      // Every count is there: the largest segment's.
      for (std::size_t j = 0; j < segments_; ++j) {
        most = std::max(most, SegmentCount(j));
      }
    } else {
      most = MostPrimesIn(std::min(segment_, job_.last + 1));
    }
    room_ = RoomForMarked(most, job_.shape);
    if (runs_to_sieve() > 0) {
      run_done_.reset(new (std::nothrow) bool[runs_to_sieve()]());
      if (run_done_ == nullptr) {
        return false;
      }
    }
    for (std::size_t i = 0; i < slots_; ++i) {
      buffers_[i].reset(new (std::nothrow) char[room_]);
      if (buffers_[i] == nullptr) {
        return false;
      }
    }
    return true;
  }

  void Run(OutputChannel& out, int threads) {
    BlockSieve::WorkingMemory helper_memory;
    std::thread helper;
    if (threads >= 2) {
      try {
        if (runs_to_sieve() > 0) {
          helper_memory = job_.sieve->NewWorkingMemory();
        }
        helper = std::thread([this, &helper_memory] { HelperLoop(helper_memory); });
      } catch (const std::bad_alloc&) {
        // No second thread: this one does it all.
      } catch (const std::system_error&) {
      }
    }
    {
      std::unique_lock<std::mutex> guard(lock_);
      // Runs above the last marked entry are sieved too: the whole array
      // is the sieve's result.
      while (written_ < segments_ || CanSieve()) {
        const std::size_t slot = written_ % slots_;
        if (written_ < segments_ && formed_[slot] == written_) {
          guard.unlock();
          out.Write(std::string_view(buffers_[slot].get(), sizes_[slot]));
          guard.lock();
          formed_[slot] = kNone;
          ++written_;
          changed_.notify_all();
        } else if (CanForm()) {
          FormNext(guard);
        } else if (CanSieve()) {
          SieveNext(guard, *job_.own);
        } else {
          changed_.wait(guard);
        }
      }
    }
    if (helper.joinable()) {
      helper.join();
    }
    char tail[32];
    out.Write(std::string_view(
        tail, static_cast<std::size_t>(PutLastField(tail, job_.last, job_.shape.width) - tail)));
    out.Flush();
  }

 private:
  static constexpr std::size_t kNone = ~std::size_t{0};

  std::size_t runs_to_sieve() const { return job_.sieve != nullptr ? job_.sieve->Runs() : 0; }

  // Segment j lists the entries [max(1, j * segment), min(last, (j + 1) *
  // segment)); the last entry itself closes the listing.
  std::size_t SegmentEnd(std::size_t j) const { return std::min(job_.last, (j + 1) * segment_); }

  std::size_t SegmentCount(std::size_t j) const {
    const std::size_t blocks = job_.last / job_.count_block + 1;
    std::size_t count = 0;
    for (std::size_t b = j * kBlocksPerSegment; b < std::min(blocks, (j + 1) * kBlocksPerSegment);
         ++b) {
      count += job_.block_counts[b];
    }
    return count;
  }

  bool CanSieve() const { return next_run_ < runs_to_sieve(); }

  // The next segment has a free buffer and every run it lies in is sieved.
  bool CanForm() const {
    if (claimed_ >= segments_ || claimed_ >= written_ + slots_) {
      return false;
    }
    return ready_runs_ == runs_to_sieve() || SegmentEnd(claimed_) <= ready_runs_ * BlockSieve::kRun;
  }

  // Forms the next segment, with the lock released while it does.
  void FormNext(std::unique_lock<std::mutex>& guard) {
    const std::size_t j = claimed_++;
    const std::size_t column = marked_before_ % job_.shape.per_line;
    marked_before_ += SegmentCount(j);
    guard.unlock();
    char* const begin = buffers_[j % slots_].get();
    ListingFormatter formatter(job_.shape, column);
    char* const end =
        formatter.Format(job_.s, std::max<std::size_t>(1, j * segment_), SegmentEnd(j), begin);
    guard.lock();
    sizes_[j % slots_] = static_cast<std::size_t>(end - begin);
    formed_[j % slots_] = j;
    changed_.notify_all();
  }

  // Sieves the next run, with the lock released while it does.
  void SieveNext(std::unique_lock<std::mutex>& guard, BlockSieve::WorkingMemory& memory) {
    const std::size_t run = next_run_++;
    guard.unlock();
    job_.sieve->SieveRun(run, memory);
    guard.lock();
    run_done_[run] = true;
    while (ready_runs_ < runs_to_sieve() && run_done_[ready_runs_]) {
      ++ready_runs_;
    }
    changed_.notify_all();
  }

  void HelperLoop(BlockSieve::WorkingMemory& memory) {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
      changed_.wait(guard, [&] { return CanForm() || CanSieve() || claimed_ >= segments_; });
      if (CanForm()) {
        FormNext(guard);
      } else if (CanSieve()) {
        SieveNext(guard, memory);
      } else {
        return;
      }
    }
  }

  const PipelineJob& job_;
  const std::size_t segment_;
  const std::size_t segments_;
  std::size_t slots_ = 1;
  std::size_t room_ = 0;
  std::unique_ptr<char[]> buffers_[kRingSlots];
  std::unique_ptr<bool[]> run_done_;

  std::mutex lock_;
  std::condition_variable changed_;
  // Under the lock:
  std::size_t next_run_ = 0;       // runs a thread has taken to sieve
  std::size_t ready_runs_ = 0;     // runs [0, ready_runs_) are sieved
  std::size_t claimed_ = 0;        // segments a thread has taken to form
  std::size_t marked_before_ = 0;  // marked entries in the segments before
  std::size_t written_ = 0;        // segments written out, in order
  std::size_t formed_[kRingSlots] = {kNone, kNone, kNone, kNone};  // segment in each slot
  std::size_t sizes_[kRingSlots] = {};
};

}  // namespace

bool WriteListingInPipeline(OutputChannel& out, const PipelineJob& job, int threads) {
  Pipeline pipeline(job);
  if (!pipeline.Prepare(threads)) {
    return false;
  }
  pipeline.Run(out, threads);
  return true;
}

SievedListing::SievedListing(std::uint8_t* s, std::size_t length, std::uint32_t* block_counts)
    : s_(s),
      length_(length),
      block_counts_(block_counts),
      sieve_(s, length, block_counts),
      own_(sieve_.NewWorkingMemory()),
      last_(LargestPrimeUpTo(length - 1)) {}

std::size_t SievedListing::Write(OutputChannel& out, ListingShape shape, int threads) {
  const PipelineJob job{s_, last_, shape, block_counts_, kSieveCountBlock, &sieve_, &own_};
  if (!WriteListingInPipeline(out, job, threads)) {
    // Too little memory for the pipeline: sieve here, then list.
    for (std::size_t run = 0; run < sieve_.Runs(); ++run) {
      sieve_.SieveRun(run, own_);
    }
    WriteListingInBulk(out, s_, last_, shape, nullptr, kSieveCountBlock, 1);
  }
  std::size_t marked = 0;
  for (std::size_t b = 0; b < (length_ + kSieveCountBlock - 1) / kSieveCountBlock; ++b) {
    marked += block_counts_[b];
  }
  return marked;
}

}  // namespace kx
