// Splitting a process's command line into words, the way the Windows build
// forms its parameters. Pure text work, so it is built and tested everywhere.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kx {

// The words of `command_line`, the program's own name first. Bytes 1 to 32
// separate words and a NUL byte ends the line. A double quote opens a stretch
// that the next double quote (or the end) closes; inside it those bytes are
// part of the word, and the quotes are dropped, so quoted and unquoted
// stretches that touch form one word. A backslash is an ordinary byte. Two
// double quotes where a word would begin are skipped, and a lone double quote
// at the end adds nothing: no word is ever empty.
std::vector<std::string> SplitCommandLine(std::string_view command_line);

}  // namespace kx
