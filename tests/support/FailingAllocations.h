// The unit-test program's own allocator. It fails one chosen allocation, so
// a test can show that code takes another way when memory runs out; and it
// can follow every allocation with chosen bytes, so that a read past the end
// of a buffer finds them and gives a wrong answer a test sees, instead of a
// crash it may not get. Every allocation of the program goes through here,
// `new (std::nothrow)` included.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "OutputChannel.h"

namespace kx::testing {

// From now on the `n`th allocation, counted from 1, throws std::bad_alloc;
// with 0 none does. Starts the count afresh.
void FailAllocation(long n);

// The allocations counted since the last FailAllocation.
long AllocationsCounted();

// While it lives, every allocation is followed by a copy of `bytes` (at
// most kMostFollowing of them), just past the end the caller asked for.
class AllocationsFollowedBy {
 public:
  static constexpr std::size_t kMostFollowing = 256;
  explicit AllocationsFollowedBy(std::string_view bytes);
  ~AllocationsFollowedBy();
  AllocationsFollowedBy(const AllocationsFollowedBy&) = delete;
  AllocationsFollowedBy& operator=(const AllocationsFollowedBy&) = delete;
};

// Takes the bytes into room reserved beforehand, so that writing them
// allocates nothing and only the listing's own allocations are counted.
class ReservedChannel final : public OutputChannel {
 public:
  explicit ReservedChannel(std::size_t room) { bytes.reserve(room); }
  void Write(std::string_view data) override { bytes.append(data); }
  void Flush() override {}
  void Drain() override {}
  bool IsConsole() const override { return false; }
  bool Discards() const override { return false; }
  bool IsUsable() const override { return true; }
  std::string bytes;
};

}  // namespace kx::testing
