#include "Misc_Utilities.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "FakePlatform.h"

namespace kx {
namespace {

// Trial division: slow, but too simple to share a fault with the sieve.
bool IsPrimeByTrialDivision(std::int64_t k) {
  if (k < 2) {
    return false;
  }
  for (std::int64_t d = 2; d * d <= k; ++d) {
    if (k % d == 0) {
      return false;
    }
  }
  return true;
}

TEST(RunSieve, MarksExactlyThePrimesForSmallLimits) {
  for (std::int32_t n = 2; n <= 2000; ++n) {
    TSieveResultArray sieve;
    const std::int32_t count = RunSieve(n, sieve);
    ASSERT_EQ(sieve.Length(), static_cast<std::size_t>(n) + 1);
    std::int32_t expected = 0;
    for (std::int32_t k = 0; k <= n; ++k) {
      const bool prime = IsPrimeByTrialDivision(k);
      ASSERT_EQ(sieve[static_cast<std::size_t>(k)], prime ? 1 : 0) << "n=" << n << " k=" << k;
      expected += prime ? 1 : 0;
    }
    ASSERT_EQ(count, expected) << n;
  }
}

// Known prime counts and largest primes.
struct KnownAnswer {
  std::int32_t n;
  std::int32_t count;
  std::int32_t largest;
};

class RunSieveKnownAnswers : public ::testing::TestWithParam<KnownAnswer> {};

TEST_P(RunSieveKnownAnswers, CountAndLargestPrime) {
  const KnownAnswer& c = GetParam();
  TSieveResultArray sieve;
  EXPECT_EQ(RunSieve(c.n, sieve), c.count);
  ASSERT_EQ(sieve.Length(), static_cast<std::size_t>(c.n) + 1);
  std::int32_t largest = c.n;
  while (sieve[static_cast<std::size_t>(largest)] == 0) {
    --largest;
  }
  EXPECT_EQ(largest, c.largest);
  std::int64_t ones = 0;
  for (std::size_t k = 0; k < sieve.Length(); ++k) {
    ASSERT_LE(sieve[k], 1) << k;
    ones += sieve[k];
  }
  EXPECT_EQ(ones, c.count);
}

INSTANTIATE_TEST_SUITE_P(
    PowersOfTen, RunSieveKnownAnswers,
    ::testing::Values(KnownAnswer{2, 1, 2}, KnownAnswer{3, 2, 3}, KnownAnswer{4, 2, 3},
                      KnownAnswer{10, 4, 7}, KnownAnswer{100, 25, 97}, KnownAnswer{1000, 168, 997},
                      KnownAnswer{10000, 1229, 9973}, KnownAnswer{100000, 9592, 99991},
                      KnownAnswer{1000000, 78498, 999983}, KnownAnswer{10000000, 664579, 9999991},
                      KnownAnswer{99999989, 5761455, 99999989},
                      KnownAnswer{100000000, 5761455, 99999989},
                      KnownAnswer{268435456, 14630843, 268435399}));

// An independent simple sieve: composite[k] for k up to 10^7.
const std::vector<bool>& SimpleComposites() {
  constexpr std::int32_t kLimit = 10000000;
  static const std::vector<bool> composite = [] {
    std::vector<bool> table(kLimit + 1, false);
    for (std::int64_t i = 2; i * i <= kLimit; ++i) {
      if (!table[static_cast<std::size_t>(i)]) {
        for (std::int64_t j = i * i; j <= kLimit; j += i) {
          table[static_cast<std::size_t>(j)] = true;
        }
      }
    }
    return table;
  }();
  return composite;
}

TEST(RunSieve, AgreesWithASimpleSieveUpToTenMillion) {
  const std::vector<bool>& composite = SimpleComposites();
  TSieveResultArray sieve;
  RunSieve(10000000, sieve);
  for (std::size_t k = 2; k <= 10000000; ++k) {
    ASSERT_EQ(sieve[k], composite[k] ? 0 : 1) << k;
  }
}

// Limits whose last entry falls just before, on and after the edges where the
// work is cut up: a block of counted entries, a span of blocks, the run a
// thread takes at a time, and the smallest limit that is sieved on two
// threads. Every entry and every block's count must be right.
TEST(RunSieve, EntriesAndBlockCountsAroundTheEdgesOfTheWork) {
  const std::vector<bool>& composite = SimpleComposites();
  constexpr std::int32_t kBlock = TSieveResultArray::kCountBlock;
  for (const std::int32_t edge : {kBlock, 8 * kBlock, 16 * kBlock, 32 * kBlock, 33 * kBlock}) {
    for (const std::int32_t n : {edge - 2, edge - 1, edge, edge + 1}) {
      TSieveResultArray sieve;
      const std::int32_t count = RunSieve(n, sieve);
      ASSERT_TRUE(sieve.HasBlockCounts()) << n;
      std::int32_t expected = 0;
      std::uint32_t in_block = 0;
      for (std::size_t k = 0; k <= static_cast<std::size_t>(n); ++k) {
        const bool prime = k >= 2 && !composite[k];
        ASSERT_EQ(sieve[k], prime ? 1 : 0) << "n=" << n << " k=" << k;
        expected += prime ? 1 : 0;
        in_block += prime ? 1 : 0;
        if (k % kBlock == kBlock - 1 || k == static_cast<std::size_t>(n)) {
          ASSERT_EQ(sieve.BlockCounts()[k / kBlock], in_block)
              << "n=" << n << " block " << k / kBlock;
          in_block = 0;
        }
      }
      ASSERT_EQ(count, expected) << n;
    }
  }
}

struct PathCase {
  std::string path;
  std::string separators;
  bool double_byte;
  std::string expected;
};

// Shift-JIS style lead bytes: 0x81-0x9F and 0xE0-0xFC.
bool ShiftJisLead(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

class ModuleNameTable : public ::testing::TestWithParam<PathCase> {};

TEST_P(ModuleNameTable, TakesTheFileName) {
  const PathCase& c = GetParam();
  const PathRules rules{c.separators, c.double_byte ? &ShiftJisLead : nullptr};
  EXPECT_EQ(ExtractModuleName(c.path, rules), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ModuleNameTable,
    ::testing::Values(PathCase{"C:\\Tools\\kx.exe", "\\:", false, "kx.exe"},
                      PathCase{"kx.exe", "\\:", false, "kx.exe"},
                      PathCase{"D:kx.exe", "\\:", false, "kx.exe"},
                      PathCase{"C:\\Tools\\", "\\:", false, ""}, PathCase{"", "\\:", false, ""},
                      PathCase{"C:/Tools/kx.exe", "\\:", false, "/Tools/kx.exe"},
                      // 0x95 0x5C is one double-byte character: its 0x5C is no separator.
                      PathCase{"C:\\\x95\\kx.exe", "\\:", true, "\x95\\kx.exe"},
                      PathCase{"C:\\\x95\\kx.exe", "\\:", false, "kx.exe"},
                      // A lead byte at the very end has no trail byte to hide.
                      PathCase{"C:\\a\x95", "\\:", true, "a\x95"},
                      PathCase{"/usr/local/bin/kx", "/", false, "kx"},
                      PathCase{"/usr/local/bin/", "/", false, ""},
                      PathCase{"C:\\Tools\\kx", "/", false, "C:\\Tools\\kx"}));

TEST(GetModuleName, UsesThePlatformPathAndRules) {
  testing::FakePlatform platform;
  platform.executable_path = "/opt/x/kx-test";
  EXPECT_EQ(GetModuleName(), "kx-test");
  platform.executable_path = "";
  EXPECT_EQ(GetModuleName(), "");
}

}  // namespace
}  // namespace kx
