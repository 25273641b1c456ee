// A plain sieve of Eratosthenes, too simple to share a fault with the
// wheel sieve: entry k is 1 when k is prime, for k up to 10^7.
#pragma once

#include <cstdint>
#include <vector>

namespace kx::testing {

inline const std::vector<std::uint8_t>& PlainSieve() {
  constexpr std::size_t kLength = 10000001;
  static const std::vector<std::uint8_t> prime = [] {
    std::vector<std::uint8_t> table(kLength, 1);
    table[0] = 0;
    table[1] = 0;
    for (std::size_t i = 2; i * i < kLength; ++i) {
      if (table[i] != 0) {
        for (std::size_t j = i * i; j < kLength; j += i) {
          table[j] = 0;
        }
      }
    }
    return table;
  }();
  return prime;
}

}  // namespace kx::testing
