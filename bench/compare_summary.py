#!/usr/bin/env python3
"""Summarises one case of bench/compare.sh: the medians over the counted rounds
of hyperfine's JSON exports (round 0, the warm-up, is left out) as one table row.

Usage: compare_summary.py N OUTPUT ROUNDS WORK_DIR
"""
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
kx, ps, bsd, floor = med["kx"], med["primesieve"], med["BSD primes"], med["floor"]
line = (f"{n:>10} {target:<10} {kx * 1000:9.2f} {ps * 1000:11.2f} {bsd * 1000:11.2f} "
        f"{floor * 1000:9.2f} {kx / ps:10.3f} {kx / bsd:10.3f} {kx / floor:9.3f} "
        f"{cpu_med['kx'] / cpu_med['primesieve']:11.3f}")
print(line)
