// End-to-end tests: the version mode: its closing line, and on a Sunday by the local date the
// two-line remark instead.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Process.h"

namespace kx::testing {
namespace {

TEST(VersionMode, SundayAndWeekdayByTheLocalDate) {
  if (Sanitized()) {
    GTEST_SKIP() << "the faked clock deadlocks the sanitizer's start-up";
  }
  if (!KxQemu().empty()) {
    GTEST_SKIP() << "faketime's preloaded library is built for this machine's processor, which "
                    "the emulated kx cannot load";
  }
  if (IsWindows32Bit(KxBinary())) {
    GTEST_SKIP() << "faketime has no 32-bit library here, so it cannot reach 32-bit Wine; the "
                    "64-bit build's run and the unit tests cover the Sunday remark";
  }
  KX_NEED(OnPath("faketime"), "faketime");
  struct Case {
    std::string date;
    std::string expected;
  };
  for (const Case& c : {Case{"2026-12-20 12:00:00",
                             "# Debuggers don't remove bugs;\r\n"
                             "# they only show them in slow motion.\r\n"},
                        Case{"2026-12-21 12:00:00", "Exiting.\r\n"}}) {
    ProcessOptions options;
    options.argv = {"faketime", c.date};
    // faketime preloads a library: the statically linked Linux kx shuts it
    // out, so its dynamically linked twin stands in. Under Wine the Windows
    // build itself runs.
    const std::vector<std::string> command =
        KxEmulator().empty() ? std::vector<std::string>{KX_DYNAMIC_BINARY, "--version"}
                             : KxCommand({"--version"});
    options.argv.insert(options.argv.end(), command.begin(), command.end());
    const ProcessResult result = RunProcess(options);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(AfterBanner(result.out), c.expected) << c.date;
  }
}

}  // namespace
}  // namespace kx::testing
