// End-to-end tests: the listing of a computing run, byte for byte: against the golden files,
// and against an independent list of primes laid out as kx lays out a listing.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "Goldens.h"
#include "ListingLayout.h"
#include "Process.h"
#include "SameBytes.h"

namespace kx::testing {
namespace {

class Listing : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(Listing, MatchesGoldenBytes) {
  const GoldenCase& c = GetParam();
  const ProcessResult result = RunKx(c.args);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(AfterBanner(result.out), Golden(c.golden));
}

INSTANTIATE_TEST_SUITE_P(
    Goldens, Listing,
    ::testing::Values(GoldenCase{{"2"}, "n2.out"}, GoldenCase{{"3"}, "n3.out"},
                      GoldenCase{{"30"}, "n30.out"}, GoldenCase{{"100"}, "n100.out"},
                      GoldenCase{{"1000"}, "n1000.out"}, GoldenCase{{"1009"}, "n1009.out"},
                      GoldenCase{{"1000", "-q"}, "n1000-quiet.out"},
                      GoldenCase{{"1000", "/Q"}, "n1000-quiet.out"},
                      GoldenCase{{"1000", "--QUIET"}, "n1000-quiet.out"},
                      GoldenCase{{"$3E8"}, "n1000.out"}, GoldenCase{{"x3e8"}, "n1000.out"},
                      GoldenCase{{"0X3E8"}, "n1000.out"}, GoldenCase{{"+1000"}, "n1000.out"},
                      GoldenCase{{" 1000"}, "n1000.out"}));

// primesieve is an independent implementation: its list, laid out here the
// way kx lays out a listing, must equal kx's listing byte for byte. The limits
// cover each way a listing is formed: the small numbers, the change of field
// width, a limit that is itself prime, and the largest limit.
struct CrossCheckCase {
  std::string limit;
  std::size_t count;
};

class CrossCheck : public ::testing::TestWithParam<CrossCheckCase> {};

TEST_P(CrossCheck, ListingAgreesWithPrimesieve) {
  const CrossCheckCase& c = GetParam();
  KX_NEED(OnPath("primesieve"), "primesieve");
  if (Sanitized() && c.count > 1000000) {
    GTEST_SKIP() << "too slow under the sanitizers; the release build checks it";
  }
  ProcessOptions options;
  options.argv = {"primesieve", c.limit, "--print"};
  const ProcessResult reference = RunProcess(options);
  ASSERT_EQ(reference.exit_code, 0);
  std::vector<std::string_view> primes;
  primes.reserve(c.count);
  const std::string_view text = reference.out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    if (end > at) {
      primes.push_back(text.substr(at, end - at));
    }
    at = end + 1;
  }
  ASSERT_EQ(primes.size(), c.count);
  const std::size_t width = primes.back().size();
  const std::size_t per_line = FieldsPerLine(width);
  std::string expected;
  expected.reserve(primes.size() * (width + 3));
  for (std::size_t i = 0; i < primes.size(); ++i) {
    expected.append(width - primes[i].size(), ' ');
    expected += primes[i];
    if (i + 1 < primes.size()) {
      expected += (i + 1) % per_line == 0 ? ", \r\n" : ", ";
    } else {
      expected += ".\r\n";
    }
  }
  const ProcessResult result = RunKx({c.limit, "-q"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_TRUE(SameBytes(AfterBanner(result.out), expected));
}

INSTANTIATE_TEST_SUITE_P(Limits, CrossCheck,
                         ::testing::Values(CrossCheckCase{"2", 1}, CrossCheckCase{"10006", 1229},
                                           CrossCheckCase{"10007", 1230},
                                           CrossCheckCase{"131101", 12252},
                                           CrossCheckCase{"10000000", 664579},
                                           CrossCheckCase{"268435456", 14630843}));

}  // namespace
}  // namespace kx::testing
