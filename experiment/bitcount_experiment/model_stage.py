"""The predictor models in a run: each build's branch layout and its
calibrated surroundings, the check of the valgrind model against callgrind
that lets the replay stand in for callgrind, the models' figures for the
count sweep's files and their capacities over the probe's walks. Every
part keeps what it finished when a later one fails."""
from __future__ import annotations

import itertools
import shutil
import threading
from collections.abc import Callable
from dataclasses import dataclass
from pathlib import Path

from . import (UNAVAILABLE, calibration, callgrind, capacity, disassembly, durable, layout,
               replays, orders, runner, simulation, sites, tool)
from .run_data import ORDERS, Build, Dataset, Experiment

CHECK_ORDERS = ("generated", "sorted")


@dataclass
class Replayable:
    """A build the replay can play: its BRANCHES files, for measure and,
    where there is one, for its probe."""
    build: Build
    replay: Path
    branches: Path
    length_check: int
    probe: Path | None = None
    probe_branches: Path | None = None


def _layout(exe: Path) -> tuple[list, int]:
    instructions = disassembly.function_instructions(exe)
    branches = [b for b in sites.read_branches(instructions) if b.site == "length check"]
    if len(branches) != 1:
        raise layout.Unplayable("the loop has no single length check")
    return instructions, branches[0].address


def _calibrate(exp: Experiment, key: str, exe: Path, check: int, longest: int, scratch: Path,
               workers: int, tick, probe: bool, how: str) -> layout.Around | None:
    why = "turned off (--simulation none)" if how == "none" else simulation.missing()
    if why:
        exp.calibration[key] = f"{UNAVAILABLE}: {why}"
        return None
    try:
        found = calibration.calibrate(exe, check, longest, scratch, workers, tick, probe)
    except (callgrind.SimulationUnavailable, runner.ProgramFailed, OSError, ValueError) as e:
        room = durable.out_of_room(scratch, e)
        exp.calibration[key] = f"{UNAVAILABLE}: {f'{room}: ' if room else ''}{e}"
        return None
    exp.calibration[key] = found.recorded()
    return found.around


def prepare(exp: Experiment, scratch: Path, workers: int, tick, warn,
            probes: dict[str, Path], how: str, probe_longest: int,
            fail=None) -> list[Replayable]:
    """Each build's layout and calibration (none with `how` "none"), and
    its probe's up to probe_longest; a build the replay can't play is left
    out, saying why: with fail (else warn) where its files couldn't be
    written, a failed step rather than a build the replay can't read."""
    ready = []
    unwritten: set[str] = set()  # the keys of exp.models_problem a write failed
    longest = max(d.hi for d in exp.datasets)
    for build in exp.builds:
        replay = replays.find(build.path)
        if replay is None:
            exp.models_problem[str(build.path)] = "no bitcount-replay beside it"
            continue
        try:
            instructions, check = _layout(build.path)
            around = _calibrate(exp, str(build.path), build.path, check, longest, scratch,
                                workers, tick, False, how)
            text = layout.branches_text(instructions, around)
        except (layout.Unplayable, disassembly.DisassemblyError) as e:
            exp.models_problem[str(build.path)] = str(e)
            continue
        branches = scratch / f"branches-{len(ready)}.txt"
        try:
            branches.write_text(text)
        except OSError as e:
            # A full scratch disk fails this build's models alone.
            exp.models_problem[str(build.path)] = simulation.unwritable(branches, e)
            unwritten.add(str(build.path))
            continue
        r = Replayable(build, replay, branches, check)
        probe = probes.get(str(build.path))
        if probe is not None and build.form == "branch per bit":
            if not _prepare_probe(exp, r, probe, scratch, workers, tick, how, probe_longest):
                unwritten.add(str(build.path) + " probe")
        ready.append(r)
    # Without callgrind, a build the replay can't play has no sim columns.
    callgrind_runs = how != "none" and not simulation.missing()
    sim = ("its sim columns come from callgrind" if callgrind_runs
           else f"its sim columns say {UNAVAILABLE}")
    for b in exp.builds:
        key = str(b.path)
        if key in exp.models_problem:
            said = exp.models_problem[key]
            (fail if key in unwritten and fail else warn)(
                f"bitcount-replay can't play {b.shown} ({said}): no predictor models for it, "
                f"and {sim}")
        elif key + " probe" in exp.models_problem:
            said = exp.models_problem[key + " probe"]
            (fail if key + " probe" in unwritten and fail else warn)(
                f"bitcount-replay can't play the probe beside {b.shown} ({said}): no models' "
                "C(W) for it")
    return ready


def _prepare_probe(exp: Experiment, r: Replayable, probe: Path, scratch: Path, workers: int,
                   tick, how: str, longest: int) -> bool:
    """The probe's branch file beside r's; False where it couldn't be
    written."""
    try:
        instructions, check = _layout(probe)
        around = _calibrate(exp, f"{r.build.path} probe", probe, check, longest, scratch,
                            workers, tick, True, how)
        text = layout.branches_text(instructions, around)
    except (layout.Unplayable, disassembly.DisassemblyError) as e:
        exp.models_problem[str(r.build.path) + " probe"] = str(e)
        return True
    branches = scratch / f"{r.branches.stem}-probe.txt"
    try:
        branches.write_text(text)
    except OSError as e:
        exp.models_problem[str(r.build.path) + " probe"] = simulation.unwritable(branches, e)
        return False
    r.probe, r.probe_branches = probe, branches
    return True


def _check_one(r: Replayable, file: Path, shown: str, scratch: Path) -> dict:
    reference = simulation.simulate_one(r.build, file, scratch)
    if isinstance(reference, str):
        # No callgrind figures to check against: nothing was compared.
        return {"file": shown, "problem": reference, "unchecked": True}
    try:
        replayed = replays.replay_file(r.replay, r.branches, file, ("valgrind",))[0].simulation()
    except runner.ProgramFailed as e:
        return {"file": shown, "problem": str(e)}
    gap = replays.worst_gap(replayed, reference)
    return {"file": shown, "disagreements": replays.disagreements(replayed, reference),
            "worst_gap_pct": None if gap is None else 100 * gap,
            "callgrind_mispredicted": reference.mispredicted,
            "replay_mispredicted": replayed.mispredicted}


# Why a check has nothing to go on: none of the run's files could be made
# (a user's file alone, on a disk too small for its orders).
NOTHING_TO_CHECK = "none of the run's files could be made to check it on"


def check(exp: Experiment, ready: list[Replayable], scratch: Path, workers: int, tick,
          how: str, seed: int) -> None:
    """The valgrind model against callgrind, per build, on a small file of
    every length range of the run in both orders (none with `how` "none"),
    made from `seed`: exp.agreement. A file callgrind gave no figures for
    (a full disk, say) decides nothing: the check fails only on a file
    compared, and is left undecided, saying why, where none of those
    disagreed."""
    if simulation.missing() or how == "none":
        for r in ready:
            exp.agreement[str(r.build.path)] = {
                "passed": None, "why": simulation.missing() or "turned off (--simulation none)"}
        return
    folder = scratch / "check"
    try:
        files = _check_files(exp, folder, seed)
    except (runner.ProgramFailed, OSError) as e:
        shutil.rmtree(folder, ignore_errors=True)
        for r in ready:
            exp.agreement[str(r.build.path)] = {"passed": None,
                                                "why": _unmade(folder, e)}
        return
    jobs = [(r, f) for r in ready for f in files]
    results = []

    def done(job, result):
        results.append((job, result))
        tick("checking the replay against callgrind")
    try:
        runner.each(jobs, lambda job: _check_one(job[0], *job[1], job[1][0].parent), workers,
                    done)
    finally:
        # Room for the simulations that follow.
        shutil.rmtree(folder, ignore_errors=True)
    for r in ready:
        mine = [res for (rr, _), res in results if rr is r]
        unchecked, compared = [], []
        for res in mine:
            (unchecked if res.pop("unchecked", False) else compared).append(res)
        failed = [res for res in compared if res.get("problem") or res["disagreements"]]
        if not failed and (unchecked or not compared):
            exp.agreement[str(r.build.path)] = {
                "passed": None, "why": unchecked[0]["problem"] if unchecked else NOTHING_TO_CHECK}
            continue
        gaps = [res["worst_gap_pct"] for res in compared if res.get("worst_gap_pct") is not None]
        exp.agreement[str(r.build.path)] = {
            "passed": not failed, "strings_per_file": replays.CHECK_STRINGS,
            "tolerance_pct": 100 * replays.TOLERANCE, "sites_over_pct": 100 * replays.MISSED,
            "worst_gap_pct": max(gaps, default=None), "files": compared}


def _unmade(folder: Path, e: Exception) -> str:
    """Why the check's files couldn't be made."""
    room = durable.out_of_room(folder.parent, e)
    return f"{room}: the check's files don't fit" if room else f"its files couldn't be made: {e}"


def _check_files(exp: Experiment, folder: Path, seed: int) -> list[tuple[Path, str]]:
    """A small file of every length range of the run, and of each user's
    file, in both orders, each with the name a message gives it: what the
    strings are, never the scratch file's own name."""
    folder.mkdir(exist_ok=True)
    files = []
    for lo, hi in sorted({(d.lo, d.hi) for d in exp.datasets if not d.is_file}):
        d = Dataset(lo, hi, replays.CHECK_STRINGS)
        orders.make(exp.builds[0].path, d, folder, seed + 1)
        files += [(d.files[o], f"{d.range} bytes {o}") for o in CHECK_ORDERS]
    # A user's file: the first strings of its own order and of the sorted one.
    for n, d in enumerate(x for x in exp.datasets if x.is_file and x.files):
        for o in CHECK_ORDERS:
            with d.files[o].open("rb") as f:
                first = list(itertools.islice(f, replays.CHECK_STRINGS))
            path = folder / f"file-{n}-{d.shown(o)}.txt"
            path.write_bytes(b"".join(first))
            files.append((path, f"{d.label} {d.shown(o)}, its first {len(first):,} strings"))
    return files


def choose_sources(exp: Experiment, ready: list[Replayable], how: str) -> set[Path]:
    """The builds whose simulated figures come from the replay: all it can
    play with --simulation replay, those that passed the check with auto."""
    chosen = set()
    for r in ready:
        key = str(r.build.path)
        passed = exp.agreement.get(key, {}).get("passed")
        if how == "replay" or (how == "auto" and passed):
            chosen.add(r.build.path)
    for b in exp.builds:
        exp.simulation_source[str(b.path)] = "replay" if b.path in chosen else "callgrind"
    return chosen


def simulate(ready: list[Replayable], jobs: list[tuple[Build, Path]], workers: int,
             tick: Callable[[str], None], results: dict) -> None:
    """The replay's valgrind model for each (build, file), into results as
    simulation.simulate_all keys them."""
    by_build = {r.build.path: r for r in ready}

    def one(job):
        build, file = job
        r = by_build[build.path]
        try:
            return replays.replay_file(r.replay, r.branches, file, ("valgrind",))[0].simulation()
        except runner.ProgramFailed as e:
            return str(e)

    def done(job, result):
        tick("simulating branch prediction (replay)")
        results[(job[0].path, job[1])] = result
    runner.each(list(dict.fromkeys(jobs)), one, workers, done)


# The orders a user's file is modelled in: its own, sorted and shuffled,
# the ones its answer speaks of.
FILE_ORDERS = ("generated", "sorted", "shuffled")


def modelled_orders(d: Dataset) -> tuple[str, ...]:
    """The orders the models play over a dataset: every one of the count
    sweep's files, a user's file's FILE_ORDERS, none of the others."""
    if d.is_file:
        return FILE_ORDERS
    return ORDERS if "count" in d.axes else ()


def model_cells(exp: Experiment, ready: list[Replayable], names: tuple[str, ...], workers: int,
                tick, file_of) -> None:
    """Each model over the count sweep's files and the user's files, over
    the very strings the simulator is given."""
    by_build = {r.build.path: r for r in ready}
    jobs = [(c, o) for c in exp.cells if c.failure is None and c.build.path in by_build
            and c.dataset.files for o in modelled_orders(c.dataset)]

    def one(job):
        c, o = job
        r = by_build[c.build.path]
        try:
            return replays.replay_file(r.replay, r.branches, file_of(c.dataset, o), names)
        except runner.ProgramFailed as e:
            return str(e)

    def done(job, result):
        d = job[0].dataset
        tick(f"predictor models over {d.label}" if d.is_file
             else "predictor models over the count sweep")
        job[0].models[job[1]] = result
    runner.each(jobs, one, workers, done)


# What a model costs to play a string, against valgrind's two-bit counters,
# by the start of its name, the longest start that fits: the replay's bench
# plays each model side by side. TAGE-SC-L is the project's TAGE with nine
# tables and a corrector and loop predictor beside it, some a third more;
# the hashed perceptron's sixteen tables cost about what TAGE's eight do.
WEIGHTS = {"tage-sc-l": 12.0, "tage": 9.0, "hashed-perceptron": 9.0, "perceptron": 7.0}


def weight(name: str) -> float:
    """What the model of that name costs, from WEIGHTS (1 for the others)."""
    fits = [start for start in WEIGHTS if name == start or name.startswith(start + "-")]
    return WEIGHTS[max(fits, key=len)] if fits else 1.0


def walk_work(name: str, k: int, repeat: int) -> float:
    """A model's walk of k strings after repeat others, in both orders: the
    strings it plays, weighted by what the model costs."""
    return 2 * k * (repeat + 1) * weight(name)


def model_walks(exp: Experiment, ready: list[Replayable], names: tuple[str, ...],
                sizes: tuple[int, ...], repeats: tuple[int, ...], lengths: tuple[int, int],
                scratch: Path, workers: int, tick) -> None:
    """Each model's C(W) for every W in `repeats`, up to the largest of
    `sizes`, over the probe's own strings of `lengths`: exp.model_capacity."""
    if not sizes or not repeats:
        return
    largest = max(sizes)
    lock = threading.Lock()  # the walks tick from their threads
    stop = threading.Event()  # set when interrupted: a scan walks no further
    for r in ready:
        if r.probe_branches is None:
            continue
        strings = scratch / f"walk-strings-{r.branches.stem}.txt"
        lo, hi = lengths
        try:
            tool.write_output(r.build.path, ["generate", str(largest), str(lo), str(hi)],
                              strings)
        except (runner.ProgramFailed, OSError) as e:
            exp.models_problem[f"{r.build.path} walks"] = f"the walks' strings: {e}"
            continue

        def walk(name, k, repeat, r=r, strings=strings):
            if stop.is_set():
                raise runner.Interrupted()
            with lock:
                tick(f"predictor model {name}: {k:,} strings at W {repeat:,}")
            got = replays.replay_walk(r.replay, r.probe_branches, strings, (name,), k, repeat,
                                     hi)[name]
            return replays.ModelPoint(k, repeat, got["generated"].misses_per_string,
                                     got["sorted"].misses_per_string)

        # The walk a model can't learn is the same at every W: walked once.
        references: dict[str, replays.ModelPoint] = {}
        locks = {n: threading.Lock() for n in names}

        def reference(name, references=references, locks=locks, walk=walk):
            with locks[name]:
                if name not in references:
                    references[name] = walk(name, largest, 1)
                return references[name]

        def scan(job, reference=reference, walk=walk):
            name, repeat = job
            try:
                cap = replays.ModelCapacity(name, repeat, reference(name))
                replays.scan(cap, lambda k, w: walk(name, k, w), largest, capacity.TOLERANCE)
                return cap
            except runner.ProgramFailed as e:
                return f"{name} at W {repeat}: {e}"

        key = str(r.build.path)
        kept = exp.model_capacity.setdefault(key, [])

        def done(_, cap, key=key, kept=kept):
            if isinstance(cap, str):
                exp.models_problem[f"{key} walks"] = cap
            else:
                kept.append(cap)
        runner.each([(n, w) for n in names for w in repeats], scan, workers, done, stop)

