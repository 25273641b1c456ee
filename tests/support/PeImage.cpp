/*
 * Finds resources in a PE file held as bytes, and takes a version resource apart. The constructor
 * goes from the MZ header to the PE header, the section table and the data directories; if a step
 * fails, resources_ stays 0 and every lookup returns nothing. A lookup descends three directory
 * levels with Find, by type, name and language, and DataOf copies the bytes out. ParseVersionInfo
 * needs no image: it walks the nested blocks of the bytes it is given.
 */
#include "PeImage.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace kx::testing {
namespace {

// The top bit of both words of a directory entry: in the first it marks a name instead of a
// number, in the second a subdirectory instead of a data entry.
constexpr std::uint32_t kSubdirectory = 0x80000000u;

bool SameAsciiCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

PeImage::PeImage(std::string bytes) : bytes_(std::move(bytes)) {
  if (bytes_.size() < 0x40 || bytes_.compare(0, 2, "MZ") != 0) {
    return;
  }
  const std::uint32_t pe = Get(0x3C, 4);
  // The first test keeps the subtraction from wrapping below zero. The 24 bytes are the 4-byte
  // signature and the 20-byte file header.
  if (pe > bytes_.size() || bytes_.size() - pe < 24 ||
      bytes_.compare(pe, 4, std::string("PE\0\0", 4)) != 0) {
    return;
  }
  section_count_ = Get(pe + 6, 2);
  const std::uint64_t optional = pe + 24;
  const std::uint32_t optional_size = Get(pe + 20, 2);
  sections_ = optional + optional_size;
  // The data directories follow the optional header's fixed part, whose
  // size tells PE32 (0x10B) from PE32+ (0x20B); the resources are the third.
  const std::uint32_t magic = Get(optional, 2);
  // The third directory entry must end before the section table, so the optional header needs at
  // least 96 + 24 = 120 bytes in PE32 and 136 in PE32+.
  const std::uint64_t directories = optional + (magic == 0x20B ? 112 : 96);
  if ((magic != 0x10B && magic != 0x20B) || directories + 3 * 8 > sections_) {
    return;
  }
  // OffsetOf reads the section table, so `sections_` and `section_count_` must be set by now. It
  // returns 0 for an address in no section, which leaves Known() false.
  resources_ = OffsetOf(Get(directories + 2 * 8, 4));
}

// Builds a little-endian value from its last byte down: 0B 02 gives 0x020B. Bytes past the end of
// the file read as 0, so callers may pass offsets they have not checked. `width` is at most 4, the
// size of the result.
std::uint32_t PeImage::Get(std::uint64_t at, std::size_t width) const {
  std::uint32_t value = 0;
  for (std::size_t i = width; i-- > 0;) {
    const std::uint64_t byte = at + i;
    value = (value << 8) | (byte < bytes_.size()
                                ? static_cast<unsigned char>(bytes_[static_cast<std::size_t>(byte)])
                                : 0u);
  }
  return value;
}

std::uint64_t PeImage::OffsetOf(std::uint64_t rva) const {
  for (std::uint32_t i = 0; i < section_count_; ++i) {
    const std::uint64_t header = sections_ + std::uint64_t{i} * 40;
    const std::uint32_t start = Get(header + 12, 4);
    // The sizes in memory and in the file can differ; the larger one decides what the section
    // holds.
    const std::uint32_t size = std::max(Get(header + 8, 4), Get(header + 16, 4));
    if (rva >= start && rva < std::uint64_t{start} + size) {
      // With a section at address 0x3000 whose bytes start at 0x1200 in the file, address 0x3010
      // gives 0x1210. Offset 0 is the file header, so 0 can stand for "not found".
      const std::uint64_t offset = rva - start + Get(header + 20, 4);
      return offset < bytes_.size() ? offset : 0;
    }
  }
  return 0;
}

// The matcher gets either a name or a number, never both. The result is the entry's second word
// with its top bit still in place: the caller tests that bit and masks it off before using the
// offset.
template <typename Matches>
std::optional<std::uint32_t> PeImage::Find(std::uint32_t directory, Matches matches) const {
  const std::uint64_t at = resources_ + directory;
  // Named and numbered entries are counted separately but lie in one run after the 16-byte
  // directory header.
  const std::uint32_t entries = Get(at + 12, 2) + Get(at + 14, 2);
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::uint64_t entry = at + 16 + std::uint64_t{i} * 8;
    // The count comes from the file, so a wrong one must not carry the loop past the end.
    if (entry + 8 > bytes_.size()) {
      break;
    }
    const std::uint32_t name = Get(entry, 4);
    bool found = false;
    if ((name & kSubdirectory) != 0) {
      // A name: its length in UTF-16 units, then the units.
      const std::uint64_t text = resources_ + (name & ~kSubdirectory);
      std::string ascii;
      for (std::uint32_t k = 0, length = Get(text, 2); k < length; ++k) {
        ascii += static_cast<char>(Get(text + 2 + 2 * std::uint64_t{k}, 2) & 0xFF);
      }
      found = matches(std::optional<std::string>(ascii), 0);
    } else {
      found = matches(std::nullopt, name);
    }
    if (found) {
      return Get(entry + 4, 4);
    }
  }
  return std::nullopt;
}

std::optional<std::string> PeImage::DataOf(std::uint32_t type_directory) const {
  // Below a name: the languages, of which the first is taken; its entry
  // gives the data's address (relative to the image) and size.
  const auto language = Find(type_directory & ~kSubdirectory,
                             [](const std::optional<std::string>&, std::uint32_t) { return true; });
  // Below the language there must be a data entry; another subdirectory here counts as no
  // resource.
  if (!language || (*language & kSubdirectory) != 0) {
    return std::nullopt;
  }
  const std::uint64_t entry = resources_ + *language;
  const std::uint64_t data = OffsetOf(Get(entry, 4));
  const std::uint32_t size = Get(entry + 4, 4);
  // The sum is taken in 64 bits and cannot wrap. A resource of size 0 gives an empty string, not
  // nullopt.
  if (data == 0 || data + size > bytes_.size()) {
    return std::nullopt;
  }
  return bytes_.substr(static_cast<std::size_t>(data), size);
}

template <typename Matches>
std::optional<std::string> PeImage::ResourceOfType(std::uint16_t type, Matches matches) const {
  if (!Known()) {
    return std::nullopt;
  }
  // Offset 0 is the root directory, whose entries are the types.
  const auto by_type = Find(0, [&](const std::optional<std::string>& name, std::uint32_t number) {
    return !name && number == type;
  });
  if (!by_type || (*by_type & kSubdirectory) == 0) {
    return std::nullopt;
  }
  const auto by_name = Find(*by_type & ~kSubdirectory, matches);
  if (!by_name || (*by_name & kSubdirectory) == 0) {
    return std::nullopt;
  }
  return DataOf(*by_name);
}

std::optional<std::string> PeImage::Resource(std::uint16_t type, std::uint16_t id) const {
  return ResourceOfType(type, [&](const std::optional<std::string>& name, std::uint32_t number) {
    return !name && number == id;
  });
}

std::optional<std::string> PeImage::Resource(std::uint16_t type, const std::string& wanted) const {
  return ResourceOfType(type, [&](const std::optional<std::string>& name, std::uint32_t) {
    return name && SameAsciiCase(*name, wanted);
  });
}

namespace {

// One block of a version resource: wLength, wValueLength, wType, a key in
// UTF-16 with its NUL, the value and the children, each on a 4-byte bound.
struct VersionBlock {
  std::string key;
  std::string value;  // bytes of the value
  bool text = false;  // wType 1: the value is UTF-16 text
  // Where the first child would start, from the start of the resource. Rounding up can put it past
  // `end`, so loops compare with < and not !=.
  std::size_t children = 0;
  std::size_t end = 0;
};

std::uint32_t Word(const std::string& bytes, std::size_t at) {
  return at + 1 < bytes.size()
             ? static_cast<unsigned char>(bytes[at]) |
                   (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8)
             : 0;
}

// Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8.
std::size_t Aligned(std::size_t at) {
  return (at + 3) & ~std::size_t{3};
}

// `limit` is the end of the enclosing block, so a child cannot reach beyond its parent.
std::optional<VersionBlock> ReadBlock(const std::string& bytes, std::size_t at, std::size_t limit) {
  const std::size_t length = Word(bytes, at);
  // The three header words take 6 bytes. Refusing shorter blocks also ensures that the loops in
  // ParseVersionInfo move forward; a length of 0 would hold them in place.
  if (length < 6 || at + length > limit) {
    return std::nullopt;
  }
  VersionBlock block;
  block.end = at + length;
  block.text = Word(bytes, at + 4) == 1;
  std::size_t cursor = at + 6;
  for (; cursor + 1 < block.end && Word(bytes, cursor) != 0; cursor += 2) {
    block.key += static_cast<char>(Word(bytes, cursor) & 0xFF);
  }
  // Steps over the key's NUL, then to the 4-byte bound: "VS_VERSION_INFO" at offset 6 ends at 36,
  // its NUL at 38, and the value starts at 40.
  cursor = Aligned(cursor + 2);
  // A text value's length counts UTF-16 units, any other's bytes.
  const std::size_t value_bytes = Word(bytes, at + 2) * (block.text ? 2 : 1);
  if (cursor + value_bytes > block.end) {
    return std::nullopt;
  }
  block.value = bytes.substr(cursor, value_bytes);
  block.children = Aligned(cursor + value_bytes);
  return block;
}

// UTF-16 text as bytes, without its closing NUL; "" when a character does
// not fit a byte.
std::string Narrow(const std::string& utf16) {
  std::string narrow;
  for (std::size_t i = 0; i + 1 < utf16.size(); i += 2) {
    const std::uint32_t unit = Word(utf16, i);
    if (unit == 0) {
      break;
    }
    if (unit > 0xFF) {
      return "";
    }
    narrow += static_cast<char>(unit);
  }
  return narrow;
}

}  // namespace

std::optional<PeVersionInfo> ParseVersionInfo(const std::string& resource) {
  const auto root = ReadBlock(resource, 0, resource.size());
  // The fixed file information is 52 bytes long and starts with the signature 0xFEEF04BD, whose
  // low word comes first.
  if (!root || root->key != "VS_VERSION_INFO" || root->value.size() < 52 ||
      Word(root->value, 0) != 0x04BD || Word(root->value, 2) != 0xFEEF) {
    return std::nullopt;
  }
  PeVersionInfo info;
  // VS_FIXEDFILEINFO: dwFileVersionMS at 8, dwFileVersionLS at 12.
  const auto dword = [&](std::size_t at) {
    return Word(root->value, at) | (Word(root->value, at + 2) << 16);
  };
  info.file_version = (std::uint64_t{dword(8)} << 32) | dword(12);
  for (std::size_t at = root->children; at < root->end;) {
    const auto child = ReadBlock(resource, at, root->end);
    if (!child) {
      // One malformed block at any level rejects the whole resource, so no partly filled result is
      // returned.
      return std::nullopt;
    }
    for (std::size_t inner = child->children; inner < child->end;) {
      const auto item = ReadBlock(resource, inner, child->end);
      if (!item) {
        return std::nullopt;
      }
      if (child->key == "VarFileInfo" && item->key == "Translation") {
        info.translation = item->value;
      } else if (child->key == "StringFileInfo") {
        for (std::size_t text = item->children; text < item->end;) {
          const auto string = ReadBlock(resource, text, item->end);
          if (!string) {
            return std::nullopt;
          }
          // A key that occurs twice in the same table keeps its later value.
          info.strings[item->key + "\\" + string->key] = Narrow(string->value);
          text = Aligned(string->end);
        }
      }
      inner = Aligned(item->end);
    }
    at = Aligned(child->end);
  }
  return info;
}

}  // namespace kx::testing
