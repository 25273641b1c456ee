// The module's own pieces: the sieve's driver, the module name, the text
// channel and standard error, and the program's description of itself
// (version strings, history text, operating-system description, number
// formatting), against the in-memory platform.
#include "Misc_Utilities.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "FakePlatform.h"
#include "VersionStore.h"
#include "WheelSieve.h"

namespace kx {
namespace {

using testing::FakePlatform;
using testing::kTranslation0C07;
using testing::StoreOfThisBuild;

// Trial division: slow, but too simple to share a fault with the sieve.
bool IsPrimeByTrialDivision(std::int64_t k) {
  // Without this, 0 and 1 would skip the loop below and come out as prime, while the sieve's
  // entries for them must be 0.
  if (k < 2) {
    return false;
  }
  // Divisors up to and including the square root are enough, since a larger factor pairs with a
  // smaller one. The "<=" matters for squares of primes: 49 is caught only at d = 7, where 49 <=
  // 49. For 2 and 3 the loop never runs and they count as prime.
  for (std::int64_t d = 2; d * d <= k; ++d) {
    if (k % d == 0) {
      return false;
    }
  }
  return true;
}

// Sieves afresh for each limit, so a fault that shows only at one particular end of the array is
// found too. That makes about two million entries in all, few enough for trial division.
TEST(RunSieve, MarksExactlyThePrimesForSmallLimits) {
  for (std::int32_t n = 2; n <= 2000; ++n) {
    TSieveResultArray sieve;
    const std::int32_t count = RunSieve(n, sieve);
    // Entry k stands for the number k, from 0 to n inclusive, hence n + 1 entries. This must be an
    // ASSERT and come before the loop, which would otherwise index past the end of a shorter
    // array.
    ASSERT_EQ(sieve.Length(), static_cast<std::size_t>(n) + 1);
    std::int32_t expected = 0;
    for (std::int32_t k = 0; k <= n; ++k) {
      const bool prime = IsPrimeByTrialDivision(k);
      // Compares with exactly 1 or 0, so another nonzero mark would fail as well.
      ASSERT_EQ(sieve[static_cast<std::size_t>(k)], prime ? 1 : 0) << "n=" << n << " k=" << k;
      expected += prime ? 1 : 0;
    }
    // The returned count is held against the trial divisions, not against the array, so a right
    // array with a wrong count still fails.
    ASSERT_EQ(count, expected) << n;
  }
}

// Known prime counts and largest primes.
struct KnownAnswer {
  std::int32_t n;
  // Counts the primes up to and including n, with 2 among them: for n = 10 these are 2, 3, 5 and
  // 7, so 4, and the largest is 7.
  std::int32_t count;
  std::int32_t largest;
};

// Holds no state; it only ties the rows to the test body, so each row runs as a test of its own.
class RunSieveKnownAnswers : public ::testing::TestWithParam<KnownAnswer> {};

TEST_P(RunSieveKnownAnswers, CountAndLargestPrime) {
  const KnownAnswer& c = GetParam();
  TSieveResultArray sieve;
  EXPECT_EQ(RunSieve(c.n, sieve), c.count);
  ASSERT_EQ(sieve.Length(), static_cast<std::size_t>(c.n) + 1);
  // Walks down from the limit to the first marked entry: for 100 past 99 and 98 to 97. A new row
  // needs a limit of at least 2, as 2 is the lowest entry at which the walk can stop.
  std::int32_t largest = c.n;
  while (sieve[static_cast<std::size_t>(largest)] == 0) {
    --largest;
  }
  EXPECT_EQ(largest, c.largest);
  // Adds up the marks themselves, so the returned count and the array are checked separately
  // against the known count. The bound of 1 on each entry comes first, because a larger value
  // could make up for a missing mark in the sum.
  std::int64_t ones = 0;
  for (std::size_t k = 0; k < sieve.Length(); ++k) {
    ASSERT_LE(sieve[k], 1) << k;
    ones += sieve[k];
  }
  EXPECT_EQ(ones, c.count);
}

// 99999989 is itself prime, so that limit ends exactly on a marked entry; 100000000 lies 11 past
// it and must give the same count and the same largest prime. The last limit is 2^28.
INSTANTIATE_TEST_SUITE_P(
    PowersOfTen, RunSieveKnownAnswers,
    ::testing::Values(KnownAnswer{2, 1, 2}, KnownAnswer{3, 2, 3}, KnownAnswer{4, 2, 3},
                      KnownAnswer{10, 4, 7}, KnownAnswer{100, 25, 97}, KnownAnswer{1000, 168, 997},
                      KnownAnswer{10000, 1229, 9973}, KnownAnswer{100000, 9592, 99991},
                      KnownAnswer{1000000, 78498, 999983}, KnownAnswer{10000000, 664579, 9999991},
                      KnownAnswer{99999989, 5761455, 99999989},
                      KnownAnswer{100000000, 5761455, 99999989},
                      KnownAnswer{268435456, 14630843, 268435399}));

// The numbers a segment of the wheel sieve RunSieve uses stands for.
std::int32_t SegmentSpan() {
  // Bytes times numbers per byte, narrowed to 32 bits because the limits given to RunSieve have
  // that type.
  return static_cast<std::int32_t>(WheelSieve::DefaultBytesPerSegment() * kNumbersPerByte);
}

// An independent simple sieve: composite[k] for k up to 10^7, or past the
// run of eight segments where those are longer.
const std::vector<bool>& SimpleComposites() {
  // Built by the lambda on the first call and kept until the program ends, so the tests that use
  // it share one table and the returned reference stays valid.
  static const std::vector<bool> composite = [] {
    // The highest limit the edge test tries is 8 * SegmentSpan() + 1, and it looks up the entry of
    // that limit too. The + 2 keeps the table beyond it when eight segments reach past ten
    // million.
    const std::int32_t limit = std::max<std::int32_t>(10000000, 8 * SegmentSpan() + 2);
    // All entries start as "not composite", and those of 0 and 1 stay so, as the loops below never
    // reach them. Whoever reads the table has to leave out these two.
    std::vector<bool> table(static_cast<std::size_t>(limit) + 1, false);
    for (std::int64_t i = 2; i * i <= limit; ++i) {
      if (!table[static_cast<std::size_t>(i)]) {
        // Starts at i * i because a smaller multiple of i has a smaller prime factor and is
        // already marked: for 7, the multiples 14 to 42 fell to 2, 3 and 5. The 64-bit j can step
        // past the limit without overflow.
        for (std::int64_t j = i * i; j <= limit; j += i) {
          table[static_cast<std::size_t>(j)] = true;
        }
      }
    }
    return table;
  }();
  return composite;
}

// Starts at 2 because the table says nothing useful of 0 and 1. The returned count is left aside
// here; the known answers cover it for the same limit.
TEST(RunSieve, AgreesWithASimpleSieveUpToTenMillion) {
  const std::vector<bool>& composite = SimpleComposites();
  TSieveResultArray sieve;
  RunSieve(10000000, sieve);
  for (std::size_t k = 2; k <= 10000000; ++k) {
    ASSERT_EQ(sieve[k], composite[k] ? 0 : 1) << k;
  }
}

// Limits whose last entry falls just before, on and after the edges where the
// work is cut up: a segment of the wheel sieve, the run of
// eight segments a thread takes at a time, and the smallest limit that is
// sieved on two threads. Every entry and the count must be right.
TEST(RunSieve, EntriesAroundTheEdgesOfTheWork) {
  const std::vector<bool>& composite = SimpleComposites();
  for (const std::int32_t edge : {SegmentSpan(), 4194304, 8 * SegmentSpan()}) {
    // With n = edge - 1 the array has exactly `edge` entries, the last being edge - 1. The other
    // limits make it one entry shorter, or one or two longer, so the final piece of work ends on
    // either side of the cut.
    for (const std::int32_t n : {edge - 2, edge - 1, edge, edge + 1}) {
      TSieveResultArray sieve;
      const std::int32_t count = RunSieve(n, sieve);
      ASSERT_EQ(sieve.Length(), static_cast<std::size_t>(n) + 1);
      std::int32_t expected = 0;
      for (std::size_t k = 0; k <= static_cast<std::size_t>(n); ++k) {
        // The table leaves 0 and 1 unmarked, so the test of k keeps them from counting as primes.
        const bool prime = k >= 2 && !composite[k];
        ASSERT_EQ(sieve[k], prime ? 1 : 0) << "n=" << n << " k=" << k;
        expected += prime ? 1 : 0;
      }
      ASSERT_EQ(count, expected) << n;
    }
  }
}

// One path with the rules to cut it by, and the file name that must remain.
struct PathCase {
  std::string path;
  // A set of characters, each a separator by itself, not one string to search for: with a
  // backslash and a colon in it, "D:kx.exe" is cut at the colon.
  std::string separators;
  bool double_byte;
  std::string expected;
};

// Shift-JIS style lead bytes: 0x81-0x9F and 0xE0-0xFC.
bool ShiftJisLead(unsigned char byte) {
  // The parameter has to be unsigned: as a signed char, 0x95 would be negative and match neither
  // range.
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

class ModuleNameTable : public ::testing::TestWithParam<PathCase> {};

TEST_P(ModuleNameTable, TakesTheFileName) {
  const PathCase& c = GetParam();
  // A null lead-byte test makes every byte a character of its own, so no separator can be hidden
  // as a trail byte.
  const PathRules rules{c.separators, c.double_byte ? &ShiftJisLead : nullptr};
  EXPECT_EQ(ExtractModuleName(c.path, rules), c.expected);
}

// The same bytes with 0x95 appear with and without the double-byte rule: with it the cut falls at
// the first backslash, without it at the last. A path that ends in a separator gives an empty
// name, and one without any separator is returned whole. A slash is an ordinary character unless
// the rules list it, so "C:/Tools/kx.exe" is cut only at its colon.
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

// The path is changed between the two calls, so the name must be worked out anew each time and not
// be remembered. An empty path gives an empty name.
TEST(GetModuleName, UsesThePlatformPathAndRules) {
  FakePlatform platform;
  platform.executable_path = "/opt/x/kx-test";
  EXPECT_EQ(GetModuleName(), "kx-test");
  platform.executable_path = "";
  EXPECT_EQ(GetModuleName(), "");
}

// ------------------------------------------------------------ hex digits ----

TEST(HexDigits, ByteAndWordKeepLeadingZerosInUpperCase) {
  // 0x0A and 0xA0 would change places if the two digits were swapped, and 12 would shrink to "C"
  // if the leading zero were dropped.
  const std::pair<std::uint8_t, const char*> bytes[] = {
      {0, "00"}, {12, "0C"}, {0x0A, "0A"}, {0xA0, "A0"}, {255, "FF"}};
  for (const auto& [value, text] : bytes) {
    // The message converts the value to int, as a stream would print an 8-bit value as a
    // character.
    EXPECT_EQ(ByteToHex(value), text) << int{value};
  }
  // 0x0C07 and 0x04E4, written one after the other, form the table name "0C0704E4" of the version
  // paths below. A lost leading zero in either would make such a path miss its table.
  const std::pair<std::uint16_t, const char*> words[] = {
      {0, "0000"}, {0x0C07, "0C07"}, {0x04E4, "04E4"}, {0x00FF, "00FF"}, {0xFFFF, "FFFF"}};
  for (const auto& [value, text] : words) {
    EXPECT_EQ(WordToHex(value), text) << value;
  }
}

// ------------------------------------------------------ version strings ----

struct VersionCase {
  // Printed only when the case fails, to tell which rule was broken.
  const char* what;
  // Pairs of a path inside the version data and the bytes stored there, from which the test builds
  // the data of one file.
  VersionRecords records;
  std::string key;
  std::string expected;
};

class VersionLookup : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionLookup, FindsTheKeyOfTheFirstTranslationOnly) {
  const VersionCase& c = GetParam();
  FakePlatform platform;
  platform.version_data["/opt/kx"] = EncodeVersionStore(c.records);
  EXPECT_EQ(GetVersionInfoString("/opt/kx", c.key), c.expected) << c.what;
}

// A translation is two 16-bit words, low byte first: the bytes 09 04 B0 04 are 0x0409 and 0x04B0
// and name the table "040904B0", while 07 0C E4 04 name "0C0704E4". In the case with two pairs
// both tables exist, so reading the wrong pair gives "second" and not an empty string. Strings
// with a NUL inside are built with their length, as a plain literal would end at the first NUL.
INSTANTIATE_TEST_SUITE_P(
    Table, VersionLookup,
    ::testing::Values(
        VersionCase{"the value ends at its NUL",
                    {{"\\VarFileInfo\\Translation", kTranslation0C07},
                     {"\\StringFileInfo\\0C0704E4\\X_Version_Info", std::string("v1\0junk", 7)}},
                    "X_Version_Info",
                    "v1"},
        VersionCase{"a value without NUL ends with the delivered bytes",
                    {{"\\VarFileInfo\\Translation", kTranslation0C07},
                     {"\\StringFileInfo\\0C0704E4\\X_Version_Info", "v1"}},
                    "X_Version_Info",
                    "v1"},
        VersionCase{"the key is used unchanged",
                    {{"\\VarFileInfo\\Translation", kTranslation0C07},
                     {"\\StringFileInfo\\0C0704E4\\X_Version_Info", "v"},
                     {"\\StringFileInfo\\0C0704E4\\X_Wersion_Info", "w"}},
                    "X_Wersion_Info",
                    "w"},
        VersionCase{"a table not named after the translation is never read",
                    {{"\\VarFileInfo\\Translation", std::string("\x09\x04\xB0\x04", 4)},
                     {"\\StringFileInfo\\040904E4\\X_Version_Info", "v"}},
                    "X_Version_Info",
                    ""},
        VersionCase{
            "only the first of two translation pairs counts",
            {{"\\VarFileInfo\\Translation", std::string("\x09\x04\xB0\x04\x07\x0C\xE4\x04", 8)},
             {"\\StringFileInfo\\0C0704E4\\X_Version_Info", "second"},
             {"\\StringFileInfo\\040904B0\\X_Version_Info", "first"}},
            "X_Version_Info",
            "first"},
        VersionCase{"no translation",
                    {{"\\StringFileInfo\\0C0704E4\\X_Version_Info", "v"}},
                    "X_Version_Info",
                    ""},
        VersionCase{"a translation shorter than one pair",
                    {{"\\VarFileInfo\\Translation", std::string("\x07\x0C\xE4", 3)},
                     {"\\StringFileInfo\\0C0704E4\\X_Version_Info", "v"}},
                    "X_Version_Info",
                    ""},
        VersionCase{"a missing key",
                    {{"\\VarFileInfo\\Translation", kTranslation0C07},
                     {"\\StringFileInfo\\0C0704E4\\X_Version_Info", "v"}},
                    "X_Release_Info",
                    ""},
        VersionCase{"no data at all", {}, "X_Version_Info", ""}));

TEST(VersionLookup, AsksForTheTranslationThenTheKeyPath) {
  FakePlatform platform;
  platform.version_data["/opt/kx"] = StoreOfThisBuild();
  EXPECT_EQ(GetVersionInfoString("/opt/kx", "X_Version_Info"), "/v/2.11.0.0101");
  // The order is forced, since the translation's value supplies the table name in the second path.
  // Comparing the whole list also rules out further queries, such as tries with other tables.
  EXPECT_EQ(platform.queries,
            (std::vector<std::string>{"\\VarFileInfo\\Translation",
                                      "\\StringFileInfo\\0C0704E4\\X_Version_Info"}));
}

// Goes through the ways to get no data: no such file, an empty path, a file without version data,
// and a failed read of a file whose data is good.
TEST(VersionLookup, MissingOrUnreadableFilesGiveEmptyStrings) {
  FakePlatform platform;
  platform.version_data["/opt/kx"] = StoreOfThisBuild();
  platform.existing_files = {"/opt/plain"};
  EXPECT_EQ(GetVersionInfoString("/opt/none", "X_Version_Info"), "");
  EXPECT_EQ(GetVersionInfoString("", "X_Version_Info"), "");
  EXPECT_EQ(GetVersionInfoString("/opt/plain", "X_Version_Info"), "");  // no version data
  // Set only now, so that this failure alone can account for the empty result: the store under
  // this path is the one the other tests read successfully.
  platform.fail_version_read = true;
  EXPECT_EQ(GetVersionInfoString("/opt/kx", "X_Version_Info"), "");
  // Nothing may be looked up before the data has been read, so none of the four calls leaves a
  // query.
  EXPECT_TRUE(platform.queries.empty());
}

// The accessors take no path; they look up the running program's own file. The stored values begin
// with different marks, such as "/v/" and "/w/", so an accessor that reads a neighbour's key
// fails.
TEST(VersionLookup, EachAccessorReadsItsKeyOfTheRunningProgram) {
  FakePlatform platform;
  platform.executable_path = "/opt/kx";
  platform.version_data["/opt/kx"] = StoreOfThisBuild();
  EXPECT_EQ(GetVersionInfo(), "/v/2.11.0.0101");
  EXPECT_EQ(GetWersionInfo(), "/w/13.258");
  EXPECT_EQ(GetReleaseInfo(), "/r/win32-x86-CLI-F-07.18.7");
  EXPECT_EQ(GetDateTimeInfo(), "/b/2007-05-06, 08:24 [@350]");
  EXPECT_EQ(GetCopyrightInfo(), "(c) the makers");
  // No version data is stored for this path, so a result kept from the calls above would show
  // here.
  platform.executable_path = "/opt/other";
  EXPECT_EQ(GetVersionInfo(), "");
}

// ------------------------------------------------------- history text ----

struct HistoryCase {
  // A std::string and not a char pointer, because the stored bytes may contain NULs, even as the
  // first byte.
  std::string stored;
  std::string expected;
};

class HistoryText : public ::testing::TestWithParam<HistoryCase> {};

TEST_P(HistoryText, IsTheStoredBytesUpToTheFirstNul) {
  const HistoryCase& c = GetParam();
  FakePlatform platform;
  // The other resource stands first, so code that took the first one found, without looking at its
  // name, would fail.
  platform.raw_resources = {{"X_OTHER", "other"}, {"X_HISTORY_INFO", c.stored}};
  EXPECT_EQ(GetHistoryInfo(), c.expected);
  // Whatever was loaded must have been freed by the time the text is returned, so the result
  // cannot lean on the resource's memory.
  EXPECT_EQ(platform.loaded, platform.freed);
}

// The explicit lengths keep the NULs inside the stored bytes: "ab", NUL, "cd", NUL is 6 bytes, of
// which only "ab" is returned. Text that has no NUL ends with the resource, and an empty resource
// gives an empty text.
INSTANTIATE_TEST_SUITE_P(Table, HistoryText,
                         ::testing::Values(HistoryCase{std::string("a\r\nb\0", 5), "a\r\nb"},
                                           HistoryCase{"no NUL at all", "no NUL at all"},
                                           HistoryCase{std::string("\0abc", 4), ""},
                                           HistoryCase{std::string("ab\0cd\0", 6), "ab"},
                                           HistoryCase{"", ""}));

TEST(HistoryText, LoadResourceTextCopiesExactlyTheStoredBytes) {
  FakePlatform platform;
  platform.raw_resources = {{"X_HISTORY_INFO", std::string("ab\0", 3)}};
  // The name is given in lower case while the resource is stored in upper case, so names have to
  // match without regard to case. All 3 bytes come back, the NUL included: the cut at the first
  // NUL is made by GetHistoryInfo, not here.
  const auto text = LoadResourceText(0, "x_history_info");
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(std::string(text->begin(), text->end()), std::string("ab\0", 3));
  EXPECT_EQ(platform.loaded, 1);
  EXPECT_EQ(platform.freed, 1);
  EXPECT_FALSE(LoadResourceText(1, "X_HISTORY_INFO").has_value());  // another module
}

// The failures are switched on one after another and the counters run on through the test, so each
// expected number includes the steps before it.
TEST(HistoryText, EveryFailureGivesNothingAndFreesWhatWasLoaded) {
  FakePlatform platform;
  platform.raw_resources = {{"X_OTHER", "other"}, {"X_HISTORY_INFO", "text"}};
  EXPECT_FALSE(LoadResourceText(0, "X_MISSING").has_value());
  platform.fail_resource_lock = true;
  EXPECT_EQ(GetHistoryInfo(), "");
  // Still 1 after two calls: the missing resource was never loaded, and the one that could not be
  // locked was loaded once and must then be freed.
  EXPECT_EQ(platform.loaded, 1);
  EXPECT_EQ(platform.freed, 1);
  platform.fail_resource_load = true;
  EXPECT_EQ(GetHistoryInfo(), "");
  // A load that fails leaves nothing to free, so the count stays where the lock failure left it.
  EXPECT_EQ(platform.freed, 1);
}

// ------------------------------------------- operating-system description ----

struct OsCase {
  // The record as the system reports it, service-pack text untrimmed.
  std::int32_t platform_id, major_version, minor_version, build_number;
  std::string reported_service_pack;
  // The whole description: the name, the numbers in brackets and the service pack, which reads
  // "(n/a)" when nothing is left after trimming.
  std::string text;
  std::string name;
  std::string service_pack;
  // The numbers of the result, not of the record. They are filled in for platform ids 1 and 2
  // only: id 3 with 4.21.1000 prints these numbers in its text, yet all three fields are 0.
  int major, minor, build;
};

class OsDescription : public ::testing::TestWithParam<OsCase> {};

// Through module start-up, which trims the service-pack text of the copy.
TEST_P(OsDescription, DescribesTheStartUpCopy) {
  const OsCase& c = GetParam();
  FakePlatform platform;
  // Has to be set before start-up, because the description is made from the copy taken there.
  platform.os_version = {c.platform_id, c.major_version, c.minor_version, c.build_number,
                         c.reported_service_pack};
  MiscUtilitiesStartup();
  const TWin32VersionResult result = GetWin32Version();
  EXPECT_EQ(GetWin32Version().Text, result.Text);  // every call alike
  // Both descriptions are fetched before shutdown; the comparisons below work on the result held
  // in this test.
  MiscUtilitiesShutdown();
  EXPECT_EQ(result.Text, c.text);
  EXPECT_EQ(result.Name, c.name);
  EXPECT_EQ(result.ServicePack, c.service_pack);
  EXPECT_EQ(result.Major, c.major) << c.text;
  EXPECT_EQ(result.Minor, c.minor) << c.text;
  EXPECT_EQ(result.Build, c.build) << c.text;
}

// Packs a build number as platform id 1 reports it: major in the top byte, minor in the next, the
// build proper in the low 16 bits. Build9x(4, 10, 1998) is 0x040A07CE. The shifts are done
// unsigned, so that no bit moves into a sign.
constexpr std::int32_t Build9x(std::int32_t major, std::int32_t minor, std::int32_t low) {
  return static_cast<std::int32_t>((static_cast<std::uint32_t>(major) << 24) |
                                   (static_cast<std::uint32_t>(minor) << 16) |
                                   static_cast<std::uint32_t>(low));
}

// Platform id 1 prints the minor number with two digits, "4.00" or "4.03", while id 2 prints it as
// it is, "5.0". A version without a name of its own falls back to "ID-" and the platform id, as
// 6.0 does on id 2 and 4.3 on id 1.
const std::vector<OsCase> kWorkedExamples = {
    OsCase{2, 5, 0, 2195, "Service Pack 3", "Win32/Win2000 (5.0.2195) - Service Pack 3",
           "Win32/Win2000", "Service Pack 3", 5, 0, 2195},
    OsCase{2, 5, 1, 2600, "Service Pack 3", "Win32/WinXP (5.1.2600) - Service Pack 3",
           "Win32/WinXP", "Service Pack 3", 5, 1, 2600},
    OsCase{2, 4, 0, 1381, "", "Win32/WinNT4 (4.0.1381) - (n/a)", "Win32/WinNT4", "(n/a)", 4, 0,
           1381},
    OsCase{2, 6, 0, 6000, "", "ID-2 (6.0.6000) - (n/a)", "ID-2", "(n/a)", 6, 0, 6000},
    OsCase{1, 4, 0, Build9x(4, 0, 950), "", "Win32/Win95 (4.00.950) - (n/a)", "Win32/Win95",
           "(n/a)", 4, 0, 950},
    OsCase{1, 4, 10, Build9x(4, 10, 1998), "", "Win32/Win98 (4.10.1998) - (n/a)", "Win32/Win98",
           "(n/a)", 4, 10, 1998},
    OsCase{1, 4, 10, Build9x(4, 10, 2222), " A ", "Win32/Win98SE (4.10.2222) - A", "Win32/Win98SE",
           "A", 4, 10, 2222},
    OsCase{1, 4, 90, Build9x(4, 90, 3000), "", "Win32/ME (4.90.3000) - (n/a)", "Win32/ME", "(n/a)",
           4, 90, 3000},
    OsCase{1, 4, 3, Build9x(4, 3, 1200), "", "ID-1 (4.03.1200) - (n/a)", "ID-1", "(n/a)", 4, 3,
           1200},
    OsCase{0, 3, 10, 0, "", "Win32s/Win3.x (3.10.0) - (n/a)", "Win32s/Win3.x", "(n/a)", 0, 0, 0},
    OsCase{3, 4, 21, 1000, "", "ID-3 (4.21.1000) - (n/a)", "ID-3", "(n/a)", 0, 0, 0}};
INSTANTIATE_TEST_SUITE_P(WorkedExamples, OsDescription, ::testing::ValuesIn(kWorkedExamples));

// Two rows turn on cut-off bits: 68136 is 65536 + 2600, so its low 16 bits give build 2600, and
// 261 is 256 + 5, so it prints as 5 but does not match the 5 that a name asks for.
const std::vector<OsCase> kEdgeCases = {
    // A failed version request leaves everything 0 and empty.
    OsCase{0, 0, 0, 0, "", "Win32s/Win3.x (0.0.0) - (n/a)", "Win32s/Win3.x", "(n/a)", 0, 0, 0},
    // Blanks and control characters alone count as no service pack.
    OsCase{1, 4, 10, Build9x(4, 10, 1998), "   ", "Win32/Win98 (4.10.1998) - (n/a)", "Win32/Win98",
           "(n/a)", 4, 10, 1998},
    OsCase{2, 5, 1, 2600, "\t\r\n Service Pack 2\x01 ", "Win32/WinXP (5.1.2600) - Service Pack 2",
           "Win32/WinXP", "Service Pack 2", 5, 1, 2600},
    // Bytes above 127 are never trimmed.
    OsCase{2, 5, 1, 2600, "\xA0SP\xA0", "Win32/WinXP (5.1.2600) - \xA0SP\xA0", "Win32/WinXP",
           "\xA0SP\xA0", 5, 1, 2600},
    // A top byte of 0 takes major and minor from the record.
    OsCase{1, 4, 0, 950, "", "Win32/Win95 (4.00.950) - (n/a)", "Win32/Win95", "(n/a)", 4, 0, 950},
    OsCase{1, 4, 9, 950, "", "ID-1 (4.09.950) - (n/a)", "ID-1", "(n/a)", 4, 9, 950},
    // The name follows the record's minor, the numbers the build's bytes.
    OsCase{1, 4, 10, Build9x(4, 3, 1200), "", "Win32/Win98 (4.03.1200) - (n/a)", "Win32/Win98",
           "(n/a)", 4, 3, 1200},
    OsCase{2, 4, 7, 1381, "", "Win32/WinNT4 (4.7.1381) - (n/a)", "Win32/WinNT4", "(n/a)", 4, 7,
           1381},
    OsCase{2, 5, 2, 3790, "", "ID-2 (5.2.3790) - (n/a)", "ID-2", "(n/a)", 5, 2, 3790},
    // Only the low 16 bits of the build number on platform ids 1 and 2.
    OsCase{2, 5, 1, 68136, "", "Win32/WinXP (5.1.2600) - (n/a)", "Win32/WinXP", "(n/a)", 5, 1,
           2600},
    // The name compares whole values; the printed numbers are low bytes.
    OsCase{2, 261, 0, 2195, "", "ID-2 (5.0.2195) - (n/a)", "ID-2", "(n/a)", 5, 0, 2195},
    // Other platform ids print the whole signed values.
    OsCase{7, -1, 2, -2147483647, "", "ID-7 (-1.2.-2147483647) - (n/a)", "ID-7", "(n/a)", 0, 0, 0},
    OsCase{-5, 1, 2, 3, "x", "ID--5 (1.2.3) - x", "ID--5", "x", 0, 0, 0},
    OsCase{1003, 6, 1, 0, "Linux #1 SMP", "ID-1003 (6.1.0) - Linux #1 SMP", "ID-1003",
           "Linux #1 SMP", 0, 0, 0}};
INSTANTIATE_TEST_SUITE_P(EdgeCases, OsDescription, ::testing::ValuesIn(kEdgeCases));

// --------------------------------------------------- number formatting ----

struct NumberCase {
  char thousands;
  char decimal;
  // Used as given from 0 to 18. Values outside that range fall back to two decimals, which the
  // rows with -1 and 19 hold: both turn 1.5 into "1.50".
  std::int32_t decimals;
  long double value;
  std::string expected;
};

// Whether long double holds more than double's 53 significant bits.
constexpr bool kWideLongDouble = std::numeric_limits<long double>::digits > 53;

class NumberFormat : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberFormat, RoundsSignsAndGroups) {
  const NumberCase& c = GetParam();
  FakePlatform platform;
  // The separators come from the platform and not from the call, so they must be set before the
  // number is formatted.
  platform.thousand_separator = c.thousands;
  platform.decimal_separator = c.decimal;
  // The cast to double affects only the failure message; the formatter gets the value in full
  // width.
  EXPECT_EQ(FormatNumber(c.decimals, c.value), c.expected)
      << static_cast<double>(c.value) << " with " << c.decimals << " decimals";
}

// Halves round away from zero, 2.5 to 3 and -2.5 to -3. The minus sign goes when nothing but zeros
// is left, so -0.4 gives "0" and -0.004 with two decimals "0.00". Grouping has to follow rounding:
// 999999.5 has six digits before the point, but its result needs seven and a second separator. Ten
// thirds keeps one digit before the point and 17 after it, so the 18th decimal is 0.
INSTANTIATE_TEST_SUITE_P(
    Table, NumberFormat,
    ::testing::Values(
        NumberCase{',', '.', 0, 268435456.0L, "268,435,456"},
        NumberCase{'.', ',', 0, 268435456.0L, "268.435.456"}, NumberCase{',', '.', 0, 0.0L, "0"},
        NumberCase{',', '.', 0, 999.0L, "999"}, NumberCase{',', '.', 0, 1000.0L, "1,000"},
        NumberCase{',', '.', 0, -1234567.0L, "-1,234,567"}, NumberCase{',', '.', 0, 2.5L, "3"},
        NumberCase{',', '.', 0, 0.5L, "1"}, NumberCase{',', '.', 0, -2.5L, "-3"},
        NumberCase{',', '.', 0, -0.4L, "0"}, NumberCase{',', '.', 0, -0.0L, "0"},
        NumberCase{',', '.', 2, 1234.5L, "1,234.50"}, NumberCase{',', '.', 2, -0.004L, "0.00"},
        NumberCase{'.', ',', 2, 1234.5L, "1.234,50"}, NumberCase{',', '.', -1, 1.5L, "1.50"},
        NumberCase{',', '.', 19, 1.5L, "1.50"},
        // A carry that adds a digit and a group.
        NumberCase{',', '.', 0, 999999.5L, "1,000,000"}, NumberCase{',', '.', 2, 0.125L, "0.13"},
        NumberCase{',', '.', 1, -0.05L, "-0.1"},
        // 18 significant digits of the value as given: where long double is
        // no wider than double (32-bit ARM), the value itself is coarser.
        NumberCase{',', '.', 0, 123456789012345678.0L,
                   kWideLongDouble ? "123,456,789,012,345,678" : "123,456,789,012,345,680"},
        // Beyond the 18th significant digit only zeros.
        NumberCase{',', '.', 18, 10.0L / 3.0L,
                   kWideLongDouble ? "3.333333333333333330" : "3.333333333333333480"},
        NumberCase{',', '.', 18, 0.25L, "0.250000000000000000"}));

// ------------------------------------------------------------- StdErr ----

TEST(StdErrChannel, WritesThroughAtLineEndsOnlyWhenStdOutIsAConsole) {
  for (const bool console : {true, false}) {
    // A new handle and a new channel for each turn, so nothing held back in one mode can show up
    // in the other. The handle is declared first and so outlives the channel that points to it.
    testing::StringChannel handle;
    TextChannel channel;
    channel.Open(&handle, console);
    channel.WriteLine("first");
    // The flag tells whether standard output is a console. If so, the line goes out at once, with
    // its "\r\n"; if not, its 7 bytes wait in the channel and the handle has received nothing yet.
    EXPECT_EQ(handle.delivered, console ? "first\r\n" : "") << console;
    // This text has no line end, so only a full buffer can push it out before Close. At least 128
    // of the 207 bytes must have arrived by then in either mode.
    channel.Write(std::string(200, 'x'));
    EXPECT_GE(handle.delivered.size(), 128u) << "a full buffer is written out";
    // Closing delivers what is still held, so from here on both modes show the same bytes.
    channel.Close();
    EXPECT_EQ(handle.delivered, "first\r\n" + std::string(200, 'x'));
    // A write to a closed channel is dropped without an error: the handle keeps exactly what it
    // had.
    channel.Write("after close");
    EXPECT_EQ(handle.delivered, "first\r\n" + std::string(200, 'x'));
  }
}

TEST(StdErrChannel, StaysClosedWhenStdOutWasNotUsable) {
  FakePlatform platform;
  // Must come before start-up, which decides whether the error channel is opened. It is standard
  // output that is made unusable here, yet standard error stays silent with it.
  platform.out.usable = false;
  MiscUtilitiesStartup();
  StdErr().WriteLine("lost");
  MiscUtilitiesShutdown();
  EXPECT_EQ(platform.err.All(), "");
}

}  // namespace
}  // namespace kx
