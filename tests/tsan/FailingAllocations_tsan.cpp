// FailingAllocations.h for the ThreadSanitizer build, which cannot have the
// allocator that fails on demand: that allocator replaces operator new,
// which the sanitizer's runtime defines too. No allocation fails here; a
// test that asks for one is marked skipped for it and still runs on (its
// loop ends after the first run, since no allocation was counted), so the
// run it makes without a failure is race-checked all the same.
#include "FailingAllocations.h"

#include <gtest/gtest.h>

namespace kx::testing {

void FailAllocation(long n) {
  if (n != 0) {
    [] {
      GTEST_SKIP() << "no allocation can be made to fail under ThreadSanitizer; "
                      "run once with none failing";
    }();
  }
}

long AllocationsCounted() {
  return 0;
}

AllocationsFollowedBy::AllocationsFollowedBy(std::string_view /*bytes*/) {
  [] { GTEST_SKIP() << "no allocation can be followed by chosen bytes under ThreadSanitizer"; }();
}

AllocationsFollowedBy::~AllocationsFollowedBy() = default;

}  // namespace kx::testing
