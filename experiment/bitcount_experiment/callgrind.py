"""Runs measure under valgrind's callgrind with its branch predictor
simulation, and reads string_bit_count's own conditional-branch counts per
instruction out of callgrind's output file."""
from __future__ import annotations

import re
import shutil
import signal
import subprocess
from dataclasses import dataclass
from pathlib import Path

from .disassembly import DisassemblyError, function_instructions
from .sites import SITES


class SimulationUnavailable(Exception):
    """No simulated counts can be had; the message says why, on one line."""


class SimulationInterrupted(Exception):
    """valgrind was stopped with SIGINT: the run is being interrupted."""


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
_COMPRESSED = re.compile(r"^\((\d+)\)(?:\s+(.*))?$")
# Which name table each kind of name line uses: files, functions and objects
# each have their own numbering.
_TABLE = {"ob": "ob", "cob": "ob", "fl": "fl", "fi": "fl", "fe": "fl", "cfi": "fl",
          "cfl": "fl", "fn": "fn", "cfn": "fn"}


def _number(text: str) -> int:
    return int(text, 16) if text.startswith(("0x", "0X")) else int(text)


class _Reader:
    def __init__(self, path: Path, function: str):
        self.path = path
        self.prefix = f"{function}("
        self.exact = function
        self.names: dict[str, dict[int, str]] = {"ob": {}, "fl": {}, "fn": {}}
        self.positions: list[str] = ["line"]
        self.events: list[str] | None = None
        self.last: list[int] = []
        self.costs: dict[int, list[int]] = {}
        self.seen_function = False

    def fail(self, number: int, why: str):
        raise SimulationUnavailable(f"{self.path}:{number}: {why}")

    def name(self, number: int, kind: str, value: str) -> str:
        m = _COMPRESSED.match(value.strip())
        if not m:
            return value.strip()
        table = self.names[_TABLE[kind]]
        ident = int(m.group(1))
        if m.group(2) is not None:
            table[ident] = m.group(2)
            return m.group(2)
        if ident not in table:
            self.fail(number, f"{kind}=({ident}) used before it is named")
        return table[ident]

    def subpositions(self, number: int, words: list[str]) -> list[int]:
        """The positions a line gives, absolute or relative to the last
        cost line's; the last ones are updated."""
        if len(words) < len(self.positions):
            self.fail(number, "a cost line with fewer positions than 'positions:' names")
        if not self.last:
            self.last = [0] * len(self.positions)
        out = []
        for k, w in enumerate(words[:len(self.positions)]):
            try:
                if w == "*":
                    v = self.last[k]
                elif w[0] == "+":
                    v = self.last[k] + _number(w[1:])
                elif w[0] == "-":
                    v = self.last[k] - _number(w[1:])
                else:
                    v = _number(w)
            except (ValueError, IndexError):
                self.fail(number, f"bad position {w!r}")
            out.append(v)
        return out

    def read(self) -> dict[int, BranchCount]:
        try:
            f = self.path.open(encoding="utf-8", errors="replace")
        except OSError as e:
            raise SimulationUnavailable(f"can't read {self.path}: {e.strerror or e}") from e
        in_function = False
        skip_call_cost = False
        with f:
            for number, line in enumerate(f, 1):
                line = line.rstrip("\n")
                if not line or line.startswith("#"):
                    continue
                first = line[0]
                if first.isdigit() or first in "+-*":
                    words = line.split()
                    if self.events is None:
                        self.fail(number, "a cost line before the 'events:' line")
                    pos = self.subpositions(number, words)
                    self.last = pos
                    if skip_call_cost:
                        # The cost of a call: the callee's, not the caller's own.
                        skip_call_cost = False
                        continue
                    if in_function:
                        self.add(number, pos, words[len(self.positions):])
                    continue
                if skip_call_cost:
                    self.fail(number, "a 'calls=' line not followed by its cost line")
                named = _NAME_LINE.match(line)
                if named:
                    kind, value = named.groups()
                    name = self.name(number, kind, value)
                    if kind == "fn":
                        in_function = name.startswith(self.prefix) or name == self.exact
                        self.seen_function |= in_function
                    continue
                if line.startswith("calls="):
                    skip_call_cost = True
                    continue
                if line.startswith(("jump=", "jcnd=")):
                    continue
                key, sep, value = line.partition(":")
                if sep:
                    self.header(number, key.strip(), value.split())
                    continue
                self.fail(number, f"unreadable line {line[:60]!r}")
        if skip_call_cost:
            self.fail(number, "the file ends after a 'calls=' line")
        return self.result()

    def header(self, number: int, key: str, values: list[str]):
        if key == "events":
            self.events = values
        elif key == "positions":
            self.positions = values or ["line"]
            self.last = []

    def add(self, number: int, pos: list[int], values: list[str]):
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
            self.fail(number, "a cost that isn't a number")
        # Costs left out at the end of a line are zero.
        counts += [0] * (len(self.events) - len(counts))
        address = pos[self.positions.index("instr")]
        into = self.costs.setdefault(address, [0, 0])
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


def function_total(path: Path, function: str = "string_bit_count") -> BranchCount:
    """The function's own conditional branches and mispredictions, all
    instructions together."""
    costs = read_branch_costs(path, function)
    return BranchCount(sum(c.branches for c in costs.values()),
                       sum(c.mispredicted for c in costs.values()))


def callgrind_command(command: list[str], out_file: Path, valgrind: str = "valgrind",
                      collect_only: str | None = "string_bit_count") -> list[str]:
    """The valgrind command line that simulate runs."""
    # Every name written out and every position absolute: the reader needs
    # no table of names nor the last line's positions.
    options = [valgrind, "--tool=callgrind", "--branch-sim=yes", "--dump-instr=yes",
               "--compress-strings=no", "--compress-pos=no"]
    if collect_only:
        # Costs kept inside the function alone make a file of kilobytes
        # instead of hundreds. The branch predictor is simulated all along,
        # so the function's counts equal a full run's (a test compares).
        options += ["--collect-atstart=no", f"--toggle-collect={collect_only}(*"]
    return [*options, f"--callgrind-out-file={out_file}", *command]


def simulate(command: list[str], out_file: Path, valgrind: str = "valgrind",
             collect_only: str | None = "string_bit_count") -> None:
    """Runs the command under callgrind, writing its file to out_file;
    collect_only names the one function whose costs are kept (None keeps
    the whole program's)."""
    if shutil.which(valgrind) is None:
        raise SimulationUnavailable(f"{valgrind} isn't installed")
    try:
        r = subprocess.run(callgrind_command(command, Path(out_file), valgrind, collect_only),
                           capture_output=True, text=True, errors="replace")
    except OSError as e:
        raise SimulationUnavailable(f"{valgrind} can't run: {e.strerror or e}") from e
    if r.returncode == -signal.SIGINT:
        raise SimulationInterrupted()
    if r.returncode != 0:
        raise SimulationUnavailable(
            f"valgrind failed (exit status {r.returncode}): {_reason(r.stderr)}")
    if not Path(out_file).is_file():
        raise SimulationUnavailable(f"valgrind wrote no {out_file}")


def _reason(stderr: str) -> str:
    """The last line the program or valgrind itself wrote, past valgrind's
    own summary lines (`==PID== ...`), which end every run."""
    lines = [line.strip() for line in stderr.splitlines() if line.strip()]
    own = [line for line in lines if not re.match(r"^==\d+==", line)]
    return (own or lines or ["no message"])[-1]


def site_counts(exe: Path, callgrind_file: Path, sites: dict[int, str],
                function: str = "string_bit_count") -> list[SiteCount]:
    """The function's conditional branches and mispredictions per site, in
    SITES order, for the sites the function has. A branch cost on an
    address that isn't one of the mapped conditional jumps raises
    UnmappedCost, naming the instruction when exe has one there."""
    costs = read_branch_costs(callgrind_file, function)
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
