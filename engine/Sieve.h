// The sieve of Eratosthenes behind RunSieve: blocked so that each block stays
// in cache, wheeled so that a prime crosses out only the multiples a fixed
// pattern left, and split into runs that several threads take in turn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kx {

// Entries per counted block: the sieve leaves how many primes each block of
// this many entries holds, so that a listing can be cut into pieces that
// are formed side by side.
inline constexpr std::size_t kSieveCountBlock = std::size_t{128} << 10;

// How many threads pay off for an array of `length` entries on a process
// that may run on `processors` processors: below a few million entries one
// thread is done before a second would have started.
int SieveThreadsFor(std::size_t length, int processors);

// Fills s[0..length) so that s[k] is 1 exactly when k is prime and 0
// otherwise (the old contents do not matter), sets block_counts[b] to the
// primes in [b * kSieveCountBlock, (b + 1) * kSieveCountBlock) and returns
// how many primes s holds. `block_counts` must have room for every block.
// Runs on `threads` threads (at least one); when a further thread or its
// working memory cannot be had, the threads already there do its share.
// Throws std::bad_alloc only when the one thread's own working memory
// cannot be had.
std::size_t SieveOfEratosthenes(std::uint8_t* s, std::size_t length, int threads,
                                std::vector<std::uint32_t>& block_counts);

}  // namespace kx
