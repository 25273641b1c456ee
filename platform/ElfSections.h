// The reader of the data the build stores in an ELF program file, apart
// from the platform so it can be tested (and fuzzed) on its own.
//
// The build stores the version data and each raw-data resource as sections
// of the ELF program file (see resources/CMakeLists.txt): the version store
// in the section ".kx.version", a raw-data resource NAME in ".kx.rcdata.NAME".
// They are found from the file's own section header table and section-name
// table, read with pread: the file header, the table, the name table and
// the one section wanted, nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kx::elf {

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

}  // namespace kx::elf
