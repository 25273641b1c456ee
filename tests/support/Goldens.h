// The exact texts the end-to-end tests expect: the golden files written by
// golden/regenerate.sh, fitted to the program under test (its file name, the
// configured bug-report address), and the banner line of the stored version
// data.
#pragma once

#include <string>
#include <vector>

namespace kx::testing {

// A run of kx and the golden file that holds what it prints after the
// banner.
struct GoldenCase {
  std::vector<std::string> args;
  std::string golden;
};

// The bytes of tests/golden/`name` as stored, for a program file named "kx".
std::string Golden(const std::string& name);

// `text` of a golden file for the program under test: the goldens show the
// module name of a file named "kx"; the Windows build's file is "kx.exe",
// which also widens the banner's indent and shows in the usage text.
std::string ForThisModule(std::string text);

// A golden file whose placeholder stands for the configured bug-report
// address, for this build's module name.
std::string UsageGolden(const std::string& name);

// The banner's second line of a program file named `module` whose stored
// version data are read, and of one whose data are not.
std::string WithVersionData(const std::string& module);
std::string WithoutVersionData(const std::string& module);

}  // namespace kx::testing
