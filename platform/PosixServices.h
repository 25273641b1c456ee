// POSIX pieces of the self-description services, apart from the platform
// class so they can be tested on their own: the reader of the data the build
// stores in the program file, the file test, the version record built from
// uname, and the locale's separators.
//
// The build stores the version data and each raw-data resource as sections
// of the ELF program file (see resources/CMakeLists.txt): the version store
// in the section ".kx.version", a raw-data resource NAME in ".kx.rcdata.NAME".
// They are found from the file's own section header table and section-name
// table, read with pread: the file header, the table, the name table and
// the one section wanted, nothing else.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Platform.h"

namespace kx::posix {

inline constexpr std::string_view kVersionSection = ".kx.version";
inline constexpr std::string_view kRawResourcePrefix = ".kx.rcdata.";

// Whether `section` holds the raw-data resource `name`. Names compare
// without regard to ASCII case only, whatever the locale: under a Turkish
// locale "I" does not lower to "i".
bool IsRawResourceSection(std::string_view section, std::string_view name);

// Where a section's bytes lie in its file.
struct FileSpan {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// The first section of the ELF file `path` whose name `match` accepts. None
// when the path is no regular file, the file is no ELF file, or any offset,
// count or length in its headers points outside the file.
std::optional<FileSpan> LocateElfSection(const std::string& path,
                                         const std::function<bool(std::string_view)>& match);

// Finds the section as LocateElfSection does and reads its first `size`
// bytes into `out`, padding a shorter section with zeros, with the file
// opened once. False when there is no such section or it cannot be read.
bool ReadElfSection(const std::string& path, const std::function<bool(std::string_view)>& match,
                    std::size_t size, char* out);

// Reads `span` of the regular file `path` into `out` (span.size bytes).
// False when the file has no such bytes (any more).
bool ReadFileSpan(const std::string& path, FileSpan span, char* out);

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

// The path of the running program as /proc/self/exe names it, without the
// kernel's " (deleted)" marker of a program file removed after it started:
// the marker is dropped when the path with it does not `exists` (a file
// really named "kx (deleted)" keeps its name).
std::string WithoutDeletedMarker(std::string path, bool (*exists)(const std::string& path));

// `item` when it is exactly one byte long, otherwise `fallback`.
char SingleByteOr(const char* item, char fallback);

}  // namespace kx::posix
