// The Windows command-line splitter over arbitrary bytes. Checked: no word
// is empty or holds a double quote or a NUL; the words equal those of a plain
// two-state reading (inside or outside quotes) that keeps every non-empty
// word; and quoting the words back into a command line, in two different
// ways, splits into the same words again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "CommandLine.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "command-line splitter: %s\n", what);
  std::abort();
}

bool IsSeparator(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 1 && byte <= 32;
}

// Each quote flips between inside and outside and is dropped; outside, a
// separator ends the word; a NUL ends the line; empty words are not words.
std::vector<std::string> Reference(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  for (const char c : line) {
    if (c == '\0') {
      break;
    }
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && IsSeparator(c)) {
      if (!word.empty()) {
        words.push_back(word);
      }
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) {
    words.push_back(word);
  }
  return words;
}

// Every word in quotes, one blank between words.
std::string QuoteWhole(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) {
    line += (line.empty() ? "\"" : " \"") + word + "\"";
  }
  return line;
}

// Only the separator bytes in quotes, one quoted stretch per byte, and a tab
// between words.
std::string QuoteSeparatorsOnly(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) {
    if (!line.empty()) {
      line += '\t';
    }
    for (const char c : word) {
      if (IsSeparator(c)) {
        line += '"';
        line += c;
        line += '"';
      } else {
        line += c;
      }
    }
  }
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> words = kx::SplitCommandLine(line);
  std::size_t bytes = 0;
  for (const std::string& word : words) {
    if (word.empty()) {
      Fail("an empty word");
    }
    if (word.find('"') != std::string::npos || word.find('\0') != std::string::npos) {
      Fail("a word holds a double quote or a NUL");
    }
    bytes += word.size();
  }
  if (bytes > size) {
    Fail("the words hold more bytes than the line");
  }
  if (words != Reference(line)) {
    Fail("the words differ from the two-state reading");
  }
  if (kx::SplitCommandLine(QuoteWhole(words)) != words) {
    Fail("quoting every word does not give the words back");
  }
  if (kx::SplitCommandLine(QuoteSeparatorsOnly(words)) != words) {
    Fail("quoting the separators does not give the words back");
  }
  return 0;
}
