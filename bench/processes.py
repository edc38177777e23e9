"""Runs a program to its end and reports what the kernel accounted to it."""
import os
import subprocess
import time
from dataclasses import dataclass


@dataclass(frozen=True)
class Finished:
    status: int          # exit status, or -signal
    wall_s: float
    cpu_s: float         # user and system time of the child alone
    peak_rss_kib: int    # includes the peak of the process it was forked from
    out: bytes           # standard output, when captured
    err: bytes = b""     # standard error, when captured


def run(argv, *, stdout=subprocess.DEVNULL, stderr=None, env=None):
    """Runs argv; stdout is subprocess.PIPE to capture, a path to write to,
    or anything subprocess accepts; stderr is None (inherited) or
    subprocess.PIPE. os.wait4 reaps the child, so its resource use is its
    own, not that of every child so far."""
    if isinstance(stdout, (str, os.PathLike)):
        with open(stdout, "wb") as f:
            return run(argv, stdout=f, stderr=stderr, env=env)
    start = time.perf_counter()
    with subprocess.Popen(argv, stdout=stdout, stderr=stderr, env=env) as child:
        # Standard error carries a line or two, so reading it second can't
        # block the child.
        out = child.stdout.read() if child.stdout else b""
        err = child.stderr.read() if child.stderr else b""
        _, status, usage = os.wait4(child.pid, 0)
        # Popen must not wait for a child that wait4 has reaped.
        child.returncode = os.waitstatus_to_exitcode(status)
    return Finished(child.returncode, time.perf_counter() - start,
                    usage.ru_utime + usage.ru_stime, usage.ru_maxrss, out, err)
