#include "Misc_Utilities.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace kx {

// ---------------------------------------------------------------- sieve ----

TSieveResultArray::~TSieveResultArray() {
  FreePages(data_, length_);
}

void TSieveResultArray::SetLength(std::size_t length) {
  if (length == length_) {
    return;
  }
  auto* fresh = static_cast<std::uint8_t*>(AllocateZeroedPages(length));
  if (fresh == nullptr) {
    throw EOutOfMemory();
  }
  if (data_ != nullptr) {
    std::memcpy(fresh, data_, std::min(length, length_));
    FreePages(data_, length_);
  }
  data_ = fresh;
  length_ = length;
  block_counts_.clear();
}

namespace {

// The array is filled block by block so that each block stays in cache while
// every sieving prime crosses out its multiples in it.
constexpr std::size_t kSieveBlock = TSieveResultArray::kCountBlock;
// Primes from this one up have fewer than about forty multiples in a block;
// they cross out per span of eight blocks, which still fits the second-level
// cache.
constexpr std::uint32_t kSpanPrimeMinimum = 1024;
constexpr std::size_t kSieveSpan = kSieveBlock * 8;

// Multiples of 2, 3, 5, 7, 11 and 13 repeat with this period, so they are
// never crossed out one by one: each block starts as a copy of the pattern.
constexpr std::size_t kPatternPeriod = std::size_t{2} * 3 * 5 * 7 * 11 * 13;
constexpr std::uint32_t kLargestPatternPrime = 13;

// Below this limit one thread finishes before a second would have started.
constexpr std::size_t kThreadedSieveMinimum = std::size_t{1} << 22;
// What a thread takes at a time: one huge page of entries.
constexpr std::size_t kThreadedSieveRun = kSieveSpan * 2;

// Entry k (0 <= k < period + block) is 1 when k has no factor 2..13, so a
// block starting anywhere is one copy from offset start % period. Small
// limits need no more than their own length beyond the period.
std::vector<std::uint8_t> MakePattern(std::size_t length) {
  // A block at `lo` reads from lo % period up to its end, which never passes
  // `length`, so a short array needs no more pattern than itself.
  std::vector<std::uint8_t> pattern(
      std::min(kPatternPeriod + std::min(length, kSieveBlock), length), 1);
  for (const std::size_t p : {2u, 3u, 5u, 7u, 11u, 13u}) {
    for (std::size_t k = 0; k < pattern.size(); k += p) {
      pattern[k] = 0;
    }
  }
  return pattern;
}

// The odd primes above the pattern's that are needed to sieve up to `limit`.
std::vector<std::uint32_t> SievingPrimes(std::size_t limit) {
  std::size_t root = 1;
  while ((root + 1) * (root + 1) <= limit) {
    ++root;
  }
  std::vector<std::uint8_t> composite(root + 1, 0);
  std::vector<std::uint32_t> primes;
  for (std::size_t i = 3; i <= root; i += 2) {
    if (composite[i] != 0) {
      continue;
    }
    if (i > kLargestPatternPrime) {
      primes.push_back(static_cast<std::uint32_t>(i));
    }
    for (std::size_t k = i * i; k <= root; k += 2 * i) {
      composite[k] = 1;
    }
  }
  return primes;
}

// Sum of `size` bytes that each hold 0 or 1.
std::size_t CountOnes(const std::uint8_t* bytes, std::size_t size) {
  std::size_t total = 0;
  std::size_t i = 0;
#if defined(__SSE2__) || defined(_M_X64)
  // psadbw adds eight bytes into one 64-bit lane; the lanes cannot overflow.
  // The portable loop below does the same where SSE2 is missing.
  __m128i sums = _mm_setzero_si128();
  const __m128i zero = _mm_setzero_si128();
  for (; i + 64 <= size; i += 64) {
    const auto* at = reinterpret_cast<const __m128i*>(bytes + i);
    const __m128i low = _mm_add_epi8(_mm_loadu_si128(at), _mm_loadu_si128(at + 1));
    const __m128i high = _mm_add_epi8(_mm_loadu_si128(at + 2), _mm_loadu_si128(at + 3));
    const __m128i quads = _mm_add_epi8(low, high);
    sums = _mm_add_epi64(sums, _mm_sad_epu8(quads, zero));
  }
  std::uint64_t halves[2];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(halves), sums);
  total += static_cast<std::size_t>(halves[0] + halves[1]);
#endif
  while (i + 8 <= size) {
    // 8-byte words summed lane by lane; a lane holds at most 255 before it
    // could overflow, so fold the lanes every 255 words.
    std::uint64_t lanes = 0;
    const std::size_t stop = std::min(size - size % 8, i + std::size_t{8} * 255);
    for (; i < stop; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes + i, 8);
      lanes += word;
    }
    // Pairs of byte lanes into 16-bit lanes, then all four at once.
    const std::uint64_t pairs =
        (lanes & 0x00FF00FF00FF00FFu) + ((lanes >> 8) & 0x00FF00FF00FF00FFu);
    total += static_cast<std::size_t>((pairs * 0x0001000100010001u) >> 48);
  }
  for (; i < size; ++i) {
    total += bytes[i];
  }
  return total;
}

// The pattern has already cleared every multiple of 2, 3 and 5, so a sieving
// prime p crosses out p * m only for m in these residues modulo 30 (m prime
// to 30): eight stores per 30 p instead of fifteen.
constexpr std::uint32_t kWheelResidue[8] = {1, 7, 11, 13, 17, 19, 23, 29};
// From residue i to the next one.
constexpr std::uint32_t kWheelGap[8] = {6, 4, 2, 4, 2, 4, 6, 2};

// Where a sieving prime crosses out next: entry `at` = p * m, and m has
// residue kWheelResidue[wheel] modulo 30.
struct Crossing {
  std::size_t at;
  std::uint32_t wheel;
};

// The first p * m at or above `from` (and never below p * p) with m prime to
// 30.
Crossing FirstCrossing(std::size_t p, std::size_t from) {
  std::size_t m = std::max(p, (from + p - 1) / p);
  for (;;) {
    for (std::uint32_t i = 0; i < 8; ++i) {
      if (m % 30 == kWheelResidue[i]) {
        return {p * m, i};
      }
    }
    ++m;
  }
}

// Crosses out p's multiples in [.., hi) from `c` on; leaves `c` at the first
// one at or past hi.
inline void CrossOut(std::uint8_t* s, std::size_t p, std::size_t hi, Crossing& c) {
  std::size_t k = c.at;
  std::uint32_t w = c.wheel;
  // Up to the start of a whole turn of the wheel ...
  while (w != 0 && k < hi) {
    s[k] = 0;
    k += kWheelGap[w] * p;
    w = (w + 1) & 7;
  }
  // ... whole turns of eight stores ...
  if (w == 0) {
    for (; k + 28 * p < hi; k += 30 * p) {
      s[k] = 0;
      s[k + 6 * p] = 0;
      s[k + 10 * p] = 0;
      s[k + 12 * p] = 0;
      s[k + 16 * p] = 0;
      s[k + 18 * p] = 0;
      s[k + 22 * p] = 0;
      s[k + 28 * p] = 0;
    }
    // ... and what is left of the block.
    while (k < hi) {
      s[k] = 0;
      k += kWheelGap[w] * p;
      w = (w + 1) & 7;
    }
  }
  c = {k, w};
}

// Crosses out, in [lo, hi), the multiples of primes[first..last) that fall
// there; primes are ascending, so the first whose square lies past hi ends it.
void CrossOutAll(std::uint8_t* s, std::size_t hi, const std::vector<std::uint32_t>& primes,
                 std::size_t first, std::size_t last, std::vector<Crossing>& next) {
  for (std::size_t i = first; i < last; ++i) {
    const std::size_t p = primes[i];
    if (next[i].at >= hi) {
      if (p * p >= hi) {
        break;
      }
      continue;
    }
    CrossOut(s, p, hi, next[i]);
  }
}

// Sieves the entries [from, to) of s and returns how many primes they hold.
// `from` is a multiple of kSieveSpan. Small primes cross out block by block,
// while the block is in the nearest cache; primes with only a few multiples
// per block cross out once per span of blocks instead, which saves looking at
// each of them in every block.
std::size_t SieveRange(std::uint8_t* s, std::size_t from, std::size_t to,
                       const std::vector<std::uint8_t>& pattern,
                       const std::vector<std::uint32_t>& primes,
                       std::vector<std::uint32_t>& block_counts) {
  std::vector<Crossing> next(primes.size());
  for (std::size_t i = 0; i < primes.size(); ++i) {
    next[i] = FirstCrossing(primes[i], from);
  }
  const std::size_t small = static_cast<std::size_t>(
      std::lower_bound(primes.begin(), primes.end(), kSpanPrimeMinimum) - primes.begin());

  std::size_t count = 0;
  for (std::size_t span = from; span < to; span += kSieveSpan) {
    const std::size_t span_end = std::min(to, span + kSieveSpan);
    for (std::size_t lo = span; lo < span_end; lo += kSieveBlock) {
      const std::size_t hi = std::min(span_end, lo + kSieveBlock);
      std::memcpy(s + lo, pattern.data() + lo % kPatternPeriod, hi - lo);
      if (lo == 0) {
        // The pattern knows 0, 1 and its own primes only as multiples.
        s[0] = 0;
        s[1] = 0;
        for (const std::size_t p : {2u, 3u, 5u, 7u, 11u, 13u}) {
          if (p < hi) {
            s[p] = 1;
          }
        }
      }
      CrossOutAll(s, hi, primes, 0, small, next);
    }
    CrossOutAll(s, span_end, primes, small, primes.size(), next);
    for (std::size_t lo = span; lo < span_end; lo += kSieveBlock) {
      const std::size_t in_block = CountOnes(s + lo, std::min(span_end, lo + kSieveBlock) - lo);
      block_counts[lo / kSieveBlock] = static_cast<std::uint32_t>(in_block);
      count += in_block;
    }
  }
  return count;
}

}  // namespace

std::int32_t RunSieve(std::int32_t n, TSieveResultArray& sieve) {
  const auto limit = static_cast<std::size_t>(n);
  sieve.SetLength(limit + 1);
  std::uint8_t* s = sieve.Data();
  const std::size_t length = limit + 1;

  const std::vector<std::uint8_t> pattern = MakePattern(length);
  const std::vector<std::uint32_t> primes = SievingPrimes(limit);
  std::vector<std::uint32_t>& counts = sieve.BlockCounts();
  counts.assign((length + kSieveBlock - 1) / kSieveBlock, 0);

  // On two processors both threads take runs of blocks in turn from the
  // bottom, so neither waits while the other still has a slow stretch (the
  // first touch of fresh memory costs more on some pages than on others).
  // On one processor a second thread would only add switching.
  std::size_t count = 0;
  if (length >= kThreadedSieveMinimum && AvailableProcessors() >= 2) {
    constexpr std::size_t kRun = kThreadedSieveRun;
    std::atomic<std::size_t> next_run{0};
    const auto sieve_runs = [&] {
      std::size_t found = 0;
      for (;;) {
        const std::size_t lo = next_run.fetch_add(kRun, std::memory_order_relaxed);
        if (lo >= length) {
          return found;
        }
        found += SieveRange(s, lo, std::min(length, lo + kRun), pattern, primes, counts);
      }
    };
    std::size_t theirs = 0;
    std::thread helper;
    try {
      helper = std::thread([&] { theirs = sieve_runs(); });
    } catch (const std::system_error&) {
      // No thread to be had: this one does every run itself.
    }
    count = sieve_runs();
    if (helper.joinable()) {
      helper.join();
    }
    count += theirs;
  } else {
    count = SieveRange(s, 0, length, pattern, primes, counts);
  }
  return static_cast<std::int32_t>(count);
}

// ---------------------------------------------------------- module name ----

std::string ExtractModuleName(std::string_view path, const PathRules& rules) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto byte = static_cast<unsigned char>(path[i]);
    if (rules.is_lead_byte != nullptr && rules.is_lead_byte(byte) && i + 1 < path.size()) {
      ++i;  // the trail byte belongs to this character
      continue;
    }
    if (rules.directory_separators.find(path[i]) != std::string_view::npos) {
      start = i + 1;
    }
  }
  return std::string(path.substr(start));
}

std::string GetModuleName() {
  Platform& sys = Sys();
  return ExtractModuleName(sys.ExecutablePath(), sys.GetPathRules());
}

// --------------------------------------------------------- text channel ----

void TextChannel::Open(OutputChannel* handle, bool write_through) {
  handle_ = handle;
  write_through_ = write_through;
  used_ = 0;
}

void TextChannel::Write(std::string_view text) {
  if (handle_ == nullptr) {
    return;
  }
  while (!text.empty()) {
    const std::size_t room = sizeof(buffer_) - used_;
    const std::size_t take = std::min(room, text.size());
    std::memcpy(buffer_ + used_, text.data(), take);
    used_ += take;
    text.remove_prefix(take);
    if (used_ == sizeof(buffer_)) {
      WriteOut();
    }
  }
}

void TextChannel::WriteLine(std::string_view text) {
  Write(text);
  Write("\r\n");
  if (write_through_) {
    WriteOut();
  }
}

void TextChannel::Close() {
  WriteOut();
  handle_ = nullptr;
}

void TextChannel::WriteOut() {
  if (handle_ != nullptr && used_ > 0) {
    handle_->Write(std::string_view(buffer_, used_));
    handle_->Drain();
  }
  used_ = 0;
}

// ------------------------------------------------------ version strings ----

std::string ByteToHex(std::uint8_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[value >> 4], kDigits[value & 0x0F]};
}

std::string WordToHex(std::uint16_t value) {
  return ByteToHex(static_cast<std::uint8_t>(value >> 8)) +
         ByteToHex(static_cast<std::uint8_t>(value & 0xFF));
}

std::string GetVersionInfoString(const std::string& file_name, const std::string& key) {
  std::string result;
  Platform& sys = Sys();
  if (!sys.FileExistsWithDosTime(file_name)) {
    return result;
  }
  const std::uint32_t size = sys.VersionInfoSize(file_name);
  if (size == 0) {
    return result;
  }
  // The buffer lives until this function returns, on every path; the
  // result is copied out of it first.
  const auto buffer = std::make_unique<char[]>(size);
  if (!sys.ReadVersionInfo(file_name, size, buffer.get())) {
    return result;
  }
  const std::string_view block(buffer.get(), size);
  std::string_view translation;
  if (!sys.QueryVersionValue(block, "\\VarFileInfo\\Translation", translation) ||
      translation.size() < 4) {
    return result;
  }
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(translation[i]); };
  const auto language = static_cast<std::uint16_t>(byte(0) | (byte(1) << 8));
  const auto code_page = static_cast<std::uint16_t>(byte(2) | (byte(3) << 8));
  const std::string path =
      "\\StringFileInfo\\" + WordToHex(language) + WordToHex(code_page) + "\\" + key;
  std::string_view value;
  if (!sys.QueryVersionValue(block, path, value)) {
    return result;
  }
  result.assign(value.substr(0, value.find('\0')));
  return result;
}

std::string GetVersionInfoOf(const std::string& file_name) {
  return GetVersionInfoString(file_name, "X_Version_Info");
}
std::string GetWersionInfoOf(const std::string& file_name) {
  return GetVersionInfoString(file_name, "X_Wersion_Info");
}
std::string GetReleaseInfoOf(const std::string& file_name) {
  return GetVersionInfoString(file_name, "X_Release_Info");
}
std::string GetDateTimeInfoOf(const std::string& file_name) {
  return GetVersionInfoString(file_name, "X_DateTime_Info");
}
std::string GetCopyrightInfoOf(const std::string& file_name) {
  return GetVersionInfoString(file_name, "X_Copyright_Info");
}

std::string GetVersionInfo() {
  return GetVersionInfoOf(Sys().ExecutablePath());
}
std::string GetWersionInfo() {
  return GetWersionInfoOf(Sys().ExecutablePath());
}
std::string GetReleaseInfo() {
  return GetReleaseInfoOf(Sys().ExecutablePath());
}
std::string GetDateTimeInfo() {
  return GetDateTimeInfoOf(Sys().ExecutablePath());
}
std::string GetCopyrightInfo() {
  return GetCopyrightInfoOf(Sys().ExecutablePath());
}

// ------------------------------------------------------- history text ----

std::optional<std::vector<char>> LoadResourceText(ModuleHandle module, const char* resource_name) {
  Platform& sys = Sys();
  const ResourceHandle entry = sys.FindRawResource(module, resource_name);
  if (entry == 0) {
    return std::nullopt;
  }
  const std::uint32_t size = sys.RawResourceSize(module, entry);
  if (size == 0) {
    return std::nullopt;
  }
  const LoadedResource loaded = sys.LoadRawResource(module, entry);
  if (loaded == 0) {
    return std::nullopt;
  }
  // Frees the loaded data on every way out, a failed allocation included.
  struct Release {
    Platform& sys;
    LoadedResource loaded;
    ~Release() { sys.FreeRawResource(loaded); }
  } release{sys, loaded};
  const char* data = sys.LockRawResource(loaded);
  if (data == nullptr) {
    return std::nullopt;
  }
  return std::vector<char>(data, data + size);
}

std::string GetHistoryInfo() {
  const auto text = LoadResourceText(0, "X_History_Info");
  if (!text) {
    return {};
  }
  const auto end = std::find(text->begin(), text->end(), '\0');
  return std::string(text->begin(), end);
}

// ------------------------------------------- operating-system description ----

namespace {
OsVersionRecord g_os_version;  // the start-up copy, service-pack text trimmed

std::string Decimal(std::int64_t value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof(digits), value);
  return std::string(digits, result.ptr);
}
}  // namespace

std::string TrimServicePack(std::string_view text) {
  const auto is_blank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
  while (!text.empty() && is_blank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && is_blank(text.back())) {
    text.remove_suffix(1);
  }
  return std::string(text);
}

TWin32VersionResult GetWin32VersionOf(const OsVersionRecord& record) {
  TWin32VersionResult result;
  const std::string fallback = "ID-" + Decimal(record.platform_id);
  switch (record.platform_id) {
    case 0:
      result.Name = "Win32s/Win3.x";
      break;
    case 1:
      if (record.minor == 0) {
        result.Name = "Win32/Win95";
      } else if (record.minor == 10) {
        result.Name = record.service_pack.empty() ? "Win32/Win98" : "Win32/Win98SE";
      } else if (record.minor == 90) {
        result.Name = "Win32/ME";
      } else {
        result.Name = fallback;
      }
      break;
    case 2:
      if (record.major == 4) {
        result.Name = "Win32/WinNT4";
      } else if (record.major == 5 && record.minor == 0) {
        result.Name = "Win32/Win2000";
      } else if (record.major == 5 && record.minor == 1) {
        result.Name = "Win32/WinXP";
      } else {
        result.Name = fallback;
      }
      break;
    default:
      result.Name = fallback;
      break;
  }
  result.ServicePack = record.service_pack.empty() ? "(n/a)" : record.service_pack;

  const auto build = static_cast<std::uint32_t>(record.build);
  std::string numbers;
  if (record.platform_id == 2 || record.platform_id == 1) {
    result.Major = static_cast<std::uint8_t>(record.major & 0xFF);
    result.Minor = static_cast<std::uint8_t>(record.minor & 0xFF);
    result.Build = static_cast<std::uint16_t>(build & 0xFFFF);
    std::string minor = Decimal(result.Minor);
    if (record.platform_id == 1) {
      // Windows 9x keeps the true version in the build number's top bytes.
      if ((build >> 24) != 0) {
        result.Major = static_cast<std::uint8_t>(build >> 24);
        result.Minor = static_cast<std::uint8_t>((build >> 16) & 0xFF);
      }
      minor = Decimal(result.Minor);
      if (minor.size() < 2) {
        minor.insert(0, 2 - minor.size(), '0');
      }
    }
    numbers = Decimal(result.Major) + "." + minor + "." + Decimal(result.Build);
  } else {
    numbers = Decimal(record.major) + "." + Decimal(record.minor) + "." + Decimal(record.build);
  }
  result.Text = result.Name + " (" + numbers + ") - " + result.ServicePack;
  return result;
}

TWin32VersionResult GetWin32Version() {
  return GetWin32VersionOf(g_os_version);
}

// --------------------------------------------------- number formatting ----

std::string FormatNumber(std::int32_t decimals, long double value) {
  const int places = (decimals >= 0 && decimals <= 18) ? decimals : 2;
  const bool negative = std::signbit(value);

  // 18 significant digits, rounded to nearest: d.ddddddddddddddddde±x.
  // std::to_chars ignores the locale, whose decimal point may be anything.
  char text[64];
  const auto converted =
      std::to_chars(text, text + sizeof(text), std::fabs(value), std::chars_format::scientific, 17);
  const std::string_view scientific(text, static_cast<std::size_t>(converted.ptr - text));
  const std::size_t exponent_at = scientific.find('e');
  if (converted.ec != std::errc() || !std::isfinite(value) ||
      exponent_at == std::string_view::npos) {
    return std::string(scientific);  // infinities and NaN: never passed by the program
  }
  std::string digits;
  for (const char c : scientific.substr(0, exponent_at)) {
    if (c >= '0' && c <= '9') {
      digits += c;
    }
  }
  int exponent = 0;
  std::from_chars(
      scientific.data() + exponent_at + 1 + (scientific[exponent_at + 1] == '+' ? 1 : 0),
      scientific.data() + scientific.size(), exponent);

  // Digit i of `digits` stands for 10^(exponent - i). Keep those down to
  // 10^-places; the first one dropped decides the rounding.
  const long long keep = static_cast<long long>(exponent) + places + 1;
  std::string kept;  // the magnitude times 10^places, as a decimal integer
  if (keep > 0) {
    const auto from_digits = std::min<std::size_t>(static_cast<std::size_t>(keep), digits.size());
    kept = digits.substr(0, from_digits);
    kept.append(static_cast<std::size_t>(keep) - from_digits, '0');
  }
  if (keep >= 0 && static_cast<std::size_t>(keep) < digits.size() &&
      digits[static_cast<std::size_t>(keep)] >= '5') {
    std::size_t at = kept.size();
    while (at > 0 && kept[at - 1] == '9') {
      kept[--at] = '0';
    }
    if (at == 0) {
      kept.insert(kept.begin(), '1');
    } else {
      ++kept[at - 1];
    }
  }
  const std::size_t first_nonzero = kept.find_first_not_of('0');
  const bool zero = first_nonzero == std::string::npos;
  kept.erase(0, zero ? kept.size() : first_nonzero);
  const auto fraction_size = static_cast<std::size_t>(places);
  if (kept.size() < fraction_size + 1) {
    kept.insert(0, fraction_size + 1 - kept.size(), '0');
  }
  const std::string whole = kept.substr(0, kept.size() - fraction_size);

  Platform& sys = Sys();
  std::string result = (negative && !zero) ? "-" : "";
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (i > 0 && (whole.size() - i) % 3 == 0) {
      result += sys.ThousandSeparator();
    }
    result += whole[i];
  }
  if (places > 0) {
    result += sys.DecimalSeparator();
    result += kept.substr(kept.size() - fraction_size);
  }
  return result;
}

// ------------------------------------------------- start-up, shut-down ----

namespace {
TextChannel g_std_err;
bool g_misc_started = false;
}  // namespace

TextChannel& StdErr() {
  return g_std_err;
}

void MiscUtilitiesStartup() {
  if (g_misc_started) {
    return;
  }
  g_misc_started = true;
  g_os_version = Sys().StartupOsVersion();
  g_os_version.service_pack = TrimServicePack(g_os_version.service_pack);
  // Opened the way standard output is (write-through follows the device
  // behind standard output), then bound to standard error. When standard
  // output was never usable the channel stays closed.
  OutputChannel& out = Sys().StdOut();
  if (out.IsUsable()) {
    g_std_err.Open(&Sys().StdErrHandle(), out.IsConsole());
  } else {
    g_std_err.Open(nullptr, false);
  }
}

void MiscUtilitiesShutdown() {
  if (!g_misc_started) {
    return;
  }
  g_std_err.Close();
  g_misc_started = false;
}

}  // namespace kx
