"""The report's model: sections of headings, sentences and tables, built
once from the judged figures; every form of the report renders it and
reads nothing else."""
from __future__ import annotations

from dataclasses import dataclass, field


@dataclass
class Table:
    """A further table of a section, under a line that says what it holds."""
    caption: str
    head: list[str]
    groups: list[list[list[str]]]


@dataclass
class Section:
    title: str
    legend: list[str] = field(default_factory=list)
    head: list[str] = field(default_factory=list)
    # Groups of rows: the terminal sets a blank line between groups.
    groups: list[list[list[str]]] = field(default_factory=list)
    sentences: list[str] = field(default_factory=list)
    tables: list[Table] = field(default_factory=list)  # after the first
    # The pictures that show this section's figures, by their PNG's name:
    # the page draws them in it.
    pictures: list[str] = field(default_factory=list)

    @property
    def empty(self) -> bool:
        return not (self.head and any(self.groups)) and not self.tables and not self.sentences


@dataclass
class Report:
    title: str
    partial: bool
    about: list[str]  # the machine, the command, the cost: for the record
    sections: list[Section]  # the answer first
    warnings: list[str]
    short: list[str]  # the answer again, in a few lines, for the end of the terminal's
    glossary: list[tuple[str, str]]

    # The renderers read the model, so they are found when called.
    def text(self) -> str:
        from .render_text import render_text
        return render_text(self)

    def markdown(self) -> str:
        from .render_markdown import render_markdown
        return render_markdown(self)

    def html(self, pictures: dict) -> str:
        """The page, each section's pictures from pictures (plots.Shown by
        PNG name)."""
        from .render_html import render_html
        return render_html(self, pictures)


ANSWER = "The answer on this machine"
