// The buffering shared by the standard handles of every platform; each
// platform supplies only the raw write to its device.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "Platform.h"

namespace kx {

// Buffer for redirected standard output: large, so a listing of millions of
// numbers costs a few hundred write calls instead of millions.
inline constexpr std::size_t kRedirectedBufferSize = std::size_t{1} << 20;

// What a redirected channel gathers in before it first needs more: the
// banner, the progress text and a short listing fit. The large buffer is
// asked for only when this one runs out of room, so a run that must first
// have the sieve's memory finds nothing of the channel's in its way.
inline constexpr std::size_t kSmallBufferSize = 4096;

// A piece of at least this fraction of the large buffer skips buffering:
// the listing's large pieces go straight to the device without a copy.
inline constexpr std::size_t kLargePieceFraction = 8;

// A standard handle. On a console each piece goes out as it is written;
// otherwise pieces are gathered in a small buffer, then in one large buffer
// once the small one is full. Once a write fails, every later byte is
// dropped: the device has gone (a closed pipe, a full disk) and the run goes
// on without it.
class BufferedChannel : public OutputChannel {
 public:
  BufferedChannel(const BufferedChannel&) = delete;
  BufferedChannel& operator=(const BufferedChannel&) = delete;
  ~BufferedChannel() override;

  void Write(std::string_view bytes) final;
  void Flush() final;
  void Drain() final;
  bool IsConsole() const final { return console_; }
  bool IsUsable() const final { return usable_; }

 protected:
  // `usable`: the handle was open at start; `console`: it is a console;
  // `buffer_size`: the large buffer's size, 0 for none at all.
  BufferedChannel(bool usable, bool console, std::size_t buffer_size);

 private:
  // Writes all of `size` bytes to the device; false when it refuses them.
  virtual bool WriteToDevice(const char* data, std::size_t size) = 0;
  void WriteOut(const char* data, std::size_t size);
  // Moves the queued bytes into the large buffer, the first time it is
  // called; without the memory for it the small buffer stays.
  void Grow();

  bool usable_;
  bool console_;
  bool broken_;
  bool grown_ = false;
  std::size_t large_size_;
  std::size_t large_piece_;
  char* buffer_;
  std::size_t capacity_;
  std::size_t used_ = 0;
  std::unique_ptr<char[]> large_;
  char small_[kSmallBufferSize];
};

}  // namespace kx
