// What every POSIX system shares of the platform (Platform_posix.cpp), in
// two parts: the rules it follows, apart from the system calls so that tests
// can drive them with any input, and the few services each system supplies
// in a file of its own (Platform_linux.cpp on Linux).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Platform.h"

namespace kx::posix {

// ------------------------------------------------------------ the rules ----

// The file test of the version lookup: an existing non-directory whose
// last-write time, in local time, lies in the years 1980 to 2107.
bool FileExistsWithDosTime(const std::string& path);

// A platform id that no Windows version uses (those use 0 to 3): the banner
// then names the system "ID-1003", after the number of the POSIX standard.
inline constexpr std::int32_t kPosixPlatformId = 1003;

// The version record of a POSIX system from its uname fields: the platform
// id above, major, minor and build from the first three numbers of the
// kernel release ("6.1.0-18-amd64" gives 6, 1, 0; a missing number is 0),
// and as service-pack text the system name, a blank and the kernel's version
// text, cut to 128 bytes.
OsVersionRecord OsVersionFromUname(std::string_view sysname, std::string_view release,
                                   std::string_view version);

// Whether the lower case of `c` is the same under every locale kx can run
// under: printable ASCII. (Every such locale extends ASCII, and the letters
// A to Z always take the plain ASCII mapping, whatever the locale's own
// rules say: see LowerCaseByLocale.) Text of these bytes alone needs no
// locale to be lower-cased.
constexpr bool LowerInEveryLocale(char c) {
  return c >= 0x20 && c <= 0x7E;
}

// Lower-cases `text`, keeping its length: the letters A to Z by the plain
// ASCII mapping (a Turkish locale would turn "I" into a dotless i, and no
// switch name would match), every other byte by `lower`, the locale's rule.
std::string LowerCaseByLocale(std::string_view text, int (*lower)(int));

// `item` when it is exactly one byte long, otherwise `fallback`.
char SingleByteOr(const char* item, char fallback);

// A fresh mapping of `bytes` zero-filled bytes, nullptr when the system
// refuses it: mmap in kx, a stand-in in tests.
using MapPages = void* (*)(std::size_t bytes);

// Zero-filled memory for an array of `bytes`, at least one huge page, from
// `map`: where a huge page more can be had, the array starts at a multiple
// of kHugePageSize (the excess given back) and is advised to use huge pages
// throughout; where only `bytes` can, exactly those, as they come. nullptr
// when not even `bytes` can be had: the array alone decides.
void* MapLargeArray(std::size_t bytes, MapPages map);

// ------------------------------------ what each POSIX system supplies ----

// The path of the program file the system loaded (not argv[0], which the
// caller chooses freely); "" when the system cannot tell.
std::string ProgramFilePath();

// Asks the system to back [start, start + bytes) with huge pages where it
// can; `start` is aligned to kHugePageSize. A system without them does
// nothing.
void AdviseHugePages(void* start, std::size_t bytes);

// Asks for a larger buffer in the pipe `fd` writes to, so that a long
// listing crosses to the reader in fewer turns; never a smaller one than the
// pipe has (its reader may have widened it further). Does nothing when `fd`
// is no pipe, when the system cannot or will not, or has no such means.
void WidenPipe(int fd);

// True when `fd` is open on the null device (/dev/null), which keeps no
// byte written to it.
bool IsNullDevice(int fd);

// The huge-page size AllocateZeroedPages aligns large arrays to.
inline constexpr std::size_t kHugePageSize = std::size_t{2} << 20;

}  // namespace kx::posix
