"""How every table and sentence is drawn, for a run's report and for runs
side by side alike: fixed-width and Markdown tables, sentences wrapped to
the terminal's width, and an interval as a table's cell and as CSV
columns."""
from __future__ import annotations

import itertools
import re
import textwrap

from . import UNAVAILABLE, names

WIDTH = 100  # where no terminal gives another
# Columns of words, left-aligned; every other column holds figures.
TEXT_COLUMNS = {"range", "order", "site", "file", "build", "model", "orders"}
# The fewest characters a column of words is cut to, in its middle, before
# a table too wide is split.
SHORTEST = 20


def _widths(rows: list[list[str]], heads: list[list[str]]) -> list[int]:
    return [max(*(len(h) for h in parts), *(len(r[i]) for r in rows))
            for i, parts in enumerate(heads)]


def _layout(rows: list[list[str]], head: list[str], width: int):
    """The headings (each on one line, or two where one space apart is too
    wide), the columns' widths and the gap between them."""
    heads = [[h] for h in head]
    widths = _widths(rows, heads)
    if sum(widths) + len(widths) - 1 > width:
        heads = [h.rsplit(" ", 1) if " " in h else ["", h] for h in head]
        widths = _widths(rows, heads)
    gap = "  " if sum(widths) + 2 * (len(widths) - 1) <= width else " "
    return heads, widths, gap


def _wide(rows: list[list[str]], head: list[str], width: int) -> int:
    _, widths, gap = _layout(rows, head, width)
    return sum(widths) + len(gap) * (len(widths) - 1)


def _drawn(rows: list[list[str]], head: list[str], width: int) -> list[str]:
    heads, widths, gap = _layout(rows, head, width)
    left = [h in TEXT_COLUMNS for h in head]

    def line(cells):
        return gap.join(c.ljust(w) if l else c.rjust(w)
                        for c, w, l in zip(cells, widths, left)).rstrip()
    top = [line([parts[0] for parts in heads])] if len(heads[0]) == 2 else []
    return top + [line([parts[-1] for parts in heads])] + [line(r) for r in rows]


def _cut(rows: list[list[str]], head: list[str], fits) -> list[list[str]]:
    """The rows with their longest words cut in the middle (a path keeps
    its end), the longest column first, as little as makes fits(rows)
    true; none below SHORTEST nor so short that two cells of a column
    read alike."""
    rows = [list(r) for r in rows]
    for i in sorted((i for i, h in enumerate(head) if h in TEXT_COLUMNS),
                    key=lambda i: -max(len(r[i]) for r in rows)):
        if fits(rows):
            break
        told = {r[i] for r in rows}
        longest = max(map(len, told))
        best = None
        for room in range(longest - 1, max(SHORTEST, len(head[i])) - 1, -1):
            # A path's folders cut whole, else characters, where that reads
            # alike for two (/a/x1/f and /a/x2/f are both /.../f).
            cut = {c: names.shortened(c, room) for c in told}
            if len(set(cut.values())) < len(told):
                cut = {c: names.middle(c, room) for c in told}
            if len(set(cut.values())) < len(told):
                break
            best = [r[:i] + [cut[r[i]]] + r[i + 1:] for r in rows]
            if fits(best):
                break
        rows = best or rows
    return rows


def fixed(rows: list[list[str]], head: list[str], width: int = WIDTH) -> list[str]:
    """Columns of words left-aligned, of figures right-aligned, two spaces
    apart, or one where two would make a line wider than width; where even
    one would, each heading of two words or more goes on two lines, its
    last word below, so that its column is as wide as its figures. Still
    too wide, the longest words are cut in their middle, then the table is
    split into tables stacked one above the other, each with the columns
    that name a row (_keys) and as few of the figures' columns as fit:
    every row stays one line, its figures beneath their heading, which
    wrapping a cell would lose."""
    def fits(rows, columns=range(len(head))):
        return _wide([[r[i] for i in columns] for r in rows], [head[i] for i in columns],
                     width) <= width
    if fits(rows):
        return _drawn(rows, head, width)
    keys = _keys(rows, head)
    figures = [i for i in range(len(head)) if i not in keys]
    cut = _cut(rows, head, fits)
    if fits(cut) or len(figures) < 2:
        return _drawn(cut, head, width)
    # The fewest tables the words cut shortest allow; then the words cut
    # only as far as those tables need.
    parts = [sorted(keys + part) for part in
             _split(_cut(rows, head, lambda rows: False), head, keys, figures, width)]
    rows = _cut(rows, head, lambda rows: all(fits(rows, part) for part in parts))
    out = []
    for part in parts:
        out += ([""] if out else []) + _drawn([[r[i] for i in part] for r in rows],
                                              [head[i] for i in part], width)
    return out


def _keys(rows: list[list[str]], head: list[str]) -> list[int]:
    """The columns that name a row: every column of words, and the first
    column with as many after it as tell the rows apart (the count sweep's
    rows share a range, not a count); a blank cell is the one above's."""
    filled, above = [], None
    for r in rows:
        if any(r):
            above = [c or a for c, a in zip(r, above)] if above else list(r)
            filled.append(above)
    words = [i for i, h in enumerate(head) if h in TEXT_COLUMNS]
    for n in range(1, len(head) + 1):
        keys = sorted(set(range(n)) | set(words))
        if len({tuple(r[i] for i in keys) for r in filled}) == len(filled):
            return keys
    return sorted(set([0]) | set(words))


def _split(rows, head, keys: list[int], figures: list[int], width: int) -> list[list[int]]:
    """The figures' columns in the fewest runs, in their order, each drawn
    beside the keys within width, the widest of them as narrow as can be;
    all in one where none fit (names that must stay longer than a line to
    read apart)."""
    def wide(part):
        columns = sorted(keys + part)
        return _wide([[r[i] for i in columns] for r in rows], [head[i] for i in columns], width)
    for n in range(2, len(figures) + 1):
        splits = [[figures[a:b] for a, b in zip((0, *cuts), (*cuts, len(figures)))]
                  for cuts in itertools.combinations(range(1, len(figures)), n - 1)]
        fitting = [(max(map(wide, parts)), parts) for parts in splits]
        fitting = [f for f in fitting if f[0] <= width]
        if fitting:
            return min(fitting, key=lambda f: f[0])[1]
    return [figures]


class _Wrapper(textwrap.TextWrapper):
    """Breaks at blanks alone, and a word longer than a line, after its
    commas (a list of names), any piece of it still too long cut in its
    middle (a path keeps its end): no word is cut across two lines."""
    def _split(self, text: str) -> list[str]:
        room = self.width - len(self.subsequent_indent)
        chunks = []
        for chunk in super()._split(text):
            pieces = re.findall(r"[^,]*,|[^,]+$", chunk) if len(chunk) > room else [chunk]
            chunks += [names.shortened(p, room) for p in pieces]
        return chunks


def wrap(sentence: str, indent: str = "", width: int = WIDTH) -> list[str]:
    """A sentence wrapped at width under its indent, its lines after the
    first indented four more."""
    return _Wrapper(width, initial_indent=indent, subsequent_indent=indent + "    ",
                    break_on_hyphens=False, break_long_words=False).wrap(sentence)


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
