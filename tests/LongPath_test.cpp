// The "\\?\" form of long Windows paths. Wine opens a long path without the
// prefix and forgives a wrong UNC form, so only these tests hold the rule.
#include "LongPath.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace kx {
namespace {

// `head` followed by "x" up to `length` characters in all.
std::wstring PathOfLength(const std::wstring& head, std::size_t length) {
  return head + std::wstring(length - head.size(), L'x');
}

// Test output names paths by length and start; their bulk is the same "x".
std::string Described(const std::wstring& path) {
  std::string start;
  for (wchar_t c : path.substr(0, 24)) {
    start += static_cast<char>(c);
  }
  return std::to_string(path.size()) + " characters: " + start + "...";
}

TEST(WithoutLengthLimit, PathsOfMaxPathCharactersOrMoreTakeThePrefix) {
  // MAX_PATH counts the terminating NUL: 259 characters is the longest path
  // the plain calls open.
  static_assert(kMaxPath == 260);
  struct Case {
    std::wstring path;
    std::wstring expected;
  };
  const std::wstring dir = L"C:\\kx\\";
  const std::wstring tail = std::wstring(400, L'x');
  for (const Case& c : {
           Case{PathOfLength(dir, 259), PathOfLength(dir, 259)},
           Case{PathOfLength(dir, 260), L"\\\\?\\" + PathOfLength(dir, 260)},
           Case{PathOfLength(dir, 261), L"\\\\?\\" + PathOfLength(dir, 261)},
           Case{L"d:\\" + tail, L"\\\\?\\d:\\" + tail},
           Case{L"C:\\short\\kx.exe", L"C:\\short\\kx.exe"},
           Case{L"", L""},
       }) {
    EXPECT_EQ(WithoutLengthLimit(c.path), c.expected) << Described(c.path);
  }
}

TEST(WithoutLengthLimit, UncPathsTakeTheUncPrefixWithoutTheirLeadingPair) {
  struct Case {
    std::wstring path;
    std::wstring expected;
  };
  const std::wstring tail = std::wstring(300, L'x');
  for (const Case& c : {
           Case{L"\\\\server\\share\\" + tail, L"\\\\?\\UNC\\server\\share\\" + tail},
           Case{PathOfLength(L"\\\\s\\t\\", 259), PathOfLength(L"\\\\s\\t\\", 259)},
           Case{PathOfLength(L"\\\\s\\t\\", 260), L"\\\\?\\UNC\\" + PathOfLength(L"s\\t\\", 258)},
       }) {
    EXPECT_EQ(WithoutLengthLimit(c.path), c.expected) << Described(c.path);
  }
}

TEST(WithoutLengthLimit, ForwardSlashesBecomeBackslashesBehindThePrefix) {
  // Behind "\\?\" the system takes "/" literally, as part of a name.
  const std::wstring tail = std::wstring(300, L'x');
  EXPECT_EQ(WithoutLengthLimit(L"C:/kx/dir/" + tail), L"\\\\?\\C:\\kx\\dir\\" + tail);
  EXPECT_EQ(WithoutLengthLimit(L"//server/share/" + tail), L"\\\\?\\UNC\\server\\share\\" + tail);
  EXPECT_EQ(WithoutLengthLimit(L"C:\\kx/" + tail), L"\\\\?\\C:\\kx\\" + tail);
  // A short path keeps its slashes: the plain calls turn them themselves.
  EXPECT_EQ(WithoutLengthLimit(L"C:/kx/kx.exe"), L"C:/kx/kx.exe");
}

TEST(WithoutLengthLimit, PathsThePrefixWouldMisnameStayAsTheyAre) {
  const std::wstring tail = std::wstring(300, L'x');
  for (const std::wstring& path : {
           L"\\\\?\\C:\\" + tail,                  // already in the long form
           L"\\\\?\\UNC\\server\\share\\" + tail,  // the same for a share
           L"\\\\.\\C:\\" + tail,                  // a device path
           L"//?/C:/" + tail,                      // the long form with slashes
           L"kx\\" + tail,                         // relative to the current directory
           L"\\" + tail,                           // relative to the current drive
           L"C:" + tail,                           // on the drive's current directory
       }) {
    EXPECT_EQ(WithoutLengthLimit(path), path) << Described(path);
  }
}

}  // namespace
}  // namespace kx
