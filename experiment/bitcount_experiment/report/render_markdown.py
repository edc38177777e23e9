"""results.md: the answer first, then the record of the run (machine,
command, cost), the why and the tables, the warnings, a glossary."""
from __future__ import annotations

from .. import names
from ..tables import md_table
from .document import ANSWER, Report, Section


def _md_section(s: Section) -> list[str]:
    out = ["", f"## {names.one_line(s.title)}", ""]
    if s.legend:
        out += [f"- {line}" for line in s.legend] + [""]
    for n, t in enumerate(s.every_table()):
        if n:
            out.append("")
        if t.caption:
            out += [t.caption + ":", ""]
        out += md_table(t.head, [row for group in t.groups for row in group])
    if (s.head or s.tables) and s.sentences:
        out.append("")
    return out + [f"- {names.one_line(sentence)}" for sentence in s.sentences]


def render_markdown(r: Report) -> str:
    """results.md: the answer first, then the record of the run (machine,
    command, cost), the why and the tables, the warnings, a glossary."""
    out = [f"# {r.title}" + (" (partial)" if r.partial else "")]
    if r.partial:
        out += ["", "**Partial**: the run was interrupted; these are the rounds completed so "
                "far."]
    first = r.sections[:1] if r.sections and r.sections[0].title == ANSWER else []
    for s in first:
        out += _md_section(s)
    out.append("")
    for line in r.about:
        out += [line, ""]
    out.pop()
    for s in r.sections[len(first):]:
        out += _md_section(s)
    if r.warnings:
        out += ["", "## Warnings", ""]
        out += [f"- {names.one_line(w)}" for w in r.warnings]
    if r.glossary:
        out += ["", "## Glossary", ""]
        out += [f"- **{term}**: {meaning}" for term, meaning in r.glossary]
    return "\n".join(out) + "\n"
