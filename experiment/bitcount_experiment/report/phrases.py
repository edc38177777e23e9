"""How a figure is said, in every table and sentence of the report: ratios
with their bounds to the side of 1 they lie on, percentages, and the
verdict an interval allows. A verdict needs a 95% interval, and a figure
from the simulator says that it describes valgrind's model of a
predictor, not this processor."""
from __future__ import annotations

import math

from .. import figures, UNAVAILABLE
from ..run_data import Build, Interval, Simulation


MIN_ROUNDS = 6  # the fewest rounds that give a 95% interval


SIM = "in valgrind's model of a predictor (not this processor's)"


def bound(x: float, least: int = 2) -> str:
    """A ratio with `least` decimals, or as many more as show which side of
    1 it lies: 1.0012 is 1.001, never 1.00, so that no printed bound reads
    as 1 where a verdict took it for more or less."""
    for digits in range(least, 7):
        if x == 1.0 or round(x, digits) != 1.0:
            return f"{x:.{digits}f}"
    return f"{x:.6f}"


def decimals(iv: Interval, inverted: bool = False) -> int:
    """As many decimals as the interval's precision shows, as it is printed
    (inverted: its reciprocals): two, or three or four where its half-width
    is under a step of two decimals, so that a step of the last is no wider
    than the half-width (1.593 (1.590-1.596), not 1.59 (1.59-1.60))."""
    if iv.n < 2 or iv.low <= 0:
        return 2
    m, lo, hi = (1 / iv.median, 1 / iv.high, 1 / iv.low) if inverted else (
        iv.median, iv.low, iv.high)
    half = max(m - lo, hi - m)
    if half <= 0:
        return 2
    return min(4, max(2, math.ceil(-math.log10(half))))


def ratio_text(iv: Interval) -> str:
    """A median with the decimals its interval shows, its bounds with those
    that show their side of 1 too."""
    d = decimals(iv)
    return f"{iv.median:.{d}f} ({bound(iv.low, d)}-{bound(iv.high, d)})"


def pct(value: float | None, digits: int = 1) -> str:
    """A percentage as every table and sentence prints it: `digits`
    decimals, or two significant figures below 0.1% (0.0015%, not 0.00%)."""
    if value is None:
        return UNAVAILABLE
    return f"{value:.{digits}f}%" if value >= 0.1 or value == 0 else f"{value:.2g}%"


def part_pct(share: float) -> str:
    """A share of a whole, to a tenth of a percent and rounded to the
    nearest (2/3 is 66.7%), but never "100.0%" or "0.0%" for what is only
    nearly all or nearly none of it."""
    shown = round(100 * share, 1)
    if shown == 100.0 and share < 1:
        shown = 99.9
    elif shown == 0.0 and share > 0:
        shown = 0.1
    return f"{shown:.1f}%"


def lengths_text(lo: int, hi: int) -> str:
    """Strings' lengths in bytes: "3 bytes", "1 to 5 bytes", "908 to 1,023 bytes"."""
    return f"{lo:,} byte{'' if lo == 1 else 's'}" if lo == hi else f"{lo:,} to {hi:,} bytes"


# A share of a file's bytes past which what the reading rules did is said.
LARGE_SHARE = 0.10


def site_share(f) -> str:
    """A site's (SiteFigure) mispredicted share of its branches."""
    return pct(100.0 * f.mispredicted / f.branches)


def sim_share(sim: Simulation) -> str:
    """A simulation's mispredicted share of its branches, as the sim miss
    column shows it."""
    return pct(sim.mispredicted_pct, 1 if (sim.mispredicted_pct or 0) >= 1 else 2)


def too_small_text(cf: figures.CellFigures) -> str:
    """The claim a cell too small to time makes instead of a verdict."""
    fastest = cf.fastest_ms
    step = cf.clock_step
    return (f"too small to time: its fastest order's median is {fastest:g} ms, "
            f"{fastest / step:.0f} step{'s' if round(fastest / step) != 1 else ''} of the "
            f"clock's {step:g} ms, so its ratios are the clock's rounding and no claim is made")


def verdict_pair(iv: Interval | None, num: str, den: str) -> str:
    """How num ran beside den, from the interval of num/den."""
    if iv is None:
        return f"no round gave {den} a measurable time, so there is no ratio"
    if iv.n < MIN_ROUNDS:
        return (f"{num}/{den} {iv.median:.2f} from {iv.n} round{'s' if iv.n != 1 else ''}, "
                f"too few for a verdict ({MIN_ROUNDS} give a 95% interval)")
    d = decimals(iv)
    if iv.low <= 1.0 <= iv.high:
        return (f"{num} and {den} ran alike ({num}/{den} {iv.median:.{d}f}, {iv.ci_name} "
                f"{bound(iv.low, d)}-{bound(iv.high, d)})")
    if iv.median > 1.0:
        return (f"{den} ran {bound(iv.median, d)} times faster than {num} ({iv.ci_name} "
                f"{bound(iv.low, d)}-{bound(iv.high, d)})")
    d = decimals(iv, inverted=True)
    return (f"{num} ran {bound(1 / iv.median, d)} times faster than {den} ({iv.ci_name} "
            f"{bound(1 / iv.high, d)}-{bound(1 / iv.low, d)})")


def verdict(iv: Interval | None, what: str = "generated") -> str:
    """How `what` ran beside sorted, claiming only what the interval shows:
    as verdict_pair says it, but sorted named first when they ran alike and
    slower when it was."""
    if iv is None or iv.n < MIN_ROUNDS or iv.low > 1.0:
        return verdict_pair(iv, what, "sorted")
    d = decimals(iv)
    if iv.low <= 1.0 <= iv.high:
        return (f"sorted and {what} ran alike ({what}/sorted {iv.median:.{d}f}, "
                f"{iv.ci_name} {bound(iv.low, d)}-{bound(iv.high, d)})")
    d = decimals(iv, inverted=True)
    return (f"sorted ran {bound(1 / iv.median, d)} times slower than {what} "
            f"({iv.ci_name} {bound(1 / iv.high, d)}-{bound(1 / iv.low, d)})")


def cell_verdict(cf: figures.CellFigures, order: str = "generated") -> str:
    """An order beside sorted in one cell, or why no claim is made."""
    iv = cf.orders[order].ratio
    # No time at all is said as such; a time of a few clock steps is too small.
    if cf.too_small and iv is not None:
        return too_small_text(cf)
    return verdict(iv, cf.cell.dataset.shown(order))


NOT_BUILT = ("These figures describe how the models behave on this stream of branches, "
             "not how the processor is built.")


def sim_column(sim, partial: bool = False) -> str:
    """The sim miss % column: the share, or a word for why there is none."""
    if isinstance(sim, Simulation):
        return sim_share(sim)
    return "interrupted" if sim is None and partial else UNAVAILABLE


def interval_cell(iv) -> str:
    """As tables.interval_text, its bounds to the side of 1 they lie on."""
    if iv is None:
        return UNAVAILABLE
    if iv.n < 2:
        return f"{iv.median:.2f} (one round)"
    return ratio_text(iv)


def build_prefix(several: bool, build: Build) -> str:
    return f"{build.label}: " if several else ""


def model_share(run) -> str:
    """A model's mispredicted share, as the sim miss column shows one."""
    if run is None or run.rate is None:
        return UNAVAILABLE
    return pct(100 * run.rate, 1 if run.rate >= 0.01 else 2)


def model_named(runs, name: str):
    return next((m for m in runs if m.name == name), None) if isinstance(runs, list) else None
