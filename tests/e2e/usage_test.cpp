// End-to-end tests: runs whose parameters are refused end in the usage text, and the usage and
// history texts byte for byte, the usage text's maximum grouped by the locale.
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <utility>
#include <vector>

#include "Goldens.h"
#include "Process.h"

namespace kx::testing {
namespace {

// Parameters that are refused end in the usage text, with exit code 0.
struct RefusedCase {
  std::vector<std::string> args;
  std::string unknown;  // the parameter named as unknown, "" for none
};

class Refused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(Refused, EndsInUsageWithExitCodeZero) {
  const RefusedCase& c = GetParam();
  const ProcessResult result = RunInLocale("C", KxCommand(c.args));
  EXPECT_EQ(result.exit_code, 0);
  const std::string message =
      c.unknown.empty() ? "" : "Sorry! Unknown switch: '" + c.unknown + "'.\r\n\r\n";
  EXPECT_EQ(AfterBanner(result.out), message + UsageGolden("usage.out"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Refused,
    ::testing::Values(RefusedCase{{}, ""}, RefusedCase{{"0"}, ""}, RefusedCase{{"1"}, ""},
                      RefusedCase{{"268435457"}, ""}, RefusedCase{{"1000 "}, ""},
                      RefusedCase{{"1e3"}, ""}, RefusedCase{{"1,000"}, ""},
                      RefusedCase{{"1000.0"}, ""}, RefusedCase{{"2147483648"}, ""},
                      RefusedCase{{"$FFFFFFFF"}, ""}, RefusedCase{{"-q", "1000"}, ""},
                      RefusedCase{{"1000", "x"}, ""}, RefusedCase{{"1000", "-q", "-q"}, "-q"},
                      RefusedCase{{"1000", "-x"}, "-x"}, RefusedCase{{"-5"}, "-5"},
                      RefusedCase{{"-X"}, "-X"}, RefusedCase{{"--verbose"}, "--verbose"},
                      RefusedCase{{"-v", "1000"}, ""}, RefusedCase{{"1000", "-v"}, ""},
                      RefusedCase{{"1000", "2000", "3000"}, ""}));

// The usage text with and without the unknown-switch message, and the
// history text, byte for byte.
TEST(Texts, UsageAndHistory) {
  for (const GoldenCase& c : {GoldenCase{{}, "usage.out"}, GoldenCase{{"-x"}, "usage-unknown.out"},
                              GoldenCase{{"-h"}, "history.out"}, GoldenCase{{"/H"}, "history.out"},
                              GoldenCase{{"--history"}, "history.out"}}) {
    const ProcessResult result = RunInLocale("C", KxCommand(c.args));
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(AfterBanner(result.out), UsageGolden(c.golden)) << c.golden;
  }
}

// The maximum in the usage text is grouped by the locale's thousands
// separator; the C locale has none, so the default comma stands.
TEST(Locale, GroupsTheMaximumInTheUsageText) {
  KX_NEED(std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr, "the locale de_DE.UTF-8");
  std::setlocale(LC_ALL, "C");
  for (const auto& [locale, number] :
       {std::pair{"de_DE.UTF-8", "268.435.456"}, std::pair{"C", "268,435,456"}}) {
    std::string expected = UsageGolden("usage.out");
    expected.replace(expected.find("268,435,456"), 11, number);
    EXPECT_EQ(AfterBanner(RunInLocale(locale, KxCommand({})).out), expected) << locale;
  }
}

}  // namespace
}  // namespace kx::testing
