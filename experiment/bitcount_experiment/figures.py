"""Figures derived from a cell's runs: the summaries, ratios, control and
outliers that the report, the files and the plots all show. They are worked
out once per run and kept on the experiment."""
from __future__ import annotations

from dataclasses import dataclass

from . import stats
from .run_data import (BASELINE, ORDERS, Build, Cell, Experiment, Interval, Timing, Simulation,
                       Summary)


@dataclass
class OrderFigures:
    order: str
    summary: Summary
    ns_per_string: float
    ns_per_byte: float
    ratio: Interval | None  # over sorted; None for sorted itself or with no usable pair
    outliers: list[Timing]
    simulation: Simulation | str | None  # figures, why none, or not asked for

    @property
    def baseline(self) -> bool:
        return self.order == BASELINE


# The control fails only when its interval lies wholly beyond this share
# either side of 1: a difference of a fraction of a percent between two
# random orders is no reason to doubt the run.
CONTROL_MARGIN = 0.03


# A median under this many clock steps is too small to time: one step is
# then 10% of it or more, and the ratios are the rounding's.
TOO_FEW_STEPS = 10
# The steps a clock may report in, in ms: a nanosecond up to a millisecond
# (a coarser clock would be taken for a millisecond one).
STEPS = tuple(10.0 ** e for e in range(-6, 1))


def clock_step(samples: list[float]) -> float | None:
    """The coarsest of STEPS that every sample is a whole number of (the
    clock's resolution, as the times themselves show it); None without a
    nonzero sample."""
    values = [v for v in samples if v > 0]
    if not values:
        return None
    found = STEPS[0]
    for step in STEPS:
        if all(abs(v / step - round(v / step)) < 1e-6 for v in values):
            found = step
    return found


@dataclass
class CellFigures:
    cell: Cell
    orders: dict[str, OrderFigures]
    control: Interval | None  # shuffled over generated, round by round
    own_order: Interval | None = None  # a file's: given over shuffled, round by round
    clock_step: float | None = None  # ms: the coarsest step all its times are whole steps of

    @property
    def too_small(self) -> bool:
        """Its fastest timed order's median within a few steps of the clock:
        its ratios are the clock's rounding, not the order's."""
        # No time at all is no measurable time, which the ratios say already.
        if self.clock_step is None or self.fastest_ms is None:
            return False
        return self.fastest_ms < TOO_FEW_STEPS * self.clock_step

    @property
    def fastest_ms(self) -> float | None:
        """The smallest median of an order that took a measurable time."""
        return min((o.summary.median for o in self.orders.values() if o.summary.median > 0),
                   default=None)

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
    step = clock_step([r.ms for o in ORDERS for r in cell.timed_runs(o)])
    if d.is_file:
        # A file's own order is no random draw: shuffled is its baseline, not
        # a control of it.
        own = stats.median_interval(cell.paired_ratios("generated", over="shuffled"))
        return CellFigures(cell, orders, None, own, step)
    control = stats.median_interval(cell.paired_ratios("shuffled", over="generated"))
    return CellFigures(cell, orders, control, clock_step=step)


def all_of(exp: Experiment) -> list[CellFigures]:
    """Every cell's figures, worked out on the first call."""
    if exp.figures is None:
        exp.figures = [cf for cf in (of(c) for c in exp.cells) if cf is not None]
    return exp.figures


def featured_cell(cells: list[Cell], strings: int, lengths: tuple[int, int]) -> Cell | None:
    """Of one build's cells, the one that the site table, the plot and the
    why show: the one both sweeps share (lengths `lengths`, `strings`
    strings), else its first generated one; of those timed, where an
    interrupted run timed some."""
    cells = [c for c in cells if not c.dataset.is_file]
    cells = [c for c in cells if c.rounds()] or cells
    for cell in cells:
        d = cell.dataset
        if (d.lo, d.hi) == tuple(lengths) and d.strings == strings:
            return cell
    return cells[0] if cells else None


@dataclass
class BuildFigures:
    """One build's figures, worked out once for everything that shows them:
    its cells' in the run's order, and the featured cell's."""
    build: Build
    cells: list[CellFigures]
    featured: Cell | None  # may have no figures: an interrupt before its first round

    def sweep(self, axis: str) -> list[CellFigures]:
        return [cf for cf in self.cells if axis in cf.cell.dataset.axes]

    @property
    def files(self) -> list[CellFigures]:
        return [cf for cf in self.cells if cf.cell.dataset.is_file]

    @property
    def generated(self) -> list[CellFigures]:
        return [cf for cf in self.cells if not cf.cell.dataset.is_file]

    @property
    def featured_figures(self) -> CellFigures | None:
        return next((cf for cf in self.cells if cf.cell is self.featured), None)


def per_build(exp: Experiment, strings: int, lengths: tuple[int, int]) -> list[BuildFigures]:
    """Each build's figures, from the run's one list of cell figures."""
    cfs = all_of(exp)
    return [BuildFigures(b, [cf for cf in cfs if cf.cell.build is b],
                         featured_cell([c for c in exp.cells if c.build is b], strings, lengths))
            for b in exp.builds]
