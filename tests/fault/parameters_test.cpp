// Fault tests: long, many and strange parameters: the banner counts them, an
// unknown switch is named byte for byte, and the run ends normally.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FakePlatform.h"
#include "Process.h"
#include "main.h"

namespace kx::testing {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// The longest single argument Linux passes to a program (MAX_ARG_STRLEN less
// the terminating NUL).
constexpr std::size_t kLongestArgument = 131071;

std::string EveryByte() {
  std::string bytes;
  for (int b = 1; b <= 255; ++b) {
    bytes += static_cast<char>(b);
  }
  return bytes;
}

std::vector<std::string> OneByteEach() {
  std::vector<std::string> params;
  for (int b = 1; b <= 255; ++b) {
    params.emplace_back(1, static_cast<char>(b));
  }
  return params;
}

std::vector<std::string> UnknownAtTheEnd() {
  std::vector<std::string> params(10000, "7");
  params[0] = "1000";
  params.back() = "-z";
  return params;
}

std::string Unknown(const std::string& param) {
  return "Sorry! Unknown switch: '" + param + "'.\r\n\r\nUsage: ";
}

// Long, many and strange parameters: the banner counts them, an unknown
// switch is named byte for byte, and the run ends normally.
TEST(Parameters, ManyStrangeAndLongListsAreHandled) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::int32_t unknown_index;
    std::string after_banner_start;
  };
  const std::string every_byte = EveryByte();
  const std::string long_switch = "-" + std::string(kLongestArgument - 1, 'x');
  const std::vector<Case> cases = {
      {"10,000 ordinary parameters", Repeated("7", 10000), 0, "Usage: "},
      {"an unknown switch at 10,000", UnknownAtTheEnd(), 10000, Unknown("-z")},
      {"10,000 quiet switches", Repeated("-q", 10000), 2, Unknown("-q")},
      {"every byte as its own parameter", OneByteEach(), 45, Unknown("-")},
      {"every byte in one parameter", {every_byte}, 0, "Usage: "},
      {"every byte after a hyphen", {"-" + every_byte}, 1, Unknown("-" + every_byte)},
      {"every byte after two hyphens", {"--" + every_byte}, 1, Unknown("--" + every_byte)},
      {"every byte after a slash", {"/" + every_byte}, 1, Unknown("/" + every_byte)},
      {"the longest switch", {long_switch}, 1, Unknown(long_switch)},
      {"the longest number", {std::string(kLongestArgument, '9')}, 0, "Usage: "},
      {"the longest hexadecimal number",
       {"$" + std::string(kLongestArgument - 1, 'F')},
       0,
       "Usage: "},
  };
  for (const Case& c : cases) {
    const ProcessResult result = RunKx(c.args);
    EXPECT_EQ(result.term_signal, 0) << c.what;
    EXPECT_EQ(result.exit_code, 0) << c.what;
    EXPECT_EQ(result.err, "") << c.what;
    const std::string counts = "; CmdLineCnt: " + std::to_string(c.args.size()) +
                               "; CmdLineErg: " + std::to_string(c.unknown_index) + "\r\n";
    EXPECT_NE(Banner(result.out).find(counts), std::string::npos) << c.what;
    EXPECT_TRUE(AfterBanner(result.out).starts_with(c.after_banner_start)) << c.what;
  }
}

// Blanks and zeros in front of N change nothing, however many there are.
TEST(Parameters, LongestPaddedNumbersRunLikeThePlainOne) {
  const ProcessResult plain = RunKx({"1000"});
  ASSERT_EQ(plain.exit_code, 0);
  for (const std::string& padded : {std::string(kLongestArgument - 4, ' ') + "1000",
                                    std::string(kLongestArgument - 4, '0') + "1000",
                                    "$" + std::string(kLongestArgument - 4, '0') + "3E8"}) {
    const ProcessResult result = RunKx({padded});
    EXPECT_EQ(result.exit_code, 0) << padded.substr(padded.size() - 8);
    EXPECT_EQ(result.out, plain.out) << padded.substr(padded.size() - 8);
  }
}

// The system refuses to pass a single argument of more than 128 KiB, so a
// parameter of a megabyte is given to the program through the stand-in
// platform instead.
TEST(Parameters, OneMegabyteParameterInProcess) {
  const std::string megabyte_switch = "-" + std::string(kMiB, 'q');
  {
    FakePlatform platform({megabyte_switch});
    EXPECT_EQ(RunProgram(), 0);
    EXPECT_TRUE(AfterBanner(platform.out.All()).starts_with(Unknown(megabyte_switch)));
    EXPECT_EQ(platform.err.All(), "");
  }
  std::string plain_out;
  {
    FakePlatform platform({"1000"});
    ASSERT_EQ(RunProgram(), 0);
    plain_out = platform.out.All();
  }
  FakePlatform platform({std::string(kMiB, ' ') + "1000"});
  EXPECT_EQ(RunProgram(), 0);
  EXPECT_EQ(platform.out.All(), plain_out);
}

}  // namespace
}  // namespace kx::testing
