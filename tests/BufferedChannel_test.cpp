// The buffering of the standard handles, against a device that records each
// write it is given and can be made to refuse one.
#include "BufferedChannel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Process.h"

namespace kx {
namespace {

class RecordingChannel final : public BufferedChannel {
 public:
  RecordingChannel(bool usable, bool console, std::size_t buffer_size)
      : BufferedChannel(usable, console, buffer_size) {}

  std::string All() const {
    std::string all;
    for (const std::string& write : writes) {
      all += write;
    }
    return all;
  }

  std::vector<std::string> writes;  // each write the device took
  int refuse_at = -1;               // the device refuses its write number `refuse_at`
  int refused = 0;

 private:
  bool WriteToDevice(const char* data, std::size_t size) override {
    if (static_cast<int>(writes.size()) + refused == refuse_at) {
      ++refused;
      return false;
    }
    writes.emplace_back(data, size);
    return true;
  }
};

// A piece of kLargePieceFraction of the buffer or more goes out on its own,
// but only after the bytes queued before it; a piece that does not fit any
// more pushes the queue out first.
TEST(BufferedChannel, KeepsTheOrderWhenPiecesBypassOrOverflowTheBuffer) {
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    std::vector<std::string> writes;  // after a final Drain
  };
  constexpr std::size_t kBuffer = 64;
  const std::string large(kBuffer / kLargePieceFraction, 'L');
  const std::string small(kBuffer / kLargePieceFraction - 1, 's');
  std::string nine_small;
  for (int i = 0; i < 9; ++i) {
    nine_small += small;
  }
  const std::string fill(kBuffer - nine_small.size(), 'f');
  const Case cases[] = {
      {"a large piece after queued bytes", {"ab", "cd", large, "e"}, {"abcd", large, "e"}},
      {"a large piece first", {large, "x"}, {large, "x"}},
      {"pieces that fill the buffer",
       {small, small, small, small, small, small, small, small, small, fill, small},
       {nine_small + fill, small}},
      {"one byte too many",
       {small, small, small, small, small, small, small, small, small, fill + "1"},
       {nine_small, fill + "1"}},
      {"empty pieces", {"", "a", ""}, {"a"}},
  };
  for (const Case& c : cases) {
    RecordingChannel channel(true, false, kBuffer);
    std::string expected_all;
    for (const std::string& piece : c.pieces) {
      channel.Write(piece);
      expected_all += piece;
    }
    channel.Drain();
    EXPECT_EQ(channel.writes, c.writes) << c.what;
    EXPECT_EQ(channel.All(), expected_all) << c.what;
  }
}

// Redirected output is held until the buffer is full or drained: a flush,
// which the program gives after each piece a person should see at once,
// does not write it out; on a console every piece is written as it comes.
TEST(BufferedChannel, ConsoleWritesThroughRedirectedOutputWaitsForDrain) {
  for (const bool console : {true, false}) {
    RecordingChannel channel(true, console, 1024);
    EXPECT_EQ(channel.IsConsole(), console);
    EXPECT_TRUE(channel.IsUsable());
    channel.Write("Please wait ..");
    channel.Flush();
    channel.Write(" done.");
    channel.Flush();
    if (console) {
      EXPECT_EQ(channel.writes, (std::vector<std::string>{"Please wait ..", " done."}));
    } else {
      EXPECT_TRUE(channel.writes.empty());
    }
    channel.Drain();
    EXPECT_EQ(channel.All(), "Please wait .. done.") << console;
  }
}

// Once the device refused a write it has gone: nothing more reaches it,
// however much is written, drained or flushed.
TEST(BufferedChannel, DropsEveryLaterByteAfterAFailedWrite) {
  struct Case {
    const char* what;
    bool console;
    std::size_t buffer_size;
  };
  for (const Case& c : {Case{"console", true, 64}, Case{"redirected", false, 64},
                        Case{"without buffer", false, 0}}) {
    RecordingChannel channel(true, c.console, c.buffer_size);
    channel.refuse_at = 1;
    channel.Write(std::string(32, 'a'));
    channel.Drain();
    channel.Write(std::string(32, 'b'));  // refused
    channel.Drain();
    channel.Write("c");
    channel.Write(std::string(32, 'd'));
    channel.Flush();
    channel.Drain();
    EXPECT_EQ(channel.refused, 1) << c.what;
    EXPECT_EQ(channel.writes, std::vector<std::string>{std::string(32, 'a')}) << c.what;
  }
}

// A handle that was not open at start is never written to and is no
// console, whatever the system said about it.
TEST(BufferedChannel, UnusableHandleWritesNothing) {
  RecordingChannel channel(false, true, 64);
  EXPECT_FALSE(channel.IsUsable());
  EXPECT_FALSE(channel.IsConsole());
  channel.Write("lost");
  channel.Flush();
  channel.Drain();
  EXPECT_TRUE(channel.writes.empty());
}

// Without a buffer (none asked for, or its memory could not be had) every
// piece goes straight to the device, in order.
TEST(BufferedChannel, WithoutABufferEveryPieceGoesStraightOut) {
  for (const std::size_t size : {std::size_t{0}, SIZE_MAX}) {
    if (size == SIZE_MAX && testing::Sanitized()) {
      // AddressSanitizer ends the process on an impossible allocation
      // unless told to return null.
      continue;
    }
    RecordingChannel channel(true, false, size);
    channel.Write("a");
    channel.Write("bc");
    EXPECT_EQ(channel.writes, (std::vector<std::string>{"a", "bc"})) << size;
    channel.Drain();
    EXPECT_EQ(channel.writes.size(), 2u) << size;
  }
}

}  // namespace
}  // namespace kx
