"""Simulated branch prediction of string_bit_count, per branch site, for
each build and file: valgrind's callgrind, many runs in parallel, never
beside a timing run."""
from __future__ import annotations

import shutil
import tempfile
from collections.abc import Callable
from concurrent.futures import ThreadPoolExecutor, as_completed
from pathlib import Path

from . import callgrind, runner
from .model import Build, SiteFigure, Simulation


def missing(valgrind: str = "valgrind") -> str | None:
    """Why valgrind can't run here, or None when it can."""
    return None if shutil.which(valgrind) else "valgrind isn't installed"


def simulate_one(build: Build, file: Path, scratch: Path) -> Simulation | str:
    """The simulated figures of one measure run, or why there are none."""
    with tempfile.NamedTemporaryFile(dir=scratch, prefix="callgrind-", suffix=".out",
                                     delete=False) as f:
        out = Path(f.name)
    try:
        callgrind.simulate([str(build.path), "measure", str(file)], out)
        costs = callgrind.read_branch_costs(out)
        total = callgrind.total(costs)
        if build.sites is not None:
            figures = [SiteFigure(s.site, s.branches, s.mispredicted)
                       for s in callgrind.site_counts(build.path, costs, build.sites)]
        else:
            figures = []
        return Simulation(total.branches, total.mispredicted, figures)
    except (callgrind.SimulationUnavailable, callgrind.UnmappedCost) as e:
        return str(e)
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

    pool = ThreadPoolExecutor(max_workers=max(1, workers))
    futures = {pool.submit(simulate_one, builds[key[0]], key[1], scratch): key
               for key in unique}
    try:
        for future in as_completed(futures):
            tick("simulating branch prediction")
            results[futures[future]] = future.result()
    except (KeyboardInterrupt, runner.Interrupted):
        # The running valgrinds got the signal too; start no more, and keep
        # the ones that finished.
        pool.shutdown(wait=True, cancel_futures=True)
        for future, key in futures.items():
            if future.done() and not future.cancelled() and future.exception() is None:
                results.setdefault(key, future.result())
        raise runner.Interrupted() from None
    pool.shutdown()
