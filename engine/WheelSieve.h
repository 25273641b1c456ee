// The sieve of Eratosthenes in bits: one bit per number prime to 30, so a
// byte stands for 30 numbers, sieved a segment at a time while the segment
// sits in the first-level data cache.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "BuildConfig.h"
#include "Platform.h"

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
  // The sizes a segment takes from the processor's first-level data cache:
  // at least 16 KiB (below that every sieving prime is placed too often),
  // at most 128 KiB (as far as the tests' reference sieves reach).
  static constexpr std::size_t kFewestBytesPerSegment = std::size_t{16} << 10;
  static constexpr std::size_t kMostBytesPerSegment = std::size_t{128} << 10;

  // Bytes of bits in a segment for a processor whose first-level data
  // cache holds `cache_bytes` (0: not known): the cache, in whole KiB
  // within the bounds above, so that a segment stays in it while every
  // sieving prime crosses it; `otherwise` where the cache is not known.
  static constexpr std::size_t BytesPerSegmentFor(std::size_t cache_bytes, std::size_t otherwise) {
    if (cache_bytes == 0) {
      return otherwise;
    }
    return std::clamp(cache_bytes >> 10 << 10, kFewestBytesPerSegment, kMostBytesPerSegment);
  }
  // The bytes per segment of a sieve made without a size, the same for
  // every such sieve of a run: from the running processor's first-level
  // data cache, or KX_SEGMENT_KIB where the processor does not say or the
  // build fixes the size (KX_SEGMENT_FROM_CACHE=OFF).
  static std::size_t DefaultBytesPerSegment();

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

  // The sieve of the numbers 0..limit (limit >= 1) in segments of
  // DefaultBytesPerSegment() bytes, or of `bytes_per_segment` (a whole
  // number of KiB, at least 1). Throws std::bad_alloc when its tables (the
  // sieving primes, a few KiB, and the patterns every segment starts from:
  // about 270 KiB at most) cannot be had. Sieving allocates nothing more
  // but each thread's working memory (NewWorkingMemory).
  explicit WheelSieve(std::size_t limit);
  WheelSieve(std::size_t limit, std::size_t bytes_per_segment);

  std::size_t Limit() const { return limit_; }
  // Bytes of bits the numbers 0..limit take, and the segments they fall in.
  std::size_t Bytes() const { return bytes_; }
  std::size_t BytesPerSegment() const { return bytes_per_segment_; }
  std::size_t Segments() const { return (bytes_ + bytes_per_segment_ - 1) / bytes_per_segment_; }
  // Bytes in segment `segment`: BytesPerSegment() but for the last.
  std::size_t SegmentBytes(std::size_t segment) const;
  // How many of 2, 3 and 5 are primes up to the limit.
  std::size_t PrimesBelowTheWheel() const;

  // Room for one segment's bits and a crossing per sieving prime. Throws
  // std::bad_alloc when it cannot be had.
  WorkingMemory NewWorkingMemory() const;

  // Sets bits[0 .. SegmentBytes(segment)) so that bit b of byte i is 1
  // exactly when 30 * (segment * BytesPerSegment() + i) + kWheelResidues[b] is a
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
    std::uint8_t* bytes;  // one period and one window more, in pattern_pages_
    std::size_t size;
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
  std::size_t bytes_per_segment_;
  // The patterns' bytes, all in one piece: they are written through as the
  // sieve is made, so pages the system may make large save a fault per
  // 4 KiB (about 60 of them from 10^7 up).
  HeldPages pattern_pages_;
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
