"""The timing table the sweeps and the user's files share: a group of rows
per set of strings, an order a row, its columns said once."""
from __future__ import annotations

from ..figures import CellFigures
from ..run_data import ORDERS, Simulation
from .phrases import MIN_ROUNDS, interval_cell, ratio_text, sim_column, sim_share


SWEEP_HEAD = ["range", "strings", "MB", "rounds", "order", "median ms", "ns/string", "ns/byte",
              "cv %", "ratio (CI)", "sim miss %"]


FILE_HEAD = ["file"] + SWEEP_HEAD[1:]


def table_rows(cf: CellFigures, partial: bool = False) -> list[list[str]]:
    d = cf.cell.dataset
    rows = []
    for i, order in enumerate(ORDERS):
        o = cf.orders[order]
        rows.append([(d.label if d.is_file else d.range) if i == 0 else "",
                     f"{d.strings:,}" if i == 0 else "",
                     f"{d.bytes / 1e6:.2f}" if i == 0 else "",
                     f"{cf.cell.rounds():,}" if i == 0 else "", d.shown(order),
                     f"{o.summary.median:.3f}", f"{o.ns_per_string:.2f}",
                     f"{o.ns_per_byte:.2f}", f"{o.summary.cv_pct:.1f}",
                     "1 (baseline)" if o.baseline else interval_cell(o.ratio),
                     sim_column(o.simulation, partial)])
    return rows


def sim_note(cfs: list[CellFigures], partial: bool) -> str | None:
    """Why a table's sim miss % column is unavailable, in the rows where it is."""
    whys = {}
    for cf in cfs:
        for o in cf.orders.values():
            if not isinstance(o.simulation, Simulation):
                why = o.simulation or ("the run was interrupted before its simulations"
                                       if partial else "nothing was simulated")
                whys.setdefault(why, None)
    if not whys:
        return None
    return ("The sim miss % column is unavailable where nothing was simulated: "
            + "; ".join(whys))


def unexplained_sentence(cf: CellFigures) -> str | None:
    """Where an order's ratio interval leaves out 1 yet its simulated
    mispredicted share is within a tenth of a percentage point of sorted's:
    the simulation doesn't account for that difference."""
    if cf.too_small:
        return None
    base = next((o for o in cf.orders.values() if o.baseline), None)
    if base is None or not isinstance(base.simulation, Simulation):
        return None
    found = []
    for order, o in cf.orders.items():
        iv, sim = o.ratio, o.simulation
        if o.baseline or iv is None or iv.n < MIN_ROUNDS or iv.low <= 1.0 <= iv.high \
                or not isinstance(sim, Simulation) or sim.mispredicted_pct is None \
                or base.simulation.mispredicted_pct is None:
            continue
        if round(abs(sim.mispredicted_pct - base.simulation.mispredicted_pct), 9) < 0.1:
            found.append(f"{cf.cell.dataset.shown(order)} ({ratio_text(iv)}, simulated "
                         f"{sim_share(sim)} against {sim_share(base.simulation)})")
    if not found:
        return None
    one = len(found) == 1
    return (f"At {cf.cell.dataset.name}, {' and '.join(found)} timed apart from sorted, "
            f"{'its interval leaving' if one else 'each interval leaving'} out 1, while the "
            "simulated mispredicted shares differ by less than a tenth of a percentage point: "
            "the simulated predictor doesn't account for the difference")


def ci_methods(cfs: list[CellFigures]) -> str:
    # Rows with fewer rounds have a lower coverage: each one is named.
    methods: dict[str, set[float]] = {}
    for cf in cfs:
        for o in cf.orders.values():
            if o.ratio is not None and o.ratio.n > 1:
                methods.setdefault(o.ratio.method, set()).add(o.ratio.confidence)
    if not methods:
        return "none (fewer than two rounds)"
    return " and ".join(f"{m} ({', '.join(f'{c:.0%}' for c in sorted(cs))})"
                        for m, cs in sorted(methods.items()))


def table_legend(cfs: list[CellFigures], files: bool) -> list[str]:
    """The columns of the timing tables, said once, with the first of them."""
    size = ("MB: the size of the strings as bitcount reads them, one a line (a file's own size "
            "less what its reading drops)" if files else "MB: the strings' size, a newline each")
    return [
        ("file: as the command line named it" if files else
         "range: the strings' lengths in bytes") + f"; strings: how many; {size}",
        "order: generated (as written) or given (a file's own), sorted, reversed (sorted, "
        "descending), shuffled (sorted, then shuffled: the control, or a file's random "
        "baseline)",
        "median ms: processor time of the counting alone, as measure reports it",
        "rounds: the rounds in which every order was timed, each order once, in a random "
        "order; a set of strings gets more rounds where its answer's interval is wider",
        "ns/string, ns/byte: the median per string and per counted byte; cv %: the "
        "standard deviation of the rounds' times as a percentage of their mean",
        f"ratio: median of the round-by-round ratios order/sorted, with its interval: "
        f"{ci_methods(cfs)}",
        "sim miss %: the simulated mispredicted share of string_bit_count's conditional "
        "branches, in percent",
    ]
