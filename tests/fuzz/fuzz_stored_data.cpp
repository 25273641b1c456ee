// The reader of the data stored in the program file, over arbitrary file
// contents: the bytes are written to a file, and the version lookup and the
// history's section reader run on it through the real POSIX services.
//
// Two shapes of input. Raw: the input is the whole file. Built: the input
// chooses version records and a history text, which are laid out as a small
// ELF file (32- or 64-bit, either byte order); then it may damage the store's
// lengths, overwrite header and section fields, or cut the file short. For an
// undamaged file the results must equal what was stored; for any file the
// reader must stay inside the file and never crash.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ElfSections.h"
#include "FakePlatform.h"
#include "Misc_Utilities.h"
#include "Platform.h"
#include "VersionStore.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "stored data: %s\n", what);
  std::abort();
}

const char* const kKeys[] = {"X_Version_Info", "X_Wersion_Info", "X_Release_Info",
                             "X_DateTime_Info", "X_Copyright_Info"};

// ------------------------------------------------------------ reference ----

bool SameAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) {
      return false;
    }
  }
  return true;
}

// The first record stored under `path`; none when a record before it, or it,
// runs past the end of the store.
std::optional<std::string> StoredValue(const std::string& store, std::string_view path) {
  std::size_t at = 0;
  while (at < store.size()) {
    const std::size_t nul = store.find('\0', at);
    if (nul == std::string::npos || store.size() - nul - 1 < 4) {
      return std::nullopt;
    }
    std::uint64_t length = 0;
    for (int i = 3; i >= 0; --i) {
      length =
          length * 256 + static_cast<unsigned char>(store[nul + 1 + static_cast<std::size_t>(i)]);
    }
    const std::size_t value_at = nul + 5;
    if (length > store.size() - value_at) {
      return std::nullopt;
    }
    if (SameAsciiCase(std::string_view(store).substr(at, nul - at), path)) {
      return store.substr(value_at, static_cast<std::size_t>(length));
    }
    at = value_at + static_cast<std::size_t>(length);
  }
  return std::nullopt;
}

std::string Hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof(text), "%04X", value & 0xFFFFu);
  return text;
}

std::string ExpectedVersionString(const std::string& store, const std::string& key) {
  const std::optional<std::string> translation = StoredValue(store, "\\VarFileInfo\\Translation");
  if (!translation || translation->size() < 4) {
    return "";
  }
  const auto byte = [&](std::size_t i) {
    return unsigned{static_cast<unsigned char>((*translation)[i])};
  };
  const std::string path = "\\StringFileInfo\\" + Hex4(byte(0) | byte(1) << 8) +
                           Hex4(byte(2) | byte(3) << 8) + "\\" + key;
  const std::optional<std::string> value = StoredValue(store, path);
  return value ? value->substr(0, value->find('\0')) : "";
}

// ------------------------------------------------------------ ELF files ----

struct ElfLayout {
  bool is64;
  bool big_endian;
  std::size_t header_size() const { return is64 ? 64 : 52; }
  std::size_t entry_size() const { return is64 ? 64 : 40; }
  std::size_t word() const { return is64 ? 8 : 4; }
  std::size_t sh_offset_at() const { return is64 ? 24 : 16; }
  std::size_t sh_size_at() const { return is64 ? 32 : 20; }
};

void Put(std::string& file, std::size_t at, std::size_t width, std::uint64_t value, bool big) {
  for (std::size_t i = 0; i < width && at + i < file.size(); ++i) {
    const std::size_t shift = big ? 8 * (width - 1 - i) : 8 * i;
    file[at + i] = static_cast<char>(shift < 64 ? (value >> shift) & 0xFF : 0);
  }
}

// A file of a header, the section-name table, the version store and the
// history, then the section table: null, names, version, history.
struct BuiltFile {
  std::string bytes;
  std::vector<std::size_t> field_offsets;  // fields the input may overwrite
  std::vector<std::size_t> field_widths;
};

BuiltFile BuildElf(const ElfLayout& elf, const std::string& store, const std::string& history) {
  static constexpr char kNames[] = "\0.shstrtab\0.kx.version\0.kx.rcdata.X_HISTORY_INFO";
  const std::string names(kNames, sizeof(kNames));  // the closing NUL included
  const std::uint32_t name_at[4] = {0, 1, 11, 23};
  BuiltFile built;
  std::string& file = built.bytes;
  file.assign(elf.header_size(), '\0');
  file.replace(0, 4,
               "\x7f"
               "ELF");
  file[4] = static_cast<char>(elf.is64 ? 2 : 1);
  file[5] = static_cast<char>(elf.big_endian ? 2 : 1);
  file[6] = 1;
  const std::size_t names_at = file.size();
  file += names;
  const std::size_t store_at = file.size();
  file += store;
  const std::size_t history_at = file.size();
  file += history;
  const std::size_t table_at = file.size();
  file.append(4 * elf.entry_size(), '\0');

  const bool big = elf.big_endian;
  const std::size_t shoff_at = elf.is64 ? 0x28 : 0x20;
  const std::size_t shentsize_at = elf.is64 ? 0x3A : 0x2E;
  Put(file, shoff_at, elf.word(), table_at, big);
  Put(file, shentsize_at, 2, elf.entry_size(), big);
  Put(file, shentsize_at + 2, 2, 4, big);  // count
  Put(file, shentsize_at + 4, 2, 1, big);  // index of the name table
  built.field_offsets = {shoff_at, shentsize_at, shentsize_at + 2, shentsize_at + 4};
  built.field_widths = {elf.word(), 2, 2, 2};

  const std::size_t offsets[4] = {0, names_at, store_at, history_at};
  const std::size_t sizes[4] = {0, names.size(), store.size(), history.size()};
  for (std::size_t i = 1; i < 4; ++i) {
    const std::size_t entry = table_at + i * elf.entry_size();
    Put(file, entry, 4, name_at[i], big);
    Put(file, entry + 4, 4, 1, big);  // bytes in the file
    Put(file, entry + elf.sh_offset_at(), elf.word(), offsets[i], big);
    Put(file, entry + elf.sh_size_at(), elf.word(), sizes[i], big);
    for (const std::size_t at :
         {entry, entry + 4, entry + elf.sh_offset_at(), entry + elf.sh_size_at()}) {
      built.field_offsets.push_back(at);
      built.field_widths.push_back(at == entry || at == entry + 4 ? 4 : elf.word());
    }
  }
  return built;
}

std::string Path(FuzzedDataProvider& input) {
  switch (input.ConsumeIntegralInRange(0, 3)) {
    case 0:
      return "\\VarFileInfo\\Translation";
    case 1:
      return std::string("\\StringFileInfo\\0C0704E4\\") +
             kKeys[input.ConsumeIntegralInRange(0, 4)];
    case 2:
      return std::string("\\stringfileinfo\\") + Hex4(input.ConsumeIntegral<std::uint16_t>()) +
             Hex4(input.ConsumeIntegral<std::uint16_t>()) + "\\" +
             kKeys[input.ConsumeIntegralInRange(0, 4)];
    default:
      return input.ConsumeRandomLengthString(40);
  }
}

// ------------------------------------------------------------- the file ----

const std::string& ScratchFile() {
  static const std::string path = [] {
    char name[] = "/tmp/kx-fuzz-stored-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) {
      Fail("no scratch file");
    }
    ::close(fd);
    return std::string(name);
  }();
  return path;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) {
    Fail("cannot write the scratch file");
  }
}

kx::Platform& SystemPlatform() {
  static std::unique_ptr<kx::Platform> platform = [] {
    char name[] = "kx";
    char* argv[] = {name, nullptr};
    return kx::CreateSystemPlatform(1, argv);
  }();
  return *platform;
}

bool IsHistorySection(std::string_view name) {
  return SameAsciiCase(name, ".kx.rcdata.X_History_Info");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const bool raw = input.ConsumeBool();

  std::string file;
  bool intact = false;
  std::string store;
  std::string history;
  if (raw) {
    file = input.ConsumeRemainingBytesAsString();
  } else {
    const ElfLayout elf{input.ConsumeBool(), input.ConsumeBool()};
    kx::VersionRecords records;
    const auto record_count = input.ConsumeIntegralInRange(0, 8);
    for (int i = 0; i < record_count; ++i) {
      std::string path = Path(input);
      records.emplace_back(std::move(path), input.ConsumeRandomLengthString(32));
    }
    store = kx::EncodeVersionStore(records);
    store += input.ConsumeRandomLengthString(8);  // trailing bytes, perhaps half a record
    // Oversized or shrunk lengths inside the store.
    const auto length_damage = input.ConsumeIntegralInRange(0, 2);
    for (int i = 0; i < length_damage && !store.empty(); ++i) {
      const std::size_t nul =
          store.find('\0', input.ConsumeIntegralInRange<std::size_t>(0, store.size() - 1));
      if (nul != std::string::npos) {
        Put(store, nul + 1, 4, input.ConsumeIntegral<std::uint32_t>(), false);
      }
    }
    history = input.ConsumeRandomLengthString(200);
    BuiltFile built = BuildElf(elf, store, history);
    file = std::move(built.bytes);
    intact = true;
    const auto field_damage = input.ConsumeIntegralInRange(0, 3);
    for (int i = 0; i < field_damage; ++i) {
      const auto which =
          input.ConsumeIntegralInRange<std::size_t>(0, built.field_offsets.size() - 1);
      Put(file, built.field_offsets[which], built.field_widths[which],
          input.ConsumeIntegral<std::uint64_t>(), elf.big_endian);
      intact = false;
    }
    if (input.ConsumeBool()) {
      file.resize(input.ConsumeIntegralInRange<std::size_t>(0, file.size()));
      intact = false;
    }
  }
  const std::string& path = ScratchFile();
  WriteFile(path, file);

  kx::InstallPlatform(&SystemPlatform());
  for (const char* key : kKeys) {
    const std::string value = kx::GetVersionInfoString(path, key);
    if (value.find('\0') != std::string::npos || value.size() > file.size()) {
      Fail("a version string holds a NUL or more than the file");
    }
    if (intact && value != ExpectedVersionString(store, key)) {
      Fail("a version string differs from what was stored");
    }
  }

  const std::optional<kx::elf::FileSpan> span = kx::elf::LocateElfSection(path, IsHistorySection);
  if (span && (span->offset > file.size() || span->size > file.size() - span->offset)) {
    Fail("the history section lies outside the file");
  }
  if (intact && (!span || span->size != history.size())) {
    Fail("the history section was not found whole");
  }
  if (span) {
    std::string bytes(static_cast<std::size_t>(span->size), '\0');
    if (!kx::elf::ReadFileSpan(path, *span, bytes.data())) {
      Fail("a located section cannot be read");
    }
    if (intact && bytes != history) {
      Fail("the history bytes differ from what was stored");
    }
    // The history text is the stored bytes up to the first NUL.
    kx::testing::FakePlatform platform;
    platform.raw_resources = {{"X_HISTORY_INFO", bytes}};
    if (kx::GetHistoryInfo() != bytes.substr(0, bytes.find('\0'))) {
      Fail("the history text is not the bytes before the first NUL");
    }
  }
  kx::InstallPlatform(nullptr);
  return 0;
}
