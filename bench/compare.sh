#!/usr/bin/env bash
# Times kx against its peers, primesieve and BSD primes, on the same limits and
# the same kind of output, and prints the median of each and kx's ratio to
# each peer.
#
# The commands of one case run interleaved: every round runs each of them once
# (hyperfine --runs 1), so a burst of load on a shared machine hits all of them
# alike instead of one command's whole series. The order turns by one command
# each round, because the first command of a hyperfine call pays a little more
# (about 0.2 ms here, which matters at N = 1000). The first round is a warm-up
# and is not counted.
#
# Fresh memory: on a virtual machine that hands freed memory back to its host
# (free page reporting), a program's first touch of memory costs far more when
# that memory was handed back, which happens about 2 s after it is freed. Run
# back to back, kx at 2^28 sometimes gets memory that the command before it
# has just freed and sometimes memory the host took back. With PAUSE=S every
# command at limits from PAUSE_FROM up runs after a pause of S seconds, so
# every run starts as a run after a pause does; beside kx then runs
# kx_first_touch (bench/first_touch.cpp), which only takes and writes the
# N + 1 bytes of kx's sieve array the way kx does and then writes as many
# bytes as kx's listing: the "touch" columns are the part of a run that
# belongs to the memory and the output, a floor no run of kx can go under.
# (Back to back it is left out: the memory it frees would help whatever runs
# after it.)
#
# Usage: bench/compare.sh [KX_BINARY]   (default: build/release/kx)
# Environment: ROUNDS (default 11), KX_BENCH_DIR (where the file cases write;
# default a fresh directory under /tmp, removed afterwards), LIMITS (default
# "1000 10000000 268435456"), TASKSET (e.g. "taskset -c 0" to run every command
# on one processor), PAUSE (seconds; default 0: back to back), PAUSE_FROM
# (default 16777216), FIRST_TOUCH (default: kx_first_touch beside the binary's
# bench/ directory; with a pause, the touch columns are left out when it is
# missing).
#
# Installs nothing: hyperfine, primesieve, BSD primes (Debian package bsdgames,
# /usr/games/primes) and python3 must be present.
set -euo pipefail
cd "$(dirname "$0")/.."

kx=$(realpath "${1:-build/release/kx}")
rounds=${ROUNDS:-11}
limits=${LIMITS:-"1000 10000000 268435456"}
pin=${TASKSET:-}
pause=${PAUSE:-0}
pause_from=${PAUSE_FROM:-16777216}
first_touch=${FIRST_TOUCH:-$(dirname "$kx")/bench/kx_first_touch}
bsd_primes=/usr/games/primes

missing=()
command -v hyperfine >/dev/null || missing+=("hyperfine (Debian package hyperfine)")
command -v primesieve >/dev/null || missing+=("primesieve (Debian package primesieve)")
[ -x "$bsd_primes" ] || missing+=("$bsd_primes (Debian package bsdgames)")
command -v python3 >/dev/null || missing+=("python3")
[ -x "$kx" ] || missing+=("$kx (build it: cmake --workflow --preset run)")
if [ "${#missing[@]}" -gt 0 ]; then
  printf 'missing: %s\n' "${missing[@]}" >&2
  exit 2
fi
if [ "$pause" = 0 ]; then
  first_touch=
elif [ ! -x "$first_touch" ]; then
  echo "note: $first_touch is missing; the touch columns are left out" >&2
  first_touch=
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
  local names=("kx" "primesieve" "BSD primes")
  local commands=("$kx $n -q" "primesieve $n -p" "$bsd_primes 2 $n")
  if [ -n "$first_touch" ]; then
    names+=("touch")
    commands+=("$first_touch $n $listing_bytes")
  fi
  local -a options
  if [ "$target" = "/dev/null" ]; then
    # No shell: its start-up would swamp the small limits.
    options=(-N --output=null)
  else
    # The shell does the redirection; hyperfine subtracts its start-up.
    for i in "${!commands[@]}"; do
      commands[$i]="${commands[$i]} > $listing"
    done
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
  python3 - "$n" "$target" "$rounds" "$work" <<'EOF'
import json, statistics, sys
n, target, rounds, work = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
times, cpu = {}, {}
for r in range(1, rounds + 1):  # round 0 was the warm-up
    with open(f"{work}/round-{n}-{r}.json") as f:
        for result in json.load(f)["results"]:
            name = result["command"]
            times.setdefault(name, []).extend(result["times"])
            # One run per round: user and system are that run's.
            cpu.setdefault(name, []).append(result["user"] + result["system"])
med = {name: statistics.median(values) for name, values in times.items()}
cpu_med = {name: statistics.median(values) for name, values in cpu.items()}
kx, ps, bsd = med["kx"], med["primesieve"], med["BSD primes"]
line = (f"{n:>10} {target:<10} {kx * 1000:9.2f} {ps * 1000:11.2f} {bsd * 1000:11.2f} "
        f"{kx / ps:10.3f} {kx / bsd:10.3f} {cpu_med['kx'] / cpu_med['primesieve']:11.3f}")
if "touch" in med:
    line += f" {med['touch'] * 1000:9.2f} {med['touch'] / ps:12.3f}"
print(line)
EOF
}

echo "kx: $kx; $rounds rounds per case, medians in ms${pin:+; pinned: $pin}"
echo "(wall-clock medians and ratios; cpu/psieve: ratio of median user+system time)"
if [ "$pause" != 0 ]; then
  echo "(from N = $pause_from each command runs after a pause of ${pause} s)"
fi
header=(N output kx primesieve "BSD primes" kx/psieve kx/BSD "cpu/psieve")
format='%10s %-10s %9s %11s %11s %10s %10s %11s'
if [ -n "$first_touch" ]; then
  header+=(touch touch/psieve)
  format+=' %9s %12s'
fi
# shellcheck disable=SC2059 # the format is built above
printf "$format\n" "${header[@]}"
for n in $limits; do
  # The floor writes as many bytes as kx's listing for this limit.
  if [ -n "$first_touch" ]; then
    listing_bytes=$("$kx" "$n" -q | wc -c)
  fi
  for target in /dev/null file; do
    run_case "$n" "$target"
  done
done
