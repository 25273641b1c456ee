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
#include "SegmentSizes.h"

namespace kx {
namespace {

// Every bit of every segment, and the counts, for the sieve of 0..limit in
// segments of `bytes_per_segment`, taking the segments in `order`. The
// bytes behind the segment must stay as they were.
void ExpectExactBits(std::size_t limit, const std::vector<std::size_t>& order,
                     std::size_t bytes_per_segment = WheelSieve::DefaultBytesPerSegment()) {
  const std::vector<std::uint8_t>& prime = testing::PlainSieveOfLength(limit + 1);
  const WheelSieve sieve(limit, bytes_per_segment);
  ASSERT_EQ(sieve.BytesPerSegment(), bytes_per_segment);
  WheelSieve::WorkingMemory memory = sieve.NewWorkingMemory();
  std::vector<std::uint8_t> bits(bytes_per_segment + 1);
  std::size_t expected_below = 0;
  for (const std::uint32_t p : kPrimesBelowTheWheel) {
    expected_below += p <= limit ? 1 : 0;
  }
  EXPECT_EQ(sieve.PrimesBelowTheWheel(), expected_below) << "limit " << limit;
  for (const std::size_t segment : order) {
    const std::string where = "limit " + std::to_string(limit) + ", segment " +
                              std::to_string(segment) + " of " + std::to_string(bytes_per_segment) +
                              " bytes";
    std::fill(bits.begin(), bits.end(), 0xA5);  // garbage: old contents must not matter
    const std::size_t ones = sieve.SieveSegment(segment, memory, bits.data());
    const std::size_t length = sieve.SegmentBytes(segment);
    ASSERT_EQ(bits[length], 0xA5) << where << ": wrote past the segment";
    std::size_t expected_ones = 0;
    for (std::size_t i = 0; i < length; ++i) {
      for (std::size_t b = 0; b < 8; ++b) {
        const std::size_t k =
            (segment * bytes_per_segment + i) * kNumbersPerByte + kWheelResidues[b];
        const int expected = k <= limit && prime[k] != 0 ? 1 : 0;
        ASSERT_EQ((bits[i] >> b) & 1, expected) << where << ", number " << k;
        expected_ones += static_cast<std::size_t>(expected);
      }
    }
    EXPECT_EQ(ones, expected_ones) << where;
  }
}

std::vector<std::size_t> InOrder(
    std::size_t limit, std::size_t bytes_per_segment = WheelSieve::DefaultBytesPerSegment()) {
  std::vector<std::size_t> order;
  for (std::size_t s = 0; s < WheelSieve(limit, bytes_per_segment).Segments(); ++s) {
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
// only its first (30k + 1); at two sizes of segment.
TEST(WheelSieve, AroundTheEdgesOfASegment) {
  for (const std::size_t bytes_per_segment : testing::SegmentSizes()) {
    const std::size_t span = bytes_per_segment * kNumbersPerByte;
    for (const std::size_t limit :
         {span - 1, span, span + 1, span + 29, 2 * span - 30, 2 * span + 31, 3 * span + 7}) {
      ExpectExactBits(limit, InOrder(limit, bytes_per_segment), bytes_per_segment);
    }
  }
}

// A thread takes runs of segments in any order: crossings carried from the
// segment before and crossings placed anew for a segment further on must
// cross out the same bits, also for a segment taken twice; at two sizes of
// segment.
TEST(WheelSieve, SegmentsInAnyOrder) {
  for (const std::size_t bytes_per_segment : testing::SegmentSizes()) {
    // At least four segments, the last one short.
    const std::size_t limit =
        std::max<std::size_t>(9999991, 3 * bytes_per_segment * kNumbersPerByte + 7);
    const std::size_t segments = WheelSieve(limit, bytes_per_segment).Segments();
    ASSERT_GE(segments, 4u);
    const std::size_t middle = segments / 2;
    ExpectExactBits(limit, {segments - 1, middle, middle + 1, 0, 1, 1, segments - 2, 2},
                    bytes_per_segment);
    ExpectExactBits(limit, InOrder(limit, bytes_per_segment), bytes_per_segment);
  }
}

// Segments shorter than a turn of the wheel of the larger sieving primes (p
// bytes, up to 3,162 here): such a turn starts before a segment and ends
// past it, and many of its steps leap over whole segments.
TEST(WheelSieve, SegmentsShorterThanATurnOfTheWheel) {
  constexpr std::size_t kLimit = 9999991;
  for (const std::size_t bytes_per_segment : {std::size_t{1} << 10, std::size_t{3} << 10}) {
    ExpectExactBits(kLimit, InOrder(kLimit, bytes_per_segment), bytes_per_segment);
  }
}

// The segment follows the first-level data cache in whole KiB, within the
// bounds the tests' reference sieves cover; where the processor does not
// say, the build's size. The caches are real processors' (Silvermont's 24
// KiB, Zen 5's and Ice Lake's 48), a size a hypervisor made up, and sizes
// past either bound (the Pentium 4's 8 KiB).
TEST(WheelSieve, TheSegmentFollowsTheFirstLevelDataCache) {
  constexpr std::size_t kKiB = 1024;
  const struct {
    std::size_t cache_bytes, otherwise, bytes_per_segment;
  } kCases[] = {
      {0, 32 * kKiB, 32 * kKiB},           {0, 4 * kKiB, 4 * kKiB},
      {32 * kKiB, 48 * kKiB, 32 * kKiB},   {48 * kKiB, 32 * kKiB, 48 * kKiB},
      {24 * kKiB, 32 * kKiB, 24 * kKiB},   {32 * kKiB + 960, 32 * kKiB, 32 * kKiB},
      {8 * kKiB, 32 * kKiB, 16 * kKiB},    {16 * kKiB, 32 * kKiB, 16 * kKiB},
      {128 * kKiB, 32 * kKiB, 128 * kKiB}, {2048 * kKiB, 32 * kKiB, 128 * kKiB},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(WheelSieve::BytesPerSegmentFor(c.cache_bytes, c.otherwise), c.bytes_per_segment)
        << c.cache_bytes << " bytes of cache, otherwise " << c.otherwise;
  }
}

}  // namespace
}  // namespace kx
