"""A comparison of runs drawn for the terminal, as Markdown and as CSV."""
from __future__ import annotations

import csv
import io
import textwrap

from .compare import CSV_FIELDS, Comparison
from .tables import WIDTH, fixed, md_table


def wrap(sentence: str, indent: str = "") -> list[str]:
    """A sentence wrapped at blanks alone: a path or a name is never cut
    across two lines (the comparison shortens long ones first)."""
    return textwrap.wrap(sentence, WIDTH, initial_indent=indent,
                         subsequent_indent=indent + "    ", break_on_hyphens=False,
                         break_long_words=False)


def render_text(c: Comparison) -> str:
    out = [c.title]
    for line in c.about:
        out += wrap(line, "  ")
    out += ["", "Settings that differ:" if c.differences else "Settings: recorded alike."]
    for line in c.differences:
        out += wrap(line, "  ")
    for t in c.tables:
        out += [""] + wrap(t.title + ":")
        for line in t.legend:
            out += wrap(line, "  ")
        if t.rows:
            out += fixed(t.rows, t.head)
        elif t.head:
            out += wrap(t.empty, "  ")
        for note in t.notes:
            out += wrap(note)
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
