// End-to-end tests: what the README shows a user is what the program does: its sample runs and
// its recipes for line tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "Goldens.h"
#include "PlainSieve.h"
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

// The README's recipes for line tools: a shell function that takes the
// listing's numbers out of kx's output, and command lines that use it.
struct LineToolsRecipe {
  std::string function;               // the definition, to run before each command
  std::vector<std::string> commands;  // each line after it, its comment included
};

LineToolsRecipe ReadLineToolsRecipe() {
  LineToolsRecipe recipe;
  const std::string readme = ReadFile(KX_README);
  const std::size_t section = readme.find("\n### With line tools\n");
  if (section == std::string::npos) {
    ADD_FAILURE() << "no line-tools section in the README";
    return recipe;
  }
  const std::size_t body = readme.find("```\n", section) + 4;
  const std::size_t end = readme.find("```", body);
  if (end == std::string::npos) {
    ADD_FAILURE() << "the line-tools recipe has no end";
    return recipe;
  }
  bool in_function = true;
  for (const std::string& line : Lines(readme.substr(body, end - body))) {
    if (in_function) {
      recipe.function += line + "\n";
      in_function = line != "}";
    } else {
      recipe.commands.push_back(line);
    }
  }
  return recipe;
}

// Runs `command` after the recipe's function in bash under `set -o
// pipefail`, as a user runs it (kx on PATH) in the empty directory `dir`.
ProcessResult RunRecipe(const LineToolsRecipe& recipe, const std::string& command,
                        const ScratchCopy& dir) {
  ProcessOptions options;
  options.argv = {
      "bash", "-c",
      "set -o pipefail && PATH=\"$1:$PATH\" && cd \"$1\" && " + recipe.function + command, "bash",
      dir.Dir()};
  return RunProcess(options);
}

std::string OneALine(const std::vector<std::string>& numbers) {
  std::string text;
  for (const std::string& number : numbers) {
    text += number + "\n";
  }
  return text;
}

// The recipe's command lines run as written: each succeeds; one that writes
// primes.txt leaves the golden listing's numbers there, one a line; a comment that
// begins with a number ("# 168") is the whole output, one with "..." in it
// ("# 2, 3, 5, ... 997") gives the output's first lines and its last, and
// one of numbers and commas alone ("# 2, 3, 5, 7, 11") the whole output.
TEST(Readme, LineToolsRecipeDoesWhatItSays) {
  if (!KxEmulator().empty() || !KxQemu().empty()) {
    GTEST_SKIP() << "the recipe runs kx on this machine by itself";
  }
  KX_NEED(OnPath("bash") && OnPath("tr") && OnPath("grep") && OnPath("wc") && OnPath("sed"),
          "bash, tr, grep, wc and sed");
  const LineToolsRecipe recipe = ReadLineToolsRecipe();
  ASSERT_TRUE(recipe.function.starts_with("kx_primes() {\n")) << recipe.function;
  ASSERT_FALSE(recipe.commands.empty());
  // The golden listing's numbers, one a line.
  const std::string golden = Golden("n1000-quiet.out");
  std::vector<std::string> numbers;
  const std::regex number(R"(\d+)");
  for (std::sregex_iterator at(golden.begin(), golden.end(), number), end; at != end; ++at) {
    numbers.push_back(at->str());
  }
  const std::string listing = OneALine(numbers);

  for (const std::string& line : recipe.commands) {
    ScratchCopy dir("kx");
    ASSERT_TRUE(dir.Ok());
    const std::size_t hash = line.find(" # ");
    const ProcessResult result = RunRecipe(recipe, line.substr(0, hash), dir);
    EXPECT_EQ(result.exit_code, 0) << line;
    EXPECT_EQ(result.err, "") << line;
    if (line.find(">primes.txt") != std::string::npos) {
      EXPECT_TRUE(SameBytes(ReadFile(dir / "primes.txt"), listing)) << line;
    }
    const std::string comment = hash == std::string::npos ? "" : line.substr(hash + 3);
    std::smatch match;
    if (std::regex_match(comment, match, std::regex(R"(([\d, ]+)\.\.\. (\d+))"))) {
      std::string first = std::regex_replace(match[1].str(), std::regex(R"(\D+)"), "\n");
      first.erase(0, first.find_first_not_of('\n'));
      EXPECT_TRUE(result.out.starts_with(first)) << line << "\n" << result.out.substr(0, 40);
      std::string last = "\n";
      last += match[2].str();
      last += '\n';
      EXPECT_TRUE(result.out.ends_with(last)) << line;
    } else if (std::regex_match(comment, std::regex(R"(\d+(, \d+)+)"))) {
      EXPECT_EQ(result.out, std::regex_replace(comment, std::regex(", "), "\n") + "\n") << line;
    } else if (std::regex_match(comment, match, std::regex(R"((\d+)\b.*)"))) {
      EXPECT_EQ(result.out, match[1].str() + "\n") << line;
    } else if (!comment.empty() && comment.find_first_of("0123456789") == std::string::npos) {
      EXPECT_EQ(result.out, comment + "\n") << line;
    }
  }
}

// Every command line of the recipe, run with other limits, valid and refused,
// against primes from a plain sieve: a valid N gives exactly the primes up
// to N; a refused one (which kx answers with its usage text and exit code 0)
// gives no number at all, a count of 0, and a failing function, which is how
// a script tells it from a listing. A command line this test does not know
// fails it, so a new recipe comes with its expected result.
TEST(Readme, LineToolsRecipeTakesOnlyTheListingForEveryN) {
  if (!KxEmulator().empty() || !KxQemu().empty()) {
    GTEST_SKIP() << "the recipe runs kx on this machine by itself";
  }
  KX_NEED(OnPath("bash") && OnPath("tr") && OnPath("grep") && OnPath("wc") && OnPath("sed"),
          "bash, tr, grep, wc and sed");
  const LineToolsRecipe recipe = ReadLineToolsRecipe();
  ASSERT_FALSE(recipe.commands.empty());
  const std::vector<std::uint8_t>& prime = PlainSieve();

  struct Limit {
    std::string n;      // as the command line gives it
    std::size_t value;  // 0: refused
  };
  for (const Limit& limit :
       {Limit{"1000", 1000}, Limit{"1000000", 1000000}, Limit{"0", 0}, Limit{"1", 0},
        Limit{"-5", 0}, Limit{"abc", 0}, Limit{"268435457", 0}}) {
    std::vector<std::string> primes;
    for (std::size_t k = 2; k <= limit.value; ++k) {
      if (prime[k] != 0) {
        primes.push_back(std::to_string(k));
      }
    }
    const bool refused = limit.value == 0;
    const auto count_if = [&](auto predicate) {
      return std::to_string(std::count_if(primes.begin(), primes.end(), predicate)) + "\n";
    };
    // What each command line after `kx_primes N` must give.
    struct Expected {
      std::string out;
      bool fails;        // the exit status is not 0
      std::string file;  // primes.txt afterwards, where the line writes it
    };
    const std::string all = OneALine(primes);
    std::string first_five;
    for (std::size_t i = 0; i < primes.size() && i < 5; ++i) {
      first_five += primes[i] + "\n";
    }
    const std::map<std::string, Expected> expected = {
        {"", {all, refused, ""}},
        {" >primes.txt", {"", refused, all}},
        {" | wc -l", {std::to_string(primes.size()) + "\n", refused, ""}},
        {" | grep -c '7$'",
         {count_if([](const std::string& p) { return p.back() == '7'; }), true, ""}},
        {" | grep -cx 997", {count_if([](const std::string& p) { return p == "997"; }), true, ""}},
        {" | sed -n '1,5p'", {first_five, refused, ""}},
        {" || echo refused", {refused ? "refused\n" : all, false, ""}},
    };
    for (const std::string& line : recipe.commands) {
      std::smatch match;
      const std::string command = line.substr(0, line.find(" # "));
      ASSERT_TRUE(std::regex_match(command, match, std::regex(R"(kx_primes \S+ *(.*?) *)")))
          << "not a command of the function: " << line;
      std::string rest;
      if (match[1].length() > 0) {
        rest = " ";
        rest += match[1].str();
      }
      const auto found = expected.find(rest);
      ASSERT_NE(found, expected.end()) << "a recipe this test does not know: " << line;
      const Expected& e = found->second;
      ScratchCopy dir("kx");
      ASSERT_TRUE(dir.Ok());
      const std::string where = "kx_primes " + limit.n + rest;
      const ProcessResult result = RunRecipe(recipe, "kx_primes '" + limit.n + "'" + rest, dir);
      EXPECT_EQ(result.out, e.out) << where;
      EXPECT_EQ(result.err, "") << where;
      // grep -c fails when it counts nothing, whatever came before it.
      const bool fails = rest.starts_with(" | grep -c") ? refused || e.out == "0\n" : e.fails;
      EXPECT_EQ(result.exit_code != 0, fails) << where << ": exit " << result.exit_code;
      if (rest == " >primes.txt") {
        EXPECT_TRUE(SameBytes(ReadFile(dir / "primes.txt"), e.file)) << where;
      }
    }
  }
}

// The Layout section names every file of the program's sources, the
// benchmarks and the tests' support: by its name, or by the stem a header
// and its source share, as a word of its own.
TEST(Readme, LayoutNamesEveryFile) {
  if (!KxEmulator().empty() || !KxQemu().empty()) {
    GTEST_SKIP() << "the sources are the same for every build; the native run reads them";
  }
  const std::string readme = ReadFile(KX_README);
  const std::size_t start = readme.find("\n## Layout\n");
  ASSERT_NE(start, std::string::npos) << "no Layout section in the README";
  const std::size_t end = readme.find("\n## ", start + 1);
  const std::string layout = readme.substr(start, end - start);
  const std::filesystem::path root = std::filesystem::path(KX_README).parent_path();
  for (const char* folder : {"src", "engine", "platform", "bench", "tests/support"}) {
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(root / folder)) {
      const std::string name = entry.path().filename().string();
      const std::string stem = name.substr(0, name.find('.'));
      const std::regex word("(^|[^A-Za-z0-9_])" +
                            std::regex_replace(stem, std::regex(R"([.+])"), R"(\$&)") +
                            "($|[^A-Za-z0-9_])");
      EXPECT_TRUE(std::regex_search(layout, word)) << folder << "/" << name;
      ++files;
    }
    EXPECT_GT(files, 0u) << folder;
  }
}

}  // namespace
}  // namespace kx::testing
