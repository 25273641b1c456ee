#include "main.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "CmdLine_Utilities.h"
#include "kx_config.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace kx {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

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

std::string Decimal(std::int64_t value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof(digits), value);
  return std::string(digits, result.ptr);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// Both switch spellings: "-v"/"/v" first, then "--version".
bool HasSwitch(const std::string& short_name, const std::string& long_name) {
  return FindSwitch(short_name, ShortSwitchChars, false, false) > 0 ||
         FindSwitch(long_name, LongSwitchChars, false, true) > 0;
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
  OutLine("Usage: " + module_name + " [N] {-q|--quiet} | {-v|--version} | {-h|--history}");
  OutLine();
  OutLine(" e.g.: " + module_name + " 1000");
  OutLine();
  const std::string max_limit = FormatNumber(0, static_cast<long double>(MaxLimit));
  OutLine("  N                  A number between 2 (min) and " + max_limit + " (max).");
  OutLine("  -q, /q, --quiet    Quiet: no additional output.");
  OutLine("  -v, /v, --version  Display version number only.");
  OutLine("  -h, /h, --history  Display program/ version history.");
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

void RunComputation(std::int32_t n, bool quiet) {
  if (!quiet) {
    Out("Calculating kx(" + Decimal(n) + "). Please wait ..");
  }
  TSieveResultArray sieve;
  const std::int32_t prime_count = RunSieve(n, sieve);
  if (!quiet) {
    OutLine(" done.");
    OutLine();
  }
  std::int32_t largest = n;
  while (largest > 1 && sieve[static_cast<std::size_t>(largest)] == 0) {
    --largest;
  }
  const std::int32_t field_width = NumberOfDigits(static_cast<long double>(largest));
  if (!quiet) {
    OutLine(Decimal(prime_count) + (prime_count > 1 ? " primes were found!" : " prime was found!"));
    OutLine();
  }
  WriteListing(Sys().StdOut(), sieve, n, prime_count, field_width);
}

void MainBlock() {
  const std::string module_name = GetModuleName();

  TSwitchCheckResult short_result;
  TSwitchCheckResult long_result;
  CheckSwitches({"v", "h", "q"}, ShortSwitchChars, {false, false, false}, false, short_result);
  CheckSwitches({"version", "history", "quiet"}, LongSwitchChars, {false, false, false}, true,
                long_result);
  const std::int32_t unknown_index = FirstUnknownSwitch(long_result, short_result);

  WriteBanner(module_name, unknown_index);

  const bool single = Sys().ParamCount() == 1;
  if (unknown_index == 0 && single && HasSwitch("v", "version")) {
    RunVersionMode();
    return;
  }
  if (unknown_index == 0 && single && HasSwitch("h", "history")) {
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
      const int digit = HexDigit(c);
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
  Quiet = count == 2 && HasSwitch("q", "quiet");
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

namespace {

// Four-digit groups "0000" to "9999", so a number becomes text without a
// division per digit.
struct DigitGroups {
  char text[10000][4];
  constexpr DigitGroups() : text() {
    for (int i = 0; i < 10000; ++i) {
      text[i][0] = static_cast<char>('0' + i / 1000);
      text[i][1] = static_cast<char>('0' + i / 100 % 10);
      text[i][2] = static_cast<char>('0' + i / 10 % 10);
      text[i][3] = static_cast<char>('0' + i % 10);
    }
  }
};
constexpr DigitGroups kDigitGroups;

// Writes k right-aligned in `width` characters at `at`; returns the end.
char* PutField(char* at, std::size_t k, std::size_t width) {
  char digits[16];
  const auto converted = std::to_chars(digits, digits + sizeof(digits), k);
  const auto length = static_cast<std::size_t>(converted.ptr - digits);
  if (length < width) {
    std::memset(at, ' ', width - length);
    at += width - length;
  }
  std::memcpy(at, digits, length);
  return at + length;
}

// Bit i of the result is set when s[i] is not 0, for i in 0..63. Entries hold
// 0 or 1.
inline std::uint64_t MarkedMask64(const std::uint8_t* s) {
#if defined(__SSE2__) || defined(_M_X64)
  // Shifting each byte's low bit to its top bit lets movemask collect it.
  const auto bits = [s](std::size_t at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at));
    return static_cast<std::uint64_t>(
        static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_slli_epi16(v, 7))));
  };
  return bits(0) | bits(16) << 16 | bits(32) << 32 | bits(48) << 48;
#else
  std::uint64_t mask = 0;
  for (std::size_t i = 0; i < 64; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s + i, 8);
    // Gathers the low bit of each byte into one byte, first entry lowest.
    mask |= ((word * 0x0102040810204080u) >> 56) << i;
  }
  return mask;
#endif
}

// Forms listing text: each number with ", " and a line end after every full
// line. Numbers from 10000 up are a run of leading characters (blanks and the
// digits above the last four), the same for 10000 numbers in a row, and a
// four-digit group; the lead is kept in a 16-byte template with ", " behind
// the group, so a field is two stores. Writes up to 16 bytes past a field.
class ListingFormatter {
 public:
  ListingFormatter(std::size_t width, std::size_t per_line, std::size_t column)
      : width_(width),
        per_line_(per_line),
        group_at_(width >= 4 ? width - 4 : 0),
        column_(column) {}

  // Forms the marked entries of [from, to) at `at`; returns the end.
  char* Format(const std::uint8_t* s, std::size_t from, std::size_t to, char* at) {
    // The state lives in locals while the text is formed: every store through
    // `at` could otherwise alias the members and force them to be reloaded.
    const std::size_t width = width_;
    const std::size_t per_line = per_line_;
    const std::size_t group_at = group_at_;
    std::size_t column = column_;
    std::size_t lead_base = lead_base_;
    std::size_t lead_end = lead_end_;
    std::uint64_t lead[2];
    std::memcpy(lead, lead_, sizeof(lead));

    const auto field = [&](std::size_t k) {
      if (k >= lead_end) {
        if (k < 10000 || width < 5) {
          at = PutField(at, k, width);
          *at++ = ',';
          *at++ = ' ';
          if (++column == per_line) {
            column = 0;
            *at++ = '\r';
            *at++ = '\n';
          }
          return;
        }
        lead_base = k / 10000 * 10000;
        lead_end = lead_base + 10000;
        char text[16];
        std::memset(text, ' ', sizeof(text));
        PutField(text, k / 10000, group_at);
        text[width] = ',';
        text[width + 1] = ' ';
        std::memcpy(lead, text, sizeof(lead));
      }
      std::memcpy(at, lead, sizeof(lead));
      std::memcpy(at + group_at, kDigitGroups.text[k - lead_base], 4);
      at += width + 2;
      if (++column == per_line) {
        column = 0;
        *at++ = '\r';
        *at++ = '\n';
      }
    };

    std::size_t k = from;
    for (; k + 64 <= to; k += 64) {
      std::uint64_t mask = MarkedMask64(s + k);
      while (mask != 0) {
        field(k + static_cast<std::size_t>(std::countr_zero(mask)));
        mask &= mask - 1;
      }
    }
    for (; k < to; ++k) {
      if (s[k] != 0) {
        field(k);
      }
    }

    column_ = column;
    lead_base_ = lead_base;
    lead_end_ = lead_end;
    std::memcpy(lead_, lead, sizeof(lead));
    return at;
  }

 private:
  std::size_t width_;
  std::size_t per_line_;
  std::size_t group_at_;
  std::size_t column_;  // numbers already on the current line
  char lead_[16] = {};
  std::size_t lead_base_ = 0;
  std::size_t lead_end_ = 0;  // the lead holds for k < lead_end_
};

// Writes the last number with "." and the closing line end at `at`.
char* FormatLast(char* at, std::size_t last, std::size_t width) {
  at = PutField(at, last, width);
  *at++ = '.';
  *at++ = '\r';
  *at++ = '\n';
  return at;
}

// Redirected output is formed in one buffer and handed over in large pieces.
constexpr std::size_t kListingChunk = std::size_t{1} << 20;
// Entries scanned between two looks at the buffer, and the room they can
// take at most: every entry marked, each a field of up to 9 characters with
// its separator and a line end, plus the slack of the 16-byte stores.
constexpr std::size_t kStride = 1024;
constexpr std::size_t kStrideRoom = kStride * 16 + 64;

// The redirected listing on one thread.
void WriteListingAtOnce(OutputChannel& out, const std::uint8_t* s, std::size_t last,
                        std::size_t width, std::size_t per_line) {
  // Never more than the listing can take, and left uninitialised, so a short
  // listing touches few pages.
  const std::size_t size = std::min(kListingChunk, (last + 2) * (width + 4) + kStrideRoom);
  const std::unique_ptr<char[]> chunk(new char[size]);
  char* const begin = chunk.get();
  char* const flush_at = begin + size - kStrideRoom;
  char* at = begin;
  ListingFormatter formatter(width, per_line, 0);
  for (std::size_t from = 1; from < last; from += kStride) {
    at = formatter.Format(s, from, std::min(last, from + kStride), at);
    if (at >= flush_at) {
      out.Write(std::string_view(begin, static_cast<std::size_t>(at - begin)));
      at = begin;
    }
  }
  at = FormatLast(at, last, width);
  out.Write(std::string_view(begin, static_cast<std::size_t>(at - begin)));
  out.Flush();
}

// The redirected listing on two threads. The range is cut into segments of
// whole counted blocks, formed in a ring of buffers and written in order by
// this thread. Whichever thread is free forms the next segment, so when
// writing is cheap both form about half, and when writing is dear (a file
// that must take the bytes) the helper forms most while this thread writes.
// The per-block counts give the column each segment starts in and the exact
// room its text takes. Returns false, having written nothing, when no helper
// thread can be had.
bool WriteListingInTwo(OutputChannel& out, const std::uint8_t* s, std::size_t last,
                       std::size_t width, std::size_t per_line,
                       const std::vector<std::uint32_t>& block_counts, std::size_t block) {
  constexpr std::size_t kBlocksPerSegment = 4;
  constexpr std::size_t kBuffers = 4;
  const std::size_t span = block * kBlocksPerSegment;
  const std::size_t segments = (last + span - 1) / span;
  std::vector<std::size_t> first_column(segments);
  std::size_t room = 0;
  std::size_t marked = 0;
  for (std::size_t j = 0; j < segments; ++j) {
    first_column[j] = marked % per_line;
    std::size_t in_segment = 0;
    for (std::size_t b = j * kBlocksPerSegment;
         b < std::min(block_counts.size(), (j + 1) * kBlocksPerSegment); ++b) {
      in_segment += block_counts[b];
    }
    marked += in_segment;
    room = std::max(room, in_segment * (width + 2) + (in_segment / per_line + 1) * 2 + 64);
  }

  std::unique_ptr<char[]> buffers[kBuffers];
  for (auto& buffer : buffers) {
    buffer.reset(new char[room]);
  }
  constexpr std::size_t kNone = ~std::size_t{0};
  std::mutex lock;
  std::condition_variable changed;
  std::size_t claimed = 0;  // segments a thread has taken to form
  std::size_t written = 0;  // segments written out, in order
  std::size_t formed[kBuffers] = {kNone, kNone, kNone, kNone};  // segment in each buffer
  std::size_t sizes[kBuffers] = {};

  // A segment's buffer is free once the segment kBuffers before it is written.
  const auto can_claim = [&] { return claimed < segments && claimed < written + kBuffers; };
  // Forms segment j (claimed under the lock) with the lock released.
  const auto form = [&](std::unique_lock<std::mutex>& guard, std::size_t j) {
    guard.unlock();
    char* const begin = buffers[j % kBuffers].get();
    ListingFormatter formatter(width, per_line, first_column[j]);
    char* const end = formatter.Format(s, std::max<std::size_t>(1, j * span),
                                       std::min(last, (j + 1) * span), begin);
    guard.lock();
    sizes[j % kBuffers] = static_cast<std::size_t>(end - begin);
    formed[j % kBuffers] = j;
    changed.notify_all();
  };

  std::thread helper;
  try {
    helper = std::thread([&] {
      std::unique_lock<std::mutex> guard(lock);
      for (;;) {
        changed.wait(guard, [&] { return can_claim() || claimed >= segments; });
        if (claimed >= segments) {
          return;
        }
        form(guard, claimed++);
      }
    });
  } catch (const std::system_error&) {
    return false;
  }

  {
    std::unique_lock<std::mutex> guard(lock);
    while (written < segments) {
      const std::size_t slot = written % kBuffers;
      if (formed[slot] == written) {
        guard.unlock();
        out.Write(std::string_view(buffers[slot].get(), sizes[slot]));
        guard.lock();
        formed[slot] = kNone;
        ++written;
        changed.notify_all();
      } else if (can_claim()) {
        form(guard, claimed++);
      } else {
        changed.wait(guard);
      }
    }
  }
  helper.join();
  char tail[32];
  out.Write(std::string_view(tail, static_cast<std::size_t>(FormatLast(tail, last, width) - tail)));
  out.Flush();
  return true;
}

// The console listing: each number goes out and is flushed as it is formed.
void WriteListingPieceByPiece(OutputChannel& out, const std::uint8_t* s, std::size_t n,
                              std::int32_t prime_count, std::size_t width, std::size_t per_line) {
  std::size_t list_index = 1;
  char piece[32];
  for (std::size_t k = 1; k <= n; ++k) {
    if (s[k] == 0) {
      continue;
    }
    char* at = PutField(piece, k, width);
    *at++ = prime_count > 1 ? ',' : '.';
    if (prime_count > 1) {
      *at++ = ' ';
    }
    out.Write(std::string_view(piece, static_cast<std::size_t>(at - piece)));
    out.Flush();
    if (prime_count > 1 && list_index % per_line == 0) {
      out.Write(kLineEnd);
      out.Flush();
    }
    --prime_count;
    ++list_index;
  }
  out.Write(kLineEnd);
  out.Flush();
}

}  // namespace

void WriteListing(OutputChannel& out, const TSieveResultArray& sieve, std::int32_t n,
                  std::int32_t prime_count, std::int32_t field_width) {
  const auto per_line = static_cast<std::size_t>(ConsoleWidth / (field_width + 2));
  const auto width = static_cast<std::size_t>(field_width);
  const std::uint8_t* s = sieve.Data();
  if (out.IsConsole()) {
    WriteListingPieceByPiece(out, s, static_cast<std::size_t>(n), prime_count, width, per_line);
    return;
  }
  std::size_t last = static_cast<std::size_t>(n);
  while (last > 1 && s[last] == 0) {
    --last;
  }
  // A second thread pays off for long listings, and only when the process
  // really has a second processor; the sieve left the counts it needs.
  constexpr std::size_t kThreadedListingMinimum = std::size_t{1} << 22;
  if (last >= kThreadedListingMinimum && sieve.HasBlockCounts() && AvailableProcessors() >= 2 &&
      WriteListingInTwo(out, s, last, width, per_line, sieve.BlockCounts(),
                        TSieveResultArray::kCountBlock)) {
    return;
  }
  WriteListingAtOnce(out, s, last, width, per_line);
}

int RunProgram() {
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
