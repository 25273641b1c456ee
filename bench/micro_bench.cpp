// Micro-benchmarks of the wheel sieve (counting only, and filling the byte
// array a console run lists from), of each variant of the bit scan and of
// each variant of the segment-wide passes, and of the listing of a file or a
// pipe, sieved, formed and handed over. They keep
// to the processor class KX_CPU names, as kx does, so one machine measures
// every class it can run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "BitRuns.h"
#include "BitScan.h"
#include "ListingPipeline.h"
#include "Misc_Utilities.h"
#include "Platform.h"
#include "Sieve.h"
#include "WheelSieve.h"
#include "main.h"

namespace {

// Takes the listing as a redirected standard output would and drops it,
// keeping only its length, so the work of kx alone is measured.
class DiscardChannel final : public kx::OutputChannel {
 public:
  void Write(std::string_view bytes) override { written += bytes.size(); }
  void Flush() override {}
  void Drain() override {}
  bool IsConsole() const override { return false; }
  bool Discards() const override { return true; }
  bool IsUsable() const override { return true; }
  std::size_t written = 0;
};

// The primes up to N counted on one thread, nothing listed or kept: the
// sieve alone, to hold against `primesieve N -t1` (which counts).
void BM_CountPrimes(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(kx::CountPrimes(n, 1));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CountPrimes)
    ->Arg(1000)
    ->Arg(10000000)
    ->Arg(268435456)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The byte array a console run lists from, filled on as many threads as kx
// takes: a fresh array each time, its first touch being part of every such
// run.
void BM_RunSieve(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  for (auto _ : state) {
    kx::TSieveResultArray sieve;
    benchmark::DoNotOptimize(kx::RunSieve(n, sieve));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RunSieve)
    ->Arg(1000)
    ->Arg(10000000)
    ->Arg(268435456)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The listing of a file or a pipe as kx writes it: sieved, formed and handed
// over; the second argument is the threads (kx takes two from 2^22 up on a
// machine with two processors).
void BM_SievedListing(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto threads = static_cast<int>(state.range(1));
  std::size_t bytes = 0;
  for (auto _ : state) {
    kx::SievedListing listing(n);
    const std::size_t width = std::to_string(listing.Last()).size();
    DiscardChannel out;
    listing.Write(out, {width, static_cast<std::size_t>(kx::ConsoleWidth) / (width + 2)}, threads);
    bytes = out.written;
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_SievedListing)
    ->Args({1000, 1})
    ->Args({10000000, 1})
    ->Args({10000000, 2})
    ->Args({268435456, 1})
    ->Args({268435456, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One variant of the bit scan over bits as dense as the sieve's around
// 2^27 (about one bit in seven), so a variant stays only where it wins.
void BM_SetBitOffsets(benchmark::State& state, const kx::scan::ScanVariant& variant) {
  if (!variant.runs_here()) {
    state.SkipWithError("not run on this processor");
    return;
  }
  std::vector<std::uint8_t> bits(std::size_t{1} << 16);
  std::mt19937 random(2026);
  for (auto& byte : bits) {
    std::uint8_t value = 0;
    for (int b = 0; b < 8; ++b) {
      value = static_cast<std::uint8_t>(value | ((random() % 7 == 0 ? 1u : 0u) << b));
    }
    byte = value;
  }
  std::vector<std::uint16_t> offsets(kx::scan::kScanBytes * 8 + kx::scan::kOffsetSlack);
  std::size_t found = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < bits.size(); i += kx::scan::kScanBytes) {
      found += variant.set_bit_offsets(bits.data() + i, kx::scan::kScanBytes, offsets.data());
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bits.size()));
}

// One benchmark per entry of the variant table.
const bool kScanBenchmarks = [] {
  for (const kx::scan::ScanVariant& variant : kx::scan::kScanVariants) {
    benchmark::RegisterBenchmark((std::string("BM_SetBitOffsets/") + variant.name).c_str(),
                                 BM_SetBitOffsets, variant);
  }
  return true;
}();

// A segment's bytes and the patterns it starts from, as the sieve has them:
// as many patterns as the default sieve ANDs (16, for the primes 7 to 163),
// each a period and a window long, of periods from about 2 KB to 47 KB.
struct SegmentInputs {
  static constexpr std::size_t kPatterns = 16;
  static constexpr std::size_t kWindow = 4096;
  SegmentInputs() : segment(kx::WheelSieve::DefaultBytesPerSegment()) {
    std::mt19937 random(2026);
    for (std::size_t k = 0; k < kPatterns; ++k) {
      periods.push_back(2021 + 3001 * k);
      // Mostly ones, as a pattern clears one bit in p.
      std::vector<std::uint8_t> bytes(periods.back() + kWindow);
      for (auto& byte : bytes) {
        byte = static_cast<std::uint8_t>(0xFF & ~(1u << (random() % 64)));
      }
      patterns.push_back(std::move(bytes));
    }
  }
  // The AND of the patterns into the segment numbered `s`, a window at a
  // time from where the segment falls in each pattern's period.
  void StartSegment(const kx::runs::RunsVariant& variant, std::size_t s) {
    const std::uint8_t* sources[kPatterns];
    for (std::size_t at = 0; at < segment.size(); at += kWindow) {
      for (std::size_t k = 0; k < kPatterns; ++k) {
        sources[k] = patterns[k].data() + (s * segment.size() + at) % periods[k];
      }
      variant.and_sources(segment.data() + at, sources, kPatterns,
                          std::min(kWindow, segment.size() - at));
    }
  }
  std::vector<std::uint8_t> segment;
  std::vector<std::vector<std::uint8_t>> patterns;
  std::vector<std::size_t> periods;
};

// One variant of the segment-wide passes over one segment at a time: the
// AND of the patterns it starts from, or the count of its bits.
void BM_AndSources(benchmark::State& state, const kx::runs::RunsVariant& variant) {
  if (!variant.runs_here()) {
    state.SkipWithError("not run on this processor");
    return;
  }
  SegmentInputs inputs;
  std::size_t s = 0;
  for (auto _ : state) {
    inputs.StartSegment(variant, s++);
    benchmark::DoNotOptimize(inputs.segment.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(inputs.segment.size()));
}

void BM_CountBits(benchmark::State& state, const kx::runs::RunsVariant& variant) {
  if (!variant.runs_here()) {
    state.SkipWithError("not run on this processor");
    return;
  }
  SegmentInputs inputs;
  inputs.StartSegment(variant, 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(variant.count_bits(inputs.segment.data(), inputs.segment.size()));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(inputs.segment.size()));
}

// One benchmark of each pass per entry of the variant table.
const bool kRunsBenchmarks = [] {
  for (const kx::runs::RunsVariant& variant : kx::runs::kRunsVariants) {
    benchmark::RegisterBenchmark((std::string("BM_AndSources/") + variant.name).c_str(),
                                 BM_AndSources, variant);
    benchmark::RegisterBenchmark((std::string("BM_CountBits/") + variant.name).c_str(),
                                 BM_CountBits, variant);
  }
  return true;
}();

}  // namespace

int main(int argc, char** argv) {
  const std::unique_ptr<kx::Platform> platform = kx::CreateSystemPlatform(argc, argv);
  kx::InstallPlatform(platform.get());
  kx::KeepToProcessorClass();
  const std::string processor_class = platform->ProcessorClass();
  benchmark::AddCustomContext(kx::kProcessorClassVariable,
                              processor_class.empty() ? "(not set)" : processor_class);
  benchmark::AddCustomContext(
      "kx variants", std::string("bit scan ") + kx::scan::ChosenVariant().name +
                         ", segment-wide passes " + kx::runs::ChosenVariant().name + ", segment " +
                         std::to_string(kx::WheelSieve::DefaultBytesPerSegment() >> 10) + " KiB");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  kx::InstallPlatform(nullptr);
  return 0;
}
