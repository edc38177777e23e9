#!/usr/bin/env python3
"""Peak memory of `bitcount measure` and `bitcount sort` as inputs grow.

For each line count it generates a file with `bitcount generate N MIN MAX`,
runs measure and sort on it (sort's output goes to /dev/null), and prints
each command's peak resident memory, per input line and per input byte.
It also checks that the sorted file reports the same counter.

usage: memory_profile.py BITCOUNT [--lines 100000,1000000,10000000]
                         [--min 1] [--max 50] [--dir DIR]
A 1 GB input at lengths 1-50 is about 39,000,000 lines.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile


def peak_kib(argv, stdout):
    """Runs argv and returns (exit status, peak RSS in KiB, output)."""
    r, w = os.pipe() if stdout is None else (None, None)
    pid = os.fork()
    if pid == 0:
        if stdout is None:
            os.dup2(w, 1)
        else:
            fd = os.open(stdout, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
            os.dup2(fd, 1)
        os.execv(argv[0], argv)
    out = b""
    if stdout is None:
        os.close(w)
        with os.fdopen(r, "rb") as f:
            out = f.read()
    _, status, usage = os.wait4(pid, 0)
    return os.waitstatus_to_exitcode(status), usage.ru_maxrss, out.decode()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("bitcount")
    ap.add_argument("--lines", default="100000,1000000,10000000")
    ap.add_argument("--min", type=int, default=1)
    ap.add_argument("--max", type=int, default=50)
    ap.add_argument("--dir", default=None, help="where the generated files go")
    a = ap.parse_args()
    exe = os.path.abspath(a.bitcount)
    print("%10s %12s | %11s %8s %7s | %11s %8s %7s" % (
        "lines", "file bytes", "measure MiB", "B/line", "x file", "sort MiB", "B/line", "x file"))
    with tempfile.TemporaryDirectory(dir=a.dir) as d:
        for n in [int(x) for x in a.lines.split(",")]:
            path = os.path.join(d, "in.txt")
            status, _, _ = peak_kib([exe, "generate", str(n), str(a.min), str(a.max)], path)
            if status != 0:
                sys.exit("generate failed with status %d" % status)
            size = os.path.getsize(path)
            ms, mkib, mout = peak_kib([exe, "measure", path], None)
            sorted_path = os.path.join(d, "sorted.txt")
            ss, skib, _ = peak_kib([exe, "sort", path], sorted_path)
            _, _, sout = peak_kib([exe, "measure", sorted_path], None)
            if ms != 0 or ss != 0:
                sys.exit("measure or sort failed: %d %d" % (ms, ss))
            c1 = re.search(r"counter = (\d+)", mout).group(1)
            c2 = re.search(r"counter = (\d+)", sout).group(1)
            if c1 != c2:
                sys.exit("counters differ: %s and %s" % (c1, c2))
            row = [n, size]
            for kib in (mkib, skib):
                b = kib * 1024
                row += [b / 2**20, b / n, b / size]
            print("%10d %12d | %11.1f %8.1f %7.2f | %11.1f %8.1f %7.2f" % tuple(row))
            sys.stdout.flush()
            os.unlink(path)
            os.unlink(sorted_path)


if __name__ == "__main__":
    main()
