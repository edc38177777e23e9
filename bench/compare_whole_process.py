#!/usr/bin/env python3
"""Whole-process costs of bitcount beside programs doing the same work.

Runs each pair alternately (A B A B ...) on one generated file and prints
the median wall and CPU (user + system) time of each side and the median
of the pair-by-pair CPU ratios:
  - `bitcount sort` against `LC_ALL=C sort --parallel=1` (outputs must be
    identical);
  - `bitcount generate N 1 50` and `bitcount measure` against the plain C
    reference under bench/ (outputs and counters must agree).
Output goes to /dev/null during the timed runs.

usage: compare_whole_process.py BITCOUNT REFERENCE [--lines 300000] [--runs 11]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

import measure_report
import processes


def timed(argv, env=None):
    """Runs argv with standard output to /dev/null; returns (wall s, cpu s)."""
    done = processes.run(argv, env=env)
    if done.status != 0:
        sys.exit(f"{' '.join(argv)} failed with status {done.status}")
    return done.wall_s, done.cpu_s


def compare(name, a, b, runs, env_b=None):
    walls, cpus, ratios = ([], []), ([], []), []
    for _ in range(runs):
        wa, ca = timed(a)
        wb, cb = timed(b, env_b)
        walls[0].append(wa)
        walls[1].append(wb)
        cpus[0].append(ca)
        cpus[1].append(cb)
        ratios.append(ca / cb if cb > 0 else float("nan"))
    med = statistics.median
    print(f"{name:<28} {med(walls[0]) * 1e3:9.1f} {med(cpus[0]) * 1e3:9.1f} | "
          f"{med(walls[1]) * 1e3:9.1f} {med(cpus[1]) * 1e3:9.1f} | "
          f"{med(ratios):6.3f}  ({min(ratios):.3f}-{max(ratios):.3f})")


def output(argv, env=None):
    return subprocess.run(argv, capture_output=True, check=True, env=env).stdout


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bitcount")
    ap.add_argument("reference")
    ap.add_argument("--lines", type=int, default=300000)
    ap.add_argument("--runs", type=int, default=11)
    a = ap.parse_args()
    bc, ref = str(Path(a.bitcount).resolve()), str(Path(a.reference).resolve())
    sort_bin = "/usr/bin/sort"
    c_env = dict(os.environ, LC_ALL="C")
    gen = ["generate", str(a.lines), "1", "50"]

    with tempfile.TemporaryDirectory() as d:
        path = str(Path(d) / "in.txt")
        with open(path, "wb") as f:
            subprocess.run([bc, *gen], stdout=f, check=True)
        # The outputs agree before anything is timed.
        if output([bc, "sort", path]) != output([sort_bin, "--parallel=1", path], c_env):
            sys.exit("bitcount sort and LC_ALL=C sort differ")
        if output([bc, *gen]) != output([ref, *gen]):
            sys.exit("bitcount generate and the reference differ")
        ours = measure_report.parse(output([bc, "measure", path]))
        theirs = measure_report.parse(output([ref, "measure", path]))
        if ours.counter != theirs.counter:
            sys.exit("bitcount measure and the reference count differently")

        print(f"{a.lines} lines of 1-50 bytes ({os.path.getsize(path)} bytes), "
              f"{a.runs} alternating runs each; medians in ms")
        print(f"{'':<28} {'A wall':>9} {'A cpu':>9} | {'B wall':>9} {'B cpu':>9} | "
              f"{'cpu A/B (min-max)':>6}")
        compare("A bitcount sort, B C sort", [bc, "sort", path],
                [sort_bin, "--parallel=1", path], a.runs, c_env)
        compare("A bitcount generate, B C", [bc, *gen], [ref, *gen], a.runs)
        compare("A bitcount measure, B C", [bc, "measure", path], [ref, "measure", path], a.runs)


if __name__ == "__main__":
    main()
