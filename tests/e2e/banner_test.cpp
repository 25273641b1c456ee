// End-to-end tests: the start-up banner: the running system's description, and the module name
// taken from the program file wherever it lies and whatever became of it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "Goldens.h"
#include "Process.h"
#include "ScratchCopy.h"

namespace kx::testing {
namespace {

// The banner of this build; the system's description is checked against
// what uname reports, as a pattern.
TEST(Texts, BannerWithTheRunningSystem) {
  const ProcessResult result = RunInLocale("C", KxCommand({"1000"}));
  const std::string banner =
      result.out.substr(0, result.out.size() - AfterBanner(result.out).size());
  const std::string golden = ForThisModule(Golden("banner-1000.out"));
  const std::size_t os_at = golden.find("<OS>");
  ASSERT_NE(os_at, std::string::npos);
  const std::string before = golden.substr(0, os_at);
  const std::string after = golden.substr(os_at + 4);
  ASSERT_TRUE(banner.starts_with(before) && banner.ends_with(after)) << banner;
  const std::string os = banner.substr(before.size(), banner.size() - before.size() - after.size());

  if (!KxEmulator().empty()) {
    // The Windows build under Wine: the record GetVersionExA gave, of the NT
    // family (platform id 2), not the zeros of a failed request.
    EXPECT_TRUE(std::regex_match(os, std::regex(R"((Win32/\w+|ID-2) \(\d+\.\d+\.\d+\) - .+)")))
        << os;
    return;
  }
  utsname names{};
  ASSERT_EQ(::uname(&names), 0);
  std::string service_pack = (std::string(names.sysname) + " " + names.version).substr(0, 128);
  service_pack.erase(service_pack.find_last_not_of(' ') + 1);
  std::smatch match;
  ASSERT_TRUE(std::regex_match(os, match, std::regex(R"(ID-1003 \(\d+\.\d+\.\d+\) - (.*))"))) << os;
  EXPECT_EQ(match[1].str(), service_pack);
}

// A program file removed while kx runs: the kernel adds " (deleted)" to the
// path it reports, which is no part of the program's name. Its version data
// cannot be read any more; a file really named so keeps its name and data.
TEST(ModuleName, OfAProgramFileRemovedAfterItStarted) {
  if (!KxEmulator().empty() || !KxQemu().empty()) {
    GTEST_SKIP() << "the program path under an emulator is the emulator's concern";
  }
  KX_NEED(OnPath("bash"), "bash");
  ScratchCopy removed("kx");
  ASSERT_TRUE(removed.Ok());
  ProcessOptions options;
  options.argv = {"bash", "-c", "exec 3<\"$0\" && rm \"$0\" && LC_ALL=C exec /proc/self/fd/3 -x",
                  removed.Path()};
  ProcessResult result = RunProcess(options);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  std::vector<std::string> lines = Lines(result.out);
  ASSERT_GE(lines.size(), 7u);
  EXPECT_EQ(lines[1], "kx --  (), , ");
  EXPECT_EQ(lines[7], "Usage: kx [N] {-q|--quiet} | {-v|--version} | {-h|--history}");

  ScratchCopy named("kx (deleted)");
  ASSERT_TRUE(named.Ok());
  result = named.Run({"-x"});
  lines = Lines(result.out);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(lines[1].starts_with("kx (deleted) -- /v/2.11.0.0101 (")) << lines[1];
}

// The module name is taken from the path the system reports for the running
// program, however deep its directory. The system reports paths shorter than
// one memory page; a longer one it cannot report, and the name is then empty
// (and so are the version data read from that file), never a cut-off path.
TEST(ModuleName, FromADeepDirectory) {
  if (!KxEmulator().empty()) {
    GTEST_SKIP() << "Wine reports Windows paths";
  }
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  ScratchCopy scratch("unused", "");
  const std::string base = std::filesystem::canonical(scratch.Dir()).string();
  const int start = ::open(".", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(start, 0);
  const std::string name = "kx-deep";
  for (const std::size_t length : {std::size_t{3000}, page - 1, page, page + 2000}) {
    // Directories of up to 200 bytes, the last one sized so the program's
    // path is `length` bytes long.
    ASSERT_EQ(::chdir(base.c_str()), 0);
    std::size_t path_length = base.size();
    const std::string top = "len" + std::to_string(length);
    ASSERT_EQ(::mkdir(top.c_str(), 0700), 0);
    ASSERT_EQ(::chdir(top.c_str()), 0);
    path_length += 1 + top.size();
    while (path_length + 1 + name.size() < length) {
      const std::size_t left = length - path_length - 1 - name.size();
      // Leave no remainder too short for a directory of its own.
      const std::size_t step = left > 201 ? std::min<std::size_t>(200, left - 2) : left - 1;
      const std::string dir(step, 'd');
      ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
      ASSERT_EQ(::chdir(dir.c_str()), 0);
      path_length += 1 + step;
    }
    ASSERT_EQ(path_length + 1 + name.size(), length);
    std::filesystem::copy_file(KxBinary(), name);
    ProcessOptions options;
    options.argv = OnTarget({"./" + name, "-x"});
    const ProcessResult result = RunProcess(options);
    ASSERT_EQ(::fchdir(start), 0);
    EXPECT_EQ(result.exit_code, 0) << length;
    const std::vector<std::string> lines = Lines(result.out);
    ASSERT_GE(lines.size(), 5u) << length;
    if (length < page) {
      EXPECT_TRUE(lines[1].starts_with(name + " -- /v/2.11.0.0101 ")) << length << ": " << lines[1];
      EXPECT_TRUE(lines.back().ends_with("(which is: '" + name +
                                         "') and module version (which "
                                         "is: '/v/2.11.0.0101' ['/w/13.258']). Thank you."))
          << length;
    } else {
      EXPECT_EQ(lines[1], " --  (), , ") << length;
    }
  }
  ::close(start);
}

}  // namespace
}  // namespace kx::testing
