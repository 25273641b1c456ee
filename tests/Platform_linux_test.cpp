// The real Linux platform, as kx meets it at start-up, and its standard
// output under signals.
#include <pthread.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <string>
#include <thread>

#include "Platform.h"
#include "Process.h"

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

std::atomic<int> signals_caught{0};

extern "C" void CountSignal(int) {
  signals_caught.fetch_add(1, std::memory_order_relaxed);
}

// A signal whose handler was installed without SA_RESTART interrupts a
// write that waits for a slow reader: write(2) then fails with EINTR (or
// returns the bytes it took so far). Standard output must try again, losing
// nothing. The test's own standard output is the pipe for the duration.
TEST(SystemPlatform, StandardOutputGoesOnAfterAnInterruptedWrite) {
  std::string sent(1 << 20, '\0');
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

}  // namespace
}  // namespace kx
