// A Windows program file held in memory, read for its resources the way the
// system's resource services find them: by type, then name, then the first
// language. Nothing is patched; a file that is no PE file, or whose
// resources lie outside it, reads as having none.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace kx::testing {

class PeImage {
 public:
  explicit PeImage(std::string bytes);

  // Whether the bytes start with a PE header of a known kind; no resource is
  // found otherwise.
  bool Known() const { return resources_ != 0; }

  // The bytes of the resource of numeric `type` named by number `id` or by
  // `name` (compared without regard to ASCII case).
  std::optional<std::string> Resource(std::uint16_t type, std::uint16_t id) const;
  std::optional<std::string> Resource(std::uint16_t type, const std::string& name) const;

 private:
  // The file offset of relative virtual address `rva`, 0 when no section
  // holds it.
  std::uint64_t OffsetOf(std::uint64_t rva) const;
  std::uint32_t Get(std::uint64_t at, std::size_t width) const;
  // The subdirectory or data entry that the directory at `directory` (from
  // the resources' start) gives for an entry that matches.
  template <typename Matches>
  std::optional<std::uint32_t> Find(std::uint32_t directory, Matches matches) const;
  std::optional<std::string> DataOf(std::uint32_t type_directory) const;
  // The data of the first resource of `type` whose name `matches`.
  template <typename Matches>
  std::optional<std::string> ResourceOfType(std::uint16_t type, Matches matches) const;

  std::string bytes_;
  std::uint64_t sections_ = 0;  // where the section table lies
  std::uint32_t section_count_ = 0;
  std::uint64_t resources_ = 0;  // the file offset of the resource directory
};

// A version resource (VS_VERSIONINFO) as the version services read it: the
// file version, the translations and the strings of every string table,
// each keyed "<table>\<key>" (e.g. "0C0704E4\X_Version_Info"), each value
// without its closing NUL, as bytes when every character fits one (else
// empty).
struct PeVersionInfo {
  std::uint64_t file_version = 0;
  std::string translation;  // the Translation value's bytes
  std::map<std::string, std::string> strings;
};
std::optional<PeVersionInfo> ParseVersionInfo(const std::string& resource);

}  // namespace kx::testing
