"""Timing: one discarded warm-up run per file, then rounds in which every
build times every order once, in a seeded random order, so that drift on a
busy machine falls on all of them alike."""
from __future__ import annotations

import random
from collections.abc import Callable

from . import stats, tool
from .model import BASELINE, ORDERS, Cell, Run


class CounterMismatch(tool.ToolFailed):
    """Two runs over the same strings counted different totals."""


def _record(cell: Cell, order: str, counter: int) -> None:
    cell.counters[order] = counter
    expected = cell.dataset.counter
    if expected is not None and counter != expected:
        raise CounterMismatch(
            f"{cell.dataset.name}: {cell.build.shown} counted {counter:,} on the {order} "
            f"order, where its strings hold {expected:,} set bits")


def _measure(cell: Cell, order: str, run: Run) -> None:
    counter, ms = tool.measure(cell.build.path, cell.dataset.files[order])
    run.ms = ms
    _record(cell, order, counter)
    cell.runs[order].append(run)


class Timer:
    """Runs the measure runs of the cells of one dataset."""

    def __init__(self, cells: list[Cell], rng: random.Random,
                 tick: Callable[[str], None], fail: Callable[[str], None]):
        self.cells = cells
        self.rng = rng
        self.tick = tick
        self.fail = fail
        self.rounds = 0

    def live(self) -> list[Cell]:
        return [c for c in self.cells if c.failure is None]

    def _run(self, cell: Cell, order: str, run: Run) -> None:
        # A failing build is dropped from the dataset; the others go on.
        if cell.failure is not None:
            return
        try:
            _measure(cell, order, run)
        except tool.ToolFailed as e:
            cell.failure = str(e)
            self.fail(str(e))

    def warm_up(self) -> None:
        for cell in self.live():
            for position, order in enumerate(ORDERS):
                self.tick(f"{cell.dataset.name}: warm-up")
                self._run(cell, order, Run(0, position, 0.0, warmup=True))

    def round(self) -> None:
        self.rounds += 1
        jobs = [(c, o) for c in self.live() for o in ORDERS]
        self.rng.shuffle(jobs)
        for position, (cell, order) in enumerate(jobs):
            self.tick(f"{cell.dataset.name}: round {self.rounds}")
            self._run(cell, order, Run(self.rounds, position, 0.0))

    def _intervals(self) -> list:
        return [stats.median_interval(cell.paired_ratios(order))
                for cell in self.live() for order in ORDERS if order != BASELINE]

    def widest_pct(self) -> float:
        """The widest ratio interval of the dataset, in percent of its median."""
        return max((iv.half_width_pct if iv else float("inf") for iv in self._intervals()),
                   default=0.0)

    def within(self, target_pct: float) -> bool:
        """Every ratio's interval is within target_pct of its median."""
        return all(stats.within_target(iv, target_pct) for iv in self._intervals())
