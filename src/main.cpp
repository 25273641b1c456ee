#include "main.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "BuildConfig.h"
#include "CmdLine_Utilities.h"
#include "Digits.h"
#include "Listing.h"
#include "ListingPipeline.h"
#include "ProcessorFeatures.h"
#include "Sieve.h"

namespace kx {
namespace {

// The switches, each by its short name ("-v" or "/v") and its long name
// ("--version"), with the line that explains it in the usage text.
struct SwitchName {
  const char* short_name;
  const char* long_name;
  const char* help;
};
constexpr SwitchName kVersionSwitch{"v", "version", "Display version number only."};
constexpr SwitchName kHistorySwitch{"h", "history", "Display program/ version history."};
constexpr SwitchName kQuietSwitch{"q", "quiet", "Quiet: no additional output."};
// The order the switch checks list them in, and the usage text's order.
constexpr SwitchName kCheckedSwitches[] = {kVersionSwitch, kHistorySwitch, kQuietSwitch};
constexpr SwitchName kUsageSwitches[] = {kQuietSwitch, kVersionSwitch, kHistorySwitch};

// Writes one line (or piece) to standard output and asks for it to be shown.
void Out(std::string_view text) {
  OutputChannel& out = Sys().StdOut();
  out.Write(text);
  out.Flush();
}

void OutLine(std::string_view text = {}) {
  OutputChannel& out = Sys().StdOut();
  out.Write(text);
  out.Write(kLineEnd);
  out.Flush();
}

// Both spellings of a switch: "-v"/"/v" first, then "--version".
bool HasSwitch(const SwitchName& name) {
  return FindSwitch(name.short_name, ShortSwitchChars, false, false) > 0 ||
         FindSwitch(name.long_name, LongSwitchChars, false, true) > 0;
}

// The five banner lines. The sources are read in the order their values
// appear, each into its own local, so the order does not hang on how the
// compiler evaluates a concatenation.
void WriteBanner(const std::string& module_name, std::int32_t unknown_index) {
  const std::string indent(module_name.size(), ' ');
  const std::string version = GetVersionInfo();
  const std::string wersion = GetWersionInfo();
  const std::string release = GetReleaseInfo();
  const std::string date_time = GetDateTimeInfo();
  const std::string copyright = GetCopyrightInfo();
  const std::string os = GetWin32Version().Text;
  const int param_count = Sys().ParamCount();
  OutLine();
  OutLine(module_name + " -- " + version + " (" + wersion + ")" + ", " + release + ", " +
          date_time);
  OutLine(indent + " -- " + copyright);
  OutLine(indent + " -- " + "(dbg) OS: " + os + "; CmdLineCnt: " + Decimal(param_count) +
          "; CmdLineErg: " + Decimal(unknown_index));
  OutLine();
}

void RunVersionMode() {
  if (Sys().LocalDayOfWeek() == 0) {
    OutLine("# Debuggers don't remove bugs;");
    OutLine("# they only show them in slow motion.");
  } else {
    OutLine("Exiting.");
  }
}

void RunHistoryMode() {
  OutLine(GetHistoryInfo());
}

void RunUsageMode(const std::string& module_name, std::int32_t unknown_index) {
  if (unknown_index != 0) {
    OutLine("Sorry! Unknown switch: '" + Sys().ParamStr(unknown_index) + "'.");
    OutLine();
  }
  std::string usage = "Usage: " + module_name + " [N]";
  for (const SwitchName& name : kUsageSwitches) {
    usage += std::string(&name == kUsageSwitches ? " " : " | ") + "{-" + name.short_name + "|--" +
             name.long_name + "}";
  }
  OutLine(usage);
  OutLine();
  OutLine(" e.g.: " + module_name + " 1000");
  OutLine();
  const std::string max_limit = FormatNumber(0, static_cast<long double>(MaxLimit));
  OutLine("  N                  A number between 2 (min) and " + max_limit + " (max).");
  // The names in a column 21 characters wide, the explanation after it.
  for (const SwitchName& name : kUsageSwitches) {
    std::string names =
        std::string("  -") + name.short_name + ", /" + name.short_name + ", --" + name.long_name;
    names.resize(std::max<std::size_t>(names.size() + 1, 21), ' ');
    OutLine(names + name.help);
  }
  OutLine();
  OutLine(
      "Hint(s): Parameters enclosed in '[]' are mandatory; parameters enclosed in '{}' are "
      "optional; parameters seperated by '|' exclude each other; '<..>' within a parameter "
      "means that *you* have to supply additional information.");
  OutLine();
  const std::string version = GetVersionInfo();
  const std::string wersion = GetWersionInfo();
  OutLine(std::string("Bug report: Pls. report all bug(s) and/ or wishes, suggestions etc. to <") +
          config::kBugReportAddress + ">, including the module name (which is: '" + module_name +
          "') and module version (which is: '" + version + "' ['" + wersion + "']" +
          "). Thank you.");
}

// The shape of a listing whose largest number is `largest`.
ListingShape ShapeFor(std::int32_t largest) {
  const std::int32_t field_width = NumberOfDigits(static_cast<long double>(largest));
  return {static_cast<std::size_t>(field_width),
          static_cast<std::size_t>(ConsoleWidth / (field_width + 2))};
}

// Ends the progress line and writes the count of primes between empty lines.
// Written in pieces: once the sieve holds its memory, nothing before the
// listing should need more from the heap.
void WriteDoneAndCount(OutputChannel& out, std::int32_t prime_count) {
  OutLine(" done.");
  OutLine();
  out.Write(Decimal(prime_count));
  OutLine(prime_count > 1 ? " primes were found!" : " prime was found!");
  OutLine();
}

// A file or a pipe gets the listing straight from the wheel sieve, a few
// segments at a time, sieved, formed and written side by side; the count,
// when it is shown, comes from the same sieve, counting only. The N + 1 bytes of
// the array are asked for all the same, where a console run asks for them,
// so that a limit or a machine without them meets the same fatal report at
// the same point. Nothing ever writes them, so the system gives them no
// page: they cost neither page faults nor resident memory.
void RunRedirectedComputation(OutputChannel& out, std::int32_t n, bool quiet) {
  // What the listing cannot do without, the sieve's tables and this
  // thread's working memory, is had before the array: without it the run
  // ends in the same report, before the N + 1 bytes are asked for.
  SievedListing listing(static_cast<std::size_t>(n));
  TSieveResultArray sieve;
  PrepareSieve(n, sieve);
  // Once the N + 1 bytes are had, the listing follows, however little memory
  // is left. All that is still asked for is optional: further threads and
  // their working memory (without them the threads already there do their
  // work), the threaded listing's rings and chunks (without them it lists on
  // one thread), the one thread's chunk (a small one on the stack instead) and
  // standard output's large buffer (its small one instead). Each way writes
  // the same bytes, so none of these can turn the run into the report.
  const int threads = SieveThreadsFor(static_cast<std::size_t>(n) + 1, AvailableProcessors());
  if (!quiet) {
    WriteDoneAndCount(out, static_cast<std::int32_t>(listing.Count(threads)));
  }
  listing.Write(out, ShapeFor(static_cast<std::int32_t>(listing.Last())),
                SievedListing::ThreadsFor(threads, out.Discards()));
}

void RunComputation(std::int32_t n, bool quiet) {
  if (!quiet) {
    Out("Calculating kx(" + Decimal(n) + "). Please wait ..");
  }
  OutputChannel& out = Sys().StdOut();
  if (!out.IsConsole()) {
    RunRedirectedComputation(out, n, quiet);
    return;
  }
  TSieveResultArray sieve;
  const std::int32_t prime_count = RunSieve(n, sieve);
  if (!quiet) {
    WriteDoneAndCount(out, prime_count);
  }
  WriteListing(out, sieve, n, prime_count, LargestMarked(sieve, n));
}

void MainBlock() {
  const std::string module_name = GetModuleName();

  TSwitchCheckResult short_result;
  TSwitchCheckResult long_result;
  std::vector<std::string> short_names;
  std::vector<std::string> long_names;
  for (const SwitchName& name : kCheckedSwitches) {
    short_names.emplace_back(name.short_name);
    long_names.emplace_back(name.long_name);
  }
  const std::vector<bool> exact(short_names.size(), false);
  CheckSwitches(short_names, ShortSwitchChars, exact, false, short_result);
  CheckSwitches(long_names, LongSwitchChars, exact, true, long_result);
  const std::int32_t unknown_index = FirstUnknownSwitch(long_result, short_result);

  WriteBanner(module_name, unknown_index);

  const bool single = Sys().ParamCount() == 1;
  if (unknown_index == 0 && single && HasSwitch(kVersionSwitch)) {
    RunVersionMode();
    return;
  }
  if (unknown_index == 0 && single && HasSwitch(kHistorySwitch)) {
    RunHistoryMode();
    return;
  }
  std::int32_t n = -1;
  bool quiet = false;
  if (unknown_index == 0 && ReadArguments(n, quiet) && n >= MinLimit && n <= MaxLimit) {
    RunComputation(n, quiet);
    return;
  }
  RunUsageMode(module_name, unknown_index);
}

void WriteFatalErrorReport(std::string_view message) {
  TextChannel& err = StdErr();
  err.WriteLine("    __       _        _");
  err.WriteLine("   / _| __ _| |_ __ _| |   ___ _ __ _ __ ___  _ __");
  err.WriteLine("  | |_ / _` | __/ _` | |  / _ \\ `__| `__/ _ \\| `__|");
  err.WriteLine("  |  _| (_| | || (_| | | |  __/ |  | | | (_) | |");
  err.WriteLine("  |_|  \\__,_|\\__\\__,_|_|  \\___|_|  |_|  \\___/|_|");
  err.WriteLine(" ===================================================");
  err.WriteLine(" A fatal error has occured! The application would be");
  err.WriteLine("   in an inconsistent state and will be stopped ..");
  err.WriteLine(" ===================================================");
  err.WriteLine();
  err.Write(" Fatal: Exception: '");
  err.Write(message);
  err.Write("'; pls. contact the programmer: <");
  err.Write(config::kBugReportAddress);
  err.WriteLine(">.");
}

}  // namespace

bool ReadInteger(std::string_view text, std::int32_t& value) {
  std::size_t pos = 0;
  while (pos < text.size() && text[pos] == ' ') {
    ++pos;
  }
  std::string_view rest = text.substr(pos);
  if (rest.empty()) {
    return false;
  }

  std::size_t prefix = 0;
  if (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X') {
    prefix = 1;
  } else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
    prefix = 2;
  }
  if (prefix > 0) {
    std::string_view digits = rest.substr(prefix);
    if (digits.empty()) {
      return false;
    }
    std::uint32_t bits = 0;
    for (const char c : digits) {
      const int digit = HexDigitValue(c);
      if (digit < 0 || bits > 0x0FFFFFFFu) {
        return false;
      }
      bits = bits * 16u + static_cast<std::uint32_t>(digit);
    }
    value = static_cast<std::int32_t>(bits);
    return true;
  }

  bool negative = false;
  if (rest[0] == '+' || rest[0] == '-') {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  if (rest.empty()) {
    return false;
  }
  const std::int64_t limit = negative ? std::int64_t{2147483648} : std::int64_t{2147483647};
  std::int64_t magnitude = 0;
  for (const char c : rest) {
    if (c < '0' || c > '9') {
      return false;
    }
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > limit) {
      return false;
    }
  }
  value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
  return true;
}

bool ReadArguments(std::int32_t& N, bool& Quiet) {
  Platform& sys = Sys();
  const int count = sys.ParamCount();
  N = -1;
  if (count >= 1) {
    std::int32_t value = 0;
    if (ReadInteger(sys.ParamStr(1), value)) {
      N = value;
    }
  }
  Quiet = count == 2 && HasSwitch(kQuietSwitch);
  return N >= 0 && (count == 1 || Quiet);
}

std::int32_t NumberOfDigits(long double x) {
  // Powers of ten are exact in long double far beyond 2^31, so the bound
  // never drifts from the true power.
  std::int32_t digits = 1;
  long double bound = 10.0L;
  while (x >= bound) {
    ++digits;
    bound *= 10.0L;
  }
  return digits;
}

std::int32_t LargestMarked(const TSieveResultArray& sieve, std::int32_t n) {
  std::int32_t largest = n;
  while (largest > 1 && sieve[static_cast<std::size_t>(largest)] == 0) {
    --largest;
  }
  return largest;
}

void WriteListing(OutputChannel& out, const TSieveResultArray& sieve, std::int32_t n,
                  std::int32_t prime_count, std::int32_t largest) {
  WriteListingPieceByPiece(out, sieve.Data(), static_cast<std::size_t>(n), prime_count,
                           ShapeFor(largest));
}

void KeepToProcessorClass() {
  cpu::CapFeatures(cpu::ClassCap(Sys().ProcessorClass()));
}

int RunProgram() {
  // Before anything that sieves or lists chooses a variant.
  KeepToProcessorClass();
  MiscUtilitiesStartup();
  int exit_code = 0;
  try {
    try {
      MainBlock();
    } catch (const std::bad_alloc&) {
      throw EOutOfMemory();
    }
  } catch (const std::exception& e) {
    WriteFatalErrorReport(e.what());
    exit_code = 1;
  }
  MiscUtilitiesShutdown();
  return exit_code;
}

}  // namespace kx
