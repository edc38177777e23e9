"""Simulated branch prediction of string_bit_count, per branch site, for
each build and file: valgrind's callgrind, many runs in parallel, never
beside a timing run."""
from __future__ import annotations

import errno
import shutil
import tempfile
from collections.abc import Callable
from pathlib import Path

from . import callgrind, durable, runner
from .run_data import Build, SiteFigure, Simulation


def missing(valgrind: str = "valgrind") -> str | None:
    """Why valgrind can't run here, or None when it can."""
    return None if shutil.which(valgrind) else "valgrind isn't installed"


NO_SPACE = durable.NO_SPACE


def unwritable(path: Path, e: OSError) -> str:
    """Why a scratch file can't be written, in one line naming it and,
    where that is the cause, its full disk."""
    if e.errno == errno.ENOSPC:
        return f"{NO_SPACE}{path.parent} to write {path.name}"
    return f"can't write {path}: {e.strerror or e}"


full = durable.full


def _cut_short(scratch: Path, out: Path) -> str:
    return f"{NO_SPACE}{scratch}: callgrind's file {out.name} was cut short"


def simulate_one(build: Build, file: Path, scratch: Path) -> Simulation | str:
    """The simulated figures of one measure run, or why there are none: a
    full scratch disk is said as that, not as the file it cut short."""
    try:
        with tempfile.NamedTemporaryFile(dir=scratch, prefix="callgrind-", suffix=".out",
                                         delete=False) as f:
            out = Path(f.name)
    except OSError as e:
        return unwritable(scratch / "callgrind-....out", e)
    try:
        callgrind.simulate([str(build.path), "measure", str(file)], out,
                           work_bytes=_size(file))
        if full(scratch):
            # A file written as the disk filled may be cut short anywhere,
            # even where it still reads as whole.
            return _cut_short(scratch, out)
        costs = callgrind.read_branch_costs(out)
        total = callgrind.total(costs)
        if build.sites is not None:
            figures = [SiteFigure(s.site, s.branches, s.mispredicted)
                       for s in callgrind.site_counts(build.path, costs, build.sites)]
        else:
            figures = []
        return Simulation(total.branches, total.mispredicted, figures)
    except (callgrind.SimulationUnavailable, callgrind.UnmappedCost, OSError) as e:
        if full(scratch):
            return _cut_short(scratch, out)
        return unwritable(out, e) if isinstance(e, OSError) else str(e)
    finally:
        out.unlink(missing_ok=True)


def simulate_all(jobs: list[tuple[Build, Path]], scratch: Path, workers: int,
                 tick: Callable[[str], None],
                 results: dict[tuple[Path, Path], Simulation | str]) -> None:
    """Runs every (build, file) once into results, keyed by (build path,
    file). Interrupted, by Ctrl-C or a valgrind stopped with SIGINT, it
    raises runner.Interrupted; the caller's dict keeps what finished."""
    unique = list(dict.fromkeys((b.path, f) for b, f in jobs))
    builds = {b.path: b for b, _ in jobs}

    def done(key, result):
        results[key] = result
        tick("simulating branch prediction")
    try:
        runner.each(unique, lambda key: simulate_one(builds[key[0]], key[1], scratch),
                    workers, done)
    except KeyboardInterrupt:
        raise runner.Interrupted() from None


def _size(file: Path) -> int:
    try:
        return file.stat().st_size
    except OSError:
        return 0  # measure says why it can't read it
