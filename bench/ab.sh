#!/usr/bin/env bash
# Measures a change: two builds of kx side by side, in interleaved rounds, on
# one processor, and prints for each micro-benchmark (bench/micro_bench.cpp)
# the median CPU time of each build and the median of the per-round ratios
# NEW/OLD; optionally the whole program too (the cases of bench/compare.sh,
# old against new) and primesieve's own sieving time as the mark to beat.
#
# Usage: bench/ab.sh OLD NEW [FILTER]
#   OLD, NEW  a build folder holding kx and bench/kx_micro_bench (e.g.
#             build/release), or a commit (HEAD~1, a branch, a hash), which is
#             checked out with `git worktree` into a scratch folder and built
#             there once (kept for the next run: build/ab/<hash>).
#   FILTER    a Google Benchmark filter (default: BM_CountPrimes).
# Environment:
#   ROUNDS    counted rounds (default 7; one more is run first and left out)
#   CPU       the processor everything runs on (default 0; empty: not pinned)
#   MIN_TIME  seconds each micro-benchmark runs per round (default 0.2)
#   WHOLE=1   also time the whole program: kx N [-q] into /dev/null, a file and
#             a pipe; LIMITS (default "1000 10000000 268435456"), OUTPUTS
#             (default "null file pipe"), QUIET (default "yes no"), RUNS (runs
#             of each per round, their times added; default 1: more for a
#             small N, whose run is shorter than the noise of starting one)
#   MICRO=0   leave the micro-benchmarks out (with WHOLE=1)
#   KX_CPU    the processor class both builds keep to (portable, popcnt, avx2,
#             avx512; see the README), passed on to kx and the benchmarks;
#             OLD_KX_CPU, NEW_KX_CPU set it for one side (a build that
#             predates KX_CPU ignores it), so one build can be measured
#             against itself kept to another class
#   PRIMESIEVE=N  also run `primesieve N -t1 --time` in every round and hold
#             BM_CountPrimes/N of both builds against it: the benchmark's wall
#             time against the Seconds primesieve reports (both wall clock, so
#             a busy machine swamps them), and its CPU time against
#             primesieve's less that of `primesieve 1` (its start-up)
#   OLD_CMAKE_ARGS, NEW_CMAKE_ARGS  extra configure arguments for a build made
#             from a commit (e.g. -DKX_SEGMENT_KIB=64); they name the build
#             folder too, so each set of arguments is built once
#   AB_DIR    where commits are built (default build/ab of this tree)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

if [ $# -lt 2 ]; then
  sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
  exit 2
fi
ab_dir=${AB_DIR:-$root/build/ab}

# A build folder as it is, or a commit built into a scratch tree.
resolve() {
  local what=$1 extra=$2
  if [ -d "$what" ] && [ -x "$what/kx" ]; then
    realpath "$what"
    return
  fi
  local hash
  if ! hash=$(git rev-parse --verify --quiet "$what^{commit}"); then
    echo "ab.sh: $what is neither a build folder with kx in it nor a commit" >&2
    exit 2
  fi
  local name=${hash:0:12}
  if [ -n "$extra" ]; then
    name="$name-$(printf '%s' "$extra" | tr -c 'A-Za-z0-9_=-' '_')"
  fi
  local src=$ab_dir/src-${hash:0:12} build=$ab_dir/$name
  if [ ! -x "$build/kx" ] || [ ! -x "$build/bench/kx_micro_bench" ]; then
    mkdir -p "$ab_dir"
    if [ ! -d "$src" ]; then
      git worktree add --quiet --detach "$src" "$hash" >&2
    fi
    echo "ab.sh: building $what ($name) in $build" >&2
    # shellcheck disable=SC2086 # the extra arguments are words on purpose
    cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKX_BUILD_TESTS=OFF \
      -DKX_WINE_TESTS=OFF -DKX_CROSS_TESTS=OFF $extra >"$build.log" 2>&1 &&
      cmake --build "$build" --target kx kx_micro_bench >>"$build.log" 2>&1 ||
      { echo "ab.sh: the build of $what failed; see $build.log" >&2; exit 1; }
  fi
  echo "$build"
}

old=$(resolve "$1" "${OLD_CMAKE_ARGS:-}")
new=$(resolve "$2" "${NEW_CMAKE_ARGS:-}")
for build in "$old" "$new"; do
  if [ "${MICRO:-1}" != 0 ] && [ ! -x "$build/bench/kx_micro_bench" ]; then
    echo "ab.sh: $build has no bench/kx_micro_bench (Google Benchmark missing?)" >&2
    exit 1
  fi
done

exec python3 "$root/bench/ab_run.py" "$old" "$new" "${3:-BM_CountPrimes}"
