"""The judged record: a run's record and every figure judged from it,
worked out once, by pure functions of what was measured; the plots, the
report and the results files all read it, and none judges again."""
from __future__ import annotations

from dataclasses import dataclass

from . import figures
from .figures import BuildFigures, CellFigures
from .run_data import Experiment


@dataclass(frozen=True)
class Held:
    """What the report needs of the options: the figures each sweep holds,
    the simulation asked for, and the command that runs it again."""
    strings: int
    count_lengths: tuple[int, int]
    simulation: str
    command: tuple[str, ...]


@dataclass(frozen=True)
class Judged:
    """A run's record, what is shown of its options, every cell's figures
    and each build's, judged once."""
    record: Experiment
    held: Held
    cells: list[CellFigures]
    builds: list[BuildFigures]
    baseline: object = None  # baseline.Against: this run against the run before

    @property
    def partial(self) -> bool:
        return self.record.partial


def judge(exp: Experiment) -> Judged:
    """Every cell's summaries and intervals from its rounds (each probe's
    C(W) is judged from its walks as they are read or walked)."""
    s = exp.settings
    held = Held(s.strings, tuple(s.count_lengths), s.simulation, tuple(s.command))
    return Judged(exp, held, figures.all_of(exp),
                  figures.per_build(exp, held.strings, held.count_lengths))
