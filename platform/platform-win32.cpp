// Windows implementation of the platform services.
#include <windows.h>

#include <vector>

#include "CommandLine.h"
#include "Platform.h"

namespace kx {
namespace {

// Buffer for redirected standard output: large, so a listing of millions of
// numbers costs a few hundred write calls instead of millions.
constexpr std::size_t kRedirectedBufferSize = std::size_t{1} << 20;

bool IsOpenHandle(HANDLE handle) {
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

// A console is a character device that answers console requests; a serial
// port or the NUL device is a character device too, but takes no flushing.
bool IsConsoleHandle(HANDLE handle) {
  DWORD mode = 0;
  return IsOpenHandle(handle) && GetFileType(handle) == FILE_TYPE_CHAR &&
         GetConsoleMode(handle, &mode) != FALSE;
}

// Writes all of `data` to `handle`; returns false when the device refuses bytes.
bool WriteAll(HANDLE handle, const char* data, std::size_t size) {
  while (size > 0) {
    constexpr std::size_t kMaxPiece = std::size_t{1} << 30;
    const auto piece = static_cast<DWORD>(size < kMaxPiece ? size : kMaxPiece);
    DWORD written = 0;
    if (WriteFile(handle, data, piece, &written, nullptr) == FALSE || written == 0) {
      return false;
    }
    data += written;
    size -= written;
  }
  return true;
}

// A standard handle, written with WriteFile so no byte is translated. Once a
// write fails, every later byte is dropped: the device has gone (a closed
// pipe, a full disk) and the run goes on without it.
class HandleChannel final : public OutputChannel {
 public:
  HandleChannel(DWORD which, std::size_t buffer_size)
      : handle_(GetStdHandle(which)),
        usable_(IsOpenHandle(handle_)),
        console_(IsConsoleHandle(handle_)) {
    broken_ = !usable_;
    buffer_.reserve(console_ ? 0 : buffer_size);
    capacity_ = buffer_size;
  }

  void Write(std::string_view bytes) override {
    if (broken_) {
      return;
    }
    if (console_) {
      WriteOut(bytes.data(), bytes.size());
      return;
    }
    if (buffer_.size() + bytes.size() > capacity_) {
      Drain();
      if (bytes.size() >= capacity_) {
        WriteOut(bytes.data(), bytes.size());
        return;
      }
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  }

  void Flush() override {
    if (console_) {
      Drain();
    }
  }

  void Drain() override {
    if (!buffer_.empty()) {
      WriteOut(buffer_.data(), buffer_.size());
      buffer_.clear();
    }
  }

  bool IsConsole() const override { return console_; }
  bool IsUsable() const override { return usable_; }

 private:
  void WriteOut(const char* data, std::size_t size) {
    if (!broken_ && !WriteAll(handle_, data, size)) {
      broken_ = true;
    }
  }

  HANDLE handle_;
  bool usable_;
  bool console_;
  bool broken_ = false;
  std::size_t capacity_ = 0;
  std::vector<char> buffer_;
};

bool IsLeadByte(unsigned char byte) {
  return IsDBCSLeadByte(byte) != FALSE;
}

class Win32Platform final : public Platform {
 public:
  Win32Platform()
      : words_(SplitCommandLine(GetCommandLineA())),
        executable_path_(ReadExecutablePath()),
        stdout_(STD_OUTPUT_HANDLE, kRedirectedBufferSize),
        stderr_(STD_ERROR_HANDLE, 0) {}

  int ParamCount() const override {
    return words_.empty() ? 0 : static_cast<int>(words_.size()) - 1;
  }

  std::string ParamStr(int index) const override {
    if (index < 1 || index > ParamCount()) {
      return {};
    }
    return words_[static_cast<std::size_t>(index)];
  }

  std::string ExecutablePath() const override { return executable_path_; }

  PathRules GetPathRules() const override { return PathRules{"\\:", &IsLeadByte}; }

  OutputChannel& StdOut() override { return stdout_; }
  OutputChannel& StdErrHandle() override { return stderr_; }

  int LocalDayOfWeek() const override {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return now.wDayOfWeek;
  }

  std::string LowerCase(std::string_view text) const override {
    std::string lower(text);
    if (!lower.empty()) {
      CharLowerBuffA(lower.data(), static_cast<DWORD>(lower.size()));
    }
    return lower;
  }

 private:
  // The file the system loaded, not the first word of the command line,
  // which the caller chooses freely.
  static std::string ReadExecutablePath() {
    std::vector<char> buffer(MAX_PATH);
    for (;;) {
      const DWORD size = static_cast<DWORD>(buffer.size());
      const DWORD length = GetModuleFileNameA(nullptr, buffer.data(), size);
      if (length == 0) {
        return {};
      }
      if (length < size) {
        return std::string(buffer.data(), length);
      }
      if (buffer.size() >= 32768) {
        return {};  // longer than any path the system can hold
      }
      buffer.resize(buffer.size() * 2);
    }
  }

  std::vector<std::string> words_;
  std::string executable_path_;
  HandleChannel stdout_;
  HandleChannel stderr_;
};

}  // namespace

// The parameters come from the command line the process was given, not from
// the C runtime's argv, whose quoting rules differ.
std::unique_ptr<Platform> CreateSystemPlatform(int /*argc*/, char** /*argv*/) {
  return std::make_unique<Win32Platform>();
}

void* AllocateZeroedPages(std::size_t bytes) {
  if (bytes == 0) {
    bytes = 1;
  }
  // Committed pages come zero-filled from the system.
  return VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

void FreePages(void* memory, std::size_t /*bytes*/) {
  if (memory != nullptr) {
    VirtualFree(memory, 0, MEM_RELEASE);
  }
}

}  // namespace kx
