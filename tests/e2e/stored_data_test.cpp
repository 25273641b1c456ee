// End-to-end tests: the version data and the history text stored with the program file: read
// back at run time, shown only for a file the MS-DOS date can hold, found
// wherever the program lies, and as the stored form says when it changes.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ElfImage.h"
#include "Goldens.h"
#include "PeImage.h"
#include "Process.h"
#include "SameBytes.h"
#include "ScratchCopy.h"
#include "VersionStore.h"

namespace kx::testing {
namespace {

// The version strings need a program file whose date an MS-DOS date can
// hold: last written in the years 1980 to 2107, local time. A 32-bit build
// must read dates past January 2038 (2100, 2107) as well as any other.
TEST(StoredData, ShownOnlyForProgramFilesDatedWithinTheDosRange) {
  const std::string module = std::filesystem::path(KxBinary()).filename().string();
  ScratchCopy copy(module);
  ASSERT_TRUE(copy.Ok());
  struct Case {
    int year;
    bool shown;
  };
  for (const Case& c : {Case{1979, false}, Case{1980, true}, Case{2100, true}, Case{2107, true},
                        Case{2108, false}}) {
    ASSERT_TRUE(SetLocalYear(copy.Path(), c.year)) << c.year;
    const ProcessResult result = RunInLocale("C", CopyCommand(copy.Path(), {"-x"}));
    EXPECT_EQ(result.exit_code, 0) << c.year;
    const std::vector<std::string> lines = Lines(result.out);
    ASSERT_GE(lines.size(), 5u) << c.year;
    EXPECT_EQ(lines[1], c.shown ? WithVersionData(module) : WithoutVersionData(module)) << c.year;
  }
}

// The year is that of the local time by the time zone's rule on the file's
// own date, not by today's offset, nor in UTC: program files written half an
// hour before and after each new year at the ends of the range, far east of
// UTC (Auckland: +13 in its summer, +12 in its winter) and far west (Pago
// Pago: -11). The 64-bit Windows build runs on a faked day in July, when
// Auckland keeps +12, so that today's offset would put the new year an hour
// late. (faketime would shift the file dates with the clock, unless told not
// to; it cannot reach the 32-bit build or the statically linked Linux kx,
// which take today's date as it is.)
TEST(TimeZone, ProgramFileDatedByTheLocalTimeOfItsOwnDate) {
  for (const char* zone : {"Pacific/Auckland", "Pacific/Pago_Pago"}) {
    KX_NEED(std::filesystem::exists(std::string("/usr/share/zoneinfo/") + zone),
            std::string("the time zone ") + zone + " (tzdata)");
  }
  const std::string module = std::filesystem::path(KxBinary()).filename().string();
  ScratchCopy copy(module);
  ASSERT_TRUE(copy.Ok());
  std::vector<std::string> clock;
  if (!KxEmulator().empty() && !IsWindows32Bit(KxBinary())) {
    KX_NEED(OnPath("faketime"), "faketime");
    clock = {"NO_FAKE_STAT=1", "faketime", "2026-07-01 12:00:00"};
  }
  struct Case {
    const char* zone;
    const char* utc;  // when the file was last written
    bool shown;
  };
  for (const Case& c : {Case{"Pacific/Auckland", "1979-12-31 10:30", false},
                        Case{"Pacific/Auckland", "1979-12-31 11:30", true},
                        Case{"Pacific/Auckland", "2107-12-31 10:30", true},
                        Case{"Pacific/Auckland", "2107-12-31 11:30", false},
                        Case{"Pacific/Pago_Pago", "1980-01-01 10:30", false},
                        Case{"Pacific/Pago_Pago", "1980-01-01 11:30", true},
                        Case{"Pacific/Pago_Pago", "2108-01-01 10:30", true},
                        Case{"Pacific/Pago_Pago", "2108-01-01 11:30", false}}) {
    const std::string where = std::string(c.zone) + ", " + c.utc + " UTC";
    ASSERT_TRUE(SetUtcWriteTime(copy.Path(), c.utc)) << where;
    std::vector<std::string> command = {"env", std::string("TZ=") + c.zone};
    command.insert(command.end(), clock.begin(), clock.end());
    for (const std::string& word : CopyCommand(copy.Path(), {"-x"})) {
      command.push_back(word);
    }
    const ProcessResult result = RunInLocale("C", command);
    EXPECT_EQ(result.exit_code, 0) << where << "\n" << result.err;
    const std::vector<std::string> lines = Lines(result.out);
    ASSERT_GE(lines.size(), 5u) << where;
    EXPECT_EQ(lines[1], c.shown ? WithVersionData(module) : WithoutVersionData(module)) << where;
  }
}

// The version data are read from the program's own file wherever it lies:
// in a folder whose name the Windows code page cannot spell (Cyrillic, under
// the Western code page of a German locale: the single-byte path of the
// program holds "?" for those letters and names no file), and at a path of
// more than 260 characters, the classic limit of a Windows path. The name
// shown stays the program file's name.
TEST(Locale, VersionDataWhereverTheProgramLies) {
  KX_NEED(std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr, "the locale de_DE.UTF-8");
  std::setlocale(LC_ALL, "C");
  const std::string module = std::filesystem::path(KxBinary()).filename().string();
  ScratchCopy scratch("unused", "");
  ASSERT_TRUE(scratch.Ok());
  for (const std::string& dir :
       {scratch / "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80",  // Cyrillic, UTF-8
        scratch / (std::string(150, 'd') + "/" + std::string(120, 'e'))}) {
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(KxBinary(), dir + "/" + module);
    const ProcessResult result =
        RunInLocale("de_DE.UTF-8", CopyCommand(dir + "/" + module, {"-x"}));
    EXPECT_EQ(result.exit_code, 0) << dir << "\n" << result.err;
    const std::vector<std::string> lines = Lines(result.out);
    ASSERT_GE(lines.size(), 5u) << dir;
    EXPECT_EQ(lines[1], WithVersionData(module)) << dir;
    EXPECT_TRUE(lines.back().ends_with("(which is: '" + module +
                                       "') and module version (which is: '/v/2.11.0.0101' "
                                       "['/w/13.258']). Thank you."))
        << lines.back();
  }
}

// The version data and the history text are read from the program file at
// run time: a copy whose stored data objcopy changed shows the change.
class StoredDataCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!KxEmulator().empty()) {
      GTEST_SKIP() << "the Windows build keeps these data as PE resources, which objcopy cannot "
                      "rewrite";
    }
    ASSERT_TRUE(copy_.Ok());
  }

  std::vector<std::string> Run(const std::vector<std::string>& args) {
    const ProcessResult result = copy_.Run(args);
    EXPECT_EQ(result.exit_code, 0);
    return Lines(result.out);
  }

  ScratchCopy copy_;
};

TEST_F(StoredDataCopy, NewVersionDataShowsInBannerAndUsage) {
  const std::string pair = std::string("\x09\x04\xB0\x04", 4);
  copy_.Objcopy(
      {"--update-section", ".kx.version={blob}"},
      EncodeVersionStore({{"\\VarFileInfo\\Translation", pair},
                          {"\\StringFileInfo\\040904B0\\X_Version_Info", std::string("/v/9\0", 5)},
                          {"\\StringFileInfo\\040904B0\\X_Wersion_Info", std::string("/w/8\0", 5)},
                          {"\\StringFileInfo\\040904B0\\X_Release_Info", std::string("/r/7\0", 5)},
                          {"\\StringFileInfo\\040904B0\\X_DateTime_Info", std::string("/b/6\0", 5)},
                          {"\\StringFileInfo\\040904B0\\X_Copyright_Info", "(c) 5"}}));
  const std::vector<std::string> lines = Run({"-x"});
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[1], "kx-copy -- /v/9 (/w/8), /r/7, /b/6");
  EXPECT_EQ(lines[2], "        -- (c) 5");
  EXPECT_TRUE(lines.back().ends_with(
      "(which is: 'kx-copy') and module version (which is: '/v/9' ['/w/8']). Thank you."))
      << lines.back();
}

TEST_F(StoredDataCopy, WithoutVersionDataEveryValueIsEmpty) {
  copy_.Objcopy({"--remove-section", ".kx.version"});
  const std::vector<std::string> lines = Run({});
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[1], "kx-copy --  (), , ");
  EXPECT_EQ(lines[2], "        -- ");
  EXPECT_TRUE(lines.back().ends_with("(which is: '' ['']). Thank you.")) << lines.back();
}

TEST_F(StoredDataCopy, HistoryTextAsStored) {
  struct Case {
    std::vector<std::string> objcopy;
    std::string content;
    std::string expected;
  };
  const std::string section = ".kx.rcdata.X_HISTORY_INFO";
  for (const Case& c : {
           Case{{"--update-section", section + "={blob}"},
                std::string("Line one\r\nLine two\0after the NUL", 24),
                "Line one\r\nLine two\r\n"},
           Case{{"--update-section", section + "={blob}"}, "no NUL", "no NUL\r\n"},
           Case{{"--rename-section", section + "=.kx.rcdata.x_history_info"},
                "",
                Golden("history.out")},
           Case{{"--remove-section", section}, "", "\r\n"},
       }) {
    copy_.Refresh();
    copy_.Objcopy(c.objcopy, c.content);
    const ProcessResult result = copy_.Run({"--history"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(AfterBanner(result.out), c.expected) << c.objcopy[0];
  }
}

// The Windows build reads its stored data through the system's version and
// resource services: a copy of kx.exe without resources answers with empty
// texts, not with an error.
TEST(WindowsResources, MissingGiveEmptyTexts) {
  if (KxEmulator().empty()) {
    GTEST_SKIP() << "only the Windows build keeps its data as PE resources";
  }
  const std::string objcopy = "x86_64-w64-mingw32-objcopy";
  ASSERT_TRUE(OnPath(objcopy)) << objcopy << " comes with MinGW-w64";
  ScratchCopy copy("kx-bare.exe");
  ASSERT_TRUE(copy.Ok());
  copy.Objcopy({"--remove-section", ".rsrc"}, "", objcopy);

  ProcessOptions run;
  run.argv = {KxEmulator(), copy.Path(), "--history"};
  const ProcessResult result = RunProcess(run);
  EXPECT_EQ(result.exit_code, 0);
  const std::vector<std::string> lines = Lines(result.out);
  ASSERT_GE(lines.size(), 5u) << result.out;
  EXPECT_EQ(lines[1], "kx-bare.exe --  (), , ");
  EXPECT_EQ(lines[2], "            -- ");
  EXPECT_EQ(AfterBanner(result.out), "\r\n");
}

// The sources' version data (resources/version.txt) as KEY=VALUE pairs, and
// the history text (resources/history.txt) in its stored form: CR LF between
// the lines, none after the last, one NUL at the end.
std::map<std::string, std::string> SourceVersionData() {
  std::map<std::string, std::string> pairs;
  for (const std::string& line : Lines(ReadFile(std::string(KX_RESOURCES_DIR) + "/version.txt"))) {
    const std::size_t equals = line.find('=');
    if (!line.empty() && line[0] != '#' && equals != std::string::npos) {
      pairs[line.substr(0, equals)] = line.substr(equals + 1);
    }
  }
  return pairs;
}
std::string SourceHistory() {
  std::vector<std::string> lines = Lines(ReadFile(std::string(KX_RESOURCES_DIR) + "/history.txt"));
  std::string stored;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    stored += (i > 0 ? "\r\n" : "") + lines[i];
  }
  return stored + '\0';
}

// The program file carries the sources' version data and history text, read
// straight from its bytes, not through kx: an ELF program in its sections
// .kx.version and .kx.rcdata.X_HISTORY_INFO, a Windows program (64-bit, and
// as wine32.* the 32-bit one) in its version resource and its raw-data
// resource X_HISTORY_INFO. The build system's description, filled in by the
// build, need only be there.
TEST(StoredData, ProgramCarriesTheSourcesVersionDataAndHistory) {
  const std::map<std::string, std::string> source = SourceVersionData();
  ASSERT_EQ(source.count("Translation"), 1u);
  const std::string& translation = source.at("Translation");  // "0C07 04E4"
  ASSERT_EQ(translation.size(), 9u) << translation;
  const std::string table = translation.substr(0, 4) + translation.substr(5, 4);
  const auto byte = [](const std::string& hex) {
    return static_cast<char>(std::stoul(hex, nullptr, 16));
  };
  const std::string translation_bytes = {
      byte(translation.substr(2, 2)), byte(translation.substr(0, 2)),
      byte(translation.substr(7, 2)), byte(translation.substr(5, 2))};
  const std::string program = ReadFile(KxBinary());
  const PeImage pe(program);
  std::map<std::string, std::string> stored;  // key: value, without a closing NUL
  std::string stored_translation;
  std::optional<std::string> history;
  if (pe.Known()) {
    constexpr std::uint16_t kRtVersion = 16;
    constexpr std::uint16_t kRtRcdata = 10;
    const std::optional<std::string> resource = pe.Resource(kRtVersion, 1);
    ASSERT_TRUE(resource) << "no version resource in " << KxBinary();
    const std::optional<PeVersionInfo> info = ParseVersionInfo(*resource);
    ASSERT_TRUE(info) << "a damaged version resource in " << KxBinary();
    for (const auto& [path, value] : info->strings) {
      if (path.starts_with(table + "\\")) {
        stored[path.substr(table.size() + 1)] = value;
      }
    }
    stored_translation = info->translation;
    history = pe.Resource(kRtRcdata, "x_history_info");
  } else {
    const ElfImage elf(program);
    ASSERT_TRUE(elf.Known()) << KxBinary() << " is neither an ELF nor a PE file";
    const auto section = [&](const std::string& name) -> std::optional<std::string> {
      const auto index = elf.IndexOf(name);
      if (!index) {
        return std::nullopt;
      }
      return program.substr(elf.OffsetOf(*index), elf.SizeOf(*index));
    };
    const std::optional<std::string> block = section(".kx.version");
    ASSERT_TRUE(block) << "no version data in " << KxBinary();
    for (const auto& [key, value] : source) {
      const std::string path = key == "Translation" ? "\\VarFileInfo\\Translation"
                                                    : "\\StringFileInfo\\" + table + "\\" + key;
      std::string_view found;
      if (FindVersionValue(*block, path, found)) {
        std::string text(found);
        if (key != "Translation" && !text.empty() && text.back() == '\0') {
          text.pop_back();
        }
        (key == "Translation" ? stored_translation : stored[key]) = text;
      }
    }
    history = section(".kx.rcdata.X_HISTORY_INFO");
  }
  EXPECT_EQ(stored_translation, translation_bytes);
  for (const auto& [key, value] : source) {
    if (key == "Translation") {
      continue;
    }
    ASSERT_EQ(stored.count(key), 1u) << key << " is not stored";
    if (value.find('@') != std::string::npos) {
      EXPECT_FALSE(stored.at(key).empty()) << key;
    } else {
      EXPECT_EQ(stored.at(key), value) << key;
    }
  }
  ASSERT_TRUE(history) << "no history text in " << KxBinary();
  EXPECT_TRUE(SameBytes(*history, SourceHistory()));
}

}  // namespace
}  // namespace kx::testing
