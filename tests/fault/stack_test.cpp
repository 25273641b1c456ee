// Fault tests: the listing in a small stack.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Process.h"
#include "ScratchCopy.h"

namespace kx::testing {
namespace {

// The listing to a file or a pipe runs in a stack of 32 KiB, as every other
// mode does, whichever way it is written: one thread for a short listing or
// on one processor, two for a long one. The environment is emptied so that
// the kernel's share of the small stack for it cannot stop the start.
TEST(SmallStack, RedirectedListingRunsAndIsExact) {
  KX_NEED(OnPath("bash"), "bash");
  if (!KxQemu().empty()) {
    GTEST_SKIP() << "the limit would apply to qemu's own stack; the emulated kx has its own";
  }
  ScratchCopy dir("", "");
  ASSERT_TRUE(dir.Ok());
  const std::string file = dir / "out";
  struct Case {
    std::string pin;  // "" or a command that runs kx on one processor
    std::vector<std::string> args;
  };
  std::vector<Case> cases = {{"", {"1000"}}, {"", {"1000", "-q"}}, {"", {"1000000"}}};
  if (OnPath("taskset")) {
    cases.push_back({"taskset -c 0", {"16777216", "-q"}});
  }
  for (const Case& c : cases) {
    std::string args;
    for (const std::string& arg : c.args) {
      args += " " + arg;
    }
    const std::string run =
        "ulimit -s 32 && out=$1 && shift && exec -c " + c.pin + " \"$@\"" + args;
    const std::string expected = RunKx(c.args).out;
    for (const bool to_file : {false, true}) {
      const std::string where = (to_file ? "file: " : "pipe: ") + c.pin + args;
      std::filesystem::remove(file);
      const ProcessResult result = RunProcess(InBash(run + (to_file ? " > \"$out\"" : ""), {file}));
      EXPECT_EQ(result.term_signal, 0) << where;
      EXPECT_EQ(result.exit_code, 0) << where;
      EXPECT_EQ(result.err, "") << where;
      EXPECT_TRUE((to_file ? ReadFile(file) : result.out) == expected) << where;
    }
  }
}

}  // namespace
}  // namespace kx::testing
