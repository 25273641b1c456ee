/*
 * Reads golden texts in binary mode, so their \r\n line ends survive, and rewrites the places that
 * show the module name when the tested binary is not called "kx". UsageGolden chains the steps:
 * load, put in the address, then fit the name. The banner functions use literals and read no file.
 */
#include "Goldens.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "Process.h"

namespace kx::testing {
namespace {

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  // Moving past the replacement keeps the "kx" within a new "kx.exe" from being matched again.
  // `from` must not be empty.
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::string Golden(const std::string& name) {
  std::ifstream file(std::string(KX_GOLDEN_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(file.good()) << "missing golden file " << name;
  return std::string(std::istreambuf_iterator<char>(file), {});
}

std::string ForThisModule(std::string text) {
  const std::string module = std::filesystem::path(KxBinary()).filename().string();
  if (module == "kx") {
    return text;
  }
  ReplaceAll(text, "\r\nkx -- ", "\r\n" + module + " -- ");
  // The indent is the name's length plus one: 3 spaces for "kx", 7 for "kx.exe".
  ReplaceAll(text, "\r\n   -- ", "\r\n" + std::string(module.size() + 1, ' ') + "-- ");
  ReplaceAll(text, "Usage: kx ", "Usage: " + module + " ");
  ReplaceAll(text, " e.g.: kx ", " e.g.: " + module + " ");
  ReplaceAll(text, "(which is: 'kx')", "(which is: '" + module + "')");
  return text;
}

std::string UsageGolden(const std::string& name) {
  std::string text = Golden(name);
  ReplaceAll(text, "<BUG-REPORT-ADDRESS>", KX_BUG_ADDRESS);
  return ForThisModule(text);
}

std::string WithVersionData(const std::string& module) {
  return module +
         " -- /v/2.11.0.0101 (/w/13.258), /r/win32-x86-CLI-F-07.18.7, "
         "/b/2007-05-06, 08:24 [@350]";
}

std::string WithoutVersionData(const std::string& module) {
  return module + " --  (), , ";
}

}  // namespace kx::testing
