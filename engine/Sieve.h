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

// The largest prime p <= n (n >= 2), found by trial division: a few dozen
// numbers at most are tried below 2^31, so it costs far less than sieving
// the block it lies in.
std::size_t LargestPrimeUpTo(std::size_t n);

// How many threads pay off for an array of `length` entries on a process
// that may run on `processors` processors: below a few million entries one
// thread is done before a second would have started.
int SieveThreadsFor(std::size_t length, int processors);

// The sieve of one array, cut into runs that may be sieved in any order and
// on any thread: what the runs share (the pattern every block starts from
// and the sieving primes) is made once and only read afterwards.
class BlockSieve {
 public:
  // Entries in a run: one huge page.
  static constexpr std::size_t kRun = kSieveCountBlock * 16;

  // Where a sieving prime crosses out next: entry `at` = p * m, and m has
  // residue `wheel` in the wheel modulo 30.
  struct Crossing {
    std::size_t at;
    std::uint32_t wheel;
  };
  // A thread's own working memory: one crossing per sieving prime.
  using WorkingMemory = std::vector<Crossing>;

  // The sieve of s[0..length) (length >= 3), leaving its counts in
  // block_counts[0 .. length / kSieveCountBlock]. Throws std::bad_alloc when
  // the shared tables cannot be had.
  BlockSieve(std::uint8_t* s, std::size_t length, std::uint32_t* block_counts);

  std::size_t Runs() const { return (length_ + kRun - 1) / kRun; }
  // Throws std::bad_alloc when it cannot be had.
  WorkingMemory NewWorkingMemory() const { return WorkingMemory(primes_.size()); }

  // Sieves the entries of run `run` (s[run * kRun ..], up to the end of
  // the array), sets the counts of its blocks and returns how many primes
  // it holds. Runs do not overlap, so threads may sieve different runs at
  // once, each with its own working memory.
  std::size_t SieveRun(std::size_t run, WorkingMemory& memory) const;

 private:
  std::uint8_t* s_;
  std::size_t length_;
  std::uint32_t* block_counts_;
  std::vector<std::uint8_t> pattern_;
  std::vector<std::uint32_t> primes_;
};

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
