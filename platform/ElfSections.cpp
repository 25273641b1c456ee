/*
 * Finds a named section in an ELF file by reading the file directly, and copies its bytes out.
 * LocateIn does the searching for both LocateElfSection and ReadElfSection: it goes from the file
 * header to the section header table, then to the name table, then through the entries until the
 * caller's predicate accepts a name. Each offset and size taken from the file is checked against
 * the file's length before it is used, so a malformed file gives an empty result. Nothing is
 * cached between calls: each public function that takes a path opens the file anew and closes it
 * on return.
 */
#include "ElfSections.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "AsciiCase.h"

namespace kx::elf {
namespace {

// An open regular file, closed when it goes out of scope.
class RegularFile {
 public:
  explicit RegularFile(const std::string& path) {
    // O_NONBLOCK: a FIFO or device under this name must not stall the run.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    struct stat info {};
    if (fd_ >= 0 && (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0)) {
      ::close(fd_);
      // Back to -1, so that IsOpen() reports failure and the destructor does not close the
      // descriptor a second time.
      fd_ = -1;
    }
    if (fd_ >= 0) {
      size_ = static_cast<std::uint64_t>(info.st_size);
    }
  }
  ~RegularFile() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  // A copy would share the descriptor, and both destructors would close it.
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  std::uint64_t Size() const { return size_; }

  // Reads exactly `size` bytes at `offset`, which the caller has checked to
  // lie inside the file; false on a short read (the file shrank meanwhile).
  bool ReadAt(std::uint64_t offset, void* out, std::size_t size) const {
    auto* at = static_cast<char*>(out);
    while (size > 0) {
      // Checked on every round because `offset` advances: a value past off_t's range would change
      // in the cast below.
      if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        return false;
      }
      const ssize_t got = ::pread(fd_, at, size, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) {
        continue;
      }
      // Zero means the end of the file came before `size` bytes were read; without this test the
      // loop would never end.
      if (got <= 0) {
        return false;
      }
      at += got;
      size -= static_cast<std::size_t>(got);
      offset += static_cast<std::uint64_t>(got);
    }
    return true;
  }

  // Whether `size` bytes at `offset` lie inside the file.
  bool Holds(std::uint64_t offset, std::uint64_t size) const {
    // Subtracting instead of adding keeps huge values from wrapping round. With size_ 100 and
    // offset 90, 10 bytes fit and 11 do not.
    return offset <= size_ && size <= size_ - offset;
  }

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// Reads little- or big-endian fields of an ELF structure held in memory.
class Fields {
 public:
  // Keeps only the pointer, so the bytes must outlive this object, and Get does not check its
  // range.
  Fields(const unsigned char* bytes, bool big_endian) : bytes_(bytes), big_(big_endian) {}
  std::uint64_t Get(std::size_t offset, std::size_t width) const {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
      // Takes the most significant byte first in either order: the little-endian bytes 34 12 (hex)
      // are read from the last one back, giving 0x12, then 0x1234.
      const std::size_t at = big_ ? offset + i : offset + width - 1 - i;
      value = (value << 8) | bytes_[at];
    }
    return value;
  }

 private:
  const unsigned char* bytes_;
  bool big_;
};

// The positions of the fields the reader needs, for 32- and 64-bit files.
struct Layout {
  std::size_t header_size;
  std::size_t shoff_at, shoff_width;
  std::size_t shentsize_at, shnum_at, shstrndx_at;
  std::size_t section_size;  // smallest valid section header
  std::size_t sh_type_at;
  std::size_t sh_offset_at, sh_size_at, sh_link_at;
  std::size_t word;  // width of offsets and sizes
};

// The values follow Layout's member order, so a member added or moved there must be matched in
// both rows.
constexpr Layout kElf32{52, 0x20, 4, 0x2E, 0x30, 0x32, 40, 4, 16, 20, 24, 4};
constexpr Layout kElf64{64, 0x28, 8, 0x3A, 0x3C, 0x3E, 64, 4, 24, 32, 40, 8};

constexpr std::uint32_t kSectionNoBits = 8;  // occupies no bytes in the file
constexpr std::uint64_t kExtendedIndex = 0xFFFF;

}  // namespace

// The prefix must match exactly; only the rest of the name ignores ASCII case.
bool IsRawResourceSection(std::string_view section, std::string_view name) {
  if (!section.starts_with(kRawResourcePrefix)) {
    return false;
  }
  section.remove_prefix(kRawResourcePrefix.size());
  return EqualIgnoringAsciiCase(section, name);
}

namespace {

// LocateElfSection on a file already open.
std::optional<FileSpan> LocateIn(const RegularFile& file,
                                 const std::function<bool(std::string_view)>& match) {
  if (!file.IsOpen() || file.Size() < 52) {
    return std::nullopt;
  }
  unsigned char header[64] = {};
  // A 32-bit file may be as short as its 52-byte header, so the full 64 bytes are asked for only
  // when they exist. The header_size test below then rejects a 64-bit file that is too short.
  const std::size_t header_read = file.Size() < 64 ? 52 : 64;
  if (!file.ReadAt(0, header, header_read) || std::memcmp(header,
                                                          "\x7f"
                                                          "ELF",
                                                          4) != 0) {
    return std::nullopt;
  }
  const unsigned char elf_class = header[4];
  const unsigned char data = header[5];
  if ((elf_class != 1 && elf_class != 2) || (data != 1 && data != 2)) {
    return std::nullopt;
  }
  const Layout& layout = elf_class == 1 ? kElf32 : kElf64;
  if (header_read < layout.header_size) {
    return std::nullopt;
  }
  const Fields fields(header, data == 2);
  const std::uint64_t table_at = fields.Get(layout.shoff_at, layout.shoff_width);
  const std::uint64_t entry_size = fields.Get(layout.shentsize_at, 2);
  std::uint64_t count = fields.Get(layout.shnum_at, 2);
  std::uint64_t names_index = fields.Get(layout.shstrndx_at, 2);
  // Entries may be larger than the known layout, so entry_size is the stride. Passing this test
  // also means that entry_size is not zero and table_at is not past the end, which the division
  // below relies on.
  if (table_at == 0 || entry_size < layout.section_size || !file.Holds(table_at, entry_size)) {
    return std::nullopt;
  }

  // Section 0 carries the real count and name-table index when they do not
  // fit the file header.
  std::vector<unsigned char> entry(static_cast<std::size_t>(entry_size));
  if (count == 0 || names_index == kExtendedIndex) {
    if (!file.ReadAt(table_at, entry.data(), entry.size())) {
      return std::nullopt;
    }
    const Fields first(entry.data(), data == 2);
    if (count == 0) {
      count = first.Get(layout.sh_size_at, layout.word);
    }
    if (names_index == kExtendedIndex) {
      names_index = first.Get(layout.sh_link_at, 4);
    }
  }
  // Dividing avoids overflow in count * entry_size. With 640 bytes left after table_at and 64-byte
  // entries, a count of 10 passes and 11 fails.
  if (count == 0 || count > (file.Size() - table_at) / entry_size || names_index == 0 ||
      names_index >= count) {
    return std::nullopt;
  }
  std::vector<unsigned char> table(static_cast<std::size_t>(count * entry_size));
  if (!file.ReadAt(table_at, table.data(), table.size())) {
    return std::nullopt;
  }
  auto section = [&](std::uint64_t index) {
    return Fields(table.data() + index * entry_size, data == 2);
  };

  const Fields names_entry = section(names_index);
  const std::uint64_t names_at = names_entry.Get(layout.sh_offset_at, layout.word);
  const std::uint64_t names_size = names_entry.Get(layout.sh_size_at, layout.word);
  if (!file.Holds(names_at, names_size)) {
    return std::nullopt;
  }
  std::string names(static_cast<std::size_t>(names_size), '\0');
  if (!file.ReadAt(names_at, names.data(), names.size())) {
    return std::nullopt;
  }

  // Starts at 1 because entry 0 is reserved and describes no section.
  for (std::uint64_t index = 1; index < count; ++index) {
    const Fields candidate = section(index);
    const std::uint64_t name_at = candidate.Get(0, 4);
    if (name_at >= names.size()) {
      continue;
    }
    // Inside the table, so it fits a size_t on every system.
    const auto name_start = static_cast<std::size_t>(name_at);
    const std::size_t name_end = names.find('\0', name_start);
    if (name_end == std::string::npos) {
      continue;  // a name without its end is no name
    }
    const std::string_view name(names.data() + name_start, name_end - name_start);
    if (!match(name)) {
      continue;
    }
    const FileSpan span{candidate.Get(layout.sh_offset_at, layout.word),
                        candidate.Get(layout.sh_size_at, layout.word)};
    // The first matching name decides: if its bytes are not in the file, the search ends without
    // trying later entries.
    if (candidate.Get(layout.sh_type_at, 4) == kSectionNoBits ||
        !file.Holds(span.offset, span.size)) {
      return std::nullopt;
    }
    return span;
  }
  return std::nullopt;
}

}  // namespace

std::optional<FileSpan> LocateElfSection(const std::string& path,
                                         const std::function<bool(std::string_view)>& match) {
  return LocateIn(RegularFile(path), match);
}

bool ReadElfSection(const std::string& path, const std::function<bool(std::string_view)>& match,
                    std::size_t size, char* out) {
  // One open file serves both the search and the read, so replacing the path in between cannot
  // pair one file's span with another's bytes.
  const RegularFile file(path);
  const auto span = LocateIn(file, match);
  if (!span) {
    return false;
  }
  // `out` always gets `size` bytes on success: for a size of 16, a 10-byte section is followed by
  // 6 zeros and a 20-byte one is cut to 16. After a failed read it may be partly written.
  const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(span->size, size));
  if (!file.ReadAt(span->offset, out, take)) {
    return false;
  }
  std::fill(out + take, out + size, '\0');
  return true;
}

bool ReadFileSpan(const std::string& path, FileSpan span, char* out) {
  const RegularFile file(path);
  // The span is checked again because the file may have changed since it was located. IsOpen()
  // matters for an empty span at offset 0, which would pass the other tests even without a file.
  return file.IsOpen() && file.Holds(span.offset, span.size) &&
         span.size <= std::numeric_limits<std::size_t>::max() &&
         file.ReadAt(span.offset, out, static_cast<std::size_t>(span.size));
}

}  // namespace kx::elf
