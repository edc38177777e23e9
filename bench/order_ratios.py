#!/usr/bin/env python3
"""The Google Benchmark form of the order experiment: runs bitcount_bench's
string_bit_count benchmarks with repetitions in random interleaving, pairs
each length range's unsorted and sorted repetitions in the order they ran,
and prints, as Markdown under a line naming the date, machine and
executable, the median of the paired unsorted/sorted ratios with its
distribution-free 95% interval. Times themselves are left out: on a shared
machine only the ratio means something.

usage: order_ratios.py BITCOUNT_BENCH [--repetitions 10]
"""
import argparse
import json
import platform
import re
import subprocess
import sys
from collections import defaultdict

from intervals import median_interval


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("bench")
    ap.add_argument("--repetitions", type=int, default=10)
    a = ap.parse_args()
    r = subprocess.run([a.bench, "--benchmark_filter=BM_string_bit_count",
                        f"--benchmark_repetitions={a.repetitions}",
                        "--benchmark_enable_random_interleaving=true",
                        "--benchmark_format=json"], capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit(f"{a.bench} failed: {r.stderr.strip()}")
    doc = json.loads(r.stdout)
    times = defaultdict(list)  # (min, max, sorted) -> CPU times in run order
    strings = {}
    for b in doc["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        m = re.match(r"BM_string_bit_count/min:(\d+)/max:(\d+)/sorted:(\d)", b["name"])
        key = (int(m.group(1)), int(m.group(2)), int(m.group(3)))
        times[key].append(b["cpu_time"])
        strings[key[:2]] = int(b["strings"])
    ctx = doc["context"]
    print(f"{ctx['date']}, {ctx['num_cpus']} CPUs at {ctx['mhz_per_cpu']} MHz, "
          f"{platform.platform()}; {a.bench} ({ctx.get('library_build_type', '?')} "
          "Google Benchmark library)")
    print()
    print(f"{a.repetitions} repetitions of each, randomly interleaved; the i-th unsorted "
          "repetition paired with the i-th sorted one")
    print()
    print("| lengths | strings | unsorted/sorted, median of pairs | 95% CI |")
    print("|---|---|---|---|")
    for lo, hi in sorted(strings):
        ratios = [u / s for u, s in zip(times[(lo, hi, 0)], times[(lo, hi, 1)])]
        med, ci = median_interval(ratios)
        ci_text = f"{ci[0]:.3f}-{ci[1]:.3f}" if ci else "unavailable (fewer than 6)"
        print(f"| {lo}-{hi} | {strings[(lo, hi)]:,} | {med:.3f} | {ci_text} |")


if __name__ == "__main__":
    main()
