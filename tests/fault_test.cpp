// Fault tests: the built kx under too little memory, broken standard handles
// and hostile parameter lists. Whatever arrives, kx must not die by a signal,
// must end with the exit code of its mode and must not lose or garble what it
// could write.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "ElfImage.h"
#include "FakePlatform.h"
#include "Process.h"
#include "SameBytes.h"
#include "ScratchCopy.h"
#include "VersionStore.h"
#include "main.h"

namespace kx::testing {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// The longest single argument Linux passes to a program (MAX_ARG_STRLEN less
// the terminating NUL).
constexpr std::size_t kLongestArgument = 131071;

ProcessOptions KxOptions(const std::vector<std::string>& args) {
  ProcessOptions options;
  options.argv = KxCommand(args);
  return options;
}

// Skips a test that limits kx's address space where kx runs under qemu-user.
#define KX_SKIP_UNDER_QEMU()                                                        \
  do {                                                                              \
    if (!KxQemu().empty()) {                                                        \
      GTEST_SKIP() << "an address-space limit would apply to qemu, which maps the " \
                      "emulated machine's memory, not to kx";                       \
    }                                                                               \
  } while (false)

// The five banner lines at the start of `out`.
std::string Banner(const std::string& out) {
  const std::string after = AfterBanner(out);
  if (after == "<no banner>") {
    return after;
  }
  return out.substr(0, out.size() - after.size());
}

std::string Describe(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) {
    text += (arg.size() > 24 ? arg.substr(0, 24) + "..." : arg) + " ";
  }
  return text.empty() ? "(no parameters)" : text;
}

// Options that run `script` in bash with `first` as $1 and the command that
// starts kx (emulator included) as the remaining positional parameters.
ProcessOptions InBash(const std::string& script, const std::vector<std::string>& first = {}) {
  ProcessOptions options;
  options.argv = {"bash", "-c", script, "bash"};
  options.argv.insert(options.argv.end(), first.begin(), first.end());
  for (const std::string& word : KxCommand({})) {
    options.argv.push_back(word);
  }
  return options;
}

// ------------------------------------------------------------- memory ----

// The sieve needs N + 1 bytes, so an address space of N bytes can never hold
// it, however little the rest of the process takes.
TEST(OutOfMemory, ReportIsExactAndStandardOutputKeepsWhatCameBefore) {
  if (Sanitized()) {
    GTEST_SKIP() << "the sanitizer's shadow memory needs an unlimited address space";
  }
  KX_SKIP_UNDER_QEMU();
  struct Case {
    std::vector<std::string> args;
    std::size_t limit;
    std::string progress;  // "" in a quiet run
  };
  const std::vector<Case> cases = {
      {{"268435456"}, 256 * kMiB, "Calculating kx(268435456). Please wait .."},
      {{"268435456", "--quiet"}, 256 * kMiB, ""},
      {{"134217728"}, 128 * kMiB, "Calculating kx(134217728). Please wait .."},
      {{"67108864", "-q"}, 64 * kMiB, ""},
      {{"$2000000"}, 32 * kMiB, "Calculating kx(33554432). Please wait .."},
      {{"16777216"}, 16 * kMiB, "Calculating kx(16777216). Please wait .."},
  };
  for (const Case& c : cases) {
    // A refused run with as many parameters shows the same banner.
    std::vector<std::string> refused = c.args;
    refused[0] = "0";
    const std::string banner = Banner(RunKx(refused).out);

    ProcessOptions options = KxOptions(c.args);
    options.address_space_limit = c.limit;
    const ProcessResult result = RunProcess(options);
    EXPECT_EQ(result.term_signal, 0) << Describe(c.args);
    EXPECT_EQ(result.exit_code, 1) << Describe(c.args);
    EXPECT_EQ(result.err, OutOfMemoryReport()) << Describe(c.args);
    EXPECT_TRUE(SameBytes(result.out, banner + c.progress)) << Describe(c.args);
  }
}

// On a terminal standard output is not held back: the banner and the
// progress text are on the screen before the sieve asks for its memory, so
// the report follows them (held in a buffer, they would come after it).
TEST(OutOfMemory, OnATerminalTheReportFollowsTheProgressText) {
  if (Sanitized()) {
    GTEST_SKIP() << "the sanitizer's shadow memory needs an unlimited address space";
  }
  KX_SKIP_UNDER_QEMU();
  for (const auto& [args, progress] :
       {std::pair<std::vector<std::string>, std::string>{
            {"268435456"}, "Calculating kx(268435456). Please wait .."},
        {{"268435456", "-q"}, ""}}) {
    std::vector<std::string> refused = args;  // as many parameters, the same banner
    refused[0] = "0";
    const std::string banner = Banner(RunKx(refused).out);
    ProcessOptions options = KxOptions(args);
    options.address_space_limit = 256 * kMiB;
    const ProcessResult result = RunOnTerminal(options);
    EXPECT_EQ(result.term_signal, 0) << Describe(args);
    EXPECT_EQ(result.exit_code, 1) << Describe(args);
    EXPECT_TRUE(SameBytes(result.out, banner + progress + OutOfMemoryReport())) << Describe(args);
  }
}

// True for the ways a process dies before kx's own code can act: the
// loader cannot map the C library; the C++ runtime could not reserve the
// memory it raises exceptions from, so the first failed allocation ends the
// process without any exception (and without a byte on standard output); or
// the statically linked C library's own start-up finds no memory and faults
// without a word.
bool BelowTheRuntimeFloor(const ProcessResult& result) {
  if (!result.out.empty()) {
    return false;
  }
  return (result.exit_code == 127 &&
          result.err.find("error while loading shared libraries") != std::string::npos) ||
         (result.term_signal == SIGABRT &&
          result.err == "terminate called without an active exception\n") ||
         (result.term_signal == SIGSEGV && result.err.empty());
}

// Memory may run out anywhere: in the platform's start-up, while the banner
// is formed, for the sieve or for the listing. At every limit above the
// runtime's floor kx either runs to the end or reports the failure; it is
// never killed, and what it wrote to standard output is always the start of
// the full output. A small N needs little beyond the runtime itself, so its
// sweep starts just above the runtime's floor (about 1.7 MiB for the
// statically linked kx) and covers the listing with and without its
// optional buffers; at N = 10^7 the sweep starts where the sieve's array
// (9.5 MiB) is still out of reach and ends some 2 MiB above the limit where
// it lists, past the listing's buffers (a second thread's stack is left to
// MemoryThreshold).
TEST(OutOfMemory, NoAddressSpaceLimitKillsTheProcess) {
  if (Sanitized()) {
    GTEST_SKIP() << "the sanitizer's shadow memory needs an unlimited address space";
  }
  KX_SKIP_UNDER_QEMU();
  struct Sweep {
    const char* n;
    std::size_t from;  // bytes
    std::size_t to;
  };
  int completed = 0;
  int reported = 0;
  for (const Sweep& sweep :
       {Sweep{"1000", 7 * kMiB / 4, 4 * kMiB}, Sweep{"10000000", 8 * kMiB, 14 * kMiB}}) {
    const char* n = sweep.n;
    const ProcessResult full = RunKx({n});
    ASSERT_EQ(full.exit_code, 0);
    for (std::size_t limit = sweep.from; limit <= sweep.to; limit += 64 * 1024) {
      ProcessOptions options = KxOptions({n});
      options.address_space_limit = limit;
      options.out_room = full.out.size();
      const ProcessResult result = RunProcess(options);
      const std::string where =
          std::string("kx ") + n + ", limit " + std::to_string(limit / 1024) + " KiB";
      if (BelowTheRuntimeFloor(result)) {
        continue;
      }
      ASSERT_EQ(result.term_signal, 0) << where << "\n" << result.err;
      if (result.exit_code == 0) {
        ++completed;
        EXPECT_TRUE(SameBytes(result.out, full.out)) << where;
        EXPECT_EQ(result.err, "") << where;
      } else {
        ++reported;
        EXPECT_EQ(result.exit_code, 1) << where;
        EXPECT_EQ(result.err, OutOfMemoryReport()) << where;
        EXPECT_TRUE(full.out.starts_with(result.out)) << where;
      }
    }
  }
  // Both outcomes must occur, or the sweep tested nothing.
  EXPECT_GT(completed, 0);
  EXPECT_GT(reported, 0);
}

// ------------------------------------------------- the memory threshold ----

// Where a computing run's standard output goes.
enum class Sink { kPipe, kFile, kTerminal };

// A computing run and where its standard output goes.
struct ThresholdCase {
  std::vector<std::string> args;
  Sink sink;
};

void PrintTo(const ThresholdCase& c, std::ostream* os) {
  static constexpr const char* kSinks[] = {"into a pipe", "into a file", "on a terminal"};
  *os << Describe(c.args) << kSinks[static_cast<int>(c.sink)];
}

// The address-space limits are set in KiB and step by a page.
constexpr std::size_t kPageKiB = 4;

// The sizes the sieve's N + 1 bytes are asked for in: the array, and first
// the array with room to align it to a huge page.
std::vector<std::size_t> ArrayMappingSizes(std::size_t n) {
  return {n + 1, n + 1 + (std::size_t{2} << 20)};
}

// The mappings of one of `sizes` (anonymous, anywhere) in a trace of mmap
// calls: how many were asked for and how many the system granted.
struct Mappings {
  int asked = 0;
  int granted = 0;
};
Mappings MappingsOfSize(const std::string& trace, const std::vector<std::size_t>& sizes) {
  Mappings mappings;
  for (const std::string& line : Lines(trace)) {
    for (const std::size_t size : sizes) {
      if (line.find("mmap(NULL, " + std::to_string(size) + ",") != std::string::npos) {
        ++mappings.asked;
        mappings.granted += line.find(") = 0x") != std::string::npos ? 1 : 0;
      }
    }
  }
  return mappings;
}

// What a limit on the address space does to a computing run. The sieve's
// N + 1 bytes are the one thing a run cannot do without once it has begun:
// below the smallest limit that holds them, kx prints the report after the
// banner and its progress text; from that limit on it prints the listing
// an unlimited run prints, whatever the listing's optional buffers and
// threads find. The limit is found by bisection, then both sides of it are
// checked at a few points (nothing in between: no crash, no partial
// listing), and strace shows that at the largest limit with the report the
// system refused the N + 1 bytes when kx asked for them: nothing the run
// asks for after them can turn it into the report.
class MemoryThreshold : public ::testing::TestWithParam<ThresholdCase> {
 protected:
  void SetUp() override {
    if (Sanitized()) {
      GTEST_SKIP() << "the sanitizer's shadow memory needs an unlimited address space";
    }
    KX_SKIP_UNDER_QEMU();
    KX_NEED(OnPath("bash"), "bash");
    KX_NEED(OnPath("strace"), "strace");
    ASSERT_TRUE(dir_.Ok());
  }

  // Runs the case's kx under a limit of `kib` KiB, its standard output
  // where the case sends it (on a terminal, standard error shares it); with
  // a `trace` file, under strace, which records the mappings asked for
  // there. bash sets the limit and then becomes kx, so neither bash nor
  // strace counts against it.
  ProcessResult Run(std::size_t kib, const std::string& trace = "") const {
    if (GetParam().sink == Sink::kTerminal) {
      return RunOnTerminal(Options(kib, "", trace));
    }
    if (GetParam().sink == Sink::kPipe) {
      ProcessOptions options = Options(kib, "", trace);
      options.out_room = out_room_;
      return RunProcess(options);
    }
    const std::string file = dir_ / "out";
    std::filesystem::remove(file);
    ProcessResult result = RunProcess(Options(kib, file, trace));
    result.out = ReadFile(file);
    return result;
  }

  // Whether kx at `kib` gets past the array. On a terminal, where the
  // report shares the screen, the exit code tells; elsewhere the first byte
  // past the first `before` (the banner and the progress text) tells, as it
  // comes only once the array is had, and the run is stopped there, so a
  // long listing costs nothing.
  bool GetsPast(std::size_t kib, std::size_t before) const {
    if (GetParam().sink == Sink::kTerminal) {
      return Run(kib).exit_code == 0;
    }
    ProcessOptions options = Options(kib, "", "");
    options.kill_after = before + 1;
    return RunProcess(options).out.size() > before;
  }

  ScratchCopy dir_{"", ""};
  std::size_t out_room_ = 0;  // the size of the full output, once known

 private:
  // The command that runs kx under the limit, its standard output into
  // `output` ("" to leave it as it is).
  static ProcessOptions Options(std::size_t kib, const std::string& output,
                                const std::string& trace) {
    ProcessOptions options;
    if (!trace.empty()) {
      options.argv = {"strace", "-f", "-qq", "--seccomp-bpf", "-e", "trace=mmap", "-o", trace};
    }
    for (const char* word :
         {"bash", "-c",
          "ulimit -v \"$1\" && out=$2 && shift 2 && "
          "if [ -n \"$out\" ]; then exec \"$@\" > \"$out\"; else exec \"$@\"; fi",
          "bash"}) {
      options.argv.emplace_back(word);
    }
    options.argv.push_back(std::to_string(kib));
    options.argv.push_back(output);
    for (const std::string& word : KxCommand(GetParam().args)) {
      options.argv.push_back(word);
    }
    return options;
  }
};

TEST_P(MemoryThreshold, ReportBelowTheArraysLimitFullListingFromIt) {
  const ThresholdCase& c = GetParam();
  const ProcessResult full = RunKx(c.args);
  ASSERT_EQ(full.exit_code, 0);
  out_room_ = full.out.size();
  const std::string banner = Banner(full.out);
  const std::string progress =
      c.args.size() > 1 ? "" : "Calculating kx(" + c.args[0] + "). Please wait ..";
  // On a terminal the report follows the progress text on the same screen.
  const bool terminal = c.sink == Sink::kTerminal;
  const std::string report_out = banner + progress + (terminal ? OutOfMemoryReport() : "");
  const std::string report_err = terminal ? "" : OutOfMemoryReport();

  // N bytes never hold the array; 8 MiB more hold all the rest. The search
  // watches only where the output goes past the progress text (in a pipe:
  // where the output goes changes nothing kx asks for); the points below
  // check the whole output, where the case sends it, on both sides of the
  // limit it finds.
  const std::size_t n = std::stoul(c.args[0]);
  const std::size_t too_small = n / 1024 / kPageKiB * kPageKiB;
  const std::size_t before = banner.size() + progress.size();
  std::size_t low = too_small;
  std::size_t high = too_small + 8192;
  ASSERT_TRUE(GetsPast(high, before)) << "no listing at " << high << " KiB";
  while (high - low > kPageKiB) {
    const std::size_t mid = low + (high - low) / 2 / kPageKiB * kPageKiB;
    (GetsPast(mid, before) ? high : low) = mid;
  }
  const std::size_t threshold = high;

  for (const std::size_t below : {kPageKiB, std::size_t{64}, std::size_t{1024}}) {
    if (below > threshold - too_small) {
      continue;
    }
    const ProcessResult result = Run(threshold - below);
    const std::string where = std::to_string(below) + " KiB below " + std::to_string(threshold);
    // Far enough below, the runtime itself may not start.
    if (below > kPageKiB && BelowTheRuntimeFloor(result)) {
      continue;
    }
    EXPECT_EQ(result.term_signal, 0) << where << "\n" << result.err;
    EXPECT_EQ(result.exit_code, 1) << where;
    EXPECT_EQ(result.err, report_err) << where;
    EXPECT_TRUE(SameBytes(result.out, report_out)) << where;
  }
  // From the limit up lies the listing's optional memory: its chunk and
  // ring (up to a MiB or two), standard output's large buffer, a second
  // thread's stack (8 MiB); the points step across it. The largest N, whose
  // every listing is 160 MB, checks only the ends: all of it refused, and
  // all of it had.
  std::vector<std::size_t> above_points = {0, kPageKiB, 256, 2048, 12288};
  if (n > (std::size_t{1} << 27)) {
    above_points = {0, 12288};
  }
  for (const std::size_t above : above_points) {
    const ProcessResult result = Run(threshold + above);
    const std::string where = std::to_string(above) + " KiB above " + std::to_string(threshold);
    EXPECT_EQ(result.term_signal, 0) << where << "\n" << result.err;
    EXPECT_EQ(result.exit_code, 0) << where;
    EXPECT_EQ(result.err, "") << where;
    EXPECT_TRUE(SameBytes(result.out, full.out)) << where;
  }

  const std::string trace = dir_ / "trace";
  ASSERT_EQ(Run(threshold - kPageKiB, trace).exit_code, 1);
  const Mappings array = MappingsOfSize(ReadFile(trace), ArrayMappingSizes(n));
  EXPECT_GT(array.asked, 0) << "no mapping of the array in the trace at " << threshold - kPageKiB
                            << " KiB";
  EXPECT_EQ(array.granted, 0) << "the report came though the array was had, at "
                              << threshold - kPageKiB << " KiB";
}

std::string ThresholdCaseName(const ::testing::TestParamInfo<ThresholdCase>& run) {
  static constexpr const char* kSinks[] = {"Pipe", "File", "Terminal"};
  const ThresholdCase& c = run.param;
  return "N" + c.args[0] + (c.args.size() > 1 ? "Quiet" : "") + kSinks[static_cast<int>(c.sink)];
}

// Small and large N, quiet and with progress, a file, a pipe and a
// terminal, whose listing comes from the byte array itself; at
// N = 4194304 the listing's largest prime (4194301) is short of the
// two-thread listing, at N = 4194400 (largest prime 4194397) it has two
// threads, where the machine has two processors or more.
INSTANTIATE_TEST_SUITE_P(Runs, MemoryThreshold,
                         ::testing::Values(ThresholdCase{{"1000"}, Sink::kPipe},
                                           ThresholdCase{{"100000", "-q"}, Sink::kFile},
                                           ThresholdCase{{"1000000"}, Sink::kTerminal},
                                           ThresholdCase{{"4194304"}, Sink::kFile},
                                           ThresholdCase{{"4194304", "-q"}, Sink::kPipe},
                                           ThresholdCase{{"4194400"}, Sink::kPipe},
                                           ThresholdCase{{"4194400", "-q"}, Sink::kFile},
                                           ThresholdCase{{"268435456", "-q"}, Sink::kPipe},
                                           ThresholdCase{{"268435456"}, Sink::kFile}),
                         ThresholdCaseName);

// The report goes to whatever standard error is, and standard output that
// cannot be written does not stop it; the exit code stays 1.
TEST(OutOfMemory, BrokenHandlesChangeNeitherExitCodeNorReport) {
  if (Sanitized()) {
    GTEST_SKIP() << "the sanitizer's shadow memory needs an unlimited address space";
  }
  KX_SKIP_UNDER_QEMU();
  struct Case {
    const char* what;
    StdoutMode stdout_mode;
    bool stderr_closed;
    bool stderr_dev_full;
    bool report_expected;
  };
  const std::string progress = "Calculating kx(268435456). Please wait ..";
  const std::string banner = Banner(RunKx({"0"}).out);
  for (const Case& c : {
           Case{"standard error closed", StdoutMode::kPipe, true, false, false},
           Case{"standard error full", StdoutMode::kPipe, false, true, false},
           Case{"standard output full", StdoutMode::kDevFull, false, false, true},
           Case{"standard output reader gone", StdoutMode::kReaderGone, false, false, true},
           // Standard error is opened through standard output's channel, so
           // without a usable standard output the report has nowhere to go.
           Case{"standard output closed", StdoutMode::kClosed, false, false, false},
       }) {
    ProcessOptions options = KxOptions({"268435456"});
    options.address_space_limit = 200 * kMiB;
    options.stdout_mode = c.stdout_mode;
    options.read_limit = 10;
    options.stderr_closed = c.stderr_closed;
    options.stderr_dev_full = c.stderr_dev_full;
    const ProcessResult result = RunProcess(options);
    EXPECT_EQ(result.term_signal, 0) << c.what;
    EXPECT_EQ(result.exit_code, 1) << c.what;
    EXPECT_EQ(result.err, c.report_expected ? OutOfMemoryReport() : "") << c.what;
    if (c.stdout_mode == StdoutMode::kPipe) {
      EXPECT_TRUE(SameBytes(result.out, banner + progress)) << c.what;
    }
  }
}

// ----------------------------------------------------- standard output ----

std::vector<std::string> Repeated(const std::string& param, std::size_t count) {
  return std::vector<std::string>(count, param);
}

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

// --------------------------------------------------------------- stack ----

// The listing to a file or a pipe runs in a stack of 32 KiB, as every other
// mode does, whichever way it is written: one thread for a short listing or
// on one processor, two for a long one. The environment is emptied so that
// the kernel's share of the small stack for it cannot stop the start.
TEST(SmallStack, RedirectedListingRunsAndIsExact) {
  KX_NEED(OnPath("bash"), "bash");
  if (!KxQemu().empty()) {
    GTEST_SKIP() << "the limit would apply to qemu's own stack; the emulated kx has its own";
  }
  ScratchCopy dir("", "");
  ASSERT_TRUE(dir.Ok());
  const std::string file = dir / "out";
  struct Case {
    std::string pin;  // "" or a command that runs kx on one processor
    std::vector<std::string> args;
  };
  std::vector<Case> cases = {{"", {"1000"}}, {"", {"1000", "-q"}}, {"", {"1000000"}}};
  if (OnPath("taskset")) {
    cases.push_back({"taskset -c 0", {"16777216", "-q"}});
  }
  for (const Case& c : cases) {
    std::string args;
    for (const std::string& arg : c.args) {
      args += " " + arg;
    }
    const std::string run =
        "ulimit -s 32 && out=$1 && shift && exec -c " + c.pin + " \"$@\"" + args;
    const std::string expected = RunKx(c.args).out;
    for (const bool to_file : {false, true}) {
      const std::string where = (to_file ? "file: " : "pipe: ") + c.pin + args;
      std::filesystem::remove(file);
      const ProcessResult result = RunProcess(InBash(run + (to_file ? " > \"$out\"" : ""), {file}));
      EXPECT_EQ(result.term_signal, 0) << where;
      EXPECT_EQ(result.exit_code, 0) << where;
      EXPECT_EQ(result.err, "") << where;
      EXPECT_TRUE((to_file ? ReadFile(file) : result.out) == expected) << where;
    }
  }
}

// ---------------------------------------------------------- parameters ----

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

// --------------------------------------------------------- stored data ----

// The stored version data of the test copies: a translation and the five
// keys, each value with its closing NUL.
const VersionRecords kRecords = {
    {"\\VarFileInfo\\Translation", std::string("\x07\x0C\xE4\x04", 4)},
    {"\\StringFileInfo\\0C0704E4\\X_Version_Info", std::string("/v/1\0", 5)},
    {"\\StringFileInfo\\0C0704E4\\X_Wersion_Info", std::string("/w/2\0", 5)},
    {"\\StringFileInfo\\0C0704E4\\X_Release_Info", std::string("/r/3\0", 5)},
    {"\\StringFileInfo\\0C0704E4\\X_DateTime_Info", std::string("/b/4\0", 5)},
    {"\\StringFileInfo\\0C0704E4\\X_Copyright_Info", std::string("(c) 5\0", 6)},
};

// Where the 4-byte length of record `index` lies in the stored form.
std::size_t LengthFieldOf(std::size_t index) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < index; ++i) {
    at += kRecords[i].first.size() + 1 + 4 + kRecords[i].second.size();
  }
  return at + kRecords[index].first.size() + 1;
}

std::string WithLength(std::string store, std::size_t index, std::uint32_t length) {
  const std::size_t at = LengthFieldOf(index);
  for (std::size_t i = 0; i < 4; ++i) {
    store[at + i] = static_cast<char>((length >> (8 * i)) & 0xFFu);
  }
  return store;
}

// A copy of the built kx in a scratch directory, to be damaged.
class DamagedStoredData : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(copy_.Ok()); }

  // Where the section header of `name` lies in the copy.
  std::uint64_t SectionHeaderOf(const std::string& name) {
    const ElfImage image(copy_.Bytes());
    const auto index = image.Known() ? image.IndexOf(name) : std::nullopt;
    if (!index) {
      ADD_FAILURE() << "no section " << name;
      return 0;
    }
    return image.HeaderAt(*index);
  }

  ScratchCopy copy_;
};

// Damage inside the stored version data: every value the damage reaches
// shows as empty in the banner and the usage text; the run goes on.
TEST_F(DamagedStoredData, VersionValuesBeyondTheDamageAreEmpty) {
  struct Case {
    const char* what;
    std::string store;
    std::vector<std::string> values;  // version, wersion, release, date, copyright
  };
  const std::string store = EncodeVersionStore(kRecords);
  const std::vector<std::string> none = {"", "", "", "", ""};
  const std::vector<Case> cases = {
      {"intact", store, {"/v/1", "/w/2", "/r/3", "/b/4", "(c) 5"}},
      {"empty", "", none},
      {"cut inside the translation", store.substr(0, LengthFieldOf(0) + 6), none},
      {"cut inside the release path",
       store.substr(0, LengthFieldOf(3) - 5),
       {"/v/1", "/w/2", "", "", ""}},
      {"cut inside the copyright value",
       store.substr(0, store.size() - 3),
       {"/v/1", "/w/2", "/r/3", "/b/4", ""}},
      {"translation length 0xFFFFFFFF", WithLength(store, 0, 0xFFFFFFFFu), none},
      {"translation of two bytes", WithLength(store, 0, 2), none},
      {"release length past the end",
       WithLength(store, 3, 0x7FFFFFFFu),
       {"/v/1", "/w/2", "", "", ""}},
      {"version value without its NUL", WithLength(store, 1, 3), {"/v/", "", "", "", ""}},
  };
  for (const Case& c : cases) {
    copy_.Refresh();
    copy_.StoreSection(".kx.version", c.store);
    const ProcessResult result = copy_.Run({"-x"});
    EXPECT_EQ(result.term_signal, 0) << c.what;
    EXPECT_EQ(result.exit_code, 0) << c.what;
    EXPECT_EQ(result.err, "") << c.what;
    const std::vector<std::string> lines = Lines(result.out);
    ASSERT_GE(lines.size(), 5u) << c.what;
    const std::vector<std::string>& v = c.values;
    EXPECT_EQ(lines[1], "kx-copy -- " + v[0] + " (" + v[1] + "), " + v[2] + ", " + v[3]) << c.what;
    EXPECT_EQ(lines[2], "        -- " + v[4]) << c.what;
    EXPECT_TRUE(lines.back().ends_with("(which is: '" + v[0] + "' ['" + v[1] + "']). Thank you."))
        << c.what << ": " << lines.back();
  }
}

// Damage to the file's section table: a section that claims more bytes than
// the file has, or lies past its end, or a table that is not there, reads as
// no section at all.
TEST_F(DamagedStoredData, SectionsPointingOutsideTheFileReadAsMissing) {
  const std::string version = ".kx.version";
  const std::string history = ".kx.rcdata.X_HISTORY_INFO";
  struct Case {
    const char* what;
    std::string section;  // "" for the file header
    std::uint64_t at;     // field offset in the section header (or file header)
    std::size_t width;
    std::uint64_t value;
  };
  // The fields lie where the file's class (32- or 64-bit) puts them; a
  // value far past the end still has to fit the field.
  const ElfImage image(copy_.Bytes());
  ASSERT_TRUE(image.Known());
  const std::uint64_t huge = image.Is64() ? std::uint64_t{1} << 62 : std::uint64_t{0xF0000000};
  const std::size_t word = image.WordWidth();
  for (const Case& c : {
           Case{"version size past the end", version, image.SizeField(), word, huge},
           Case{"version offset past the end", version, image.OffsetField(), word, huge},
           Case{"version size one more than the file", version, image.SizeField(), word,
                std::filesystem::file_size(KxBinary())},
           Case{"history size past the end", history, image.SizeField(), word, huge},
           Case{"history offset past the end", history, image.OffsetField(), word, huge},
           Case{"section table past the end", "", image.SectionTableField(),
                image.SectionTableWidth(), huge},
           Case{"section count beyond the table", "", image.CountField(), 2, 0xFFFE},
           Case{"name table index out of range", "", image.NamesIndexField(), 2, 0xFFFE},
       }) {
    copy_.Refresh();
    const std::uint64_t base = c.section.empty() ? 0 : SectionHeaderOf(c.section);
    copy_.Patch(base + c.at, c.width, c.value);
    const bool version_lost = c.section != history;
    const bool history_lost = c.section != version;

    const ProcessResult usage = copy_.Run({"-x"});
    EXPECT_EQ(usage.term_signal, 0) << c.what;
    EXPECT_EQ(usage.exit_code, 0) << c.what;
    EXPECT_EQ(usage.err, "") << c.what;
    const std::vector<std::string> lines = Lines(usage.out);
    ASSERT_GE(lines.size(), 5u) << c.what;
    EXPECT_EQ(lines[1] == "kx-copy --  (), , ", version_lost) << c.what << ": " << lines[1];

    const ProcessResult history_run = copy_.Run({"-h"});
    EXPECT_EQ(history_run.term_signal, 0) << c.what;
    EXPECT_EQ(history_run.exit_code, 0) << c.what;
    EXPECT_EQ(AfterBanner(history_run.out) == "\r\n", history_lost) << c.what;
  }
}

}  // namespace
}  // namespace kx::testing
