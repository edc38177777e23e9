"""Running bitcount: checking an executable, generating and sorting files,
and timing one measure run."""
from __future__ import annotations

import os
import re
from dataclasses import dataclass
from pathlib import Path

from . import disassembly, runner, sites
from .model import Build
from .options import UsageError

REPORT = re.compile(rb"measure file: <(.*)>\ncounter = (\d+)\ntime = (\d+\.\d{6}) ms\n")


@dataclass(frozen=True)
class MeasureReport:
    file: str  # as the program was given it, undecodable bytes escaped as os.fsdecode does
    counter: int
    ms: float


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
        r = runner.run([path], timeout=30, ok=None)
    except runner.ProgramFailed as e:
        raise UsageError(str(e)) from None
    if r.status != 1 or not r.out.startswith(b"usage\n"):
        raise UsageError(f"{path} doesn't answer like bitcount (no usage text on misuse)")


def build_type(path: Path) -> str:
    """CMAKE_BUILD_TYPE from the cache of the build tree holding path."""
    for folder in list(path.parents)[:3]:
        cache = folder / "CMakeCache.txt"
        if cache.is_file():
            m = re.search(r"^CMAKE_BUILD_TYPE:\w+=(.*)$",
                          cache.read_text(errors="replace"), re.M)
            return m.group(1) if m and m.group(1) else "unknown"
    return "unknown"


def describe(path: Path, objdump: str = "objdump") -> Build:
    """The build's compiler and loop form, read from the executable itself."""
    build = Build(path=path, build_type=build_type(path))
    try:
        build.compiler = disassembly.compiler_label(path)
        build.sites = sites.map_sites(disassembly.function_instructions(path, objdump=objdump))
        build.form = sites.loop_form(build.sites)
    except (disassembly.DisassemblyError, OSError) as e:
        build.problem = str(e)
    return build


def _run(exe: Path, args: list[str], what: str, **kw) -> runner.Finished:
    try:
        return runner.run([exe, *args], what=what, **kw)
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
