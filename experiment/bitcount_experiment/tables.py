"""How every table and sentence is drawn, for a run's report and for runs
side by side alike: fixed-width and Markdown tables, sentences wrapped to
the terminal's width, and an interval as a table's cell and as CSV
columns."""
from __future__ import annotations

import textwrap

from . import UNAVAILABLE, names

WIDTH = 100
# Columns of words, left-aligned; every other column holds figures.
TEXT_COLUMNS = {"range", "order", "site", "file", "build", "model", "orders"}


def _widths(rows: list[list[str]], heads: list[list[str]]) -> list[int]:
    return [max(*(len(h) for h in parts), *(len(r[i]) for r in rows))
            for i, parts in enumerate(heads)]


def fixed(rows: list[list[str]], head: list[str]) -> list[str]:
    """Columns of words left-aligned, of figures right-aligned, two spaces
    apart, or one where two would make a line wider than WIDTH; where even
    one would, each heading of two words or more goes on two lines, its
    last word below, so that its column is as wide as its figures."""
    heads = [[h] for h in head]
    widths = _widths(rows, heads)
    if sum(widths) + len(widths) - 1 > WIDTH:
        heads = [h.rsplit(" ", 1) if " " in h else ["", h] for h in head]
        widths = _widths(rows, heads)
    left = [h in TEXT_COLUMNS for h in head]
    gap = "  " if sum(widths) + 2 * (len(widths) - 1) <= WIDTH else " "

    def line(cells):
        return gap.join(c.ljust(w) if l else c.rjust(w)
                        for c, w, l in zip(cells, widths, left)).rstrip()
    top = [line([parts[0] for parts in heads])] if len(heads[0]) == 2 else []
    return top + [line([parts[-1] for parts in heads])] + [line(r) for r in rows]


def wrap(sentence: str, indent: str = "") -> list[str]:
    return textwrap.wrap(sentence, WIDTH, initial_indent=indent,
                         subsequent_indent=indent + "    ", break_on_hyphens=False)


def md_table(head: list[str], rows: list[list[str]]) -> list[str]:
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    # A newline or a | in a file's name would end the row or the cell.
    lines += ["| " + " | ".join(names.one_line(c).replace("|", "\\|") for c in r) + " |"
              for r in rows]
    return lines


def interval_text(iv, empty: str = UNAVAILABLE) -> str:
    """A median with its interval, as a table shows it; `empty` where there
    is no sample."""
    if iv is None:
        return empty
    if iv.n < 2:
        return f"{iv.median:.2f} (one round)"
    return f"{iv.median:.2f} ({iv.low:.2f}-{iv.high:.2f})"


def interval_columns(iv, single: str, empty: str = UNAVAILABLE,
                     method: str = "ci_method") -> dict:
    """The ratio columns of an interval, its method in the column `method`:
    `single` names the method of one sample, which has a median and no
    bounds, and `empty` that of none."""
    if iv is None:
        return {"ratio_median": UNAVAILABLE, "ratio_ci_low": UNAVAILABLE,
                "ratio_ci_high": UNAVAILABLE, method: empty}
    if iv.n < 2:
        return {"ratio_median": f"{iv.median:.6f}", "ratio_ci_low": UNAVAILABLE,
                "ratio_ci_high": UNAVAILABLE, method: single}
    return {"ratio_median": f"{iv.median:.6f}", "ratio_ci_low": f"{iv.low:.6f}",
            "ratio_ci_high": f"{iv.high:.6f}", method: f"{iv.method} ({iv.confidence:.0%})"}
