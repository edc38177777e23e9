"""Progress on standard error: one line updated in place on a terminal,
plain lines elsewhere (a log shows each step once, not every tick).

Every phase of the run is planned before the first step, with the steps
it holds and what they cost, so the total never jumps. Time left covers
the whole run, the last steps (the plots, the report, the files) too: the
current phase at its own pace once a step has finished, each step weighed
by its cost (making a million strings' orders is not one timed run), and
each phase to come at its own planned cost, at the pace the whole run has
kept to its costs so far, else at its share of the run's budget. Steps
run side by side are paced as one batch. A phase that adapts (more rounds
for --target-ci, the probe's rounds near C(W)) has a most as well as a
least, and the time left is then a range. A phase over with fewer steps
than planned gives the total its own count."""
from __future__ import annotations

import atexit
import json
import os
import re
import shutil
import sys
import time
from dataclasses import dataclass

from . import budget, names


def _line(text: str) -> str:
    """Text as the report shows it, on one line: a name's byte that isn't
    UTF-8 as \\xNN, a newline in it as \\n."""
    return names.readable(names.one_line(text))


_PATH = re.compile(r"\S*/\S*")


def fit(step: str, tail: str, columns: int) -> str:
    """A progress line within columns - 1 characters (a line that fills the
    last column wraps on some terminals): the tail (the count and the time
    left) whole, the step's paths shortened in their middle, longest first,
    then the step itself cut in its middle."""
    room = columns - 1 - len(tail) - 1
    if room < 1:
        return tail[:max(columns - 1, 0)]
    while len(step) > room:
        paths = sorted(_PATH.finditer(step), key=lambda m: len(m.group()), reverse=True)
        longest = paths[0] if paths else None
        if longest is None or len(longest.group()) <= 12:
            break
        keep = max(12, len(longest.group()) - (len(step) - room))
        # A path keeps more of its end, the file's name; the line must fit
        # its terminal, so even a tiny room is cut.
        step = (step[:longest.start()] + names.middle(longest.group(), keep, 1 / 3, 0)
                + step[longest.end():])
    return f"{names.middle(step, room, 1 / 2, keep_under=0)} {tail}"


def _megabytes(n: int) -> str:
    return f"{n / 1e6:,.1f} MB"


def _duration(seconds: float) -> str:
    seconds = int(round(seconds))
    return f"{seconds // 60}m{seconds % 60:02d}s" if seconds >= 60 else f"{seconds}s"


@dataclass
class _Phase:
    """A phase's plan and what it has done. Costs are in the caller's own
    units (seconds expected, counted bytes), the same for the plan and each
    step, so that a phase whose steps differ is paced by what they cost."""
    units: int
    most: int
    seconds: float | None  # the estimate before its own pace is known
    cost: float
    cost_most: float
    done: int = 0  # steps begun or finished
    done_cost: float = 0.0  # cost of the steps finished
    under_way: float = 0.0  # cost of the step begun and not yet finished
    began: float | None = None
    last_end: float | None = None  # when the last step finished
    in_seconds: bool = False  # its costs are seconds expected
    batch_left: int | None = None  # steps of the batch under way not yet finished

    def paced(self) -> bool:
        """Whether the phase's own pace is known: a step has finished."""
        return self.done_cost > 0 and self.began is not None and self.last_end is not None

    def pace(self) -> float | None:
        """Seconds a unit of cost, as the phase has gone so far."""
        return (self.last_end - self.began) / self.done_cost if self.paced() else None

    def left(self, now: float, load: float | None) -> tuple[float, float] | None:
        """Seconds left at the phase's own pace (once a step has finished),
        else, where its costs are seconds, at the pace (load) of the phase
        under way, else at its estimate, less the time it has run; None
        with none of them."""
        if self.paced():
            pace = self.pace()
            running = now - self.last_end

            def rest(total: float) -> float:
                after = max(0.0, total - self.done_cost - self.under_way)
                return max(pace * after, pace * (after + self.under_way) - running)
            return rest(self.cost), rest(self.cost_most)
        seconds = load * self.cost if self.in_seconds and load is not None else self.seconds
        if seconds is None:
            return None
        ran = now - self.began if self.began is not None else 0.0
        # However long the first step takes, the steps after it are to come.
        after = (self.cost - self.under_way) / self.cost if self.cost else 0.0
        stretch = self.cost_most / self.cost if self.cost else 1.0
        return (max(seconds * after, seconds - ran),
                max(seconds * (stretch - 1 + after), seconds * stretch - ran))

    def finish(self, now: float) -> None:
        """The step under way is over."""
        if self.under_way:
            self.done_cost += self.under_way
            self.under_way = 0.0
            self.last_end = now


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


LOG_VARIABLE = "BITCOUNT_EXPERIMENT_PROGRESS_LOG"
# Seconds of work, at the pace the costs say, a run's pace is drawn towards.
LOAD_PRIOR_S = 3.0
# How often the line of a file being read is drawn again.
READ_SHOWN_S = 0.2


def _open_log(path: str | None):
    if not path:
        return None
    try:
        return open(path, "w", encoding="utf-8")
    except OSError:
        return None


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
        self.shown: tuple[str, str] | None = None  # the line's step and count
        self._read_at = 0.0  # when the line of a file being read was drawn
        self.began = time.monotonic()
        self.log = _open_log(os.environ.get(LOG_VARIABLE))
        if self.log is not None:
            atexit.register(self._end)
        if total:
            self.plan("work", total)
            self.start("work")

    def plan(self, phase: str, units: int, most: int | None = None,
             seconds: float | None = None, cost: float | None = None,
             cost_most: float | None = None, in_seconds: bool = False) -> None:
        """A phase to come and its steps (most, when it may take more), and
        what they cost in all (default: a step each); seconds estimates it
        until its pace is known (default: its share of the budget, where it
        has one). Costs in_seconds are seconds expected (as the run reckons):
        the phase is then estimated, until its own pace is known, at the
        pace the run is keeping to its costs (a busy machine slows every
        phase alike)."""
        # A most below its least is a plan's ends swapped: refused, since
        # taking the larger would hide the range it was to show.
        if (most is not None and most < units) or (
                cost is not None and cost_most is not None and cost_most < cost):
            raise ValueError(f"the plan of {phase} has its most below its least")
        if seconds is None and phase in budget.PHASES:
            seconds = self.budget.share(phase)
        most = max(units, most or units)
        if cost is None:
            cost, cost_most = float(units), float(most)
        self.phases[phase] = _Phase(units, most, seconds, cost, max(cost, cost_most or cost),
                                    in_seconds=in_seconds)

    def estimate(self, phase: str, seconds: float) -> None:
        """A better estimate of a phase to come, from work measured so far."""
        if phase in self.phases:
            self.phases[phase].seconds = seconds

    def start(self, phase: str) -> None:
        now = time.monotonic()
        before = self.phases.get(self.current)
        if before is not None and self.current != phase:
            # A phase that is over holds what it did: the total shown is then
            # the run's own, not the plan's.
            before.finish(now)
            before.units = before.most = before.done
        self.current = phase
        self.started.setdefault(phase, now)
        p = self.phases.get(phase)
        if p is not None and p.began is None:
            p.began = now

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
        load = self._load()
        for name, p in self.phases.items():
            if name == self.current:
                seen = True
            elif not seen or p.began is not None:
                continue  # a phase that is over, with steps or none
            part = p.left(now, load)
            if part is None:
                return None
            lo, hi = lo + part[0], hi + part[1]
        return (lo, hi) if seen else None

    def _load(self) -> float | None:
        """The pace the run has kept to its costs so far, over every phase
        that has one, for the phases to come: drawn towards the costs until
        it rests on some seconds of work, since a run's first step is short.
        Every phase's, not the latest's: each kind of work meets a busy
        host in its own way, and one phase's pace would carry its own
        error into every phase after it."""
        paced = [p for p in self.phases.values() if p.in_seconds and p.paced()]
        if not paced:
            return None
        ran = sum(p.last_end - p.began for p in paced)
        return (ran + LOAD_PRIOR_S) / (sum(p.done_cost for p in paced) + LOAD_PRIOR_S)

    def tick(self, step: str, cost: float = 1.0) -> None:
        """One step of the current phase, about to start, and its cost."""
        now = time.monotonic()
        p = self.phases.get(self.current)
        if p is not None:
            p.finish(now)
            p.under_way = cost
        self._count(step, p)

    def batch(self, cost: float, steps: int | None = None) -> None:
        """Steps run side by side are about to start, costing this in all:
        paced as one step, since which of them finish first says little
        of how far the others are. Over when its steps (if given) have
        finished, else when the next begins."""
        p = self.phases.get(self.current)
        if p is not None:
            p.finish(time.monotonic())
            p.under_way = cost
            p.batch_left = steps

    def finished(self, step: str) -> None:
        """One step of the batch under way has finished."""
        p = self.phases.get(self.current)
        if p is not None and p.batch_left is not None:
            p.batch_left -= 1
            if p.batch_left <= 0:
                p.finish(time.monotonic())
                p.batch_left = None
        self._count(step, p)

    def _count(self, step: str, p: _Phase | None) -> None:
        step = _line(step)
        self.done += 1
        if p is not None:
            p.done += 1
            if p.done > p.units:
                # Work beyond the least planned is part of the most.
                p.units = min(p.done, p.most)
        least, most = self.total()
        total = f"{least}" if least == most else f"{least}-{most}"
        self._record(step)
        if self.tty:
            self.shown = step, f"[{self.done}/{total}"
            self._show()
        elif step != self.last_step:
            self._write(f"{step} [{self.done}/{total}]\n")
        self.last_step = step

    def _record(self, step: str) -> None:
        """With BITCOUNT_EXPERIMENT_PROGRESS_LOG set, each step and the time
        left it was shown with, as JSON lines, and the run's end: how far
        each estimate was from the truth."""
        if self.log is None:
            return
        left = self.left()
        p = self.phases.get(self.current)
        line = {"t": round(time.monotonic() - self.began, 3), "phase": self.current,
                "step": step, "left": left and [round(x, 2) for x in left],
                "cost": round(p.under_way, 3) if p is not None else None}
        try:
            self.log.write(json.dumps(line) + "\n")
            self.log.flush()
        except (OSError, ValueError):
            self.log = None

    def _end(self) -> None:
        """The run's last lines in the log, once the report is shown: the
        end, and each phase's planned seconds beside those it ran, which
        show where the plan's costs are off."""
        self._record("end")
        ran = self.seconds()
        planned = {name: round(p.cost if p.in_seconds else (p.seconds or 0.0), 2)
                   for name, p in self.phases.items()}
        try:
            if self.log is not None:
                self.log.write(json.dumps({"planned_s": planned, "ran_s": ran}) + "\n")
        except (OSError, ValueError):
            pass
        if self.log is not None:
            self.log.close()
            self.log = None

    def _left_text(self) -> str:
        left = self.left()
        if left is None:
            return ""
        lo, hi = left
        if _duration(lo) == _duration(hi):
            return f", about {_duration(lo)} left"
        # The plan's own estimate first; the most an adaptive phase may add
        # (rounds for a wide interval, the probe's walks near C(W)) is a
        # bound, which runs seldom reach.
        return f", about {_duration(lo)} left, at most {_duration(hi)}"

    def _write(self, text: str) -> None:
        # A terminal that has gone (SIGHUP) or a closed standard error
        # mustn't stop the run from writing its results.
        try:
            self.stream.write(text)
            self.stream.flush()
        except (OSError, ValueError):
            pass

    def _columns(self) -> int:
        """The terminal's width now (it may have been resized): the tty's
        own, else COLUMNS, else 80. A terminal that says 0 (a pty never
        given a size) has none."""
        try:
            columns = os.get_terminal_size(self.stream.stream.fileno()).columns
        except (AttributeError, OSError, ValueError):
            columns = 0
        return columns or shutil.get_terminal_size().columns or 80

    def _show(self) -> None:
        """The progress line, drawn over the one before, to the terminal's
        width: the step shortened, the count and the time left kept."""
        step, count = self.shown
        columns = self._columns()
        line = fit(step, f"{count}{self._left_text()}]", columns)
        self._write("\r" + line.ljust(min(self.width, columns - 1)))
        self.width = len(line)

    def reading(self, name: str, read: int, size: int | None) -> None:
        """A --file being read, before the plan: the bytes read so far, of
        its size where it tells one. On a terminal the line is drawn again
        at most every READ_SHOWN_S; elsewhere it is said once of a file
        with no size (a pipe, a device), which may take a while."""
        step = _line(f"reading {name}")
        if not self.tty:
            if size is None and step != self.last_step:
                self._write(f"{step}\n")
                self.last_step = step
            return
        now = time.monotonic()
        if self.shown is not None and self.shown[0] == step and now - self._read_at < READ_SHOWN_S:
            return
        self._read_at = now
        of = f" of {_megabytes(size)}" if size is not None else ""
        self.shown = step, f"[{_megabytes(read)}{of}"
        self._show()

    def note(self, text: str) -> None:
        """A line of its own (a warning), kept above the progress line,
        which is drawn again below it."""
        self._erase()
        self._write(_line(text) + "\n")
        if self.tty and self.shown is not None:
            self._show()

    def clear(self) -> None:
        """The progress line gone for good: what follows (the report) is
        not drawn over, nor the line drawn again."""
        self._erase()
        self.shown = None

    def _erase(self) -> None:
        if self.tty and self.width:
            self._write("\r" + " " * min(self.width, self._columns() - 1) + "\r")
            self.width = 0


def estimates_within(log_lines: list[dict], share: float = 0.3,
                     least_left: float = 0.5) -> tuple[int, int]:
    """Of the time-left estimates a progress log recorded, from the first
    on, how many were within `share` of the time the run actually had left
    (its end line's t less the estimate's), and how many there were. A
    range counts by its least, the "about" the line shows (its most is a
    bound, "at most"); the last moments, under least_left seconds
    before the end, are left out, since a tenth of a second off is no
    error a user reads. ValueError without the end line."""
    steps = [line for line in log_lines if "t" in line]
    end = next((line["t"] for line in steps if line.get("step") == "end"), None)
    if end is None:
        raise ValueError("the log has no end line")
    shown = [(line["left"][0], end - line["t"]) for line in steps
             if line.get("step") != "end" and line.get("left") and end - line["t"] > least_left]
    return sum(abs(left - truth) <= share * truth for left, truth in shown), len(shown)
