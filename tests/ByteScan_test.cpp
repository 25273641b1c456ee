// The byte-scanning variants against a plain loop: every entry of the
// variant table that the running processor can execute (the portable one
// everywhere), and the choice among them.
#include "ByteScan.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// The indexes of the marked entries, as a plain loop finds them.
std::vector<std::uint16_t> ReferenceOffsets(const std::uint8_t* s, std::size_t length) {
  std::vector<std::uint16_t> offsets;
  for (std::size_t i = 0; i < length; ++i) {
    if (s[i] != 0) {
      offsets.push_back(static_cast<std::uint16_t>(i));
    }
  }
  return offsets;
}

// The offsets `variant` finds in s[0..length); fails when it writes past
// the slack it may use.
std::vector<std::uint16_t> VariantOffsets(const ScanVariant& variant, const std::uint8_t* s,
                                          std::size_t length) {
  constexpr std::uint16_t kUntouched = 0xBEEF;
  std::vector<std::uint16_t> buffer(length + kOffsetSlack + 8, kUntouched);
  const std::size_t count = variant.marked_offsets(s, length, buffer.data());
  EXPECT_LE(count, length) << variant.name;
  for (std::size_t i = std::min(count, length) + kOffsetSlack; i < buffer.size(); ++i) {
    EXPECT_EQ(buffer[i], kUntouched) << variant.name << " wrote slot " << i << " of " << count;
  }
  buffer.resize(std::min(count, length));
  return buffer;
}

TEST(ByteScan, EveryVariantFindsALoneMarkedEntryAnywhere) {
  for (const ScanVariant& variant : RunnableVariants()) {
    for (std::size_t at = 0; at < 130; ++at) {
      std::vector<std::uint8_t> entries(130, 0);
      entries[at] = 1;
      EXPECT_EQ(VariantOffsets(variant, entries.data(), entries.size()),
                std::vector<std::uint16_t>{static_cast<std::uint16_t>(at)})
          << variant.name << " at " << at;
    }
  }
}

TEST(ByteScan, EveryVariantAgreesWithAPlainLoopAtEveryOffset) {
  for (const ScanVariant& variant : RunnableVariants()) {
    for (const std::vector<std::uint8_t>& pattern : Patterns()) {
      for (const std::size_t offset : {0u, 1u, 3u, 8u, 15u}) {
        for (const std::size_t size :
             {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{63}, std::size_t{64},
              std::size_t{65}, std::size_t{1000}, pattern.size() - offset}) {
          const std::uint8_t* s = pattern.data() + offset;
          ASSERT_EQ(VariantOffsets(variant, s, size), ReferenceOffsets(s, size))
              << variant.name << " offset " << offset << " size " << size;
          std::size_t expected = 0;
          for (std::size_t i = 0; i < size; ++i) {
            expected += s[i];
          }
          ASSERT_EQ(variant.count_ones(s, size), expected)
              << variant.name << " offset " << offset << " size " << size;
        }
      }
    }
  }
}

// The longest run: every entry marked, the last index 65535.
TEST(ByteScan, TheLongestRunOfMarkedEntriesFitsItsIndexes) {
  const std::vector<std::uint8_t> ones(kMaxOffsetRun, 1);
  for (const ScanVariant& variant : RunnableVariants()) {
    EXPECT_EQ(VariantOffsets(variant, ones.data(), ones.size()),
              ReferenceOffsets(ones.data(), ones.size()))
        << variant.name;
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
  std::vector<std::uint16_t> chosen(noise.size() + kOffsetSlack);
  chosen.resize(MarkedOffsets(noise.data(), noise.size(), chosen.data()));
  EXPECT_EQ(chosen, ReferenceOffsets(noise.data(), noise.size()));
  EXPECT_EQ(CountOnes(noise.data(), noise.size()), portable::CountOnes(noise.data(), noise.size()));
}

}  // namespace
}  // namespace kx::scan
