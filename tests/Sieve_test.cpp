// What the program asks of the sieve, on one, two and three threads, whatever
// the machine has: the byte array entry by entry and the counts against a
// plain sieve, and the largest prime below a limit.
#include "Sieve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "FailingAllocations.h"
#include "PlainSieve.h"
#include "SegmentSizes.h"
#include "WheelSieve.h"

namespace kx {
namespace {

// The byte array of `length` entries and the count, on `threads` threads,
// with a sieve that takes its own size of segment or, where given, one of
// `bytes_per_segment`.
void ExpectExact(std::size_t length, int threads, std::size_t bytes_per_segment = 0) {
  const std::string where = "length " + std::to_string(length) + ", " + std::to_string(threads) +
                            " threads, segments of " + std::to_string(bytes_per_segment) + " bytes";
  const std::vector<std::uint8_t>& reference = testing::PlainSieveOfLength(length);
  // Old contents must not matter: start from garbage, with a guard behind.
  std::vector<std::uint8_t> s(length + 1, 0xA5);
  std::size_t total = 0;
  std::size_t counted = 0;
  if (bytes_per_segment == 0) {
    total = SieveOfEratosthenes(s.data(), length, threads);
    counted = CountPrimes(length - 1, threads);
  } else {
    const WheelSieve sieve(length - 1, bytes_per_segment);
    WheelSieve::WorkingMemory own = sieve.NewWorkingMemory();
    total = SieveOfEratosthenes(sieve, own, s.data(), threads);
    counted = CountPrimes(sieve, own, threads);
  }
  std::size_t expected_total = 0;
  for (std::size_t k = 0; k < length; ++k) {
    ASSERT_EQ(s[k], reference[k]) << where << ", k " << k;
    expected_total += reference[k];
  }
  EXPECT_EQ(s[length], 0xA5) << where << ": wrote past the array";
  EXPECT_EQ(total, expected_total) << where;
  EXPECT_EQ(counted, expected_total) << where;
}

TEST(SieveOfEratosthenes, EveryShortArray) {
  for (std::size_t length = 2; length <= 400; ++length) {
    ExpectExact(length, 1);
  }
}

// Lengths just around the edges where the work is cut: a segment, the run
// of eight segments a thread takes at a time, and a few runs more than
// there are threads; at two sizes of segment.
TEST(SieveOfEratosthenes, AroundTheEdgesOnOneTwoAndThreeThreads) {
  for (const std::size_t bytes_per_segment : testing::SegmentSizes()) {
    const std::size_t span = bytes_per_segment * kNumbersPerByte;
    for (const int threads : {1, 2, 3}) {
      for (const std::size_t edge : {span, 8 * span}) {
        for (const std::size_t length : {edge - 1, edge, edge + 1, edge + 2}) {
          ExpectExact(length, threads, bytes_per_segment);
        }
      }
      ExpectExact(10000001, threads, bytes_per_segment);
    }
  }
}

// Known counts past the plain sieve's table: pi(10^8) and pi(2^28).
TEST(CountPrimes, KnownAnswersAtTheLargestLimits) {
  EXPECT_EQ(CountPrimes(100000000, 2), 5761455u);
  EXPECT_EQ(CountPrimes(std::size_t{1} << 28, 2), 14630843u);
}

// With the tables and this thread's working memory had first, neither the
// byte array nor the count may fail for want of memory: whichever
// allocation fails (a second thread's working memory, the thread itself),
// this thread does the work and the answer is the same. Each run fails the
// next allocation, until a run makes fewer allocations than the number of
// the one it was to fail.
TEST(SieveOfEratosthenes, NoFailureOnceTheTablesAndWorkingMemoryAreHad) {
  constexpr std::size_t kLength = 10000001;  // two runs of segments, one for each thread
  const std::vector<std::uint8_t>& reference = testing::PlainSieve();
  ASSERT_LE(kLength, reference.size());
  const std::vector<std::uint8_t> expected(reference.begin(), reference.begin() + kLength);
  const auto expected_total =
      static_cast<std::size_t>(std::count(expected.begin(), expected.end(), 1));
  const WheelSieve sieve(kLength - 1);
  std::vector<std::uint8_t> s(kLength);
  for (const bool count_only : {false, true}) {
    for (long fail = 1;; ++fail) {
      const std::string where = std::string(count_only ? "count" : "array") + ", allocation " +
                                std::to_string(fail) + " failed";
      WheelSieve::WorkingMemory own = sieve.NewWorkingMemory();
      std::fill(s.begin(), s.end(), 0xA5);
      std::size_t total = 0;
      bool thrown = false;
      testing::FailAllocation(fail);
      try {
        total =
            count_only ? CountPrimes(sieve, own, 2) : SieveOfEratosthenes(sieve, own, s.data(), 2);
      } catch (const std::bad_alloc&) {
        thrown = true;
      }
      const long counted = testing::AllocationsCounted();
      testing::FailAllocation(0);
      EXPECT_FALSE(thrown) << where;
      EXPECT_EQ(total, expected_total) << where;
      if (!count_only) {
        EXPECT_EQ(s, expected) << where;
      }
      if (counted < fail) {
        break;
      }
    }
  }
}

// One thread below a few million numbers, two from there, one more for each
// further 2^23 numbers up to six; never more than there are processors.
TEST(SieveThreadsFor, MoreThreadsForLongerArraysUpToSixAndTheProcessors) {
  struct Case {
    std::size_t length;
    int processors;
    int threads;
  };
  constexpr std::size_t k22 = std::size_t{1} << 22;
  for (const Case& c :
       {Case{1000, 2, 1}, Case{k22 - 1, 2, 1}, Case{k22 - 1, 15, 1}, Case{k22, 2, 2},
        Case{k22, 1, 1}, Case{k22, 15, 2}, Case{10000001, 15, 2}, Case{6 * k22 - 1, 15, 2},
        Case{6 * k22, 15, 3}, Case{8 * k22, 15, 4}, Case{8 * k22, 3, 3}, Case{12 * k22, 15, 6},
        Case{268435457, 15, 6}, Case{268435457, 64, 6}, Case{268435457, 8, 6},
        Case{268435457, 2, 2}, Case{268435457, 1, 1}, Case{268435457, 0, 1}}) {
    EXPECT_EQ(SieveThreadsFor(c.length, c.processors), c.threads)
        << c.length << " on " << c.processors;
  }
}

// The largest prime up to n against the plain sieve for every n up to 10^5
// and around the largest limits, and two known answers past its table:
// 2^28 - 57, 2^28 - 89 below it, and 2^31 - 1.
TEST(LargestPrimeUpTo, MatchesThePlainSieve) {
  const std::vector<std::uint8_t>& reference = testing::PlainSieve();
  std::size_t largest = 0;
  for (std::size_t n = 2; n < reference.size(); n += n < 100000 ? 1 : 9973) {
    if (reference[n] != 0) {
      largest = n;
    } else if (n >= 100000) {
      largest = n;
      while (reference[largest] == 0) {
        --largest;
      }
    }
    ASSERT_EQ(LargestPrimeUpTo(n), largest) << "n = " << n;
  }
  EXPECT_EQ(LargestPrimeUpTo(std::size_t{1} << 28), (std::size_t{1} << 28) - 57);
  EXPECT_EQ(LargestPrimeUpTo((std::size_t{1} << 28) - 58), (std::size_t{1} << 28) - 89);
  EXPECT_EQ(LargestPrimeUpTo(2147483647), std::size_t{2147483647});
}

}  // namespace
}  // namespace kx
