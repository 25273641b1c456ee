// The two one-thread ways of writing a listing give the bytes a plain loop
// writes: piece by piece from a byte array for a console, in large pieces
// straight from the wheel sieve for a file or a pipe.
#include "Listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "ExpectedListing.h"
#include "FailingAllocations.h"
#include "FakePlatform.h"
#include "PlainSieve.h"
#include "SameBytes.h"
#include "SegmentSizes.h"
#include "Sieve.h"

namespace kx {
namespace {

// The bulk listing of the primes up to n on one thread, into `out`, sieved
// in segments of `bytes_per_segment`.
std::size_t WriteOnOneThread(OutputChannel& out, std::size_t n,
                             std::size_t bytes_per_segment = WheelSieve::DefaultBytesPerSegment()) {
  const std::size_t last = LargestPrimeUpTo(n);
  const WheelSieve sieve(last - 1, bytes_per_segment);
  WheelSieve::WorkingMemory memory = sieve.NewWorkingMemory();
  const std::size_t width = std::to_string(last).size();
  return WriteListingOnOneThread(out, sieve, memory, last, {width, testing::FieldsPerLine(width)});
}

// Limits of every field width, with a last line that is full (71: twenty
// numbers of width 2; 1009: thirteen lines of thirteen numbers of width 4),
// limits whose last entries are not prime, and ones at the end of a segment
// of the wheel sieve, just past it, and a few numbers into the third, at
// two sizes of segment.
TEST(Listing, ConsoleAndOneThreadBulkWriteTheSameBytes) {
  struct Case {
    std::size_t n, bytes_per_segment;
  };
  std::vector<Case> cases;
  for (const std::size_t n : std::initializer_list<std::size_t>{2, 3, 5, 7, 10, 30, 31, 71, 72, 100,
                                                                1000, 1009, 131101}) {
    cases.push_back({n, WheelSieve::DefaultBytesPerSegment()});
  }
  for (const std::size_t bytes_per_segment : testing::SegmentSizes()) {
    const std::size_t span = bytes_per_segment * kNumbersPerByte;
    for (const std::size_t n : {span - 1, span + 1, 2 * span + 29}) {
      cases.push_back({n, bytes_per_segment});
    }
  }
  for (const auto [n, bytes_per_segment] : cases) {
    const testing::ExpectedListing expected = testing::ExpectedListingUpTo(n);

    testing::StringChannel console;
    console.console = true;
    WriteListingPieceByPiece(console, testing::PlainSieve().data(), n,
                             static_cast<std::int32_t>(expected.count), expected.shape);
    EXPECT_TRUE(testing::SameBytes(console.delivered, expected.text)) << "console, n = " << n;
    EXPECT_TRUE(console.pending.empty()) << n;

    testing::StringChannel file;
    EXPECT_EQ(WriteOnOneThread(file, n, bytes_per_segment), expected.count) << n;
    EXPECT_TRUE(testing::SameBytes(file.All(), expected.text))
        << "bulk, n = " << n << ", segments of " << bytes_per_segment << " bytes";
  }
}

// A segment's text formed in parts, each from the column the count of the
// primes before it gives, the parts formed last first, for a sieve in
// segments of `bytes_per_segment`: the same bytes as the listing formed
// whole.
void ExpectPartsFormTheWholeText(std::size_t bytes_per_segment) {
  // Up to 2^28 no two primes lie more than 248 apart, so the last prime
  // lies in the third segment.
  const std::size_t n = 2 * bytes_per_segment * kNumbersPerByte + 300;
  constexpr std::size_t kPartBytes = 7;
  const testing::ExpectedListing expected = testing::ExpectedListingUpTo(n);
  const ListingShape shape = expected.shape;
  const WheelSieve sieve(expected.last - 1, bytes_per_segment);
  ASSERT_EQ(sieve.Segments(), 3U) << bytes_per_segment;
  WheelSieve::WorkingMemory memory = sieve.NewWorkingMemory();

  struct Part {
    std::size_t segment, begin, end, column;
  };
  std::vector<std::vector<std::uint8_t>> bits(sieve.Segments());
  std::vector<Part> parts;
  std::vector<bool> columns_seen(shape.per_line, false);
  std::size_t before = sieve.PrimesBelowTheWheel();
  for (std::size_t segment = 0; segment < sieve.Segments(); ++segment) {
    const std::size_t length = sieve.SegmentBytes(segment);
    bits[segment].resize(length);
    sieve.SieveSegment(segment, memory, bits[segment].data());
    for (std::size_t begin = 0; begin < length; begin += kPartBytes) {
      const std::size_t end = std::min(length, begin + kPartBytes);
      // The primes below the wheel come first in the first part.
      const std::size_t column = segment == 0 && begin == 0 ? 0 : before % shape.per_line;
      columns_seen[column] = true;
      parts.push_back({segment, begin, end, column});
      for (std::size_t i = begin; i < end; ++i) {
        before += static_cast<std::size_t>(std::popcount(bits[segment][i]));
      }
    }
  }
  std::vector<std::string> texts(parts.size());
  for (std::size_t k = parts.size(); k-- > 0;) {
    const Part& part = parts[k];
    std::string& text = texts[k];
    text.resize(ListingFormatter::RoomForBits(part.end - part.begin, shape.width) +
                ListingFormatter::RoomFor(3, shape.width));
    const char* const end =
        FormSegmentPart(sieve, shape, part.column, part.segment, bits[part.segment].data(),
                        part.begin, part.end, text.data());
    text.resize(static_cast<std::size_t>(end - text.data()));
  }
  std::string whole;
  for (const std::string& text : texts) {
    whole += text;
  }
  char last[32];
  whole.append(last, PutLastField(last, expected.last, shape.width));
  EXPECT_EQ(before + 1, expected.count) << bytes_per_segment;
  EXPECT_TRUE(testing::SameBytes(whole, expected.text)) << bytes_per_segment;
  for (std::size_t column = 0; column < shape.per_line; ++column) {
    EXPECT_TRUE(columns_seen[column])
        << "no part starts in column " << column << ", segments of " << bytes_per_segment;
  }
}

// Parts of 7 bytes of bits (not whole scans) over three segments, the last
// one short, so the parts start at every place on a line, at its start too
// (the part before ended a full line), and on either side of each
// segment's edge; at two sizes of segment.
TEST(Listing, ASegmentFormedInPartsFromTheirColumnsIsTheWholeText) {
  for (const std::size_t bytes_per_segment : testing::SegmentSizes()) {
    ExpectPartsFormTheWholeText(bytes_per_segment);
  }
}

// Keeps every piece handed to Write, as it was handed over.
class PieceChannel final : public OutputChannel {
 public:
  void Write(std::string_view bytes) override { pieces.emplace_back(bytes); }
  void Flush() override { ++flushes; }
  void Drain() override {}
  bool IsConsole() const override { return false; }
  bool Discards() const override { return false; }
  bool IsUsable() const override { return true; }
  std::vector<std::string> pieces;
  int flushes = 0;
};

// On a console each field goes out and is flushed on its own, so the
// listing shows progress; in bulk a long listing goes out in a few large
// pieces.
TEST(Listing, ConsoleGetsOneWritePerFieldBulkFewLargePieces) {
  constexpr std::size_t kN = 1000000;
  const testing::ExpectedListing expected = testing::ExpectedListingUpTo(kN);
  const std::size_t lines =
      (expected.count + expected.shape.per_line - 1) / expected.shape.per_line;
  PieceChannel console;
  WriteListingPieceByPiece(console, testing::PlainSieve().data(), kN,
                           static_cast<std::int32_t>(expected.count), expected.shape);
  EXPECT_EQ(console.pieces.size(), expected.count + lines);
  EXPECT_EQ(console.flushes, static_cast<int>(expected.count + lines));
  EXPECT_EQ(console.pieces[0], "     2, ");

  PieceChannel file;
  WriteOnOneThread(file, kN);
  std::size_t bytes = 0;
  for (const std::string& piece : file.pieces) {
    bytes += piece.size();
  }
  EXPECT_EQ(bytes, expected.text.size());
  EXPECT_GE(bytes / file.pieces.size(), std::size_t{100000});
}

// The bulk listing's buffer may be refused when memory runs out: it then
// forms into a small one, to the same bytes, and no exception leaves it
// (one would turn a finished sieve into the fatal report). With its pages
// had and with them refused, each run fails the next allocation, until a
// run makes fewer allocations than the number of the one it was to fail.
TEST(Listing, SameBytesWhicheverAllocationFails) {
  constexpr std::size_t kN = 1000003;
  const testing::ExpectedListing expected = testing::ExpectedListingUpTo(kN);
  const std::size_t last = LargestPrimeUpTo(kN);
  const WheelSieve sieve(last - 1);
  const ChunkPages refused = [](std::size_t) { return WorkingPages{}; };
  for (const ChunkPages pages : {&AllocateWorkingPages, refused}) {
    const std::string chunk = pages == refused ? "no chunk, " : "";
    for (long fail = 1;; ++fail) {
      WheelSieve::WorkingMemory memory = sieve.NewWorkingMemory();
      testing::ReservedChannel file(expected.text.size());
      bool thrown = false;
      testing::FailAllocation(fail);
      try {
        WriteListingOnOneThread(file, sieve, memory, last, expected.shape, pages);
      } catch (const std::bad_alloc&) {
        thrown = true;
      }
      const long counted = testing::AllocationsCounted();
      testing::FailAllocation(0);
      const std::string where = chunk + "allocation " + std::to_string(fail) + " failed";
      EXPECT_FALSE(thrown) << where;
      EXPECT_TRUE(testing::SameBytes(file.bytes, expected.text)) << where;
      if (counted < fail) {
        break;
      }
    }
  }
}

}  // namespace
}  // namespace kx
