// kx_rawrun PROGRAM HEX: starts PROGRAM with exactly the command line whose
// bytes HEX spells (two hex digits a byte), on this process's standard
// handles, waits for it and ends with its exit code.
//
// Wine hands a program started from Linux a command line rebuilt from argv
// with its own quoting, so quoted stretches, empty pairs and trailing quotes
// cannot be written that way. Hex passes through that quoting untouched.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

bool DecodeHex(const char* hex, std::string& bytes) {
  for (; hex[0] != '\0'; hex += 2) {
    const int high = HexValue(hex[0]);
    const int low = hex[1] == '\0' ? -1 : HexValue(hex[1]);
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

}  // namespace

int main(int argc, char** argv) {
  constexpr int kLaunchFailed = 125;
  std::string command_line;
  if (argc != 3 || !DecodeHex(argv[2], command_line)) {
    std::fprintf(stderr, "usage: kx_rawrun PROGRAM HEX-COMMAND-LINE\n");
    return kLaunchFailed;
  }
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = InheritableStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = InheritableStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = InheritableStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (CreateProcessA(argv[1], command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                     &startup, &process) == FALSE) {
    std::fprintf(stderr, "kx_rawrun: cannot start %s (error %lu)\n", argv[1], GetLastError());
    return kLaunchFailed;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exit_code = kLaunchFailed;
  GetExitCodeProcess(process.hProcess, &exit_code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(exit_code);
}
