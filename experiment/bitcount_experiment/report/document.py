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

    def every_table(self) -> list[Table]:
        """The section's tables in order: the first, under the section's own
        title (no caption), then the further ones."""
        return ([Table("", self.head, self.groups)] if self.head else []) + self.tables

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


ANSWER = "The answer on this machine"
