"""Runs measure under valgrind's callgrind with its branch predictor
simulation, and reads string_bit_count's own conditional-branch counts per
instruction out of callgrind's output file."""
from __future__ import annotations

import re
import shutil
import subprocess
from dataclasses import dataclass
from pathlib import Path

from . import runner
from .disassembly import DisassemblyError, function_instructions
from .sites import SITES


class SimulationUnavailable(Exception):
    """No simulated counts can be had; the message says why, on one line."""


# callgrind runs the counting some 70 times slower than the processor, at
# about 1.4 us a byte: a run at 30 us a byte of its work, after a minute
# to start (reading the debug information), is stuck, and is ended.
SECONDS_PER_BYTE = 30e-6
START_S = 60.0


def time_limit(work_bytes: int) -> float:
    """The time limit of a run under callgrind over work_bytes bytes."""
    return runner.limit(work_bytes, SECONDS_PER_BYTE, START_S)


@dataclass(frozen=True)
class BranchCount:
    """Conditional branches executed and mispredicted (callgrind's Bc and
    Bcm events)."""
    branches: int
    mispredicted: int


@dataclass(frozen=True)
class SiteCount:
    site: str
    branches: int
    mispredicted: int


class UnmappedCost(Exception):
    """A conditional-branch cost on an address that no mapped site owns."""


_NAME_LINE = re.compile(r"^(ob|fl|fi|fe|fn|cob|cfi|cfl|cfn)=(.*)$")
# "(3)" or "(3) name" is a compressed name; "(below main)" is a name.
_COMPRESSED_NAME = re.compile(r"^\(\d+\)(?:\s|$)")
# Every name written out and every position absolute: the reader needs no
# tables of names nor the last line's positions.
_UNCOMPRESSED = ("--compress-strings=no", "--compress-pos=no")
_NEEDS_UNCOMPRESSED = f"callgrind needs {' '.join(_UNCOMPRESSED)}"


def _number(text: str) -> int:
    return int(text, 16) if text.startswith(("0x", "0X")) else int(text)


class _Reader:
    def __init__(self, path: Path, function: str):
        self.path = path
        self.prefix = f"{function}("
        self.exact = function
        self.positions: list[str] = ["line"]
        self.events: list[str] | None = None
        self.costs: dict[int, list[int]] = {}
        self.number = 0
        self.in_function = False
        self.seen_function = False
        self.call_cost_next = False
        self.callee = ""
        self.calls: dict[str, int] = {}  # callee -> calls made from collected code

    def fail(self, why: str):
        raise SimulationUnavailable(f"{self.path}:{self.number}: {why}")

    def read(self) -> dict[int, BranchCount]:
        try:
            f = self.path.open(encoding="utf-8", errors="replace")
        except OSError as e:
            raise SimulationUnavailable(f"can't read {self.path}: {e.strerror or e}") from e
        with f:
            for self.number, line in enumerate(f, 1):
                self.line(line.rstrip("\n"))
        if self.call_cost_next:
            self.fail("the file ends after a 'calls=' line")
        return self.result()

    def line(self, line: str):
        if not line or line.startswith("#"):
            return
        if line[0].isdigit() or line[0] in "+-*":
            self.cost_line(line.split())
            return
        if self.call_cost_next:
            self.fail("a 'calls=' line not followed by its cost line")
        named = _NAME_LINE.match(line)
        if named:
            self.name_line(*named.groups())
        elif line.startswith("calls="):
            self.call_cost_next = True
            if self.in_function:
                count = line[len("calls="):].split()[0]
                self.calls[self.callee] = self.calls.get(self.callee, 0) + _number(count)
        elif not line.startswith(("jump=", "jcnd=")):
            key, sep, value = line.partition(":")
            if not sep:
                self.fail(f"unreadable line {line[:60]!r}")
            self.header(key.strip(), value.split())

    def name_line(self, kind: str, value: str):
        name = value.strip()
        if _COMPRESSED_NAME.match(name):
            self.fail(f"{kind}={name.split()[0]} is a compressed name: {_NEEDS_UNCOMPRESSED}")
        if kind == "fn":
            # "*" reads every function's own costs.
            self.in_function = (self.exact == "*" or name.startswith(self.prefix)
                                or name == self.exact)
            self.seen_function |= self.in_function
        elif kind == "cfn":
            self.callee = name

    def cost_line(self, words: list[str]):
        if self.events is None:
            self.fail("a cost line before the 'events:' line")
        position = self.position(words)
        if self.call_cost_next:
            # The cost of a call: the callee's, not the caller's own.
            self.call_cost_next = False
        elif self.in_function:
            self.add(position, words[len(self.positions):])

    def position(self, words: list[str]) -> list[int]:
        if len(words) < len(self.positions):
            self.fail("a cost line with fewer positions than 'positions:' names")
        out = []
        for w in words[:len(self.positions)]:
            if w[0] in "+-*":
                self.fail(f"relative position {w!r}: {_NEEDS_UNCOMPRESSED}")
            try:
                out.append(_number(w))
            except ValueError:
                self.fail(f"bad position {w!r}")
        return out

    def header(self, key: str, values: list[str]):
        if key == "events":
            self.events = values
        elif key == "positions":
            self.positions = values or ["line"]

    def add(self, position: list[int], values: list[str]):
        if "instr" not in self.positions:
            raise SimulationUnavailable(
                f"{self.path} has no per-instruction costs (positions: "
                f"{' '.join(self.positions)}): callgrind needs --dump-instr=yes")
        assert self.events is not None
        if "Bc" not in self.events or "Bcm" not in self.events:
            raise SimulationUnavailable(
                f"{self.path} has no conditional-branch counts (events: "
                f"{' '.join(self.events)}): callgrind needs --branch-sim=yes")
        try:
            counts = [_number(v) for v in values]
        except ValueError:
            self.fail("a cost that isn't a number")
        # Costs left out at the end of a line are zero.
        counts += [0] * (len(self.events) - len(counts))
        into = self.costs.setdefault(position[self.positions.index("instr")], [0, 0])
        into[0] += counts[self.events.index("Bc")]
        into[1] += counts[self.events.index("Bcm")]

    def result(self) -> dict[int, BranchCount]:
        if self.events is None:
            raise SimulationUnavailable(f"{self.path} isn't a callgrind file: no 'events:' line")
        if not self.seen_function:
            raise SimulationUnavailable(f"{self.exact} isn't in {self.path}")
        return {a: BranchCount(bc, bcm) for a, (bc, bcm) in sorted(self.costs.items())
                if bc or bcm}


def read_branch_costs(path: Path, function: str = "string_bit_count") -> dict[int, BranchCount]:
    """The function's own conditional branches and mispredictions per
    instruction address, from a callgrind output file written with
    --branch-sim=yes --dump-instr=yes. Costs of calls it makes are left
    out; every block naming the function, in every dump, is added up. Only
    addresses with a conditional-branch cost are in the result."""
    return _Reader(Path(path), function).read()


def all_branches(path: Path, counted: str = "string_bit_count") -> tuple[BranchCount, int]:
    """Every collected function's own conditional branches together, and
    how many times the collected code called `counted`: from a run that
    collected one caller and all it calls, the branches per call of it."""
    reader = _Reader(Path(path), "*")
    costs = reader.read()
    calls = sum(n for name, n in reader.calls.items()
                if name.startswith(f"{counted}(") or name == counted)
    return total(costs), calls


def total(costs: dict[int, BranchCount]) -> BranchCount:
    """All instructions' conditional branches and mispredictions together."""
    return BranchCount(sum(c.branches for c in costs.values()),
                       sum(c.mispredicted for c in costs.values()))


def callgrind_command(command: list[str], out_file: Path, valgrind: str = "valgrind",
                      collect_only: str | None = "string_bit_count") -> list[str]:
    """The valgrind command line that simulate runs."""
    # No gdbserver: it leaves its pipes in TMPDIR when valgrind is killed.
    options = [valgrind, "--tool=callgrind", "--vgdb=no", "--branch-sim=yes",
               "--dump-instr=yes", *_UNCOMPRESSED]
    if collect_only:
        # Costs kept inside the function alone make a file of kilobytes
        # instead of hundreds. The branch predictor is simulated all along,
        # so the function's counts equal a full run's (a test compares).
        options += ["--collect-atstart=no", f"--toggle-collect={collect_only}(*"]
    return [*options, f"--callgrind-out-file={out_file}", *command]


def simulate(command: list[str], out_file: Path, valgrind: str = "valgrind",
             collect_only: str | None = "string_bit_count", work_bytes: int = 0,
             timeout: float | None = None) -> None:
    """Runs the command under callgrind, writing its file to out_file;
    collect_only names the one function whose costs are kept (None keeps
    the whole program's). Its time limit is fitted to the bytes the
    command counts (work_bytes), unless timeout gives one.
    runner.Interrupted goes through; every other failure, a run past its
    time limit too, is SimulationUnavailable."""
    if shutil.which(valgrind) is None:
        raise SimulationUnavailable(f"{valgrind} isn't installed")
    try:
        runner.run(callgrind_command(command, Path(out_file), valgrind, collect_only),
                   what="valgrind", stdout=subprocess.DEVNULL,
                   timeout=time_limit(work_bytes) if timeout is None else timeout)
    except runner.ProgramFailed as e:
        raise SimulationUnavailable(failure(e)) from None
    if not Path(out_file).is_file():
        raise SimulationUnavailable(f"valgrind wrote no {out_file}")


def failure(e: runner.ProgramFailed) -> str:
    """Why a valgrind run gave nothing: that callgrind couldn't run and
    why, when valgrind gave up before the program started (a TMPDIR it
    can't write to); else its exit status and last words."""
    if e.status is None:  # it didn't start, or ran past the time limit
        return str(e)
    lines = [line.removeprefix("valgrind:").strip() for line in e.stderr.splitlines()]
    if "Startup or configuration error:" in lines:
        reason = lines[lines.index("Startup or configuration error:") + 1:][:1]
        return f"callgrind couldn't run: {reason[0] if reason else 'valgrind gave up'}"
    return (f"valgrind failed (exit status {e.status}): "
            f"{runner.last_words(e.stderr) or 'no message'}")


def site_counts(exe: Path, costs: dict[int, BranchCount], sites: dict[int, str],
                function: str = "string_bit_count") -> list[SiteCount]:
    """The function's conditional branches and mispredictions per site, in
    SITES order, for the sites the function has, from its costs as
    read_branch_costs gives them. A branch cost on an address that isn't
    one of the mapped conditional jumps raises UnmappedCost, naming the
    instruction when exe has one there."""
    totals = {s: [0, 0] for s in SITES if s in set(sites.values())}
    for address, c in costs.items():
        site = sites.get(address)
        if site is None:
            raise UnmappedCost(f"{function} has a conditional-branch cost at "
                               f"{address:#x}, {_describe(exe, address, function)}")
        if site not in totals:
            raise UnmappedCost(f"site {site!r} at {address:#x} isn't one of {SITES}")
        totals[site][0] += c.branches
        totals[site][1] += c.mispredicted
    return [SiteCount(s, b, m) for s, (b, m) in totals.items()]


def _describe(exe: Path, address: int, function: str) -> str:
    try:
        instructions = function_instructions(exe, function)
    except DisassemblyError as e:
        return f"which no mapped site owns ({e})"
    for i in instructions:
        if i.address == address:
            return f"which is `{i.mnemonic} {i.operands}`, not a mapped conditional jump"
    return (f"where {exe} has no instruction of the function: the file comes from "
            f"another build")
