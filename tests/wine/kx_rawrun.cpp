// kx_rawrun [--starve] PROGRAM HEX: starts PROGRAM with exactly the command
// line whose bytes HEX spells (two hex digits a byte), on this process's
// standard handles, waits for it and ends with its exit code.
//
// Wine hands a program started from Linux a command line rebuilt from argv
// with its own quoting, so quoted stretches, empty pairs and trailing quotes
// cannot be written that way. Hex passes through that quoting untouched.
//
// With --starve the program starts with hardly any free address space left,
// so that a large allocation fails the way it does on a machine out of
// memory: the child is created suspended, its free address space is reserved
// on its behalf in large blocks, and only then does it run. No block is
// smaller than 32 MiB: the gaps left are what the system's own start-up of
// the child still needs. It is meant for a 32-bit child (see
// ReserveFreeAddressSpace). An address-space limit, as on Linux, does not
// work here: Wine reserves its own ranges up front and would not start.
#include <windows.h>

#include <cstdio>
#include <string>

#include "Digits.h"

namespace {

bool DecodeHex(const char* hex, std::string& bytes) {
  for (; hex[0] != '\0'; hex += 2) {
    const int high = kx::HexDigitValue(hex[0]);
    const int low = hex[1] == '\0' ? -1 : kx::HexDigitValue(hex[1]);
    if (high < 0 || low < 0) {
      return false;
    }
    bytes += static_cast<char>(high * 16 + low);
  }
  return true;
}

// The child gets this process's standard handles, so they must be inheritable.
HANDLE InheritableStdHandle(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
    SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  return handle;
}

// Reserves the free address space of `process` in blocks from 1 GiB down to
// 32 MiB, each size until the system has no more room for one, and lets the
// system pick where: Wine keeps ranges of its own that it reports as
// neither free nor taken and hands out to the program's allocations, so
// blocks asked for at the addresses that look free would leave those ranges
// to the program (a 256 MiB sieve array still fitted there).
void ReserveFreeAddressSpace(HANDLE process) {
  for (SIZE_T block = SIZE_T{1} << 30; block >= (SIZE_T{32} << 20); block /= 2) {
    while (VirtualAllocEx(process, nullptr, block, MEM_RESERVE, PAGE_NOACCESS) != nullptr) {
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  constexpr int kLaunchFailed = 125;
  const bool starve = argc > 1 && std::string(argv[1]) == "--starve";
  if (starve) {
    --argc;
    ++argv;
  }
  std::string command_line;
  if (argc != 3 || !DecodeHex(argv[2], command_line)) {
    std::fprintf(stderr, "usage: kx_rawrun [--starve] PROGRAM HEX-COMMAND-LINE\n");
    return kLaunchFailed;
  }
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = InheritableStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = InheritableStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = InheritableStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  const DWORD flags = starve ? CREATE_SUSPENDED : 0;
  if (CreateProcessA(argv[1], command_line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                     &startup, &process) == FALSE) {
    std::fprintf(stderr, "kx_rawrun: cannot start %s (error %lu)\n", argv[1], GetLastError());
    return kLaunchFailed;
  }
  if (starve) {
    ReserveFreeAddressSpace(process.hProcess);
    ResumeThread(process.hThread);
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exit_code = kLaunchFailed;
  GetExitCodeProcess(process.hProcess, &exit_code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(exit_code);
}
