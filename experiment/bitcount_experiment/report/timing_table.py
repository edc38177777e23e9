"""The timing table the sweeps and the user's files share: a group of rows
per set of strings, an order a row, its columns said once."""
from __future__ import annotations

from ..figures import CellFigures
from ..model import ORDERS, Simulation
from .phrases import interval_cell, sim_column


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
                     sim_column(o.simulation, partial, sign=False)])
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
