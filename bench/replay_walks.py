#!/usr/bin/env python3
"""Each predictor model's misses a string after W repetitions of a walk of
generate's first k strings, in their generated order, at several k, and its
C(W) as a run finds it: the probe's loop as the replay plays it (calibrated
by callgrind, so valgrind is needed), over the strings a default run walks.
The figures are simulated, so they don't depend on the machine's load.

    bench/replay_walks.py build/default/bitcount [--models LIST]
        [--sizes 1000,2000,4000,8000] [--repeat 64] [--strings 10000]
"""
from __future__ import annotations

import argparse
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "experiment"))

from bitcount_experiment import (calibration, capacity, layout, memorisation,  # noqa: E402
                                 models, predictors, tool)

MODELS = ("bimodal,gshare-12-14,perceptron,tage-8k,tage-32k,tage-64k,"
          "hashed-perceptron-32k,hashed-perceptron-64k,tage-sc-l-32k,tage-sc-l-64k")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("bitcount", type=Path)
    parser.add_argument("--models", default=MODELS)
    parser.add_argument("--sizes", default="1000,2000,4000,8000")
    parser.add_argument("--repeat", type=int, default=64)
    parser.add_argument("--strings", type=int, default=10_000)
    parser.add_argument("--lengths", default="1-5")
    a = parser.parse_args()
    names = tuple(a.models.split(","))
    sizes = [int(k) for k in a.sizes.split(",")]
    lo, hi = (int(x) for x in a.lengths.split("-"))
    replay = models.find(a.bitcount)
    probe = memorisation.find(a.bitcount, None)
    if replay is None or probe is None:
        sys.exit(f"no bitcount-replay or bitcount-probe beside {a.bitcount}")
    with tempfile.TemporaryDirectory() as scratch_name:
        scratch = Path(scratch_name)
        instructions, check = predictors._layout(probe)
        found = calibration.calibrate(probe, check, hi, scratch, 2, lambda _: None, True)
        branches = scratch / "probe-branches.txt"
        branches.write_text(layout.branches_text(instructions, found.around))
        strings = scratch / "strings.txt"
        tool.write_output(a.bitcount, ["generate", str(a.strings), str(lo), str(hi)], strings)

        def walk(name: str, k: int, repeat: int) -> models.ModelPoint:
            got = models.replay_walk(replay, branches, strings, (name,), k, repeat, hi)[name]
            return models.ModelPoint(k, repeat, got["generated"].misses_per_string,
                                     got["sorted"].misses_per_string)

        print(f"Misses a string after {a.repeat} repetitions, generated order, "
              f"{lo}-{hi} bytes; C({a.repeat}) over up to {a.strings:,} strings")
        print()
        print("| model | " + " | ".join(f"{k:,}" for k in sizes) + f" | C({a.repeat}) |")
        print("|---" * (len(sizes) + 2) + "|")
        for name in names:
            cells = [walk(name, k, a.repeat).generated for k in sizes]
            cap = models.ModelCapacity(name, a.repeat, walk(name, a.strings, 1))
            models.scan(cap, lambda k, w, name=name: walk(name, k, w), a.strings,
                        capacity.TOLERANCE)
            c = (f"{cap.learned:,}-{cap.not_learned:,}" if cap.learned and cap.not_learned
                 else f">= {cap.learned:,}" if cap.learned else "none")
            print(f"| {name} | " + " | ".join(f"{x:.3g}" for x in cells) + f" | {c} |",
                  flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
