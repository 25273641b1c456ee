// The two passes of sieving a segment that go over every byte of it: the AND
// of the presieved patterns it starts from, and the count of its 1 bits at
// the end, from one table of variants: the best one the flags in use
// (cpu::FeaturesInUse) run is chosen at the first call. A variant is one file
// (BitRuns_<variant>.h, defining `kVariant`) plus one entry in kRunsVariants;
// the tests walk the same table, so every variant is checked against plain
// loops on any machine that runs it.
#pragma once

#include "BitRuns_portable.h"
#include "ProcessorFeatures.h"
#include "RunsVariant.h"

// Each variant's header is included only where its compiler can build it
// (KX_CPU_X86 comes from ProcessorFeatures.h); its functions are compiled for
// its instructions by a target attribute, so the rest of the build needs no
// flag.
#if defined(KX_CPU_X86)
#include "BitRuns_avx2.h"
#include "BitRuns_avx512.h"
#include "BitRuns_popcnt.h"
#endif

namespace kx::runs {

// Every variant this build carries, from the portable one up to the best;
// the last one the processor runs is chosen.
inline constexpr RunsVariant kRunsVariants[] = {
    portable::kVariant,
#if defined(KX_CPU_X86)
    popcnt::kVariant,
    avx2::kVariant,
    avx512::kVariant,
#endif
};

// The variant in use: the last entry of kRunsVariants that the flags in use
// run.
inline const RunsVariant& ChosenVariant() {
  static constinit cpu::VariantChoice<RunsVariant> choice(kRunsVariants);
  return choice.Get();
}

}  // namespace kx::runs
