// The stored form of version data on systems without a version-information
// service: a list of records, one right after the other, each
//
//   the path (for example "\StringFileInfo\0C0704E4\X_Version_Info"), one NUL,
//   the value's length in bytes, 4 bytes little-endian,
//   the value's bytes.
//
// String values carry their closing NUL in their length, as the Windows
// service delivers them; "\VarFileInfo\Translation" holds the translation
// pairs as 16-bit little-endian words, language first. This code touches no
// system service, so the resource packer and the tests use it as well.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kx {

using VersionRecords = std::vector<std::pair<std::string, std::string>>;

// The stored form of `records`, in their order.
std::string EncodeVersionStore(const VersionRecords& records);

// Finds the value stored under `path` (compared without regard to ASCII
// case, as the Windows service does). Every length is checked against
// `block`: a record that runs past its end ends the search, so a damaged
// block gives "not found", never a read outside it.
bool FindVersionValue(std::string_view block, std::string_view path, std::string_view& value);

}  // namespace kx
