#!/usr/bin/env python3
"""Precision bought per second of the order experiment's timings: makes
the default full run's sets of strings (or --quick's), then times them
twice as the experiment does, once with a fixed count of rounds (--fixed,
default 9, the count every run had before rounds were added for a target)
and once as a run does by default, adding rounds to the widest answer
until each is within its target or the timings' share of the run is
spent. Prints, as Markdown under a line naming the date, machine and
build, per cell and for both, the rounds, the wall-clock seconds of its
rounds and the half-width of its widest answer interval (generated and
shuffled over sorted), in percent of its median; then the totals. A change
to the stop rule is judged by the half-widths it buys for the seconds.
Times themselves are left out: on a shared machine only a ratio's
interval means something.

usage: precision.py BITCOUNT [--quick] [--fixed 9] [--target-ci PCT] [experiment options]
"""
import argparse
import io
import platform
import tempfile
import time
from datetime import datetime, timezone
from pathlib import Path

import bench_script  # first: it finds the experiment's modules
from bitcount_experiment import budget, machine, options, rounds, run
from bitcount_experiment.run_data import Cell, Experiment
from bitcount_experiment.progress import Progress


def arguments():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("bitcount")
    ap.add_argument("--quick", action="store_true", help="--quick's sets, target and share")
    ap.add_argument("--fixed", type=int, default=9, help="rounds of the fixed pass (default 9)")
    ap.add_argument("--target-ci", type=float, help="the target (default the run's own)")
    a, rest = ap.parse_known_args()
    return a, rest


def timed(exp: Experiment, rounds_at_least: int, target, share: float, seed: int) -> dict:
    """Times every set of exp as a run does; returns each cell's seconds:
    the wall clock of its dataset's rounds, which time every build at once."""
    seconds = {}
    original = rounds.Timer.round

    def round_timed(timer):
        began = time.monotonic()
        original(timer)
        for c in timer.cells:
            seconds[c] = seconds.get(c, 0.0) + time.monotonic() - began
    rounds.Timer.round = round_timed
    try:
        log = run.Log(exp, Progress(stream=io.StringIO()))
        run.time_datasets(exp, log, rounds_at_least, seed, target, options.MAX_ROUNDS, share)
    finally:
        rounds.Timer.round = original
    return seconds


def fresh(exp: Experiment) -> Experiment:
    """The same sets of strings, made once, in cells of their own."""
    return Experiment(exp.builds, exp.datasets, [Cell(c.build, c.dataset) for c in exp.cells],
                      exp.settings, {})


def row(cell: Cell, seconds: float) -> str:
    p = cell.precision
    reached = f"±{p.reached_pct:.1f}%" if p.reached_pct != float("inf") else "none"
    return f"{p.rounds} | {seconds:.1f} | {reached}"


def report():
    a, rest = arguments()
    argv = [a.bitcount, "--simulation", "none", "--no-probe", "--models", "none", *rest]
    argv += ["--quick"] if a.quick else []
    argv += ["--target-ci", f"{a.target_ci:g}"] if a.target_ci is not None else []
    s = options.parse(argv, "precision.py")
    share = budget.of(s.quick).timings
    exp = run.prepare(s, {})
    with tempfile.TemporaryDirectory() as scratch:
        began = time.monotonic()
        run.prepare_datasets(exp, run.Log(exp, Progress(stream=io.StringIO())),
                             Path(scratch), s.seed + 1, None)
        made = time.monotonic() - began
        fixed = fresh(exp)
        fixed_s = timed(fixed, a.fixed, None, share, s.seed)
        adding = fresh(exp)
        # The share counts the making of the sets, as a run's does.
        adding_s = timed(adding, s.rounds, s.target_ci, share - made, s.seed)
    print(f"{datetime.now(timezone.utc).isoformat(timespec='seconds')}, "
          f"{machine.cpu_line(machine.cpu())}, {machine.usable_cpus()} CPUs usable, {platform.platform()}; "
          f"{a.bitcount}")
    print()
    print(f"{'--quick' if s.quick else 'the full run'}'s sets; {a.fixed} fixed rounds, beside "
          f"rounds added to ±{s.target_ci:g}% within the timings' {share:.0f} s share "
          f"(the sets took {made:.1f} s to make); seconds are the cell's rounds' wall clock")
    print()
    print("| cell | fixed rounds | s | widest ± | added: rounds | s | widest ± | short |")
    print("|---|---|---|---|---|---|---|---|")
    for f, c in zip(fixed.cells, adding.cells):
        if f.precision is None or c.precision is None:
            print(f"| {c.dataset.name} | not timed: {c.failure or f.failure} |||||||")
            continue
        print(f"| {c.dataset.name} | {row(f, fixed_s.get(f, 0.0))} | "
              f"{row(c, adding_s.get(c, 0.0))} | {c.precision.short or ''} |")
    print()
    print(f"In all: {sum(fixed_s.values()):.1f} s fixed, {sum(adding_s.values()):.1f} s added "
          "to the target")


if __name__ == "__main__":
    bench_script.run("precision.py", report)
