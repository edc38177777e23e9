#!/usr/bin/env python3
"""Peak memory of `bitcount measure` and `bitcount sort` as inputs grow.

For each line count it generates a file with `bitcount generate N MIN MAX`,
runs measure and sort on it (sort's output goes to /dev/null), and prints
each command's peak resident memory, per input line and per input byte.
It also checks that the sorted file reports the same counter.

A process started from Python carries the Python process's peak into its
own figure, so each command is started through bench/peak_memory (built
beside the benchmarks), which forks it from a small process and reports
its own peak. The header line gives the floor that launch leaves, from
/bin/true started the same way.

usage: memory_profile.py BITCOUNT PEAK_MEMORY [--lines 100000,1000000,10000000]
                         [--min 1] [--max 50] [--dir DIR]
A 1 GB input at lengths 1-50 is about 39,000,000 lines.
"""
import argparse
import platform
import subprocess
import sys
import tempfile
from datetime import datetime, timezone
from pathlib import Path

import bench_script  # first: it finds the experiment's modules
from bitcount_experiment import runner, tool


def limit(argv):
    """The time limit of a bitcount command, from the bytes it works on."""
    return runner.limit(tool.work_bytes([str(a) for a in argv[1:]]), tool.SECONDS_PER_BYTE)


def peak_kib(launcher, argv, stdout=subprocess.PIPE):
    """The command's own peak, as the launcher reports it, and its output
    (the runner's peak_rss_kib would start from Python's own)."""
    done = runner.run([launcher, *argv], stdout=stdout, ok=None, timeout=limit(argv))
    lines = done.err.decode(errors="replace").strip().splitlines()
    # The launcher's line comes last, after the command's own words.
    peak = lines.pop() if lines and lines[-1].startswith("peak_rss_kib ") else None
    if done.status != 0 or peak is None:
        words = lines[-1] if lines else ""
        sys.exit(f"{' '.join(argv[:3])} failed with status {done.status}: {words}")
    return int(peak.split()[1]), done.out


def profile():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("bitcount")
    ap.add_argument("peak_memory", help="bench/peak_memory, built with the benchmarks")
    ap.add_argument("--lines", default="100000,1000000,10000000")
    ap.add_argument("--min", type=int, default=1)
    ap.add_argument("--max", type=int, default=50)
    ap.add_argument("--dir", default=None, help="where the generated files go")
    a = ap.parse_args()
    try:
        scratch = tempfile.TemporaryDirectory(dir=a.dir)
    except OSError as e:
        print(f"memory_profile.py: --dir {a.dir}: {e.strerror}", file=sys.stderr)
        sys.exit(2)
    exe = str(Path(a.bitcount).resolve())
    launcher = str(Path(a.peak_memory).resolve())
    floor = peak_kib(launcher, ["/bin/true"])[0] * 1024
    print(f"{datetime.now(timezone.utc):%Y-%m-%d %H:%M} UTC, {platform.node()}, "
          f"{platform.platform()}; {exe}; lines of {a.min}-{a.max} bytes; launcher floor "
          f"{floor / 2**20:.1f} MiB")
    print(f"{'lines':>10} {'file bytes':>12} | {'measure MiB':>11} {'B/line':>8} {'x file':>7} | "
          f"{'sort MiB':>11} {'B/line':>8} {'x file':>7}")
    with scratch as d:
        path, sorted_path = Path(d) / "in.txt", Path(d) / "sorted.txt"
        for n in [int(x) for x in a.lines.split(",")]:
            generate = [exe, "generate", str(n), str(a.min), str(a.max)]
            runner.run(generate, stdout=path, timeout=limit(generate))
            size = path.stat().st_size
            measure_kib, measured = peak_kib(launcher, [exe, "measure", str(path)])
            sort_kib, _ = peak_kib(launcher, [exe, "sort", str(path)], sorted_path)
            remeasured = runner.run([exe, "measure", str(sorted_path)],
                                    timeout=limit([exe, "measure", sorted_path]))
            c1 = tool.read_report(measured).counter
            c2 = tool.read_report(remeasured.out).counter
            if c1 != c2:
                sys.exit(f"counters differ: {c1} and {c2}")
            row = f"{n:10d} {size:12d}"
            for kib in (measure_kib, sort_kib):
                b = kib * 1024
                row += f" | {b / 2**20:11.1f} {b / n:8.1f} {b / size:7.2f}"
            print(row, flush=True)
            path.unlink()
            sorted_path.unlink()


if __name__ == "__main__":
    bench_script.run("memory_profile.py", profile)
