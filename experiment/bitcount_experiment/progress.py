"""Progress on standard error: one line updated in place on a terminal,
plain lines elsewhere (a log shows each step once, not every tick)."""
from __future__ import annotations

import sys
import time

from . import budget


def _duration(seconds: float) -> str:
    seconds = int(round(seconds))
    return f"{seconds // 60}m{seconds % 60:02d}s" if seconds >= 60 else f"{seconds}s"


class Progress:
    """Counts units of work per phase. Time left is the current phase's
    remaining units at its own pace (a simulation takes far longer than a
    timed run), plus, for each phase still to come, its share of the
    run's budget until its own pace is known."""

    def __init__(self, total: int = 0, stream=None, quick: bool = False,
                 phases: tuple[str, ...] = ()):
        self.stream = stream or sys.stderr
        self.tty = self.stream.isatty()
        self.budget = budget.of(quick)
        self.to_come = list(phases)
        self.total = total
        self.done = 0
        self.phase = None
        self.batch_start = time.monotonic()
        self.batch_done = 0
        self.batch_total = total
        self.last_step = None
        self.width = 0

    def add(self, units: int, phase: str | None = None) -> None:
        self.total += units
        if phase in self.to_come:
            self.to_come.remove(phase)
        if phase != self.phase or phase is None:
            self.phase = phase
            self.batch_start = time.monotonic()
            self.batch_done = 0
            self.batch_total = 0
        self.batch_total += units

    def left(self) -> float | None:
        """Seconds left, or None before the pace is known."""
        if self.batch_done < 2:
            return None
        rate = (time.monotonic() - self.batch_start) / (self.batch_done - 1)
        later = sum(self.budget.share(p) for p in self.to_come)
        return rate * (self.batch_total - self.batch_done + 1) + later

    def tick(self, step: str) -> None:
        """Counts one unit of work, about to start."""
        self.done += 1
        self.batch_done += 1
        if self.tty:
            left = self.left()
            left = "" if left is None else f", about {_duration(left)} left"
            line = f"{step} [{self.done}/{self.total}{left}]"[:99]
            self.stream.write("\r" + line.ljust(self.width))
            self.width = len(line)
            self.stream.flush()
        elif step != self.last_step:
            self.stream.write(f"{step} [{self.done}/{self.total}]\n")
            self.stream.flush()
        self.last_step = step

    def note_step(self, step: str) -> None:
        """A step outside the counted units: shown, not counted."""
        if self.tty:
            line = step[:99]
            self.stream.write("\r" + line.ljust(self.width))
            self.width = len(line)
            self.stream.flush()
        elif step != self.last_step:
            self.stream.write(step + "\n")
            self.stream.flush()
        self.last_step = step

    def note(self, text: str) -> None:
        """A line of its own (a warning), kept above the progress line."""
        self.clear()
        self.stream.write(text + "\n")
        self.stream.flush()

    def clear(self) -> None:
        if self.tty and self.width:
            self.stream.write("\r" + " " * self.width + "\r")
            self.stream.flush()
            self.width = 0
