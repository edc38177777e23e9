"""A comparison of runs drawn for the terminal, as Markdown and as CSV."""
from __future__ import annotations

import csv
import io

from . import names
from .compare import CSV_FIELDS, Comparison
from .tables import WIDTH, fixed, md_table, wrap


def render_text(c: Comparison, width: int = WIDTH) -> str:
    """The comparison for the terminal, no line wider than width: a path
    or a name is never cut across two lines (the comparison shortens long
    ones first, and a word longer than a line is cut in its middle)."""
    # Laid out as shown: a byte that isn't UTF-8 takes four columns.
    def said(line: str, indent: str = "") -> list[str]:
        return wrap(names.readable(line), indent, width)
    out = said(c.title)
    for line in c.about:
        out += said(line, "  ")
    out += ["", "Settings that differ:" if c.differences else "Settings: recorded alike."]
    for line in c.differences:
        out += said(line, "  ")
    for t in c.tables:
        out += [""] + said(t.title + ":")
        for line in t.legend:
            out += said(line, "  ")
        if t.rows:
            out += fixed([[names.readable(c) for c in r] for r in t.rows], t.head, width)
        elif t.head:
            out += said(t.empty, "  ")
        for note in t.notes:
            out += said(note)
    return "\n".join(out) + "\n"


def render_markdown(c: Comparison) -> str:
    out = [f"# {c.title}", ""] + [f"- {line}" for line in c.about]
    out += ["", "## Settings that differ", ""]
    out += [f"- {line}" for line in c.differences] or ["Recorded alike in every run."]
    for t in c.tables:
        out += ["", f"## {t.title}", ""]
        if t.legend:
            out += [f"- {line}" for line in t.legend] + [""]
        if t.rows:
            out += md_table(t.head, t.rows) + [""]
        elif t.head:
            out += [t.empty, ""]
        out += [f"- {note}" for note in t.notes]
    return "\n".join(out).rstrip("\n") + "\n"


def render_csv(c: Comparison) -> str:
    f = io.StringIO()
    w = csv.DictWriter(f, fieldnames=CSV_FIELDS, lineterminator="\n")
    w.writeheader()
    w.writerows(c.csv_rows)
    return f.getvalue()
