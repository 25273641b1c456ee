/*
 * Reads and changes integer fields in the bytes of an ELF file of either word size and byte order,
 * and builds small ELF files from a description. The constructor takes both properties from the
 * ident bytes without refusing anything, so Known tells whether the other answers mean something.
 * Get and Put go through at(), which throws for an offset past the end. MakeElf writes its fields
 * with a helper of its own and does not depend on Get or Put.
 */
#include "ElfImage.h"

#include <limits>

#include <utility>

namespace kx::testing {

ElfImage::ElfImage(std::string bytes) : bytes_(std::move(bytes)) {
  // A text too short to hold the byte, or another value in it, is treated as 32-bit; the next line
  // falls back to little-endian likewise.
  is64_ = bytes_.size() > 4 && bytes_[4] == 2;
  big_endian_ = bytes_.size() > 5 && bytes_[5] == 2;
}

bool ElfImage::Known() const {
  // The length is tested first, so the bytes read after it exist. It asks for 64 bytes even of a
  // 32-bit file, whose header takes 52. The magic is split because the E would otherwise belong to
  // the hexadecimal escape.
  return bytes_.size() >= 64 &&
         bytes_.compare(0, 4,
                        "\x7f"
                        "ELF") == 0 &&
         (bytes_[4] == 1 || bytes_[4] == 2) && (bytes_[5] == 1 || bytes_[5] == 2);
}

namespace {

// A file offset as an index into the bytes; one past any string when it does
// not fit a size_t, so that at() refuses it as it refuses any offset too far.
std::size_t Index(std::uint64_t at) {
  return at <= std::numeric_limits<std::size_t>::max() ? static_cast<std::size_t>(at)
                                                       : std::numeric_limits<std::size_t>::max();
}

}  // namespace

// Collects the most significant byte first, so little-endian fields are read from their far end:
// E8 03 gives 0x03E8, which is 1000. Beyond eight bytes, the upper ones are shifted out.
std::uint64_t ElfImage::Get(std::uint64_t at, std::size_t width) const {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    const std::uint64_t byte_at = BigEndian() ? at + i : at + width - 1 - i;
    value = (value << 8) | static_cast<unsigned char>(bytes_.at(Index(byte_at)));
  }
  return value;
}

// Works from the least significant byte up. Bytes from the ninth on become 0, because shifting a
// 64-bit value by 64 or more is undefined.
void ElfImage::Put(std::uint64_t at, std::size_t width, std::uint64_t value) {
  for (std::size_t i = 0; i < width; ++i) {
    const std::uint64_t byte_at = BigEndian() ? at + width - 1 - i : at + i;
    bytes_.at(Index(byte_at)) = static_cast<char>(i < 8 ? (value >> (8 * i)) & 0xFFu : 0);
  }
}

// Gives the index of the first section with this name, or nothing. Index 0 is the reserved null
// section and is passed over.
std::optional<std::uint64_t> ElfImage::IndexOf(const std::string& name) const {
  const std::uint64_t names_at = OffsetOf(NamesIndex());
  for (std::uint64_t i = 1; i < Count(); ++i) {
    const std::uint64_t at = names_at + Get(HeaderAt(i) + kNameField, 4);
    // The comparison includes the closing NUL, so ".text" does not match ".text.hot". Testing the
    // offset first keeps compare from throwing on a name that lies outside the file.
    if (at < bytes_.size() &&
        bytes_.compare(Index(at), name.size() + 1, name.c_str(), name.size() + 1) == 0) {
      return i;
    }
  }
  return std::nullopt;
}

// Lays the file out as header, section table, names, then the contents in the given order without
// padding.
std::string MakeElf(const ElfShape& shape) {
  const std::size_t header_size = shape.is64 ? 64 : 52;
  const std::size_t entry_size = shape.entry_size != 0 ? shape.entry_size : (shape.is64 ? 64 : 40);
  const std::size_t word = shape.is64 ? 8 : 4;
  // Two more than described: the null section and the table of names.
  const std::size_t count = shape.sections.size() + 2;
  const std::size_t names_index = shape.names_first ? 1 : count - 1;
  const std::size_t first_index = shape.names_first ? 2 : 1;  // of `sections`

  // Offset 0 is the empty name. A first section ".a" therefore gets offset 1 and the next one 4.
  std::string names(1, '\0');
  std::vector<std::size_t> name_at;
  for (const ElfSection& section : shape.sections) {
    name_at.push_back(names.size());
    names += section.name + '\0';
  }
  const std::size_t names_name_at = names.size();
  names += std::string(".shstrtab") + '\0';

  const std::size_t table_at = header_size;
  const std::size_t names_at = table_at + count * entry_size;
  // Zeros throughout, so the null section and every field not written below read as 0.
  std::string bytes(names_at, '\0');
  const auto put = [&](std::size_t at, std::size_t width, std::uint64_t value) {
    for (std::size_t i = 0; i < width; ++i) {
      bytes[shape.big_endian ? at + width - 1 - i : at + i] =
          static_cast<char>((value >> (8 * i)) & 0xFFu);
    }
  };
  const char ident[] = {
      '\x7f', 'E', 'L', 'F', shape.is64 ? '\2' : '\1', shape.big_endian ? '\2' : '\1',
      '\1'};  // version 1
  bytes.replace(0, sizeof(ident), ident, sizeof(ident));
  put(16, 2, 1);  // a relocatable file
  put(20, 4, 1);
  put(shape.is64 ? 0x28 : 0x20, word, table_at);
  put(shape.is64 ? 0x34 : 0x28, 2, header_size);
  put(shape.is64 ? 0x3A : 0x2E, 2, entry_size);
  put(shape.is64 ? 0x3C : 0x30, 2, count);
  // 0xFFFF says that the real index is in the link field of section 0, which is filled in below.
  put(shape.is64 ? 0x3E : 0x32, 2, shape.extended_names_index ? 0xFFFF : names_index);
  const std::size_t offset_field = shape.is64 ? 24 : 16;
  const std::size_t size_field = shape.is64 ? 32 : 20;
  if (shape.extended_names_index) {
    put(table_at + (shape.is64 ? 40 : 24), 4, names_index);
  }
  const auto put_section = [&](std::size_t index, std::size_t name, std::uint32_t type,
                               std::size_t at, std::size_t length) {
    const std::size_t header = table_at + index * entry_size;
    put(header + ElfImage::kNameField, 4, name);
    put(header + ElfImage::kTypeField, 4, type);
    put(header + offset_field, word, at);
    put(header + size_field, word, length);
  };
  constexpr std::uint32_t kProgBits = 1;
  constexpr std::uint32_t kStrTab = 3;
  // The names start exactly where the table ends, so they are appended right after their header is
  // written.
  put_section(names_index, names_name_at, kStrTab, names_at, names.size());
  bytes += names;
  for (std::size_t i = 0; i < shape.sections.size(); ++i) {
    // The size before appending is the offset of the contents, so the header has to be written
    // first.
    put_section(first_index + i, name_at[i], kProgBits, bytes.size(),
                shape.sections[i].bytes.size());
    bytes += shape.sections[i].bytes;
  }
  return bytes;
}

}  // namespace kx::testing
