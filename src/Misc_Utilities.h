// Module and system information: the sieve, the program's own name, the
// standard-error channel and the exception types the top-level guard reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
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
// The memory comes zero-filled straight from the system in whole pages.
// RunSieve also leaves how many entries are marked in each block of
// kCountBlock entries, which lets a listing be cut into pieces that are
// formed side by side; SetLength drops them, and whoever changes entries
// after the sieve must not rely on them.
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

  static constexpr std::size_t kCountBlock = std::size_t{128} << 10;
  // Entry b: marked entries in [b * kCountBlock, (b + 1) * kCountBlock).
  bool HasBlockCounts() const {
    return !block_counts_.empty() &&
           block_counts_.size() == (length_ + kCountBlock - 1) / kCountBlock;
  }
  const std::vector<std::uint32_t>& BlockCounts() const { return block_counts_; }
  std::vector<std::uint32_t>& BlockCounts() { return block_counts_; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t length_ = 0;
  std::vector<std::uint32_t> block_counts_;
};

// Sizes `sieve` to n + 1 entries, sets entry k to 1 exactly when k is prime,
// and returns how many primes lie in 2..n. Defined for 2 <= n <= 2^28.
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

// Module start-up and shut-down, run once per process around the main block.
void MiscUtilitiesStartup();
void MiscUtilitiesShutdown();

}  // namespace kx
