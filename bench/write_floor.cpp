// The least time any program can take to write a listing where kx writes
// it: the bytes are read into memory first, and the clock runs only around
// what kx itself must do with them: open the file (emptying it, as a shell's
// `>` does) or widen the pipe as kx widens it, then write them in pieces of
// the size kx hands over, each from one of four reused buffers of that
// size, as kx writes each piece from one of the four chunks it reuses. A
// second thread copies each piece into its buffer ahead of the writes, as
// kx's helper forms the next chunks while the writer writes, so the clock
// runs throughout: stopped for each copy instead, it let a pipe's reader
// drain the pipe while no time was counted (measured into a pipe at 2^28:
// 31.4 ms so, against 36.7 ms with the copies made alongside). Writing every
// piece from its own place in a buffer as large as the listing instead has
// the system touch each of its pages for the first time, which on some
// virtual machines costs more than the copy (measured: three to five times
// kx's own time). The time is appended, in seconds, to REPORT: the
// process's start, the reading of the bytes and the copy of the first
// piece are no part of it. Linux only (the pipe's width); bench/compare.sh
// runs it.
//
// Usage: kx_write_floor LISTING REPORT [FILE] [PIECE_BYTES]
//   LISTING      the bytes to write (kx's own output)
//   REPORT       the file the elapsed seconds are appended to
//   FILE         where to write them (opened and truncated inside the timed
//                part); "-" or none: standard output, a pipe widened to
//                1 MiB first
//   PIECE_BYTES  the size of each write (default 256 KiB, the chunk kx
//                writes from on two threads)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// Reads the whole of `path` into memory, every page of it touched.
bool ReadAll(const char* path, std::vector<char>& bytes) {
  const int fd = ::open(path, O_RDONLY);
  if (fd < 0) {
    return false;
  }
  bytes.clear();
  std::vector<char> piece(std::size_t{1} << 20);
  for (;;) {
    const ssize_t got = ::read(fd, piece.data(), piece.size());
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      ::close(fd);
      return got == 0;
    }
    bytes.insert(bytes.end(), piece.data(), piece.data() + got);
  }
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(fd, data, size);
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put <= 0) {
      return false;
    }
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr, "usage: kx_write_floor LISTING REPORT [FILE|-] [PIECE_BYTES]\n");
    return 2;
  }
  const std::string target = argc > 3 ? argv[3] : "-";
  const std::size_t piece = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : std::size_t{1} << 18;
  std::vector<char> bytes;
  if (!ReadAll(argv[1], bytes) || piece == 0) {
    std::fprintf(stderr, "kx_write_floor: cannot read %s\n", argv[1]);
    return 1;
  }

  using Clock = std::chrono::steady_clock;
  // Four buffers, as kx's two threads have four chunks; piece k goes to
  // buffer k % 4 once the write of piece k - 4 has returned.
  constexpr std::size_t kBuffers = 4;
  const std::size_t pieces = (bytes.size() + piece - 1) / piece;
  std::vector<std::vector<char>> buffers(kBuffers,
                                         std::vector<char>(std::min(piece, bytes.size()), 0));
  std::atomic<std::size_t> copied{0};    // pieces in their buffers
  std::atomic<std::size_t> released{0};  // pieces written, their buffers free
  std::thread copier([&] {
    for (std::size_t k = 0; k < pieces; ++k) {
      for (std::size_t done = released.load(); k >= done + kBuffers; done = released.load()) {
        released.wait(done);
      }
      const std::size_t at = k * piece;
      std::copy_n(bytes.data() + at, std::min(piece, bytes.size() - at),
                  buffers[k % kBuffers].data());
      copied.store(k + 1);
      copied.notify_one();
    }
  });
  // The first piece in its buffer before the clock starts.
  if (pieces > 0) {
    copied.wait(0);
  }
  const auto start = Clock::now();
  int fd = STDOUT_FILENO;
  bool written = true;
  if (target != "-") {
    // As a shell opens the target of `>`.
    fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    written = fd >= 0;
  } else {
    // As kx widens a pipe: only ever wider; anything but a pipe refuses.
    constexpr int kPipeBytes = 1 << 20;
    const int size = ::fcntl(fd, F_GETPIPE_SZ);
    if (size >= 0 && size < kPipeBytes) {
      static_cast<void>(::fcntl(fd, F_SETPIPE_SZ, kPipeBytes));
    }
  }
  for (std::size_t k = 0; k < pieces && written; ++k) {
    for (std::size_t ready = copied.load(); ready <= k; ready = copied.load()) {
      copied.wait(ready);
    }
    const std::size_t at = k * piece;
    written = WriteAll(fd, buffers[k % kBuffers].data(), std::min(piece, bytes.size() - at));
    released.store(k + 1);
    released.notify_one();
  }
  if (fd >= 0 && fd != STDOUT_FILENO) {
    written = ::close(fd) == 0 && written;
  }
  const Clock::duration elapsed = Clock::now() - start;
  // A failed write leaves the copier waiting for room: let it finish.
  released.store(pieces + kBuffers);
  released.notify_one();
  copier.join();
  if (fd < 0) {
    std::perror(target.c_str());
    return 1;
  }
  const double seconds = std::chrono::duration<double>(elapsed).count();
  if (!written) {
    std::fprintf(stderr, "kx_write_floor: a write failed\n");
    return 1;
  }

  std::FILE* report = std::fopen(argv[2], "a");
  if (report == nullptr) {
    std::perror(argv[2]);
    return 1;
  }
  std::fprintf(report, "%.9f\n", seconds);
  return std::fclose(report) == 0 ? 0 : 1;
}
