/*
 * Checks how command-line parameters are recognised as short or long switches by CheckSwitches,
 * FirstUnknownSwitch and FindSwitch. Those functions are handed no parameter list, so a
 * FakePlatform holding the case's parameters has to be constructed before they are called. Two
 * tables cover the parameter shapes, and single tests add empty inputs, a very long list and bytes
 * above ASCII. Parameters are numbered from 1; CheckSwitches reports 0 when nothing is unknown,
 * whereas FindSwitch returns -1 when nothing matches.
 */
#include "CmdLine_Utilities.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakePlatform.h"

namespace kx {
namespace {

using testing::FakePlatform;

// Both results are written as {UnknownIndex, KnownCount}: {3, 1} means that parameter 3 is the
// first one not accepted and that one switch was recognised.
struct CheckCase {
  std::vector<std::string> params;
  TSwitchCheckResult short_check;
  TSwitchCheckResult long_check;
  std::int32_t unknown_index;
};

// The flag list holds one entry per switch name, so the two must grow together. Names match in
// full here: -version is not taken for v.
TSwitchCheckResult ShortCheck() {
  TSwitchCheckResult result;
  CheckSwitches({"v", "h", "q"}, ShortSwitchChars, {false, false, false}, false, result);
  return result;
}

// Looks for the same three switches by their long names, so --v is unknown here although
// ShortCheck knows -v.
TSwitchCheckResult LongCheck() {
  TSwitchCheckResult result;
  CheckSwitches({"version", "history", "quiet"}, LongSwitchChars, {false, false, false}, true,
                result);
  return result;
}

class StartupChecks : public ::testing::TestWithParam<CheckCase> {};

TEST_P(StartupChecks, GiveTheUnknownSwitchIndex) {
  const CheckCase& c = GetParam();
  FakePlatform platform(c.params);
  const TSwitchCheckResult short_result = ShortCheck();
  const TSwitchCheckResult long_result = LongCheck();
  EXPECT_EQ(short_result.UnknownIndex, c.short_check.UnknownIndex);
  EXPECT_EQ(short_result.KnownCount, c.short_check.KnownCount);
  EXPECT_EQ(long_result.UnknownIndex, c.long_check.UnknownIndex);
  EXPECT_EQ(long_result.KnownCount, c.long_check.KnownCount);
  // The short result wins when both are nonzero, even if its index is larger: --x -y gives long 1
  // and short 2, and 2 is expected.
  EXPECT_EQ(FirstUnknownSwitch(long_result, short_result), c.unknown_index);
}

// A parameter of one form leaves the other form's result at zero. -/x and //v have neither form
// and are ignored like 1000, while a bare - or -- has a form but no name and is unknown. A repeat
// is unknown too: in 1000 -q -q the first -q is counted and the second gives index 3.
INSTANTIATE_TEST_SUITE_P(
    Table, StartupChecks,
    ::testing::Values(
        CheckCase{{"-V"}, {0, 1}, {0, 0}, 0},  //
        CheckCase{{"/Q"}, {0, 1}, {0, 0}, 0}, CheckCase{{"--Quiet"}, {0, 0}, {0, 1}, 0},
        CheckCase{{"-x"}, {1, 0}, {0, 0}, 1}, CheckCase{{"--x"}, {0, 0}, {1, 0}, 1},
        CheckCase{{"-5"}, {1, 0}, {0, 0}, 1}, CheckCase{{"-/x"}, {0, 0}, {0, 0}, 0},
        CheckCase{{"//v"}, {0, 0}, {0, 0}, 0}, CheckCase{{"---version"}, {0, 0}, {1, 0}, 1},
        CheckCase{{"-version"}, {1, 0}, {0, 0}, 1}, CheckCase{{"--v"}, {0, 0}, {1, 0}, 1},
        CheckCase{{"-"}, {1, 0}, {0, 0}, 1}, CheckCase{{"/"}, {1, 0}, {0, 0}, 1},
        CheckCase{{"--"}, {0, 0}, {1, 0}, 1}, CheckCase{{"1000", "-q", "-q"}, {3, 1}, {0, 0}, 3},
        CheckCase{{"-x", "-y"}, {1, 0}, {0, 0}, 1}, CheckCase{{"--x", "-y"}, {2, 0}, {1, 0}, 2},
        CheckCase{{"-y", "--x"}, {1, 0}, {2, 0}, 1}, CheckCase{{"-q", "1000"}, {0, 1}, {0, 0}, 0},
        CheckCase{{"1000", "--quiet"}, {0, 0}, {0, 1}, 0}, CheckCase{{"1000"}, {0, 0}, {0, 0}, 0},
        CheckCase{{}, {0, 0}, {0, 0}, 0}, CheckCase{{"- q"}, {1, 0}, {0, 0}, 1},
        CheckCase{{"--VERSION"}, {0, 0}, {0, 1}, 0},
        CheckCase{{"-v", "-h", "--quiet"}, {0, 2}, {0, 1}, 0}));

struct FindCase {
  std::vector<std::string> params;
  std::string text;
  // When true, the text need only begin the parameter's name, so v finds -verbose; when false, it
  // does not.
  bool prefix_flag;
  bool long_form;
  std::int32_t expected;
};

class FindSwitchTable : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindSwitchTable, FindsTheFirstCarrier) {
  const FindCase& c = GetParam();
  FakePlatform platform(c.params);
  // The prefix set follows from long_form, so a case cannot pair one form with the other's
  // characters.
  const TCharSet& set = c.long_form ? LongSwitchChars : ShortSwitchChars;
  EXPECT_EQ(FindSwitch(c.text, set, c.prefix_flag, c.long_form), c.expected);
}

// An empty text looks for a bare prefix: x - / gives 2, and in the long form -a is passed over for
// --. The earliest match counts, so 1000 -q -q gives 2.
INSTANTIATE_TEST_SUITE_P(Table, FindSwitchTable,
                         ::testing::Values(FindCase{{"-V"}, "v", false, false, 1},
                                           FindCase{{"//v"}, "v", false, false, -1},
                                           FindCase{{"-verbose"}, "v", true, false, 1},
                                           FindCase{{"-verbose"}, "v", false, false, -1},
                                           FindCase{{"1000", "-q", "-q"}, "q", false, false, 2},
                                           FindCase{{"x", "-", "/"}, "", false, false, 2},
                                           FindCase{{"x", "-", "/"}, "", true, false, 2},
                                           FindCase{{"-a", "--"}, "", false, true, 2},
                                           FindCase{{"-a", "--"}, "", true, true, 2},
                                           FindCase{{"-/version"}, "version", false, true, -1},
                                           FindCase{{"--VERSION"}, "Version", false, true, 1},
                                           FindCase{{}, "v", false, false, -1},
                                           FindCase{{"1000", "/Q"}, "Q", false, false, 2}));

TEST(FindSwitch, EmptyPrefixSetFindsNothing) {
  FakePlatform platform({"-v"});
  EXPECT_EQ(FindSwitch("v", TCharSet{}, false, false), -1);
  // Starting from 7 shows that CheckSwitches overwrites both fields even when no parameter can
  // match.
  TSwitchCheckResult result{7, 7};
  CheckSwitches({"v"}, TCharSet{}, {false}, false, result);
  EXPECT_EQ(result.UnknownIndex, 0);
  EXPECT_EQ(result.KnownCount, 0);
}

TEST(CheckSwitches, EmptySwitchListReportsFirstShapedParameter) {
  FakePlatform platform({"1000", "-q"});
  TSwitchCheckResult result;
  CheckSwitches({}, ShortSwitchChars, {}, false, result);
  EXPECT_EQ(result.UnknownIndex, 2);
  EXPECT_EQ(result.KnownCount, 0);
}

TEST(CheckSwitches, ParameterFoundByTwoSwitchesCountsOnce) {
  FakePlatform platform({"-q"});
  TSwitchCheckResult result;
  // Case is ignored, so both names match -q. The second match must not pass for a repeat, which
  // would make UnknownIndex 1.
  CheckSwitches({"q", "Q"}, ShortSwitchChars, {false, false}, false, result);
  EXPECT_EQ(result.UnknownIndex, 0);
  EXPECT_EQ(result.KnownCount, 1);
}

// Far more parameters than the 256 a fixed table would hold: every one of
// them takes part, so an unknown switch at the end is still found.
TEST(CheckSwitches, EveryParameterOfALongListTakesPart) {
  std::vector<std::string> params(3000, "7");
  params[0] = "-q";
  params[2999] = "-x";
  FakePlatform platform(params);
  const TSwitchCheckResult result = ShortCheck();
  EXPECT_EQ(result.UnknownIndex, 3000);
  EXPECT_EQ(result.KnownCount, 1);

  params[2999] = "-q";  // a repeat far beyond 256 is still a repeat
  FakePlatform repeat(params);
  EXPECT_EQ(ShortCheck().UnknownIndex, 3000);
}

// Only parameter 2 starts with a real prefix, and its name is no known switch, hence index 2.
// Taking 0xAD or 0xFF for a prefix could move the index or the count.
TEST(CheckSwitches, HighBytesAreNeitherPrefixesNorNames) {
  FakePlatform platform(
      {"\xAD"
       "q",
       "-\xE9", std::string(1, '\xFF')});
  const TSwitchCheckResult result = ShortCheck();
  EXPECT_EQ(result.UnknownIndex, 2);
  EXPECT_EQ(result.KnownCount, 0);
}

}  // namespace
}  // namespace kx
