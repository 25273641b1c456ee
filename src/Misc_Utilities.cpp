#include "Misc_Utilities.h"

#include <algorithm>
#include <cstring>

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
}

std::int32_t RunSieve(std::int32_t n, TSieveResultArray& sieve) {
  const auto limit = static_cast<std::size_t>(n);
  sieve.SetLength(limit + 1);
  std::uint8_t* s = sieve.Data();

  // Every odd number from 3 up is a candidate; even numbers never are.
  for (std::size_t k = 3; k <= limit; k += 2) {
    s[k] = 1;
  }
  s[2] = 1;
  for (std::size_t p = 3; p * p <= limit; p += 2) {
    if (s[p] == 0) {
      continue;
    }
    for (std::size_t k = p * p; k <= limit; k += 2 * p) {
      s[k] = 0;
    }
  }

  std::int32_t count = 0;
  for (std::size_t k = 0; k <= limit; ++k) {
    count += s[k];
  }
  return count;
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
