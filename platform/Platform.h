// The services kx takes from the operating system. The modules in src/ reach the
// system only through this header, so tests can install a stand-in (see
// tests/FakePlatform.h) and drive them with any argument list, date, locale and
// output channels. The build picks the implementation by two facts: POSIX
// (Platform_posix.cpp, with the system's own few services in a sibling such
// as Platform_linux.cpp) or Windows (Platform_win32.cpp); and whether the
// program file carries its version data as ELF sections (StoredData_elf.cpp,
// which the POSIX services hand on to) or as PE resources (the Windows
// services).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "OutputChannel.h"

namespace kx {

// Rules for the directory part of a path: which bytes end it, and which bytes
// begin a double-byte character (whose second byte never ends it).
struct PathRules {
  std::string_view directory_separators;
  bool (*is_lead_byte)(unsigned char byte) = nullptr;
};

// The operating system's version record, copied once at process start.
// All 0 and empty when the system cannot report it.
struct OsVersionRecord {
  std::int32_t platform_id = 0;
  std::int32_t major = 0;
  std::int32_t minor = 0;
  std::int32_t build = 0;    // all 32 bits as reported
  std::string service_pack;  // at most 128 bytes, up to the first NUL
};

// Whether a file dated in `year` (local time) can carry an MS-DOS date and
// time, the test the version lookup makes of the program file: 1980 to 2107.
constexpr bool InDosDateRange(int year) {
  return year >= 1980 && year <= 2107;
}

// The environment variable that names the processor class a run keeps to
// (see Platform::ProcessorClass).
inline constexpr const char* kProcessorClassVariable = "KX_CPU";

// Handles of the raw-data resource service; 0 stands for "none".
using ModuleHandle = std::uintptr_t;    // 0: the program's own file
using ResourceHandle = std::uintptr_t;  // a found resource entry
using LoadedResource = std::uintptr_t;  // a resource's loaded data

class Platform {
 public:
  virtual ~Platform() = default;

  // Number of parameters, the program's own name not counted.
  virtual int ParamCount() const = 0;
  // Parameter by 1-based index; an index outside 1..ParamCount() gives "".
  virtual std::string ParamStr(int index) const = 0;
  // Full path of the executable file the system loaded; "" when unknown.
  virtual std::string ExecutablePath() const = 0;
  virtual PathRules GetPathRules() const = 0;

  virtual OutputChannel& StdOut() = 0;
  // The raw standard-error handle, unbuffered: buffering is the caller's.
  virtual OutputChannel& StdErrHandle() = 0;

  // Day of the week of today's local date, 0 for Sunday to 6 for Saturday.
  virtual int LocalDayOfWeek() const = 0;
  // Lower-cases bytes by the locale's rules; the length never changes.
  virtual std::string LowerCase(std::string_view text) const = 0;

  // The version record copied at process start.
  virtual OsVersionRecord StartupOsVersion() const = 0;
  // The locale's thousands and decimal separators, read once per run, at the
  // latest when first asked (a run that formats no number need not load the
  // locale); "," and "." where the locale has no single-byte value.
  virtual char ThousandSeparator() const = 0;
  virtual char DecimalSeparator() const = 0;
  // The class of processor whose instructions alone the run may use, as the
  // user named it in the environment (kProcessorClassVariable); "" when it
  // is not set. What a name means is the engine's (cpu::ClassCap).
  virtual std::string ProcessorClass() const = 0;

  // The version-information service. The names differ from the Windows
  // functions they stand for, whose names are macros there.
  //
  // True when `file_name` is an existing file, not a directory, whose
  // last-write time in local time lies in the years 1980 to 2107.
  virtual bool FileExistsWithDosTime(const std::string& file_name) const = 0;
  // Size in bytes of the file's version data; 0 when it has none or it
  // cannot be read.
  virtual std::uint32_t VersionInfoSize(const std::string& file_name) const = 0;
  // Copies the file's version data into `buffer` (`size` bytes; a shorter
  // store is padded with zeros). False when it cannot be read.
  virtual bool ReadVersionInfo(const std::string& file_name, std::uint32_t size,
                               char* buffer) const = 0;
  // Finds the value under `sub_block` (such as "\VarFileInfo\Translation")
  // inside version data that ReadVersionInfo delivered. `value` then lies
  // inside `block`.
  virtual bool QueryVersionValue(std::string_view block, std::string_view sub_block,
                                 std::string_view& value) const = 0;

  // The raw-data resource service, step by step: find an entry by name
  // (compared without regard to case), take its size, load it, lock it to
  // reach its bytes, free it. Each step gives 0 (or nullptr) on failure.
  virtual ResourceHandle FindRawResource(ModuleHandle module, const std::string& name) = 0;
  virtual std::uint32_t RawResourceSize(ModuleHandle module, ResourceHandle resource) = 0;
  virtual LoadedResource LoadRawResource(ModuleHandle module, ResourceHandle resource) = 0;
  virtual const char* LockRawResource(LoadedResource loaded) = 0;
  virtual void FreeRawResource(LoadedResource loaded) = 0;
};

// The platform the modules use. The process entry installs the real one;
// tests install stand-ins.
//
// Everything below Sys() and InstallPlatform() is a link-time seam, not part
// of the interface: each system's file defines it, and a stand-in platform
// cannot replace it (the sieve's memory and the processor count are the
// machine's own in every test).
Platform& Sys();
void InstallPlatform(Platform* platform);

// The real platform of the running process: the runtime's start-up work
// (copying the operating system's version record, preparing the standard
// handles, and reading the locale's separators where that is cheap) happens
// here, once.
std::unique_ptr<Platform> CreateSystemPlatform(int argc, char** argv);

// Zero-filled memory for large arrays, taken from the system in whole pages.
// Returns nullptr when the memory cannot be had.
void* AllocateZeroedPages(std::size_t bytes);
void FreePages(void* memory, std::size_t bytes);

// How many processors this process may run on (its affinity, not the number
// the machine has); at least 1.
int AvailableProcessors();

// Pages for working buffers that are written through soon after they are
// had: `bytes`, from an eighth of a large page up rounded up so that the
// system can back them with large pages where it has them (one page fault
// for the lot instead of one per 4 KiB, which on some virtual machines
// costs 8 us each). `memory` is nullptr when they cannot be had;
// FreePages takes `memory` and `bytes`, or HeldPages does.
struct WorkingPages {
  void* memory = nullptr;
  std::size_t bytes = 0;
};
WorkingPages AllocateWorkingPages(std::size_t bytes);

// Working pages held until their holder goes, or hands them on.
class HeldPages {
 public:
  HeldPages() = default;
  explicit HeldPages(WorkingPages pages) : pages_(pages) {}
  HeldPages(HeldPages&& other) noexcept : pages_(other.pages_) { other.pages_ = {}; }
  HeldPages& operator=(HeldPages&& other) noexcept {
    if (this != &other) {
      FreePages(pages_.memory, pages_.bytes);
      pages_ = other.pages_;
      other.pages_ = {};
    }
    return *this;
  }
  HeldPages(const HeldPages&) = delete;
  HeldPages& operator=(const HeldPages&) = delete;
  ~HeldPages() { FreePages(pages_.memory, pages_.bytes); }

  // nullptr when none were had.
  void* Memory() const { return pages_.memory; }

 private:
  WorkingPages pages_;
};

// A new thread running `body`, put at once on a processor other than the
// calling thread's where the process may run on one (the `nth` such one, so
// that helpers started in turn spread out), and free to run on any of them
// once it has started. A thread left to the system starts beside its busy
// creator and waits there until the system moves it, which on some virtual
// machines takes milliseconds. Throws as std::thread's constructor does.
std::thread StartThreadElsewhere(std::function<void()> body, int nth = 0);

}  // namespace kx
