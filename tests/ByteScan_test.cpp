// The byte-scanning variants against a plain loop: every entry of the
// variant table that the running processor can execute (the portable one
// everywhere), and the choice among them.
#include "ByteScan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace kx::scan {
namespace {

// Entry patterns of 0 and 1, each long enough for several masks and offsets.
std::vector<std::vector<std::uint8_t>> Patterns() {
  constexpr std::size_t kSize = 64 * 20 + 7;
  std::vector<std::vector<std::uint8_t>> patterns;
  patterns.emplace_back(kSize, 0);
  patterns.emplace_back(kSize, 1);
  std::vector<std::uint8_t> alternating(kSize);
  std::vector<std::uint8_t> first_of_eight(kSize);
  std::vector<std::uint8_t> last_of_eight(kSize);
  for (std::size_t i = 0; i < kSize; ++i) {
    alternating[i] = static_cast<std::uint8_t>(i % 2);
    first_of_eight[i] = i % 8 == 0 ? 1 : 0;
    last_of_eight[i] = i % 8 == 7 ? 1 : 0;
  }
  patterns.push_back(alternating);
  patterns.push_back(first_of_eight);
  patterns.push_back(last_of_eight);
  std::mt19937 random(20261217);
  for (int i = 0; i < 4; ++i) {
    std::vector<std::uint8_t> noise(kSize);
    for (auto& entry : noise) {
      entry = static_cast<std::uint8_t>(random() % 2);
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

std::uint64_t ReferenceMask(const std::uint8_t* s) {
  std::uint64_t mask = 0;
  for (std::size_t i = 0; i < 64; ++i) {
    if (s[i] != 0) {
      mask |= std::uint64_t{1} << i;
    }
  }
  return mask;
}

TEST(ByteScan, EveryVariantMarksTheFirstEntryInTheLowestBit) {
  for (const ScanVariant& variant : RunnableVariants()) {
    // One marked entry at each position: its bit, and no other.
    for (std::size_t at = 0; at < 128; ++at) {
      std::vector<std::uint8_t> entries(128, 0);
      entries[at] = 1;
      std::uint64_t masks[2] = {};
      variant.marked_masks(entries.data(), 2, masks);
      EXPECT_EQ(masks[at / 64], std::uint64_t{1} << (at % 64)) << variant.name << " at " << at;
      EXPECT_EQ(masks[1 - at / 64], 0u) << variant.name << " at " << at;
    }
  }
}

TEST(ByteScan, EveryVariantAgreesWithAPlainLoopAtEveryOffset) {
  for (const ScanVariant& variant : RunnableVariants()) {
    for (const std::vector<std::uint8_t>& pattern : Patterns()) {
      for (const std::size_t offset : {0u, 1u, 3u, 8u, 15u}) {
        const std::size_t words = (pattern.size() - offset) / 64;
        std::vector<std::uint64_t> masks(words, 0xDEADBEEF);
        variant.marked_masks(pattern.data() + offset, words, masks.data());
        for (std::size_t w = 0; w < words; ++w) {
          ASSERT_EQ(masks[w], ReferenceMask(pattern.data() + offset + 64 * w))
              << variant.name << " offset " << offset << " word " << w;
        }
        for (const std::size_t size :
             {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{63}, std::size_t{64},
              std::size_t{65}, std::size_t{1000}, pattern.size() - offset}) {
          std::size_t expected = 0;
          for (std::size_t i = 0; i < size; ++i) {
            expected += pattern[offset + i];
          }
          ASSERT_EQ(variant.count_ones(pattern.data() + offset, size), expected)
              << variant.name << " offset " << offset << " size " << size;
        }
      }
    }
  }
}

// Long runs of ones fill the byte lanes of the portable sum; they must be
// folded before they overflow.
TEST(ByteScan, CountsLongRunsWithoutOverflow) {
  const std::vector<std::uint8_t> ones(300000, 1);
  for (const ScanVariant& variant : RunnableVariants()) {
    for (const std::size_t size :
         {std::size_t{2040}, std::size_t{2048}, std::size_t{4096 + 3}, ones.size()}) {
      EXPECT_EQ(variant.count_ones(ones.data(), size), size) << variant.name << " " << size;
    }
  }
}

TEST(ByteScan, TheBestVariantThatRunsHereIsChosen) {
  const std::vector<ScanVariant> runnable = RunnableVariants();
  ASSERT_FALSE(runnable.empty());
  EXPECT_STREQ(kScanVariants[0].name, "portable");
  EXPECT_STREQ(ChosenVariant().name, runnable.back().name);

  const std::vector<std::vector<std::uint8_t>> patterns = Patterns();
  const std::vector<std::uint8_t>& noise = patterns.back();
  std::uint64_t chosen[4];
  std::uint64_t portable_masks[4];
  MarkedMasks(noise.data(), 4, chosen);
  portable::MarkedMasks(noise.data(), 4, portable_masks);
  for (int w = 0; w < 4; ++w) {
    EXPECT_EQ(chosen[w], portable_masks[w]) << w;
  }
  EXPECT_EQ(CountOnes(noise.data(), noise.size()), portable::CountOnes(noise.data(), noise.size()));
}

}  // namespace
}  // namespace kx::scan
