// The two ways of writing a listing give the same bytes: piece by piece for
// a console, in bulk on one or two threads for a file or pipe.
#include "Listing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "FailingAllocations.h"
#include "FakePlatform.h"
#include "ListingLayout.h"
#include "SameBytes.h"
#include "Sieve.h"

namespace kx {
namespace {

struct Sieved {
  std::vector<std::uint8_t> s;
  std::vector<std::uint32_t> counts;
  std::int32_t marked = 0;
  std::size_t last = 0;
  ListingShape shape{};
};

Sieved SieveUpTo(std::size_t n) {
  Sieved sieved;
  sieved.s.resize(n + 1);
  sieved.counts.resize((n + kSieveCountBlock) / kSieveCountBlock);
  sieved.marked =
      static_cast<std::int32_t>(SieveOfEratosthenes(sieved.s.data(), n + 1, 1, sieved.counts));
  sieved.last = n;
  while (sieved.s[sieved.last] == 0) {
    --sieved.last;
  }
  const std::size_t width = std::to_string(sieved.last).size();
  sieved.shape = {width, testing::FieldsPerLine(width)};
  return sieved;
}

// The listing as a plain loop would write it.
std::string Expected(const Sieved& sieved) {
  std::string text;
  std::int32_t index = 0;
  for (std::size_t k = 1; k <= sieved.last; ++k) {
    if (sieved.s[k] == 0) {
      continue;
    }
    const std::string number = std::to_string(k);
    text += std::string(sieved.shape.width - number.size(), ' ') + number;
    ++index;
    if (index == sieved.marked) {
      text += ".\r\n";
    } else if (static_cast<std::size_t>(index) % sieved.shape.per_line == 0) {
      text += ", \r\n";
    } else {
      text += ", ";
    }
  }
  return text;
}

// Limits of every field width, with a last line that is full (71: twenty
// numbers of width 2; 1009: thirteen lines of thirteen numbers of width 4),
// limits whose last entries are not prime, and ones long enough for the
// second thread.
TEST(Listing, ConsoleAndBulkOnOneAndTwoThreadsWriteTheSameBytes) {
  for (const std::size_t n :
       {2u, 3u, 10u, 30u, 71u, 72u, 100u, 1000u, 1009u, 131101u, 1000003u, 4194305u}) {
    const Sieved sieved = SieveUpTo(n);
    const std::string expected = Expected(sieved);

    testing::StringChannel console;
    console.console = true;
    WriteListingPieceByPiece(console, sieved.s.data(), n, sieved.marked, sieved.shape);
    EXPECT_TRUE(testing::SameBytes(console.delivered, expected)) << "console, n = " << n;
    EXPECT_TRUE(console.pending.empty()) << n;

    for (const int threads : {1, 2}) {
      testing::StringChannel file;
      WriteListingInBulk(file, sieved.s.data(), sieved.last, sieved.shape, &sieved.counts,
                         kSieveCountBlock, threads);
      EXPECT_TRUE(testing::SameBytes(file.All(), expected)) << threads << " threads, n = " << n;
    }
    testing::StringChannel without_counts;
    WriteListingInBulk(without_counts, sieved.s.data(), sieved.last, sieved.shape, nullptr,
                       kSieveCountBlock, 2);
    EXPECT_TRUE(testing::SameBytes(without_counts.All(), expected)) << "no block counts, n = " << n;
  }
}

// Keeps every piece handed to Write, as it was handed over.
class PieceChannel final : public OutputChannel {
 public:
  void Write(std::string_view bytes) override { pieces.emplace_back(bytes); }
  void Flush() override { ++flushes; }
  void Drain() override {}
  bool IsConsole() const override { return false; }
  bool IsUsable() const override { return true; }
  std::vector<std::string> pieces;
  int flushes = 0;
};

// On a console each field goes out and is flushed on its own, so the
// listing shows progress; in bulk a long listing goes out in a few large
// pieces.
TEST(Listing, ConsoleGetsOneWritePerFieldBulkFewLargePieces) {
  const Sieved sieved = SieveUpTo(1000000);
  const auto marked = static_cast<std::size_t>(sieved.marked);
  const std::size_t lines = (marked + sieved.shape.per_line - 1) / sieved.shape.per_line;
  PieceChannel console;
  WriteListingPieceByPiece(console, sieved.s.data(), 1000000, sieved.marked, sieved.shape);
  EXPECT_EQ(console.pieces.size(), marked + lines);
  EXPECT_EQ(console.flushes, static_cast<int>(marked + lines));
  EXPECT_EQ(console.pieces[0], "     2, ");

  for (const int threads : {1, 2}) {
    PieceChannel file;
    WriteListingInBulk(file, sieved.s.data(), sieved.last, sieved.shape, &sieved.counts,
                       kSieveCountBlock, threads);
    std::size_t bytes = 0;
    for (const std::string& piece : file.pieces) {
      bytes += piece.size();
    }
    EXPECT_GE(bytes / file.pieces.size(), std::size_t{100000}) << threads << " threads";
  }
}

// Any allocation of the bulk listing may fail when memory runs out, on one
// thread and on two: the listing then takes another way to the same bytes,
// and no exception leaves it (one would turn a finished sieve into the fatal
// report). Each run fails the next allocation, until a run makes fewer
// allocations than the number of the one it was to fail.
TEST(Listing, SameBytesWhicheverAllocationFails) {
  const Sieved sieved = SieveUpTo(1000003);
  const std::string expected = Expected(sieved);
  for (const int threads : {1, 2}) {
    for (long fail = 1;; ++fail) {
      testing::ReservedChannel file(expected.size());
      bool thrown = false;
      testing::FailAllocation(fail);
      try {
        WriteListingInBulk(file, sieved.s.data(), sieved.last, sieved.shape, &sieved.counts,
                           kSieveCountBlock, threads);
      } catch (const std::bad_alloc&) {
        thrown = true;
      }
      const long counted = testing::AllocationsCounted();
      testing::FailAllocation(0);
      const std::string where =
          std::to_string(threads) + " threads, allocation " + std::to_string(fail) + " failed";
      EXPECT_FALSE(thrown) << where;
      EXPECT_TRUE(testing::SameBytes(file.bytes, expected)) << where;
      if (counted < fail) {
        break;
      }
    }
  }
}

TEST(ListingThreadsFor, SecondThreadOnlyForLongListingsOnTwoProcessors) {
  EXPECT_EQ(ListingThreadsFor(1000, 2), 1);
  EXPECT_EQ(ListingThreadsFor((std::size_t{1} << 22) - 1, 2), 1);
  EXPECT_EQ(ListingThreadsFor(std::size_t{1} << 22, 2), 2);
  EXPECT_EQ(ListingThreadsFor(std::size_t{1} << 22, 1), 1);
}

}  // namespace
}  // namespace kx
