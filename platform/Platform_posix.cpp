// The platform services as every POSIX system provides them: the standard
// handles, signals, the locale, the local date, the file test of the version
// lookup, and whole-page memory. What differs between POSIX systems is asked
// of the system's own file through Platform_posix.h; the version data and
// the raw-data resources, which no POSIX system keeps for a program, are read
// from where the build stored them (StoredData.h).
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <vector>

#include "AsciiCase.h"
#include "BufferedChannel.h"
#include "Platform.h"
#include "Platform_posix.h"
#include "StoredData.h"

namespace kx {

namespace posix {

bool FileExistsWithDosTime(const std::string& path) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) {
    return false;
  }
  const std::time_t written = info.st_mtime;
  std::tm local{};
  if (localtime_r(&written, &local) == nullptr) {
    return false;
  }
  return InDosDateRange(local.tm_year + 1900);
}

OsVersionRecord OsVersionFromUname(std::string_view sysname, std::string_view release,
                                   std::string_view version) {
  OsVersionRecord record;
  record.platform_id = kPosixPlatformId;
  std::int32_t* const numbers[] = {&record.major, &record.minor, &record.build};
  std::size_t at = 0;
  for (std::int32_t* number : numbers) {
    if (at >= release.size() || release[at] < '0' || release[at] > '9') {
      break;
    }
    std::int64_t value = 0;
    while (at < release.size() && release[at] >= '0' && release[at] <= '9') {
      value = value * 10 + (release[at] - '0');
      if (value > std::numeric_limits<std::int32_t>::max()) {
        value = std::numeric_limits<std::int32_t>::max();
      }
      ++at;
    }
    *number = static_cast<std::int32_t>(value);
    if (at >= release.size() || release[at] != '.') {
      break;
    }
    ++at;
  }
  std::string text(sysname);
  text += ' ';
  text += version;
  record.service_pack = text.substr(0, 128);
  return record;
}

std::string LowerCaseByLocale(std::string_view text, int (*lower)(int)) {
  return LowerCaseWithAsciiLetters(text, [lower](char* bytes, std::size_t size) {
    for (char& c : std::span(bytes, size)) {
      const int mapped = lower(static_cast<unsigned char>(c));
      // A rule that leaves the byte range keeps the byte as it is.
      c = mapped >= 0 && mapped <= 255 ? static_cast<char>(static_cast<unsigned char>(mapped)) : c;
    }
  });
}

char SingleByteOr(const char* item, char fallback) {
  return (item != nullptr && item[0] != '\0' && item[1] == '\0') ? item[0] : fallback;
}

// Huge pages cut the cost of first touching a large array by two orders of
// magnitude; a 2 MiB-aligned start lets the kernel use them throughout.
void* MapLargeArray(std::size_t bytes, MapPages map) {
  const std::size_t padded = bytes + kHugePageSize;
  auto* base = static_cast<char*>(map(padded));
  if (base == nullptr) {
    // Where the pad does not fit, the array itself still may: short of
    // memory, an unaligned array beats the fatal report.
    return map(bytes);
  }
  const auto address = reinterpret_cast<std::uintptr_t>(base);
  const std::size_t lead = (kHugePageSize - address % kHugePageSize) % kHugePageSize;
  if (lead > 0) {
    ::munmap(base, lead);
  }
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t keep = (bytes + page - 1) / page * page;
  if (padded - lead > keep) {
    ::munmap(base + lead + keep, padded - lead - keep);
  }
  AdviseHugePages(base + lead, keep);
  return base + lead;
}

bool IsNullDevice(int fd) {
  struct stat handle {};
  struct stat null {};
  return ::fstat(fd, &handle) == 0 && S_ISCHR(handle.st_mode) && ::stat("/dev/null", &null) == 0 &&
         S_ISCHR(null.st_mode) && handle.st_rdev == null.st_rdev;
}

}  // namespace posix

namespace {

bool IsOpenDescriptor(int fd) {
  return fcntl(fd, F_GETFD) != -1;
}

// Writes all of `data` to `fd`; returns false when the device refuses bytes.
bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written > 0) {
      data += written;
      size -= static_cast<std::size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd waiter{fd, POLLOUT, 0};
      if (::poll(&waiter, 1, -1) >= 0) {
        continue;
      }
    }
    return false;
  }
  return true;
}

// A standard handle written with write(2).
class FdChannel final : public BufferedChannel {
 public:
  FdChannel(int fd, std::size_t buffer_size) : FdChannel(fd, IsOpenDescriptor(fd), buffer_size) {}

  // Asked only by a run that lists into a file, a pipe or a device, so the
  // runs that do not (kx 1000 on a console, the usage text) pay nothing.
  bool Discards() const override { return IsUsable() && posix::IsNullDevice(fd_); }

 private:
  FdChannel(int fd, bool open, std::size_t buffer_size)
      : BufferedChannel(open, open && ::isatty(fd) == 1, buffer_size), fd_(fd) {}

  bool WriteToDevice(const char* data, std::size_t size) override {
    return WriteAll(fd_, data, size);
  }

  int fd_;
};

class PosixPlatform final : public Platform {
 public:
  PosixPlatform(int argc, char** argv)
      : stdout_(STDOUT_FILENO, kRedirectedBufferSize), stderr_(STDERR_FILENO, 0) {
    posix::WidenPipe(STDOUT_FILENO);
    for (int i = 0; i < argc; ++i) {
      args_.emplace_back(argv[i]);
    }
    executable_path_ = posix::ProgramFilePath();
    stored_ = OpenStoredData(executable_path_);
  }

  int ParamCount() const override { return args_.empty() ? 0 : static_cast<int>(args_.size()) - 1; }

  std::string ParamStr(int index) const override {
    if (index < 1 || index > ParamCount()) {
      return {};
    }
    return args_[static_cast<std::size_t>(index)];
  }

  std::string ExecutablePath() const override { return executable_path_; }

  PathRules GetPathRules() const override { return PathRules{"/", nullptr}; }

  OutputChannel& StdOut() override { return stdout_; }
  OutputChannel& StdErrHandle() override { return stderr_; }

  int LocalDayOfWeek() const override {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) {
      return 1;  // no date to be had: not a Sunday
    }
    return local.tm_wday;
  }

  // Loading the user's locale costs more than the rest of a small run's
  // start-up (the locale archive, the alias file, the category files), so
  // each category kx uses is loaded when it is first needed: the character
  // rules for the first text whose lower case the locale could change, the
  // number separators when a number is first formatted.
  std::string LowerCase(std::string_view text) const override {
    if (std::all_of(text.begin(), text.end(), posix::LowerInEveryLocale)) {
      return posix::LowerCaseByLocale(text, [](int c) { return c; });
    }
    std::call_once(ctype_loaded_, [] { static_cast<void>(std::setlocale(LC_CTYPE, "")); });
    return posix::LowerCaseByLocale(text, [](int c) { return std::tolower(c); });
  }

  // The runtime's start-up copy of the version record, from uname.
  void CaptureSystemDescription() {
    utsname names{};
    if (::uname(&names) == 0) {
      os_version_ = posix::OsVersionFromUname(names.sysname, names.release, names.version);
    }
  }

  OsVersionRecord StartupOsVersion() const override { return os_version_; }
  char ThousandSeparator() const override {
    LoadSeparators();
    return thousand_separator_;
  }
  char DecimalSeparator() const override {
    LoadSeparators();
    return decimal_separator_;
  }
  std::string ProcessorClass() const override {
    const char* value = std::getenv(kProcessorClassVariable);
    return value != nullptr ? value : "";
  }

  bool FileExistsWithDosTime(const std::string& file_name) const override {
    return posix::FileExistsWithDosTime(file_name);
  }

  // The version and resource steps are those of the build's stored form.
  std::uint32_t VersionInfoSize(const std::string& file_name) const override {
    return stored_->VersionInfoSize(file_name);
  }

  bool ReadVersionInfo(const std::string& file_name, std::uint32_t size,
                       char* buffer) const override {
    return stored_->ReadVersionInfo(file_name, size, buffer);
  }

  bool QueryVersionValue(std::string_view block, std::string_view sub_block,
                         std::string_view& value) const override {
    return stored_->QueryVersionValue(block, sub_block, value);
  }

  ResourceHandle FindRawResource(ModuleHandle module, const std::string& name) override {
    return stored_->FindRawResource(module, name);
  }

  std::uint32_t RawResourceSize(ModuleHandle module, ResourceHandle resource) override {
    return stored_->RawResourceSize(module, resource);
  }

  LoadedResource LoadRawResource(ModuleHandle module, ResourceHandle resource) override {
    return stored_->LoadRawResource(module, resource);
  }

  const char* LockRawResource(LoadedResource loaded) override {
    return stored_->LockRawResource(loaded);
  }

  void FreeRawResource(LoadedResource loaded) override { stored_->FreeRawResource(loaded); }

 private:
  // Reads the user's locale's separators, once.
  void LoadSeparators() const {
    std::call_once(numeric_loaded_, [this] {
      static_cast<void>(std::setlocale(LC_NUMERIC, ""));
      const lconv* numeric = std::localeconv();
      thousand_separator_ =
          posix::SingleByteOr(numeric != nullptr ? numeric->thousands_sep : nullptr, ',');
      decimal_separator_ =
          posix::SingleByteOr(numeric != nullptr ? numeric->decimal_point : nullptr, '.');
    });
  }

  std::vector<std::string> args_;
  std::string executable_path_;
  OsVersionRecord os_version_;
  mutable std::once_flag ctype_loaded_;
  mutable std::once_flag numeric_loaded_;
  mutable char thousand_separator_ = ',';
  mutable char decimal_separator_ = '.';
  std::unique_ptr<StoredData> stored_;
  FdChannel stdout_;
  FdChannel stderr_;
};

}  // namespace

std::unique_ptr<Platform> CreateSystemPlatform(int argc, char** argv) {
  // A reader that goes away must not kill the process: writes then fail with
  // EPIPE, which the output channel treats as a lost device. Of the user's
  // locale only the two categories kx uses are loaded, each when first needed
  // (see LowerCase and LoadSeparators); when it cannot be had, the "C"
  // locale's rules stay.
  // A file-size limit is the same kind of lost device: the write that passes
  // it fails with EFBIG instead of the signal ending the process.
  static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
  static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));
  auto platform = std::make_unique<PosixPlatform>(argc, argv);
  platform->CaptureSystemDescription();
  return platform;
}

namespace {

void* MapAnonymous(std::size_t bytes) {
  void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return memory == MAP_FAILED ? nullptr : memory;
}

}  // namespace

void* AllocateZeroedPages(std::size_t bytes) {
  if (bytes == 0) {
    bytes = 1;
  }
  // An array smaller than one huge page cannot use one: plain pages, without
  // the system calls that align and advise.
  if (bytes < posix::kHugePageSize) {
    return MapAnonymous(bytes);
  }
  return posix::MapLargeArray(bytes, &MapAnonymous);
}

WorkingPages AllocateWorkingPages(std::size_t bytes) {
  // Below an eighth of a large page, plain pages cost less than zeroing a
  // whole large one, also where faults are cheap.
  if (bytes < posix::kHugePageSize / 8) {
    return {AllocateZeroedPages(bytes), bytes};
  }
  const std::size_t rounded =
      (bytes + posix::kHugePageSize - 1) / posix::kHugePageSize * posix::kHugePageSize;
  if (void* memory = AllocateZeroedPages(rounded); memory != nullptr) {
    return {memory, rounded};
  }
  // Short of memory, the bytes asked for may still be had.
  return {AllocateZeroedPages(bytes), bytes};
}

void FreePages(void* memory, std::size_t bytes) {
  if (memory == nullptr) {
    return;
  }
  if (bytes == 0) {
    bytes = 1;
  }
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  ::munmap(memory, (bytes + page - 1) / page * page);
}

}  // namespace kx
