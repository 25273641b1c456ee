// A plain sieve of Eratosthenes, too simple to share a fault with the
// wheel sieve: entry k is 1 when k is prime, for k up to 10^7.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace kx::testing {

// Entry k is 1 when k is prime, for k < length.
inline std::vector<std::uint8_t> PlainSieveTable(std::size_t length) {
  std::vector<std::uint8_t> table(length, 1);
  table[0] = 0;
  table[1] = 0;
  for (std::size_t i = 2; i * i < length; ++i) {
    if (table[i] != 0) {
      for (std::size_t j = i * i; j < length; j += i) {
        table[j] = 0;
      }
    }
  }
  return table;
}

inline const std::vector<std::uint8_t>& PlainSieve() {
  static const std::vector<std::uint8_t> prime = PlainSieveTable(10000001);
  return prime;
}

// The same, at least `length` entries long: a test whose edges follow the
// wheel sieve's segment size may need more than 10^7 numbers.
inline const std::vector<std::uint8_t>& PlainSieveOfLength(std::size_t length) {
  if (length <= PlainSieve().size()) {
    return PlainSieve();
  }
  static std::map<std::size_t, std::vector<std::uint8_t>> longer;
  auto found = longer.find(length);
  if (found == longer.end()) {
    found = longer.emplace(length, PlainSieveTable(length)).first;
  }
  return found->second;
}

}  // namespace kx::testing
