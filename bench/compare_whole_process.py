#!/usr/bin/env python3
"""Whole-process costs of bitcount beside programs doing the same work.

Runs one discarded warm-up of each side, then pairs in a seeded random
order on one generated file, and prints as Markdown, under a line naming
the date, machine and executables, the median of the pair-by-pair ratios
of CPU (user + system) time with its distribution-free interval (95% from
six pairs on, below six the min-max range with its coverage; the times
themselves mean little on a shared machine):
  - `bitcount sort` against `LC_ALL=C sort --parallel=1` (outputs must be
    identical);
  - `bitcount generate N 1 50` and `bitcount measure` against the plain C
    reference under bench/ (outputs and counters must agree).
Output goes to /dev/null during the timed runs.

usage: compare_whole_process.py BITCOUNT REFERENCE [--lines 300000] [--runs 21] [--seed 1]
"""
import argparse
import os
import platform
import random
import subprocess
import sys
import tempfile
from datetime import datetime, timezone
from pathlib import Path

import bench_script  # first: it finds the experiment's modules
from bitcount_experiment import machine, runner, stats, tool
from ratio_cells import ratio_cells


def limit(argv):
    """The time limit of a command of bitcount's kind, from the bytes it
    works on."""
    return runner.limit(tool.work_bytes([str(a) for a in argv[1:]]), tool.SECONDS_PER_BYTE)


def timed(argv, env=None):
    """Runs argv with standard output to /dev/null; returns its CPU seconds."""
    return runner.run(argv, stdout=subprocess.DEVNULL, env=env, timeout=limit(argv)).cpu_s


def compare(name, a, b, runs, rng, env_b=None):
    """One warm-up of each, discarded, then pairs in a random order."""
    timed(a)
    timed(b, env_b)
    ratios = []
    for _ in range(runs):
        sides = [(0, a, None), (1, b, env_b)]
        rng.shuffle(sides)
        got = {}
        for i, argv, env in sides:
            got[i] = timed(argv, env)
        ratios.append(got[0] / got[1] if got[1] > 0 else float("nan"))
    print(f"| {name} | {ratio_cells(stats.median_interval(ratios))} |")


def output(argv, env=None):
    return runner.run(argv, env=env, timeout=limit(argv)).out


def compare_all():
    ap = argparse.ArgumentParser()
    ap.add_argument("bitcount")
    ap.add_argument("reference")
    ap.add_argument("--lines", type=int, default=300000)
    ap.add_argument("--runs", type=int, default=21)
    ap.add_argument("--seed", type=int, default=1)
    a = ap.parse_args()
    bc, ref = str(Path(a.bitcount).resolve()), str(Path(a.reference).resolve())
    sort_bin = "/usr/bin/sort"
    c_env = dict(os.environ, LC_ALL="C")
    gen = ["generate", str(a.lines), "1", "50"]

    with tempfile.TemporaryDirectory() as d:
        path = str(Path(d) / "in.txt")
        runner.run([bc, *gen], stdout=path, timeout=limit([bc, *gen]))
        # The outputs agree before anything is timed.
        if output([bc, "sort", path]) != output([sort_bin, "--parallel=1", path], c_env):
            sys.exit("bitcount sort and LC_ALL=C sort differ")
        if output([bc, *gen]) != output([ref, *gen]):
            sys.exit("bitcount generate and the reference differ")
        ours = tool.read_report(output([bc, "measure", path]))
        theirs = tool.read_report(output([ref, "measure", path]))
        if ours.counter != theirs.counter:
            sys.exit("bitcount measure and the reference count differently")

        rng = random.Random(a.seed)
        print(f"{datetime.now(timezone.utc):%Y-%m-%d %H:%M} UTC, {machine.cpu_line(machine.cpu())}, "
              f"{os.cpu_count()} CPUs, {platform.platform()}; {bc}, {ref}")
        print()
        print(f"{a.lines:,} lines of 1-50 bytes ({os.path.getsize(path):,} bytes); one "
              f"discarded warm-up each, then {a.runs} pairs in random order (seed {a.seed}); "
              "whole-process CPU time (user + system)")
        print()
        print("| A | B | CPU time A/B, median of pairs | interval |")
        print("|---|---|---|---|")
        compare("`bitcount sort` | `LC_ALL=C sort --parallel=1`", [bc, "sort", path],
                [sort_bin, "--parallel=1", path], a.runs, rng, c_env)
        compare(f"`bitcount {' '.join(gen)}` | `bitcount_reference {' '.join(gen)}`",
                [bc, *gen], [ref, *gen], a.runs, rng)
        compare("`bitcount measure` | `bitcount_reference measure`",
                [bc, "measure", path], [ref, "measure", path], a.runs, rng)


if __name__ == "__main__":
    bench_script.run("compare_whole_process.py", compare_all)
