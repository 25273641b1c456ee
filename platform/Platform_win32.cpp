// Windows implementation of the platform services.
#include <windows.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "AsciiCase.h"
#include "BufferedChannel.h"
#include "CommandLine.h"
#include "LongPath.h"
#include "Platform.h"

namespace kx {
namespace {

static_assert(kMaxPath == MAX_PATH, "the long-path rule counts as the system does");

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

// A standard handle, written with WriteFile so no byte is translated.
class HandleChannel final : public BufferedChannel {
 public:
  HandleChannel(DWORD which, std::size_t buffer_size)
      : HandleChannel(GetStdHandle(which), buffer_size) {}

  // The NUL device is a character device as a serial port is, and nothing
  // tells the two apart for certain, so no handle counts as discarding its
  // bytes: the listing then takes the threads of a file or a pipe.
  bool Discards() const override { return false; }

 private:
  HandleChannel(HANDLE handle, std::size_t buffer_size)
      : BufferedChannel(IsOpenHandle(handle), IsConsoleHandle(handle), buffer_size),
        handle_(handle) {}

  bool WriteToDevice(const char* data, std::size_t size) override {
    return WriteAll(handle_, data, size);
  }

  HANDLE handle_;
};

bool IsLeadByte(unsigned char byte) {
  return IsDBCSLeadByte(byte) != FALSE;
}

// The basic version record in its single-byte form; all 0 and empty when
// the system does not answer.
OsVersionRecord ReadOsVersion() {
  OSVERSIONINFOA info{};
  static_assert(sizeof(info) == 148, "the basic single-byte version record");
  info.dwOSVersionInfoSize = sizeof(info);
  OsVersionRecord record;
  if (GetVersionExA(&info) == FALSE) {
    return record;
  }
  record.platform_id = static_cast<std::int32_t>(info.dwPlatformId);
  record.major = static_cast<std::int32_t>(info.dwMajorVersion);
  record.minor = static_cast<std::int32_t>(info.dwMinorVersion);
  record.build = static_cast<std::int32_t>(info.dwBuildNumber);
  const char* pack = info.szCSDVersion;
  std::size_t length = 0;
  while (length < sizeof(info.szCSDVersion) && pack[length] != '\0') {
    ++length;
  }
  record.service_pack.assign(pack, length);
  return record;
}

// One character of the thread's locale; `fallback` when the locale has no
// single-byte value for it.
char LocaleChar(LCTYPE item, char fallback) {
  char value[8] = {};
  const int length = GetLocaleInfoA(GetThreadLocale(), item, value, sizeof(value));
  return length == 2 ? value[0] : fallback;  // one byte and the closing NUL
}

// The full path of the program's own file as the system reports it through
// `get` (GetModuleFileNameA or GetModuleFileNameW); empty when it cannot.
template <typename Char>
std::basic_string<Char> ReadModulePath(DWORD(WINAPI* get)(HMODULE, Char*, DWORD)) {
  std::vector<Char> buffer(MAX_PATH);
  for (;;) {
    const auto size = static_cast<DWORD>(buffer.size());
    const DWORD length = get(nullptr, buffer.data(), size);
    if (length == 0) {
      return {};
    }
    if (length < size) {
      return std::basic_string<Char>(buffer.data(), length);
    }
    if (buffer.size() >= 32768) {
      return {};  // longer than any path the system can hold
    }
    buffer.resize(buffer.size() * 2);
  }
}

// Module 0 is the program's own file, named by its real handle so that every
// resource call gets the same one.
HMODULE ModuleOf(ModuleHandle module) {
  return module == 0 ? GetModuleHandleA(nullptr) : reinterpret_cast<HMODULE>(module);
}
HRSRC ResourceOf(ResourceHandle resource) {
  return reinterpret_cast<HRSRC>(resource);
}
HGLOBAL LoadedOf(LoadedResource loaded) {
  return reinterpret_cast<HGLOBAL>(loaded);
}

class Win32Platform final : public Platform {
 public:
  Win32Platform()
      : words_(SplitCommandLine(GetCommandLineA())),
        executable_path_(ReadModulePath<char>(&GetModuleFileNameA)),
        executable_file_(WithoutLengthLimit(ReadModulePath<wchar_t>(&GetModuleFileNameW))),
        os_version_(ReadOsVersion()),
        thousand_separator_(LocaleChar(LOCALE_STHOUSAND, ',')),
        decimal_separator_(LocaleChar(LOCALE_SDECIMAL, '.')),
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

  // The letters A to Z take the plain ASCII mapping whatever the user's
  // language; the system's rules decide for every other byte.
  std::string LowerCase(std::string_view text) const override {
    return LowerCaseWithAsciiLetters(text, [](char* bytes, std::size_t size) {
      CharLowerBuffA(bytes, static_cast<DWORD>(size));
    });
  }

  OsVersionRecord StartupOsVersion() const override { return os_version_; }
  char ThousandSeparator() const override { return thousand_separator_; }
  char DecimalSeparator() const override { return decimal_separator_; }
  std::string ProcessorClass() const override {
    // Asked without room, the service gives the size with the terminating
    // NUL (0 when the variable is unset); given room, the length without.
    const DWORD size = GetEnvironmentVariableA(kProcessorClassVariable, nullptr, 0);
    if (size == 0) {
      return {};
    }
    std::string value(size, '\0');
    const DWORD length = GetEnvironmentVariableA(kProcessorClassVariable, value.data(), size);
    value.resize(length < size ? length : 0);
    return value;
  }

  bool FileExistsWithDosTime(const std::string& file_name) const override {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (GetFileAttributesExW(FileCallName(file_name).c_str(), GetFileExInfoStandard, &data) ==
            FALSE ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return false;
    }
    // Local time by the time zone's rule on the file's own date, with or
    // without daylight saving as then (FileTimeToLocalFileTime would apply
    // today's offset, and judge a file near a new year by the season the
    // program runs in). The year is tested itself: not every implementation
    // of the DOS date conversion refuses the years it cannot hold.
    SYSTEMTIME utc{};
    SYSTEMTIME local{};
    return FileTimeToSystemTime(&data.ftLastWriteTime, &utc) != FALSE &&
           SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) != FALSE &&
           InDosDateRange(local.wYear);
  }

  std::uint32_t VersionInfoSize(const std::string& file_name) const override {
    DWORD ignored = 0;
    return GetFileVersionInfoSizeW(FileCallName(file_name).c_str(), &ignored);
  }

  bool ReadVersionInfo(const std::string& file_name, std::uint32_t size,
                       char* buffer) const override {
    std::fill(buffer, buffer + size, '\0');
    return GetFileVersionInfoW(FileCallName(file_name).c_str(), 0, size, buffer) != FALSE;
  }

  bool QueryVersionValue(std::string_view block, std::string_view sub_block,
                         std::string_view& value) const override {
    const std::string path(sub_block);
    void* found = nullptr;
    UINT length = 0;
    if (VerQueryValueA(block.data(), path.c_str(), &found, &length) == FALSE || found == nullptr) {
      return false;
    }
    // The value must lie inside the block; what the system hands back is
    // not trusted further than that.
    const auto* begin = static_cast<const char*>(found);
    const char* end = block.data() + block.size();
    if (begin < block.data() || begin > end) {
      return false;
    }
    const auto room = static_cast<std::size_t>(end - begin);
    value = std::string_view(begin, length < room ? length : room);
    return true;
  }

  ResourceHandle FindRawResource(ModuleHandle module, const std::string& name) override {
    return reinterpret_cast<ResourceHandle>(
        FindResourceA(ModuleOf(module), name.c_str(), RT_RCDATA));
  }

  std::uint32_t RawResourceSize(ModuleHandle module, ResourceHandle resource) override {
    return resource == 0 ? 0 : SizeofResource(ModuleOf(module), ResourceOf(resource));
  }

  LoadedResource LoadRawResource(ModuleHandle module, ResourceHandle resource) override {
    return resource == 0 ? 0
                         : reinterpret_cast<LoadedResource>(
                               LoadResource(ModuleOf(module), ResourceOf(resource)));
  }

  const char* LockRawResource(LoadedResource loaded) override {
    return loaded == 0 ? nullptr : static_cast<const char*>(LockResource(LoadedOf(loaded)));
  }

  void FreeRawResource(LoadedResource loaded) override {
    if (loaded != 0) {
      FreeResource(LoadedOf(loaded));
    }
  }

 private:
  // The name the file calls take for `file_name`: the program's own file by
  // its path in UTF-16, which names it wherever it lies; the single-byte path
  // turns what the code page cannot spell into "?" and stops at MAX_PATH
  // characters, and would name no file there. Any other name as the
  // single-byte calls would read it, in the code page.
  std::wstring FileCallName(const std::string& file_name) const {
    if (file_name == executable_path_ && !executable_file_.empty()) {
      return executable_file_;
    }
    const int size = static_cast<int>(file_name.size());
    const int length = MultiByteToWideChar(CP_ACP, 0, file_name.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0) {
      MultiByteToWideChar(CP_ACP, 0, file_name.data(), size, wide.data(), length);
    }
    return WithoutLengthLimit(wide);
  }

  std::vector<std::string> words_;
  // The file the system loaded, not the first word of the command line,
  // which the caller chooses freely: its single-byte path, which names the
  // module, and the same path in UTF-16, which the file calls take.
  std::string executable_path_;
  std::wstring executable_file_;
  OsVersionRecord os_version_;
  char thousand_separator_;
  char decimal_separator_;
  HandleChannel stdout_;
  HandleChannel stderr_;
};

}  // namespace

// The parameters come from the command line the process was given, not from
// the C runtime's argv, whose quoting rules differ. The version record and
// the locale's separators are read here, once, before any module starts.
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

WorkingPages AllocateWorkingPages(std::size_t bytes) {
  return {AllocateZeroedPages(bytes), bytes};
}

// Windows starts a new thread on an idle processor by itself.
std::thread StartThreadElsewhere(std::function<void()> body, int /*nth*/) {
  return std::thread(std::move(body));
}

int AvailableProcessors() {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) {
    return 1;
  }
  int count = 0;
  for (; process_mask != 0; process_mask &= process_mask - 1) {
    ++count;
  }
  return count > 0 ? count : 1;
}

}  // namespace kx
