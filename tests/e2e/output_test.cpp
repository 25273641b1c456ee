// End-to-end tests: standard output as kx writes it: on a terminal piece by piece with the
// bytes of a redirected run, and whatever the reader does, every byte once
// or, where it cannot be written, no change to the run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Process.h"
#include "SameBytes.h"

namespace kx::testing {
namespace {

// On a terminal kx writes every piece the moment it is formed; the bytes on
// the terminal (standard output and standard error both) are those of a
// redirected run, also where the last line of a listing is full.
TEST(Terminal, ShowsTheBytesOfARedirectedRun) {
  if (!KxEmulator().empty()) {
    GTEST_SKIP() << "the Windows build meets a terminal only through Wine's console";
  }
  for (const std::vector<std::string>& args : {std::vector<std::string>{"71"},
                                               {"71", "-q"},
                                               {"941", "-q"},
                                               {"1009"},
                                               {"2"},
                                               {"-x"},
                                               {"--history"},
                                               {"-v"}}) {
    ProcessOptions options;
    options.argv = {"env", "LC_ALL=C"};
    for (const std::string& word : KxCommand(args)) {
      options.argv.push_back(word);
    }
    const ProcessResult redirected = RunProcess(options);
    const ProcessResult on_terminal = RunOnTerminal(options);
    EXPECT_EQ(on_terminal.exit_code, 0) << args[0];
    EXPECT_EQ(on_terminal.out, redirected.out + redirected.err) << args[0] << on_terminal.err;
  }
}

// Under Wine a terminal is the Windows build's console, and Wine redraws it
// with escape sequences around each write it is given, so the bytes differ
// from a redirected run; but a console must get every piece as it is
// formed: the progress text before " done.", each listed number on its own.
// Text that kx writes in one piece stands together on the terminal.
TEST(Terminal, WindowsConsoleGetsEveryPieceOnItsOwn) {
  if (KxEmulator().empty()) {
    GTEST_SKIP() << "only the Windows build's console is drawn by Wine";
  }
  ProcessOptions options;
  options.argv = KxCommand({"71"});
  const ProcessResult result = RunOnTerminal(options);
  EXPECT_EQ(result.exit_code, 0);
  for (const char* piece : {"Please wait ..", " done.", " 2,", " 3,", "67,", "71."}) {
    EXPECT_NE(result.out.find(piece), std::string::npos) << piece << " in\n" << result.out;
  }
  for (const char* together : {"Please wait .. done.", " 2,  3,", "67, 71."}) {
    EXPECT_EQ(result.out.find(together), std::string::npos) << together << " in\n" << result.out;
  }
}

// Standard output that cannot take the bytes changes neither the flow nor
// the exit code, and never kills the process.
TEST(WriteErrors, AreIgnored) {
  struct Case {
    StdoutMode mode;
    std::vector<std::string> args;
  };
  for (const Case& c :
       {Case{StdoutMode::kClosed, {"1000"}}, Case{StdoutMode::kDevFull, {"1000"}},
        Case{StdoutMode::kDevFull, {"10000000", "-q"}},
        Case{StdoutMode::kReaderGone, {"268435456"}}, Case{StdoutMode::kReaderGone, {"1000"}}}) {
    ProcessOptions options;
    options.argv = KxCommand(c.args);
    options.stdout_mode = c.mode;
    options.read_limit = 100;
    const ProcessResult result = RunProcess(options);
    EXPECT_EQ(result.term_signal, 0) << static_cast<int>(c.mode) << " " << c.args[0];
    EXPECT_EQ(result.exit_code, 0) << static_cast<int>(c.mode) << " " << c.args[0];
    EXPECT_EQ(result.err, "");
  }
}

// A pipe that does not block the writer and a reader that takes 64 KiB every
// 10 ms: kx's writes meet a full pipe (EAGAIN) and partial writes all the
// time, and must neither lose nor repeat a byte.
TEST(SlowStandardOutput, NonBlockingPipeGetsEveryByteOnce) {
  const ProcessResult normal = RunKx({"10000000", "-q"});
  ASSERT_EQ(normal.exit_code, 0);
  ProcessOptions options;
  options.argv = KxCommand({"10000000", "-q"});
  options.stdout_nonblocking = true;
  options.read_chunk = 64 * 1024;
  options.read_pause_ms = 10;
  const ProcessResult slow = RunProcess(options);
  EXPECT_EQ(slow.term_signal, 0);
  EXPECT_EQ(slow.exit_code, 0);
  EXPECT_EQ(slow.err, "");
  EXPECT_TRUE(SameBytes(slow.out, normal.out));
}

}  // namespace
}  // namespace kx::testing
