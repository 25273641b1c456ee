// Fails one chosen allocation of the unit-test program, so a test can show
// that code takes another way when memory runs out. Every allocation of the
// program goes through here, `new (std::nothrow)` included.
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

// Takes the bytes into room reserved beforehand, so that writing them
// allocates nothing and only the listing's own allocations are counted.
class ReservedChannel final : public OutputChannel {
 public:
  explicit ReservedChannel(std::size_t room) { bytes.reserve(room); }
  void Write(std::string_view data) override { bytes.append(data); }
  void Flush() override {}
  void Drain() override {}
  bool IsConsole() const override { return false; }
  bool IsUsable() const override { return true; }
  std::string bytes;
};

}  // namespace kx::testing
