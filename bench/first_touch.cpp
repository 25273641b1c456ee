// kx_first_touch N [BYTES]: takes the N + 1 bytes of a sieve for limit N the
// way kx does and writes every byte once, on as many threads as kx's sieve
// uses; then writes BYTES blanks (the size of kx's listing) to standard output
// in 1 MiB pieces, and exits. kx must fill its whole array before it lists
// from it, so no run of kx for that limit can be faster: bench/compare.sh
// times this beside kx as the part of a run that belongs to the memory and
// the output.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <thread>

#include "Platform.h"
#include "Sieve.h"

int main(int argc, char** argv) {
  const auto read = [](const char* argument, std::size_t& value) {
    const std::string_view text = argument;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && parsed.ec == std::errc() && parsed.ptr == text.data() + text.size();
  };
  std::size_t limit = 0;
  std::size_t output = 0;
  if (argc < 2 || argc > 3 || !read(argv[1], limit) || (argc == 3 && !read(argv[2], output))) {
    std::fputs("usage: kx_first_touch N [BYTES]\n", stderr);
    return 2;
  }
  // The same standard output as kx: raw bytes, large pieces when redirected.
  const auto platform = kx::CreateSystemPlatform(argc, argv);
  const std::size_t length = limit + 1;
  auto* bytes = static_cast<unsigned char*>(kx::AllocateZeroedPages(length));
  if (bytes == nullptr) {
    std::fputs("kx_first_touch: out of memory\n", stderr);
    return 1;
  }
  // Runs of 2 MiB taken in turn, as the sieve's threads take them.
  constexpr std::size_t kRun = std::size_t{2} << 20;
  std::atomic<std::size_t> next{0};
  const auto touch = [&] {
    for (;;) {
      const std::size_t at = next.fetch_add(kRun);
      if (at >= length) {
        return;
      }
      std::memset(bytes + at, 1, std::min(kRun, length - at));
    }
  };
  std::thread helper;
  if (kx::SieveThreadsFor(length, kx::AvailableProcessors()) >= 2) {
    helper = std::thread(touch);
  }
  touch();
  if (helper.joinable()) {
    helper.join();
  }
  // Read one byte back so the writes cannot be left out.
  const int result = bytes[limit] == 1 ? 0 : 1;
  if (output > 0) {
    const std::size_t piece = std::min(output, std::size_t{1} << 20);
    const std::unique_ptr<char[]> blanks(new char[piece]);
    std::memset(blanks.get(), ' ', piece);
    kx::OutputChannel& out = platform->StdOut();
    for (std::size_t left = output; left > 0; left -= std::min(left, piece)) {
      out.Write(std::string_view(blanks.get(), std::min(left, piece)));
    }
    out.Flush();
    out.Drain();
  }
  kx::FreePages(bytes, length);
  return result;
}
