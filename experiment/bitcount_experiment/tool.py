"""Running bitcount: checking an executable, generating and sorting files,
and timing one measure run."""
from __future__ import annotations

import os
import re
import signal
import subprocess
from dataclasses import dataclass
from pathlib import Path

from . import disassembly, sites
from .model import Build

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


class UsageError(Exception):
    """A bad option or an unusable bitcount: exit status 2."""


class ToolFailed(Exception):
    """bitcount crashed, failed or printed something unexpected."""


class Interrupted(Exception):
    """The run was stopped with SIGINT (the child got it too)."""


def check(path: Path) -> None:
    if not path.is_file():
        raise UsageError(f"{path} is not a file; build bitcount first "
                         "(cmake --workflow --preset release)")
    try:
        r = subprocess.run([str(path)], capture_output=True, timeout=30)
    except OSError as e:
        raise UsageError(f"can't run {path}: {e.strerror}") from None
    except subprocess.TimeoutExpired:
        raise UsageError(f"{path} didn't answer within 30 s") from None
    if r.returncode != 1 or not r.stdout.startswith(b"usage\n"):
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


def _failed(what: str, r: subprocess.CompletedProcess) -> ToolFailed:
    if r.returncode == -signal.SIGINT:
        raise Interrupted()
    if r.returncode < 0:
        how = f"was killed by signal {-r.returncode} ({signal.Signals(-r.returncode).name})"
    else:
        how = f"exited {r.returncode}"
    err = r.stderr.decode(errors="replace").strip()
    return ToolFailed(f"{what} {how}" + (f": {err}" if err else ""))


def write_output(exe: Path, args: list[str], out: Path) -> None:
    """Runs `bitcount ARGS > OUT`."""
    with out.open("wb") as f:
        r = subprocess.run([str(exe)] + args, stdout=f, stderr=subprocess.PIPE)
    if r.returncode != 0:
        raise _failed(f"{exe.name} {' '.join(args)}", r)


def measure(exe: Path, path: Path) -> tuple[int, float]:
    """One `bitcount measure PATH`: the counter and the reported ms."""
    r = subprocess.run([str(exe), "measure", str(path)], capture_output=True)
    if r.returncode != 0:
        raise _failed(f"{exe} measure {path.name}", r)
    try:
        report = read_report(r.stdout)
    except ValueError:
        report = None
    if report is None or report.file != str(path):
        raise ToolFailed(f"{exe} measure {path.name} printed an unexpected report: "
                         f"{r.stdout[:200]!r}")
    return report.counter, report.ms
