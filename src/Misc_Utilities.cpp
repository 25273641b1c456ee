/*
 * Sieves into a resizable byte array, reads version strings and history text stored in a program
 * file, describes the operating system, formats numbers and buffers text bound for standard error.
 * The functions that call Sys() need a platform installed first. MiscUtilitiesStartup fills the
 * saved system record that GetWin32Version describes and opens the channel that StdErr returns;
 * MiscUtilitiesShutdown writes out what that channel still holds. The version getters all end in
 * GetVersionInfoString, where a failed step gives an empty string, so callers cannot tell a
 * missing file from a missing key.
 */
#include "Misc_Utilities.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "Digits.h"
#include "Sieve.h"
#include "WheelSieve.h"

namespace kx {

// The module's state, set up by MiscUtilitiesStartup and kept for the run.
namespace {
OsVersionRecord g_os_version;  // the start-up copy, service-pack text trimmed
// Holds a pointer to the platform's error channel between start-up and shut-down, so the platform
// must outlive that span.
TextChannel g_std_err;
bool g_misc_started = false;
}  // namespace

// ---------------------------------------------------------------- sieve ----

TSieveResultArray::~TSieveResultArray() {
  FreePages(data_, length_);
}

// Moves the contents to a block of the new length, cutting them when it shrinks. An unchanged
// length returns early and leaves the old bytes as they are, not zeroed.
void TSieveResultArray::SetLength(std::size_t length) {
  if (length == length_) {
    return;
  }
  // The new block is obtained before the old one is released, so a throw leaves the array as it
  // was. Both blocks exist at once during the copy.
  auto* fresh = static_cast<std::uint8_t*>(AllocateZeroedPages(length));
  if (fresh == nullptr) {
    throw EOutOfMemory();
  }
  if (data_ != nullptr) {
    std::memcpy(fresh, data_, std::min(length, length_));
    FreePages(data_, length_);
  }
  // Pointer and length change together because both are handed to FreePages later.
  data_ = fresh;
  length_ = length;
}

// Makes index n itself valid, hence n + 1 bytes. The 1 is added after widening, so n = 2147483647
// gives 2147483648 instead of overflowing a 32-bit integer. n must not be negative.
void PrepareSieve(std::int32_t n, TSieveResultArray& sieve) {
  sieve.SetLength(static_cast<std::size_t>(n) + 1);
}

std::int32_t RunSieve(std::int32_t n, TSieveResultArray& sieve) {
  // The wheel sieve's tables and this thread's working memory before the
  // array: without them the run ends in the same report, before the N + 1
  // bytes are asked for. After the array only further threads and their
  // working memory are asked for, and without them the threads already
  // there sieve their share.
  const WheelSieve wheel(static_cast<std::size_t>(n));
  WheelSieve::WorkingMemory own = wheel.NewWorkingMemory();
  PrepareSieve(n, sieve);
  const std::size_t length = sieve.Length();
  return static_cast<std::int32_t>(SieveOfEratosthenes(
      wheel, own, sieve.Data(), SieveThreadsFor(length, AvailableProcessors())));
}

// ---------------------------------------------------------- module name ----

std::string ExtractModuleName(std::string_view path, const PathRules& rules) {
  // Start of the text after the last separator seen. With the separators "\:" the path
  // "C:\bin\tool.exe" moves it to 2, 3 and then 7, leaving "tool.exe"; a path that ends in a
  // separator gives "".
  std::size_t start = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto byte = static_cast<unsigned char>(path[i]);
    // In double-byte code pages such as Shift-JIS a trail byte can have the code of a backslash,
    // so it must be skipped rather than compared. A lead byte at the very end has no trail byte
    // and is treated as an ordinary byte.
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

// Copies the text piecewise into the fixed buffer, so text of any length fits. On a closed channel
// the text is dropped.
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
    // Emptying a full buffer at once keeps room above zero for the next pass and the next call;
    // with no room, the loop would copy nothing and never end.
    if (used_ == sizeof(buffer_)) {
      WriteOut();
    }
  }
}

void TextChannel::WriteLine(std::string_view text) {
  Write(text);
  Write(kLineEnd);
  // The line end goes through the buffer too, so a write-through channel sends line and line end
  // together unless the buffer fills between them.
  if (write_through_) {
    WriteOut();
  }
}

void TextChannel::Close() {
  // Must come before the handle is cleared, since WriteOut discards the buffered bytes when there
  // is no handle.
  WriteOut();
  handle_ = nullptr;
}

void TextChannel::WriteOut() {
  if (handle_ != nullptr && used_ > 0) {
    handle_->Write(std::string_view(buffer_, used_));
    // The channel below may buffer as well, and its Flush may act on a console only, as on
    // Windows; Drain pushes the bytes out in either case.
    handle_->Drain();
  }
  used_ = 0;
}

// ------------------------------------------------------ version strings ----

std::string ByteToHex(std::uint8_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[value >> 4], kDigits[value & 0x0F]};
}

// High byte first, in upper case and always four digits: 0x04E4 gives "04E4". This is the form the
// resource packer uses for the string table's name.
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
  // One translation pair takes four bytes, so a shorter value cannot name a string table. Further
  // pairs are ignored.
  if (!sys.QueryVersionValue(block, "\\VarFileInfo\\Translation", translation) ||
      translation.size() < 4) {
    return result;
  }
  // Without the unsigned cast, a byte such as 0xE4 could be sign-extended and spoil the word it is
  // combined into.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(translation[i]); };
  const auto language = static_cast<std::uint16_t>(byte(0) | (byte(1) << 8));
  const auto code_page = static_cast<std::uint16_t>(byte(2) | (byte(3) << 8));
  // The words are little-endian, language first: bytes 07 0C E4 04 give 0x0C07 and 0x04E4, hence
  // "\StringFileInfo\0C0704E4\" followed by the key.
  const std::string path =
      "\\StringFileInfo\\" + WordToHex(language) + WordToHex(code_page) + "\\" + key;
  std::string_view value;
  if (!sys.QueryVersionValue(block, path, value)) {
    return result;
  }
  // Stored strings count their closing NUL in their length, so the value is cut at the first one;
  // without a NUL the whole value is taken.
  result.assign(value.substr(0, value.find('\0')));
  return result;
}

std::string GetVersionInfoOf(const std::string& file_name) {
  return GetVersionInfoString(file_name, "X_Version_Info");
}
// The W belongs to the key that is looked up; changing it to V would fetch the value of a
// different key.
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
  // An empty resource counts as absent, so a returned vector holds at least one byte.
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
  // The vector is built before `release` is destroyed, so the bytes are copied while the resource
  // is still loaded.
  return std::vector<char>(data, data + size);
}

std::string GetHistoryInfo() {
  const auto text = LoadResourceText(0, "X_History_Info");
  if (!text) {
    return {};
  }
  // The stored text is closed by a NUL, which must not become part of the string.
  const auto end = std::find(text->begin(), text->end(), '\0');
  return std::string(text->begin(), end);
}

// ------------------------------------------- operating-system description ----

std::string TrimServicePack(std::string_view text) {
  // Blank means space and all control codes, NUL included. The cast keeps bytes from 128 up from
  // comparing as negative and being trimmed.
  const auto is_blank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
  while (!text.empty() && is_blank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && is_blank(text.back())) {
    text.remove_suffix(1);
  }
  return std::string(text);
}

// Builds the name from the record's platform and version, then the numbers, then the joined text.
// Unlisted versions are named by platform only: platform 2 with version 6.1 gives "ID-2".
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
        // Any service-pack text at all selects the second name, so the text must already be
        // trimmed; a lone blank would otherwise change the result.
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
  // Only platforms 1 and 2 fill Major, Minor and Build, cut to their field widths; the others put
  // the uncut record numbers into the text alone.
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
      // Platform 1 shows at least two minor digits: build 0x040003B6 splits into 4, 0 and 950 and
      // reads "4.00.950".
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
  // A count outside 0 to 18 falls back to two decimals.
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
  // std::from_chars accepts a minus sign but no plus, so a plus is stepped over.
  std::from_chars(
      scientific.data() + exponent_at + 1 + (scientific[exponent_at + 1] == '+' ? 1 : 0),
      scientific.data() + scientific.size(), exponent);

  // Digit i of `digits` stands for 10^(exponent - i). Keep those down to
  // 10^-places; the first one dropped decides the rounding.
  const long long keep = static_cast<long long>(exponent) + places + 1;
  std::string kept;  // the magnitude times 10^places, as a decimal integer
  // For 1234.5 with two places the exponent is 3, so keep is 6 and kept becomes "123450". Places
  // beyond the 18 digits are filled with zeros.
  if (keep > 0) {
    const auto from_digits = std::min<std::size_t>(static_cast<std::size_t>(keep), digits.size());
    kept = digits.substr(0, from_digits);
    kept.append(static_cast<std::size_t>(keep) - from_digits, '0');
  }
  // Rounds halves away from zero, carrying through nines: 0.996 with two places keeps "99", turns
  // it into "00" and gains a leading 1, giving 1.00. keep may be 0, where the first digit alone
  // decides: 0.006 becomes 0.01. A negative keep means the value is too small to round up.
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
  // Tested after rounding, so -0.001 with two places prints as zero without a minus sign.
  const bool zero = first_nonzero == std::string::npos;
  kept.erase(0, zero ? kept.size() : first_nonzero);
  const auto fraction_size = static_cast<std::size_t>(places);
  // Pads so that at least one digit stands before the decimal point: "1" with two places becomes
  // "001".
  if (kept.size() < fraction_size + 1) {
    kept.insert(0, fraction_size + 1 - kept.size(), '0');
  }
  const std::string whole = kept.substr(0, kept.size() - fraction_size);

  Platform& sys = Sys();
  std::string result = (negative && !zero) ? "-" : "";
  for (std::size_t i = 0; i < whole.size(); ++i) {
    // Counts the digits still to come, so groups form from the right: in "1234567" separators go
    // before the 2 and the 5.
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

TextChannel& StdErr() {
  return g_std_err;
}

// Needs an installed platform. Repeated calls do nothing until MiscUtilitiesShutdown has run.
void MiscUtilitiesStartup() {
  if (g_misc_started) {
    return;
  }
  g_misc_started = true;
  g_os_version = Sys().StartupOsVersion();
  // GetWin32VersionOf tests this text for emptiness, so it is trimmed once here.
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
  // Writes out lines that a channel without write-through still holds; they would be lost
  // otherwise.
  g_std_err.Close();
  g_misc_started = false;
}

}  // namespace kx
