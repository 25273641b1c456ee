#!/usr/bin/env python3
"""Summarises one case of bench/compare.sh: the medians over the counted rounds
of hyperfine's JSON exports (round 0, the warm-up, is left out) as one table row;
the floor's time is the one it reports itself, a line a run in FLOOR_TIMES.

Usage: compare_summary.py N OUTPUT ROUNDS WORK_DIR FLOOR_TIMES
"""
import json, statistics, sys
n, target, rounds, work, floor_times = (sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4],
                                        sys.argv[5])
times, cpu = {}, {}
for r in range(1, rounds + 1):  # round 0 was the warm-up
    with open(f"{work}/round-{n}-{r}.json") as f:
        for result in json.load(f)["results"]:
            name = result["command"]
            times.setdefault(name, []).extend(result["times"])
            # One run per round: user and system are that run's.
            cpu.setdefault(name, []).append(result["user"] + result["system"])
with open(floor_times) as f:
    # One line a run, round 0's first.
    own = [float(line) for line in f.read().split()][1:rounds + 1]
if len(own) != rounds:
    sys.exit(f"compare_summary: {floor_times} holds {len(own)} counted runs, not {rounds}")
med = {name: statistics.median(values) for name, values in times.items()}
cpu_med = {name: statistics.median(values) for name, values in cpu.items()}
kx, ps, bsd, cat = med["kx"], med["primesieve"], med["BSD primes"], med["cat"]
if target == "/dev/null":
    # Nothing is copied there: the floor is no mark.
    floor_text, ratio_text = f"{'-':>9}", f"{'-':>9}"
else:
    floor = statistics.median(own)
    floor_text, ratio_text = f"{floor * 1000:9.2f}", f"{kx / floor:9.3f}"
line = (f"{n:>10} {target:<10} {kx * 1000:9.2f} {ps * 1000:11.2f} {bsd * 1000:11.2f} "
        f"{cat * 1000:9.2f} {floor_text} {kx / ps:10.3f} {kx / bsd:10.3f} {kx / cat:9.3f} "
        f"{ratio_text} {cpu_med['kx'] / cpu_med['primesieve']:11.3f}")
print(line)
