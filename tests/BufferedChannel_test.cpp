// The buffering of the standard handles, against a device that records each
// write it is given and can be made to refuse one.
#include "BufferedChannel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "FailingAllocations.h"

namespace kx {
namespace {

class RecordingChannel final : public BufferedChannel {
 public:
  RecordingChannel(bool usable, bool console, std::size_t buffer_size)
      : BufferedChannel(usable, console, buffer_size) {
    // Room for what the tests write, so that recording allocates nothing and
    // the channel's own allocations can be counted.
    all_.reserve(std::size_t{1} << 20);
    ends_.reserve(64);
  }

  bool Discards() const override { return false; }
  const std::string& All() const { return all_; }
  // Each write the device took.
  std::vector<std::string> Writes() const {
    std::vector<std::string> writes;
    std::size_t begin = 0;
    for (const std::size_t end : ends_) {
      writes.push_back(all_.substr(begin, end - begin));
      begin = end;
    }
    return writes;
  }

  int refuse_at = -1;  // the device refuses its write number `refuse_at`
  int refused = 0;

 private:
  bool WriteToDevice(const char* data, std::size_t size) override {
    if (static_cast<int>(ends_.size()) + refused == refuse_at) {
      ++refused;
      return false;
    }
    all_.append(data, size);
    ends_.push_back(all_.size());
    return true;
  }

  std::string all_;
  std::vector<std::size_t> ends_;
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
    EXPECT_EQ(channel.Writes(), c.writes) << c.what;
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
      EXPECT_EQ(channel.Writes(), (std::vector<std::string>{"Please wait ..", " done."}));
    } else {
      EXPECT_TRUE(channel.Writes().empty());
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
    EXPECT_EQ(channel.Writes(), std::vector<std::string>{std::string(32, 'a')}) << c.what;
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
  EXPECT_TRUE(channel.Writes().empty());
}

// Without a buffer asked for, every piece goes straight to the device, in
// order.
TEST(BufferedChannel, WithoutABufferEveryPieceGoesStraightOut) {
  RecordingChannel channel(true, false, 0);
  channel.Write("a");
  channel.Write("bc");
  EXPECT_EQ(channel.Writes(), (std::vector<std::string>{"a", "bc"}));
  channel.Drain();
  EXPECT_EQ(channel.Writes().size(), 2u);
}

// The large buffer is asked for only when the small one cannot take a
// piece, so a run's first lines never cost it; when it cannot be had, the
// small buffer goes on gathering and the device gets the same bytes.
TEST(BufferedChannel, TakesTheLargeBufferOnlyWhenTheSmallOneIsFull) {
  struct Case {
    const char* what;
    bool refused;  // the large buffer cannot be had
    std::vector<std::string> pieces;
    long allocations;                 // the channel's own
    std::vector<std::string> writes;  // after a final Drain
  };
  const std::string half(kSmallBufferSize / 2, 'h');
  const std::string most(kSmallBufferSize - 10, 'm');
  const std::string over(kSmallBufferSize + 1, 'o');
  const std::string large(kRedirectedBufferSize / kLargePieceFraction, 'L');
  const std::vector<Case> cases = {
      {"short pieces stay in the small buffer", false, {"ab", "cd"}, 0, {"abcd"}},
      {"a full small buffer fits exactly", false, {half, half}, 0, {half + half}},
      {"a large piece passes by both buffers", false, {"x", large, "y"}, 0, {"x", large, "y"}},
      {"one byte too many moves the queue into the large buffer",
       false,
       {half, half, "z", most},
       1,
       {half + half + "z" + most}},
      {"a piece longer than the small buffer", false, {"x", over}, 1, {"x" + over}},
      {"refused: the small buffer is written out when full",
       true,
       {half, half, "z", most, half},
       1,
       {half + half, "z" + most, half}},
      {"refused: a piece longer than the small buffer goes out as it is",
       true,
       {"x", over, "y"},
       1,
       {"x", over, "y"}},
  };
  for (const Case& c : cases) {
    RecordingChannel channel(true, false, kRedirectedBufferSize);
    std::string expected_all;
    for (const std::string& piece : c.pieces) {
      expected_all += piece;
    }
    // Counts every allocation, failing the first when the buffer is refused.
    testing::FailAllocation(c.refused ? 1 : std::numeric_limits<long>::max());
    for (const std::string& piece : c.pieces) {
      channel.Write(piece);
    }
    channel.Drain();
    const long counted = testing::AllocationsCounted();
    testing::FailAllocation(0);
    EXPECT_EQ(counted, c.allocations) << c.what;
    EXPECT_EQ(channel.Writes(), c.writes) << c.what;
    EXPECT_EQ(channel.All(), expected_all) << c.what;
  }
}

}  // namespace
}  // namespace kx
