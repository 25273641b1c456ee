#!/usr/bin/env python3
"""Runs the rounds of bench/ab.sh and prints the medians and ratios.

Usage: ab_run.py OLD_BUILD NEW_BUILD FILTER (the settings come from the
environment, as bench/ab.sh describes them).

Each round runs every measurement of both builds back to back, the order
swapped from one round to the next, so a change in the machine's load falls
on both alike; round 0 warms up and is left out. A ratio is NEW / OLD of the
same round; its median is the figure to quote, and the spread of the
per-round ratios says how far to trust it.
"""
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

old_build, new_build, bench_filter = sys.argv[1], sys.argv[2], sys.argv[3]
rounds = int(os.environ.get("ROUNDS", "7"))
cpu = os.environ.get("CPU", "0")
min_time = os.environ.get("MIN_TIME", "0.2")
micro = os.environ.get("MICRO", "1") != "0"
whole = os.environ.get("WHOLE", "0") == "1"
limits = os.environ.get("LIMITS", "1000 10000000 268435456").split()
outputs = os.environ.get("OUTPUTS", "null file pipe").split()
quiet_modes = os.environ.get("QUIET", "yes no").split()
runs = int(os.environ.get("RUNS", "1"))
primesieve_n = os.environ.get("PRIMESIEVE", "")
pin = ["taskset", "-c", cpu] if cpu else []
builds = {"old": old_build, "new": new_build}


def side_environment(side):
    """The environment of one build's runs: KX_CPU as OLD_KX_CPU or NEW_KX_CPU
    set it for that side, else as the caller's environment has it."""
    environment = dict(os.environ)
    value = os.environ.get(f"{side.upper()}_KX_CPU")
    if value is not None:
        environment["KX_CPU"] = value
    return environment


environments = {side: side_environment(side) for side in builds}
# What each build's benchmarks report they chose, from their context.
chosen = {}


def micro_round(side):
    """CPU and wall seconds of each micro-benchmark of one build, one run of each."""
    command = pin + [f"{builds[side]}/bench/kx_micro_bench", f"--benchmark_filter={bench_filter}",
                     f"--benchmark_min_time={min_time}", "--benchmark_format=json"]
    result = subprocess.run(command, check=True, capture_output=True, text=True,
                            env=environments[side])
    report = json.loads(result.stdout)
    chosen[side] = report["context"].get("kx variants", "not reported (a build before KX_CPU)")
    times = {}
    for b in report["benchmarks"]:
        if b.get("error_occurred"):
            continue
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b.get("time_unit", "ns")]
        times[b["name"]] = (b["cpu_time"] * scale, b["real_time"] * scale)
    return times


def whole_run(side, n, output, quiet, scratch):
    """Wall and CPU seconds of one run of kx, its output sent to `output`."""
    command = pin + [f"{builds[side]}/kx", n] + (["-q"] if quiet == "yes" else [])
    if output == "file":
        target = open(os.path.join(scratch, "listing.out"), "wb")
    elif output == "pipe":
        target = subprocess.PIPE
    else:
        target = subprocess.DEVNULL
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=target, env=environments[side])
    if output == "pipe":
        while process.stdout.read(1 << 20):
            pass
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    if output == "file":
        target.close()
    if process.returncode != 0:
        sys.exit(f"ab_run: {' '.join(command)} exited with {process.returncode}")
    return wall, usage.ru_utime + usage.ru_stime


def primesieve_seconds(n=primesieve_n):
    """The sieving time primesieve reports for itself on one thread (wall
    clock), and the CPU time of the whole process."""
    process = subprocess.Popen(pin + ["primesieve", n, "-t1", "--time"],
                               stdout=subprocess.PIPE, text=True)
    output = process.stdout.read()
    _, status, usage = os.wait4(process.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("ab_run: primesieve failed")
    found = re.search(r"Seconds:\s*([0-9.]+)", output)
    if not found:
        sys.exit(f"ab_run: no 'Seconds:' in primesieve's output:\n{output}")
    return float(found.group(1)), usage.ru_utime + usage.ru_stime


# samples[name][side] -> one value per counted round
samples = {}
# walls[name][side]: the micro-benchmarks' wall-clock seconds, every round
walls = {}


def keep(name, side, value, counted):
    if counted:
        samples.setdefault(name, {}).setdefault(side, []).append(value)


with tempfile.TemporaryDirectory(prefix="kx-ab.") as scratch:
    for r in range(rounds + 1):
        counted = r > 0
        order = ["old", "new"] if r % 2 == 0 else ["new", "old"]
        if micro:
            for side in order:
                for name, (cpu_seconds, wall) in micro_round(side).items():
                    keep(name, side, cpu_seconds, counted)
                    walls.setdefault(name, {}).setdefault(side, []).append(wall)
            if primesieve_n:
                reported, process_cpu = primesieve_seconds()
                keep("primesieve", "reported", reported, counted)
                keep("primesieve", "cpu", process_cpu, counted)
                # Its start-up, to take from its CPU time: the same run up to 1.
                keep("primesieve", "start-up", primesieve_seconds("1")[1], counted)
        if whole:
            for n in limits:
                for output in outputs:
                    for quiet in quiet_modes:
                        name = f"kx {n}{' -q' if quiet == 'yes' else ''} > {output}"
                        for side in order:
                            # RUNS runs back to back, their times added: a
                            # small run is shorter than the noise of one start.
                            times = [whole_run(side, n, output, quiet, scratch)
                                     for _ in range(runs)]
                            keep(name + " (wall)", side, sum(t[0] for t in times), counted)
                            keep(name + " (cpu)", side, sum(t[1] for t in times), counted)
        print(f"round {r}/{rounds} done", file=sys.stderr, flush=True)

for side in builds:
    setting = environments[side].get("KX_CPU")
    print(f"{side}: {builds[side]}" + (f" (KX_CPU={setting})" if setting is not None else "") +
          (f"; {chosen[side]}" if side in chosen else ""))
print(f"{rounds} rounds (after one left out), {'processor ' + cpu if cpu else 'not pinned'}; "
      "medians in ms; ratio: median of the per-round NEW/OLD [lowest, highest]")
print(f"{'measurement':<48} {'old':>10} {'new':>10} {'ratio':>7}  spread")
ps = samples.pop("primesieve", {})
for name, by_side in samples.items():
    old, new = by_side.get("old", []), by_side.get("new", [])
    if len(old) != len(new) or not old:
        print(f"{name:<48} measured on one side only")
        continue
    ratios = [n / o for o, n in zip(old, new)]
    print(f"{name:<48} {statistics.median(old) * 1e3:10.4g} {statistics.median(new) * 1e3:10.4g} "
          f"{statistics.median(ratios):7.3f}  [{min(ratios):.3f}, {max(ratios):.3f}]")
if ps:
    # Round 0 was left out of samples but not of walls.
    sieving_cpu = [c - u for c, u in zip(ps["cpu"], ps["start-up"])]
    print(f"primesieve {primesieve_n} -t1 --time: its Seconds (wall clock) "
          f"{statistics.median(ps['reported']) * 1e3:.4g} ms (least {min(ps['reported']) * 1e3:.4g}); "
          f"its CPU time less that of a run up to 1: {statistics.median(sieving_cpu) * 1e3:.4g} ms")
    for name, by_side in samples.items():
        if name.startswith(f"BM_CountPrimes/{primesieve_n}"):
            for side in ("old", "new"):
                wall = walls[name][side][1:]
                for what, mine, theirs in (("wall / its Seconds", wall, ps["reported"]),
                                           ("CPU / its CPU less start-up", by_side[side],
                                            sieving_cpu)):
                    ratios = [k / p for k, p in zip(mine, theirs)]
                    print(f"  {side} {name}, {what}: median {statistics.median(ratios):.3f} "
                          f"[{min(ratios):.3f}, {max(ratios):.3f}]; least / least "
                          f"{min(mine) / min(theirs):.3f}")
