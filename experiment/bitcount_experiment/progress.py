"""Progress on standard error: one line updated in place on a terminal,
plain lines elsewhere (a log shows each step once, not every tick)."""
from __future__ import annotations

import sys
import time


def _duration(seconds: float) -> str:
    seconds = int(round(seconds))
    return f"{seconds // 60}m{seconds % 60:02d}s" if seconds >= 60 else f"{seconds}s"


class Progress:
    def __init__(self, total: int = 0, stream=None):
        self.stream = stream or sys.stderr
        self.tty = self.stream.isatty()
        self.total = total
        self.done = 0
        # Time left is reckoned at the pace of the latest work added: a
        # simulation takes far longer than a timed run.
        self.batch_start = time.monotonic()
        self.batch_done = 0
        self.last_step = None
        self.width = 0

    def add(self, units: int) -> None:
        self.total += units
        self.batch_start = time.monotonic()
        self.batch_done = 0

    def tick(self, step: str) -> None:
        """Counts one unit of work, about to start."""
        self.done += 1
        self.batch_done += 1
        if self.tty:
            left = ""
            if self.batch_done > 1:
                rate = (time.monotonic() - self.batch_start) / (self.batch_done - 1)
                left = f", about {_duration(rate * (self.total - self.done + 1))} left"
            line = f"{step} [{self.done}/{self.total}{left}]"[:99]
            self.stream.write("\r" + line.ljust(self.width))
            self.width = len(line)
            self.stream.flush()
        elif step != self.last_step:
            self.stream.write(f"{step} [{self.done}/{self.total}]\n")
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
