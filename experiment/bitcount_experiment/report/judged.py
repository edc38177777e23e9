"""What the report's sections read: the run's record and every figure
judged from it, worked out once."""
from __future__ import annotations

from dataclasses import dataclass

from .. import figures
from ..figures import BuildFigures
from ..model import Experiment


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
    """A run's record, what the report holds of its options, and each
    build's figures, judged once for every section."""
    record: Experiment
    held: Held
    builds: list[BuildFigures]

    @property
    def partial(self) -> bool:
        return self.record.partial


def judge(exp: Experiment) -> Judged:
    s = exp.settings
    held = Held(s.strings, tuple(s.count_lengths), s.simulation, tuple(s.command))
    return Judged(exp, held, figures.per_build(exp, held.strings, held.count_lengths))
