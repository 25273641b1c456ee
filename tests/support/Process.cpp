/*
 * Starts the program under test, or any other command, as a child process and gathers its output,
 * its exit code and the signal that ended it. The command builders put the emulator or qemu in
 * front of the binary as the environment asks. RunProcess or RunOnTerminal then forks, sets up the
 * child's descriptors and limits, and reads until the output ends. The child is reaped in both, so
 * a result is complete when it is returned. The remaining helpers inspect program files and cut up
 * or build expected output.
 */
#include "Process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>
#include <thread>

namespace kx::testing {
namespace {

// An unset variable and an empty one both give "", so callers need only test for empty.
std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Setting the caller's variable to -1 makes a second call harmless, and it marks the stream as
// finished for the read loop, since poll skips negative descriptors.
void CloseIfOpen(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

// The pointers borrow the strings of `args`, which must stay alive and unchanged until execvp has
// run. The closing null pointer is how execvp finds the end.
std::vector<char*> ArgumentVector(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  return argv;
}

// Called in the child between fork and exec: the limit survives exec and binds the program, while
// the test process keeps its own.
void LimitAddressSpace(std::size_t bytes) {
  if (bytes > 0) {
    const rlimit limit{bytes, bytes};
    ::setrlimit(RLIMIT_AS, &limit);
  }
}

// How the program ended, from its wait status.
void RecordEnd(int status, ProcessResult& result) {
  // Exit code 3 gives exit_code 3 and term_signal 0; an end by SIGKILL leaves exit_code at -1 and
  // sets term_signal to 9.
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.term_signal = WTERMSIG(status);
  }
}

void ReapInto(pid_t pid, ProcessResult& result) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  RecordEnd(status, result);
}

}  // namespace

ProcessResult RunProcess(const ProcessOptions& options) {
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  // O_CLOEXEC keeps the original pipe ends out of the program; the copies dup2 makes do not carry
  // the flag. If the program held a read end itself, closing the parent's would never break the
  // pipe for it.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    return {};
  }
  std::vector<char*> argv = ArgumentVector(options.argv);

  const pid_t pid = ::fork();
  // The child resets SIGPIPE because an ignored signal stays ignored across exec, and a write to a
  // pipe without a reader would then not end the program.
  if (pid == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    switch (options.stdout_mode) {
      case StdoutMode::kPipe:
      case StdoutMode::kReaderGone:
        ::dup2(out_pipe[1], 1);
        break;
      case StdoutMode::kClosed:
        ::close(1);
        break;
      case StdoutMode::kDevFull: {
        const int full = ::open("/dev/full", O_WRONLY);
        ::dup2(full, 1);
        break;
      }
    }
    if (options.stderr_closed) {
      ::close(2);
    } else if (options.stderr_dev_full) {
      const int full = ::open("/dev/full", O_WRONLY);
      ::dup2(full, 2);
      // When the tests themselves run without a descriptor 2, open may return 2; dup2 then changes
      // nothing and the descriptor has to stay open.
      if (full != 2) {
        ::close(full);  // may be descriptor 1 when standard output was closed
      }
    } else {
      ::dup2(err_pipe[1], 2);
    }
    // The flag belongs to the pipe's write end only, so the parent's reads are not affected.
    if (options.stdout_nonblocking) {
      ::fcntl(1, F_SETFL, ::fcntl(1, F_GETFL) | O_NONBLOCK);
    }
    // Should execvp fail, _exit(127) ends the child at once, so no second copy of the tests runs
    // on or flushes inherited buffers.
    LimitAddressSpace(options.address_space_limit);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);

  ProcessResult result;
  int out_fd = out_pipe[0];
  int err_fd = err_pipe[0];
  if (options.stdout_mode == StdoutMode::kClosed || options.stdout_mode == StdoutMode::kDevFull) {
    CloseIfOpen(out_fd);
  }
  if (options.stderr_closed || options.stderr_dev_full) {
    CloseIfOpen(err_fd);
  }
  result.out.reserve(options.out_room);
  // As large as the pipe a long listing widens, so each turn takes all of it.
  std::vector<char> buffer(std::size_t{1} << 20);
  // Both pipes are watched together: reading one to its end first could leave the program stuck on
  // the other once that is full. The loop ends when both are closed, which needs every holder of
  // the write ends to be gone.
  while (out_fd >= 0 || err_fd >= 0) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    for (int i = 0; i < 2; ++i) {
      int& fd = i == 0 ? out_fd : err_fd;
      // The descriptor may have been closed in this same turn: the kill below, at i == 0, also
      // closes err_fd.
      if (fd < 0 || fds[i].revents == 0) {
        continue;
      }
      const std::size_t wanted = i == 0 && options.read_chunk > 0
                                     ? std::min(options.read_chunk, buffer.size())
                                     : buffer.size();
      const ssize_t got = ::read(fd, buffer.data(), wanted);
      if (got <= 0) {
        CloseIfOpen(fd);
        continue;
      }
      if (i == 0 && options.read_pause_ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(options.read_pause_ms));
      }
      std::string& sink = i == 0 ? result.out : result.err;
      sink.append(buffer.data(), static_cast<std::size_t>(got));
      // The test comes after the append, so `out` may exceed the limit: with read_limit 10 and a
      // first read of 4096 bytes, it holds 4096.
      if (i == 0 && options.stdout_mode == StdoutMode::kReaderGone &&
          sink.size() >= options.read_limit) {
        CloseIfOpen(fd);
      }
      // The child has not been reaped yet, so `pid` still names it even if it has already ended.
      if (i == 0 && options.kill_after > 0 && sink.size() >= options.kill_after) {
        ::kill(pid, SIGKILL);
        CloseIfOpen(out_fd);
        CloseIfOpen(err_fd);
      }
    }
  }
  // Waiting comes after reading, as a program blocked on a full pipe would never exit.
  ReapInto(pid, result);
  return result;
}

ProcessResult RunOnTerminal(const ProcessOptions& options) {
  int master = -1;
  int slave = -1;
  termios raw{};
  ::cfmakeraw(&raw);
  if (::openpty(&master, &slave, nullptr, &raw, nullptr) != 0) {
    return {};
  }
  std::vector<char*> argv = ArgumentVector(options.argv);
  const pid_t pid = ::fork();
  // setsid must come before TIOCSCTTY, because only a session leader can take a controlling
  // terminal.
  if (pid == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    ::close(master);
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    // If openpty gave out 1 or 2, that descriptor is now the program's output and must not be
    // closed.
    if (slave > 2) {
      ::close(slave);
    }
    LimitAddressSpace(options.address_space_limit);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(slave);
  ProcessResult result;
  char buffer[65536];
  // The terminal's output ends with EIO once the program and every other
  // holder of its side are gone. One CI run saw the reads end while the
  // program still wrote, so an end is taken as the end only once the
  // program has exited; bytes that come after an earlier end are noted in
  // `err` for a failure to show.
  bool exited = false;
  int status = 0;
  std::size_t first_end = std::string::npos;
  for (;;) {
    const ssize_t got = ::read(master, buffer, sizeof(buffer));
    if (got > 0) {
      result.out.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (exited) {
      break;
    }
    // The minimum keeps the earliest end. As `exited` is still false at the first end, this is set
    // before the loop can stop.
    first_end = std::min(first_end, result.out.size());
    pid_t reaped = 0;
    while ((reaped = ::waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    // 0 means still running. A failed wait counts as exited too, so the loop cannot go on forever.
    // After the exit is seen, reading resumes once more to pick up bytes written just before it.
    exited = reaped != 0;
    if (!exited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // If reads first end at 4096 bytes and `out` finally holds 5000, the note reports 904 more;
  // normally both numbers agree and `err` stays empty.
  if (first_end < result.out.size()) {
    result.err += "the terminal's reads ended after " + std::to_string(first_end) +
                  " bytes while the program ran; " + std::to_string(result.out.size() - first_end) +
                  " more came after\n";
  }
  ::close(master);
  RecordEnd(status, result);
  return result;
}

std::string KxBinary() {
  if (std::string binary = Environment("KX_BINARY"); !binary.empty()) {
    return binary;
  }
  return KX_BUILT_BINARY;
}

std::string KxEmulator() {
  return Environment("KX_EMULATOR");
}

std::string KxQemu() {
  return Environment("KX_QEMU");
}

std::vector<std::string> OnTarget(std::vector<std::string> command) {
  if (const std::string qemu = KxQemu(); !qemu.empty()) {
    command.insert(command.begin(), qemu);
  }
  return command;
}

std::string KxObjcopy() {
  if (std::string objcopy = Environment("KX_OBJCOPY"); !objcopy.empty()) {
    return objcopy;
  }
  return KX_BUILT_OBJCOPY;
}

bool KxHasOtherByteOrder() {
  // ELF: the magic, then the class, then the byte order (1 little, 2 big).
  std::ifstream file(KxBinary(), std::ios::binary);
  char header[6] = {};
  // The literal is split because "\x7fELF" would take the E as a further hex digit.
  if (!file.read(header, sizeof(header)) || std::string_view(header, 4) !=
                                                "\x7f"
                                                "ELF") {
    return false;
  }
  const bool big = header[5] == 2;
  // A big-endian file on a little-endian machine gives true != false, hence true.
  return big != (std::endian::native == std::endian::big);
}

// With everything set the order is qemu, emulator, binary, arguments; with neither runner set, the
// binary comes first.
std::vector<std::string> KxCommand(const std::vector<std::string>& args) {
  std::vector<std::string> command;
  if (const std::string emulator = KxEmulator(); !emulator.empty()) {
    command.push_back(emulator);
  }
  command.push_back(KxBinary());
  command.insert(command.end(), args.begin(), args.end());
  return OnTarget(command);
}

ProcessResult RunKx(const std::vector<std::string>& args) {
  ProcessOptions options;
  options.argv = KxCommand(args);
  return RunProcess(options);
}

bool CanRunWithCommandLine() {
  return !KxEmulator().empty() && !Environment("KX_RAWRUN").empty();
}

ProcessResult RunKxWithCommandLine(const std::string& command_line, bool starved) {
  // Wine shows the host's root directory as drive Z:.
  std::string windows_path = "Z:" + KxBinary();
  for (char& c : windows_path) {
    c = c == '/' ? '\\' : c;
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const char c : command_line) {
    // A plain char may be negative from 0x80 up, and would then index outside kDigits.
    const auto byte = static_cast<unsigned char>(c);
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  ProcessOptions options;
  options.argv = {KxEmulator(), Environment("KX_RAWRUN")};
  if (starved) {
    options.argv.push_back("--starve");
  }
  options.argv.insert(options.argv.end(), {windows_path, hex});
  return RunProcess(options);
}

ProcessOptions KxOptions(const std::vector<std::string>& args) {
  ProcessOptions options;
  options.argv = KxCommand(args);
  return options;
}

ProcessResult RunInLocale(const std::string& locale, const std::vector<std::string>& command) {
  ProcessOptions options;
  options.argv = {"env", "LC_ALL=" + locale};
  options.argv.insert(options.argv.end(), command.begin(), command.end());
  return RunProcess(options);
}

ProcessOptions InBash(const std::string& script, const std::vector<std::string>& first) {
  ProcessOptions options;
  // The second "bash" fills $0, so `first` starts at $1. With one word in `first`, kx's command
  // starts at $2.
  options.argv = {"bash", "-c", script, "bash"};
  options.argv.insert(options.argv.end(), first.begin(), first.end());
  for (const std::string& word : KxCommand({})) {
    options.argv.push_back(word);
  }
  return options;
}

std::vector<std::string> CopyCommand(const std::string& path, std::vector<std::string> args) {
  std::vector<std::string> command;
  if (!KxEmulator().empty()) {
    command.push_back(KxEmulator());
  }
  command.push_back(path);
  command.insert(command.end(), args.begin(), args.end());
  return OnTarget(command);
}

bool IsWindows32Bit(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), {});
  if (bytes.size() < 0x40 || bytes.compare(0, 2, "MZ") != 0) {
    return false;
  }
  // Reads past the end give 0, so a truncated header simply fails to match. The 0u makes the
  // result unsigned, which keeps the shift by 24 within range.
  const auto byte = [&](std::size_t at) {
    return at < bytes.size() ? static_cast<unsigned char>(bytes[at]) : 0u;
  };
  const std::size_t pe = byte(0x3C) | (byte(0x3D) << 8) | (byte(0x3E) << 16) | (byte(0x3F) << 24);
  // The size test must come first, because compare throws for a position beyond the end. The
  // explicit length 4 keeps the two NULs; machine bytes 4C 01 combine to 0x14C.
  return pe < bytes.size() && bytes.compare(pe, 4, std::string("PE\0\0", 4)) == 0 &&
         (byte(pe + 4) | (byte(pe + 5) << 8)) == 0x14C;  // IMAGE_FILE_MACHINE_I386
}

// Steps over five CR LF pairs; output of exactly five lines gives "", which differs from the
// marker for a missing banner.
std::string AfterBanner(const std::string& out) {
  std::size_t at = 0;
  for (int line = 0; line < 5; ++line) {
    at = out.find("\r\n", at);
    if (at == std::string::npos) {
      return "<no banner>";
    }
    at += 2;
  }
  return out.substr(at);
}

std::string Banner(const std::string& out) {
  const std::string after = AfterBanner(out);
  if (after == "<no banner>") {
    return after;
  }
  return out.substr(0, out.size() - after.size());
}

std::string Describe(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) {
    text += (arg.size() > 24 ? arg.substr(0, 24) + "..." : arg) + " ";
  }
  // A single empty argument still adds a space, so only an empty list reads as "(no parameters)".
  return text.empty() ? "(no parameters)" : text;
}

std::vector<std::string> Repeated(const std::string& param, std::size_t count) {
  return std::vector<std::string>(count, param);
}

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // Empty PATH entries, which a shell takes as the current directory, are skipped.
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) {
      return true;
    }
  }
  return false;
}

// "a\r\n\nb" gives "a", "" and "b": empty lines count, and the last line needs no line end.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    lines.push_back(line);
  }
  return lines;
}

// KX_BUG_ADDRESS must be a string literal, as it is joined to its neighbours at compile time.
std::string FatalReport(const std::string& message) {
  return "    __       _        _\r\n"
         "   / _| __ _| |_ __ _| |   ___ _ __ _ __ ___  _ __\r\n"
         "  | |_ / _` | __/ _` | |  / _ \\ `__| `__/ _ \\| `__|\r\n"
         "  |  _| (_| | || (_| | | |  __/ |  | | | (_) | |\r\n"
         "  |_|  \\__,_|\\__\\__,_|_|  \\___|_|  |_|  \\___/|_|\r\n"
         " ===================================================\r\n"
         " A fatal error has occured! The application would be\r\n"
         "   in an inconsistent state and will be stopped ..\r\n"
         " ===================================================\r\n"
         "\r\n"
         " Fatal: Exception: '" +
         message + "'; pls. contact the programmer: <" KX_BUG_ADDRESS ">.\r\n";
}

std::string OutOfMemoryReport() {
  return FatalReport("Zu wenig Arbeitsspeicher");
}

// GCC defines the macro, Clang answers through __has_feature. That test sits in its own #if
// because a compiler without __has_feature could not parse it.
bool Sanitized() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

}  // namespace kx::testing
