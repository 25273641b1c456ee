// The listing sieved, formed and written side by side gives the bytes a
// plain loop writes and the count of primes, on one thread and on several,
// and whichever of its allocations fails once the sieve's tables are had.
#include "ListingPipeline.h"

#include <gtest/gtest.h>

#include <new>
#include <string>

#include "ExpectedListing.h"
#include "FailingAllocations.h"
#include "FakePlatform.h"
#include "SameBytes.h"

namespace kx {
namespace {

// Limits around the segments the pipeline hands from thread to thread
// (983040 numbers each): one segment; a last segment of one byte; more
// segments than the ring has slots (10^7: eleven), on more threads than
// there is work to share; and small limits whose listing lies wholly below
// the wheel.
TEST(SievedListing, SameBytesAndCountAsAPlainLoop) {
  constexpr std::size_t kUnit = 2 * 983040;  // two segments
  for (const std::size_t n :
       {std::size_t{2}, std::size_t{3}, std::size_t{5}, std::size_t{6}, std::size_t{7},
        std::size_t{1000}, std::size_t{1009}, std::size_t{983039}, std::size_t{983041}, kUnit - 1,
        kUnit + 1, kUnit + 29, 3 * kUnit + 100, std::size_t{10000000}}) {
    const testing::ExpectedListing expected = testing::ExpectedListingUpTo(n);
    for (const int threads : {1, 2, 3}) {
      const std::string where =
          "n = " + std::to_string(n) + ", " + std::to_string(threads) + " threads";
      SievedListing listing(n);
      ASSERT_EQ(listing.Last(), expected.last) << where;
      EXPECT_EQ(listing.Count(threads), expected.count) << where;
      testing::StringChannel out;
      EXPECT_EQ(listing.Write(out, expected.shape, threads), expected.count) << where;
      EXPECT_TRUE(testing::SameBytes(out.All(), expected.text)) << where;
    }
  }
}

// Once the listing is made, no allocation it makes may fail the run:
// without its buffers it lists on one thread, without a second thread this
// one does the work, without the one thread's buffer it forms into a small
// one. Each run fails the next allocation, until a run makes fewer
// allocations than the number of the one it was to fail.
TEST(SievedListing, SameBytesWhicheverAllocationFails) {
  constexpr std::size_t kN = 4194400;
  const testing::ExpectedListing expected = testing::ExpectedListingUpTo(kN);
  for (const int threads : {1, 2}) {
    for (long fail = 1;; ++fail) {
      const std::string where =
          std::to_string(threads) + " threads, allocation " + std::to_string(fail) + " failed";
      SievedListing listing(kN);
      testing::ReservedChannel out(expected.text.size());
      bool thrown = false;
      std::size_t listed = 0;
      testing::FailAllocation(fail);
      try {
        listed = listing.Write(out, expected.shape, threads);
      } catch (const std::bad_alloc&) {
        thrown = true;
      }
      const long counted = testing::AllocationsCounted();
      testing::FailAllocation(0);
      EXPECT_FALSE(thrown) << where;
      EXPECT_EQ(listed, expected.count) << where;
      EXPECT_TRUE(testing::SameBytes(out.bytes, expected.text)) << where;
      if (counted < fail) {
        break;
      }
    }
  }
}

}  // namespace
}  // namespace kx
