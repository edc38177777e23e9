"""Whether a run stood still: an interval covers the rounds it came from,
and says nothing of a machine that changed under them or of another run.
Each cell's rounds are split into their first and second halves, and the
medians' intervals of its answer ratios compared; the sentences here say
what a reader should take from what was found, as pure functions of the
recorded rounds and warnings."""
from __future__ import annotations

from dataclasses import dataclass

from . import stats
from .run_data import BASELINE, Cell, Interval

# The ratios a cell's answer gives over sorted: generated (a file's given
# order) and shuffled.
ANSWER_ORDERS = ("generated", "shuffled")
# A half is judged from the rounds a 95% interval needs.
LEAST_A_HALF = 6
# How the run's warning of a busy machine begins (cli.py writes it).
BUSY = "the machine was busy"


@dataclass(frozen=True)
class Halves:
    """One answer ratio over the first and the second half of the rounds."""
    order: str
    first: Interval
    second: Interval

    @property
    def disagree(self) -> bool:
        """The two intervals don't overlap: the machine changed under the run."""
        return self.first.high < self.second.low or self.second.high < self.first.low


def halves(cell: Cell, order: str) -> Halves | None:
    """The order's ratio over sorted in the first and the second half of
    the cell's complete rounds (the middle round of an odd count left
    out); None where a half has fewer than six rounds."""
    ratios = cell.paired_ratios(order, BASELINE)
    half = len(ratios) // 2
    if half < LEAST_A_HALF:
        return None
    return Halves(order, stats.median_interval(ratios[:half]),
                  stats.median_interval(ratios[-half:]))


def _figure(iv: Interval) -> str:
    return f"{iv.median:.3f} ({iv.low:.3f}-{iv.high:.3f})"


def drift_sentence(cell: Cell) -> str | None:
    """Where the halves of one of the cell's answer ratios disagree, a
    sentence saying that its interval understates how much another run may
    differ, with the two halves' figures; else None."""
    found = [h for h in (halves(cell, o) for o in ANSWER_ORDERS) if h is not None and h.disagree]
    if not found:
        return None
    d = cell.dataset
    rounds = found[0].first.n
    parts = [f"{d.shown(h.order)}/sorted was {_figure(h.first)} over the first {rounds} "
             f"rounds and {_figure(h.second)} over the last {rounds}" for h in found]
    return (f"At {d.name} the machine changed under the run: {' and '.join(parts)}, so "
            "its interval understates how much another run may differ.")


def warned_of_load(warnings: list[str]) -> bool:
    """The run warned that the machine was busy, before or during it."""
    return any(w.startswith(BUSY) for w in warnings)


def load_sentence(warnings: list[str]) -> str | None:
    """Where the run warned of load, a sentence that its intervals cover
    this run only; else None."""
    if not warned_of_load(warnings):
        return None
    return ("The machine was busy during this run: each interval covers this run only, "
            "and another run, on a quieter machine or a busier one, may differ by more.")
