// The splitter that forms the Windows build's parameters from its command line.
#include "CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kx {
namespace {

// One command line and the words expected from it. The line is a std::string rather than a C
// string so that it can carry a NUL byte inside.
struct SplitCase {
  // Becomes the test's name through the generator at the end of the table, so it must be unique
  // and made of letters and digits.
  std::string name;
  std::string line;
  // Stays empty for an empty or blank line: no empty program name is made up.
  std::vector<std::string> words;  // the program's name first
};

class SplitCommandLineTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLineTest, FormsTheWords) {
  EXPECT_EQ(SplitCommandLine(GetParam().line), GetParam().words) << GetParam().line;
}

using std::string_literals::operator""s;

// Quotes toggle a stretch in which separators are kept, and they are dropped from the word. A pair
// with nothing in it forms no word, so in """ 1000 the first two quotes vanish and the third opens
// a stretch running to the end, giving " 1000" with its blank. A backslash does not escape a
// quote: a\"b c" becomes a\b c. The literal with control bytes is written in pieces because a hex
// escape would otherwise swallow the letters a and e after it.
INSTANTIATE_TEST_SUITE_P(
    Table, SplitCommandLineTest,
    ::testing::Values(
        SplitCase{"Empty", "", {}}, SplitCase{"OnlyBlanks", " \t ", {}},
        SplitCase{"ProgramOnly", "kx.exe", {"kx.exe"}},
        SplitCase{"PlainWords", "kx.exe 1000 -q", {"kx.exe", "1000", "-q"}},
        SplitCase{"EveryControlByteSeparates",
                  "kx\x01"
                  "a\tb\nc\rd\x1f"
                  "e f",
                  {"kx", "a", "b", "c", "d", "e", "f"}},
        SplitCase{"ByteAbove32IsPartOfAWord", "kx \x7f\xe4\xff!", {"kx", "\x7f\xe4\xff!"}},
        SplitCase{"RunsOfSeparators", "  kx   1000\t\t-q  ", {"kx", "1000", "-q"}},
        SplitCase{"NulEndsTheLine", "kx 1000\0-q"s, {"kx", "1000"}},
        SplitCase{"QuotedProgramPath",
                  R"("C:\Program Files\kx.exe" 1000)",
                  {R"(C:\Program Files\kx.exe)", "1000"}},
        SplitCase{"QuotedBlankBelongsToTheWord", R"(kx " 1000")", {"kx", " 1000"}},
        SplitCase{"QuotedSwitch", R"(kx 1000 "-q")", {"kx", "1000", "-q"}},
        SplitCase{"TouchingStretchesFormOneWord", R"(kx 1"00"0 "-"q)", {"kx", "1000", "-q"}},
        SplitCase{"QuotedTabAndBlank", "kx \"a\t b\"c", {"kx", "a\t bc"}},
        SplitCase{"UnclosedQuoteRunsToTheEnd", R"(kx "1000 -q)", {"kx", "1000 -q"}},
        SplitCase{
            "BackslashIsOrdinary", R"(kx a\"b c" d\\ \)", {"kx", R"(a\b c)", R"(d\\)", R"(\)"}},
        SplitCase{"EmptyPairBeforeAWordIsSkipped", R"(kx "" 1000 "" "")", {"kx", "1000"}},
        SplitCase{"SeveralEmptyPairsInARow", R"(kx """"1000)", {"kx", "1000"}},
        SplitCase{"EmptyPairInsideAWordIsDropped", R"(kx 10""00)", {"kx", "1000"}},
        SplitCase{"ThreeQuotesOpenAStretch", R"(kx """ 1000)", {"kx", " 1000"}},
        SplitCase{"LoneTrailingQuoteAddsNothing", R"(kx 1000 ")", {"kx", "1000"}},
        SplitCase{"LoneQuoteAfterBlanksAddsNothing", "kx 1000  \"", {"kx", "1000"}},
        SplitCase{"QuotedBlankIsNotEmpty", R"(kx " ")", {"kx", " "}}),
    [](const ::testing::TestParamInfo<SplitCase>& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace kx
