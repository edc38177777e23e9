#!/usr/bin/env python3
"""The Google Benchmark form of the order experiment: runs bitcount_bench's
string_bit_count benchmarks with repetitions in random interleaving, pairs
each length range's unsorted and sorted repetitions in the order they ran,
and prints, as Markdown under a line naming the date, machine and
executable, the median of the paired unsorted/sorted ratios with its
distribution-free interval (95% from six pairs on, below six the min-max
range with its coverage). Times themselves are left out: on a shared
machine only the ratio means something.

usage: order_ratios.py BITCOUNT_BENCH [--repetitions 10]
"""
import argparse
import json
import platform
import re
from collections import defaultdict

import bench_script  # first: it finds the experiment's modules
from bitcount_experiment import runner, stats
from ratio_cells import ratio_cells


def report():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("bench")
    ap.add_argument("--repetitions", type=int, default=10)
    a = ap.parse_args()
    done = runner.run([a.bench, "--benchmark_filter=BM_string_bit_count",
                       f"--benchmark_repetitions={a.repetitions}",
                       "--benchmark_enable_random_interleaving=true",
                       "--benchmark_format=json"], what=a.bench,
                      # A repetition takes seconds: one past a minute is stuck.
                      timeout=runner.limit(a.repetitions, 60.0))
    doc = json.loads(done.text)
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
    print("| lengths | strings | unsorted/sorted, median of pairs | interval |")
    print("|---|---|---|---|")
    for lo, hi in sorted(strings):
        ratios = [u / s for u, s in zip(times[(lo, hi, 0)], times[(lo, hi, 1)])]
        cells = ratio_cells(stats.median_interval(ratios))
        print(f"| {lo}-{hi} | {strings[(lo, hi)]:,} | {cells} |")


if __name__ == "__main__":
    bench_script.run("order_ratios.py", report)
