"""Running bitcount: checking an executable, finding the programs that come
with it, generating and sorting files, and timing one measure run. What
an executable says of itself (its compiler, build type and loop form) is
executable's."""
from __future__ import annotations

import os
import re
from dataclasses import dataclass
from pathlib import Path

from . import runner
from .errors import UsageError

REPORT = re.compile(rb"measure file: <(.*)>\ncounter = (\d+)\ntime = (\d+\.\d{6}) ms\n")


@dataclass(frozen=True)
class MeasureReport:
    file: str  # as the program was given it, undecodable bytes escaped as os.fsdecode does
    counter: int
    ms: float


def companion(bitcount: Path, name: str, variable: str, installed: str) -> Path | None:
    """A program that comes with bitcount (its probe, its replay): beside
    the bitcount, else at the place an install puts it seen from the
    bitcount's folder, which the environment `variable` gives where the
    installed entry set it, else `installed`; None where neither holds it."""
    here = bitcount.resolve().parent
    place = Path(os.environ.get(variable, installed))
    for candidate in (here / name, (here / place).with_name(name)):
        if candidate.is_file():
            return candidate
    return None


def read_report(out: bytes) -> MeasureReport:
    """The three lines `bitcount measure` (or bench/reference.c) printed;
    ValueError when out is anything else."""
    m = REPORT.fullmatch(out)
    if not m:
        raise ValueError(f"not a measure report: {out[:200]!r}")
    return MeasureReport(os.fsdecode(m.group(1)), int(m.group(2)), float(m.group(3)))


class ToolFailed(runner.ProgramFailed):
    """bitcount crashed, failed or printed something unexpected."""


def check(path: Path) -> None:
    if not path.is_file():
        raise UsageError(f"{path} is not a file; build bitcount first "
                         "(cmake --workflow --preset release)")
    try:
        r = runner.run([path], timeout=CHECK_SECONDS, ok=None)
    except runner.ProgramFailed as e:
        raise UsageError(str(e)) from None
    if r.status != 1 or not r.out.startswith(b"usage\n"):
        raise UsageError(f"{path} doesn't answer like bitcount (no usage text on misuse)")


# bitcount's slowest work (sort) is well under 100 ns a byte: at a
# microsecond a byte, after half a minute to start, a run that is still
# going is stuck.
SECONDS_PER_BYTE = 1e-6
CHECK_SECONDS = 30.0


def work_bytes(args: list[str]) -> int:
    """The bytes a bitcount command reads or writes: those `generate N LO
    HI` writes at most, or the size of the file it is given."""
    if args[:1] == ["generate"] and len(args) == 4:
        try:
            return int(args[1]) * (int(args[3]) + 1)
        except ValueError:
            return 0  # bitcount says what is wrong with them
    try:
        return Path(args[-1]).stat().st_size if len(args) > 1 else 0
    except OSError:
        return 0  # bitcount says why it can't read it


def _run(exe: Path, args: list[str], what: str, **kw) -> runner.Finished:
    try:
        return runner.run([exe, *args], what=what,
                          timeout=runner.limit(work_bytes(args), SECONDS_PER_BYTE), **kw)
    except runner.ProgramFailed as e:
        raise ToolFailed(str(e), e.status, e.stderr) from None


def write_output(exe: Path, args: list[str], out: Path) -> None:
    """Runs `bitcount ARGS > OUT`."""
    _run(exe, args, f"{exe.name} {' '.join(args)}", stdout=out)


def measure(exe: Path, path: Path) -> tuple[int, float]:
    """One `bitcount measure PATH`: the counter and the reported ms."""
    r = _run(exe, ["measure", str(path)], f"{exe} measure {path.name}")
    try:
        report = read_report(r.out)
    except ValueError:
        report = None
    if report is None or report.file != str(path):
        raise ToolFailed(f"{exe} measure {path.name} printed an unexpected report: "
                         f"{r.out[:200]!r}")
    return report.counter, report.ms
