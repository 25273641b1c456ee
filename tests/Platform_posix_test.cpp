// The POSIX platform: its rules, driven with any input (the file test, the
// version record from uname, lower case and separators under a stand-in
// locale), and the real platform as kx meets it at start-up, with its
// standard output under signals and on the null device.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "Misc_Utilities.h"
#include "Platform.h"
#include "Platform_posix.h"
#include "Process.h"
#include "ScratchCopy.h"

namespace kx {
namespace {

// The system platform loads the user's locale only when it needs it, and
// then still follows it for every byte but the letters A to Z, which keep
// the plain ASCII mapping (Turkish rules would turn "I" into a dotless i,
// and no long switch would be recognised): the capital C cedilla (0xC7 in
// ISO-8859-9) lowers to 0xE7, and the separators are the locale's.
TEST(SystemPlatform, FollowsTheUsersLocaleWhenItIsNeeded) {
  struct Case {
    const char* locale;
    std::string text;
    std::string lower;
    char thousands;
    char decimal;
  };
  for (const Case& c :
       {Case{"tr_TR.ISO-8859-9", "--hIstory", "--history", '.', ','},
        Case{"tr_TR.ISO-8859-9", "--HISTORY-\xC7", "--history-\xE7", '.', ','},
        Case{"tr_TR.ISO-8859-9", "--history", "--history", '.', ','},
        Case{"de_DE.UTF-8", "-Q", "-q", '.', ','}, Case{"C", "--HISTORY", "--history", ',', '.'}}) {
    KX_NEED(std::setlocale(LC_ALL, c.locale) != nullptr, std::string("the locale ") + c.locale);
    std::setlocale(LC_ALL, "C");
    ASSERT_EQ(::setenv("LC_ALL", c.locale, 1), 0);
    char name[] = "kx";
    char* argv[] = {name, nullptr};
    const auto platform = CreateSystemPlatform(1, argv);
    EXPECT_EQ(platform->LowerCase(c.text), c.lower) << c.locale << " " << c.text;
    EXPECT_EQ(platform->ThousandSeparator(), c.thousands) << c.locale;
    EXPECT_EQ(platform->DecimalSeparator(), c.decimal) << c.locale;
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LC_ALL");
  }
}

// The processor class is the environment's KX_CPU as it stands, byte for
// byte; unset, it is empty. The test's own setting is put back.
TEST(SystemPlatform, NamesTheProcessorClassTheEnvironmentSets) {
  const char* own = std::getenv(kProcessorClassVariable);
  const std::string before = own != nullptr ? own : "";
  const auto platform = CreateSystemPlatform(0, nullptr);
  for (const char* value : {"avx2", "portable", "AVX-512 ", ""}) {
    ASSERT_EQ(::setenv(kProcessorClassVariable, value, 1), 0);
    EXPECT_EQ(platform->ProcessorClass(), value);
  }
  ASSERT_EQ(::unsetenv(kProcessorClassVariable), 0);
  EXPECT_EQ(platform->ProcessorClass(), "");
  if (own != nullptr) {
    ::setenv(kProcessorClassVariable, before.c_str(), 1);
  }
}

std::atomic<int> signals_caught{0};

extern "C" void CountSignal(int) {
  signals_caught.fetch_add(1, std::memory_order_relaxed);
}

// A signal whose handler was installed without SA_RESTART interrupts a
// write that waits for a slow reader: write(2) then fails with EINTR (or
// returns the bytes it took so far). Standard output must try again, losing
// nothing. The test's own standard output is the pipe for the duration;
// the text is three times what the pipe holds once standard output has
// widened it, so the write must wait.
TEST(SystemPlatform, StandardOutputGoesOnAfterAnInterruptedWrite) {
  std::string sent(3 << 20, '\0');
  for (std::size_t i = 0; i < sent.size(); ++i) {
    sent[i] = static_cast<char>('a' + i % 23);
  }
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const int saved_stdout = ::dup(1);
  ASSERT_GE(saved_stdout, 0);
  ::fflush(stdout);

  std::string received;
  std::thread reader([&received, in = pipe_ends[0]] {
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, nullptr);  // the signals are the writer's
    char buffer[4096];
    for (ssize_t got; (got = ::read(in, buffer, sizeof(buffer))) != 0;) {
      if (got > 0) {
        received.append(buffer, static_cast<std::size_t>(got));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    ::close(in);
  });

  struct sigaction action {};
  action.sa_handler = CountSignal;
  action.sa_flags = 0;  // no SA_RESTART
  struct sigaction previous {};
  ::sigaction(SIGALRM, &action, &previous);
  const itimerval every_ms{{0, 1000}, {0, 1000}};
  const itimerval stop{};

  ::dup2(pipe_ends[1], 1);
  ::close(pipe_ends[1]);
  signals_caught = 0;
  ::setitimer(ITIMER_REAL, &every_ms, nullptr);
  {
    const auto platform = CreateSystemPlatform(0, nullptr);
    platform->StdOut().Write(sent.substr(0, 1000));
    platform->StdOut().Write(sent.substr(1000));
    platform->StdOut().Drain();
  }
  ::setitimer(ITIMER_REAL, &stop, nullptr);
  ::sigaction(SIGALRM, &previous, nullptr);
  ::dup2(saved_stdout, 1);  // the pipe's last write end goes: the reader sees its end
  ::close(saved_stdout);
  reader.join();

  EXPECT_GT(signals_caught.load(), 10) << "the write was hardly interrupted";
  EXPECT_EQ(received.size(), sent.size());
  EXPECT_TRUE(received == sent) << "the bytes differ";
}

// Standard output discards its bytes only on the null device: not into a
// file, a pipe, or another character device (/dev/zero, which also takes
// every byte, is no null device).
TEST(SystemPlatform, StandardOutputDiscardsOnlyOnTheNullDevice) {
  const testing::ScratchCopy scratch("listing.out", "");
  const std::string file = scratch / "listing.out";
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  struct Case {
    const char* what;
    int fd;
    bool discards;
  };
  const Case cases[] = {{"/dev/null", ::open("/dev/null", O_WRONLY), true},
                        {"/dev/zero", ::open("/dev/zero", O_WRONLY), false},
                        {"a file", ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), false},
                        {"a pipe", pipe_ends[1], false}};
  const int saved_stdout = ::dup(1);
  ASSERT_GE(saved_stdout, 0);
  ::fflush(stdout);
  for (const Case& c : cases) {
    ASSERT_GE(c.fd, 0) << c.what;
    EXPECT_EQ(posix::IsNullDevice(c.fd), c.discards) << c.what;
    ::dup2(c.fd, 1);
    bool discards = false;
    {
      const auto platform = CreateSystemPlatform(0, nullptr);
      discards = platform->StdOut().Discards();
    }
    ::dup2(saved_stdout, 1);
    EXPECT_EQ(discards, c.discards) << c.what;
    ::close(c.fd);
  }
  ::close(pipe_ends[0]);
  ::close(saved_stdout);
}

}  // namespace
}  // namespace kx

namespace kx::posix {
namespace {

namespace fs = std::filesystem;
using testing::ScratchCopy;
using testing::WriteFile;

// ------------------------------------------------------- file test ----

TEST(FileTest, ExistingFilesDatedWithinTheDosRange) {
  ScratchCopy dir("file", "");
  const std::string file = dir.Path();
  WriteFile(file, "x");
  EXPECT_TRUE(FileExistsWithDosTime(file));
  fs::create_directory(dir / "sub");
  EXPECT_FALSE(FileExistsWithDosTime(dir / "sub"));
  EXPECT_FALSE(FileExistsWithDosTime(dir / "missing"));
  EXPECT_FALSE(FileExistsWithDosTime(""));

  struct Dated {
    int year;
    bool exists;
  };
  for (const Dated d :
       {Dated{1979, false}, Dated{1980, true}, Dated{2107, true}, Dated{2108, false}}) {
    ASSERT_TRUE(testing::SetLocalYear(file, d.year)) << d.year;
    EXPECT_EQ(FileExistsWithDosTime(file), d.exists) << d.year;
  }
}

// ---------------------------------------------------- array memory ----

// A system with room for `g_room` bytes of fresh mappings at a time.
std::size_t g_room = 0;
void* MapWithinRoom(std::size_t bytes) {
  if (bytes > g_room) {
    return nullptr;
  }
  void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return memory == MAP_FAILED ? nullptr : memory;
}

// The huge-page pad is taken where it fits; where only the array itself
// fits, the array is still had, and only where it does not is it refused.
TEST(ArrayMemory, TheArrayAloneDecides) {
  const std::size_t bytes = 3 * kHugePageSize + 12345;
  struct Case {
    std::size_t room;
    bool had;
    bool aligned;
  };
  for (const Case& c : {Case{bytes + kHugePageSize, true, true}, Case{bytes, true, false},
                        Case{bytes - 1, false, false}}) {
    g_room = c.room;
    auto* array = static_cast<char*>(MapLargeArray(bytes, &MapWithinRoom));
    ASSERT_EQ(array != nullptr, c.had) << "room " << c.room;
    if (array == nullptr) {
      continue;
    }
    if (c.aligned) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array) % kHugePageSize, 0u);
    }
    EXPECT_EQ(array[0], 0);
    EXPECT_EQ(array[bytes - 1], 0);
    array[bytes - 1] = 1;  // all of it is there to be written
    FreePages(array, bytes);
  }
}

// Working pages come whole: at least what was asked, zero-filled, writable
// to the end the caller is told to give back.
TEST(WorkingMemory, AtLeastTheBytesAskedFor) {
  for (const std::size_t asked : {std::size_t{1}, std::size_t{4096}, kHugePageSize - 1,
                                  kHugePageSize, kHugePageSize + 1, 3 * kHugePageSize / 2}) {
    const WorkingPages pages = AllocateWorkingPages(asked);
    ASSERT_NE(pages.memory, nullptr) << asked;
    EXPECT_GE(pages.bytes, asked);
    auto* bytes = static_cast<char*>(pages.memory);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[pages.bytes - 1], 0);
    bytes[pages.bytes - 1] = 1;
    FreePages(pages.memory, pages.bytes);
  }
}

// ------------------------------------------------ version record ----

TEST(VersionRecord, FromUnameFields) {
  struct Case {
    std::string sysname, release, version;
    std::int32_t major, minor, build;
    std::string service_pack;
  };
  const Case cases[] = {
      {"Linux", "6.1.0-18-amd64", "#1 SMP", 6, 1, 0, "Linux #1 SMP"},
      {"Linux", "5.15.146.1-microsoft-standard-WSL2", "#1", 5, 15, 146, "Linux #1"},
      {"FreeBSD", "14.0-RELEASE", "FreeBSD 14.0", 14, 0, 0, "FreeBSD FreeBSD 14.0"},
      {"Linux", "6", "v", 6, 0, 0, "Linux v"},
      {"Linux", "6..1", "v", 6, 0, 0, "Linux v"},
      {"X", "abc", "", 0, 0, 0, "X "},
      {"X", "99999999999.1.2", "v", 2147483647, 1, 2, "X v"},
      {"X", "1.2.3", std::string(200, 'v'), 1, 2, 3, "X " + std::string(126, 'v')},
  };
  for (const Case& c : cases) {
    const OsVersionRecord record = OsVersionFromUname(c.sysname, c.release, c.version);
    EXPECT_EQ(record.platform_id, kPosixPlatformId);
    EXPECT_EQ(record.major, c.major) << c.release;
    EXPECT_EQ(record.minor, c.minor) << c.release;
    EXPECT_EQ(record.build, c.build) << c.release;
    EXPECT_EQ(record.service_pack, c.service_pack) << c.release;
  }
  // No Windows version uses the id, so the name never claims one.
  EXPECT_EQ(GetWin32VersionOf(OsVersionFromUname("Linux", "6.1.0", "#1")).Text,
            "ID-1003 (6.1.0) - Linux #1");
}

// ------------------------------------------------------- separators ----

// A stand-in for Turkish rules: "I" lowers to the dotless i (0xFD in
// ISO-8859-9), the dotted capital (0xDD) to "i".
int TurkishLower(int c) {
  if (c == 'I') {
    return 0xFD;
  }
  if (c == 0xDD) {
    return 'i';
  }
  return c >= 'A' && c <= 'Z' ? c + 32 : c;
}

TEST(LowerCase, LettersAToZAreAsciiWhateverTheLocaleSays) {
  struct Case {
    std::string text;
    std::string lower;
  };
  for (const Case& c : {Case{"--VERSION", "--version"}, Case{"--hIstory", "--history"},
                        Case{"-\xDD", "-i"}, Case{"-\xFD", "-\xFD"}, Case{"", ""},
                        Case{std::string("A\0I", 3), std::string("a\0i", 3)}}) {
    EXPECT_EQ(LowerCaseByLocale(c.text, &TurkishLower), c.lower) << c.text;
  }
  // A rule that leaves the byte range keeps the byte.
  EXPECT_EQ(LowerCaseByLocale("\xC0x", [](int c) { return c == 0xC0 ? 0x130 : c; }), "\xC0x");
}

TEST(Separators, OnlySingleBytesReplaceTheDefault) {
  EXPECT_EQ(SingleByteOr(".", ','), '.');
  EXPECT_EQ(SingleByteOr("'", ','), '\'');
  EXPECT_EQ(SingleByteOr("", ','), ',');              // the C locale's thousands separator
  EXPECT_EQ(SingleByteOr("\xE2\x80\xAF", ','), ',');  // a narrow no-break space in UTF-8
  EXPECT_EQ(SingleByteOr("ab", '.'), '.');
  EXPECT_EQ(SingleByteOr(nullptr, ','), ',');
}

}  // namespace
}  // namespace kx::posix
