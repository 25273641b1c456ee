#include "Sieve.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "ByteScan.h"

namespace kx {
namespace {

constexpr std::size_t kSieveBlock = kSieveCountBlock;
// Primes from this one up have fewer than about forty multiples in a block;
// they cross out per span of eight blocks, which still fits the second-level
// cache.
constexpr std::uint32_t kSpanPrimeMinimum = 1024;
constexpr std::size_t kSieveSpan = kSieveBlock * 8;

// Multiples of 2, 3, 5, 7, 11 and 13 repeat with this period, so they are
// never crossed out one by one: each block starts as a copy of the pattern.
constexpr std::size_t kPatternPeriod = std::size_t{2} * 3 * 5 * 7 * 11 * 13;
constexpr std::uint32_t kLargestPatternPrime = 13;

// Below this length one thread finishes before a second would have started.
constexpr std::size_t kThreadedSieveMinimum = std::size_t{1} << 22;
static_assert(BlockSieve::kRun % kSieveSpan == 0, "a run is whole spans");

// Entry k (0 <= k < period + block) is 1 when k has no factor 2..13, so a
// block starting anywhere is one copy from offset start % period.
std::vector<std::uint8_t> MakePattern(std::size_t length) {
  // A block at `lo` reads from lo % period up to its end, which never passes
  // `length`, so a short array needs no more pattern than itself.
  std::vector<std::uint8_t> pattern(
      std::min(kPatternPeriod + std::min(length, kSieveBlock), length), 1);
  for (const std::size_t p : {2u, 3u, 5u, 7u, 11u, 13u}) {
    for (std::size_t k = 0; k < pattern.size(); k += p) {
      pattern[k] = 0;
    }
  }
  return pattern;
}

// The odd primes above the pattern's that are needed to sieve up to `limit`.
std::vector<std::uint32_t> SievingPrimes(std::size_t limit) {
  std::size_t root = 1;
  while ((root + 1) * (root + 1) <= limit) {
    ++root;
  }
  std::vector<std::uint8_t> composite(root + 1, 0);
  std::vector<std::uint32_t> primes;
  for (std::size_t i = 3; i <= root; i += 2) {
    if (composite[i] != 0) {
      continue;
    }
    if (i > kLargestPatternPrime) {
      primes.push_back(static_cast<std::uint32_t>(i));
    }
    for (std::size_t k = i * i; k <= root; k += 2 * i) {
      composite[k] = 1;
    }
  }
  return primes;
}

// The pattern has already cleared every multiple of 2, 3 and 5, so a sieving
// prime p crosses out p * m only for m in these residues modulo 30 (m prime
// to 30): eight stores per 30 p instead of fifteen.
constexpr std::uint32_t kWheelResidue[8] = {1, 7, 11, 13, 17, 19, 23, 29};
// From residue i to the next one.
constexpr std::uint32_t kWheelGap[8] = {6, 4, 2, 4, 2, 4, 6, 2};

using Crossing = BlockSieve::Crossing;

// The first p * m at or above `from` (and never below p * p) with m prime to
// 30.
Crossing FirstCrossing(std::size_t p, std::size_t from) {
  std::size_t m = std::max(p, (from + p - 1) / p);
  for (;;) {
    for (std::uint32_t i = 0; i < 8; ++i) {
      if (m % 30 == kWheelResidue[i]) {
        return {p * m, i};
      }
    }
    ++m;
  }
}

// Crosses out p's multiples in [.., hi) from `c` on; leaves `c` at the first
// one at or past hi.
inline void CrossOut(std::uint8_t* s, std::size_t p, std::size_t hi, Crossing& c) {
  std::size_t k = c.at;
  std::uint32_t w = c.wheel;
  // Up to the start of a whole turn of the wheel ...
  while (w != 0 && k < hi) {
    s[k] = 0;
    k += kWheelGap[w] * p;
    w = (w + 1) & 7;
  }
  // ... whole turns of eight stores ...
  if (w == 0) {
    for (; k + 28 * p < hi; k += 30 * p) {
      s[k] = 0;
      s[k + 6 * p] = 0;
      s[k + 10 * p] = 0;
      s[k + 12 * p] = 0;
      s[k + 16 * p] = 0;
      s[k + 18 * p] = 0;
      s[k + 22 * p] = 0;
      s[k + 28 * p] = 0;
    }
    // ... and what is left of the block.
    while (k < hi) {
      s[k] = 0;
      k += kWheelGap[w] * p;
      w = (w + 1) & 7;
    }
  }
  c = {k, w};
}

// Crosses out, up to hi, the multiples of primes[first..last) that fall
// there; primes are ascending, so the first whose square lies past hi ends it.
// Plain pointers, held in locals: every store through `s` may alias any
// object the compiler cannot see is private, and would force it to reload
// where a vector keeps its elements.
void CrossOutAll(std::uint8_t* s, std::size_t hi, const std::uint32_t* primes, std::size_t first,
                 std::size_t last, Crossing* next) {
  for (std::size_t i = first; i < last; ++i) {
    const std::size_t p = primes[i];
    if (next[i].at >= hi) {
      if (p * p >= hi) {
        break;
      }
      continue;
    }
    CrossOut(s, p, hi, next[i]);
  }
}

// Sieves the entries [from, to) and returns how many primes they hold.
// `from` is a multiple of kSieveSpan. Small primes cross out block by block,
// while the block is in the nearest cache; primes with only a few multiples
// per block cross out once per span of blocks instead, which saves looking at
// each of them in every block. `next_crossings` is the thread's own working
// memory, one entry per sieving prime. Kept out of line: inlined into the
// thread's loop its crossing loops were compiled with some 12% more
// instructions.
[[gnu::noinline]] std::size_t SieveRange(std::uint8_t* s,
                                         const std::vector<std::uint8_t>& pattern_table,
                                         const std::vector<std::uint32_t>& sieving_primes,
                                         std::uint32_t* block_counts, std::size_t from,
                                         std::size_t to, std::vector<Crossing>& next_crossings) {
  const std::uint8_t* const pattern = pattern_table.data();
  const std::uint32_t* const primes = sieving_primes.data();
  const std::size_t prime_count = sieving_primes.size();
  Crossing* const next = next_crossings.data();
  for (std::size_t i = 0; i < prime_count; ++i) {
    next[i] = FirstCrossing(primes[i], from);
  }
  const auto small = static_cast<std::size_t>(
      std::lower_bound(primes, primes + prime_count, kSpanPrimeMinimum) - primes);

  std::size_t count = 0;
  for (std::size_t span = from; span < to; span += kSieveSpan) {
    const std::size_t span_end = std::min(to, span + kSieveSpan);
    for (std::size_t lo = span; lo < span_end; lo += kSieveBlock) {
      const std::size_t hi = std::min(span_end, lo + kSieveBlock);
      std::memcpy(s + lo, pattern + lo % kPatternPeriod, hi - lo);
      if (lo == 0) {
        // The pattern knows 0, 1 and its own primes only as multiples.
        s[0] = 0;
        s[1] = 0;
        for (const std::size_t p : {2u, 3u, 5u, 7u, 11u, 13u}) {
          if (p < hi) {
            s[p] = 1;
          }
        }
      }
      CrossOutAll(s, hi, primes, 0, small, next);
    }
    CrossOutAll(s, span_end, primes, small, prime_count, next);
    for (std::size_t lo = span; lo < span_end; lo += kSieveBlock) {
      const std::size_t in_block =
          scan::CountOnes(s + lo, std::min(span_end, lo + kSieveBlock) - lo);
      block_counts[lo / kSieveBlock] = static_cast<std::uint32_t>(in_block);
      count += in_block;
    }
  }
  return count;
}

}  // namespace

std::size_t LargestPrimeUpTo(std::size_t n) {
  const auto is_prime = [](std::size_t k) {
    if (k < 4) {
      return k >= 2;
    }
    if (k % 2 == 0) {
      return false;
    }
    for (std::size_t d = 3; d * d <= k; d += 2) {
      if (k % d == 0) {
        return false;
      }
    }
    return true;
  };
  while (!is_prime(n)) {
    --n;
  }
  return n;
}

int SieveThreadsFor(std::size_t length, int processors) {
  return length >= kThreadedSieveMinimum && processors >= 2 ? 2 : 1;
}

BlockSieve::BlockSieve(std::uint8_t* s, std::size_t length, std::uint32_t* block_counts)
    : s_(s),
      length_(length),
      block_counts_(block_counts),
      pattern_(MakePattern(length)),
      primes_(SievingPrimes(length - 1)) {}

std::size_t BlockSieve::SieveRun(std::size_t run, WorkingMemory& memory) const {
  const std::size_t from = run * kRun;
  return SieveRange(s_, pattern_, primes_, block_counts_, from, std::min(length_, from + kRun),
                    memory);
}

std::size_t SieveOfEratosthenes(std::uint8_t* s, std::size_t length, int threads,
                                std::vector<std::uint32_t>& block_counts) {
  const BlockSieve sieve(s, length, block_counts.data());

  // Every thread takes runs in turn from the bottom, so none waits while
  // another still has a slow stretch (the first touch of fresh memory costs
  // more on some pages than on others).
  std::atomic<std::size_t> next_run{0};
  const auto sieve_runs = [&](BlockSieve::WorkingMemory& memory) {
    std::size_t found = 0;
    for (;;) {
      const std::size_t run = next_run.fetch_add(1, std::memory_order_relaxed);
      if (run >= sieve.Runs()) {
        return found;
      }
      found += sieve.SieveRun(run, memory);
    }
  };

  BlockSieve::WorkingMemory own = sieve.NewWorkingMemory();
  // Each helper thread gets its working memory here, before it starts, so
  // nothing inside a thread can fail.
  struct Helper {
    BlockSieve::WorkingMemory memory;
    std::size_t found = 0;
    std::thread thread;
  };
  std::vector<Helper> helpers;
  try {
    helpers.reserve(static_cast<std::size_t>(std::max(threads, 1) - 1));
    for (int t = 1; t < threads; ++t) {
      Helper& helper = helpers.emplace_back();
      helper.memory = sieve.NewWorkingMemory();
      helper.thread =
          std::thread([&sieve_runs, &helper] { helper.found = sieve_runs(helper.memory); });
    }
  } catch (const std::bad_alloc&) {
    // No memory for another thread: those already running and this one do
    // its share.
  } catch (const std::system_error&) {
    // No thread to be had: the same.
  }
  std::size_t count = sieve_runs(own);
  for (Helper& helper : helpers) {
    if (helper.thread.joinable()) {
      helper.thread.join();
      count += helper.found;
    }
  }
  return count;
}

}  // namespace kx
