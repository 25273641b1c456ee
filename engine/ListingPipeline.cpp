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
#include "Sieve.h"

namespace kx {
namespace {

// Segments in a unit of work: one unit is sieved, formed and written as one
// piece. Two segments keep the cost of placing a thread's crossings anew,
// when it takes a unit that does not follow its last one, to a few percent.
constexpr std::size_t kUnitSegments = 2;
// Units in flight: one being written while both threads sieve or form one.
constexpr std::size_t kSlots = 4;

// The most primes in any y consecutive numbers: 2y / ln y for y > 1, by
// Montgomery and Vaughan's form of the Brun-Titchmarsh theorem. It holds
// wherever the numbers start, so it bounds a unit before it is sieved.
std::size_t MostPrimesIn(std::size_t y) {
  if (y < 64) {
    return y;
  }
  const double bound = 2.0 * static_cast<double>(y) / std::log(static_cast<double>(y));
  return std::min(y, static_cast<std::size_t>(bound) + 1);
}

// The listing on two threads. The units of the sieve go through three
// steps, each taken by one thread under the lock and done with it released:
// sieve (into the unit's slot, leaving its count of primes), form (the
// text, into the same slot) and write (by the calling thread only). Why the
// schedule is right:
// - each step of a unit is claimed once, and the steps of all units are
//   claimed in unit order (next_sieve_, next_form_, written_);
// - a unit is formed only once its own sieve is done, and every unit
//   before it was claimed for forming before it, so listed_before_ holds
//   the count of every prime in front of it: the column its text starts in;
// - unit u takes slot u % kSlots only once unit u - kSlots is written
//   (next_sieve_ < written_ + kSlots), so no slot is overwritten before its
//   text is out;
// - every change is announced (changed_), and a thread waits only when
//   none of its steps can be claimed, which means the other thread holds a
//   step that, once done, makes one claimable; the calling thread alone
//   always can go on, so it finishes even if the helper never started.
class Pipeline {
 public:
  Pipeline(const WheelSieve& sieve, std::size_t last, ListingShape shape)
      : sieve_(sieve),
        last_(last),
        shape_(shape),
        units_((sieve.Segments() + kUnitSegments - 1) / kUnitSegments) {}

  // Takes the slots' buffers; false when they cannot be had.
  bool Prepare() {
    const std::size_t bytes = WheelSieve::kSegmentBytes * kUnitSegments;
    const std::size_t most = MostPrimesIn(std::min(bytes * kNumbersPerByte, sieve_.Limit() + 1));
    room_ = ListingFormatter::RoomFor(std::min(most, bytes * 8) + 3, shape_.width);
    for (Slot& slot : slots_) {
      slot.bits.reset(new (std::nothrow) std::uint8_t[bytes]);
      slot.text.reset(new (std::nothrow) char[room_]);
      if (slot.bits == nullptr || slot.text == nullptr) {
        return false;
      }
    }
    return true;
  }

  // Writes the whole listing and flushes; returns how many primes it listed.
  std::size_t Run(OutputChannel& out, WheelSieve::WorkingMemory& own) {
    WheelSieve::WorkingMemory helper_memory;
    std::thread helper;
    try {
      helper_memory = sieve_.NewWorkingMemory();
      helper = std::thread([this, &helper_memory] { HelperLoop(helper_memory); });
    } catch (const std::bad_alloc&) {
      // No second thread: this one does it all.
    } catch (const std::system_error&) {
    }
    {
      std::unique_lock<std::mutex> guard(lock_);
      while (written_ < units_) {
        Slot& slot = slots_[written_ % kSlots];
        if (slot.formed == written_) {
          guard.unlock();
          out.Write(std::string_view(slot.text.get(), slot.size));
          guard.lock();
          slot.sieved = kNone;
          slot.formed = kNone;
          ++written_;
          changed_.notify_all();
        } else if (CanForm()) {
          FormNext(guard);
        } else if (CanSieve()) {
          SieveNext(guard, own);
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
        tail, static_cast<std::size_t>(PutLastField(tail, last_, shape_.width) - tail)));
    out.Flush();
    return listed_before_ + 1;
  }

 private:
  static constexpr std::size_t kNone = ~std::size_t{0};

  struct Slot {
    std::unique_ptr<std::uint8_t[]> bits;
    std::unique_ptr<char[]> text;
    std::size_t sieved = kNone;  // the unit whose bits the slot holds
    std::size_t primes = 0;      // and how many primes they mark
    std::size_t formed = kNone;  // the unit whose text the slot holds
    std::size_t size = 0;
  };

  bool CanSieve() const { return next_sieve_ < units_ && next_sieve_ < written_ + kSlots; }
  bool CanForm() const {
    return next_form_ < units_ && slots_[next_form_ % kSlots].sieved == next_form_;
  }

  static std::size_t FirstSegment(std::size_t unit) { return unit * kUnitSegments; }
  std::size_t EndSegment(std::size_t unit) const {
    return std::min(sieve_.Segments(), (unit + 1) * kUnitSegments);
  }

  // Sieves the next unit into its slot, with the lock released while it does.
  void SieveNext(std::unique_lock<std::mutex>& guard, WheelSieve::WorkingMemory& memory) {
    const std::size_t unit = next_sieve_++;
    Slot& slot = slots_[unit % kSlots];
    guard.unlock();
    std::size_t primes = unit == 0 ? sieve_.PrimesBelowTheWheel() : 0;
    std::uint8_t* bits = slot.bits.get();
    for (std::size_t segment = FirstSegment(unit); segment < EndSegment(unit); ++segment) {
      primes += sieve_.SieveSegment(segment, memory, bits);
      bits += sieve_.SegmentBytes(segment);
    }
    guard.lock();
    slot.primes = primes;
    slot.sieved = unit;
    changed_.notify_all();
  }

  // Forms the next unit's text, with the lock released while it does.
  void FormNext(std::unique_lock<std::mutex>& guard) {
    const std::size_t unit = next_form_++;
    Slot& slot = slots_[unit % kSlots];
    const std::size_t column = listed_before_ % shape_.per_line;
    listed_before_ += slot.primes;
    guard.unlock();
    ListingFormatter formatter(shape_, column);
    char* at = slot.text.get();
    const std::uint8_t* bits = slot.bits.get();
    for (std::size_t segment = FirstSegment(unit); segment < EndSegment(unit); ++segment) {
      at = FormSegment(formatter, sieve_, segment, bits, at);
      bits += sieve_.SegmentBytes(segment);
    }
    guard.lock();
    slot.size = static_cast<std::size_t>(at - slot.text.get());
    slot.formed = unit;
    changed_.notify_all();
  }

  void HelperLoop(WheelSieve::WorkingMemory& memory) {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
      changed_.wait(guard, [&] { return CanForm() || CanSieve() || next_form_ >= units_; });
      if (CanForm()) {
        FormNext(guard);
      } else if (CanSieve()) {
        SieveNext(guard, memory);
      } else {
        return;
      }
    }
  }

  const WheelSieve& sieve_;
  const std::size_t last_;
  const ListingShape shape_;
  const std::size_t units_;
  std::size_t room_ = 0;
  Slot slots_[kSlots];

  std::mutex lock_;
  std::condition_variable changed_;
  // Under the lock:
  std::size_t next_sieve_ = 0;     // units a thread has taken to sieve
  std::size_t next_form_ = 0;      // units a thread has taken to form
  std::size_t listed_before_ = 0;  // primes in the units taken to form
  std::size_t written_ = 0;        // units written out, in order
};

}  // namespace

SievedListing::SievedListing(std::size_t n)
    : last_(LargestPrimeUpTo(n)), sieve_(last_ - 1), own_(sieve_.NewWorkingMemory()) {}

std::size_t SievedListing::Count(int threads) const {
  // The sieve stops below the last prime.
  return CountPrimes(sieve_, threads) + 1;
}

std::size_t SievedListing::Write(OutputChannel& out, ListingShape shape, int threads) {
  if (threads >= 2) {
    Pipeline pipeline(sieve_, last_, shape);
    if (pipeline.Prepare()) {
      return pipeline.Run(out, own_);
    }
  }
  return WriteListingOnOneThread(out, sieve_, own_, last_, shape);
}

}  // namespace kx
