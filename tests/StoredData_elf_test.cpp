// The data the build stored as sections of the ELF program file it made,
// read back: the version keys, through the system platform that hands its
// steps on; the history text through the raw-data resource steps; and what
// each of those steps refuses.
#include "StoredData.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Misc_Utilities.h"
#include "Process.h"
#include "ScratchCopy.h"

namespace kx {
namespace {

using testing::KxBinary;
using testing::ScratchCopy;

constexpr std::uint32_t kHistorySize = 843;

TEST(StoredVersionData, KeysOfThisBuild) {
  auto platform = CreateSystemPlatform(0, nullptr);
  InstallPlatform(platform.get());
  const std::string binary = KxBinary();
  EXPECT_EQ(GetVersionInfoOf(binary), "/v/2.11.0.0101");
  EXPECT_EQ(GetWersionInfoOf(binary), "/w/13.258");
  EXPECT_EQ(GetReleaseInfoOf(binary), "/r/win32-x86-CLI-F-07.18.7");
  EXPECT_EQ(GetDateTimeInfoOf(binary), "/b/2007-05-06, 08:24 [@350]");
  EXPECT_FALSE(GetCopyrightInfoOf(binary).empty());
  EXPECT_TRUE(GetVersionInfoString(binary, "X_BuildOn_OS").starts_with("ID-1003 ("));
  InstallPlatform(nullptr);
}

// The history text as the history mode reaches it: found by a name in
// another ASCII case, sized, loaded, locked. Its lines are printable ASCII,
// ended by CR LF, the whole closed by one NUL.
TEST(StoredRawResources, HistoryTextHasItsFixedShape) {
  const auto stored = OpenStoredData(KxBinary());
  const ResourceHandle found = stored->FindRawResource(0, "x_History_INFO");
  ASSERT_NE(found, 0u);
  ASSERT_EQ(stored->RawResourceSize(0, found), kHistorySize);
  const LoadedResource loaded = stored->LoadRawResource(0, found);
  ASSERT_NE(loaded, 0u);
  const char* data = stored->LockRawResource(loaded);
  ASSERT_NE(data, nullptr);
  const std::string bytes(data, kHistorySize);
  stored->FreeRawResource(loaded);

  EXPECT_EQ(bytes.back(), '\0');
  const std::string text = bytes.substr(0, bytes.size() - 1);
  EXPECT_EQ(text.find('\0'), std::string::npos);
  std::vector<std::string> lines;
  for (std::size_t at = 0;;) {
    const std::size_t end = text.find("\r\n", at);
    lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) {
      break;
    }
    at = end + 2;
  }
  ASSERT_EQ(lines.size(), 34u);
  for (const std::string& line : lines) {
    for (const char c : line) {
      EXPECT_TRUE(c >= 32 && c < 127) << "not printable ASCII in: " << line;
    }
  }
  EXPECT_EQ(lines[0], "+---------------+");
  EXPECT_EQ(lines[1], "|  History Log  |");
  EXPECT_EQ(lines[4], "Version 2.11:");
  EXPECT_EQ(lines[22], "");
  EXPECT_EQ(lines[26], "");
  EXPECT_EQ(lines[30], "");
  EXPECT_FALSE(lines[33].empty());
}

// Each load is data of its own: freeing one leaves the other readable, and
// a freed load can no longer be locked.
TEST(StoredRawResources, LoadsAreFreedOneByOne) {
  const auto stored = OpenStoredData(KxBinary());
  const ResourceHandle found = stored->FindRawResource(0, "X_HISTORY_INFO");
  ASSERT_NE(found, 0u);
  const LoadedResource first = stored->LoadRawResource(0, found);
  const LoadedResource second = stored->LoadRawResource(0, found);
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, 0u);
  EXPECT_NE(first, second);
  ASSERT_NE(stored->LockRawResource(first), nullptr);
  const std::string bytes(stored->LockRawResource(first), kHistorySize);
  stored->FreeRawResource(first);
  EXPECT_EQ(stored->LockRawResource(first), nullptr);
  ASSERT_NE(stored->LockRawResource(second), nullptr);
  EXPECT_EQ(std::string(stored->LockRawResource(second), kHistorySize), bytes);
  stored->FreeRawResource(second);
  EXPECT_EQ(stored->LockRawResource(second), nullptr);
}

// Every step gives 0 (or nullptr) for what it cannot serve: another module,
// an unknown name, a program file that is unknown, missing or cut short after
// the resource was found, a handle never given out.
TEST(StoredRawResources, EachStepRefusesWhatItCannotServe) {
  ScratchCopy copy;
  ASSERT_TRUE(copy.Ok());
  const auto stored = OpenStoredData(copy.Path());
  const ResourceHandle found = stored->FindRawResource(0, "X_History_Info");
  ASSERT_NE(found, 0u);

  EXPECT_EQ(stored->FindRawResource(1, "X_History_Info"), 0u) << "another module";
  EXPECT_EQ(stored->FindRawResource(0, "X_History_Inf"), 0u) << "an unknown name";
  EXPECT_EQ(stored->FindRawResource(0, "X_HISTORY_INFO\xC4"), 0u) << "an unknown name";
  EXPECT_EQ(OpenStoredData("")->FindRawResource(0, "X_History_Info"), 0u) << "no program path";
  EXPECT_EQ(OpenStoredData(copy / "missing")->FindRawResource(0, "X_History_Info"), 0u)
      << "a missing program file";

  for (const ResourceHandle handle : {ResourceHandle{0}, found + 1}) {
    EXPECT_EQ(stored->RawResourceSize(0, handle), 0u) << handle;
    EXPECT_EQ(stored->LoadRawResource(0, handle), 0u) << handle;
  }
  EXPECT_EQ(stored->RawResourceSize(1, found), 0u) << "another module";
  EXPECT_EQ(stored->LoadRawResource(1, found), 0u) << "another module";
  EXPECT_EQ(stored->LockRawResource(0), nullptr);
  EXPECT_EQ(stored->LockRawResource(1), nullptr) << "never loaded";

  std::filesystem::resize_file(copy.Path(), 100);
  EXPECT_EQ(stored->RawResourceSize(0, found), kHistorySize) << "the size as found";
  EXPECT_EQ(stored->LoadRawResource(0, found), 0u) << "the file cut short since";
}

}  // namespace
}  // namespace kx
