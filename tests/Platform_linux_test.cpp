// What is Linux's own in the platform: the program path /proc gives, the
// wider pipe a long listing is written into, and where a helper thread
// starts.
#include "Platform_linux.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "Platform.h"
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

// A pipe of the given size, as fcntl reports it to WidenPipeTo, which
// either grants or refuses a new size; what was asked for is recorded.
struct FakePipe {
  int size = 0;  // -1: no pipe
  bool refuses = false;
  int asked = 0;  // the last size asked for; 0 when none was
};
FakePipe g_pipe;

constexpr PipeSizeCalls kFakeCalls{[](int) { return g_pipe.size; },
                                   [](int, int bytes) {
                                     g_pipe.asked = bytes;
                                     if (g_pipe.refuses) {
                                       return -1;
                                     }
                                     g_pipe.size = bytes;
                                     return bytes;
                                   }};

// Only a smaller pipe is widened: one its reader made larger keeps its size,
// and a refusal is no error (the listing still goes through the pipe as it
// is; the whole program is run against a refusing pipe in fault_linux_test).
TEST(WidenPipe, AsksOnlyWhereThePipeIsSmaller) {
  constexpr int kMiB = 1 << 20;
  struct Case {
    const char* what;
    FakePipe pipe;
    int asked;
    int size_after;
  };
  for (const Case& c : {
           Case{"the default 64 KiB", {64 << 10, false, 0}, kMiB, kMiB},
           Case{"one byte short", {kMiB - 1, false, 0}, kMiB, kMiB},
           Case{"already 1 MiB", {kMiB, false, 0}, 0, kMiB},
           Case{"widened to 4 MiB by its reader", {4 * kMiB, false, 0}, 0, 4 * kMiB},
           Case{"refused", {64 << 10, true, 0}, kMiB, 64 << 10},
           Case{"no pipe", {-1, false, 0}, 0, -1},
       }) {
    g_pipe = c.pipe;
    WidenPipeTo(3, kMiB, kFakeCalls);
    EXPECT_EQ(g_pipe.asked, c.asked) << c.what;
    EXPECT_EQ(g_pipe.size, c.size_after) << c.what;
  }
}

// A real pipe gets the 1 MiB buffer an unprivileged process may ask for; one
// widened further keeps its size.
TEST(WidenPipe, RealPipe) {
  constexpr int kMiB = 1 << 20;
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_LT(::fcntl(ends[1], F_GETPIPE_SZ), kMiB);
  posix::WidenPipe(ends[1]);
  EXPECT_EQ(::fcntl(ends[1], F_GETPIPE_SZ), kMiB);
  // Beyond /proc/sys/fs/pipe-max-size only a privileged process may widen.
  const bool wider = ::fcntl(ends[1], F_SETPIPE_SZ, 4 * kMiB) == 4 * kMiB;
  if (wider) {
    posix::WidenPipe(ends[1]);
    EXPECT_EQ(::fcntl(ends[1], F_GETPIPE_SZ), 4 * kMiB);
  }
  ::close(ends[0]);
  ::close(ends[1]);
  if (!wider) {
    GTEST_SKIP() << "this process may not widen a pipe to 4 MiB (pipe-max-size)";
  }
}

// A helper starts on another processor than its creator's, helpers started
// in turn on the others in turn; with no other there is none to name.
TEST(HelperThread, StartsOnAnotherProcessor) {
  struct Case {
    std::vector<int> allowed;
    int here;
    int nth;
    int expected;
  };
  for (const Case& c :
       {Case{{0, 1}, 0, 0, 1}, Case{{0, 1}, 1, 0, 0}, Case{{0, 1}, 1, 1, 0},
        Case{{0, 1, 2, 3}, 2, 0, 0}, Case{{0, 1, 2, 3}, 2, 2, 3}, Case{{0, 1, 2, 3}, 2, 3, 0},
        Case{{4, 9}, 9, 0, 4}, Case{{4, 9}, 7, 1, 9}, Case{{5}, 5, 0, -1}, Case{{}, 0, 0, -1}}) {
    EXPECT_EQ(HelperProcessor(c.allowed, c.here, c.nth), c.expected)
        << "here " << c.here << ", helper " << c.nth << ", of " << c.allowed.size();
  }
}

// Whatever processors the process may use, the helper runs its body once,
// and from its first step it may run on every one of them: its placement
// never outlives its start.
TEST(HelperThread, RunsItsBodyFreeToRunAnywhere) {
  cpu_set_t process;
  ASSERT_EQ(::sched_getaffinity(0, sizeof(process), &process), 0);
  std::vector<cpu_set_t> masks{process};
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(static_cast<std::size_t>(::sched_getcpu()), &one);
  masks.push_back(one);  // no other processor to start on
  for (const cpu_set_t& mask : masks) {
    ASSERT_EQ(::sched_setaffinity(0, sizeof(mask), &mask), 0);
    for (int nth = 0; nth < 3; ++nth) {
      int runs = 0;
      cpu_set_t seen;
      CPU_ZERO(&seen);
      std::thread helper = StartThreadElsewhere(
          [&] {
            ++runs;
            static_cast<void>(::sched_getaffinity(0, sizeof(seen), &seen));
          },
          nth);
      helper.join();
      EXPECT_EQ(runs, 1);
      EXPECT_TRUE(CPU_EQUAL(&seen, &mask))
          << CPU_COUNT(&seen) << " of " << CPU_COUNT(&mask) << " processors, helper " << nth;
    }
  }
  ASSERT_EQ(::sched_setaffinity(0, sizeof(process), &process), 0);
}

}  // namespace
}  // namespace kx::linux_system
