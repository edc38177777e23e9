"""Runs measure under valgrind's callgrind with its branch predictor
simulation, and reads callgrind's output files, the one reader of them:
each function's own costs per instruction, its jumps, the times each
conditional branch was taken and its calls; string_bit_count's own
conditional-branch counts among them."""
from __future__ import annotations

import re
import resource
import shutil
import subprocess
from dataclasses import dataclass, field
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


_NAME_LINE = re.compile(r"^(ob|fl|fi|fe|fn|cob|cfi|cfl|cfn|jfi|jfl)=(.*)$")
# "(3)" or "(3) name" is a compressed name; "(below main)" is a name.
_COMPRESSED_NAME = re.compile(r"^\(\d+\)(?:\s|$)")
# Every name written out and every position absolute: the reader needs no
# tables of names nor the last line's positions.
_UNCOMPRESSED = ("--compress-strings=no", "--compress-pos=no")
_NEEDS_UNCOMPRESSED = f"callgrind needs {' '.join(_UNCOMPRESSED)}"


def _number(text: str) -> int:
    return int(text, 16) if text.startswith(("0x", "0X")) else int(text)


@dataclass
class FunctionCosts:
    """One function's own costs in a callgrind file, by instruction
    address; the costs of the calls it makes are the callees', not its."""
    executed: set[int] = field(default_factory=set)  # instructions with a cost line
    branches: dict[int, list[int]] = field(default_factory=dict)  # [Bc, Bcm], where counted
    taken: dict[int, tuple[int, int]] = field(default_factory=dict)  # (times taken, target)
    jumps: dict[int, tuple[int, int]] = field(default_factory=dict)  # (times, target)
    calls: dict[int, list[tuple[str, int, int]]] = field(default_factory=dict)  # callee, entry, n


@dataclass
class CostFile:
    """What a callgrind file written with --dump-instr=yes and every name
    and position written out holds: each function's own costs, by name
    (with --separate-callers, one entry per function and caller)."""
    path: Path
    events: list[str]
    functions: dict[str, FunctionCosts]

    def named(self, function: str) -> dict[str, FunctionCosts]:
        """The entries of a function, by its name with or without its
        parameters; "*" is every function."""
        return {name: f for name, f in self.functions.items()
                if function == "*" or name == function or name.startswith(f"{function}(")}

    def require_branches(self) -> None:
        if "Bc" not in self.events or "Bcm" not in self.events:
            raise SimulationUnavailable(
                f"{self.path} has no conditional-branch counts (events: "
                f"{' '.join(self.events)}): callgrind needs --branch-sim=yes")


class _Lines:
    """The file's own syntax: its header lines (which columns a cost line
    has), a line's positions, written out in full, and where it fails."""

    def __init__(self, path: Path):
        self.path = path
        self.number = 0
        self.positions: list[str] = ["line"]
        self.events: list[str] | None = None
        # Where a cost line's columns are, once the header has said.
        self.instr: int | None = None
        self.bc: int | None = None
        self.bcm: int | None = None

    def fail(self, why: str):
        raise SimulationUnavailable(f"{self.path}:{self.number}: {why}")

    def header(self, key: str, values: list[str]):
        if key == "events":
            self.events = values
            self.bc = values.index("Bc") if "Bc" in values else None
            self.bcm = values.index("Bcm") if "Bcm" in values else None
        elif key == "positions":
            self.positions = values or ["line"]
            self.instr = values.index("instr") if "instr" in values else None

    def address(self, words: list[str]) -> int:
        """The instruction a line's positions name."""
        if len(words) < len(self.positions):
            self.fail("a line with fewer positions than 'positions:' names")
        if self.instr is None:
            raise SimulationUnavailable(
                f"{self.path} has no per-instruction costs (positions: "
                f"{' '.join(self.positions)}): callgrind needs --dump-instr=yes")
        for w in words[:len(self.positions)]:
            if w[0] in "+-*":
                self.fail(f"relative position {w!r}: {_NEEDS_UNCOMPRESSED}")
        try:
            return _number(words[self.instr])
        except ValueError:
            self.fail(f"bad position {words[self.instr]!r}")


class _Reader(_Lines):
    """Reads a file line by line: a name line opens a function, a cost line
    adds to it, and a calls=, jump= or jcnd= line says what the next cost
    line is (a call's cost, or a jump's place)."""

    def __init__(self, path: Path):
        super().__init__(path)
        self.functions: dict[str, FunctionCosts] = {}
        self.fn: FunctionCosts | None = None
        self.pending: tuple[str, int, int] | None = None  # kind, count, target
        self.callee = ""

    def read(self) -> CostFile:
        try:
            f = self.path.open(encoding="utf-8", errors="replace")
        except OSError as e:
            raise SimulationUnavailable(f"can't read {self.path}: {e.strerror or e}") from e
        with f:
            for self.number, line in enumerate(f, 1):
                self.line(line.rstrip("\n"))
        if self.pending is not None:
            self.fail(f"the file ends after a '{self.pending[0]}=' line")
        if self.events is None:
            raise SimulationUnavailable(f"{self.path} isn't a callgrind file: no 'events:' line")
        return CostFile(self.path, self.events, self.functions)

    def line(self, line: str):
        if not line or line.startswith("#"):
            return
        if line[0].isdigit() or line[0] in "+-*":
            self.cost_line(line.split())
            return
        if self.pending is not None:
            self.fail(f"a '{self.pending[0]}=' line not followed by its cost line")
        named = _NAME_LINE.match(line)
        kind, sep, rest = line.partition("=")
        if named:
            self.name_line(*named.groups())
        elif sep and kind in ("calls", "jump", "jcnd"):
            self.jump_line(kind, rest.split())
        else:
            key, sep, value = line.partition(":")
            if not sep:
                self.fail(f"unreadable line {line[:60]!r}")
            self.header(key.strip(), value.split())

    def name_line(self, kind: str, value: str):
        name = value.strip()
        if _COMPRESSED_NAME.match(name):
            self.fail(f"{kind}={name.split()[0]} is a compressed name: {_NEEDS_UNCOMPRESSED}")
        if kind == "fn":
            self.fn = self.functions.setdefault(name, FunctionCosts())
        elif kind == "cfn":
            self.callee = name

    def jump_line(self, kind: str, words: list[str]):
        """calls=N target, jump=N target, jcnd=TAKEN/RUN target."""
        target = self.address(words[1:])
        try:
            count = _number(words[0].split("/")[0])
        except (IndexError, ValueError):
            self.fail(f"a '{kind}=' line without its count")
        self.pending = (kind, count, target)

    def cost_line(self, words: list[str]):
        if self.events is None:
            self.fail("a cost line before the 'events:' line")
        address = self.address(words)
        pending, self.pending = self.pending, None
        if self.fn is None:
            return
        if pending is None:
            self.add(address, words[len(self.positions):])
            return
        kind, count, target = pending
        if kind == "calls":
            # The line's cost is the callee's, not the caller's own.
            self.fn.calls.setdefault(address, []).append((self.callee, target, count))
        else:
            into = self.fn.jumps if kind == "jump" else self.fn.taken
            into[address] = (into.get(address, (0, target))[0] + count, target)

    def add(self, address: int, values: list[str]):
        assert self.fn is not None
        self.fn.executed.add(address)
        try:
            # The branch columns alone are needed; costs left out at the
            # end of a line are zero.
            bc, bcm = (_number(values[i]) if i is not None and i < len(values) else 0
                       for i in (self.bc, self.bcm))
        except ValueError:
            self.fail("a branch cost that isn't a number")
        if bc or bcm:
            into = self.fn.branches.setdefault(address, [0, 0])
            into[0] += bc
            into[1] += bcm


# How a file the file-size limit cut is said: like a full disk, a failed
# step, not a fault of the file.
OVER_LIMIT = "at the file-size limit"


def _cut_at_limit(path: Path) -> str | None:
    """Why a file as large as the file-size limit allows (ulimit -f) can't
    be read: valgrind writes on past it in silence, so whether it ends
    there or was cut can't be told."""
    soft = resource.getrlimit(resource.RLIMIT_FSIZE)[0]
    try:
        if soft == resource.RLIM_INFINITY or path.stat().st_size < soft:
            return None
    except OSError:
        return None
    return f"callgrind's file {path} was cut short {OVER_LIMIT} ({soft:,} bytes, ulimit -f)"


def read(path: Path) -> CostFile:
    """Every function's own costs in a callgrind file; SimulationUnavailable,
    naming the line, for a file that isn't one or was written compressed,
    and saying so for one the file-size limit cut."""
    cut = _cut_at_limit(Path(path))
    if cut:
        raise SimulationUnavailable(cut)
    return _Reader(Path(path)).read()


def _branches(functions) -> dict[int, BranchCount]:
    costs: dict[int, list[int]] = {}
    for f in functions:
        for address, (bc, bcm) in f.branches.items():
            into = costs.setdefault(address, [0, 0])
            into[0] += bc
            into[1] += bcm
    return {a: BranchCount(bc, bcm) for a, (bc, bcm) in sorted(costs.items())}


def read_branch_costs(path: Path, function: str = "string_bit_count") -> dict[int, BranchCount]:
    """The function's own conditional branches and mispredictions per
    instruction address, from a callgrind output file written with
    --branch-sim=yes --dump-instr=yes. Costs of calls it makes are left
    out; every block naming the function, in every dump, is added up. Only
    addresses with a conditional-branch cost are in the result."""
    found = read(path)
    found.require_branches()
    mine = found.named(function)
    if not mine:
        raise SimulationUnavailable(f"{function} isn't in {found.path}")
    return _branches(mine.values())


def all_branches(path: Path, counted: str = "string_bit_count") -> tuple[BranchCount, int]:
    """Every collected function's own conditional branches together, and
    how many times the collected code called `counted`: from a run that
    collected one caller and all it calls, the branches per call of it."""
    found = read(path)
    found.require_branches()
    calls = sum(n for f in found.functions.values() for made in f.calls.values()
                for callee, _, n in made
                if callee.startswith(f"{counted}(") or callee == counted)
    return total(_branches(found.functions.values())), calls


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
