#include "WheelSieve.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>

#include "BitRuns.h"
#include "ProcessorFeatures.h"

namespace kx {
namespace {

// The room a pattern of `bytes` takes: each starts on a cache line of its
// own.
constexpr std::size_t OnCacheLines(std::size_t bytes) {
  constexpr std::size_t kCacheLine = 64;
  return (bytes + kCacheLine - 1) / kCacheLine * kCacheLine;
}

// The bit that stands for residue r modulo 30 (r prime to 30); 8 for the
// other residues, which have none.
constexpr std::array<std::uint8_t, 30> kBitOfResidue = [] {
  std::array<std::uint8_t, 30> bit{};
  bit.fill(8);
  for (std::uint8_t b = 0; b < 8; ++b) {
    bit[kWheelResidues[b]] = b;
  }
  return bit;
}();

// For residue r modulo 30, how far the first residue at or above r that is
// prime to 30 lies (0 when r itself is prime to 30; from 0 up to 1).
constexpr std::array<std::uint8_t, 30> kToNextWheelResidue = [] {
  std::array<std::uint8_t, 30> to{};
  for (std::uint32_t r = 0; r < 30; ++r) {
    std::uint32_t d = 0;
    while (kBitOfResidue[(r + d) % 30] == 8) {
      ++d;
    }
    to[r] = static_cast<std::uint8_t>(d);
  }
  return to;
}();

// From the wheel's residue j to the next: 1 -> 7 -> 11 -> ... -> 29 -> 31.
constexpr std::uint32_t kWheelGap[8] = {6, 4, 2, 4, 2, 4, 6, 2};

// The primes whose multiples the segments start without: 7 up to this one.
// Their multiples repeat, so a segment starts as the AND of a few patterns,
// each one pass over the segment, far fewer stores than crossing them out
// one multiple at a time. Each prime added saves its crossings (many: a
// small prime hits a segment often) and costs a pattern's memory.
constexpr std::uint32_t kLargestPatternPrime = 163;
// Consecutive primes share a pattern while their product, its period in
// bytes, stays within this: 7 to 17 share one, then three at a time, then
// pairs.
constexpr std::size_t kLargestPeriod = 65536;

constexpr bool IsPrime(std::uint32_t q) {
  for (std::uint32_t d = 2; d * d <= q; ++d) {
    if (q % d == 0) {
      return false;
    }
  }
  return q >= 2;
}

// The patterns' primes in groups, each group's product its pattern's
// period; a group is used when its smallest prime matters for the limit.
struct PatternGroup {
  std::uint32_t primes[4] = {};  // 0 after the last
};
struct PatternGroups {
  std::array<PatternGroup, 64> group;
  std::size_t count = 0;
};
constexpr PatternGroups kPatternGroups = [] {
  PatternGroups groups{};
  std::size_t period = 0;  // the open group's, 0 before the first
  std::size_t in_group = 0;
  for (std::uint32_t q = 7; q <= kLargestPatternPrime; ++q) {
    if (!IsPrime(q)) {
      continue;
    }
    if (period != 0 && period * q <= kLargestPeriod && in_group < 4) {
      period *= q;
    } else {
      ++groups.count;
      period = q;
      in_group = 0;
    }
    groups.group[groups.count - 1].primes[in_group++] = q;
  }
  return groups;
}();

// The multiple p * m, m = 30 * k + kWheelResidues[j], of p = 30 * a + R
// lies in byte k * p + a * kWheelResidues[j] + C(j): Offset(a, j) bytes past
// the byte of its turn's first multiple (m = 30 * k + 1, in byte k * p + a).
template <unsigned kResidue>
constexpr std::uint32_t C(unsigned j) {
  return kWheelResidues[kResidue] * kWheelResidues[j] / 30;
}
template <unsigned kResidue>
constexpr std::size_t Offset(std::size_t a, unsigned j) {
  return a * (kWheelResidues[j] - 1) + C<kResidue>(j);
}
// The mask that clears the bit of p * m in its byte.
template <unsigned kResidue>
constexpr std::uint8_t ClearMask(unsigned j) {
  return static_cast<std::uint8_t>(
      ~(1u << kBitOfResidue[kWheelResidues[kResidue] * kWheelResidues[j] % 30]));
}

// One turn of the wheel from byte `base` of the segment, which may lie
// before it: each of the turn's eight multiples that falls in s[0..length)
// is crossed out, and each that does not is stored to a byte of `sink` of
// its own instead. No branch then depends on where the segment's edges fall
// in a turn: they fall anywhere, so such a branch is mispredicted about once
// a prime a segment, and the stores that miss do not wait on each other.
template <unsigned kResidue>
[[gnu::always_inline]] inline void CrossTurnWithin(std::uint8_t* s, std::size_t length,
                                                   std::ptrdiff_t base, const std::size_t* o,
                                                   std::uint8_t* sink) {
  const auto cross = [&](unsigned k, std::uint8_t mask) {
    const std::size_t at = static_cast<std::size_t>(base) + o[k];
    std::uint8_t* const byte = at < length ? s + at : sink + k;
    *byte &= mask;
  };
  cross(0, ClearMask<kResidue>(0));
  cross(1, ClearMask<kResidue>(1));
  cross(2, ClearMask<kResidue>(2));
  cross(3, ClearMask<kResidue>(3));
  cross(4, ClearMask<kResidue>(4));
  cross(5, ClearMask<kResidue>(5));
  cross(6, ClearMask<kResidue>(6));
  cross(7, ClearMask<kResidue>(7));
}

// Crosses out the multiples of p = 30 * a + kWheelResidues[kResidue] in
// s[0..length) from byte `at` on (the multiple of wheel step `wheel`), and
// leaves both at the first multiple past the segment. The turn of the wheel
// `at` lies in and the turn the segment ends in are crossed without a branch
// on the edges (CrossTurnWithin); the whole turns between, eight multiples
// in p bytes, go without a bound check each. The multiples of the first
// turn below `at` that fall in the segment have a cofactor above 1 and
// below p, so they are composite and crossing them again changes nothing.
template <unsigned kResidue>
void CrossOut(std::uint8_t* s, std::size_t length, std::size_t a, std::uint32_t& at,
              std::uint8_t& wheel, std::uint8_t* sink) {
  // Offsets in the machine's own width: s[i + o] is then one instruction,
  // where 32-bit sums that must wrap would cost one more each.
  const std::size_t p = 30 * a + kWheelResidues[kResidue];
  const std::size_t o[8] = {Offset<kResidue>(a, 0), Offset<kResidue>(a, 1), Offset<kResidue>(a, 2),
                            Offset<kResidue>(a, 3), Offset<kResidue>(a, 4), Offset<kResidue>(a, 5),
                            Offset<kResidue>(a, 6), Offset<kResidue>(a, 7)};
  const auto end = static_cast<std::ptrdiff_t>(length);
  const auto last = static_cast<std::ptrdiff_t>(o[7]);
  // The byte of the turn's first multiple: before the segment unless `at`
  // is that multiple (or p * p, the first crossed, lies in the turn).
  auto i = static_cast<std::ptrdiff_t>(at - o[wheel]);
  CrossTurnWithin<kResidue>(s, length, i, o, sink);
  if (i + last < end) {
    i += static_cast<std::ptrdiff_t>(p);
    while (i + last < end) {
      std::uint8_t* const t = s + i;
      t[0] &= ClearMask<kResidue>(0);
      t[o[1]] &= ClearMask<kResidue>(1);
      t[o[2]] &= ClearMask<kResidue>(2);
      t[o[3]] &= ClearMask<kResidue>(3);
      t[o[4]] &= ClearMask<kResidue>(4);
      t[o[5]] &= ClearMask<kResidue>(5);
      t[o[6]] &= ClearMask<kResidue>(6);
      t[o[7]] &= ClearMask<kResidue>(7);
      i += static_cast<std::ptrdiff_t>(p);
    }
    CrossTurnWithin<kResidue>(s, length, i, o, sink);
  }
  // The turn i now starts ends past the segment (its last multiple is
  // there): its first multiple there is where the next segment starts.
  unsigned j = 0;
  for (unsigned k = 0; k < 7; ++k) {
    j += i + static_cast<std::ptrdiff_t>(o[k]) < end ? 1u : 0u;
  }
  at = static_cast<std::uint32_t>(static_cast<std::size_t>(i) + o[j]);
  wheel = static_cast<std::uint8_t>(j);
}

// The odd primes up to `root`, by a plain sieve (root is at most a few
// ten thousand).
std::vector<std::uint32_t> OddPrimesUpTo(std::size_t root) {
  std::vector<std::uint8_t> composite(root + 1, 0);
  std::vector<std::uint32_t> primes;
  for (std::size_t i = 3; i <= root; i += 2) {
    if (composite[i] != 0) {
      continue;
    }
    primes.push_back(static_cast<std::uint32_t>(i));
    for (std::size_t k = i * i; k <= root; k += 2 * i) {
      composite[k] = 1;
    }
  }
  return primes;
}

}  // namespace

std::size_t WheelSieve::DefaultBytesPerSegment() {
  static const std::size_t bytes =
      BytesPerSegmentFor(config::kSegmentFromCache ? cpu::DetectedFirstLevelDataBytes() : 0,
                         config::kSegmentKiB << 10);
  return bytes;
}

WheelSieve::WheelSieve(std::size_t limit) : WheelSieve(limit, DefaultBytesPerSegment()) {}

WheelSieve::WheelSieve(std::size_t limit, std::size_t bytes_per_segment)
    : limit_(limit), bytes_(limit / kNumbersPerByte + 1), bytes_per_segment_(bytes_per_segment) {
  std::size_t root = 1;
  while ((root + 1) * (root + 1) <= limit) {
    ++root;
  }
  // Patterns for the groups whose smallest prime has multiples to cross out
  // up to the limit; the prime itself is a prime again in segment 0.
  std::uint32_t largest_in_pattern = 5;
  // Where each group's pattern starts among the patterns' bytes (each on a
  // cache line of its own), and how long it is: a window at `lo` reads from
  // lo % period <= lo on, and no further than the sieve's bytes, so a small
  // limit builds no more than it reads.
  std::size_t total = 0;
  for (std::size_t g = 0; g < kPatternGroups.count; ++g) {
    const PatternGroup& group = kPatternGroups.group[g];
    if (std::size_t{group.primes[0]} > root) {
      break;
    }
    std::size_t period = 1;
    for (const std::uint32_t q : group.primes) {
      period *= q != 0 ? q : 1;
    }
    const std::size_t size = std::min(bytes_, period + kPatternWindow);
    patterns_.push_back({nullptr, size, period});
    total += OnCacheLines(size);
  }
  if (!patterns_.empty()) {
    pattern_pages_ = HeldPages(AllocateWorkingPages(total));
    if (pattern_pages_.Memory() == nullptr) {
      throw std::bad_alloc();
    }
  }
  std::size_t placed = 0;
  for (std::size_t g = 0; g < patterns_.size(); ++g) {
    const PatternGroup& group = kPatternGroups.group[g];
    Pattern& pattern = patterns_[g];
    const std::size_t period = pattern.period;
    pattern.bytes = static_cast<std::uint8_t*>(pattern_pages_.Memory()) + placed;
    placed += OnCacheLines(pattern.size);
    std::memset(pattern.bytes, 0xFF, pattern.size);
    const std::size_t built = std::min(period, pattern.size);
    for (const std::uint32_t q : group.primes) {
      if (q == 0) {
        break;
      }
      pattern_primes_.push_back(q);
      largest_in_pattern = q;
      // The multiples q * m prime to 30 in one period, q itself included.
      const std::size_t end = built * kNumbersPerByte;
      for (std::size_t m = 1, j = 0; q * m < end; m += kWheelGap[j], j = (j + 1) & 7) {
        const std::size_t n = q * m;
        pattern.bytes[n / kNumbersPerByte] &=
            static_cast<std::uint8_t>(~(1u << kBitOfResidue[n % kNumbersPerByte]));
      }
    }
    // Then the period again, as far as a window needs.
    for (std::size_t i = built; i < pattern.size; ++i) {
      pattern.bytes[i] = pattern.bytes[i - period];
    }
  }
  const std::vector<std::uint32_t> odd_primes = OddPrimesUpTo(root);
  for (std::size_t r = 0; r < 8; ++r) {
    residue_begin_[r] = sieving_primes_.size();
    for (const std::uint32_t p : odd_primes) {
      if (p > largest_in_pattern && kBitOfResidue[p % 30] == r) {
        sieving_primes_.push_back(p);
      }
    }
  }
  residue_begin_[8] = sieving_primes_.size();
}

std::size_t WheelSieve::SegmentBytes(std::size_t segment) const {
  return std::min(bytes_per_segment_, bytes_ - segment * bytes_per_segment_);
}

std::size_t WheelSieve::PrimesBelowTheWheel() const {
  return static_cast<std::size_t>(std::count_if(std::begin(kPrimesBelowTheWheel),
                                                std::end(kPrimesBelowTheWheel),
                                                [this](std::uint32_t p) { return p <= limit_; }));
}

WheelSieve::WorkingMemory WheelSieve::NewWorkingMemory() const {
  WorkingMemory memory;
  memory.crossings.resize(sieving_primes_.size());
  for (std::size_t i = 0; i < sieving_primes_.size(); ++i) {
    const std::uint32_t p = sieving_primes_[i];
    memory.crossings[i].step = p / 30;
    memory.crossings[i].residue = kBitOfResidue[p % 30];
  }
  memory.bits.resize(std::min(bytes_per_segment_, bytes_));
  return memory;
}

// Every crossing placed for `segment`: at the first multiple of its prime at
// or above the segment's start whose cofactor is prime to 30, and never
// below p * p (smaller multiples have a smaller prime factor, crossed out by
// it). Afterwards memory.segment is `segment`: every crossing stands ready
// for it.
void WheelSieve::PlaceCrossings(std::size_t segment, WorkingMemory& memory) const {
  const std::uint64_t low = std::uint64_t{segment} * bytes_per_segment_ * kNumbersPerByte;
  for (std::size_t i = 0; i < sieving_primes_.size(); ++i) {
    const std::uint64_t p = sieving_primes_[i];
    std::uint64_t m = std::max(p, (low + p - 1) / p);
    m += kToNextWheelResidue[static_cast<std::size_t>(m % 30)];
    memory.crossings[i].next = static_cast<std::uint32_t>(p * m / kNumbersPerByte);
    memory.crossings[i].wheel = kBitOfResidue[static_cast<std::size_t>(m % 30)];
  }
  memory.segment = segment;
}

// Step 1 of a segment. Afterwards bit b of byte i is 1 exactly when its
// number is prime to every prime of the patterns this sieve uses, or is one
// of those primes, and is not 1. The patterns in use are the groups whose
// smallest prime is at most the square root of the limit (none for a limit
// below 49); a group is used whole, so it may hold primes above the root,
// whose multiples below the limit are composite all the same; the primes
// the patterns leave, up to the root, are crossed out in step 2. Each pattern
// is read from where the segment falls in its period, so the AND needs
// nothing of the segments before; the old contents of bits do not matter.
// The AND leaves the bit of 1 set (1 is prime to everything) and clears the
// bits of the pattern primes (each is its own first multiple); segment 0
// puts both right.
void WheelSieve::StartFromPatterns(std::size_t segment, std::uint8_t* bits,
                                   std::size_t length) const {
  const std::size_t lo = segment * bytes_per_segment_;
  if (patterns_.empty()) {
    std::memset(bits, 0xFF, length);
  } else {
    const runs::RunsVariant& variant = runs::ChosenVariant();
    std::array<const std::uint8_t*, kPatternGroups.count> sources{};
    for (std::size_t at = 0; at < length; at += kPatternWindow) {
      // Each pattern read from where the window falls in its period.
      for (std::size_t g = 0; g < patterns_.size(); ++g) {
        sources[g] = patterns_[g].bytes + (lo + at) % patterns_[g].period;
      }
      variant.and_sources(bits + at, sources.data(), patterns_.size(),
                          std::min(kPatternWindow, length - at));
    }
  }
  if (segment == 0) {
    // 1 is no prime; the patterns' own primes are (each crossed itself out
    // as its own first multiple).
    bits[0] &= static_cast<std::uint8_t>(~1u);
    for (const std::uint32_t q : pattern_primes_) {
      if (q <= limit_) {
        bits[q / kNumbersPerByte] |= static_cast<std::uint8_t>(1u << kBitOfResidue[q % 30]);
      }
    }
  }
}

namespace {

// Crosses out, in the segment of bytes [lo, lo + length) of the whole
// sieve, the multiples of the sieving primes of one residue whose crossings
// are c[0..count), ascending. A crossing stands at its prime's first
// multiple at or above lo (and at or above p * p); each one used is left at
// the first multiple past the segment, so it stands ready for the next.
// `hi_number` is the first number past the segment.
template <unsigned kResidue>
void CrossOutResidue(WheelSieve::Crossing* c, std::size_t count, std::uint8_t* bits, std::size_t lo,
                     std::size_t length, std::uint64_t hi_number) {
  const std::size_t hi = lo + length;
  // Where the crossings that miss the segment go (CrossTurnWithin).
  std::uint8_t sink[8] = {};
  for (WheelSieve::Crossing* const end = c + count; c != end; ++c) {
    const std::uint64_t p = std::uint64_t{c->step} * 30 + kWheelResidues[kResidue];
    if (p * p >= hi_number) {
      // No multiple of p to cross out here, nor of any larger prime of the
      // group. Their crossings, left as they are, stay right: a crossing is
      // never placed below p * p, so each still stands at p * p, which lies
      // past this segment, and is what the next segments need of it.
      break;
    }
    if (c->next >= hi) {
      // A step of the wheel that leaps over the whole segment: nothing to
      // cross out, and the crossing already stands past it.
      continue;
    }
    auto at = static_cast<std::uint32_t>(c->next - lo);
    CrossOut<kResidue>(bits, length, c->step, at, c->wheel, sink);
    c->next = static_cast<std::uint32_t>(lo + at);
  }
}

}  // namespace

// Step 2 of a segment. Afterwards bit b of byte i is 1 exactly when its
// number is prime (or past the limit, in the last byte): the multiples of
// every sieving prime p with p * p in or below the segment are crossed out,
// and those are all the composites the patterns left. The crossings are
// placed anew unless they stand ready for this segment, and stand ready for
// the next one afterwards. The crossing code is chosen per residue group,
// once a segment, not once a prime, so its branch is predicted.
void WheelSieve::CrossOutSievingPrimes(std::size_t segment, WorkingMemory& memory,
                                       std::uint8_t* bits) const {
  if (memory.segment != segment) {
    PlaceCrossings(segment, memory);
  }
  const std::size_t lo = segment * bytes_per_segment_;
  const std::size_t length = SegmentBytes(segment);
  const std::uint64_t hi_number = std::uint64_t{lo + length} * kNumbersPerByte;
  Crossing* const c = memory.crossings.data();
  const auto group = [this, c](std::size_t r) { return c + residue_begin_[r]; };
  const auto size = [this](std::size_t r) { return residue_begin_[r + 1] - residue_begin_[r]; };
  CrossOutResidue<0>(group(0), size(0), bits, lo, length, hi_number);
  CrossOutResidue<1>(group(1), size(1), bits, lo, length, hi_number);
  CrossOutResidue<2>(group(2), size(2), bits, lo, length, hi_number);
  CrossOutResidue<3>(group(3), size(3), bits, lo, length, hi_number);
  CrossOutResidue<4>(group(4), size(4), bits, lo, length, hi_number);
  CrossOutResidue<5>(group(5), size(5), bits, lo, length, hi_number);
  CrossOutResidue<6>(group(6), size(6), bits, lo, length, hi_number);
  CrossOutResidue<7>(group(7), size(7), bits, lo, length, hi_number);
  memory.segment = segment + 1;
}

// Step 3, for the last segment only: its last byte stands for numbers past
// the limit too, whose bits are cleared.
void WheelSieve::ClearPastTheLimit(std::uint8_t* bits, std::size_t length) const {
  const std::size_t over = limit_ - (bytes_ - 1) * kNumbersPerByte;
  std::uint8_t keep = 0;
  for (std::size_t b = 0; b < 8; ++b) {
    if (kWheelResidues[b] <= over) {
      keep = static_cast<std::uint8_t>(keep | (1u << b));
    }
  }
  bits[length - 1] &= keep;
}

// The steps in order; step 4 counts the 1 bits, which are the primes.
std::size_t WheelSieve::SieveSegment(std::size_t segment, WorkingMemory& memory,
                                     std::uint8_t* bits) const {
  const std::size_t length = SegmentBytes(segment);
  StartFromPatterns(segment, bits, length);
  CrossOutSievingPrimes(segment, memory, bits);
  if (segment + 1 == Segments()) {
    ClearPastTheLimit(bits, length);
  }
  return runs::ChosenVariant().count_bits(bits, length);
}

}  // namespace kx
