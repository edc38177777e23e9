#!/usr/bin/env python3
"""Each predictor model's misses a string after W repetitions of a walk of
generate's first k strings in their generated order, at several k, and its
C(W) found as a run finds it, printed as a Markdown table: the probe's loop
as bitcount-replay plays it (calibrated by callgrind, so valgrind is
needed), over the strings a run's walks take. The figures are simulated:
the same on every run, whatever else the machine is doing.

usage: replay_walks.py BITCOUNT [--models LIST] [--sizes 1000,2000,4000,8000]
                       [--repeat 64] [--strings 10000] [--lengths 1-5]
"""
import argparse
import tempfile
from pathlib import Path

import bench_script  # first: it finds the experiment's modules
from bitcount_experiment import (calibration, capacity, disassembly, layout, memorisation,
                                 replays, runner, sites, tool)

MODELS = ("valgrind,bimodal,gshare-12-14,perceptron,tage-8k,tage-32k,tage-64k,tage-sc-l-32k,"
          "tage-sc-l-64k,hashed-perceptron-32k,hashed-perceptron-64k")


def probe_branches(probe: Path, longest: int, scratch: Path) -> Path:
    """The probe's BRANCHES file, its surroundings calibrated up to longest."""
    instructions = disassembly.function_instructions(probe)
    (check,) = [b.address for b in sites.read_branches(instructions)
                if b.site == "length check"]
    found = calibration.calibrate(probe, check, longest, scratch, 2, lambda _: None, True)
    branches = scratch / "probe-branches.txt"
    branches.write_text(layout.branches_text(instructions, found.around))
    return branches


def c_of(cap: replays.ModelCapacity) -> str:
    if cap.learned and cap.not_learned:
        return f"{cap.learned:,}-{cap.not_learned:,}"
    return f">= {cap.learned:,}" if cap.learned else "none"


def report():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("bitcount", type=Path)
    ap.add_argument("--models", default=MODELS)
    ap.add_argument("--sizes", default="1000,2000,4000,8000")
    ap.add_argument("--repeat", type=int, default=64)
    ap.add_argument("--strings", type=int, default=10_000)
    ap.add_argument("--lengths", default="1-5")
    a = ap.parse_args()
    sizes = [int(k) for k in a.sizes.split(",")]
    lo, hi = (int(x) for x in a.lengths.split("-"))
    replay = replays.find(a.bitcount)
    probe = memorisation.find(a.bitcount, None)
    if replay is None or probe is None:
        raise runner.ProgramFailed(f"no bitcount-replay or bitcount-probe beside {a.bitcount}")
    with tempfile.TemporaryDirectory() as scratch_name:
        scratch = Path(scratch_name)
        branches = probe_branches(probe, hi, scratch)
        strings = scratch / "strings.txt"
        tool.write_output(a.bitcount, ["generate", str(a.strings), str(lo), str(hi)], strings)

        def walk(name: str, k: int, repeat: int) -> replays.ModelPoint:
            got = replays.replay_walk(replay, branches, strings, (name,), k, repeat, hi)[name]
            return replays.ModelPoint(k, repeat, got["generated"].misses_per_string,
                                     got["sorted"].misses_per_string)

        print(f"Misses a string after {a.repeat} repetitions, generated order, {lo}-{hi} "
              f"bytes, by walk size; C({a.repeat}) over up to {a.strings:,} strings\n")
        print("| model (storage) | " + " | ".join(f"{k:,}" for k in sizes)
              + f" | C({a.repeat}) |")
        print("|---" * (len(sizes) + 2) + "|")
        for name in a.models.split(","):
            cells = [walk(name, k, a.repeat).generated for k in sizes]
            cap = replays.ModelCapacity(name, a.repeat, walk(name, a.strings, 1))
            replays.scan(cap, lambda k, w, name=name: walk(name, k, w), a.strings,
                        capacity.TOLERANCE)
            d = replays.design(name)
            shown = f"{name} ({d.storage / 1024:.1f} KiB)" if d else name
            print(f"| {shown} | " + " | ".join(f"{x:.3g}" for x in cells)
                  + f" | {c_of(cap)} |", flush=True)


if __name__ == "__main__":
    bench_script.run("replay_walks.py", report)
