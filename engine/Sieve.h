// What the program asks of the sieve: the primes up to a limit counted, or
// marked one byte per number, on one thread or more. Both come from the
// wheel sieve's segments (WheelSieve.h), so there is one sieve to keep
// right.
#pragma once

#include <cstddef>
#include <cstdint>

#include "WheelSieve.h"

namespace kx {

// The largest prime p <= n (n >= 2), found by trial division from n down.
// Up to 2^28 no two primes lie more than 248 apart (the widest gap there
// follows 191912783), so at most 124 odd numbers are divided (the even ones
// cost a test each); below 2^31, at most 146. That costs far less than
// sieving the segment p lies in.
std::size_t LargestPrimeUpTo(std::size_t n);

// How many threads pay off for the numbers 0..length - 1 on a process that
// may run on `processors` processors: below a few million numbers one
// thread is done before a second would have started; from there two, and
// one more for each further 2^23 numbers, six at most, no more than the
// processors (at least one).
int SieveThreadsFor(std::size_t length, int processors);

// How many primes lie in 2..limit (limit >= 1), sieved on `threads` threads
// (at least one) and kept nowhere. When a further thread or its working
// memory cannot be had, the threads already there do its share. Throws
// std::bad_alloc only when the sieve's tables or the first thread's working
// memory cannot be had.
std::size_t CountPrimes(std::size_t limit, int threads);

// The same with the tables of `sieve` (its limit) and `own`, its working
// memory, for this thread: only further threads ask for memory, so it never
// fails for want of it.
std::size_t CountPrimes(const WheelSieve& sieve, WheelSieve::WorkingMemory& own, int threads);

// Fills s[0..length) (length >= 2) so that s[k] is 1 exactly when k is
// prime and 0 otherwise (the old contents do not matter), and returns how
// many primes s holds. Threads and failures as CountPrimes.
std::size_t SieveOfEratosthenes(std::uint8_t* s, std::size_t length, int threads);

// The same for s[0..sieve.Limit()] with the tables of `sieve` and `own`, its
// working memory, for this thread: a caller that has both before it asks for
// `s` meets no failure for want of memory after it.
std::size_t SieveOfEratosthenes(const WheelSieve& sieve, WheelSieve::WorkingMemory& own,
                                std::uint8_t* s, int threads);

}  // namespace kx
