"""The report on the terminal: at most 100 columns, ending with the answer
again, which is what stays on the screen; the warnings were shown as they
happened."""
from __future__ import annotations

from .. import names
from ..tables import fixed, wrap
from .document import Report


# The terminal has no glossary of its own: its last lines say where it is.
GLOSSARY_POINTER = "The terms the report uses are explained at the end of results.md."


def render_text(r: Report) -> str:
    """The terminal's report, ending with the answer again, which is what
    stays on the screen; the warnings were shown as they happened."""
    out = []
    if r.partial:
        out.append("PARTIAL RESULTS: the run was interrupted; rounds completed so far.\n")
    out.append(r.title)
    for s in r.sections:
        out.append("")
        out.extend(wrap(s.title + ":"))
        for line in s.legend:
            out.extend(wrap(line, "  "))
        if s.head:
            out.extend(_text_table(s.head, s.groups))
        for t in s.tables:
            if s.head or t is not s.tables[0]:
                out.append("")
            out.extend(wrap(t.caption + ":"))
            out.extend(_text_table(t.head, t.groups))
        if (s.head or s.tables) and s.sentences:
            out.append("")
        for sentence in s.sentences:
            out.extend(wrap(sentence))
    if r.glossary:
        out += ["", GLOSSARY_POINTER]
    if r.short:
        out += ["", "In short:"]
        for line in r.short:
            out.extend(wrap(line, "  "))
    return "\n".join(out) + "\n"


def _text_table(head: list[str], groups: list[list[list[str]]]) -> list[str]:
    rows = []
    for group in groups:
        if rows:
            rows.append([""] * len(head))
        rows.extend([names.one_line(c) for c in row] for row in group)
    return fixed(rows, head)
