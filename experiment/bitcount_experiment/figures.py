"""Figures derived from a cell's runs: the summaries, ratios, control and
outliers that the report, the files and the plots all show. They are worked
out once per run and kept on the experiment."""
from __future__ import annotations

from dataclasses import dataclass

from . import stats
from .model import BASELINE, ORDERS, Cell, Experiment, Interval, Run, Simulation, Summary


@dataclass
class OrderFigures:
    order: str
    summary: Summary
    ns_per_string: float
    ns_per_byte: float
    ratio: Interval | None  # over sorted; None for sorted itself or with no usable pair
    outliers: list[Run]
    simulation: Simulation | str | None  # figures, why none, or not asked for

    @property
    def baseline(self) -> bool:
        return self.order == BASELINE


# The control fails only when its interval lies wholly beyond this share
# either side of 1: a difference of a fraction of a percent between two
# random orders is no reason to doubt the run.
CONTROL_MARGIN = 0.03


@dataclass
class CellFigures:
    cell: Cell
    orders: dict[str, OrderFigures]
    control: Interval | None  # shuffled over generated, round by round
    own_order: Interval | None = None  # a file's: given over shuffled, round by round

    @property
    def control_holds(self) -> bool | None:
        """None with fewer rounds than a 95% interval needs: no verdict."""
        if self.control is None or self.control.confidence < stats.CONFIDENCE:
            return None
        return (self.control.low <= 1.0 + CONTROL_MARGIN
                and self.control.high >= 1.0 - CONTROL_MARGIN)


def of(cell: Cell) -> CellFigures | None:
    """None when the cell has no complete round."""
    if cell.rounds() == 0:
        return None
    orders = {}
    d = cell.dataset
    for order in ORDERS:
        runs = cell.timed_runs(order)
        samples = [r.ms for r in runs]
        summary = stats.summarise(samples)
        ratio = None
        if order != BASELINE:
            ratio = stats.median_interval(cell.paired_ratios(order))
        orders[order] = OrderFigures(
            order, summary,
            summary.median * 1e6 / d.strings,
            summary.median * 1e6 / d.counted_bytes if d.counted_bytes else 0.0,
            ratio, [runs[i] for i in stats.outliers(samples)],
            cell.simulation.get(order))
    if d.is_file:
        # A file's own order is no random draw: shuffled is its baseline, not
        # a control of it.
        own = stats.median_interval(cell.paired_ratios("generated", over="shuffled"))
        return CellFigures(cell, orders, None, own)
    control = stats.median_interval(cell.paired_ratios("shuffled", over="generated"))
    return CellFigures(cell, orders, control)


def all_of(exp: Experiment) -> list[CellFigures]:
    """Every cell's figures, worked out on the first call."""
    if exp.figures is None:
        exp.figures = [cf for cf in (of(c) for c in exp.cells) if cf is not None]
    return exp.figures


def featured_cell(exp: Experiment, build) -> Cell | None:
    """The build's cell that the site table, the plot and the why show: the
    one both sweeps share, else its first generated one; of those timed,
    where an interrupted run timed some."""
    s = exp.settings
    cells = [c for c in exp.cells if c.build is build and not c.dataset.is_file]
    cells = [c for c in cells if c.rounds()] or cells
    for cell in cells:
        d = cell.dataset
        if (d.lo, d.hi) == s.count_lengths and d.strings == s.strings:
            return cell
    return cells[0] if cells else None
