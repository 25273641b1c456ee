// Module and system information: the sieve, the program's own name, the
// standard-error channel, the exception types the top-level guard reports,
// the version strings and history text stored in the program file, the
// operating-system description and number formatting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform.h"

namespace kx {

// Base of every exception the top-level guard reports; carries its message.
class Exception : public std::exception {
 public:
  Exception() = default;
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// Memory could not be had. The message is the runtime's, in German, and is
// built without allocating, as memory is what is missing.
class EOutOfMemory : public Exception {
 public:
  const char* what() const noexcept override { return kMessage; }
  static constexpr const char* kMessage = "Zu wenig Arbeitsspeicher";
};

// One byte per number 0..N-1 of a sieve: 1 marks a prime, 0 anything else.
// The memory comes zero-filled straight from the system in whole pages, and
// costs nothing resident until an entry is written.
class TSieveResultArray {
 public:
  TSieveResultArray() = default;
  ~TSieveResultArray();
  TSieveResultArray(const TSieveResultArray&) = delete;
  TSieveResultArray& operator=(const TSieveResultArray&) = delete;

  // Resizes to `length` entries, keeping existing entries; new ones are 0.
  // Throws EOutOfMemory when the memory cannot be had.
  void SetLength(std::size_t length);
  std::size_t Length() const { return length_; }
  std::uint8_t* Data() { return data_; }
  const std::uint8_t* Data() const { return data_; }
  std::uint8_t& operator[](std::size_t k) { return data_[k]; }
  std::uint8_t operator[](std::size_t k) const { return data_[k]; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t length_ = 0;
};

// Sizes `sieve` to n + 1 entries and writes none of them, for a run that
// lists from the wheel sieve's segments instead (see main.cpp for why the
// array is had all the same). Throws EOutOfMemory when the memory cannot be
// had.
void PrepareSieve(std::int32_t n, TSieveResultArray& sieve);

// Sizes `sieve` to n + 1 entries, sets entry k to 1 exactly when k is prime,
// and returns how many primes lie in 2..n. Defined for 2 <= n <= 2^28.
// Throws std::bad_alloc when the sieve's tables cannot be had and
// EOutOfMemory when the N + 1 bytes cannot; both are asked for before the
// array is, and nothing after it can fail for want of memory.
std::int32_t RunSieve(std::int32_t n, TSieveResultArray& sieve);

// The file name part of `path`: everything after the last byte that ends the
// directory part under `rules` (a trail byte of a double-byte character never
// does). The whole path when it has none, "" when it ends with one.
std::string ExtractModuleName(std::string_view path, const PathRules& rules);

// The running program's file name without directories, extension included.
std::string GetModuleName();

// A text channel with a 128-byte buffer. It writes through at every line end
// only when standard output was a console when it was opened; a closed
// channel drops every byte.
class TextChannel {
 public:
  void Open(OutputChannel* handle, bool write_through);
  void Write(std::string_view text);
  void WriteLine(std::string_view text = {});
  void Close();

 private:
  void WriteOut();

  OutputChannel* handle_ = nullptr;
  bool write_through_ = false;
  std::size_t used_ = 0;
  char buffer_[128] = {};
};

// The standard-error channel; only the fatal-error report writes to it.
TextChannel& StdErr();

// ------------------------------------------------------ version strings ----

// Two upper-case hexadecimal digits, leading zero kept.
std::string ByteToHex(std::uint8_t value);
// Four upper-case hexadecimal digits: the high byte's, then the low byte's.
std::string WordToHex(std::uint16_t value);

// The value of `key` in the string table of the first translation of the
// version data of `file_name`, up to its first NUL; "" when the file, the
// data, the translation, the table or the key is missing. Reads the file
// anew at every call.
std::string GetVersionInfoString(const std::string& file_name, const std::string& key);

std::string GetVersionInfoOf(const std::string& file_name);
std::string GetWersionInfoOf(const std::string& file_name);
std::string GetReleaseInfoOf(const std::string& file_name);
std::string GetDateTimeInfoOf(const std::string& file_name);
std::string GetCopyrightInfoOf(const std::string& file_name);

// The same keys of the running program's own file.
std::string GetVersionInfo();
std::string GetWersionInfo();
std::string GetReleaseInfo();
std::string GetDateTimeInfo();
std::string GetCopyrightInfo();

// ------------------------------------------------------- history text ----

// A copy of the raw-data resource `resource_name` (name compared without
// regard to case) of `module`, 0 being the program's own file: exactly its
// bytes. Nothing when it is missing, empty or cannot be loaded.
std::optional<std::vector<char>> LoadResourceText(ModuleHandle module, const char* resource_name);

// The program's history text: its stored bytes up to the first NUL, "" when
// it is missing.
std::string GetHistoryInfo();

// ------------------------------------------- operating-system description ----

struct TWin32VersionResult {
  std::string Text;
  std::string Name;
  std::string ServicePack;
  std::uint8_t Major = 0;
  std::uint8_t Minor = 0;
  std::uint16_t Build = 0;
};

// `text` without the bytes of code 32 and below at either end.
std::string TrimServicePack(std::string_view text);

// The description of a version record whose service-pack text is already
// trimmed, such as "Win32/Win2000 (5.0.2195) - Service Pack 3". Platform
// ids other than 0, 1 and 2 are named "ID-<id>".
TWin32VersionResult GetWin32VersionOf(const OsVersionRecord& record);

// The description of the running system, from the copy of its version record
// taken at process start (service-pack text trimmed at module start-up).
TWin32VersionResult GetWin32Version();

// --------------------------------------------------- number formatting ----

// `value` rounded to `decimals` places (0 to 18; any other count gives 2),
// halves away from zero, at most 18 significant digits, with the locale's
// thousands separator between groups of three digits and its decimal
// separator. A value that rounds to zero has no minus sign.
std::string FormatNumber(std::int32_t decimals, long double value);

// Module start-up and shut-down, run once per process around the main block.
void MiscUtilitiesStartup();
void MiscUtilitiesShutdown();

}  // namespace kx
