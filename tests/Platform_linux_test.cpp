// What is Linux's own in the platform: the program path /proc gives, and
// the wider pipe a long listing is written into.
#include "Platform_linux.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "Platform_posix.h"

namespace kx::linux_system {
namespace {

// The kernel marks the program path of a file removed after the start; the
// marker goes only when the path with it is not a file of that name.
TEST(ProgramPath, DeletedMarkerDroppedOnlyWhenNoSuchFile) {
  struct Case {
    std::string path;
    bool exists;
    std::string expected;
  };
  for (const Case& c :
       {Case{"/opt/kx (deleted)", false, "/opt/kx"},
        Case{"/opt/kx (deleted)", true, "/opt/kx (deleted)"}, Case{"/opt/kx", false, "/opt/kx"},
        Case{"/opt/kx (deleted) ", false, "/opt/kx (deleted) "}, Case{" (deleted)", false, ""}}) {
    const auto exists = c.exists ? +[](const std::string&) { return true; }
                                 : +[](const std::string&) { return false; };
    EXPECT_EQ(WithoutDeletedMarker(c.path, exists), c.expected) << c.path << " " << c.exists;
  }
}

// A pipe gets the 1 MiB buffer an unprivileged process may ask for; a
// descriptor that is no pipe is left alone.
TEST(WidenPipe, WidensAPipeAndLeavesOtherFilesAlone) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_LT(::fcntl(ends[1], F_GETPIPE_SZ), 1 << 20);
  posix::WidenPipe(ends[1]);
  EXPECT_EQ(::fcntl(ends[1], F_GETPIPE_SZ), 1 << 20);
  ::close(ends[0]);
  ::close(ends[1]);

  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  posix::WidenPipe(::fileno(file));
  EXPECT_EQ(::fcntl(::fileno(file), F_GETPIPE_SZ), -1);
  std::fclose(file);
}

}  // namespace
}  // namespace kx::linux_system
