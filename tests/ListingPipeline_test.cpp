// The listing written while its array is sieved gives the same bytes, the
// same array and the same counts as sieving first and listing afterwards,
// on one thread and on several, and whichever of its allocations fails.
#include "ListingPipeline.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "FailingAllocations.h"
#include "FakePlatform.h"
#include "Listing.h"
#include "ListingLayout.h"
#include "SameBytes.h"

namespace kx {
namespace {

ListingShape ShapeFor(std::size_t last) {
  const std::size_t width = std::to_string(last).size();
  return {width, testing::FieldsPerLine(width)};
}

// The sieve first, then the one-thread bulk listing: the array, its counts
// and the bytes the pipeline must match.
struct Reference {
  std::vector<std::uint8_t> s;
  std::vector<std::uint32_t> counts;
  std::size_t marked = 0;
  std::size_t last = 0;
  std::string listing;
};

Reference ReferenceFor(std::size_t n) {
  Reference r;
  r.s.resize(n + 1);
  r.counts.resize(n / kSieveCountBlock + 1);
  r.marked = SieveOfEratosthenes(r.s.data(), n + 1, 1, r.counts);
  r.last = n;
  while (r.s[r.last] == 0) {
    --r.last;
  }
  testing::StringChannel out;
  WriteListingInBulk(out, r.s.data(), r.last, ShapeFor(r.last), nullptr, kSieveCountBlock, 1);
  r.listing = out.All();
  return r;
}

// An array and counts that start as garbage: nothing may hang on what the
// memory held before.
struct Array {
  explicit Array(std::size_t n) : s(n + 1, 0xA5), counts(n / kSieveCountBlock + 1, 7) {}
  std::vector<std::uint8_t> s;
  std::vector<std::uint32_t> counts;
};

// Limits around the runs the sieve takes (2^21 entries): one run; a top run
// holding no prime (2097153 = 3 * 699051), which must be sieved all the
// same; a top run of one entry; many runs on more threads than there are
// runs to spare.
TEST(SievedListing, SameBytesArrayAndCountsAsSievingFirst) {
  for (const std::size_t n : {2u, 3u, 10u, 71u, 1000u, 1009u, 262143u, 262144u, 2097151u, 2097152u,
                              2097153u, 4194304u, 4194400u, 10000000u}) {
    const Reference reference = ReferenceFor(n);
    for (const int threads : {1, 2, 3}) {
      const std::string where =
          "n = " + std::to_string(n) + ", " + std::to_string(threads) + " threads";
      Array array(n);
      SievedListing listing(array.s.data(), n + 1, array.counts.data());
      ASSERT_EQ(listing.Last(), reference.last) << where;
      testing::StringChannel out;
      EXPECT_EQ(listing.Write(out, ShapeFor(reference.last), threads), reference.marked) << where;
      EXPECT_TRUE(testing::SameBytes(out.All(), reference.listing)) << where;
      EXPECT_TRUE(array.s == reference.s) << where;
      EXPECT_EQ(array.counts, reference.counts) << where;
    }
  }
}

// Once the array is had, no allocation the pipeline makes may fail the run:
// without its buffers it sieves first and lists with less, without a
// second thread this one does the work. Each run fails the next allocation,
// until a run makes fewer allocations than the number of the one it was to
// fail. 4194400 takes two runs of the sieve and, on two threads, the ring.
TEST(SievedListing, SameBytesWhicheverAllocationFails) {
  constexpr std::size_t kN = 4194400;
  const Reference reference = ReferenceFor(kN);
  for (const int threads : {1, 2}) {
    for (long fail = 1;; ++fail) {
      const std::string where =
          std::to_string(threads) + " threads, allocation " + std::to_string(fail) + " failed";
      Array array(kN);
      SievedListing listing(array.s.data(), kN + 1, array.counts.data());
      testing::ReservedChannel out(reference.listing.size());
      bool thrown = false;
      std::size_t marked = 0;
      testing::FailAllocation(fail);
      try {
        marked = listing.Write(out, ShapeFor(reference.last), threads);
      } catch (const std::bad_alloc&) {
        thrown = true;
      }
      const long counted = testing::AllocationsCounted();
      testing::FailAllocation(0);
      EXPECT_FALSE(thrown) << where;
      EXPECT_EQ(marked, reference.marked) << where;
      EXPECT_TRUE(testing::SameBytes(out.bytes, reference.listing)) << where;
      EXPECT_TRUE(array.s == reference.s) << where;
      if (counted < fail) {
        break;
      }
    }
  }
}

}  // namespace
}  // namespace kx
