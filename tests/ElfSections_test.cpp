// The reader of the data stored in an ELF program file, given damaged and
// odd files, files of both classes and byte orders, and this build's own
// program; raw-resource section names.
#include "ElfSections.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ElfImage.h"
#include "FailingAllocations.h"
#include "Misc_Utilities.h"
#include "Process.h"
#include "ScratchCopy.h"
#include "VersionStore.h"

namespace kx::elf {
namespace {

namespace fs = std::filesystem;

using testing::ElfImage;
using testing::ReadFile;
using testing::ScratchCopy;
using testing::WriteFile;

bool IsVersion(std::string_view name) {
  return name == kVersionSection;
}

// --------------------------------------------------------- ELF reader ----

// Copies of the built program, each damaged in one way. The reader must find
// nothing in any of them, and the full version lookup must give "".
TEST(ElfReader, DamagedOrOddFilesGiveNothing) {
  const ElfImage image(ReadFile(testing::KxBinary()));
  ASSERT_GT(image.Bytes().size(), 64u);
  ASSERT_EQ(image.Bytes().substr(0, 4),
            "\x7f"
            "ELF");
  ASSERT_TRUE(image.Known());
  const std::uint64_t size = image.Bytes().size();
  const std::uint64_t count = image.Count();
  const std::uint64_t names_index = image.NamesIndex();
  const auto header_at = [&](std::uint64_t index) { return image.HeaderAt(index); };
  const std::uint64_t names_at = image.OffsetOf(names_index);
  const auto version_index = image.IndexOf(".kx.version");
  ASSERT_TRUE(version_index.has_value()) << "the built program has no version section";
  const std::uint64_t version_header = header_at(*version_index);

  // Each field where the file's class (32- or 64-bit) puts it, in its byte
  // order (ElfImage::Put); a wrapping value is the field's largest.
  struct Damage {
    const char* what;
    std::uint64_t at;
    std::size_t width;
    std::uint64_t value;
  };
  const std::size_t word = image.WordWidth();
  const std::uint64_t largest = word == 8 ? ~std::uint64_t{0} : std::uint64_t{0xFFFFFFFF};
  const std::size_t offset = image.OffsetField();
  const std::size_t length = image.SizeField();
  const Damage damages[] = {
      {"section table past the end", image.SectionTableField(), image.SectionTableWidth(), size},
      {"section table offset wraps around", image.SectionTableField(), image.SectionTableWidth(),
       largest - 8},
      {"more sections than the file holds", image.CountField(), 2, 0xFF00},
      {"name table index out of range", image.NamesIndexField(), 2, count},
      {"no name table", image.NamesIndexField(), 2, 0},
      {"section entries too small", image.EntrySizeField(), 2, 16},
      {"unknown class", 4, 1, 3},
      {"unknown byte order", 5, 1, 0},
      {"name table past the end", header_at(names_index) + offset, word, size + 1},
      {"name table larger than the file", header_at(names_index) + length, word, size},
      {"name table runs past the end", header_at(names_index) + length, word, size - names_at + 1},
      {"section past the end", version_header + offset, word, size},
      {"section size wraps around", version_header + length, word, largest},
      {"section runs past the end", version_header + length, word,
       size - image.OffsetOf(*version_index) + 1},
      {"section without bytes in the file", version_header + 4, 4, 8},
      {"section name outside the name table", version_header, 4, 0xFFFFFF},
  };

  ScratchCopy dir("intact");
  std::vector<std::pair<std::string, std::string>> files;  // what, path
  for (const Damage& damage : damages) {
    ElfImage copy = image;
    copy.Put(damage.at, damage.width, damage.value);
    const std::string path = dir / ("damaged" + std::to_string(files.size()));
    WriteFile(path, copy.Bytes());
    files.emplace_back(damage.what, path);
  }
  const std::pair<const char*, std::string> cut[] = {
      {"empty file", ""},
      {"no ELF file", "just some text, long enough to hold an ELF header of 64 bytes ....."},
      {"truncated file header", image.Bytes().substr(0, 40)},
      {"file header only", image.Bytes().substr(0, 64)},
      {"cut in the middle", image.Bytes().substr(0, image.Bytes().size() / 2)},
      {"cut inside the section table",
       image.Bytes().substr(0, static_cast<std::size_t>(header_at(count - 1) + 10))},
  };
  for (const auto& [what, bytes] : cut) {
    const std::string path = dir / ("cut" + std::to_string(files.size()));
    WriteFile(path, bytes);
    files.emplace_back(what, path);
  }
  fs::create_directory(dir / "directory");
  files.emplace_back("a directory", dir / "directory");
  files.emplace_back("a missing file", dir / "missing");
  files.emplace_back("the empty name", "");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  files.emplace_back("a FIFO (must not block)", dir / "fifo");

  const std::string intact = dir.Path();

  auto platform = CreateSystemPlatform(0, nullptr);
  InstallPlatform(platform.get());
  ASSERT_TRUE(LocateElfSection(intact, IsVersion).has_value());
  EXPECT_EQ(GetVersionInfoOf(intact), "/v/2.11.0.0101");
  for (const auto& [what, path] : files) {
    EXPECT_FALSE(LocateElfSection(path, IsVersion).has_value()) << what;
    EXPECT_EQ(GetVersionInfoOf(path), "") << what;
    EXPECT_EQ(platform->VersionInfoSize(path), 0u) << what;
  }
  InstallPlatform(nullptr);
}

// Small ELF files of both classes and byte orders, written here: the version
// data are found wherever they lie, also as the file's very last bytes, and
// through the name-table index kept in section 0 when the file header holds
// the escape value.
TEST(ElfReader, ReadsBothClassesAndByteOrders) {
  const std::string store = EncodeVersionStore(
      {{"\\VarFileInfo\\Translation", std::string("\x07\x0C\xE4\x04", 4)},
       {"\\StringFileInfo\\0C0704E4\\X_Version_Info", std::string("/v/9\0", 5)}});
  ScratchCopy dir("small.o", "");
  auto platform = CreateSystemPlatform(0, nullptr);
  InstallPlatform(platform.get());
  for (const bool is64 : {false, true}) {
    for (const bool big_endian : {false, true}) {
      for (const bool extended : {false, true}) {
        for (const bool version_last : {false, true}) {
          const std::string what = std::string(is64 ? "64" : "32") + "-bit " +
                                   (big_endian ? "big" : "little") + "-endian" +
                                   (extended ? ", extended name-table index" : "") +
                                   (version_last ? ", version data last" : ", version data first");
          testing::ElfShape shape{is64, big_endian, {}, extended};
          shape.sections = {{".kx.other", "other bytes"}, {".kx.version", store}};
          if (!version_last) {
            std::swap(shape.sections[0], shape.sections[1]);
          }
          const std::string bytes = testing::MakeElf(shape);
          WriteFile(dir.Path(), bytes);
          const auto span = LocateElfSection(dir.Path(), IsVersion);
          ASSERT_TRUE(span.has_value()) << what;
          EXPECT_EQ(span->size, store.size()) << what;
          EXPECT_EQ(span->offset + span->size == bytes.size(), version_last) << what;
          std::string read(store.size(), 'x');
          EXPECT_TRUE(ReadElfSection(dir.Path(), IsVersion, read.size(), read.data())) << what;
          EXPECT_EQ(read, store) << what;
          EXPECT_EQ(GetVersionInfoOf(dir.Path()), "/v/9") << what;
        }
      }
    }
  }
  InstallPlatform(nullptr);
}

// Each count, index and size the reader trusts, one past where it may go,
// in small files of both classes and byte orders. Just past each bound lie
// the bytes an overstepping reader would take for what it seeks, in the file
// and after each of the reader's buffers too (AllocationsFollowedBy): such a
// reader finds version data these files do not have, in any build, with no
// need for a crash. Entries larger than a section header are no fault.
TEST(ElfReader, NothingPastABound) {
  ScratchCopy dir("small.o", "");
  for (const bool is64 : {false, true}) {
    for (const bool big_endian : {false, true}) {
      const std::string shape_name =
          std::string(is64 ? "64" : "32") + "-bit " + (big_endian ? "big" : "little") + "-endian";
      // Section 0, the name table, ".kx.other", ".kx.version": the version's
      // header ends the table.
      testing::ElfShape shape{is64, big_endian, {{".kx.other", "other"}, {".kx.version", "data"}}};
      shape.names_first = true;
      const ElfImage intact(testing::MakeElf(shape));
      const std::uint64_t count = intact.Count();
      const std::uint64_t version = count - 1;
      const auto header = [&](std::uint64_t index) {
        return intact.Bytes().substr(static_cast<std::size_t>(intact.HeaderAt(index)),
                                     static_cast<std::size_t>(intact.EntrySize()));
      };
      const auto patched = [&](const auto& patch) {
        ElfImage image = intact;
        patch(image);
        return image.Bytes();
      };
      const std::uint64_t version_name = intact.Get(intact.HeaderAt(version), 4);
      const std::size_t header_size = is64 ? 64 : 40;

      struct Case {
        const char* what;
        std::string bytes;
        std::string following;  // what lies after each of the reader's buffers
        bool found;
      };
      const Case cases[] = {
          {"intact", intact.Bytes(), "", true},
          {"the section count one short of the version's header",
           patched([&](ElfImage& image) { image.Put(image.CountField(), 2, count - 1); }),
           header(version), false},
          {"section 0's count one short of the version's header", patched([&](ElfImage& image) {
             image.Put(image.CountField(), 2, 0);
             image.Put(image.HeaderAt(0) + image.SizeField(), image.WordWidth(), count - 1);
           }),
           header(version), false},
          {"the name-table index one past the table",
           patched([&](ElfImage& image) { image.Put(image.NamesIndexField(), 2, count); }),
           header(1), false},
          {"section 0's name-table index one past the table", patched([&](ElfImage& image) {
             image.Put(image.NamesIndexField(), 2, 0xFFFF);
             image.Put(image.HeaderAt(0) + image.LinkField(), 4, count);
           }),
           header(1), false},
          {"the name table ends just before the NUL that ends the version's name",
           patched([&](ElfImage& image) {
             image.Put(image.HeaderAt(1) + image.SizeField(), image.WordWidth(),
                       version_name + std::string(".kx.version").size());
           }),
           "", false},
          {"section headers one byte smaller than the class's",
           [&] {
             testing::ElfShape small = shape;
             small.entry_size = header_size - 1;
             return testing::MakeElf(small);
           }(),
           "", false},
          {"section headers larger than the class's",
           [&] {
             testing::ElfShape large = shape;
             large.entry_size = header_size + 8;
             return testing::MakeElf(large);
           }(),
           "", true},
      };
      for (const Case& c : cases) {
        WriteFile(dir.Path(), c.bytes);
        const testing::AllocationsFollowedBy following(c.following);
        EXPECT_EQ(LocateElfSection(dir.Path(), IsVersion).has_value(), c.found)
            << shape_name << ": " << c.what;
      }
    }
  }
}

// ReadElfSection hands over the section's first `size` bytes and pads a
// larger buffer with zeros, as the version lookup needs when the file changed
// between asking for the size and reading.
TEST(ElfReader, ReadElfSectionTakesAPrefixAndPads) {
  const std::string binary = testing::KxBinary();
  const auto is_version = [](std::string_view name) { return name == kVersionSection; };
  const auto span = LocateElfSection(binary, is_version);
  ASSERT_TRUE(span.has_value());
  std::string whole(static_cast<std::size_t>(span->size), '\0');
  ASSERT_TRUE(ReadFileSpan(binary, *span, whole.data()));
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, whole.size() - 1, whole.size(),
                                 whole.size() + 1, whole.size() + 100}) {
    std::string buffer(size, 'x');
    ASSERT_TRUE(ReadElfSection(binary, is_version, size, buffer.data())) << size;
    const std::size_t taken = std::min(size, whole.size());
    EXPECT_EQ(buffer.substr(0, taken), whole.substr(0, taken)) << size;
    EXPECT_EQ(buffer.substr(taken), std::string(size - taken, '\0')) << size;
  }
  char unused = 'x';
  EXPECT_FALSE(ReadElfSection(
      binary, [](std::string_view) { return false; }, 1, &unused));
  EXPECT_FALSE(ReadElfSection("/nonexistent/kx", is_version, 1, &unused));
  EXPECT_EQ(unused, 'x');
}

TEST(RawResources, SectionNamesCompareWithoutAsciiCase) {
  EXPECT_TRUE(IsRawResourceSection(".kx.rcdata.X_HISTORY_INFO", "X_History_Info"));
  EXPECT_TRUE(IsRawResourceSection(".kx.rcdata.x_history_info", "X_HISTORY_INFO"));
  EXPECT_FALSE(IsRawResourceSection(".kx.rcdata.X_HISTORY_INFO", "X_History_Inf"));
  EXPECT_FALSE(IsRawResourceSection(".kx.version", "X_History_Info"));
  EXPECT_FALSE(IsRawResourceSection("X_HISTORY_INFO", "X_History_Info"));  // no resource section
  EXPECT_FALSE(IsRawResourceSection(".kx.rcdata.\xC4", "\xE4"));           // ASCII only
}

}  // namespace
}  // namespace kx::elf
