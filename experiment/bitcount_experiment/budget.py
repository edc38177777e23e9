"""How long a run may take, shared out between its phases. The progress
display starts its estimates from these shares, the docs quote them, and
each phase is sized to keep within its own."""
from __future__ import annotations

from dataclasses import dataclass

PHASES = ("timings", "probe", "simulation")


@dataclass(frozen=True)
class Budget:
    """Seconds of wall-clock time per phase, for one build on 2 CPUs."""
    timings: float
    probe: float
    simulation: float  # the calibration and check, the simulations and the predictor models

    @property
    def total(self) -> float:
        return self.timings + self.probe + self.simulation

    def share(self, phase: str) -> float:
        return getattr(self, phase)


# The full run: 5 minutes. --quick: 45 s, with a coarse probe grid and the
# simulation of few files. The quick simulation took 21 s on 2 CPUs: some 35
# runs of callgrind calibrate the replay (a string length each, to the longest
# range's 30), and the predictor models play the million-string file
# in its four orders (a shorter copy would change the figures the report
# gives for it). Its share is 22 s, from the timings' with the preparation
# (about 14 s of work) and the probe's (9 s at its coarse grid).
# The timings' share, the making of the files with it, is also what rounds
# added for a target may spend (rounds.narrow): the run stops adding them
# where the next would pass it, reading the clock, not these estimates.
FULL = Budget(timings=120.0, probe=90.0, simulation=90.0)
QUICK = Budget(timings=14.0, probe=9.0, simulation=22.0)


def of(quick: bool) -> Budget:
    return QUICK if quick else FULL
