/*
 * Checks the program from its number reader up to whole runs, against tables of expected values
 * and exact output bytes. ReadArguments and RunProgram are handed no platform, so each test builds
 * a FakePlatform first, sets its fields, makes the call and then reads the captured output. The
 * listing is also tested alone, on a hand-marked array and a string channel. Runs on a console and
 * redirected ones are compared write by write and as whole byte strings, which is why some tests
 * drain the channel before they look at it.
 */
#include "main.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "FakePlatform.h"
#include "Process.h"
#include "ProcessorFeatures.h"

namespace kx {
namespace {

using testing::AfterBanner;
using testing::FakePlatform;
using testing::Lines;
using testing::StoreOfThisBuild;

// --------------------------------------------------------- ReadInteger ----

struct IntegerCase {
  std::string text;
  bool accepted;
  // Read for accepted texts alone; in a refused row the 0 is never compared.
  std::int32_t value;
};

class ReadIntegerTable : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(ReadIntegerTable, ReadsOrRefuses) {
  const IntegerCase& c = GetParam();
  // No accepted row yields 12345, so this start value shows both that an accepted text is stored
  // and that a refused one leaves the variable alone.
  std::int32_t value = 12345;
  EXPECT_EQ(ReadInteger(c.text, value), c.accepted) << '"' << c.text << '"';
  EXPECT_EQ(value, c.accepted ? c.value : 12345) << '"' << c.text << '"';
}

// Leading zeros do not make a number octal ("010" is 10) nor count towards its length. Hexadecimal
// fills all 32 bits and may come out negative: $3E8 is 3 * 256 + 14 * 16 + 8 = 1000, while
// $FFFFFFFF is -1. The smallest value is written as a subtraction because 2147483648 by itself
// does not fit an int.
INSTANTIATE_TEST_SUITE_P(
    Accepted, ReadIntegerTable,
    ::testing::Values(
        IntegerCase{"1000", true, 1000}, IntegerCase{"+1000", true, 1000},
        IntegerCase{" 1000", true, 1000}, IntegerCase{"   -7", true, -7},
        IntegerCase{"$3E8", true, 1000}, IntegerCase{"x3e8", true, 1000},
        IntegerCase{"X3E8", true, 1000}, IntegerCase{"0x3e8", true, 1000},
        IntegerCase{"0X3E8", true, 1000}, IntegerCase{"0001000", true, 1000},
        IntegerCase{"010", true, 10}, IntegerCase{"0", true, 0}, IntegerCase{"-0", true, 0},
        IntegerCase{"2147483647", true, 2147483647},
        IntegerCase{"-2147483648", true, -2147483647 - 1},
        IntegerCase{"00000000002147483647", true, 2147483647}, IntegerCase{"$FFFFFFFF", true, -1},
        IntegerCase{"$80000000", true, -2147483647 - 1}, IntegerCase{"$7FFFFFFF", true, 2147483647},
        IntegerCase{"$10000000", true, 268435456},
        IntegerCase{"$00000000010000000", true, 268435456}, IntegerCase{" $3E8", true, 1000}));

// Blanks are taken in front but not behind, and a tab is no blank. A sign goes with decimal digits
// only, and one step outside the 32-bit range is refused, not wrapped. The last row has a NUL
// inside: the explicit length 4 keeps what follows it, and the literal is split because "\00"
// would be read as a single escape.
INSTANTIATE_TEST_SUITE_P(
    Refused, ReadIntegerTable,
    ::testing::Values(IntegerCase{"", false, 0}, IntegerCase{"   ", false, 0},
                      IntegerCase{"1000 ", false, 0}, IntegerCase{"1e3", false, 0},
                      IntegerCase{"1,000", false, 0}, IntegerCase{"1000.0", false, 0},
                      IntegerCase{"2147483648", false, 0}, IntegerCase{"-2147483649", false, 0},
                      IntegerCase{"99999999999999999999", false, 0}, IntegerCase{"+", false, 0},
                      IntegerCase{"-", false, 0}, IntegerCase{"$", false, 0},
                      IntegerCase{"0x", false, 0}, IntegerCase{"x", false, 0},
                      IntegerCase{"+$10", false, 0}, IntegerCase{"-0x10", false, 0},
                      IntegerCase{"$100000000", false, 0}, IntegerCase{"$3G", false, 0},
                      IntegerCase{"\t1000", false, 0}, IntegerCase{"1000\n", false, 0},
                      IntegerCase{"00x10", false, 0}, IntegerCase{"0x-1", false, 0},
                      IntegerCase{"++1", false, 0}, IntegerCase{"1 000", false, 0},
                      IntegerCase{std::string("10\0"
                                              "0",
                                              4),
                                  false, 0}));

// -------------------------------------------------------- ReadArguments ----

struct ArgumentsCase {
  std::vector<std::string> params;
  bool result;
  // Compared in failing rows as well, so the tables also pin what n and quiet hold after a
  // refusal.
  std::int32_t n;
  bool quiet;
};

class ReadArgumentsTable : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(ReadArgumentsTable, TakesNAndQuiet) {
  const ArgumentsCase& c = GetParam();
  FakePlatform platform(c.params);
  // Both start at values that the row without parameters must overwrite, with -1 and false.
  std::int32_t n = 99;
  bool quiet = true;
  EXPECT_EQ(ReadArguments(n, quiet), c.result);
  EXPECT_EQ(n, c.n);
  EXPECT_EQ(quiet, c.quiet);
}

// N has to come first, yet a quiet switch in front of it is still reported: "-q 1000" fails with n
// at -1 and quiet true. A second -q makes the call fail with quiet false. " -5" is read as a
// number, so n becomes -5 although the result is false; "abc" is none and leaves -1.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadArgumentsTable,
    ::testing::Values(ArgumentsCase{{}, false, -1, false},
                      ArgumentsCase{{"1000"}, true, 1000, false},
                      ArgumentsCase{{"0"}, true, 0, false},  // range is the caller's test
                      ArgumentsCase{{"1000", "-q"}, true, 1000, true},
                      ArgumentsCase{{"1000", "/Q"}, true, 1000, true},
                      ArgumentsCase{{"1000", "--QUIET"}, true, 1000, true},
                      ArgumentsCase{{"-q", "1000"}, false, -1, true},
                      ArgumentsCase{{"1000", "x"}, false, 1000, false},
                      ArgumentsCase{{"1000", "-q", "-q"}, false, 1000, false},
                      ArgumentsCase{{"abc"}, false, -1, false},
                      ArgumentsCase{{" -5"}, false, -5, false}));

// ------------------------------------------------------- NumberOfDigits ----

TEST(NumberOfDigits, CountsDigitsAroundEveryPowerOfTen) {
  // Floating point, because the last round multiplies 10^9 up to 10^10, which no longer fits 32
  // bits.
  long double power = 1.0L;
  for (std::int32_t digits = 1; digits <= 10; ++digits) {
    EXPECT_EQ(NumberOfDigits(power), digits) << static_cast<double>(power);
    EXPECT_EQ(NumberOfDigits(power + 1.0L), digits) << static_cast<double>(power);
    // Skipped for the first power, where one less would be 0.
    if (digits > 1) {
      EXPECT_EQ(NumberOfDigits(power - 1.0L), digits - 1) << static_cast<double>(power);
    }
    power *= 10.0L;
  }
  // The largest number in the layout table further down, which sets the widest field there.
  EXPECT_EQ(NumberOfDigits(268435399.0L), 9);
  // A fraction adds no digit.
  EXPECT_EQ(NumberOfDigits(9.5L), 1);
}

// -------------------------------------------------------------- listing ----

// Known layouts: for each field width, the numbers on a full line and the
// characters of a full line before its line end.
struct LayoutCase {
  std::int32_t n;
  std::int32_t largest;
  std::int32_t field_width;
  // As many fields of width + 2 characters as fit in 80: width 5 gives 80 / 7 = 11 numbers and 11
  // * 7 = 77 characters.
  std::size_t per_line;
  std::size_t line_chars;
};

// A failing case names its width and limit, not the bytes of the struct.
void PrintTo(const LayoutCase& c, std::ostream* os) {
  *os << "width " << c.field_width << " (n = " << c.n << ", largest " << c.largest << ", "
      << c.per_line << " a line of " << c.line_chars << " characters)";
}

class ListingLayout : public ::testing::TestWithParam<LayoutCase> {};

// The listing does not care whether the marked numbers are prime, so a
// sparse array shows the layout of every width without sieving 2^28 numbers.
TEST_P(ListingLayout, FillsFullLinesAndEndsWithAFullStop) {
  const LayoutCase& c = GetParam();
  TSieveResultArray sieve;
  // One element more than n, so that n itself is a valid index.
  sieve.SetLength(static_cast<std::size_t>(c.n) + 1);
  // Two full lines and three numbers more, where the width has room for them.
  const std::size_t marked = std::min(c.per_line * 2 + 3, static_cast<std::size_t>(c.largest) - 1);
  std::vector<std::int32_t> numbers;
  // Takes consecutive numbers from 2 and leaves one place for the largest. With width 2 there are
  // 43 marks: 2 to 43, then 97. With width 1 the limit is 7 - 1 = 6 marks: 2 to 6, then 7.
  for (std::int32_t k = 2; numbers.size() + 1 < marked; ++k) {
    numbers.push_back(k);
  }
  numbers.push_back(c.largest);
  for (const std::int32_t k : numbers) {
    sieve[static_cast<std::size_t>(k)] = 1;
  }

  testing::StringChannel out;
  // The count and the largest number must agree with the marks in the array, since the checks
  // below expect exactly these numbers and a full stop after the largest.
  WriteListing(out, sieve, c.n, static_cast<std::int32_t>(numbers.size()), c.largest);
  const std::string text = out.All();

  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find("\r\n", at);
    // Has to stop the test here: without a line end, the next start position would be computed
    // from npos.
    ASSERT_NE(end, std::string::npos) << "every line ends with CR LF";
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  // A number and the comma and blank after it.
  const std::size_t field = static_cast<std::size_t>(c.field_width) + 2;
  // Rounded up, so that a partly filled last line counts: 43 marks at 20 a line make (43 + 19) /
  // 20 = 3 lines.
  ASSERT_EQ(lines.size(), (marked + c.per_line - 1) / c.per_line);
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    EXPECT_EQ(lines[i].size(), c.line_chars) << lines[i];
    EXPECT_TRUE(lines[i].ends_with(", ")) << lines[i];
  }
  EXPECT_TRUE(lines.back().ends_with(std::to_string(c.largest) + ".")) << lines.back();
  const std::size_t last_count = marked - (lines.size() - 1) * c.per_line;
  // The last number is followed by one full stop in place of two characters. Three fields of width
  // 2 therefore take 3 * 4 - 1 = 11 characters.
  EXPECT_EQ(lines.back().size(), last_count * field - 1);

  // Every field is right-aligned in the width and the numbers come back in order.
  std::vector<std::int32_t> listed;
  for (const std::string& line : lines) {
    for (std::size_t at = 0; at < line.size(); at += field) {
      const std::string number = line.substr(at, static_cast<std::size_t>(c.field_width));
      // A digit in the last column of the field shows right alignment; the blanks in front are
      // skipped by stoi.
      ASSERT_NE(number.back(), ' ') << line;
      listed.push_back(std::stoi(number));
    }
  }
  EXPECT_EQ(listed, numbers);
}

// One row for each width from 1 to 9. Limits and largest numbers have the same digit count only in
// some rows: 100 has three digits but its largest prime 97 has two, and the width must follow the
// prime.
INSTANTIATE_TEST_SUITE_P(
    EveryWidth, ListingLayout,
    ::testing::Values(LayoutCase{10, 7, 1, 26, 78}, LayoutCase{100, 97, 2, 20, 80},
                      LayoutCase{1008, 997, 3, 16, 80}, LayoutCase{10006, 9973, 4, 13, 78},
                      LayoutCase{100002, 99991, 5, 11, 77}, LayoutCase{1000002, 999983, 6, 10, 80},
                      LayoutCase{10000018, 9999991, 7, 8, 72},
                      LayoutCase{100000006, 99999989, 8, 8, 80},
                      LayoutCase{268435456, 268435399, 9, 7, 77}),
    [](const ::testing::TestParamInfo<LayoutCase>& layout) {
      // Names a test after its width instead of its position in the table; the names stay distinct
      // as long as no width occurs twice.
      return "Width" + std::to_string(layout.param.field_width);
    });

// ------------------------------------------------------------ main block ----

TEST(VersionMode, ClosesWithExitingOrTheSundayLines) {
  for (const std::string param : {"-v", "/V", "--version"}) {
    FakePlatform weekday({param});
    // Any day but 0 gives the plain closing line; 0 is Sunday here.
    weekday.day_of_week = 6;
    EXPECT_EQ(RunProgram(), 0);
    EXPECT_EQ(AfterBanner(weekday.out.All()), "Exiting.\r\n") << param;
  }
  FakePlatform sunday({"-v"});
  sunday.day_of_week = 0;
  EXPECT_EQ(RunProgram(), 0);
  EXPECT_EQ(AfterBanner(sunday.out.All()),
            "# Debuggers don't remove bugs;\r\n# they only show them in slow motion.\r\n");
}

TEST(Banner, ShowsParameterCountAndUnknownIndex) {
  struct Case {
    std::vector<std::string> params;
    std::string tail;
  };
  // The first number counts all parameters, the second is the 1-based position of the unknown
  // switch, or 0 if there is none. "-x" alone therefore gives 1 and 1.
  for (const Case& c : {Case{{"1000", "-q"}, "; CmdLineCnt: 2; CmdLineErg: 0\r\n"},
                        Case{{"-x"}, "; CmdLineCnt: 1; CmdLineErg: 1\r\n"},
                        Case{{}, "; CmdLineCnt: 0; CmdLineErg: 0\r\n"}}) {
    FakePlatform platform(c.params);
    // The banner shows the file name without its directory.
    platform.executable_path = "/usr/local/bin/a.exe";
    RunProgram();
    const std::string out = platform.out.All();
    ASSERT_TRUE(out.starts_with("\r\na.exe -- ")) << out;
    // The five blanks match the length of "a.exe"; another module name needs another indent here.
    const std::size_t line4 = out.find("\r\n" + std::string(5, ' ') + " -- (dbg) OS: ");
    ASSERT_NE(line4, std::string::npos) << out;
    // The match begins with the line end before the fourth line, so the search for the closing one
    // starts two characters later.
    const std::size_t end = out.find("\r\n", line4 + 2);
    EXPECT_TRUE(out.substr(0, end + 2).ends_with(c.tail)) << out;
    EXPECT_EQ(out.substr(end + 2, 2), "\r\n");
  }
}

TEST(Banner, FiveLinesIndentedByTheModuleName) {
  struct Case {
    std::vector<std::string> params;
    bool stored;
    std::vector<std::string> expected;
  };
  // With no version data stored the pieces are empty, but the brackets, commas and dashes around
  // them stay. The indent still follows the module name in both cases.
  const Case cases[] = {
      {{"-x"},
       true,
       {"",
        "a.exe -- /v/2.11.0.0101 (/w/13.258), /r/win32-x86-CLI-F-07.18.7, /b/2007-05-06, 08:24 "
        "[@350]",
        "      -- (c) the makers",
        "      -- (dbg) OS: Win32/Win2000 (5.0.2195) - Service Pack 3; CmdLineCnt: 1; CmdLineErg: "
        "1",
        ""}},
      {{"1", "-q"},
       false,
       {"", "a.exe --  (), , ", "      -- ",
        "      -- (dbg) OS: Win32/Win2000 (5.0.2195) - Service Pack 3; CmdLineCnt: 2; CmdLineErg: "
        "0",
        ""}},
  };
  for (const Case& c : cases) {
    FakePlatform platform(c.params);
    platform.executable_path = "/x/a.exe";
    // The blanks around the service pack text must not reach the banner, which is expected to show
    // it trimmed.
    platform.os_version = {2, 5, 0, 2195, " Service Pack 3 "};
    if (c.stored) {
      platform.version_data["/x/a.exe"] = StoreOfThisBuild();
    }
    // An unknown switch is answered with the usage text and still counts as a successful run.
    EXPECT_EQ(RunProgram(), 0);
    std::vector<std::string> lines = Lines(platform.out.All());
    // Keeps the banner and drops what the run prints after it, which differs between the two
    // cases.
    lines.resize(5);
    EXPECT_EQ(lines, c.expected);
  }
}

TEST(UsageMode, NamesTheParameterAsGivenAndGroupsTheMaximum) {
  // Mixed case on purpose: switches are compared in lower case, but the message must repeat the
  // user's spelling.
  FakePlatform platform({"--VerBose"});
  platform.executable_path = "/x/kx.exe";
  platform.version_data["/x/kx.exe"] = StoreOfThisBuild();
  // Differs from a comma or full stop, so the grouped maximum shows that the separator comes from
  // the platform.
  platform.thousand_separator = '\'';
  RunProgram();
  const std::vector<std::string> lines = Lines(AfterBanner(platform.out.All()));
  // Guards the fixed positions read below, up to index 13.
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_EQ(lines[0], "Sorry! Unknown switch: '--VerBose'.");
  EXPECT_EQ(lines[2], "Usage: kx.exe [N] {-q|--quiet} | {-v|--version} | {-h|--history}");
  EXPECT_EQ(lines[6], "  N                  A number between 2 (min) and 268'435'456 (max).");
  EXPECT_TRUE(lines[13].ends_with(
      ">, including the module name (which is: 'kx.exe') and module version (which is: "
      "'/v/2.11.0.0101' ['/w/13.258']). Thank you."))
      << lines[13];
}

TEST(HistoryMode, PrintsTheTextAndOneLineEnd) {
  for (const std::string& stored : {std::string("one\r\ntwo\0", 8), std::string()}) {
    FakePlatform platform({"--history"});
    if (!stored.empty()) {
      // Left out for the empty text, so that case is a run without the resource; it must still
      // print one line end.
      platform.raw_resources = {{"X_HISTORY_INFO", stored}};
    }
    RunProgram();
    EXPECT_EQ(AfterBanner(platform.out.All()), stored.empty() ? "\r\n" : "one\r\ntwo\r\n");
  }
}

// On a console the progress text is shown before the sieve runs and each
// listed number as soon as it is formed.
TEST(ComputingRun, ConsoleSeesEveryPieceAtOnce) {
  FakePlatform platform({"30"});
  platform.out.console = true;
  EXPECT_EQ(RunProgram(), 0);
  const auto& writes = platform.out.writes;
  const auto at = std::find(writes.begin(), writes.end(), "Calculating kx(30). Please wait ..");
  ASSERT_NE(at, writes.end());
  // Starts after the progress text, so the banner does not have to be repeated here. The search
  // result is checked first because at + 1 is not valid at the end.
  const std::vector<std::string> rest(at + 1, writes.end());
  // The largest prime up to 30 is 29, so fields are two wide and one-digit numbers get a blank in
  // front. The last number carries the full stop, and its line end is a separate write.
  const std::vector<std::string> expected = {" done.\r\n", "\r\n", "10 primes were found!\r\n",
                                             "\r\n",       " 2, ", " 3, ",
                                             " 5, ",       " 7, ", "11, ",
                                             "13, ",       "17, ", "19, ",
                                             "23, ",       "29.",  "\r\n"};
  EXPECT_EQ(rest, expected);
  // Nothing may wait in the buffer once a console run is over.
  EXPECT_TRUE(platform.out.pending.empty());
}

// The console gets the listing piece by piece, a redirected run all at once;
// the bytes are the same, also where the last line is full (20 primes of
// width 2 up to 71, 160 of width 3 up to 941) and in a quiet run.
TEST(ComputingRun, RedirectedOutputHasTheSameBytes) {
  for (const std::vector<std::string>& params : {std::vector<std::string>{"1000"},
                                                 {"71"},
                                                 {"71", "-q"},
                                                 {"941"},
                                                 {"941", "-q"},
                                                 {"2"},
                                                 {"3", "-q"},
                                                 {"30"}}) {
    FakePlatform console(params);
    console.out.console = true;
    EXPECT_EQ(RunProgram(), 0);
    FakePlatform redirected(params);
    EXPECT_EQ(RunProgram(), 0);
    // Hands over what is still buffered; without it the delivered bytes of a redirected run could
    // fall short of the console's.
    redirected.out.Drain();
    EXPECT_EQ(console.out.delivered, redirected.out.delivered) << params[0];
  }
}

// Redirected, the listing reaches the device in a few large pieces; on a
// console each listed number is a write of its own.
TEST(ComputingRun, ListingReachesARedirectedDeviceInFewPieces) {
  for (const bool console : {true, false}) {
    FakePlatform platform({"1000", "-q"});
    platform.out.console = console;
    EXPECT_EQ(RunProgram(), 0);
    platform.out.Drain();
    const auto& writes = platform.out.writes;
    // Counts the writes that carry listed numbers. On a console 167 of the 168 primes up to 1000
    // end in a comma and a blank, and the last one is "997.". Redirected, the piece that holds the
    // end of the listing is counted once.
    const auto listed = std::count_if(writes.begin(), writes.end(), [](const std::string& write) {
      return write.find("997.") != std::string::npos || write.ends_with(", ");
    });
    if (console) {
      EXPECT_EQ(listed, 168);
    } else {
      EXPECT_LE(writes.size(), 3u);
      EXPECT_EQ(listed, 1);
    }
  }
}

// The processor class the platform names (KX_CPU) caps the variants before
// the run sieves, and each run sets it anew: a name that is no class, or
// none, leaves every variant the processor runs. Bytes and standard error
// stay as they are whatever the name.
TEST(ComputingRun, KeepsToTheProcessorClassThePlatformNames) {
  // The expected sets are cut from what this processor has, so the test holds on machines that
  // lack some of the features.
  const cpu::FeatureSet all = cpu::DetectedFeatures();
  // The order matters: a name that is no class follows a capped run, and so does the empty name,
  // which shows that a cap does not carry over into the next run.
  const struct {
    const char* name;
    cpu::FeatureSet in_use;
  } kCases[] = {
      {"portable", 0},
      {"popcnt", all & cpu::feature::kPopcnt},
      {"sse9", all},
      {"avx2", all & (cpu::feature::kPopcnt | cpu::feature::kAvx2 | cpu::feature::kSavesYmm)},
      {"", all},
  };
  std::string first_output;
  for (const auto& c : kCases) {
    FakePlatform platform({"100000"});
    platform.processor_class = c.name;
    EXPECT_EQ(RunProgram(), 0) << c.name;
    EXPECT_EQ(cpu::FeaturesInUse(), c.in_use) << '"' << c.name << '"';
    EXPECT_EQ(platform.err.All(), "") << c.name;
    // The portable run comes first and sets the bytes that the faster variants must reproduce.
    if (first_output.empty()) {
      first_output = platform.out.All();
    }
    EXPECT_EQ(platform.out.All(), first_output) << c.name;
  }
}

// A runtime out of memory anywhere in the program, not only for the sieve,
// ends in the out-of-memory report, never in the runtime's own message.
TEST(FatalError, OutOfMemoryInAnyServiceIsReportedAsSuch) {
  struct Case {
    const char* service;
    std::vector<std::string> params;
  };
  // Each row pairs a service with parameters that lead the run to it: the closing line of -v needs
  // the weekday, -h the stored text, and an empty list the usage text with its grouped maximum.
  for (const Case& c : {Case{"ExecutablePath", {"1000"}}, Case{"LowerCase", {"1000", "-Q"}},
                        Case{"LocalDayOfWeek", {"-v"}}, Case{"ThousandSeparator", {}},
                        Case{"FindRawResource", {"-h"}}}) {
    FakePlatform platform(c.params);
    // Must be set before the run, as the failure is to come from inside the named service.
    platform.out_of_memory_in = c.service;
    EXPECT_EQ(RunProgram(), 1) << c.service;
    EXPECT_EQ(platform.err.All(), testing::OutOfMemoryReport()) << c.service;
  }
}
}  // namespace
}  // namespace kx
