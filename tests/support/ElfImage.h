// An ELF file held in memory, to read and patch the fields of its file
// header and section headers in 32- and 64-bit, little- and big-endian
// files, and to write small files of any of these shapes from scratch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kx::testing {

class ElfImage {
 public:
  explicit ElfImage(std::string bytes);

  // Whether the bytes start with an ELF header of a known class and byte
  // order; none of the accessors below may be used otherwise.
  bool Known() const;
  bool Is64() const { return is64_; }
  bool BigEndian() const { return big_endian_; }

  // A field of `width` bytes at `at`, in the file's byte order.
  std::uint64_t Get(std::uint64_t at, std::size_t width) const;
  void Put(std::uint64_t at, std::size_t width, std::uint64_t value);

  // Where the file header's fields lie.
  std::size_t SectionTableField() const { return Is64() ? 0x28 : 0x20; }
  std::size_t SectionTableWidth() const { return Is64() ? 8 : 4; }
  std::size_t EntrySizeField() const { return Is64() ? 0x3A : 0x2E; }
  std::size_t CountField() const { return Is64() ? 0x3C : 0x30; }
  std::size_t NamesIndexField() const { return Is64() ? 0x3E : 0x32; }

  // Where a section header's fields lie, from the start of the header.
  static constexpr std::size_t kNameField = 0;
  static constexpr std::size_t kTypeField = 4;
  std::size_t OffsetField() const { return Is64() ? 24 : 16; }
  std::size_t SizeField() const { return Is64() ? 32 : 20; }
  std::size_t LinkField() const { return Is64() ? 40 : 24; }
  std::size_t WordWidth() const { return Is64() ? 8 : 4; }

  std::uint64_t SectionTable() const { return Get(SectionTableField(), SectionTableWidth()); }
  std::uint64_t EntrySize() const { return Get(EntrySizeField(), 2); }
  std::uint64_t Count() const { return Get(CountField(), 2); }
  std::uint64_t NamesIndex() const { return Get(NamesIndexField(), 2); }

  // Where section header `index` lies in the file.
  std::uint64_t HeaderAt(std::uint64_t index) const { return SectionTable() + index * EntrySize(); }
  std::uint64_t OffsetOf(std::uint64_t index) const {
    return Get(HeaderAt(index) + OffsetField(), WordWidth());
  }
  std::uint64_t SizeOf(std::uint64_t index) const {
    return Get(HeaderAt(index) + SizeField(), WordWidth());
  }
  // The index of the section named `name`, through the file header's
  // name-table index.
  std::optional<std::uint64_t> IndexOf(const std::string& name) const;

  const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
  bool is64_ = false;
  bool big_endian_ = false;
};

// A small ELF file: a file header, the section header table, then the
// section-name table, then each section's bytes in order, so the last
// section's bytes end the file. Section 0 is the null section; the name
// table's header comes last in the table, or right after section 0.
struct ElfSection {
  std::string name;
  std::string bytes;
};

struct ElfShape {
  bool is64 = true;
  bool big_endian = false;
  std::vector<ElfSection> sections;
  // The name table's index is kept in section 0's link field, with the
  // escape value 0xFFFF in the file header.
  bool extended_names_index = false;
  // The name table is section 1, and the last section header is the last
  // of `sections`.
  bool names_first = false;
  // The size of a section header in the table; 0: the class's own (40 or
  // 64 bytes). A larger one leaves a gap of zeros after each header's fields.
  std::size_t entry_size = 0;
};

std::string MakeElf(const ElfShape& shape);

}  // namespace kx::testing
