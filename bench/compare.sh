#!/usr/bin/env bash
# Times kx against primesieve and BSD primes on the same limits and the same
# kind of output (/dev/null, a pipe, a file), and against two marks of the
# bytes themselves: cat copying kx's own output there, and the floor, the
# same bytes written there from memory as kx writes them (bench/write_floor.cpp:
# the file emptied as a shell's `>` does, the pipe widened to 1 MiB, 256 KiB a
# write; it times itself, after it has read the bytes); and prints the median
# of each and kx's ratios. The README's Benchmarks section explains the method
# and the figures.
#
# Usage: bench/compare.sh [KX_BINARY]   (default: build/release/kx; the floor
# program is kx_write_floor in the bench folder of the same build, built
# there when it is missing)
# Environment: ROUNDS (default 11), KX_BENCH_DIR (where the file cases write;
# default a fresh directory under /tmp, removed afterwards), LIMITS (default
# "1000 10000000 268435456"), TASKSET (e.g. "taskset -c 0" to run every command
# on one processor), PAUSE (seconds before each command from PAUSE_FROM up,
# so each meets memory the system has taken back, as a user's first run
# does; default 0: back to back), PAUSE_FROM (default 16777216).
#
# Installs nothing: hyperfine, primesieve, BSD primes (Debian package bsdgames,
# /usr/games/primes) and python3 must be present.
set -euo pipefail
cd "$(dirname "$0")/.."
here=$PWD/bench

kx=$(realpath "${1:-build/release/kx}")
floor=$(dirname "$kx")/bench/kx_write_floor
# The run command builds kx alone: the floor program is built beside it.
if [ ! -x "$floor" ] && [ -f "$(dirname "$kx")/CMakeCache.txt" ]; then
  cmake --build "$(dirname "$kx")" --target kx_write_floor >/dev/null
fi
rounds=${ROUNDS:-11}
limits=${LIMITS:-"1000 10000000 268435456"}
pin=${TASKSET:-}
pause=${PAUSE:-0}
pause_from=${PAUSE_FROM:-16777216}
bsd_primes=/usr/games/primes

missing=()
command -v hyperfine >/dev/null || missing+=("hyperfine (Debian package hyperfine)")
command -v primesieve >/dev/null || missing+=("primesieve (Debian package primesieve)")
[ -x "$bsd_primes" ] || missing+=("$bsd_primes (Debian package bsdgames)")
command -v python3 >/dev/null || missing+=("python3")
[ -x "$kx" ] || missing+=("$kx (build it: cmake --workflow --preset run)")
[ -x "$floor" ] || missing+=("$floor (build it: cmake --build build/release --target kx_write_floor)")
if [ "${#missing[@]}" -gt 0 ]; then
  printf 'missing: %s\n' "${missing[@]}" >&2
  exit 2
fi

if [ -n "${KX_BENCH_DIR:-}" ]; then
  work=$KX_BENCH_DIR
  mkdir -p "$work"
else
  work=$(mktemp -d /tmp/kx-bench.XXXXXX)
  trap 'rm -rf "$work"' EXIT
fi
listing="$work/listing.out"

# One case: the commands, `rounds` + 1 interleaved rounds, the medians.
run_case() {
  local n=$1 target=$2
  # The bytes' own marks: kx's own output, copied by cat to the same place,
  # and written there from memory (the floor reports its own time, one line
  # a run, into $times; hyperfine's time of it is not used).
  local times="$work/floor-$n-${target//\//}.times"
  rm -f "$times"
  local names=("kx" "primesieve" "BSD primes" "cat" "floor")
  local commands=("$kx $n -q" "primesieve $n -p" "$bsd_primes 2 $n" "cat $work/kx-$n.out"
    "$floor $work/kx-$n.out $times")
  local -a options
  if [ "$target" = "/dev/null" ]; then
    # No shell: its start-up would swamp the small limits.
    options=(-N --output=null)
  elif [ "$target" = "pipe" ]; then
    # hyperfine reads standard output through a pipe.
    options=(-N --output=pipe)
  else
    # The shell does the redirection; hyperfine subtracts its start-up. The
    # floor opens and empties the file itself, inside its timed part.
    for i in 0 1 2 3; do
      commands[$i]="${commands[$i]} > $listing"
    done
    commands[4]="${commands[4]} $listing"
    options=()
  fi
  if [ -n "$pin" ]; then
    for i in "${!commands[@]}"; do
      commands[$i]="$pin ${commands[$i]}"
    done
  fi
  local count=${#commands[@]}
  for ((round = 0; round <= rounds; round++)); do
    local -a args=()
    for ((i = 0; i < count; i++)); do
      local c=$(((i + round) % count))
      if [ "$n" -ge "$pause_from" ] && [ "$pause" != 0 ]; then
        args+=(--prepare "sleep $pause")
      fi
      args+=(-n "${names[$c]}" "${commands[$c]}")
    done
    hyperfine "${options[@]}" --runs 1 --style none --export-json "$work/round-$n-$round.json" \
      "${args[@]}" >/dev/null 2>&1
  done
  python3 "$here/compare_summary.py" "$n" "$target" "$rounds" "$work" "$times"
}

echo "kx: $kx; $rounds rounds per case, medians in ms${pin:+; pinned: $pin}"
echo "(wall-clock medians and ratios; cpu/psieve: ratio of median user+system time;"
echo " cat: cat copying kx's output there; floor: the same bytes written from memory, its own"
echo " clock, none for /dev/null)"
if [ "$pause" != 0 ]; then
  echo "(from N = $pause_from each command runs after a pause of ${pause} s)"
fi
header=(N output kx primesieve "BSD primes" cat floor kx/psieve kx/BSD kx/cat kx/floor
  "cpu/psieve")
format='%10s %-10s %9s %11s %11s %9s %9s %10s %10s %9s %9s %11s'
# shellcheck disable=SC2059 # the format is built above
printf "$format\n" "${header[@]}"
for n in $limits; do
  "$kx" "$n" -q >"$work/kx-$n.out"
  for target in /dev/null pipe file; do
    run_case "$n" "$target"
  done
done
