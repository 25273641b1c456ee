// The bit-scan variants against a plain loop: every entry of the variant
// table that the running processor can execute (the portable one
// everywhere), and the choice among them here (ProcessorFeatures_test.cpp
// plays the choice of other processors).
#include "BitScan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace kx::scan {
namespace {

// Bit patterns of kScanBytes bytes: none, all, one bit a byte at either
// end, every other bit, and noise.
std::vector<std::vector<std::uint8_t>> Patterns() {
  std::vector<std::vector<std::uint8_t>> patterns;
  for (const unsigned fill : {0x00u, 0xFFu, 0x01u, 0x80u, 0x55u, 0xAAu}) {
    patterns.emplace_back(kScanBytes, static_cast<std::uint8_t>(fill));
  }
  std::mt19937 random(20261217);
  for (int i = 0; i < 8; ++i) {
    std::vector<std::uint8_t> noise(kScanBytes);
    for (auto& byte : noise) {
      byte = static_cast<std::uint8_t>(random());
    }
    patterns.push_back(noise);
  }
  return patterns;
}

// The entries of the variant table this processor runs; the others are
// named in the test's output, so a machine that skips one says so.
std::vector<ScanVariant> RunnableVariants() {
  std::vector<ScanVariant> runnable;
  for (const ScanVariant& variant : kScanVariants) {
    if (variant.runs_here()) {
      runnable.push_back(variant);
    } else {
      std::cout << "not run on this processor: " << variant.name << "\n";
    }
  }
  return runnable;
}

// The offsets of the 1 bits, as a plain loop finds them.
std::vector<std::uint16_t> ReferenceOffsets(const std::uint8_t* bits, std::size_t bytes) {
  std::vector<std::uint16_t> offsets;
  for (std::size_t i = 0; i < bytes; ++i) {
    for (std::size_t b = 0; b < 8; ++b) {
      if (((bits[i] >> b) & 1) != 0) {
        offsets.push_back(static_cast<std::uint16_t>(i * 30 + kWheelResidues[b]));
      }
    }
  }
  return offsets;
}

// The offsets `variant` finds in bits[0..bytes); fails when it writes past
// the slack it may use.
std::vector<std::uint16_t> VariantOffsets(const ScanVariant& variant, const std::uint8_t* bits,
                                          std::size_t bytes) {
  constexpr std::uint16_t kUntouched = 0xBEEF;
  std::vector<std::uint16_t> buffer(bytes * 8 + kOffsetSlack + 8, kUntouched);
  const std::size_t count = variant.set_bit_offsets(bits, bytes, buffer.data());
  EXPECT_LE(count, bytes * 8) << variant.name;
  for (std::size_t i = std::min(count, bytes * 8) + kOffsetSlack; i < buffer.size(); ++i) {
    EXPECT_EQ(buffer[i], kUntouched) << variant.name << " wrote slot " << i << " of " << count;
  }
  buffer.resize(std::min(count, bytes * 8));
  return buffer;
}

// Every length from none to a whole scan, so the scan ends anywhere in a
// word, and every pattern; the bytes behind the length must not count.
TEST(BitScan, EveryVariantAgreesWithAPlainLoopForEveryLength) {
  const std::vector<ScanVariant> variants = RunnableVariants();
  for (const std::vector<std::uint8_t>& pattern : Patterns()) {
    std::vector<std::uint8_t> bits = pattern;
    bits.resize(kScanBytes + 8, 0xFF);
    for (std::size_t bytes = 0; bytes <= kScanBytes; ++bytes) {
      const std::vector<std::uint16_t> expected = ReferenceOffsets(bits.data(), bytes);
      for (const ScanVariant& variant : variants) {
        EXPECT_EQ(VariantOffsets(variant, bits.data(), bytes), expected)
            << variant.name << ", " << bytes << " bytes, first byte " << int{pattern[0]};
      }
    }
  }
}

// A lone bit anywhere: its place in the word decides its byte, and its
// place in the byte its residue, whatever the machine's byte order.
TEST(BitScan, EveryVariantFindsALoneBitAnywhere) {
  for (const ScanVariant& variant : RunnableVariants()) {
    for (std::size_t bit = 0; bit < kScanBytes * 8; ++bit) {
      std::vector<std::uint8_t> bits(kScanBytes, 0);
      bits[bit / 8] = static_cast<std::uint8_t>(1u << (bit % 8));
      const std::vector<std::uint16_t> expected = {
          static_cast<std::uint16_t>(bit / 8 * 30 + kWheelResidues[bit % 8])};
      EXPECT_EQ(VariantOffsets(variant, bits.data(), kScanBytes), expected)
          << variant.name << ", bit " << bit;
    }
  }
}

TEST(BitScan, TheBestVariantThatRunsHereIsChosen) {
  const std::vector<ScanVariant> variants = RunnableVariants();
  ASSERT_FALSE(variants.empty());
  EXPECT_STREQ(ChosenVariant().name, variants.back().name);
}

// Reads eight bytes the way a machine of byte order `kOrder` does, so the
// assembly of either order runs on any machine.
template <std::endian kOrder>
struct FakeLoad {
  static std::uint64_t Word(const std::uint8_t* bytes) {
    std::uint64_t word = 0;
    for (int i = 0; i < 8; ++i) {
      word |= std::uint64_t{bytes[kOrder == std::endian::little ? i : 7 - i]} << (8 * i);
    }
    return word;
  }
};

// A word is assembled with its first byte lowest on a machine of either
// byte order, from a whole word and from a short tail.
TEST(BitScan, AWordIsAssembledFirstByteLowestInEitherByteOrder) {
  using std::endian;
  const struct {
    const char* machine;
    std::uint64_t (*load)(const std::uint8_t*, std::size_t);
  } kLoads[] = {
      {"this one", &portable::LoadLittleEndian<>},
      {"little-endian", &portable::LoadLittleEndian<endian::little, FakeLoad<endian::little>>},
      {"big-endian", &portable::LoadLittleEndian<endian::big, FakeLoad<endian::big>>},
  };
  const std::uint8_t bytes[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  constexpr std::uint64_t kWord = 0xEFCDAB8967452301;
  for (const auto& load : kLoads) {
    for (std::size_t count = 0; count <= 8; ++count) {
      const std::uint64_t low =
          count == 8 ? kWord : kWord & ((std::uint64_t{1} << (8 * count)) - 1);
      EXPECT_EQ(load.load(bytes, count), low) << load.machine << ", " << count << " bytes";
    }
  }
}

}  // namespace
}  // namespace kx::scan
