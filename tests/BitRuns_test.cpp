// The variants of the segment-wide passes against plain loops: every entry
// of the variant table that the running processor can execute (the portable
// one everywhere), at lengths around their word and vector widths, from
// addresses of every alignment.
#include "BitRuns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace kx::runs {
namespace {

std::vector<RunsVariant> RunnableVariants() {
  std::vector<RunsVariant> runnable;
  for (const RunsVariant& variant : kRunsVariants) {
    if (variant.runs_here()) {
      runnable.push_back(variant);
    } else {
      std::cout << "not run on this processor: " << variant.name << "\n";
    }
  }
  return runnable;
}

std::vector<std::uint8_t> Noise(std::size_t n, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> bytes(n);
  for (auto& byte : bytes) {
    byte = static_cast<std::uint8_t>(random());
  }
  return bytes;
}

// Lengths around a word (8), a YMM (32) and a ZMM register (64), a
// counting run of 31 words or of 31 YMM registers, and a pattern window.
constexpr std::size_t kLengths[] = {1,  7,   8,   9,   31,  32,  33,   63,   64,   65,  96,
                                    97, 127, 248, 249, 992, 993, 1000, 4095, 4096, 4097};

TEST(BitRuns, AndSourcesMatchesAPlainLoopAndWritesNoFurther) {
  for (const RunsVariant& variant : RunnableVariants()) {
    for (const std::size_t count : {1u, 2u, 3u, 9u}) {
      for (const std::size_t n : kLengths) {
        const std::size_t shift = n % 5;  // sources and output off their alignment
        std::vector<std::vector<std::uint8_t>> inputs;
        std::vector<const std::uint8_t*> sources;
        for (std::size_t k = 0; k < count; ++k) {
          inputs.push_back(Noise(n + shift, static_cast<std::uint32_t>(1000 * count + k)));
        }
        for (std::size_t k = 0; k < count; ++k) {
          sources.push_back(inputs[k].data() + shift);
        }
        std::vector<std::uint8_t> out(n + shift + 64, 0xA5);
        variant.and_sources(out.data() + shift, sources.data(), count, n);
        const std::string where = std::string(variant.name) + ", " + std::to_string(count) +
                                  " sources, " + std::to_string(n) + " bytes";
        for (std::size_t i = 0; i < n; ++i) {
          std::uint8_t expected = 0xFF;
          for (const std::uint8_t* source : sources) {
            expected = static_cast<std::uint8_t>(expected & source[i]);
          }
          ASSERT_EQ(out[shift + i], expected) << where << ", byte " << i;
        }
        for (std::size_t i = 0; i < out.size(); ++i) {
          if (i < shift || i >= shift + n) {
            ASSERT_EQ(out[i], 0xA5) << where << ": wrote byte " << i << " outside the run";
          }
        }
      }
    }
  }
}

// Noise, and runs of ones as long as counting lanes can hold before they
// must be summed: a lane that overflows loses whole multiples of 256.
TEST(BitRuns, CountBitsMatchesAPlainCount) {
  for (const RunsVariant& variant : RunnableVariants()) {
    for (const std::size_t n : kLengths) {
      for (const bool ones : {false, true}) {
        for (std::size_t shift = 0; shift < 8; shift += 3) {
          std::vector<std::uint8_t> bytes = Noise(n + shift, static_cast<std::uint32_t>(n));
          if (ones) {
            std::fill(bytes.begin(), bytes.end(), 0xFF);
          }
          std::size_t expected = 0;
          for (std::size_t i = shift; i < n + shift; ++i) {
            for (unsigned b = 0; b < 8; ++b) {
              expected += (bytes[i] >> b) & 1u;
            }
          }
          EXPECT_EQ(variant.count_bits(bytes.data() + shift, n), expected)
              << variant.name << ", " << n << " bytes" << (ones ? " of ones" : "") << " from +"
              << shift;
        }
      }
    }
  }
}

// The chosen variant is the last one of the table the processor runs.
TEST(BitRuns, ChoosesTheLastVariantThatRunsHere) {
  const std::vector<RunsVariant> runnable = RunnableVariants();
  ASSERT_FALSE(runnable.empty());
  EXPECT_STREQ(ChosenVariant().name, runnable.back().name);
}

}  // namespace
}  // namespace kx::runs
