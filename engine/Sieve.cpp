#include "Sieve.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "Platform.h"
#include "WheelSieve.h"

namespace kx {
namespace {

// Below this many numbers one thread finishes before a second would have
// started.
constexpr std::size_t kThreadedSieveMinimum = std::size_t{1} << 22;
// Numbers that pay for a thread past the second: below, starting it and
// keeping it in step cost more than its share saves.
constexpr std::size_t kNumbersPerThread = std::size_t{1} << 23;
// The most threads that pay off at all: at 2^28 eight took as long as six
// to list into /dev/null, and longer to count (16.3 ms against 15.1).
constexpr int kMostThreads = 6;

// Segments a thread takes at a time: enough that placing its crossings at
// the run's start costs little against sieving the run, few enough that
// both threads end close together.
constexpr std::size_t kRunSegments = 8;

// Sieves every segment of `sieve` on `threads` threads, each taking runs of
// segments in turn from the bottom, and hands each sieved segment to
// `use(segment, bits, ones)` on the thread that sieved it; returns the ones
// of all segments. This thread sieves with `own`; each helper thread's
// working memory is had before it starts, so nothing inside a thread can
// fail; without it, the threads already there do its share.
template <typename Use>
std::size_t SieveAllSegments(const WheelSieve& sieve, WheelSieve::WorkingMemory& own, int threads,
                             const Use& use) {
  std::atomic<std::size_t> next_run{0};
  const std::size_t runs = (sieve.Segments() + kRunSegments - 1) / kRunSegments;
  const auto sieve_runs = [&](WheelSieve::WorkingMemory& memory) {
    std::uint8_t* const bits = memory.bits.data();
    std::size_t ones = 0;
    for (;;) {
      const std::size_t run = next_run.fetch_add(1, std::memory_order_relaxed);
      if (run >= runs) {
        return ones;
      }
      const std::size_t end = std::min(sieve.Segments(), (run + 1) * kRunSegments);
      for (std::size_t segment = run * kRunSegments; segment < end; ++segment) {
        const std::size_t in_segment = sieve.SieveSegment(segment, memory, bits);
        use(segment, bits, in_segment);
        ones += in_segment;
      }
    }
  };

  struct Helper {
    WheelSieve::WorkingMemory memory;
    std::size_t ones = 0;
    std::thread thread;
  };
  std::vector<Helper> helpers;
  try {
    helpers.reserve(static_cast<std::size_t>(std::max(threads, 1) - 1));
    for (int t = 1; t < threads; ++t) {
      Helper& helper = helpers.emplace_back();
      helper.memory = sieve.NewWorkingMemory();
      helper.thread = StartThreadElsewhere(
          [&sieve_runs, &helper] { helper.ones = sieve_runs(helper.memory); }, t - 1);
    }
  } catch (const std::bad_alloc&) {
    // No memory for another thread: those already running and this one do
    // its share.
  } catch (const std::system_error&) {
    // No thread to be had: the same.
  }
  std::size_t ones = sieve_runs(own);
  for (Helper& helper : helpers) {
    if (helper.thread.joinable()) {
      helper.thread.join();
      ones += helper.ones;
    }
  }
  return ones;
}

// The 30 entries a byte of bits stands for, one byte per number.
using ByteImage = std::array<std::uint8_t, kNumbersPerByte>;
constexpr std::array<ByteImage, 256> kByteImages = [] {
  std::array<ByteImage, 256> images{};
  for (std::size_t v = 0; v < 256; ++v) {
    for (std::size_t b = 0; b < 8; ++b) {
      images[v][kWheelResidues[b]] = static_cast<std::uint8_t>((v >> b) & 1);
    }
  }
  return images;
}();

}  // namespace

std::size_t LargestPrimeUpTo(std::size_t n) {
  const auto is_prime = [](std::size_t k) {
    if (k < 4) {
      return k >= 2;
    }
    if (k % 2 == 0) {
      return false;
    }
    for (std::size_t d = 3; d * d <= k; d += 2) {
      if (k % d == 0) {
        return false;
      }
    }
    return true;
  };
  while (!is_prime(n)) {
    --n;
  }
  return n;
}

int SieveThreadsFor(std::size_t length, int processors) {
  if (length < kThreadedSieveMinimum) {
    return 1;
  }
  const auto paying = static_cast<int>(
      std::clamp(length / kNumbersPerThread, std::size_t{2}, std::size_t{kMostThreads}));
  return std::clamp(processors, 1, paying);
}

std::size_t CountPrimes(std::size_t limit, int threads) {
  const WheelSieve sieve(limit);
  WheelSieve::WorkingMemory own = sieve.NewWorkingMemory();
  return CountPrimes(sieve, own, threads);
}

std::size_t CountPrimes(const WheelSieve& sieve, WheelSieve::WorkingMemory& own, int threads) {
  return sieve.PrimesBelowTheWheel() +
         SieveAllSegments(sieve, own, threads,
                          [](std::size_t, const std::uint8_t*, std::size_t) {});
}

std::size_t SieveOfEratosthenes(std::uint8_t* s, std::size_t length, int threads) {
  const WheelSieve sieve(length - 1);
  WheelSieve::WorkingMemory own = sieve.NewWorkingMemory();
  return SieveOfEratosthenes(sieve, own, s, threads);
}

std::size_t SieveOfEratosthenes(const WheelSieve& sieve, WheelSieve::WorkingMemory& own,
                                std::uint8_t* s, int threads) {
  const std::size_t length = sieve.Limit() + 1;
  const std::size_t ones = SieveAllSegments(
      sieve, own, threads,
      [s, length, &sieve](std::size_t segment, const std::uint8_t* bits, std::size_t) {
        const std::size_t first = segment * sieve.BytesPerSegment();
        const std::size_t bytes = sieve.SegmentBytes(segment);
        for (std::size_t i = 0; i < bytes; ++i) {
          const std::size_t at = (first + i) * kNumbersPerByte;
          std::memcpy(s + at, kByteImages[bits[i]].data(), std::min(kNumbersPerByte, length - at));
        }
      });
  for (const std::uint32_t p : kPrimesBelowTheWheel) {
    if (p < length) {
      s[p] = 1;
    }
  }
  return ones + sieve.PrimesBelowTheWheel();
}

}  // namespace kx
