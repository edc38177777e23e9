#!/usr/bin/env python3
"""How close the time left a run showed came to the time it actually had
left: for each progress log (BITCOUNT_EXPERIMENT_PROGRESS_LOG=FILE, a
line of JSON a step), the share of its estimates within 30%, counted from
the first on (a range by its least, the "about" the line shows; the last
half second left out).

    bench/time_left.py LOG [LOG ...]
    bench/time_left.py --run DIR LOG

With --run, the run that wrote LOG (its --out, or any folder holding its
results.json) is planned again by the cost model as it is now (costs.py
and the estimates it draws on), and its steps played again, each at the
time the log gives it, through the progress: the share the estimates
would have had, and each phase's planned seconds beside those it ran.
That checks a change to the costs against recorded runs without running
them again; the steps' own times stay the recorded ones.
"""
import argparse
import io
import json
from pathlib import Path

import bench_script  # first: it finds the experiment's modules
from bitcount_experiment import (costs, machine, memorisation, model_stage, progress, recorded,
                                 run, simulation)
from bitcount_experiment.progress import estimates_within
from bitcount_experiment.run_data import ORDERS

# The simulation's batches, by the start of their steps, and whether each
# is over when its files are (run.py's _by_file) or when the next begins.
PARTS = (("calibrating the branches", "calibration", False),
         ("checking the replay", "check", False),
         ("simulating branch prediction", "simulations", True),
         ("predictor models over ", "models", True),
         ("predictor model ", "walks", False))


def _part(step: str):
    return next(((name, by_file) for start, name, by_file in PARTS if step.startswith(start)),
                (step, False))


class _Clock:
    """The progress's clock, set to each step's recorded time."""
    now = 0.0

    def monotonic(self) -> float:
        return self.now


class _Kept(io.StringIO):
    def close(self) -> None:
        pass


def _batches(exp, jobs: int) -> dict[str, float]:
    """Each simulation batch's seconds as the run reckons them when it
    starts it, from the files it had: the recorded cells' and the
    probe's simulated sizes."""
    s = exp.settings
    lines = s.simulate_lines
    weight = costs.models_weight(s.models)
    lo, hi = s.count_lengths

    def sim(d):
        return costs.replay_s(costs.sim_bytes(d, lines), costs.sim_strings(d, lines))
    each = [sim(c.dataset) for c in exp.cells for _ in ORDERS]
    for probed in exp.probe.values():
        each += [costs.replay_s(k * ((lo + hi) / 2 + 1), k)
                 for k in sorted(probed.simulated_ks()) for _ in range(2)]
    models = [costs.replay_s(costs.sim_bytes(c.dataset, lines),
                             costs.sim_strings(c.dataset, lines), weight)
              for c in exp.cells for _ in model_stage.modelled_orders(c.dataset)]
    walked = len(exp.probe)
    return {"calibration": sum(costs.wall([costs.CALIBRATE_S] * n, jobs)
                               for n in costs.calibrations(exp, walked, hi)),
            "check": sum(costs.wall([costs.CHECK_S] * n, jobs) for n in costs.checks(exp)),
            "simulations": costs.wall(each, jobs), "models": costs.wall(models, jobs),
            "walks": walked * costs.wall(costs.scans_s(s.models, s.probe_repeats, (lo, hi),
                                                       max(s.probe_sizes, default=0)), jobs)}


def _tail(shown, phase: str | None, batch: str | None) -> float:
    """How long the last tick of the phase under way is likely to have
    taken: its cost at the phase's pace; nothing after a batch."""
    p = shown.phases.get(phase)
    if batch is not None or phase == "simulation" or p is None or not p.under_way:
        return 0.0
    return p.under_way * (p.pace() or 1.0)


def replanned(log: list[dict], exp) -> list[dict]:
    """The log's steps played again through a progress that the cost
    model as it is now planned: the log that run would have written."""
    clock = _Clock()
    jobs = exp.settings.jobs or exp.context.get("usable_cpus") or machine.usable_cpus()
    simulated = any(c.simulation for c in exp.cells)
    saved = (progress.time, memorisation.find, simulation.missing, machine.usable_cpus)
    progress.time = clock
    memorisation.find = lambda path, explicit=None: path if str(path) in exp.probe else None
    simulation.missing = lambda: None if simulated else "valgrind was not found"
    machine.usable_cpus = lambda: jobs
    try:
        for d in exp.datasets:
            if not d.is_file:
                d.counted_bytes = None  # the plan came before the sets were made
        shown = progress.Progress(stream=io.StringIO(), quick=exp.settings.quick)
        written = shown.log = _Kept()
        run.plan(exp, shown)
        batches = _batches(exp, jobs)
        sets = {progress._line(d.name): d for d in exp.datasets}
        steps = [line for line in log if "t" in line]
        phase, batch, before = None, None, 0.0
        for n, line in enumerate(steps):
            step = line["step"]
            if step == "end":
                clock.now = line["t"]
                shown._end()
                break
            if line["phase"] == "simulation":
                part, by_file = _part(step)
                if phase != "simulation" or part != batch:
                    # A batch starts as the step before it ends: a tick's
                    # at its phase's pace, a batch's with its last step.
                    clock.now = min(line["t"], before + _tail(shown, phase, batch))
                    if phase != "simulation":
                        shown.start("simulation")
                        phase = "simulation"
                    files = None
                    if by_file:
                        files = 1
                        while (n + files < len(steps) and steps[n + files - 1]["cost"]
                               and _part(steps[n + files]["step"])[0] == part):
                            files += 1
                    shown.batch(batches.get(part, line["cost"] or 0.0), files)
                    batch = part
                clock.now = line["t"]
                shown.finished(step)
                if by_file and not line["cost"]:
                    batch = None  # its files are done: the next begins a batch
            else:
                clock.now = line["t"]
                if line["phase"] != phase:
                    shown.start(line["phase"])
                    phase, batch = line["phase"], None
                d = sets.get(step.rsplit(": ", 1)[0])
                if line["phase"] in ("preparation", "timings") and d is not None:
                    cost = costs.step_costs(d)[line["phase"] == "timings"]
                elif line["phase"] == "writing":
                    cost = costs.writing_steps(exp).get(step, 0.0)
                else:
                    cost = line["cost"] or 0.0  # the probe's, which the model leaves
                shown.tick(step, cost)
            before = line["t"]
        return [json.loads(x) for x in written.getvalue().splitlines() if x.strip()]
    finally:
        progress.time, memorisation.find, simulation.missing, machine.usable_cpus = saved


def _share(path: str, lines: list[dict]) -> str:
    within, shown = estimates_within(lines)
    share = f"{within / shown:.0%}" if shown else "no estimates"
    return f"{path}: {within} of {shown} estimates within 30% ({share})"


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("logs", nargs="+", metavar="LOG")
    ap.add_argument("--run", type=Path, metavar="DIR",
                    help="the run that wrote LOG: its steps planned by the costs as they are now")
    args = ap.parse_args()
    if args.run is not None and len(args.logs) != 1:
        ap.error("--run takes the one LOG its run wrote")
    for path in args.logs:
        with open(path, encoding="utf-8") as f:
            lines = [json.loads(line) for line in f if line.strip()]
        print(_share(path, lines))
        if args.run is not None:
            again = replanned(lines, recorded.read(args.run))
            print(_share(f"{path}, planned again", again))
            phases = next((x for x in reversed(again) if "planned_s" in x), {})
            ran = next((x for x in reversed(lines) if "ran_s" in x), {}).get("ran_s", {})
            for name, planned in phases.get("planned_s", {}).items():
                print(f"  {name}: planned {planned:.1f} s, ran {ran.get(name, 0.0):.1f} s")
            first = next((x for x in again if x.get("left")), None)
            end = next((x["t"] for x in again if x.get("step") == "end"), None)
            if first and end is not None:
                print(f"  first estimate {first['left'][0]:.0f} s (at most "
                      f"{first['left'][1]:.0f} s) of {end - first['t']:.0f} s left")


if __name__ == "__main__":
    bench_script.run("time_left.py", main)
