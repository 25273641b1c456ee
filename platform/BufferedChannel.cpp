#include "BufferedChannel.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace kx {

BufferedChannel::BufferedChannel(bool usable, bool console, std::size_t buffer_size)
    : usable_(usable),
      console_(usable && console),
      broken_(!usable),
      large_size_(console_ ? 0 : buffer_size),
      large_piece_(large_size_ / kLargePieceFraction),
      buffer_(small_),
      capacity_(std::min(large_size_, sizeof(small_))) {}

BufferedChannel::~BufferedChannel() = default;

void BufferedChannel::Write(std::string_view bytes) {
  if (broken_ || bytes.empty()) {
    return;
  }
  if (console_) {
    WriteOut(bytes.data(), bytes.size());
    return;
  }
  // A piece that would take a good part of the large buffer anyway goes out
  // as it is: copying it first would only cost time.
  if (bytes.size() >= large_piece_) {
    Drain();
    WriteOut(bytes.data(), bytes.size());
    return;
  }
  if (used_ + bytes.size() > capacity_) {
    Grow();
    if (used_ + bytes.size() > capacity_) {
      Drain();
      if (bytes.size() > capacity_) {
        WriteOut(bytes.data(), bytes.size());
        return;
      }
    }
  }
  std::memcpy(buffer_ + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
}

void BufferedChannel::Flush() {
  if (console_) {
    Drain();
  }
}

void BufferedChannel::Drain() {
  if (used_ > 0) {
    WriteOut(buffer_, used_);
    used_ = 0;
  }
}

void BufferedChannel::WriteOut(const char* data, std::size_t size) {
  if (!broken_ && !WriteToDevice(data, size)) {
    broken_ = true;
  }
}

void BufferedChannel::Grow() {
  if (grown_ || large_size_ <= capacity_) {
    return;
  }
  grown_ = true;
  // Asked for without an exception: a channel may be written outside the
  // program's guard, and the buffer only saves write calls.
  large_.reset(new (std::nothrow) char[large_size_]);
  if (large_ == nullptr) {
    return;
  }
  std::memcpy(large_.get(), small_, used_);
  buffer_ = large_.get();
  capacity_ = large_size_;
}

}  // namespace kx
