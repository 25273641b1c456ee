// The wheel sieve's segments bit by bit against a plain sieve: at the limits
// where its patterns and its sieving primes change, around the edges of a
// segment, and with its crossings placed anew or carried on.
#include "WheelSieve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "PlainSieve.h"

namespace kx {
namespace {

// Every bit of every segment, and the counts, for the sieve of 0..limit,
// taking the segments in `order`. The bytes behind the segment must stay
// as they were.
void ExpectExactBits(std::size_t limit, const std::vector<std::size_t>& order) {
  const std::vector<std::uint8_t>& prime = testing::PlainSieveOfLength(limit + 1);
  const WheelSieve sieve(limit);
  WheelSieve::WorkingMemory memory = sieve.NewWorkingMemory();
  std::vector<std::uint8_t> bits(WheelSieve::kSegmentBytes + 1);
  std::size_t expected_below = 0;
  for (const std::uint32_t p : kPrimesBelowTheWheel) {
    expected_below += p <= limit ? 1 : 0;
  }
  EXPECT_EQ(sieve.PrimesBelowTheWheel(), expected_below) << "limit " << limit;
  for (const std::size_t segment : order) {
    const std::string where =
        "limit " + std::to_string(limit) + ", segment " + std::to_string(segment);
    std::fill(bits.begin(), bits.end(), 0xA5);  // garbage: old contents must not matter
    const std::size_t ones = sieve.SieveSegment(segment, memory, bits.data());
    const std::size_t length = sieve.SegmentBytes(segment);
    ASSERT_EQ(bits[length], 0xA5) << where << ": wrote past the segment";
    std::size_t expected_ones = 0;
    for (std::size_t i = 0; i < length; ++i) {
      for (std::size_t b = 0; b < 8; ++b) {
        const std::size_t k =
            (segment * WheelSieve::kSegmentBytes + i) * kNumbersPerByte + kWheelResidues[b];
        const int expected = k <= limit && prime[k] != 0 ? 1 : 0;
        ASSERT_EQ((bits[i] >> b) & 1, expected) << where << ", number " << k;
        expected_ones += static_cast<std::size_t>(expected);
      }
    }
    EXPECT_EQ(ones, expected_ones) << where;
  }
}

std::vector<std::size_t> InOrder(std::size_t limit) {
  std::vector<std::size_t> order;
  for (std::size_t s = 0; s < WheelSieve(limit).Segments(); ++s) {
    order.push_back(s);
  }
  return order;
}

TEST(WheelSieve, EverySmallLimit) {
  for (std::size_t limit = 1; limit <= 400; ++limit) {
    ExpectExactBits(limit, InOrder(limit));
  }
}

// A pattern group comes into use once the square of its smallest prime is
// within the limit, and the sieving primes start above the last group's:
// limits just around the square of every prime up to 257, which covers the
// groups' first primes and the first sieving primes for any largest pattern
// prime up to 251.
TEST(WheelSieve, WhereThePatternsAndTheSievingPrimesChange) {
  const std::vector<std::uint8_t>& prime = testing::PlainSieve();
  for (std::size_t p = 7; p <= 257; ++p) {
    if (prime[p] == 0) {
      continue;
    }
    for (const std::size_t limit : {p * p - 1, p * p, p * p + 1}) {
      ExpectExactBits(limit, InOrder(limit));
    }
  }
}

// Limits whose last byte ends a segment, is the first of one, or lies one
// further; and a limit that fills every bit of the last byte (30k + 29) or
// only its first (30k + 1).
TEST(WheelSieve, AroundTheEdgesOfASegment) {
  constexpr std::size_t kSpan = WheelSieve::kSegmentBytes * kNumbersPerByte;
  for (const std::size_t limit :
       {kSpan - 1, kSpan, kSpan + 1, kSpan + 29, 2 * kSpan - 30, 2 * kSpan + 31, 3 * kSpan + 7}) {
    ExpectExactBits(limit, InOrder(limit));
  }
}

// A thread takes runs of segments in any order: crossings carried from the
// segment before and crossings placed anew for a segment further on must
// cross out the same bits, also for a segment taken twice.
TEST(WheelSieve, SegmentsInAnyOrder) {
  // At least four segments, the last one short.
  constexpr std::size_t kLimit =
      std::max<std::size_t>(9999991, 3 * WheelSieve::kSegmentBytes * kNumbersPerByte + 7);
  const std::size_t segments = WheelSieve(kLimit).Segments();
  ASSERT_GE(segments, 4u);
  const std::size_t middle = segments / 2;
  ExpectExactBits(kLimit, {segments - 1, middle, middle + 1, 0, 1, 1, segments - 2, 2});
  ExpectExactBits(kLimit, InOrder(kLimit));
}

}  // namespace
}  // namespace kx
