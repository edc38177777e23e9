"""Progress on standard error: one line updated in place on a terminal,
plain lines elsewhere (a log shows each step once, not every tick).

Every phase of the run is planned before the first step, with the units
of work it holds, so the total never jumps. Time left covers the whole
run: the current phase at its own pace (a simulation takes far longer
than a timed run), and each phase to come at an estimate its caller
gives, from the cost of work already measured, else its share of the
run's budget. A phase that adapts (more rounds for --target-ci) has a
most as well as a least, and the time left is then a range."""
from __future__ import annotations

import sys
import time
from dataclasses import dataclass

from . import budget, names


def _line(text: str) -> str:
    """Text as the report shows it, on one line: a name's byte that isn't
    UTF-8 as \\xNN, a newline in it as \\n."""
    return names.readable(names.one_line(text))


def _duration(seconds: float) -> str:
    seconds = int(round(seconds))
    return f"{seconds // 60}m{seconds % 60:02d}s" if seconds >= 60 else f"{seconds}s"


@dataclass
class _Phase:
    units: int
    most: int
    seconds: float | None  # the estimate before its own pace is known
    done: int = 0
    first_tick: float | None = None

    def left(self, now: float) -> tuple[float, float] | None:
        """Seconds left at the phase's own pace (from its second unit on),
        else at its estimate; None with neither."""
        if self.done >= 2 and self.first_tick is not None:
            pace = (now - self.first_tick) / (self.done - 1)
            return pace * (self.units - self.done + 1), pace * (self.most - self.done + 1)
        if self.seconds is None:
            return None
        stretch = self.most / self.units if self.units else 1.0
        return self.seconds, self.seconds * stretch


class _Lenient:
    """A stream the run goes on without where it can't be written (closed,
    full, a pipe nobody reads): progress and warnings are no reason to stop."""

    def __init__(self, stream):
        self.stream = stream

    def isatty(self) -> bool:
        try:
            return self.stream is not None and self.stream.isatty()
        except (OSError, ValueError):
            return False

    def write(self, text: str) -> None:
        self._try(lambda s: s.write(text))

    def flush(self) -> None:
        self._try(lambda s: s.flush())

    def _try(self, act) -> None:
        if self.stream is None:
            return
        try:
            act(self.stream)
        except (OSError, ValueError):
            self.stream = None


class Progress:
    def __init__(self, total: int = 0, stream=None, quick: bool = False):
        self.stream = _Lenient(stream or sys.stderr)
        self.tty = self.stream.isatty()
        self.budget = budget.of(quick)
        self.phases: dict[str, _Phase] = {}
        self.current: str | None = None
        self.started: dict[str, float] = {}  # phase -> when it first started
        self.done = 0
        self.last_step = None
        self.width = 0
        if total:
            self.plan("work", total)
            self.start("work")

    def plan(self, phase: str, units: int, most: int | None = None,
             seconds: float | None = None) -> None:
        """A phase to come and its units (most, when it may take more);
        seconds estimates it until its pace is known (default: its share
        of the budget, where it has one)."""
        if seconds is None and phase in budget.PHASES:
            seconds = self.budget.share(phase)
        self.phases[phase] = _Phase(units, max(units, most or units), seconds)

    def estimate(self, phase: str, seconds: float) -> None:
        """A better estimate of a phase to come, from work measured so far."""
        if phase in self.phases:
            self.phases[phase].seconds = seconds

    def start(self, phase: str) -> None:
        self.current = phase
        self.started.setdefault(phase, time.monotonic())

    def seconds(self) -> dict[str, float]:
        """Each phase's wall-clock seconds so far, from its start to the
        next phase's (a phase started again runs on in its first span)."""
        spans = sorted(self.started.items(), key=lambda kv: kv[1])
        ends = [t for _, t in spans[1:]] + [time.monotonic()]
        return {name: round(end - t, 1) for (name, t), end in zip(spans, ends)}

    def total(self) -> tuple[int, int]:
        return (sum(p.units for p in self.phases.values()),
                sum(p.most for p in self.phases.values()))

    def left(self) -> tuple[float, float] | None:
        """Seconds left in the run, least and most; None until the current
        phase's pace or every phase's estimate is known."""
        now = time.monotonic()
        lo = hi = 0.0
        seen = False
        for name, p in self.phases.items():
            if name == self.current:
                seen = True
            elif not seen or p.done:
                continue  # a phase that is over
            part = p.left(now)
            if part is None:
                return None
            lo, hi = lo + part[0], hi + part[1]
        return (lo, hi) if seen else None

    def tick(self, step: str) -> None:
        """Counts one unit of work of the current phase, about to start."""
        step = _line(step)
        self.done += 1
        p = self.phases.get(self.current)
        if p is not None:
            p.done += 1
            if p.first_tick is None:
                p.first_tick = time.monotonic()
            if p.done > p.units:
                # Work beyond the least planned is part of the most.
                p.units = min(p.done, p.most)
        least, most = self.total()
        total = f"{least}" if least == most else f"{least}-{most}"
        if self.tty:
            self._show(f"{step} [{self.done}/{total}{self._left_text()}]")
        elif step != self.last_step:
            self._write(f"{step} [{self.done}/{total}]\n")
        self.last_step = step

    def _left_text(self) -> str:
        left = self.left()
        if left is None:
            return ""
        lo, hi = left
        if _duration(lo) == _duration(hi):
            return f", about {_duration(lo)} left"
        return f", about {_duration(lo)}-{_duration(hi)} left"

    def _write(self, text: str) -> None:
        # A terminal that has gone (SIGHUP) or a closed standard error
        # mustn't stop the run from writing its results.
        try:
            self.stream.write(text)
            self.stream.flush()
        except (OSError, ValueError):
            pass

    def _show(self, line: str) -> None:
        line = line[:99]
        self._write("\r" + line.ljust(self.width))
        self.width = len(line)

    def note(self, text: str) -> None:
        """A line of its own (a warning), kept above the progress line."""
        self.clear()
        self._write(_line(text) + "\n")

    def clear(self) -> None:
        if self.tty and self.width:
            self._write("\r" + " " * self.width + "\r")
            self.width = 0
