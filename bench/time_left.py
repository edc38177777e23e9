#!/usr/bin/env python3
"""How close the time left a run showed came to the time it actually had
left: for each progress log (BITCOUNT_EXPERIMENT_PROGRESS_LOG=FILE, a
line of JSON a step), the share of its estimates within 30%, counted from
the first on (a range by its least, the "about" the line shows; the last
half second left out).

    bench/time_left.py LOG [LOG ...]
"""
import argparse
import json

import bench_script  # first: it finds the experiment's modules
from bitcount_experiment.progress import estimates_within


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("logs", nargs="+", metavar="LOG")
    for path in ap.parse_args().logs:
        with open(path, encoding="utf-8") as f:
            within, shown = estimates_within([json.loads(line) for line in f if line.strip()])
        share = f"{within / shown:.0%}" if shown else "no estimates"
        print(f"{path}: {within} of {shown} estimates within 30% ({share})")


if __name__ == "__main__":
    bench_script.run("time_left.py", main)
