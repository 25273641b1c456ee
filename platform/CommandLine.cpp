#include "CommandLine.h"

namespace kx {
namespace {

bool EndsLine(std::string_view line, std::size_t at) {
  return at >= line.size() || line[at] == '\0';
}

bool Separates(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 1 && byte <= 32;
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view command_line) {
  std::vector<std::string> words;
  std::size_t at = 0;
  for (;;) {
    // Separators and empty quoted pairs before a word vanish alike.
    for (;;) {
      while (!EndsLine(command_line, at) && Separates(command_line[at])) {
        ++at;
      }
      if (!EndsLine(command_line, at) && command_line[at] == '"' &&
          !EndsLine(command_line, at + 1) && command_line[at + 1] == '"') {
        at += 2;
        continue;
      }
      break;
    }
    std::string word;
    while (!EndsLine(command_line, at) && !Separates(command_line[at])) {
      if (command_line[at] != '"') {
        word += command_line[at++];
        continue;
      }
      ++at;  // the opening quote
      while (!EndsLine(command_line, at) && command_line[at] != '"') {
        word += command_line[at++];
      }
      if (!EndsLine(command_line, at)) {
        ++at;  // the closing quote
      }
    }
    // Only a lone quote at the end of the line leaves a word empty, and
    // nothing can follow it.
    if (word.empty()) {
      return words;
    }
    words.push_back(std::move(word));
  }
}

}  // namespace kx
