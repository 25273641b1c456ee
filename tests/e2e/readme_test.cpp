// End-to-end tests: what the README shows a user is what the program does: its sample runs and
// its recipes for line tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <regex>
#include <string>
#include <vector>

#include "Goldens.h"
#include "Process.h"
#include "SameBytes.h"
#include "ScratchCopy.h"

namespace kx::testing {
namespace {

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

}  // namespace
}  // namespace kx::testing
