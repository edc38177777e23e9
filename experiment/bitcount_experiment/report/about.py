"""The record of the run at the head of results.md: the machine, the
builds, the command that runs it again and what it cost."""
from __future__ import annotations

from .. import machine
from ..run_data import BASELINE, Experiment


def context_line(exp: Experiment) -> str:
    m = exp.context
    builds = "; ".join(f"`{b.shown}` ({b.label}, {b.build_type})" for b in exp.builds)
    return (f"{m['date']}, {machine.cpu_line(m)}, {m['cpus']} CPUs ({m['usable_cpus']} usable), "
            f"{m['system']}; builds: {builds}")


def cost_line(exp: Experiment) -> str:
    """What the run took: rounds per file and the wall-clock time in all."""
    rounds = [len([r for r in c.runs[BASELINE] if not r.warmup]) for c in exp.cells
              if c.failure is None]
    lo, hi = (min(rounds), max(rounds)) if rounds else (0, 0)
    per_file = (f"{lo} round{'s' if lo != 1 else ''}" if lo == hi
                else f"{lo} to {hi} rounds")
    wall = exp.context.get("wall_s")
    took = (f"{wall:.{0 if wall >= 10 else 1}f} s of wall-clock time" if wall is not None
            else "an unknown time")
    return (f"{per_file} per file; the run took {took}, timings, probe and "
            "simulations together.")
