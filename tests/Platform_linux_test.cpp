// What is Linux's own in the platform: the program path /proc gives.
#include "Platform_linux.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace kx::linux_system
