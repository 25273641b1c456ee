// Micro-benchmarks of the sieve fill, of the listing formatter, and of the
// two together as a quiet run into a file or pipe does them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "ListingPipeline.h"
#include "Misc_Utilities.h"
#include "Sieve.h"
#include "main.h"

namespace {

// Takes the listing as a redirected standard output would and drops it,
// keeping only its length, so the formatter alone is measured.
class DiscardChannel final : public kx::OutputChannel {
 public:
  void Write(std::string_view bytes) override { written += bytes.size(); }
  void Flush() override {}
  void Drain() override {}
  bool IsConsole() const override { return false; }
  bool IsUsable() const override { return true; }
  std::size_t written = 0;
};

void BM_RunSieve(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  for (auto _ : state) {
    // A fresh array each time: its first touch is part of every real run.
    kx::TSieveResultArray sieve;
    benchmark::DoNotOptimize(kx::RunSieve(n, sieve));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RunSieve)->Arg(1000)->Arg(10000000)->Arg(268435456)->Unit(benchmark::kMillisecond);

// The same sieve into an array that is already there: the sieve's own work
// without the first touch of its memory.
void BM_RunSieveAgain(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  kx::TSieveResultArray sieve;
  kx::RunSieve(n, sieve);
  for (auto _ : state) {
    benchmark::DoNotOptimize(kx::RunSieve(n, sieve));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RunSieveAgain)
    ->Arg(1000)
    ->Arg(10000000)
    ->Arg(268435456)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One sieve per limit, kept for every benchmark that lists it.
const kx::TSieveResultArray& SieveFor(std::int32_t n, std::int32_t& count) {
  static std::map<std::int32_t, std::pair<std::unique_ptr<kx::TSieveResultArray>, std::int32_t>>
      sieves;
  auto& entry = sieves[n];
  if (!entry.first) {
    entry.first = std::make_unique<kx::TSieveResultArray>();
    entry.second = kx::RunSieve(n, *entry.first);
  }
  count = entry.second;
  return *entry.first;
}

void BM_WriteListing(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  std::int32_t count = 0;
  const kx::TSieveResultArray& sieve = SieveFor(n, count);
  const std::int32_t largest = kx::LargestMarked(sieve, n);
  std::size_t bytes = 0;
  for (auto _ : state) {
    DiscardChannel out;
    kx::WriteListing(out, sieve, n, count, largest);
    bytes = out.written;
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
  state.counters["primes"] = count;
}
BENCHMARK(BM_WriteListing)->Arg(1000)->Arg(10000000)->Arg(268435456)->Unit(benchmark::kMillisecond);

// The quiet redirected run's work: a fresh array, sieved while its listing
// is formed and handed over, on as many threads as kx would take. Compare
// with BM_RunSieve plus BM_WriteListing, the same work one after the other.
void BM_SievedListing(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  std::size_t bytes = 0;
  for (auto _ : state) {
    kx::TSieveResultArray sieve;
    kx::PrepareSieve(n, sieve);
    kx::SievedListing listing(sieve.Data(), sieve.Length(), sieve.BlockCounts().data());
    const std::size_t width = std::to_string(listing.Last()).size();
    DiscardChannel out;
    listing.Write(out, {width, static_cast<std::size_t>(kx::ConsoleWidth) / (width + 2)},
                  kx::SieveThreadsFor(sieve.Length(), kx::AvailableProcessors()));
    bytes = out.written;
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_SievedListing)
    ->Arg(1000)
    ->Arg(10000000)
    ->Arg(268435456)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
