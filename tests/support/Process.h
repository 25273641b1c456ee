// Runs a program as a child process with chosen standard handles and limits,
// and collects what it wrote and how it ended.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

namespace kx::testing {

enum class StdoutMode {
  kPipe,        // captured
  kClosed,      // descriptor 1 closed before the program starts
  kDevFull,     // every write fails with "no space left"
  kReaderGone,  // captured until `read_limit` bytes, then the reader closes the pipe
};

struct ProcessOptions {
  std::vector<std::string> argv;
  StdoutMode stdout_mode = StdoutMode::kPipe;
  std::size_t read_limit = 0;
  bool stderr_closed = false;
  bool stderr_dev_full = false;         // every write to standard error fails
  std::size_t address_space_limit = 0;  // bytes; 0 for no limit
  // Standard output's pipe does not block the writer: a full pipe refuses
  // bytes (EAGAIN) or takes only some of them.
  bool stdout_nonblocking = false;
  // A slow reader: at most `read_chunk` bytes (0: as many as come) of
  // standard output at a time, with a pause of `read_pause_ms` after each.
  std::size_t read_chunk = 0;
  int read_pause_ms = 0;
  // When not 0: the program is killed (SIGKILL) once standard output has
  // given this many bytes, for a test that needs only the start of a long
  // output.
  std::size_t kill_after = 0;
  // Room taken for standard output before it is read: a long output known
  // in advance then costs one buffer, not one per doubling.
  std::size_t out_room = 0;
};

struct ProcessResult {
  std::string out;
  std::string err;
  int exit_code = -1;   // -1 when the process did not exit normally
  int term_signal = 0;  // the signal that ended it, if any
};

ProcessResult RunProcess(const ProcessOptions& options);

// Runs a program with standard output and standard error on one
// pseudo-terminal in raw mode, so the bytes read are the program's own, in
// the order it wrote them; `out` holds them all. Only the argument list and
// the address-space limit of `options` are used.
ProcessResult RunOnTerminal(const ProcessOptions& options);

// The kx binary under test: $KX_BINARY when set, else the one this build made.
std::string KxBinary();

// The program that runs the binary under test ($KX_EMULATOR, e.g. Wine for
// the Windows build); "" when it runs by itself.
std::string KxEmulator();

// The program that runs a Linux kx built for another processor ($KX_QEMU, a
// wrapper around qemu-user); "" when kx runs on this machine by itself.
std::string KxQemu();

// `command` with the program that runs it put first when its program (kx or
// a copy of it) was built for another processor: $KX_QEMU.
std::vector<std::string> OnTarget(std::vector<std::string> command);

// The objcopy that can rewrite the kx under test: $KX_OBJCOPY when set (kx
// built for another processor needs that processor's), else this build's.
std::string KxObjcopy();

// Whether the kx under test stores numbers in the other byte order than this
// machine (read from its ELF header; false for other files).
bool KxHasOtherByteOrder();

// The command line that runs kx with `args`: the emulator, if any, the
// binary, then `args`.
std::vector<std::string> KxCommand(const std::vector<std::string>& args);

// Runs kx with `args`, standard output captured.
ProcessResult RunKx(const std::vector<std::string>& args);

// Options that run kx with `args`, standard output captured.
ProcessOptions KxOptions(const std::vector<std::string>& args);

// Runs `command` under the locale `locale`, so the grouping of numbers never
// follows the environment the tests happen to run in. (Wine takes the
// Windows user locale from it too.)
ProcessResult RunInLocale(const std::string& locale, const std::vector<std::string>& command);

// Options that run `script` in bash with `first` as $1 and the command that
// starts kx (emulator included) as the remaining positional parameters.
ProcessOptions InBash(const std::string& script, const std::vector<std::string>& first = {});

// The command that runs `path`, a copy of the kx under test, with `args`,
// the way KxCommand runs kx itself: through Wine or qemu where kx needs it.
std::vector<std::string> CopyCommand(const std::string& path, std::vector<std::string> args);

// Whether `path` is a 32-bit Windows program (its PE header names the i386).
bool IsWindows32Bit(const std::string& path);

// Whether RunKxWithCommandLine can be used: only the Windows build takes a
// command line as one string, and it needs the launcher named by $KX_RAWRUN.
bool CanRunWithCommandLine();

// Runs the Windows build of kx with exactly `command_line` (its own name
// first), standard output captured. With `starved`, kx starts with its free
// address space all but used up (see kx_rawrun), so its large allocations fail.
ProcessResult RunKxWithCommandLine(const std::string& command_line, bool starved = false);

// The bytes after the five banner lines ("<no banner>" when there are fewer).
std::string AfterBanner(const std::string& out);

// The five banner lines at the start of `out` ("<no banner>" when there are
// fewer).
std::string Banner(const std::string& out);

// A parameter list, each parameter cut to 24 bytes, for a failure message.
std::string Describe(const std::vector<std::string>& args);

// `count` copies of `param`: a long parameter list.
std::vector<std::string> Repeated(const std::string& param, std::size_t count);

// Whether a program is on PATH.
bool OnPath(const std::string& program);

// The lines of `text`, each without its line end (CR LF or LF).
std::vector<std::string> Lines(const std::string& text);

// The exact fatal-error report for an exception with `message`.
std::string FatalReport(const std::string& message);

// The report after the sieve's memory could not be had.
std::string OutOfMemoryReport();

// Skips the current test when `available` is false because a tool or locale
// it needs is missing, except in CI ($CI set), whose machine must have it.
#define KX_NEED(available, what)                   \
  do {                                             \
    if (!(available)) {                            \
      if (std::getenv("CI") != nullptr) {          \
        FAIL() << what << " is needed in CI";      \
      }                                            \
      GTEST_SKIP() << what << " is not available"; \
    }                                              \
  } while (false)

// Whether this build runs under AddressSanitizer, whose shadow memory needs
// an unlimited address space and whose start-up a faked clock deadlocks.
bool Sanitized();

}  // namespace kx::testing
