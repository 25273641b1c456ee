// A library preloaded into 32-bit Wine when it runs under qemu-user (a
// kernel that cannot run 32-bit x86 programs itself): it makes mmap keep the
// promise of MAP_FIXED_NOREPLACE, which qemu-i386 7.2 treats as a mere hint.
//
// Wine's 32-bit loader reserves the address space it will hand out by asking
// for each range with MAP_FIXED_NOREPLACE and, when the range is taken,
// halving it down to 64 KiB. Given memory elsewhere instead of a refusal, it
// keeps what lands above 2 GiB and halves on, so the reservation fills the
// upper half with misplaced blocks and then takes tens of thousands of calls,
// minutes under emulation, for every Wine process. With the refusal the
// kernel would give, it takes a few hundred and a process starts in a second.
//
// It also takes itself out of the environment of the programs it is loaded
// into: Wine starts 64-bit programs too (its server, the 64-bit loader),
// whose loader would say on standard error, for each, that a 32-bit library
// cannot be preloaded. Each 32-bit program gets it again from qemu-i386,
// which puts it into the environment of every program it runs (see
// i386_via_qemu.sh).
//
// Built with the i686 Linux cross-compiler (wine32.sh --build-preload), not
// as part of kx.
#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

namespace {

using Mmap64 = void* (*)(void*, size_t, int, int, int, off64_t);

// The C library's mmap64, looked up on first use. Not a function-local
// static: its guard would need libstdc++, which a 32-bit system may lack.
std::atomic<Mmap64> next_mmap64{nullptr};

// Maps as the C library does; a mapping asked for at `address` with
// MAP_FIXED_NOREPLACE that lands anywhere else is undone and refused with
// EEXIST, as the kernel refuses a range that is taken.
void* MapNoReplace(void* address, size_t length, int protection, int flags, int fd,
                   off64_t offset) {
  Mmap64 next = next_mmap64.load(std::memory_order_relaxed);
  if (next == nullptr) {
    next = reinterpret_cast<Mmap64>(dlsym(RTLD_NEXT, "mmap64"));
    next_mmap64.store(next, std::memory_order_relaxed);
  }
  void* mapped = next(address, length, protection, flags, fd, offset);
  const bool only_there = (flags & MAP_FIXED_NOREPLACE) != 0 && (flags & MAP_FIXED) == 0;
  if (mapped != MAP_FAILED && only_there && mapped != address) {
    munmap(mapped, length);
    errno = EEXIST;
    return MAP_FAILED;
  }
  return mapped;
}

// Run when the library is loaded, before the program's own code: the
// programs this one starts inherit no LD_PRELOAD.
__attribute__((constructor)) void KeepOutOfChildren() {
  unsetenv("LD_PRELOAD");
}

}  // namespace

extern "C" {

void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
  return MapNoReplace(address, length, protection, flags, fd, offset);
}

void* mmap64(void* address, size_t length, int protection, int flags, int fd, off64_t offset) {
  return MapNoReplace(address, length, protection, flags, fd, offset);
}

}  // extern "C"
