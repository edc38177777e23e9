"""The conditional branches that run around each string, measured per build
rather than assumed: which strlen runs is the C library's choice at load
time, and how many branches it takes grows with the string. One callgrind
run with its jumps collected over a file of strings all of one length
gives, per call, each branch's runs and times taken in strlen (called
before the length check) and in the caller's loop (after the counting);
following the jumps from each function's entry orders them into the
stream the replay plays between strings."""
from __future__ import annotations

import subprocess
import tempfile
from bisect import bisect_right
from collections.abc import Callable
from dataclasses import dataclass, field
from pathlib import Path

from . import callgrind, durable, runner, tool
from .layout import Around

# Strings in each length's file: enough that the calls made outside the
# counting (a handful) and a string's rare page-crossing path round away.
STRINGS = 64
# Every length up to this one is measured; above it every STEP-th, each
# length played as the nearest measured one below it.
DENSE = 40
STEP = 8
LONGEST = 1023
_WALK_LIMIT = 100_000


class _Walk:
    """One call's way through the functions, as the per-call counts say:
    a branch run r times per call and taken t of them is taken on its first
    t runs when it jumps back (a loop going round) and on its last t when
    it jumps forward (a loop leaving)."""

    def __init__(self, functions: dict[str, callgrind.FunctionCosts], calls: int):
        self.functions = functions
        self.calls = calls
        self.steps = 0
        self.visited: set[str] = set()  # the functions whose branches it played
        self.ordered: dict[int, list[int]] = {}  # a function's executed instructions, sorted

    def per_call(self, n: int) -> int:
        return (n + self.calls // 2) // self.calls

    def run(self, name: str, entry: int, stop: int | None) -> list[tuple[int, bool]]:
        fn = self.functions.get(name)
        if fn is None:
            return []
        runs = {a: self.per_call(bc) for a, (bc, _) in fn.branches.items() if self.per_call(bc)}
        done: dict[int, int] = {}
        events: list[tuple[int, bool]] = []
        a: int | None = entry
        while a is not None and a != stop and self.steps < _WALK_LIMIT:
            self.steps += 1
            for callee, target, n in fn.calls.get(a, []):
                if self.per_call(n):
                    events += self.run(callee, target, None)
            if a in runs:
                taken_runs, target = fn.taken.get(a, (0, a))
                k, r, t = done.get(a, 0), runs[a], self.per_call(taken_runs)
                taken = k < t if target <= a else k >= r - t
                done[a] = k + 1
                events.append((a, taken))
                self.visited.add(name)
                if stop is None and done == runs:
                    break
                a = target if taken else self.after(fn, a)
            elif a in fn.jumps and self.per_call(fn.jumps[a][0]):
                a = fn.jumps[a][1]
            else:
                if stop is None and done == runs:
                    break
                a = self.after(fn, a)
        return events

    def after(self, fn: callgrind.FunctionCosts, a: int) -> int | None:
        """The next instruction run after a, in address order."""
        ordered = self.ordered.get(id(fn))
        if ordered is None:
            ordered = self.ordered[id(fn)] = sorted(fn.executed)
        i = bisect_right(ordered, a)
        return ordered[i] if i < len(ordered) else None


def around_of(functions: dict[str, callgrind.FunctionCosts], length_check: int,
              counted: str = "string_bit_count", visited: set[str] | None = None
              ) -> tuple[list, list]:
    """The (address, taken) events before a string's length check and after
    its counting, from a run over strings of one length; the functions they
    run in are added to visited. Costs kept apart by caller name the
    function once for each: its calls are all of theirs together, and the
    caller's loop is the one that made the most of them."""
    names = {n for n in functions if n == counted or n.startswith((f"{counted}(",
                                                                    f"{counted}'"))}
    calls_from: dict[tuple[str, int], int] = {}
    incoming: dict[str, int] = {}
    for caller, fn in functions.items():
        for site, targets in fn.calls.items():
            for callee, _, n in targets:
                if callee in names:
                    calls_from[(caller, site)] = calls_from.get((caller, site), 0) + n
                    incoming[callee] = incoming.get(callee, 0) + n
    if not calls_from:
        raise callgrind.SimulationUnavailable(f"{counted} isn't called in the calibration's run")
    name = max(incoming, key=incoming.get)
    walk = _Walk(functions, sum(calls_from.values()))
    before = [e for e in walk.run(name, min(functions[name].executed), length_check)
              if e[0] != length_check]
    (caller, site), most = max(calls_from.items(), key=lambda kv: kv[1])
    loop = _Walk(functions, most)
    after = loop.run(caller, loop.after(functions[caller], site), site)
    if visited is not None:
        visited |= walk.visited | loop.visited
    return before, after


def lengths_to_measure(longest: int) -> list[int]:
    """Every length to DENSE, every STEP-th above, and the longest itself."""
    longest = min(max(longest, 1), LONGEST)
    found = list(range(1, min(longest, DENSE) + 1)) + list(range(DENSE + STEP, longest + 1,
                                                                  STEP))
    return found if found[-1] == longest else found + [longest]


@dataclass
class Calibration:
    """The branches around each string, for one build."""
    around: Around
    measured: list[int]  # the lengths measured; the others play the nearest below
    strings: int = STRINGS
    functions: list[str] = field(default_factory=list)  # the ones the events run in

    def recorded(self) -> dict:
        def table(t):
            return {str(n): [[f"{a:#x}", int(taken)] for a, taken in t[n]] for n in sorted(t)}
        return {"strings_per_length": self.strings, "lengths_measured": self.measured,
                "before": table(self.around.before), "after": table(self.around.after),
                "functions": self.functions}


def _measure_length(exe: Path, length: int, length_check: int, scratch: Path, probe: bool):
    with tempfile.TemporaryDirectory(dir=scratch, prefix=f"calibrate-{length}-") as d:
        strings, out = Path(d) / "strings.txt", Path(d) / "jumps.out"
        if probe:
            command = [str(exe), "walk", "--repeat", "0", str(STRINGS), str(length), str(length),
                       "1", "1"]
        else:
            tool.write_output(exe, ["generate", str(STRINGS), str(length), str(length)],
                              strings)
            command = [str(exe), "measure", str(strings)]
        command = callgrind.callgrind_command(command, out, collect_only=None)
        try:
            # Costs kept apart by caller: strlen called elsewhere too (the
            # probe copies its strings with it) mustn't count as the loop's.
            # The probe's walk: a warm-up and a pair, each of three lists.
            runner.run([command[0], "--collect-jumps=yes", "--separate-callers=1", *command[1:]],
                       what="valgrind", stdout=subprocess.DEVNULL,
                       timeout=callgrind.time_limit(6 * STRINGS * (length + 1)))
        except runner.ProgramFailed as e:
            raise callgrind.SimulationUnavailable(callgrind.failure(e)) from None
        try:
            if durable.full(scratch):
                # A file written as the disk filled may be cut short anywhere.
                raise OSError("full")
            functions = callgrind.read(out).functions
        except (OSError, ValueError, callgrind.SimulationUnavailable):
            if durable.full(scratch):
                raise callgrind.SimulationUnavailable(
                    f"{durable.NO_SPACE}{scratch}: callgrind's file {out.name} was cut "
                    "short") from None
            raise
        names: set[str] = set()
        before, after = around_of(functions, length_check, visited=names)
        return before, after, names


def calibrate(exe: Path, length_check: int, longest: int, scratch: Path, workers: int,
              tick: Callable[[str], None], probe: bool = False) -> Calibration:
    """The events around strings of 1 to `longest` bytes for a build's
    measure, or with probe for its probe's walks (SimulationUnavailable
    when callgrind can't give them)."""
    measured = lengths_to_measure(longest)
    found = {}

    def done(n, result):
        found[n] = result
        tick("calibrating the branches around each string")
    runner.each(measured, lambda n: _measure_length(exe, n, length_check, scratch, probe),
                workers, done)
    around, names = Around(), set()
    for length in range(1, max(measured) + 1):
        nearest = max(n for n in measured if n <= length)
        before, after, used = found[nearest]
        around.before[length], around.after[length] = before, after
        names |= used
    return Calibration(around, measured, functions=sorted(names))
