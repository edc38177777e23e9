"""Timing: one discarded warm-up run per file, then rounds in which every
build times every order once, in a seeded random order, so that drift on a
busy machine falls on all of them alike; then, with a target, more rounds
for the files whose answers are still wide, the widest first, for as long
as the timings' share of the run allows."""
from __future__ import annotations

import random
import time
from collections.abc import Callable
from dataclasses import dataclass

from . import stats, tool
from .run_data import ORDERS, Cell, Timing
# Reversed is the control, which only has to show whether it timed like
# sorted, so its interval never holds the rounds.
from .stability import ANSWER_ORDERS


class CounterMismatch(tool.ToolFailed):
    """Two runs over the same strings counted different totals."""


def _record(cell: Cell, order: str, counter: int) -> None:
    cell.counters[order] = counter
    expected = cell.dataset.counter
    if expected is not None and counter != expected:
        raise CounterMismatch(
            f"{cell.dataset.name}: {cell.build.shown} counted {counter:,} on the {order} "
            f"order, where its strings hold {expected:,} set bits")


def _measure(cell: Cell, order: str, run: Timing) -> None:
    counter, ms = tool.measure(cell.build.path, cell.dataset.files[order])
    run.ms = ms
    _record(cell, order, counter)
    cell.runs[order].append(run)


class Timer:
    """Runs the measure runs of the cells of one dataset."""

    def __init__(self, cells: list[Cell], rng: random.Random,
                 tick: Callable[[str], None], fail: Callable[[str], None],
                 clock: Callable[[], float] = time.monotonic):
        self.cells = cells
        self.rng = rng
        self.tick = tick
        self.fail = fail
        self.clock = clock
        self.rounds = 0
        self.last_round_s = 0.0  # wall-clock seconds of the latest round

    def live(self) -> list[Cell]:
        return [c for c in self.cells if c.failure is None]

    def _run(self, cell: Cell, order: str, run: Timing) -> None:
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
                self._run(cell, order, Timing(0, position, 0.0, warmup=True))

    def round(self) -> None:
        began = self.clock()
        self.rounds += 1
        jobs = [(c, o) for c in self.live() for o in ORDERS]
        self.rng.shuffle(jobs)
        for position, (cell, order) in enumerate(jobs):
            self.tick(f"{cell.dataset.name}: round {self.rounds}")
            self._run(cell, order, Timing(self.rounds, position, 0.0))
        self.last_round_s = self.clock() - began

    def widest_pct(self) -> float:
        """The widest answer interval of the dataset's cells, in percent of
        its median; infinite where one has no interval yet."""
        return max((answer_pct(c) for c in self.live()), default=0.0)

    def within(self, target_pct: float) -> bool:
        """Every answer ratio's interval is within target_pct of its median."""
        return all(answer_within(c, target_pct) for c in self.live())


def answer_intervals(cell: Cell) -> list:
    """The intervals of the cell's answer ratios over sorted."""
    return [stats.median_interval(cell.paired_ratios(o)) for o in ANSWER_ORDERS]


def answer_pct(cell: Cell) -> float:
    """The cell's widest answer interval, in percent of its median."""
    return max(iv.half_width_pct if iv else float("inf") for iv in answer_intervals(cell))


def answer_within(cell: Cell, target_pct: float) -> bool:
    return all(stats.within_target(iv, target_pct) for iv in answer_intervals(cell))


@dataclass(frozen=True)
class Precision:
    """What a cell's rounds reached: the run records it with the cell."""
    rounds: int
    target_pct: float | None  # None where --rounds alone fixed the count
    reached_pct: float  # the widest answer interval's half-width, % of its median
    # Why rounds stopped short of the target: "time" (the timings' share of
    # the run was spent) or "max rounds"; None where the target was reached
    # or there was none.
    short: str | None

    @property
    def out_of_time(self) -> bool:
        return self.short == "time"


def narrow(timers: list[Timer], target_pct: float, max_rounds: int,
           left_s: Callable[[], float]) -> dict[int, str]:
    """Adds rounds one at a time, each to the dataset whose answer is widest
    against the target among those still short of it and of max_rounds, as
    long as its last round fits in the seconds left (left_s, the timings'
    share less the time they have taken so far, read before each round).
    Returns why each dataset left short stopped, by its index: "time" or
    "max rounds"."""
    while True:
        wide = sorted((t for t in timers if t.live() and t.rounds < max_rounds
                       and not t.within(target_pct)), key=lambda t: -t.widest_pct())
        left = left_s()
        fits = [t for t in wide if t.last_round_s <= left]
        if not fits:
            break
        fits[0].round()
    return {i: ("max rounds" if t.rounds >= max_rounds else "time")
            for i, t in enumerate(timers) if t.live() and not t.within(target_pct)}


def precision(timer: Timer, target_pct: float | None, short: str | None) -> None:
    """Records with each of the timer's cells what its rounds reached."""
    for cell in timer.live():
        reached = answer_pct(cell)
        mine = short if target_pct is not None and not answer_within(cell, target_pct) else None
        cell.precision = Precision(cell.rounds(), target_pct, reached, mine)
