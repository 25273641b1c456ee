// Build tool: turns the version data and the history text of resources/ into
// the two blobs the build stores in the program file.
//
//   pack VERSION_TXT HISTORY_TXT VERSION_OUT HISTORY_OUT
//
// VERSION_OUT is the version store (platform/VersionStore.h): the translation
// under "\VarFileInfo\Translation" and every other key under
// "\StringFileInfo\<language><code page>\<key>", its value closed by a NUL.
// HISTORY_OUT is the history text with CR LF between its lines, no line end
// after the last one, and one NUL after it. Any failure ends with exit code 1
// and a message, so a broken source never yields a program file.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "VersionStore.h"

namespace {

bool ReadFile(const char* path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return false;
  }
  text.assign(std::istreambuf_iterator<char>(in), {});
  return !in.bad();
}

bool WriteFile(const char* path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// The lines of `text`, with LF or CR LF line ends; a final line end adds no
// empty line.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) {
      end = text.size();
    }
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

bool ParseHexWord(const std::string& text, std::uint16_t& word) {
  if (text.size() != 4) {
    return false;
  }
  unsigned value = 0;
  for (const char c : text) {
    value *= 16;
    if (c >= '0' && c <= '9') {
      value += static_cast<unsigned>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      value += static_cast<unsigned>(c - 'A' + 10);
    } else if (c >= 'a' && c <= 'f') {
      value += static_cast<unsigned>(c - 'a' + 10);
    } else {
      return false;
    }
  }
  word = static_cast<std::uint16_t>(value);
  return true;
}

int Fail(const std::string& message) {
  std::cerr << "pack: " << message << '\n';
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    return Fail("usage: pack VERSION_TXT HISTORY_TXT VERSION_OUT HISTORY_OUT");
  }
  std::string version_text;
  std::string history_text;
  if (!ReadFile(argv[1], version_text) || !ReadFile(argv[2], history_text)) {
    return Fail("cannot read the sources");
  }

  std::string table;  // the string table's name: language and code page in hex
  std::string translation;
  std::vector<std::pair<std::string, std::string>> keys;
  for (const std::string& line : SplitLines(version_text)) {
    if (line.empty() || line[0] == '#') {
      continue;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos || equals == 0) {
      return Fail("not a KEY=VALUE line: " + line);
    }
    const std::string key = line.substr(0, equals);
    const std::string value = line.substr(equals + 1);
    if (key == "Translation") {
      std::uint16_t language = 0;
      std::uint16_t code_page = 0;
      if (value.size() != 9 || value[4] != ' ' || !ParseHexWord(value.substr(0, 4), language) ||
          !ParseHexWord(value.substr(5), code_page)) {
        return Fail("Translation must be two hexadecimal words: " + value);
      }
      translation = {static_cast<char>(language & 0xFF), static_cast<char>(language >> 8),
                     static_cast<char>(code_page & 0xFF), static_cast<char>(code_page >> 8)};
      char name[9];
      std::snprintf(name, sizeof(name), "%04X%04X", language, code_page);
      table = name;
    } else {
      keys.emplace_back(key, value);
    }
  }
  if (translation.empty()) {
    return Fail("no Translation line");
  }

  kx::VersionRecords records{{"\\VarFileInfo\\Translation", translation}};
  for (const auto& [key, value] : keys) {
    records.emplace_back("\\StringFileInfo\\" + table + "\\" + key, value + '\0');
  }

  std::string history;
  const std::vector<std::string> lines = SplitLines(history_text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    history += (i > 0 ? "\r\n" : "") + lines[i];
  }
  history += '\0';

  if (!WriteFile(argv[3], kx::EncodeVersionStore(records)) || !WriteFile(argv[4], history)) {
    return Fail("cannot write the output");
  }
  return 0;
}
