// The least time any program can take to write a listing where kx writes
// it: the bytes are read into memory first, and the clock runs only around
// what kx itself must do with them: open the file (emptying it, as a shell's
// `>` does) or widen the pipe as kx widens it, then write them in pieces of
// the size kx hands over, each from one reused buffer of that size, as kx
// writes each piece from a chunk it reuses. Each piece is copied into that
// buffer with the clock stopped: writing every piece from its own place in a
// buffer as large as the listing has the system touch each of its pages for
// the first time, which on some virtual machines costs more than the copy
// (measured: three to five times kx's own time). The time is appended, in
// seconds, to REPORT: the process's start and the reading of the bytes are
// no part of it. Linux only (the pipe's width); bench/compare.sh runs it.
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
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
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
  std::vector<char> chunk(std::min(piece, bytes.size()));
  Clock::duration elapsed{};
  auto start = Clock::now();
  int fd = STDOUT_FILENO;
  if (target != "-") {
    // As a shell opens the target of `>`.
    fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) {
      std::perror(target.c_str());
      return 1;
    }
  } else {
    // As kx widens a pipe: only ever wider; anything but a pipe refuses.
    constexpr int kPipeBytes = 1 << 20;
    const int size = ::fcntl(fd, F_GETPIPE_SZ);
    if (size >= 0 && size < kPipeBytes) {
      static_cast<void>(::fcntl(fd, F_SETPIPE_SZ, kPipeBytes));
    }
  }
  elapsed += Clock::now() - start;
  bool written = true;
  for (std::size_t at = 0; at < bytes.size() && written; at += piece) {
    const std::size_t size = std::min(piece, bytes.size() - at);
    std::copy_n(bytes.data() + at, size, chunk.data());
    start = Clock::now();
    written = WriteAll(fd, chunk.data(), size);
    elapsed += Clock::now() - start;
  }
  if (fd != STDOUT_FILENO) {
    start = Clock::now();
    written = ::close(fd) == 0 && written;
    elapsed += Clock::now() - start;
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
