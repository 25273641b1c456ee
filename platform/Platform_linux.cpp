// What Linux supplies to the POSIX platform: the program's own path from
// /proc, huge pages through madvise, a wider pipe for standard output, and
// the processor affinity.
#include "Platform_linux.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string_view>
#include <utility>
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

int HelperProcessor(const std::vector<int>& allowed, int here, int nth) {
  std::vector<int> others;
  for (const int cpu : allowed) {
    if (cpu != here) {
      others.push_back(cpu);
    }
  }
  if (others.empty() || nth < 0) {
    return -1;
  }
  return others[static_cast<std::size_t>(nth) % others.size()];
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

std::thread StartThreadElsewhere(std::function<void()> body, int nth) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  int target = -1;
  if (::sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
    std::vector<int> cpus;
    for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &allowed)) {
        cpus.push_back(static_cast<int>(cpu));
      }
    }
    target = linux_system::HelperProcessor(cpus, ::sched_getcpu(), nth);
  }
  if (target < 0) {
    return std::thread(std::move(body));
  }
  // The new thread waits until it is placed, so that it cannot undo its
  // placement before it is made; placed, it may run anywhere again.
  auto placed = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([body = std::move(body), placed, allowed] {
    placed->wait(false);
    static_cast<void>(::sched_setaffinity(0, sizeof(allowed), &allowed));
    body();
  });
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(static_cast<std::size_t>(target), &one);
  // A refusal only leaves the thread where the system puts it.
  static_cast<void>(::pthread_setaffinity_np(thread.native_handle(), sizeof(one), &one));
  placed->store(true);
  placed->notify_one();
  return thread;
}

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
