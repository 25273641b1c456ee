// The sieve of Eratosthenes in bits: one bit per number prime to 30, so a
// byte stands for 30 numbers, sieved a segment at a time while the segment
// sits in the first-level data cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "BuildConfig.h"

namespace kx {

// Numbers a byte of bits stands for, and the residues modulo 30 of the
// numbers its bits stand for, lowest bit first: bit b of byte i is the
// number 30 * i + kWheelResidues[b].
inline constexpr std::size_t kNumbersPerByte = 30;
inline constexpr std::uint32_t kWheelResidues[8] = {1, 7, 11, 13, 17, 19, 23, 29};

// The primes below 7, which no bit stands for: 2, 3 and 5.
inline constexpr std::uint32_t kPrimesBelowTheWheel[3] = {2, 3, 5};

class WheelSieve {
 public:
  // Bytes of bits in a segment, a build setting (KX_SEGMENT_KIB): small
  // enough that a segment stays in a cache near the processor while every
  // sieving prime crosses it.
  static constexpr std::size_t kSegmentBytes = config::kSegmentKiB << 10;

  // Where one sieving prime p = 30 * step + kWheelResidues[residue] crosses
  // out next: its multiple p * m in byte `next`, m having the residue
  // kWheelResidues[wheel] modulo 30.
  struct Crossing {
    std::uint32_t next;
    std::uint32_t step;
    std::uint8_t residue;
    std::uint8_t wheel;
  };
  // A thread's own working memory: one crossing per sieving prime, the
  // segment they stand ready for, and room for one segment's bits (on the
  // heap: a thread's stack may be small).
  struct WorkingMemory {
    std::vector<Crossing> crossings;
    std::size_t segment = ~std::size_t{0};
    std::vector<std::uint8_t> bits;
  };

  // The sieve of the numbers 0..limit (limit >= 1). Throws std::bad_alloc
  // when its tables (the sieving primes, a few KiB, and the patterns every
  // segment starts from: about 270 KiB at most)
  // cannot be had. Sieving allocates nothing more but each thread's
  // working memory (NewWorkingMemory).
  explicit WheelSieve(std::size_t limit);

  std::size_t Limit() const { return limit_; }
  // Bytes of bits the numbers 0..limit take, and the segments they fall in.
  std::size_t Bytes() const { return bytes_; }
  std::size_t Segments() const { return (bytes_ + kSegmentBytes - 1) / kSegmentBytes; }
  // Bytes in segment `segment`: kSegmentBytes but for the last.
  std::size_t SegmentBytes(std::size_t segment) const;
  // How many of 2, 3 and 5 are primes up to the limit.
  std::size_t PrimesBelowTheWheel() const;

  // Throws std::bad_alloc when it cannot be had.
  WorkingMemory NewWorkingMemory() const;

  // Sets bits[0 .. SegmentBytes(segment)) so that bit b of byte i is 1
  // exactly when 30 * (segment * kSegmentBytes + i) + kWheelResidues[b] is a
  // prime no greater than the limit, and returns how many bits are 1.
  // `memory`'s crossings may stand ready for any segment; taking the
  // segments in order saves placing them anew. Segments do not share
  // state, so threads may sieve different ones at once, each with its own
  // working memory. `bits` may be memory.bits.data().
  std::size_t SieveSegment(std::size_t segment, WorkingMemory& memory, std::uint8_t* bits) const;

 private:
  // Multiples of a few small primes repeat with the product of the primes,
  // in bytes as in numbers: a segment starts as the AND of such patterns.
  // A segment is started a window of bytes at a time, so a pattern is one
  // period and one window long whatever the segment's size.
  static constexpr std::size_t kPatternWindow = 4096;
  struct Pattern {
    std::vector<std::uint8_t> bytes;  // one period and one window more
    std::size_t period;
  };

  // The steps of SieveSegment, in its order; each says what it leaves true
  // of the segment's bits.
  void StartFromPatterns(std::size_t segment, std::uint8_t* bits, std::size_t length) const;
  void PlaceCrossings(std::size_t segment, WorkingMemory& memory) const;
  void CrossOutSievingPrimes(std::size_t segment, WorkingMemory& memory, std::uint8_t* bits) const;
  void ClearPastTheLimit(std::uint8_t* bits, std::size_t length) const;

  std::size_t limit_;
  std::size_t bytes_;
  std::vector<Pattern> patterns_;
  std::vector<std::uint32_t> pattern_primes_;
  // The primes above the patterns' up to the square root of the limit,
  // grouped by their residue modulo 30 (the index of kWheelResidues), each
  // group ascending: group r is [residue_begin_[r], residue_begin_[r + 1]).
  // One loop per residue crosses out a group, so the crossing code for a
  // residue is chosen once a segment, not once a prime.
  std::vector<std::uint32_t> sieving_primes_;
  std::size_t residue_begin_[9] = {};
};

}  // namespace kx
