/*
 * Writes version records into one flat byte block and searches such a block from front to back,
 * stepping over each record by its stored length.
 */
#include "VersionStore.h"

#include <cstdint>

#include "AsciiCase.h"

namespace kx {
std::string EncodeVersionStore(const VersionRecords& records) {
  std::string block;
  for (const auto& [path, value] : records) {
    block += path;
    block += '\0';
    const auto length = static_cast<std::uint32_t>(value.size());
    for (int shift = 0; shift < 32; shift += 8) {
      block += static_cast<char>((length >> shift) & 0xFFu);
    }
    block += value;
  }
  return block;
}

bool FindVersionValue(std::string_view block, std::string_view path, std::string_view& value) {
  while (!block.empty()) {
    const std::size_t end_of_path = block.find('\0');
    if (end_of_path == std::string_view::npos || block.size() - end_of_path - 1 < 4) {
      return false;
    }
    const std::string_view record_path = block.substr(0, end_of_path);
    std::uint32_t length = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      // Without the unsigned char step, a byte such as 0x80 could sign-extend and set the higher
      // bits. Bytes 2C 01 00 00 give 44 + 256 = 300.
      length |= static_cast<std::uint32_t>(static_cast<unsigned char>(block[end_of_path + 1 + i]))
                << (8 * i);
    }
    block.remove_prefix(end_of_path + 5);
    if (length > block.size()) {
      return false;
    }
    if (EqualIgnoringAsciiCase(record_path, path)) {
      // The first match wins, and the result points into the caller's block, so it lasts only as
      // long as those bytes.
      value = block.substr(0, length);
      return true;
    }
    block.remove_prefix(length);
  }
  return false;
}

}  // namespace kx
