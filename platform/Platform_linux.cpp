// What Linux supplies to the POSIX platform: the program's own path from
// /proc, huge pages through madvise, a wider pipe for standard output, and
// the processor affinity.
#include "Platform_linux.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string_view>
#include <vector>

#include "Platform_posix.h"

namespace kx {

namespace linux_system {

std::string WithoutDeletedMarker(std::string path, bool (*exists)(const std::string& path)) {
  constexpr std::string_view kMarker = " (deleted)";
  if (std::string_view(path).ends_with(kMarker) && !exists(path)) {
    path.resize(path.size() - kMarker.size());
  }
  return path;
}

void WidenPipeTo(int fd, int bytes, const PipeSizeCalls& calls) {
  const int size = calls.size(fd);
  if (size >= 0 && size < bytes) {
    static_cast<void>(calls.resize(fd, bytes));
  }
}

}  // namespace linux_system

namespace posix {

std::string ProgramFilePath() {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) {
      return {};
    }
    if (static_cast<std::size_t>(length) < buffer.size()) {
      return linux_system::WithoutDeletedMarker(
          std::string(buffer.data(), static_cast<std::size_t>(length)),
          [](const std::string& path) { return ::access(path.c_str(), F_OK) == 0; });
    }
    buffer.resize(buffer.size() * 2);
  }
}

void AdviseHugePages(void* start, std::size_t bytes) {
  ::madvise(start, bytes, MADV_HUGEPAGE);
}

void WidenPipe(int fd) {
  // 1 MiB, the most an unprivileged process gets by default; a refusal
  // (a user over the system's pipe allowance) leaves the pipe as it was.
  constexpr int kPipeBytes = 1 << 20;
  linux_system::WidenPipeTo(
      fd, kPipeBytes,
      {[](int pipe) { return ::fcntl(pipe, F_GETPIPE_SZ); },
       [](int pipe, int bytes) { return ::fcntl(pipe, F_SETPIPE_SZ, bytes); }});
}

}  // namespace posix

int AvailableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) != 0) {
    return 1;
  }
  const int count = CPU_COUNT(&set);
  return count > 0 ? count : 1;
}

}  // namespace kx
