#!/usr/bin/env python3
"""Peak memory and preparation time of the order experiment on a user's file.

For each file it runs the experiment over that file alone, with one round
and the defaults otherwise (so the simulation and the predictor models
over the file's own stream, and no probe), in a child Python that then
prints its own peak resident memory and its largest child's (a bitcount
measure or sort, valgrind, bitcount-replay), and the seconds of each phase
from results.json: `rest` is the run's setup, reading the file included,
and the writing of its results. Every child is started through the
runner's launcher (runner.run's peak), so that its figure is its own: the
kernel carries a process's peak across exec, and a child forked from the
experiment itself would show the experiment's; forked from the launcher,
it starts from the launcher's few MiB (the `launched floor`). The
launcher adds some milliseconds to each child's start.

By default it makes the two files a newcomer's run can meet in /tmp (or
--dir) and deletes them after: `large`, about 300 MB of generate's strings
of 1-50 bytes, and `one-long-line`, 2,000,000 strings of 1-5 bytes and one
of 1,023 bytes (about 8 MB: padding every line to the longest made this
one cost the most). --file measures files of your own instead.

usage: experiment_memory.py BITCOUNT [--file PATH ...] [--dir DIR] [--large-lines N]
"""
import argparse
import json
import os
import platform
import subprocess
import sys
import tempfile
from datetime import datetime, timezone
from pathlib import Path

import bench_script  # first: it finds the experiment's modules
from bitcount_experiment import runner, tool

EXPERIMENT = Path(__file__).resolve().parent.parent / "experiment"

# Run in the child: the experiment's entry, every program it starts
# launched so that its peak is its own, then the peaks.
CHILD = """
import json, resource, sys, time
from pathlib import Path
sys.path.insert(0, sys.argv[1])
from bitcount_experiment import cli, runner
largest = {"kib": 0, "what": ""}
plain = runner.run
def launched(argv, **kw):
    r = plain(argv, **dict(kw, peak=True))
    if r.peak_rss_kib is not None and r.peak_rss_kib > largest["kib"]:
        words = [Path(str(argv[0])).name] + [str(a) for a in argv[1:2] if str(a).isalpha()]
        largest.update(kib=r.peak_rss_kib, what=" ".join(words))
    return r
runner.run = launched
started = time.monotonic()
status = cli.main(sys.argv[2:])
print(json.dumps({"status": status, "wall_s": time.monotonic() - started,
                  "self_kib": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss,
                  "child_kib": largest["kib"], "child": largest["what"]}), file=sys.stderr)
"""
OPTIONS = ["--ranges", "none", "--counts", "none", "--rounds", "1"]


def measured(bitcount: str, path: Path, out: Path) -> dict:
    argv = [sys.executable, "-c", CHILD, str(EXPERIMENT), bitcount, *OPTIONS, "--file",
            str(path), "--out", str(out)]
    done = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    last = done.stderr.strip().splitlines()[-1:] or [""]
    try:
        figures = json.loads(last[0])
    except ValueError:
        sys.exit(f"experiment_memory.py: the run over {path} failed: {done.stderr.strip()}")
    if figures["status"] != 0:
        sys.exit(f"experiment_memory.py: the run over {path} exited {figures['status']}: "
                 f"{done.stderr.strip()}")
    figures["phase_s"] = json.loads((out / "results.json").read_text())["context"]["phase_s"]
    return figures


def make_files(bitcount: str, folder: Path, large_lines: int) -> list[Path]:
    large, long_line = folder / "large.txt", folder / "one-long-line.txt"
    for argv, into in (([bitcount, "generate", str(large_lines), "1", "50"], large),
                       ([bitcount, "generate", "2000000", "1", "5"], long_line)):
        runner.run(argv, stdout=into,
                   timeout=runner.limit(tool.work_bytes(argv[1:]), tool.SECONDS_PER_BYTE))
    with long_line.open("ab") as f:
        f.write(b"x" * 1023 + b"\n")
    return [large, long_line]


def floor_kib() -> int:
    """A child Python's peak that does nothing: the floor of the
    experiment's own figure."""
    code = "import resource, sys; print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)"
    return int(subprocess.run([sys.executable, "-c", code], capture_output=True,
                              text=True, check=True).stdout)


def launched_floor_kib() -> int:
    """A launched child's peak that does nothing: the floor of a child's."""
    return runner.run(["true"], timeout=30, peak=True).peak_rss_kib or 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("bitcount")
    ap.add_argument("--file", action="append", default=[], help="a file of your own (repeatable)")
    ap.add_argument("--dir", default=None, help="where the made files and the outputs go")
    ap.add_argument("--large-lines", type=int, default=11_300_000,
                    help="strings of the large file (default 11,300,000: about 300 MB)")
    a = ap.parse_args()
    bitcount = str(Path(a.bitcount).resolve())
    if a.dir is not None:
        Path(a.dir).mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=a.dir) as d:
        files = [Path(f) for f in a.file] or make_files(bitcount, Path(d), a.large_lines)
        print(f"{datetime.now(timezone.utc):%Y-%m-%d %H:%M} UTC, {os.cpu_count()} CPUs, "
              f"{platform.platform()}; {a.bitcount}; python floor "
              f"{floor_kib() / 1024:.0f} MiB, launched floor {launched_floor_kib() / 1024:.0f} "
              f"MiB; options {' '.join(OPTIONS)}")
        # As wide as the longest name: a name cut at the left reads as another.
        w = max([4] + [len(p.name) for p in files])
        print(f"{'file':>{w}} {'MB':>8} {'strings':>11} | {'own MiB':>8} {'x file':>6} | "
              f"{'child MiB':>9} {'largest child':<15} | {'rest s':>6} {'prepare s':>9} "
              f"{'timings s':>9} {'sim s':>6} {'wall s':>6}")
        for path in files:
            out = Path(d, "out-" + path.stem)
            f = measured(bitcount, path, out)
            size = path.stat().st_size
            doc = json.loads((out / "results.json").read_text())
            strings = doc["cells"][0]["strings"]
            phases = f["phase_s"]
            read = f["wall_s"] - sum(phases.values())
            print(f"{path.name:>{w}} {size / 1e6:8.1f} {strings:11,} | "
                  f"{f['self_kib'] / 1024:8.0f} {f['self_kib'] * 1024 / size:6.2f} | "
                  f"{f['child_kib'] / 1024:9.0f} {f['child'][:15]:<15} | {read:6.1f} "
                  f"{phases.get('preparation', 0):9.1f} {phases.get('timings', 0):9.1f} "
                  f"{phases.get('simulation', 0):6.1f} {f['wall_s']:6.1f}")


if __name__ == "__main__":
    bench_script.run("experiment_memory.py", main)
