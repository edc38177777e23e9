"""The report on the terminal, laid out for its width (100 columns off a
terminal): ending with the answer again, which is what stays on the
screen; the warnings were shown as they happened."""
from __future__ import annotations

from pathlib import Path

from .. import names
from ..tables import WIDTH, fixed, wrap
from .document import Report


def render_text(r: Report, width: int = WIDTH) -> str:
    """The terminal's report, no line of it wider than width, ending with
    the answer again, which is what stays on the screen; the warnings were
    shown as they happened."""
    def said(text: str, indent: str = "") -> list[str]:
        # Wrapped as shown: a byte that isn't UTF-8 takes four columns.
        return wrap(names.readable(text), indent, width)
    out = []
    if r.partial:
        out += said("PARTIAL RESULTS: the run was interrupted; rounds completed so far.") + [""]
    out += said(r.title)
    for s in r.sections:
        out.append("")
        out.extend(said(s.title + ":"))
        for line in s.legend:
            out.extend(said(line, "  "))
        for n, t in enumerate(s.every_table()):
            if n:
                out.append("")
            if t.caption:
                out.extend(said(t.caption + ":"))
            out.extend(_text_table(t.head, t.groups, width))
        if (s.head or s.tables) and s.sentences:
            out.append("")
        for sentence in s.sentences:
            out.extend(said(sentence))
    if r.short:
        out += ["", "In short:"]
        for line in r.short:
            out.extend(said(line, "  "))
    return "\n".join(out) + "\n"


def pointer(r: Report, folder: Path, files: list[Path], width: int = WIDTH) -> list[str]:
    """The terminal's last lines: where the whole report and the page are,
    of those written; the folder cut in its middle where a line can't hold
    it, never broken across two."""
    written = {p.name for p in files}
    said = []
    if "results.md" in written:
        said.append("The whole report, with the terms it uses explained: results.md"
                    if r.glossary else "The whole report: results.md")
    if "results.html" in written:
        said.append("the page: results.html" if said else "The page: results.html")
    if not said:
        return []
    # wrap cuts a folder longer than a line in its middle.
    where = names.readable(names.one_line(str(folder)))
    return wrap(f"{'; '.join(said)}, in {where}.", "", width)


def _text_table(head: list[str], groups: list[list[list[str]]], width: int) -> list[str]:
    rows = []
    for group in groups:
        if rows:
            rows.append([""] * len(head))
        rows.extend([names.readable(names.one_line(c)) for c in row] for row in group)
    return fixed(rows, head, width)


def on_terminal(r: Report, width: int, wrote: str, folder: Path, files: list[Path]) -> str:
    """What a run or `report DIR` leaves on the terminal: the report, the
    line that says which files went where, and where the whole report and
    the page are."""
    return "\n".join([render_text(r, width), names.readable(wrote),
                      *pointer(r, folder, files, width)]) + "\n"
