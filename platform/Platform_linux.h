// What is Linux's own in the platform, apart from the system calls so that
// tests can drive it.
#pragma once

#include <string>
#include <vector>

namespace kx::linux_system {

// The path of the running program as /proc/self/exe names it, without the
// kernel's " (deleted)" marker of a program file removed after it started:
// the marker is dropped when the path with it does not `exists` (a file
// really named "kx (deleted)" keeps its name).
std::string WithoutDeletedMarker(std::string path, bool (*exists)(const std::string& path));

// The two pipe-size requests WidenPipeTo makes, as fcntl answers them
// (F_GETPIPE_SZ, F_SETPIPE_SZ): a size in bytes, or -1 when the descriptor
// is no pipe or the system refuses. fcntl itself in kx, stand-ins in tests.
struct PipeSizeCalls {
  int (*size)(int fd);
  int (*resize)(int fd, int bytes);
};

// Asks for a buffer of `bytes` in the pipe `fd` only when its buffer is
// smaller, so that a pipe its reader widened further keeps its size. Asks
// nothing when the size cannot be read (no pipe); a refused request leaves
// the pipe as it was and is no error.
void WidenPipeTo(int fd, int bytes, const PipeSizeCalls& calls);

// The processor the `nth` helper thread starts on: counting from 0, the
// nth of `allowed` (the processors the process may run on, in increasing
// order) other than `here`, the creating thread's, in turn; -1 when there
// is no other.
int HelperProcessor(const std::vector<int>& allowed, int here, int nth);

}  // namespace kx::linux_system
