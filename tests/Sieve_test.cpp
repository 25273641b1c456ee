// The sieve machinery on one, two and three threads, whatever the machine
// has: every entry, every block count and the total against a plain sieve.
#include "Sieve.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kx {
namespace {

// A plain sieve, too simple to share a fault with the blocked one: entry k
// is 1 when k is prime.
const std::vector<std::uint8_t>& PlainSieve() {
  constexpr std::size_t kLength = 10000001;
  static const std::vector<std::uint8_t> prime = [] {
    std::vector<std::uint8_t> table(kLength, 1);
    table[0] = 0;
    table[1] = 0;
    for (std::size_t i = 2; i * i < kLength; ++i) {
      if (table[i] != 0) {
        for (std::size_t j = i * i; j < kLength; j += i) {
          table[j] = 0;
        }
      }
    }
    return table;
  }();
  return prime;
}

void ExpectExact(std::size_t length, int threads) {
  const std::vector<std::uint8_t>& reference = PlainSieve();
  ASSERT_LE(length, reference.size());
  // Old contents must not matter: start from garbage.
  std::vector<std::uint8_t> s(length, 0xA5);
  std::vector<std::uint32_t> counts((length + kSieveCountBlock - 1) / kSieveCountBlock, 7);
  const std::size_t total = SieveOfEratosthenes(s.data(), length, threads, counts);
  std::size_t expected_total = 0;
  std::uint32_t in_block = 0;
  for (std::size_t k = 0; k < length; ++k) {
    ASSERT_EQ(s[k], reference[k]) << "length " << length << ", " << threads << " threads, k " << k;
    expected_total += reference[k];
    in_block += reference[k];
    if (k % kSieveCountBlock == kSieveCountBlock - 1 || k + 1 == length) {
      ASSERT_EQ(counts[k / kSieveCountBlock], in_block)
          << "length " << length << ", " << threads << " threads, block " << k / kSieveCountBlock;
      in_block = 0;
    }
  }
  EXPECT_EQ(total, expected_total) << "length " << length << ", " << threads << " threads";
}

TEST(SieveOfEratosthenes, EveryShortArray) {
  for (std::size_t length = 3; length <= 400; ++length) {
    ExpectExact(length, 1);
  }
}

// Lengths just around the edges where the work is cut: a counted block, a
// span of eight blocks, the 2 MiB run a thread takes at a time, and a few
// runs more than there are threads.
TEST(SieveOfEratosthenes, AroundTheEdgesOnOneTwoAndThreeThreads) {
  constexpr std::size_t kBlock = kSieveCountBlock;
  constexpr std::size_t kRun = std::size_t{2} << 20;
  for (const int threads : {1, 2, 3}) {
    for (const std::size_t edge : {kBlock, 8 * kBlock, kRun, 3 * kRun}) {
      for (const std::size_t length : {edge - 1, edge, edge + 1, edge + 2}) {
        ExpectExact(length, threads);
      }
    }
    ExpectExact(10000001, threads);
  }
}

TEST(SieveThreadsFor, SecondThreadOnlyForLongArraysOnTwoProcessors) {
  struct Case {
    std::size_t length;
    int processors;
    int threads;
  };
  for (const Case& c :
       {Case{1000, 2, 1}, Case{(std::size_t{1} << 22) - 1, 2, 1}, Case{std::size_t{1} << 22, 2, 2},
        Case{std::size_t{1} << 22, 1, 1}, Case{268435457, 8, 2}, Case{268435457, 1, 1}}) {
    EXPECT_EQ(SieveThreadsFor(c.length, c.processors), c.threads)
        << c.length << " on " << c.processors;
  }
}

// The largest prime up to n against the plain sieve for every n up to 10^5
// and around the largest limits, and two known answers past its table:
// 2^28 - 57, 2^28 - 89 below it, and 2^31 - 1.
TEST(LargestPrimeUpTo, MatchesThePlainSieve) {
  const std::vector<std::uint8_t>& reference = PlainSieve();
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
