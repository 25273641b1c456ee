// Fault tests: the built kx where memory is short. The sieve's N + 1 bytes are the one
// thing a run cannot do without: without them the fatal-error report comes,
// exact, after what standard output already had; with them the listing
// comes whole, whatever else is refused; and no limit kills the process.
#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "Process.h"
#include "SameBytes.h"
#include "ScratchCopy.h"

namespace kx::testing {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Skips a test that limits kx's address space where kx runs under qemu-user.
#define KX_SKIP_UNDER_QEMU()                                                        \
  do {                                                                              \
    if (!KxQemu().empty()) {                                                        \
      GTEST_SKIP() << "an address-space limit would apply to qemu, which maps the " \
                      "emulated machine's memory, not to kx";                       \
    }                                                                               \
  } while (false)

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

}  // namespace
}  // namespace kx::testing
