// End-to-end tests: the fatal-error report where the sieve's memory cannot be had, on every
// platform the end-to-end suite runs on (the Windows builds under Wine too;
// the limits themselves are probed in the fault suite).
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "Goldens.h"
#include "Process.h"
#include "SameBytes.h"

namespace kx::testing {
namespace {

// Runs kx with `args` where memory is short: under an address-space limit
// of `limit` bytes, or, for the Windows build (Wine reserves its own address
// space up front and would not start under such a limit), with its free
// address space taken before it starts.
ProcessResult RunShortOfMemory(const std::vector<std::string>& args, std::size_t limit) {
  if (!KxEmulator().empty()) {
    std::string command_line = std::filesystem::path(KxBinary()).filename().string();
    for (const std::string& arg : args) {
      command_line += " " + arg;
    }
    return RunKxWithCommandLine(command_line, /*starved=*/true);
  }
  ProcessOptions options;
  options.argv = KxCommand(args);
  options.address_space_limit = limit;
  return RunProcess(options);
}

// The sieve's memory cannot be had: the report on standard error, exit code
// 1, and what standard output already had stays. A small run under the same
// shortage still works, so it is the sieve's allocation that failed.
TEST(FatalError, OutOfMemoryForTheSieve) {
  if (Sanitized()) {
    GTEST_SKIP() << "the sanitizer's shadow memory needs an unlimited address space";
  }
  if (!KxQemu().empty()) {
    GTEST_SKIP() << "an address-space limit would apply to qemu, which maps the emulated "
                    "machine's memory, not to kx";
  }
  if (!KxEmulator().empty() && !CanRunWithCommandLine()) {
    GTEST_SKIP() << "the Windows build needs the launcher named by KX_RAWRUN for this";
  }
  if (!KxEmulator().empty() && !IsWindows32Bit(KxBinary())) {
    GTEST_SKIP() << "a 64-bit program has 128 TiB of address space, which the launcher cannot "
                    "take in large blocks in reasonable time; the 32-bit build is tested here";
  }
  struct Case {
    std::vector<std::string> args;
    std::size_t limit;
    int exit_code;
    std::string out_after_banner;
    std::string err;
  };
  for (const Case& c :
       {Case{{"268435456"},
             std::size_t{200} << 20,
             1,
             "Calculating kx(268435456). Please wait ..",
             OutOfMemoryReport()},
        Case{{"268435456", "-q"}, std::size_t{200} << 20, 1, "", OutOfMemoryReport()},
        Case{{"100000000"},
             std::size_t{64} << 20,
             1,
             "Calculating kx(100000000). Please wait ..",
             OutOfMemoryReport()},
        Case{{"1000"}, std::size_t{64} << 20, 0, ForThisModule(Golden("n1000.out")), ""}}) {
    const ProcessResult result = RunShortOfMemory(c.args, c.limit);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.args[0];
    EXPECT_EQ(result.err, c.err) << c.args[0];
    EXPECT_TRUE(SameBytes(AfterBanner(result.out), c.out_after_banner)) << c.args[0];
  }
}

}  // namespace
}  // namespace kx::testing
