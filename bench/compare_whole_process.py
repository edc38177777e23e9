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
import re
import statistics
import subprocess
import sys
import tempfile
import time


def timed(argv, env=None):
    """Runs argv with standard output to /dev/null; returns (wall s, cpu s)."""
    start = time.perf_counter()
    with open(os.devnull, "wb") as null:
        pid = os.fork()
        if pid == 0:
            os.dup2(null.fileno(), 1)
            if env:
                os.execve(argv[0], argv, env)
            os.execv(argv[0], argv)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("%s failed" % " ".join(argv))
    return wall, usage.ru_utime + usage.ru_stime


def compare(name, a, b, runs, env_b=None):
    walls, cpus, ratios = ([], []), ([], []), []
    for _ in range(runs):
        wa, ca = timed(a)
        wb, cb = timed(b, env_b)
        walls[0].append(wa), walls[1].append(wb)
        cpus[0].append(ca), cpus[1].append(cb)
        ratios.append(ca / cb if cb > 0 else float("nan"))
    med = statistics.median
    print("%-28s %9.1f %9.1f | %9.1f %9.1f | %6.3f  (%.3f-%.3f)" % (
        name, med(walls[0]) * 1e3, med(cpus[0]) * 1e3, med(walls[1]) * 1e3,
        med(cpus[1]) * 1e3, med(ratios), min(ratios), max(ratios)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bitcount")
    ap.add_argument("reference")
    ap.add_argument("--lines", type=int, default=300000)
    ap.add_argument("--runs", type=int, default=11)
    a = ap.parse_args()
    bc, ref = os.path.abspath(a.bitcount), os.path.abspath(a.reference)
    sort_bin = "/usr/bin/sort"
    c_env = dict(os.environ, LC_ALL="C")
    gen = ["generate", str(a.lines), "1", "50"]

    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "in.txt")
        with open(path, "wb") as f:
            subprocess.run([bc] + gen, stdout=f, check=True)
        # The outputs agree before anything is timed.
        ours = subprocess.run([bc, "sort", path], capture_output=True, check=True).stdout
        theirs = subprocess.run([sort_bin, "--parallel=1", path], capture_output=True,
                                check=True, env=c_env).stdout
        if ours != theirs:
            sys.exit("bitcount sort and LC_ALL=C sort differ")
        if subprocess.run([bc] + gen, capture_output=True).stdout != \
                subprocess.run([ref] + gen, capture_output=True).stdout:
            sys.exit("bitcount generate and the reference differ")
        counter = re.compile(rb"counter = (\d+)")
        if counter.search(subprocess.run([bc, "measure", path], capture_output=True).stdout)[1] \
                != counter.search(subprocess.run([ref, "measure", path],
                                                 capture_output=True).stdout)[1]:
            sys.exit("bitcount measure and the reference count differently")

        print("%d lines of 1-50 bytes (%d bytes), %d alternating runs each; medians in ms"
              % (a.lines, os.path.getsize(path), a.runs))
        print("%-28s %9s %9s | %9s %9s | %6s" % ("", "A wall", "A cpu", "B wall", "B cpu",
                                                "cpu A/B (min-max)"))
        compare("A bitcount sort, B C sort", [bc, "sort", path],
                [sort_bin, "--parallel=1", path], a.runs, c_env)
        compare("A bitcount generate, B C", [bc] + gen, [ref] + gen, a.runs)
        compare("A bitcount measure, B C", [bc, "measure", path], [ref, "measure", path], a.runs)


if __name__ == "__main__":
    main()
