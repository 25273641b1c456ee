// The flags decoded from the identification registers of real processors,
// the variant each gets in both tables (the bit scan's and the segment-wide
// passes'), a processor one flag short of each variant, the cap of a
// processor class, and the first-level data cache of real processors. Every
// case is a pure function of register values or flags, so each runs on any
// machine, x86 or not; only the last two tests read the processor the tests
// run on.
#include "ProcessorFeatures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#if __has_include(<unistd.h>)
#include <unistd.h>
#endif

#include "BitRuns.h"
#include "BitScan.h"

namespace kx::cpu {
namespace {

using namespace feature;

// The registers as each part answers them on bare metal under a system that
// saves every state it has (Linux), unless the name says otherwise. The
// bits read: leaf 1 ecx 23 (POPCNT) and 27 (OSXSAVE); leaf 7 ebx 5 (AVX2),
// 16 (AVX512F), 30 (AVX512BW), ecx 6 (AVX512_VBMI2), 14 (AVX512_VPOPCNTDQ);
// XCR0 bits 1, 2 (SSE, AVX) and 5 to 7 (opmask, ZMM0-15 upper halves,
// ZMM16-31). The others are the parts' own and read by no one here.
//                                         max leaf  leaf 1 ecx  leaf 7 ebx  leaf 7 ecx  XCR0
// Intel Core 2 Duo E6600 (Conroe): no POPCNT, no XSAVE.
constexpr CpuidRegisters kCore2{0x0A, 0x0000E3BD, 0x00000000, 0x00000000, 0x000};
// Intel Core i7-920 (Nehalem): POPCNT, no XSAVE.
constexpr CpuidRegisters kNehalem{0x0B, 0x0098E3BD, 0x00000000, 0x00000000, 0x000};
// Intel Core i7-2600K (Sandy Bridge): AVX and its state, no AVX2.
constexpr CpuidRegisters kSandyBridge{0x0D, 0x1FBAE3FF, 0x00000000, 0x00000000, 0x007};
// Intel Core i7-4770 (Haswell): AVX2.
constexpr CpuidRegisters kHaswell{0x0D, 0x7FFAFBBF, 0x000027AB, 0x00000000, 0x007};
// Intel Xeon Gold 6148 (Skylake-SP; Cascade Lake adds only VNNI):
// AVX-512F and BW, neither VBMI2 nor VPOPCNTDQ.
constexpr CpuidRegisters kSkylakeSp{0x16, 0x7FFEFBFF, 0xD39FFFFB, 0x00000018, 0x2E7};
// Intel Xeon Platinum 8380 (Ice Lake-SP): AVX-512 with VBMI2 and VPOPCNTDQ.
constexpr CpuidRegisters kIceLakeSp{0x1B, 0x7FFEFBFF, 0xF3BFB7EF, 0x40417F5E, 0x2E7};
// AMD EPYC 7742 (Zen 2): AVX2, no AVX-512.
constexpr CpuidRegisters kZen2{0x10, 0x7ED8320B, 0x219C91A9, 0x00400004, 0x007};
// AMD EPYC (Zen 3) under a hypervisor, the machine kx is developed on.
constexpr CpuidRegisters kZen3{0x10, 0xFFFA3203, 0x219C07AB, 0x0040069C, 0x207};
// AMD EPYC 9654 (Zen 4): AVX-512 with VBMI2 and VPOPCNTDQ.
constexpr CpuidRegisters kZen4{0x10, 0x7EF8320B, 0xF1BF97A9, 0x00415FDE, 0x2E7};

// The Ice Lake-SP under a system that knows AVX but not AVX-512 (Windows 7
// SP1, a Linux before 3.15): XCR0 saves no opmask or ZMM state.
constexpr CpuidRegisters kIceLakeSpSavingNoZmm{0x1B, 0x7FFEFBFF, 0xF3BFB7EF, 0x40417F5E, 0x007};
// The Haswell under a system that has not turned XSAVE on (OSXSAVE clear:
// Windows 7 before SP1, Linux booted with noxsave). XCR0 cannot be read
// there; whatever value reaches the decoding must not count.
constexpr CpuidRegisters kHaswellWithoutOsxsave{0x0D, 0x77FAFBBF, 0x000027AB, 0x00000000, 0x007};
// The Haswell with its firmware's "Limit CPUID Maxval" set: leaf 0 reports
// 2, and leaf 7 answers with leaf 2's registers (cache descriptors, whose
// ebx has bit 5 set), which must not pass for AVX2.
constexpr CpuidRegisters kHaswellLimitedToLeaf2{0x02, 0x7FFAFBBF, 0x00F0B5FF, 0x00000000, 0x007};

// The name of the variant `name` names in this build's `table`: outside
// x86 the table holds only the portable variant, which every processor
// gets there.
template <typename Variant, std::size_t N>
std::string InThisBuild(const Variant (&table)[N], const char* name) {
  for (const Variant& variant : table) {
    if (std::strcmp(variant.name, name) == 0) {
      return name;
    }
  }
  return "portable";
}

std::string ScanVariantFor(FeatureSet have) {
  return ChooseVariant<scan::ScanVariant>(have, scan::kScanVariants).name;
}
std::string RunsVariantFor(FeatureSet have) {
  return ChooseVariant<runs::RunsVariant>(have, runs::kRunsVariants).name;
}

// Each real processor: the flags its registers grant, and the variant it
// gets in either table.
TEST(ProcessorFeatures, RealProcessorsGetTheVariantsTheyRun) {
  constexpr FeatureSet kAvx2Class = kPopcnt | kAvx2 | kSavesYmm;
  constexpr FeatureSet kAvx512Server = kAvx2Class | kAvx512F | kAvx512Bw | kSavesZmm;
  const struct {
    const char* processor;
    CpuidRegisters registers;
    FeatureSet have;
    const char* scan;
    const char* runs;
  } kProcessors[] = {
      {"Core 2", kCore2, 0, "portable", "portable"},
      {"Nehalem", kNehalem, kPopcnt, "portable", "popcnt"},
      {"Sandy Bridge", kSandyBridge, kPopcnt | kSavesYmm, "portable", "popcnt"},
      {"Haswell", kHaswell, kAvx2Class, "avx2", "avx2"},
      {"Skylake-SP", kSkylakeSp, kAvx512Server, "avx2", "avx2"},
      {"Ice Lake-SP", kIceLakeSp, kAll, "avx512", "avx512"},
      {"Zen 2", kZen2, kAvx2Class, "avx2", "avx2"},
      {"Zen 3", kZen3, kAvx2Class, "avx2", "avx2"},
      {"Zen 4", kZen4, kAll, "avx512", "avx512"},
      {"Ice Lake-SP saving no ZMM state", kIceLakeSpSavingNoZmm, kAll & ~kSavesZmm, "avx2", "avx2"},
      {"Haswell without OSXSAVE", kHaswellWithoutOsxsave, kPopcnt | kAvx2, "portable", "popcnt"},
      {"Haswell limited to leaf 2", kHaswellLimitedToLeaf2, kPopcnt | kSavesYmm, "portable",
       "popcnt"},
  };
  for (const auto& p : kProcessors) {
    const FeatureSet have = DecodeFeatures(p.registers);
    EXPECT_EQ(have, p.have) << p.processor;
    EXPECT_EQ(ScanVariantFor(have), InThisBuild(scan::kScanVariants, p.scan)) << p.processor;
    EXPECT_EQ(RunsVariantFor(have), InThisBuild(runs::kRunsVariants, p.runs)) << p.processor;
  }
}

// A processor one flag short of what a variant needs must never get it:
// the variant would end the run in an illegal instruction. Most of these
// sets no real part has, but a hypervisor can hand out any of them.
TEST(ProcessorFeatures, OneFlagShortOfAVariantGetsTheOneBelow) {
  constexpr FeatureSet kAvx2Class = kPopcnt | kAvx2 | kSavesYmm;
  const struct {
    const char* processor;
    FeatureSet have;
    const char* scan;
    const char* runs;
  } kCases[] = {
      {"nothing", 0, "portable", "portable"},
      {"popcnt only", kPopcnt, "portable", "popcnt"},
      {"the AVX2 class", kAvx2Class, "avx2", "avx2"},
      {"the AVX2 class but popcnt", kAvx2Class & ~kPopcnt, "portable", "portable"},
      {"the AVX2 class but AVX2", kAvx2Class & ~kAvx2, "portable", "popcnt"},
      {"the AVX2 class but the YMM state", kAvx2Class & ~kSavesYmm, "portable", "popcnt"},
      {"everything", kAll, "avx512", "avx512"},
      {"everything but popcnt", kAll & ~kPopcnt, "portable", "portable"},
      {"everything but AVX2", kAll & ~kAvx2, "portable", "popcnt"},
      {"everything but AVX512F", kAll & ~kAvx512F, "avx2", "avx2"},
      {"everything but AVX512BW", kAll & ~kAvx512Bw, "avx2", "avx2"},
      {"everything but VBMI2", kAll & ~kAvx512Vbmi2, "avx2", "avx512"},
      {"everything but VPOPCNTDQ", kAll & ~kAvx512Vpopcntdq, "avx512", "avx2"},
      {"everything but the YMM state", kAll & ~kSavesYmm, "portable", "popcnt"},
      {"everything but the ZMM state", kAll & ~kSavesZmm, "avx2", "avx2"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ScanVariantFor(c.have), InThisBuild(scan::kScanVariants, c.scan)) << c.processor;
    EXPECT_EQ(RunsVariantFor(c.have), InThisBuild(runs::kRunsVariants, c.runs)) << c.processor;
  }
}

// XCR0 missing one state component a variant's registers need (a state no
// system can set, though a hypervisor can report it): the YMM state needs
// SSE and AVX, the ZMM state the opmask and both ZMM halves besides.
TEST(ProcessorFeatures, EachStateComponentOfXcr0Counts) {
  const struct {
    unsigned bit;
    FeatureSet saves;
  } kComponents[] = {
      {1, 0}, {2, 0}, {5, kSavesYmm}, {6, kSavesYmm}, {7, kSavesYmm},
  };
  for (const auto& c : kComponents) {
    CpuidRegisters registers = kIceLakeSp;
    registers.xcr0 &= ~(std::uint64_t{1} << c.bit);
    EXPECT_EQ(DecodeFeatures(registers) & (kSavesYmm | kSavesZmm), c.saves) << "bit " << c.bit;
  }
  EXPECT_EQ(DecodeFeatures(kIceLakeSp) & (kSavesYmm | kSavesZmm), kSavesYmm | kSavesZmm);
}

// A processor without cpuid (or one that reports no leaf past 0) grants
// nothing, whatever the other registers hold.
TEST(ProcessorFeatures, NoLeafOneGrantsNothing) {
  CpuidRegisters registers = kIceLakeSp;
  registers.max_leaf = 0;
  EXPECT_EQ(DecodeFeatures(registers), 0u);
}

// A class keeps the choice to what a processor of that class runs and
// never raises it above what the processor has; any other name, the empty
// one too, leaves the choice as it is.
TEST(ProcessorFeatures, AClassCapsTheChoiceAndNeverRaisesIt) {
  const struct {
    const char* processor;
    CpuidRegisters registers;
    std::string_view name;
    const char* scan;
    const char* runs;
  } kCases[] = {
      {"Zen 4", kZen4, "portable", "portable", "portable"},
      {"Zen 4", kZen4, "popcnt", "portable", "popcnt"},
      {"Zen 4", kZen4, "avx2", "avx2", "avx2"},
      {"Zen 4", kZen4, "avx512", "avx512", "avx512"},
      {"Zen 4", kZen4, "", "avx512", "avx512"},
      {"Zen 4", kZen4, "AVX2", "avx512", "avx512"},
      {"Zen 4", kZen4, "avx", "avx512", "avx512"},
      {"Zen 4", kZen4, "avx2 ", "avx512", "avx512"},
      {"Haswell", kHaswell, "avx512", "avx2", "avx2"},
      {"Haswell", kHaswell, "portable", "portable", "portable"},
      {"Skylake-SP", kSkylakeSp, "avx512", "avx2", "avx2"},
      {"Nehalem", kNehalem, "avx2", "portable", "popcnt"},
      {"Core 2", kCore2, "popcnt", "portable", "portable"},
  };
  for (const auto& c : kCases) {
    const FeatureSet have = DecodeFeatures(c.registers) & ClassCap(c.name);
    const std::string where = std::string(c.processor) + ", class \"" + std::string(c.name) + '"';
    EXPECT_EQ(ScanVariantFor(have), InThisBuild(scan::kScanVariants, c.scan)) << where;
    EXPECT_EQ(RunsVariantFor(have), InThisBuild(runs::kRunsVariants, c.runs)) << where;
  }
}

// The first-level data cache of real processors, as each reports it: leaf
// 4 (Intel), leaf 0x8000001D (AMD from Bulldozer on) or leaf 0x80000005
// (AMD's older form). The descriptions give type and level in eax, ways,
// partitions and line size in ebx, sets in ecx, each one less. The Zen 3's
// and the emulated Haswell's are read on the machines the tests run on; the
// others give each part's caches as its maker documents them.
//                       eax         ebx         ecx
// Intel Core 2 Duo E6600 (Conroe): 32 KiB, 8 ways of 64 sets of 64 bytes.
constexpr CacheRegisters kCore2Caches{0x0A,
                                      0x80000008,
                                      0x00000001,
                                      {{0x04000121, 0x01C0003F, 0x0000003F},   // L1 data
                                       {0x04000122, 0x01C0003F, 0x0000003F},   // L1 instructions
                                       {0x04004143, 0x03C0003F, 0x00000FFF}},  // L2, 4 MiB
                                      {},
                                      0x00000000};
// Intel Core i7-6700K (Skylake): 32 KiB.
constexpr CacheRegisters kSkylakeCaches{0x16,
                                        0x80000008,
                                        0x00000121,
                                        {{0x1C004121, 0x01C0003F, 0x0000003F},
                                         {0x1C004122, 0x01C0003F, 0x0000003F},
                                         {0x1C004143, 0x00C0003F, 0x000003FF},
                                         {0x1C03C163, 0x03C0003F, 0x00001FFF}},
                                        {},
                                        0x00000000};
// Intel Core i7-1065G7 (Ice Lake; Tiger Lake and the large cores of Alder
// Lake have the same): 48 KiB, 12 ways.
constexpr CacheRegisters kIceLakeCaches{0x1B,
                                        0x80000008,
                                        0x00000121,
                                        {{0x1C004121, 0x02C0003F, 0x0000003F},
                                         {0x1C004122, 0x01C0003F, 0x0000003F},
                                         {0x1C004143, 0x01C0003F, 0x000003FF},
                                         {0x1C03C163, 0x02C0003F, 0x00001FFF}},
                                        {},
                                        0x00000000};
// AMD Athlon 64 (K8): no leaf 4 or 0x8000001D; 64 KiB in leaf 0x80000005.
constexpr CacheRegisters kK8Caches{0x01, 0x80000018, 0x00000001, {}, {}, 0x40020140};
// AMD FX-8150 (Bulldozer): 16 KiB, 4 ways; TopologyExtensions.
constexpr CacheRegisters kBulldozerCaches{0x0D,
                                          0x8000001E,
                                          0x01C9BFFF,
                                          {},
                                          {{0x00000121, 0x00C0003F, 0x0000003F},
                                           {0x00000122, 0x01C0003F, 0x000001FF},
                                           {0x00004143, 0x03C0003F, 0x000007FF},
                                           {0x0001C163, 0x0BC0003F, 0x000007FF}},
                                          0x10040140};
// AMD EPYC (Zen 3) under a hypervisor, the machine kx is developed on: leaf
// 4 all zero, 32 KiB in both AMD leaves.
constexpr CacheRegisters kZen3Caches{0x10,
                                     0x80000022,
                                     0x004003F3,
                                     {},
                                     {{0x00000121, 0x01C0003F, 0x0000003F},
                                      {0x00000122, 0x01C0003F, 0x0000003F},
                                      {0x00000143, 0x01C0003F, 0x000003FF},
                                      {0x00004163, 0x03C0003F, 0x00007FFF}},
                                     0x20080140};
// AMD Ryzen 9 9950X (Zen 5): 48 KiB, 12 ways; the processor the 48 KiB
// segment was first tuned on had this cache.
constexpr CacheRegisters kZen5Caches{0x10,
                                     0x80000028,
                                     0x75C237FF,
                                     {},
                                     {{0x00004121, 0x02C0003F, 0x0000003F},
                                      {0x00004122, 0x01C0003F, 0x0000003F},
                                      {0x00004143, 0x01C0003F, 0x000007FF},
                                      {0x0003C163, 0x03C0003F, 0x00007FFF}},
                                     0x300C0140};
// qemu-x86_64 -cpu Haswell, as the tests' emulated lane runs kx: leaf 4 as
// the model has it, and past its highest extended leaf the answers of
// another leaf, which must not count, nor its AMD-style leaf 0x80000005.
constexpr CacheRegisters kHaswellUnderQemuCaches{
    0x0D,
    0x80000008,
    0x00000021,
    {{0x00000121, 0x01C0003F, 0x0000003F},
     {0x00000122, 0x01C0003F, 0x0000003F},
     {0x00000143, 0x03C0003F, 0x00000FFF},
     {0x00000163, 0x03C0003F, 0x00003FFF}},
    {{0x00000007, 0x00000340, 0x00000340}, {0x00000001, 0x00000340, 0x00000000}},
    0x40020140};

// The size each real processor reports, and where the registers say
// nothing: leaf 4 beyond the highest leaf (the Skylake with its firmware's
// "Limit CPUID Maxval" set), leaf 0x8000001D without TopologyExtensions (a
// hypervisor that hides it), and a processor with no cache leaf at all;
// and one whose first cache described is not the data cache.
TEST(ProcessorFeatures, FirstLevelDataCacheOfRealProcessors) {
  constexpr std::size_t kKiB = 1024;
  CacheRegisters skylake_limited = kSkylakeCaches;
  skylake_limited.max_leaf = 3;
  CacheRegisters zen3_without_topology = kZen3Caches;
  zen3_without_topology.extended1_ecx &= ~(1u << 22);
  zen3_without_topology.leaf80000005_ecx = 0x40020140;  // told apart from leaf 0x8000001D
  CacheRegisters instructions_first = kSkylakeCaches;
  std::swap(instructions_first.leaf4[0], instructions_first.leaf4[1]);
  instructions_first.leaf4[1].ebx = 0x02C0003F;  // the data cache 48 KiB
  const struct {
    const char* processor;
    CacheRegisters registers;
    std::size_t bytes;
  } kProcessors[] = {
      {"Core 2", kCore2Caches, 32 * kKiB},
      {"Skylake", kSkylakeCaches, 32 * kKiB},
      {"Ice Lake", kIceLakeCaches, 48 * kKiB},
      {"K8", kK8Caches, 64 * kKiB},
      {"Bulldozer", kBulldozerCaches, 16 * kKiB},
      {"Zen 3", kZen3Caches, 32 * kKiB},
      {"Zen 5", kZen5Caches, 48 * kKiB},
      {"Haswell under qemu", kHaswellUnderQemuCaches, 32 * kKiB},
      {"Skylake limited to leaf 3", skylake_limited, 0},
      {"Zen 3 without TopologyExtensions", zen3_without_topology, 64 * kKiB},
      {"instruction cache first", instructions_first, 48 * kKiB},
      {"no cache leaf", CacheRegisters{0x02, 0x80000004, 0, {}, {}, 0}, 0},
      {"no cpuid", CacheRegisters{}, 0},
  };
  for (const auto& p : kProcessors) {
    EXPECT_EQ(DecodeFirstLevelDataBytes(p.registers), p.bytes) << p.processor;
  }
}

// Puts the cap back as a run without KX_CPU has it.
struct CapRestored {
  CapRestored() = default;
  CapRestored(const CapRestored&) = delete;
  CapRestored& operator=(const CapRestored&) = delete;
  ~CapRestored() { CapFeatures(kAll); }
};

// The last entry of `table` the processor running the tests executes.
template <typename Variant, std::size_t N>
std::string BestThatRunsHere(const Variant (&table)[N]) {
  std::string best;
  for (const Variant& variant : table) {
    if (variant.runs_here()) {
      best = variant.name;
    }
  }
  return best;
}

// A cap set after both tables have chosen changes their choice at their
// next use, and lifting it gives back the best variant this processor runs.
TEST(ProcessorFeatures, ACapTakesEffectInBothTablesAfterTheyHaveChosen) {
  const CapRestored restored;
  static_cast<void>(scan::ChosenVariant());
  static_cast<void>(runs::ChosenVariant());
  CapFeatures(ClassCap("portable"));
  EXPECT_EQ(FeaturesInUse(), 0u);
  EXPECT_STREQ(scan::ChosenVariant().name, "portable");
  EXPECT_STREQ(runs::ChosenVariant().name, "portable");
  CapFeatures(ClassCap(""));
  EXPECT_EQ(FeaturesInUse(), DetectedFeatures());
  EXPECT_EQ(scan::ChosenVariant().name, BestThatRunsHere(scan::kScanVariants));
  EXPECT_EQ(runs::ChosenVariant().name, BestThatRunsHere(runs::kRunsVariants));
}

#if defined(KX_CPU_X86)
// The flags read from this processor against the compiler's own reading of
// it, which counts an extension only where the system saves its registers.
TEST(ProcessorFeatures, ThisProcessorIsReadAsTheCompilerReadsIt) {
  const FeatureSet have = DetectedFeatures();
  const struct {
    const char* name;
    FeatureSet needs;
    bool compiler;
  } kFlags[] = {
      {"popcnt", kPopcnt, __builtin_cpu_supports("popcnt") != 0},
      {"avx2", kAvx2 | kSavesYmm, __builtin_cpu_supports("avx2") != 0},
      {"avx512f", kAvx512F | kSavesYmm | kSavesZmm, __builtin_cpu_supports("avx512f") != 0},
      {"avx512bw", kAvx512Bw | kSavesYmm | kSavesZmm, __builtin_cpu_supports("avx512bw") != 0},
      {"avx512vbmi2", kAvx512Vbmi2 | kSavesYmm | kSavesZmm,
       __builtin_cpu_supports("avx512vbmi2") != 0},
      {"avx512vpopcntdq", kAvx512Vpopcntdq | kSavesYmm | kSavesZmm,
       __builtin_cpu_supports("avx512vpopcntdq") != 0},
  };
  for (const auto& flag : kFlags) {
    EXPECT_EQ(Covers(have, flag.needs), flag.compiler) << flag.name << ", flags " << have;
  }
}

#if defined(_SC_LEVEL1_DCACHE_SIZE)
// The first-level data cache read from this processor against the C
// library's reading of it, where the library has one.
TEST(ProcessorFeatures, ThisProcessorsCacheIsReadAsTheLibraryReadsIt) {
  const long library = sysconf(_SC_LEVEL1_DCACHE_SIZE);
  if (library <= 0) {
    GTEST_SKIP() << "the C library does not say";
  }
  EXPECT_EQ(DetectedFirstLevelDataBytes(), static_cast<std::size_t>(library));
}
#endif
#endif

}  // namespace
}  // namespace kx::cpu
