#include "BufferedChannel.h"

#include <cstring>
#include <new>

namespace kx {

BufferedChannel::BufferedChannel(bool usable, bool console, std::size_t buffer_size)
    : usable_(usable), console_(usable && console), broken_(!usable) {
  if (!console_) {
    // Asked for without an exception: channels are made before the
    // program's guard, so one would end the process. Without the memory
    // every write goes straight out.
    buffer_.reset(new (std::nothrow) char[buffer_size]);
    capacity_ = buffer_ != nullptr ? buffer_size : 0;
  }
}

BufferedChannel::~BufferedChannel() = default;

void BufferedChannel::Write(std::string_view bytes) {
  if (broken_ || bytes.empty()) {
    return;
  }
  if (console_) {
    WriteOut(bytes.data(), bytes.size());
    return;
  }
  // A piece that would take a good part of the buffer anyway goes out as it
  // is: copying it first would only cost time.
  const bool large = bytes.size() >= capacity_ / kLargePieceFraction;
  if (large || used_ + bytes.size() > capacity_) {
    Drain();
    if (large) {
      WriteOut(bytes.data(), bytes.size());
      return;
    }
  }
  std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
}

void BufferedChannel::Flush() {
  if (console_) {
    Drain();
  }
}

void BufferedChannel::Drain() {
  if (used_ > 0) {
    WriteOut(buffer_.get(), used_);
    used_ = 0;
  }
}

void BufferedChannel::WriteOut(const char* data, std::size_t size) {
  if (!broken_ && !WriteToDevice(data, size)) {
    broken_ = true;
  }
}

}  // namespace kx
