// Fault tests: damaged stored version data and a damaged section table: what the
// damage reaches reads as missing, the run goes on.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ElfImage.h"
#include "Process.h"
#include "ScratchCopy.h"
#include "VersionStore.h"

namespace kx::testing {
namespace {

// The stored version data of the test copies: a translation and the five
// keys, each value with its closing NUL.
const VersionRecords kRecords = {
    {"\\VarFileInfo\\Translation", std::string("\x07\x0C\xE4\x04", 4)},
    {"\\StringFileInfo\\0C0704E4\\X_Version_Info", std::string("/v/1\0", 5)},
    {"\\StringFileInfo\\0C0704E4\\X_Wersion_Info", std::string("/w/2\0", 5)},
    {"\\StringFileInfo\\0C0704E4\\X_Release_Info", std::string("/r/3\0", 5)},
    {"\\StringFileInfo\\0C0704E4\\X_DateTime_Info", std::string("/b/4\0", 5)},
    {"\\StringFileInfo\\0C0704E4\\X_Copyright_Info", std::string("(c) 5\0", 6)},
};

// Where the 4-byte length of record `index` lies in the stored form.
std::size_t LengthFieldOf(std::size_t index) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < index; ++i) {
    at += kRecords[i].first.size() + 1 + 4 + kRecords[i].second.size();
  }
  return at + kRecords[index].first.size() + 1;
}

std::string WithLength(std::string store, std::size_t index, std::uint32_t length) {
  const std::size_t at = LengthFieldOf(index);
  for (std::size_t i = 0; i < 4; ++i) {
    store[at + i] = static_cast<char>((length >> (8 * i)) & 0xFFu);
  }
  return store;
}

// A copy of the built kx in a scratch directory, to be damaged.
class DamagedStoredData : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(copy_.Ok()); }

  // Where the section header of `name` lies in the copy.
  std::uint64_t SectionHeaderOf(const std::string& name) {
    const ElfImage image(copy_.Bytes());
    const auto index = image.Known() ? image.IndexOf(name) : std::nullopt;
    if (!index) {
      ADD_FAILURE() << "no section " << name;
      return 0;
    }
    return image.HeaderAt(*index);
  }

  ScratchCopy copy_;
};

// Damage inside the stored version data: every value the damage reaches
// shows as empty in the banner and the usage text; the run goes on.
TEST_F(DamagedStoredData, VersionValuesBeyondTheDamageAreEmpty) {
  struct Case {
    const char* what;
    std::string store;
    std::vector<std::string> values;  // version, wersion, release, date, copyright
  };
  const std::string store = EncodeVersionStore(kRecords);
  const std::vector<std::string> none = {"", "", "", "", ""};
  const std::vector<Case> cases = {
      {"intact", store, {"/v/1", "/w/2", "/r/3", "/b/4", "(c) 5"}},
      {"empty", "", none},
      {"cut inside the translation", store.substr(0, LengthFieldOf(0) + 6), none},
      {"cut inside the release path",
       store.substr(0, LengthFieldOf(3) - 5),
       {"/v/1", "/w/2", "", "", ""}},
      {"cut inside the copyright value",
       store.substr(0, store.size() - 3),
       {"/v/1", "/w/2", "/r/3", "/b/4", ""}},
      {"translation length 0xFFFFFFFF", WithLength(store, 0, 0xFFFFFFFFu), none},
      {"translation of two bytes", WithLength(store, 0, 2), none},
      {"release length past the end",
       WithLength(store, 3, 0x7FFFFFFFu),
       {"/v/1", "/w/2", "", "", ""}},
      {"version value without its NUL", WithLength(store, 1, 3), {"/v/", "", "", "", ""}},
  };
  for (const Case& c : cases) {
    copy_.Refresh();
    copy_.StoreSection(".kx.version", c.store);
    const ProcessResult result = copy_.Run({"-x"});
    EXPECT_EQ(result.term_signal, 0) << c.what;
    EXPECT_EQ(result.exit_code, 0) << c.what;
    EXPECT_EQ(result.err, "") << c.what;
    const std::vector<std::string> lines = Lines(result.out);
    ASSERT_GE(lines.size(), 5u) << c.what;
    const std::vector<std::string>& v = c.values;
    EXPECT_EQ(lines[1], "kx-copy -- " + v[0] + " (" + v[1] + "), " + v[2] + ", " + v[3]) << c.what;
    EXPECT_EQ(lines[2], "        -- " + v[4]) << c.what;
    EXPECT_TRUE(lines.back().ends_with("(which is: '" + v[0] + "' ['" + v[1] + "']). Thank you."))
        << c.what << ": " << lines.back();
  }
}

// Damage to the file's section table: a section that claims more bytes than
// the file has, or lies past its end, or a table that is not there, reads as
// no section at all.
TEST_F(DamagedStoredData, SectionsPointingOutsideTheFileReadAsMissing) {
  const std::string version = ".kx.version";
  const std::string history = ".kx.rcdata.X_HISTORY_INFO";
  struct Case {
    const char* what;
    std::string section;  // "" for the file header
    std::uint64_t at;     // field offset in the section header (or file header)
    std::size_t width;
    std::uint64_t value;
  };
  // The fields lie where the file's class (32- or 64-bit) puts them; a
  // value far past the end still has to fit the field.
  const ElfImage image(copy_.Bytes());
  ASSERT_TRUE(image.Known());
  const std::uint64_t huge = image.Is64() ? std::uint64_t{1} << 62 : std::uint64_t{0xF0000000};
  const std::size_t word = image.WordWidth();
  for (const Case& c : {
           Case{"version size past the end", version, image.SizeField(), word, huge},
           Case{"version offset past the end", version, image.OffsetField(), word, huge},
           Case{"version size one more than the file", version, image.SizeField(), word,
                std::filesystem::file_size(KxBinary())},
           Case{"history size past the end", history, image.SizeField(), word, huge},
           Case{"history offset past the end", history, image.OffsetField(), word, huge},
           Case{"section table past the end", "", image.SectionTableField(),
                image.SectionTableWidth(), huge},
           Case{"section count beyond the table", "", image.CountField(), 2, 0xFFFE},
           Case{"name table index out of range", "", image.NamesIndexField(), 2, 0xFFFE},
       }) {
    copy_.Refresh();
    const std::uint64_t base = c.section.empty() ? 0 : SectionHeaderOf(c.section);
    copy_.Patch(base + c.at, c.width, c.value);
    const bool version_lost = c.section != history;
    const bool history_lost = c.section != version;

    const ProcessResult usage = copy_.Run({"-x"});
    EXPECT_EQ(usage.term_signal, 0) << c.what;
    EXPECT_EQ(usage.exit_code, 0) << c.what;
    EXPECT_EQ(usage.err, "") << c.what;
    const std::vector<std::string> lines = Lines(usage.out);
    ASSERT_GE(lines.size(), 5u) << c.what;
    EXPECT_EQ(lines[1] == "kx-copy --  (), , ", version_lost) << c.what << ": " << lines[1];

    const ProcessResult history_run = copy_.Run({"-h"});
    EXPECT_EQ(history_run.term_signal, 0) << c.what;
    EXPECT_EQ(history_run.exit_code, 0) << c.what;
    EXPECT_EQ(AfterBanner(history_run.out) == "\r\n", history_lost) << c.what;
  }
}

}  // namespace
}  // namespace kx::testing
