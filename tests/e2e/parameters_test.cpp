// End-to-end tests: how the parameters reach kx and are recognised: switches in any letter
// case under every locale, and the Windows build's own splitting of its
// command line.
#include <gtest/gtest.h>

#include <clocale>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

#include "Goldens.h"
#include "Process.h"

namespace kx::testing {
namespace {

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

}  // namespace
}  // namespace kx::testing
