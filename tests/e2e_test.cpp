// End-to-end tests: run the built kx and compare exact bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "ListingLayout.h"
#include "Process.h"
#include "SameBytes.h"
#include "ScratchCopy.h"
#include "VersionStore.h"

namespace kx::testing {
namespace {

std::string Golden(const std::string& name) {
  std::ifstream file(std::string(KX_GOLDEN_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(file.good()) << "missing golden file " << name;
  return std::string(std::istreambuf_iterator<char>(file), {});
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
}

// The goldens show the module name of a program file named "kx"; the
// Windows build's file is "kx.exe", which also widens the banner's indent.
std::string ForThisModule(std::string text) {
  const std::string module = std::filesystem::path(KxBinary()).filename().string();
  if (module == "kx") {
    return text;
  }
  ReplaceAll(text, "\r\nkx -- ", "\r\n" + module + " -- ");
  ReplaceAll(text, "\r\n   -- ", "\r\n" + std::string(module.size() + 1, ' ') + "-- ");
  ReplaceAll(text, "Usage: kx ", "Usage: " + module + " ");
  ReplaceAll(text, " e.g.: kx ", " e.g.: " + module + " ");
  ReplaceAll(text, "(which is: 'kx')", "(which is: '" + module + "')");
  return text;
}

// A golden file whose placeholder stands for the configured bug-report
// address, for this build's module name.
std::string UsageGolden(const std::string& name) {
  std::string text = Golden(name);
  ReplaceAll(text, "<BUG-REPORT-ADDRESS>", KX_BUG_ADDRESS);
  return ForThisModule(text);
}

// Runs `command` under the locale `locale`, so the grouping of numbers never
// follows the environment the tests happen to run in. (Wine takes the
// Windows user locale from it too.)
ProcessResult RunInLocale(const std::string& locale, const std::vector<std::string>& command) {
  ProcessOptions options;
  options.argv = {"env", "LC_ALL=" + locale};
  options.argv.insert(options.argv.end(), command.begin(), command.end());
  return RunProcess(options);
}

// Whether `path` is a 32-bit Windows program (its PE header names the i386).
bool IsWindows32Bit(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), {});
  if (bytes.size() < 0x40 || bytes.compare(0, 2, "MZ") != 0) {
    return false;
  }
  const auto byte = [&](std::size_t at) {
    return at < bytes.size() ? static_cast<unsigned char>(bytes[at]) : 0u;
  };
  const std::size_t pe = byte(0x3C) | (byte(0x3D) << 8) | (byte(0x3E) << 16) | (byte(0x3F) << 24);
  return pe < bytes.size() && bytes.compare(pe, 4, std::string("PE\0\0", 4)) == 0 &&
         (byte(pe + 4) | (byte(pe + 5) << 8)) == 0x14C;  // IMAGE_FILE_MACHINE_I386
}

// The command that runs `path`, a copy of the kx under test, with `args`,
// the way KxCommand runs kx itself: through Wine or qemu where kx needs it.
std::vector<std::string> CopyCommand(const std::string& path, std::vector<std::string> args) {
  std::vector<std::string> command;
  if (!KxEmulator().empty()) {
    command.push_back(KxEmulator());
  }
  command.push_back(path);
  command.insert(command.end(), args.begin(), args.end());
  return OnTarget(command);
}

// The banner's second line of a program file named `module` whose stored
// version data are read, and of one whose data are not.
std::string WithVersionData(const std::string& module) {
  return module +
         " -- /v/2.11.0.0101 (/w/13.258), /r/win32-x86-CLI-F-07.18.7, "
         "/b/2007-05-06, 08:24 [@350]";
}
std::string WithoutVersionData(const std::string& module) {
  return module + " --  (), , ";
}

struct GoldenCase {
  std::vector<std::string> args;
  std::string golden;
};

class Listing : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(Listing, MatchesGoldenBytes) {
  const GoldenCase& c = GetParam();
  const ProcessResult result = RunKx(c.args);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(AfterBanner(result.out), Golden(c.golden));
}

INSTANTIATE_TEST_SUITE_P(
    Goldens, Listing,
    ::testing::Values(GoldenCase{{"2"}, "n2.out"}, GoldenCase{{"3"}, "n3.out"},
                      GoldenCase{{"30"}, "n30.out"}, GoldenCase{{"100"}, "n100.out"},
                      GoldenCase{{"1000"}, "n1000.out"}, GoldenCase{{"1009"}, "n1009.out"},
                      GoldenCase{{"1000", "-q"}, "n1000-quiet.out"},
                      GoldenCase{{"1000", "/Q"}, "n1000-quiet.out"},
                      GoldenCase{{"1000", "--QUIET"}, "n1000-quiet.out"},
                      GoldenCase{{"$3E8"}, "n1000.out"}, GoldenCase{{"x3e8"}, "n1000.out"},
                      GoldenCase{{"0X3E8"}, "n1000.out"}, GoldenCase{{"+1000"}, "n1000.out"},
                      GoldenCase{{" 1000"}, "n1000.out"}));

// Parameters that are refused end in the usage text, with exit code 0.
struct RefusedCase {
  std::vector<std::string> args;
  std::string unknown;  // the parameter named as unknown, "" for none
};

class Refused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(Refused, EndsInUsageWithExitCodeZero) {
  const RefusedCase& c = GetParam();
  const ProcessResult result = RunInLocale("C", KxCommand(c.args));
  EXPECT_EQ(result.exit_code, 0);
  const std::string message =
      c.unknown.empty() ? "" : "Sorry! Unknown switch: '" + c.unknown + "'.\r\n\r\n";
  EXPECT_EQ(AfterBanner(result.out), message + UsageGolden("usage.out"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Refused,
    ::testing::Values(RefusedCase{{}, ""}, RefusedCase{{"0"}, ""}, RefusedCase{{"1"}, ""},
                      RefusedCase{{"268435457"}, ""}, RefusedCase{{"1000 "}, ""},
                      RefusedCase{{"1e3"}, ""}, RefusedCase{{"1,000"}, ""},
                      RefusedCase{{"1000.0"}, ""}, RefusedCase{{"2147483648"}, ""},
                      RefusedCase{{"$FFFFFFFF"}, ""}, RefusedCase{{"-q", "1000"}, ""},
                      RefusedCase{{"1000", "x"}, ""}, RefusedCase{{"1000", "-q", "-q"}, "-q"},
                      RefusedCase{{"1000", "-x"}, "-x"}, RefusedCase{{"-5"}, "-5"},
                      RefusedCase{{"-X"}, "-X"}, RefusedCase{{"--verbose"}, "--verbose"},
                      RefusedCase{{"-v", "1000"}, ""}, RefusedCase{{"1000", "-v"}, ""},
                      RefusedCase{{"1000", "2000", "3000"}, ""}));

// The usage text with and without the unknown-switch message, and the
// history text, byte for byte.
TEST(Texts, UsageAndHistory) {
  for (const GoldenCase& c : {GoldenCase{{}, "usage.out"}, GoldenCase{{"-x"}, "usage-unknown.out"},
                              GoldenCase{{"-h"}, "history.out"}, GoldenCase{{"/H"}, "history.out"},
                              GoldenCase{{"--history"}, "history.out"}}) {
    const ProcessResult result = RunInLocale("C", KxCommand(c.args));
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(AfterBanner(result.out), UsageGolden(c.golden)) << c.golden;
  }
}

// The banner of this build; the system's description is checked against
// what uname reports, as a pattern.
TEST(Texts, BannerWithTheRunningSystem) {
  const ProcessResult result = RunInLocale("C", KxCommand({"1000"}));
  const std::string banner =
      result.out.substr(0, result.out.size() - AfterBanner(result.out).size());
  const std::string golden = ForThisModule(Golden("banner-1000.out"));
  const std::size_t os_at = golden.find("<OS>");
  ASSERT_NE(os_at, std::string::npos);
  const std::string before = golden.substr(0, os_at);
  const std::string after = golden.substr(os_at + 4);
  ASSERT_TRUE(banner.starts_with(before) && banner.ends_with(after)) << banner;
  const std::string os = banner.substr(before.size(), banner.size() - before.size() - after.size());

  if (!KxEmulator().empty()) {
    // The Windows build under Wine: the record GetVersionExA gave, of the NT
    // family (platform id 2), not the zeros of a failed request.
    EXPECT_TRUE(std::regex_match(os, std::regex(R"((Win32/\w+|ID-2) \(\d+\.\d+\.\d+\) - .+)")))
        << os;
    return;
  }
  utsname names{};
  ASSERT_EQ(::uname(&names), 0);
  std::string service_pack = (std::string(names.sysname) + " " + names.version).substr(0, 128);
  service_pack.erase(service_pack.find_last_not_of(' ') + 1);
  std::smatch match;
  ASSERT_TRUE(std::regex_match(os, match, std::regex(R"(ID-1003 \(\d+\.\d+\.\d+\) - (.*))"))) << os;
  EXPECT_EQ(match[1].str(), service_pack);
}

// The maximum in the usage text is grouped by the locale's thousands
// separator; the C locale has none, so the default comma stands.
TEST(Locale, GroupsTheMaximumInTheUsageText) {
  KX_NEED(std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr, "the locale de_DE.UTF-8");
  std::setlocale(LC_ALL, "C");
  for (const auto& [locale, number] :
       {std::pair{"de_DE.UTF-8", "268.435.456"}, std::pair{"C", "268,435,456"}}) {
    std::string expected = UsageGolden("usage.out");
    expected.replace(expected.find("268,435,456"), 11, number);
    EXPECT_EQ(AfterBanner(RunInLocale(locale, KxCommand({})).out), expected) << locale;
  }
}

// The README shows two runs in full: they must be what the program prints,
// but for the line that describes the running system.
TEST(Readme, SamplesAreWhatTheProgramPrints) {
  if (!KxEmulator().empty()) {
    GTEST_SKIP() << "the samples show the Linux program, named kx";
  }
  const std::string readme = ReadFile(KX_README);
  ASSERT_FALSE(readme.empty()) << KX_README;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"100"}, std::vector<std::string>{"-x"}}) {
    const std::string command = "$ kx " + args[0] + "\n";
    const std::size_t start = readme.find("```\n" + command);
    ASSERT_NE(start, std::string::npos) << "no sample of " << command;
    const std::size_t body = start + 4 + command.size();
    const std::size_t end = readme.find("```", body);
    ASSERT_NE(end, std::string::npos);
    const std::vector<std::string> shown = Lines(readme.substr(body, end - body));
    const std::vector<std::string> printed = Lines(RunInLocale("C", KxCommand(args)).out);
    ASSERT_EQ(shown.size(), printed.size()) << command;
    for (std::size_t i = 0; i < shown.size(); ++i) {
      const std::string os = "   -- (dbg) OS: ";
      if (shown[i].starts_with(os) && printed[i].starts_with(os)) {
        const std::size_t counts = shown[i].find("; CmdLineCnt: ");
        ASSERT_NE(counts, std::string::npos) << shown[i];
        EXPECT_TRUE(printed[i].ends_with(shown[i].substr(counts))) << printed[i];
        continue;
      }
      EXPECT_EQ(shown[i], printed[i]) << command << "line " << i + 1;
    }
  }
}

// The README's recipe for line tools, run as a user runs it (kx on PATH) in
// an empty directory: every command succeeds; one that writes primes.txt
// leaves the listing there with LF line ends; a comment that begins with a
// number ("# 168") is the whole output, and one with "..." in it ("# 2, 3,
// 5, ... 997") gives the output's first lines and its last.
TEST(Readme, LineToolsRecipeDoesWhatItSays) {
  if (!KxEmulator().empty() || !KxQemu().empty()) {
    GTEST_SKIP() << "the recipe runs kx on this machine by itself";
  }
  KX_NEED(OnPath("bash") && OnPath("tail") && OnPath("tr") && OnPath("grep") && OnPath("wc"),
          "bash, tail, tr, grep and wc");
  const std::string readme = ReadFile(KX_README);
  const std::size_t section = readme.find("\n### With line tools\n");
  ASSERT_NE(section, std::string::npos) << "no line-tools section in the README";
  const std::size_t body = readme.find("```\n", section) + 4;
  const std::size_t end = readme.find("```", body);
  ASSERT_NE(end, std::string::npos);
  std::string listing = Golden("n1000-quiet.out");
  listing.erase(std::remove(listing.begin(), listing.end(), '\r'), listing.end());

  const std::vector<std::string> recipe = Lines(readme.substr(body, end - body));
  ASSERT_FALSE(recipe.empty());
  for (const std::string& line : recipe) {
    ScratchCopy dir("kx");
    ASSERT_TRUE(dir.Ok());
    const std::size_t hash = line.find(" # ");
    const std::string command = line.substr(0, hash);
    ProcessOptions options;
    options.argv = {"bash", "-c", "PATH=\"$1:$PATH\" && cd \"$1\" && " + command, "bash",
                    dir.Dir()};
    const ProcessResult result = RunProcess(options);
    EXPECT_EQ(result.exit_code, 0) << line;
    EXPECT_EQ(result.err, "") << line;
    if (command.find(">primes.txt") != std::string::npos) {
      EXPECT_TRUE(SameBytes(ReadFile(dir / "primes.txt"), listing)) << line;
    }
    const std::string comment = hash == std::string::npos ? "" : line.substr(hash + 3);
    std::smatch match;
    if (std::regex_match(comment, match, std::regex(R"((\d+)\b.*)")) &&
        comment.find("...") == std::string::npos) {
      EXPECT_EQ(result.out, match[1].str() + "\n") << line;
    } else if (std::regex_match(comment, match, std::regex(R"(([\d, ]+)\.\.\. (\d+))"))) {
      std::string first = std::regex_replace(match[1].str(), std::regex(R"(\D+)"), "\n");
      first.erase(0, first.find_first_not_of('\n'));
      EXPECT_TRUE(result.out.starts_with(first)) << line << "\n" << result.out.substr(0, 40);
      std::string last = "\n";
      last += match[2].str();
      last += '\n';
      EXPECT_TRUE(result.out.ends_with(last)) << line;
    }
  }
}

// The letters of a switch take the plain ASCII mapping under every locale:
// under Turkish rules "I" would lower to a dotless i, and every long switch
// (each holds an "i") would be refused.
TEST(Locale, CapitalSwitchesUnderATurkishLocale) {
  const std::string history = Golden("history.out");
  const std::string quiet = Golden("n1000-quiet.out");
  for (const char* locale : {"tr_TR.ISO-8859-9", "tr_TR.UTF-8"}) {
    KX_NEED(std::setlocale(LC_ALL, locale) != nullptr, std::string("the locale ") + locale);
    std::setlocale(LC_ALL, "C");
    struct Case {
      std::vector<std::string> args;
      std::string expected;  // after the banner; "" for the version mode's lines
    };
    for (const Case& c : {Case{{"--HISTORY"}, history}, Case{{"--HiStOrY"}, history},
                          Case{{"1000", "--QUIET"}, quiet}, Case{{"1000", "-Q"}, quiet},
                          Case{{"--VERSION"}, ""}, Case{{"/V"}, ""}}) {
      const ProcessResult result = RunInLocale(locale, KxCommand(c.args));
      const std::string where = std::string(locale) + " " + c.args.back();
      EXPECT_EQ(result.exit_code, 0) << where;
      EXPECT_NE(result.out.find("; CmdLineErg: 0\r\n"), std::string::npos) << where;
      const std::string after = AfterBanner(result.out);
      if (c.expected.empty()) {
        EXPECT_TRUE(after == "Exiting.\r\n" || after.starts_with("# Debuggers")) << where;
      } else {
        EXPECT_EQ(after, c.expected) << where;
      }
    }
  }
}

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

// A program file removed while kx runs: the kernel adds " (deleted)" to the
// path it reports, which is no part of the program's name. Its version data
// cannot be read any more; a file really named so keeps its name and data.
TEST(ModuleName, OfAProgramFileRemovedAfterItStarted) {
  if (!KxEmulator().empty() || !KxQemu().empty()) {
    GTEST_SKIP() << "the program path under an emulator is the emulator's concern";
  }
  KX_NEED(OnPath("bash"), "bash");
  ScratchCopy removed("kx");
  ASSERT_TRUE(removed.Ok());
  ProcessOptions options;
  options.argv = {"bash", "-c", "exec 3<\"$0\" && rm \"$0\" && LC_ALL=C exec /proc/self/fd/3 -x",
                  removed.Path()};
  ProcessResult result = RunProcess(options);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  std::vector<std::string> lines = Lines(result.out);
  ASSERT_GE(lines.size(), 7u);
  EXPECT_EQ(lines[1], "kx --  (), , ");
  EXPECT_EQ(lines[7], "Usage: kx [N] {-q|--quiet} | {-v|--version} | {-h|--history}");

  ScratchCopy named("kx (deleted)");
  ASSERT_TRUE(named.Ok());
  result = named.Run({"-x"});
  lines = Lines(result.out);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(lines[1].starts_with("kx (deleted) -- /v/2.11.0.0101 (")) << lines[1];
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

TEST(VersionMode, SundayAndWeekdayByTheLocalDate) {
  if (Sanitized()) {
    GTEST_SKIP() << "the faked clock deadlocks the sanitizer's start-up";
  }
  if (!KxQemu().empty()) {
    GTEST_SKIP() << "faketime's preloaded library is built for this machine's processor, which "
                    "the emulated kx cannot load";
  }
  if (IsWindows32Bit(KxBinary())) {
    GTEST_SKIP() << "faketime has no 32-bit library here, so it cannot reach 32-bit Wine; the "
                    "64-bit build's run and the unit tests cover the Sunday remark";
  }
  KX_NEED(OnPath("faketime"), "faketime");
  struct Case {
    std::string date;
    std::string expected;
  };
  for (const Case& c : {Case{"2026-12-20 12:00:00",
                             "# Debuggers don't remove bugs;\r\n"
                             "# they only show them in slow motion.\r\n"},
                        Case{"2026-12-21 12:00:00", "Exiting.\r\n"}}) {
    ProcessOptions options;
    options.argv = {"faketime", c.date};
    // faketime preloads a library: the statically linked Linux kx shuts it
    // out, so its dynamically linked twin stands in. Under Wine the Windows
    // build itself runs.
    const std::vector<std::string> command =
        KxEmulator().empty() ? std::vector<std::string>{KX_DYNAMIC_BINARY, "--version"}
                             : KxCommand({"--version"});
    options.argv.insert(options.argv.end(), command.begin(), command.end());
    const ProcessResult result = RunProcess(options);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(AfterBanner(result.out), c.expected) << c.date;
  }
}

// Runs kx with `args` where memory is short: under an address-space limit
// of `limit` bytes, or, for the Windows build (Wine reserves its own address
// space up front and would not start under such a limit), with its free
// address space taken before it starts.
ProcessResult RunShortOfMemory(const std::vector<std::string>& args, std::size_t limit) {
  if (!KxEmulator().empty()) {
    std::string command_line = std::filesystem::path(KxBinary()).filename().string();
    for (const std::string& arg : args) {
      command_line += " " + arg;
    }
    return RunKxWithCommandLine(command_line, /*starved=*/true);
  }
  ProcessOptions options;
  options.argv = KxCommand(args);
  options.address_space_limit = limit;
  return RunProcess(options);
}

// The sieve's memory cannot be had: the report on standard error, exit code
// 1, and what standard output already had stays. A small run under the same
// shortage still works, so it is the sieve's allocation that failed.
TEST(FatalError, OutOfMemoryForTheSieve) {
  if (Sanitized()) {
    GTEST_SKIP() << "the sanitizer's shadow memory needs an unlimited address space";
  }
  if (!KxQemu().empty()) {
    GTEST_SKIP() << "an address-space limit would apply to qemu, which maps the emulated "
                    "machine's memory, not to kx";
  }
  if (!KxEmulator().empty() && !CanRunWithCommandLine()) {
    GTEST_SKIP() << "the Windows build needs the launcher named by KX_RAWRUN for this";
  }
  if (!KxEmulator().empty() && !IsWindows32Bit(KxBinary())) {
    GTEST_SKIP() << "a 64-bit program has 128 TiB of address space, which the launcher cannot "
                    "take in large blocks in reasonable time; the 32-bit build is tested here";
  }
  struct Case {
    std::vector<std::string> args;
    std::size_t limit;
    int exit_code;
    std::string out_after_banner;
    std::string err;
  };
  for (const Case& c :
       {Case{{"268435456"},
             std::size_t{200} << 20,
             1,
             "Calculating kx(268435456). Please wait ..",
             OutOfMemoryReport()},
        Case{{"268435456", "-q"}, std::size_t{200} << 20, 1, "", OutOfMemoryReport()},
        Case{{"100000000"},
             std::size_t{64} << 20,
             1,
             "Calculating kx(100000000). Please wait ..",
             OutOfMemoryReport()},
        Case{{"1000"}, std::size_t{64} << 20, 0, ForThisModule(Golden("n1000.out")), ""}}) {
    const ProcessResult result = RunShortOfMemory(c.args, c.limit);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.args[0];
    EXPECT_EQ(result.err, c.err) << c.args[0];
    EXPECT_TRUE(SameBytes(AfterBanner(result.out), c.out_after_banner)) << c.args[0];
  }
}

// On a terminal kx writes every piece the moment it is formed; the bytes on
// the terminal (standard output and standard error both) are those of a
// redirected run, also where the last line of a listing is full.
TEST(Terminal, ShowsTheBytesOfARedirectedRun) {
  if (!KxEmulator().empty()) {
    GTEST_SKIP() << "the Windows build meets a terminal only through Wine's console";
  }
  for (const std::vector<std::string>& args : {std::vector<std::string>{"71"},
                                               {"71", "-q"},
                                               {"941", "-q"},
                                               {"1009"},
                                               {"2"},
                                               {"-x"},
                                               {"--history"},
                                               {"-v"}}) {
    ProcessOptions options;
    options.argv = {"env", "LC_ALL=C"};
    for (const std::string& word : KxCommand(args)) {
      options.argv.push_back(word);
    }
    const ProcessResult redirected = RunProcess(options);
    const ProcessResult on_terminal = RunOnTerminal(options);
    EXPECT_EQ(on_terminal.exit_code, 0) << args[0];
    EXPECT_EQ(on_terminal.out, redirected.out + redirected.err) << args[0];
  }
}

// Under Wine a terminal is the Windows build's console, and Wine redraws it
// with escape sequences around each write it is given, so the bytes differ
// from a redirected run; but a console must get every piece as it is
// formed: the progress text before " done.", each listed number on its own.
// Text that kx writes in one piece stands together on the terminal.
TEST(Terminal, WindowsConsoleGetsEveryPieceOnItsOwn) {
  if (KxEmulator().empty()) {
    GTEST_SKIP() << "only the Windows build's console is drawn by Wine";
  }
  ProcessOptions options;
  options.argv = KxCommand({"71"});
  const ProcessResult result = RunOnTerminal(options);
  EXPECT_EQ(result.exit_code, 0);
  for (const char* piece : {"Please wait ..", " done.", " 2,", " 3,", "67,", "71."}) {
    EXPECT_NE(result.out.find(piece), std::string::npos) << piece << " in\n" << result.out;
  }
  for (const char* together : {"Please wait .. done.", " 2,  3,", "67, 71."}) {
    EXPECT_EQ(result.out.find(together), std::string::npos) << together << " in\n" << result.out;
  }
}

// The module name is taken from the path the system reports for the running
// program, however deep its directory. The system reports paths shorter than
// one memory page; a longer one it cannot report, and the name is then empty
// (and so are the version data read from that file), never a cut-off path.
TEST(ModuleName, FromADeepDirectory) {
  if (!KxEmulator().empty()) {
    GTEST_SKIP() << "Wine reports Windows paths";
  }
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  ScratchCopy scratch("unused", "");
  const std::string base = std::filesystem::canonical(scratch.Dir()).string();
  const int start = ::open(".", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(start, 0);
  const std::string name = "kx-deep";
  for (const std::size_t length : {std::size_t{3000}, page - 1, page, page + 2000}) {
    // Directories of up to 200 bytes, the last one sized so the program's
    // path is `length` bytes long.
    ASSERT_EQ(::chdir(base.c_str()), 0);
    std::size_t path_length = base.size();
    const std::string top = "len" + std::to_string(length);
    ASSERT_EQ(::mkdir(top.c_str(), 0700), 0);
    ASSERT_EQ(::chdir(top.c_str()), 0);
    path_length += 1 + top.size();
    while (path_length + 1 + name.size() < length) {
      const std::size_t left = length - path_length - 1 - name.size();
      // Leave no remainder too short for a directory of its own.
      const std::size_t step = left > 201 ? std::min<std::size_t>(200, left - 2) : left - 1;
      const std::string dir(step, 'd');
      ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
      ASSERT_EQ(::chdir(dir.c_str()), 0);
      path_length += 1 + step;
    }
    ASSERT_EQ(path_length + 1 + name.size(), length);
    std::filesystem::copy_file(KxBinary(), name);
    ProcessOptions options;
    options.argv = OnTarget({"./" + name, "-x"});
    const ProcessResult result = RunProcess(options);
    ASSERT_EQ(::fchdir(start), 0);
    EXPECT_EQ(result.exit_code, 0) << length;
    const std::vector<std::string> lines = Lines(result.out);
    ASSERT_GE(lines.size(), 5u) << length;
    if (length < page) {
      EXPECT_TRUE(lines[1].starts_with(name + " -- /v/2.11.0.0101 ")) << length << ": " << lines[1];
      EXPECT_TRUE(lines.back().ends_with("(which is: '" + name +
                                         "') and module version (which "
                                         "is: '/v/2.11.0.0101' ['/w/13.258']). Thank you."))
          << length;
    } else {
      EXPECT_EQ(lines[1], " --  (), , ") << length;
    }
  }
  ::close(start);
}

// Standard output that cannot take the bytes changes neither the flow nor
// the exit code, and never kills the process.
TEST(WriteErrors, AreIgnored) {
  struct Case {
    StdoutMode mode;
    std::vector<std::string> args;
  };
  for (const Case& c :
       {Case{StdoutMode::kClosed, {"1000"}}, Case{StdoutMode::kDevFull, {"1000"}},
        Case{StdoutMode::kDevFull, {"10000000", "-q"}},
        Case{StdoutMode::kReaderGone, {"268435456"}}, Case{StdoutMode::kReaderGone, {"1000"}}}) {
    ProcessOptions options;
    options.argv = KxCommand(c.args);
    options.stdout_mode = c.mode;
    options.read_limit = 100;
    const ProcessResult result = RunProcess(options);
    EXPECT_EQ(result.term_signal, 0) << static_cast<int>(c.mode) << " " << c.args[0];
    EXPECT_EQ(result.exit_code, 0) << static_cast<int>(c.mode) << " " << c.args[0];
    EXPECT_EQ(result.err, "");
  }
}

// A pipe that does not block the writer and a reader that takes 64 KiB every
// 10 ms: kx's writes meet a full pipe (EAGAIN) and partial writes all the
// time, and must neither lose nor repeat a byte.
TEST(SlowStandardOutput, NonBlockingPipeGetsEveryByteOnce) {
  const ProcessResult normal = RunKx({"10000000", "-q"});
  ASSERT_EQ(normal.exit_code, 0);
  ProcessOptions options;
  options.argv = KxCommand({"10000000", "-q"});
  options.stdout_nonblocking = true;
  options.read_chunk = 64 * 1024;
  options.read_pause_ms = 10;
  const ProcessResult slow = RunProcess(options);
  EXPECT_EQ(slow.term_signal, 0);
  EXPECT_EQ(slow.exit_code, 0);
  EXPECT_EQ(slow.err, "");
  EXPECT_TRUE(SameBytes(slow.out, normal.out));
}

// The Windows build splits its command line itself; Wine passes argv on
// re-quoted, so these lines go through a launcher that hands them over as is.
TEST(WindowsCommandLine, FormsTheParameters) {
  if (!CanRunWithCommandLine()) {
    GTEST_SKIP() << "only the Windows build takes its command line as one string";
  }
  struct Case {
    std::string line;  // the whole command line, the program's own name first
    int param_count;
    std::string golden;        // the exact bytes after the banner, or
    std::string output_start;  // how they start
  };
  const Case cases[] = {
      {"kx.exe", 0, "", "Usage: "},
      {R"(kx.exe " 1000")", 1, "n1000.out", ""},
      {R"(kx.exe "1000" "-q")", 2, "n1000-quiet.out", ""},
      {R"(kx.exe 1"00"0 "-"q)", 2, "n1000-quiet.out", ""},
      {"kx.exe\t1000\x01-q", 2, "n1000-quiet.out", ""},
      {R"(kx.exe "" 1000 "" "")", 1, "n1000.out", ""},
      {R"(kx.exe 1000 ")", 1, "n1000.out", ""},
      {R"("C:\Some Dir\other.exe" 1000)", 1, "n1000.out", ""},
      {R"(kx.exe "1000 -q")", 1, "", "Usage: "},
      {R"(kx.exe 1000 "-x y")", 2, "", "Sorry! Unknown switch: '-x y'.\r\n"},
      {R"(kx.exe 1000 -a\"b c")", 2, "", "Sorry! Unknown switch: '-a\\b c'.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const ProcessResult result = RunKxWithCommandLine(c.line);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // The module name comes from the file the system loaded, whatever the
    // first word says.
    EXPECT_TRUE(result.out.starts_with("\r\nkx.exe -- ")) << result.out.substr(0, 40);
    const std::string count_label = "; CmdLineCnt: ";
    const std::size_t at = result.out.find(count_label);
    ASSERT_NE(at, std::string::npos) << result.out;
    EXPECT_EQ(std::atoi(result.out.c_str() + at + count_label.size()), c.param_count);
    const std::string after = AfterBanner(result.out);
    if (!c.golden.empty()) {
      EXPECT_EQ(after, Golden(c.golden));
    } else {
      EXPECT_TRUE(after.starts_with(c.output_start)) << after;
    }
  }
}

// primesieve is an independent implementation: its list, laid out here the
// way kx lays out a listing, must equal kx's listing byte for byte. The limits
// cover each way a listing is formed: the small numbers, the change of field
// width, a limit that is itself prime, and the largest limit.
struct CrossCheckCase {
  std::string limit;
  std::size_t count;
};

class CrossCheck : public ::testing::TestWithParam<CrossCheckCase> {};

TEST_P(CrossCheck, ListingAgreesWithPrimesieve) {
  const CrossCheckCase& c = GetParam();
  KX_NEED(OnPath("primesieve"), "primesieve");
  if (Sanitized() && c.count > 1000000) {
    GTEST_SKIP() << "too slow under the sanitizers; the release build checks it";
  }
  ProcessOptions options;
  options.argv = {"primesieve", c.limit, "--print"};
  const ProcessResult reference = RunProcess(options);
  ASSERT_EQ(reference.exit_code, 0);
  std::vector<std::string_view> primes;
  primes.reserve(c.count);
  const std::string_view text = reference.out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    if (end > at) {
      primes.push_back(text.substr(at, end - at));
    }
    at = end + 1;
  }
  ASSERT_EQ(primes.size(), c.count);
  const std::size_t width = primes.back().size();
  const std::size_t per_line = FieldsPerLine(width);
  std::string expected;
  expected.reserve(primes.size() * (width + 3));
  for (std::size_t i = 0; i < primes.size(); ++i) {
    expected.append(width - primes[i].size(), ' ');
    expected += primes[i];
    if (i + 1 < primes.size()) {
      expected += (i + 1) % per_line == 0 ? ", \r\n" : ", ";
    } else {
      expected += ".\r\n";
    }
  }
  const ProcessResult result = RunKx({c.limit, "-q"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_TRUE(SameBytes(AfterBanner(result.out), expected));
}

INSTANTIATE_TEST_SUITE_P(Limits, CrossCheck,
                         ::testing::Values(CrossCheckCase{"2", 1}, CrossCheckCase{"10006", 1229},
                                           CrossCheckCase{"10007", 1230},
                                           CrossCheckCase{"131101", 12252},
                                           CrossCheckCase{"10000000", 664579},
                                           CrossCheckCase{"268435456", 14630843}));

}  // namespace
}  // namespace kx::testing
