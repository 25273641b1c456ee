#include "FailingAllocations.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

std::atomic<long> g_fail_at{0};
std::atomic<long> g_allocations{0};

// Bytes put after every allocation, in static memory: setting them must not
// allocate.
char g_following[kx::testing::AllocationsFollowedBy::kMostFollowing];
std::atomic<std::size_t> g_following_size{0};

}  // namespace

namespace kx::testing {

void FailAllocation(long n) {
  g_fail_at = 0;
  g_allocations = 0;
  g_fail_at = n;
}

long AllocationsCounted() {
  return g_allocations;
}

AllocationsFollowedBy::AllocationsFollowedBy(std::string_view bytes) {
  if (bytes.size() > kMostFollowing) {
    std::abort();  // a test asking for more is wrong, and must not pass
  }
  g_following_size = 0;
  std::memcpy(g_following, bytes.data(), bytes.size());
  g_following_size = bytes.size();
}

AllocationsFollowedBy::~AllocationsFollowedBy() {
  g_following_size = 0;
}

}  // namespace kx::testing

void* operator new(std::size_t size) {
  if (g_fail_at != 0 && ++g_allocations == g_fail_at) {
    throw std::bad_alloc();
  }
  const std::size_t following = g_following_size;
  if (void* memory = std::malloc((size == 0 ? 1 : size) + following)) {
    std::memcpy(static_cast<char*>(memory) + size, g_following, following);
    return memory;
  }
  throw std::bad_alloc();
}

void operator delete(void* memory) noexcept {
  std::free(memory);
}

void operator delete(void* memory, std::size_t /*size*/) noexcept {
  std::free(memory);
}

// The other forms go through the one above, so that a runtime with forms of
// its own (AddressSanitizer's) still counts and fails every allocation.
void* operator new[](std::size_t size) {
  return ::operator new(size);
}

void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return ::operator new(size, tag);
}

void operator delete[](void* memory) noexcept {
  std::free(memory);
}

void operator delete[](void* memory, std::size_t /*size*/) noexcept {
  std::free(memory);
}

void operator delete(void* memory, const std::nothrow_t& /*tag*/) noexcept {
  std::free(memory);
}

void operator delete[](void* memory, const std::nothrow_t& /*tag*/) noexcept {
  std::free(memory);
}
