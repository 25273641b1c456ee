// Fault tests: standard output that cannot take what kx writes: closed, full,
// cut by a file-size limit, or a reader that leaves early. kx goes on to the
// end of its run and its exit code, and is never killed.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "Process.h"
#include "SameBytes.h"
#include "ScratchCopy.h"

namespace kx::testing {
namespace {

// Every mode, not only the computing run, goes on when its output is lost.
TEST(BrokenStandardOutput, EveryModeEndsNormally) {
  const std::vector<std::vector<std::string>> runs = {
      {}, {"-x"}, {"-v"}, {"--history"}, {"1000", "-q", "-q"}, Repeated("-y", 10000)};
  for (const StdoutMode mode :
       {StdoutMode::kClosed, StdoutMode::kDevFull, StdoutMode::kReaderGone}) {
    for (const std::vector<std::string>& args : runs) {
      ProcessOptions options = KxOptions(args);
      options.stdout_mode = mode;
      options.read_limit = 10;
      const ProcessResult result = RunProcess(options);
      const std::string where = std::to_string(static_cast<int>(mode)) + " " + Describe(args);
      EXPECT_EQ(result.term_signal, 0) << where;
      EXPECT_EQ(result.exit_code, 0) << where;
      EXPECT_EQ(result.err, "") << where;
    }
  }
}

// A file-size limit cuts the output where it lies, like a full disk: kx
// is not killed by the signal that would announce it, the file holds the
// output up to the limit, and the run ends as it would have.
TEST(BrokenStandardOutput, FileSizeLimitCutsTheOutput) {
  KX_NEED(OnPath("bash"), "bash");
  ScratchCopy dir("", "");
  ASSERT_TRUE(dir.Ok());
  const std::string file = dir / "out";
  // bash counts the limit in blocks of 1024 bytes.
  const ProcessResult result = RunProcess(
      InBash("ulimit -f 100 && out=$1 && shift && exec \"$@\" 1000000 > \"$out\"", {file}));
  EXPECT_EQ(result.term_signal, 0);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "");
  const std::string full = RunKx({"1000000"}).out;
  ASSERT_GT(full.size(), 102400u);
  EXPECT_TRUE(SameBytes(ReadFile(file), full.substr(0, 102400)));
}

// The shell's own pipeline: head leaves after 100 bytes while kx still has
// some 160 MB of listing to write. kx must end by itself with exit code 0,
// not by SIGPIPE (which a shell would show as 141).
TEST(BrokenStandardOutput, PipeIntoHeadThatStopsEarly) {
  if (!OnPath("bash") || !OnPath("head")) {
    GTEST_SKIP() << "bash and head are needed";
  }
  const ProcessResult result =
      RunProcess(InBash("\"$@\" 268435456 | head -c 100; exit \"${PIPESTATUS[0]}\""));
  EXPECT_EQ(result.term_signal, 0);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "");
  const std::string expected = Banner(RunKx({"0"}).out) +
                               "Calculating kx(268435456). Please wait .. done.\r\n\r\n"
                               "14630843 primes were found!\r\n\r\n"
                               "        2,         3,         5,         7, ";
  EXPECT_EQ(result.out, expected.substr(0, 100));
}

}  // namespace
}  // namespace kx::testing
