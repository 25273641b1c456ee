// The listing of the primes up to n as a plain loop over the plain sieve
// writes it, and the shape it takes: what every writer must match.
#pragma once

#include <cstdint>
#include <string>

#include "ListingFormatter.h"
#include "ListingLayout.h"
#include "PlainSieve.h"

namespace kx::testing {

struct ExpectedListing {
  std::size_t last = 0;   // the largest prime up to n
  std::size_t count = 0;  // primes up to n
  ListingShape shape{};
  std::string text;
};

inline ExpectedListing ExpectedListingUpTo(std::size_t n) {
  const auto& prime = PlainSieve();
  ExpectedListing e;
  for (std::size_t k = 2; k <= n; ++k) {
    if (prime[k] != 0) {
      e.last = k;
      ++e.count;
    }
  }
  const std::size_t width = std::to_string(e.last).size();
  e.shape = {width, FieldsPerLine(width)};
  std::size_t index = 0;
  for (std::size_t k = 2; k <= n; ++k) {
    if (prime[k] == 0) {
      continue;
    }
    const std::string number = std::to_string(k);
    e.text += std::string(width - number.size(), ' ') + number;
    ++index;
    if (index == e.count) {
      e.text += ".\r\n";
    } else if (index % e.shape.per_line == 0) {
      e.text += ", \r\n";
    } else {
      e.text += ", ";
    }
  }
  return e;
}

}  // namespace kx::testing
