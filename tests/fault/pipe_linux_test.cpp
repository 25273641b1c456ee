// Standard output's pipe as Linux lets a program size it, with the whole
// program: kx widens the pipe it writes to, never narrows one its reader
// widened further, and lists everything through a pipe whose widening the
// system refuses.
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ExpectedListing.h"
#include "Process.h"
#include "SameBytes.h"

namespace kx::testing {
namespace {

constexpr int kMiB = 1 << 20;

// What a changed pipe size costs the program under test.
enum class Resizing {
  kAllowed,  // as the system decides
  kRefused,  // fails with EPERM, as the system answers a user over the pipe allowance
  kFatal,    // ends the program: it must not even ask
};

// Adds a filter that answers every F_SETPIPE_SZ of this process, and of the
// programs it then runs, with `action`. The filter sees fcntl's command as a
// 64-bit argument of which it loads the low half, where the byte order puts
// it. False with the reason in `why` when the system refuses the filter.
bool FilterPipeResizing(std::uint32_t action, std::string& why) {
  constexpr std::uint32_t kCommandAt =
      offsetof(seccomp_data, args[1]) + (std::endian::native == std::endian::big ? 4 : 0);
  sock_filter steps[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fcntl, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kCommandAt),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, F_SETPIPE_SZ, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, action),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program{static_cast<unsigned short>(std::size(steps)), steps};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    why = std::string("no seccomp filter: ") + std::strerror(errno);
    return false;
  }
  return true;
}

// Makes every change of a pipe's size `resizing` for this process and the
// programs it then runs. A refusing filter comes first, and is seen to
// refuse; a fatal one, added on top of it, takes precedence. False with the
// reason in `why` when that cannot be had (no seccomp, or a system whose
// fcntl is another system call).
bool RestrictPipeResizing(Resizing resizing, std::string& why) {
  if (resizing == Resizing::kAllowed) {
    return true;
  }
  if (!FilterPipeResizing(SECCOMP_RET_ERRNO | EPERM, why)) {
    return false;
  }
  int probe[2];
  if (::pipe(probe) != 0) {
    why = "no pipe";
    return false;
  }
  const bool refused = ::fcntl(probe[1], F_SETPIPE_SZ, kMiB) == -1 && errno == EPERM;
  ::close(probe[0]);
  ::close(probe[1]);
  if (!refused) {
    why = "the seccomp filter does not catch fcntl here";
    return false;
  }
  return resizing != Resizing::kFatal || FilterPipeResizing(SECCOMP_RET_KILL_PROCESS, why);
}

struct PipeRun {
  std::string out;
  std::string err;
  int exit_code = -1;       // -1 when kx did not exit normally
  int size_before = 0;      // the pipe's buffer when kx started
  int size_after = 0;       // and after it ended
  std::string unavailable;  // why the run could not be set up as asked
};

// Runs `command` with standard output into a pipe that the reader first
// widens to `reader_bytes` (0: the system's default size), with every change
// of a pipe's size `resizing`. Standard error goes to a temporary file.
PipeRun RunThroughPipe(const std::vector<std::string>& command, int reader_bytes,
                       Resizing resizing) {
  PipeRun run;
  int out[2];
  int status[2];  // the child's reason when it cannot start kx; closed by exec
  if (::pipe2(out, O_CLOEXEC) != 0) {
    run.unavailable = "no pipe";
    return run;
  }
  if (::pipe2(status, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    run.unavailable = "no pipe";
    return run;
  }
  std::FILE* err = std::tmpfile();
  if (err == nullptr) {
    run.unavailable = "no temporary file";
  }
  if (run.unavailable.empty() && reader_bytes > 0 &&
      ::fcntl(out[0], F_SETPIPE_SZ, reader_bytes) != reader_bytes) {
    run.unavailable = "this process may not widen a pipe to " + std::to_string(reader_bytes) +
                      " bytes (/proc/sys/fs/pipe-max-size)";
  }
  run.size_before = ::fcntl(out[0], F_GETPIPE_SZ);
  std::vector<char*> argv;
  for (const std::string& arg : command) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);

  const pid_t pid = run.unavailable.empty() ? ::fork() : -1;
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(::fileno(err), 2);
    std::string why;
    if (RestrictPipeResizing(resizing, why)) {
      ::execvp(argv[0], argv.data());
      why = "cannot start " + command[0];
    }
    static_cast<void>(::write(status[1], why.data(), why.size()));
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(status[1]);
  if (pid > 0) {
    char buffer[65536];
    for (ssize_t got; (got = ::read(out[0], buffer, sizeof(buffer))) != 0;) {
      if (got > 0) {
        run.out.append(buffer, static_cast<std::size_t>(got));
      } else if (errno != EINTR) {
        break;
      }
    }
    for (ssize_t got; (got = ::read(status[0], buffer, sizeof(buffer))) > 0;) {
      run.unavailable.append(buffer, static_cast<std::size_t>(got));
    }
    int how = 0;
    while (::waitpid(pid, &how, 0) < 0 && errno == EINTR) {
    }
    run.exit_code = WIFEXITED(how) ? WEXITSTATUS(how) : -1;
    run.size_after = ::fcntl(out[0], F_GETPIPE_SZ);
    std::rewind(err);
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof(buffer), err)) > 0;) {
      run.err.append(buffer, got);
    }
  }
  ::close(out[0]);
  ::close(status[0]);
  if (err != nullptr) {
    std::fclose(err);
  }
  return run;
}

// Whether this process may give a pipe `bytes` of buffer.
bool SystemGrants(int bytes) {
  int ends[2];
  if (::pipe(ends) != 0) {
    return false;
  }
  const bool granted = ::fcntl(ends[1], F_SETPIPE_SZ, bytes) == bytes;
  ::close(ends[0]);
  ::close(ends[1]);
  return granted;
}

// Runs kx for the primes up to ten million (6.6 MB, many times what any of
// these pipes holds) into a pipe of `reader_bytes` (0: the default size),
// with every change of its size `resizing`, and checks that the listing
// arrives whole and that the pipe is as large as kx may make it (1 MiB,
// where the system grants that) but never smaller than its reader made it.
void ExpectWholeListingThroughPipe(int reader_bytes, Resizing resizing) {
  if (!KxEmulator().empty()) {
    GTEST_SKIP() << "pipe sizes are Linux's; the program under test runs in " << KxEmulator();
  }
  constexpr std::size_t kLimit = 10'000'000;
  static const ExpectedListing expected = ExpectedListingUpTo(kLimit);
  const PipeRun run =
      RunThroughPipe(KxCommand({std::to_string(kLimit), "-q"}), reader_bytes, resizing);
  if (!run.unavailable.empty()) {
    GTEST_SKIP() << run.unavailable;
  }
  EXPECT_EQ(run.exit_code, 0) << "-1: ended by a signal";
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(SameBytes(AfterBanner(run.out), expected.text));
  const bool widened =
      resizing == Resizing::kAllowed && run.size_before < kMiB && SystemGrants(kMiB);
  EXPECT_EQ(run.size_after, widened ? kMiB : run.size_before)
      << "size when kx started: " << run.size_before;
}

TEST(StandardOutputPipe, DefaultPipeIsWidened) {
  ExpectWholeListingThroughPipe(0, Resizing::kAllowed);
}

// Not even a request for the size the pipe already has: any would end kx.
TEST(StandardOutputPipe, PipeAsWideAsWantedIsLeftAlone) {
  ExpectWholeListingThroughPipe(kMiB, Resizing::kFatal);
}

// Beyond /proc/sys/fs/pipe-max-size (1 MiB by default) only a process with
// CAP_SYS_RESOURCE may widen a pipe: elsewhere this test skips.
TEST(StandardOutputPipe, PipeTheReaderWidenedFurtherKeepsItsSize) {
  ExpectWholeListingThroughPipe(4 * kMiB, Resizing::kAllowed);
}

// A refused widening is no error: the listing goes through the pipe as it is.
TEST(StandardOutputPipe, RefusedWideningStillListsEverything) {
  ExpectWholeListingThroughPipe(0, Resizing::kRefused);
}

}  // namespace
}  // namespace kx::testing
