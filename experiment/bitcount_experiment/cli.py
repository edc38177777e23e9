"""The experiment from start to end: check, time, probe, simulate, report."""
from __future__ import annotations

import os
import random
import shutil
import signal
import sys
import tempfile
import textwrap
import time
from pathlib import Path

from . import (UNAVAILABLE, exports, figures, machine, memorisation, options, orders, plots,
               report, simulation, tool)
from .model import ORDERS, Cell, Dataset, Experiment, tell_apart
from .progress import Progress
from .rounds import Timer

PROG = "bitcount-experiment"


def _invoked_as() -> str:
    """The command that runs this again: the name where PATH finds this very
    entry, else the path it was started by."""
    if os.environ.get("BITCOUNT_EXPERIMENT_AS"):
        return os.environ["BITCOUNT_EXPERIMENT_AS"]
    typed = sys.argv[0]
    found = shutil.which(PROG)
    if found and Path(found).resolve() == Path(typed).resolve():
        return PROG
    return typed


def _datasets(a) -> list[Dataset]:
    found: dict[tuple[int, int, int], Dataset] = {}

    def add(lo, hi, n, axis):
        d = found.setdefault((lo, hi, n), Dataset(lo, hi, n))
        if axis:
            d.axes.add(axis)
        return d

    for lo, hi in a.range_list:
        add(lo, hi, a.strings, "length")
    for n in a.count_list:
        add(*a.count_range, n, "count")
    return list(found.values())


class Run:
    def __init__(self, a, progress: Progress):
        self.a = a
        self.progress = progress
        self.exp: Experiment | None = None
        self.sites_explained = False

    def warn(self, text: str) -> None:
        self.exp.warnings.append(text)
        self.progress.note(f"{PROG}: warning: {text}")

    def fail(self, text: str) -> None:
        self.exp.failures.append(text)
        self.progress.note(f"{PROG}: {text}")

    def prepare(self) -> None:
        a = self.a
        for path in a.bitcount:
            tool.check(path)
        if a.probe is not None:
            try:
                memorisation.check(a.probe)
            except memorisation.ProbeFailed as e:
                raise tool.UsageError(f"--probe: {e}") from None
        builds = [tool.describe(p.resolve()) for p in a.bitcount]
        datasets = _datasets(a)
        cells = [Cell(b, d) for d in datasets for b in builds]
        settings = {"strings": a.strings, "ranges": [f"{lo}-{hi}" for lo, hi in a.range_list],
                    "counts": a.count_list, "range": a.range, "pairs": a.pairs,
                    "target_ci_pct": a.target_ci, "max_pairs": a.max_pairs,
                    "quick": a.quick, "seed": a.seed,
                    "seeds": {"rounds": a.seed, "shuffled_order": a.seed + 1,
                              "probe": a.seed + 2},
                    "probe_sizes": a.probe_size_list, "probe_pairs": a.probe_pairs,
                    "probe_range": list(a.count_range), "simulation": not a.no_cachegrind,
                    "command": [_invoked_as()] + sys.argv[1:]}
        self.exp = Experiment(builds, datasets, cells, settings, machine.context())
        tell_apart(builds)
        problems = {}
        for b in builds:
            if b.problem:
                problems.setdefault(b.problem, []).append(str(b.path))
        # One warning per cause: a missing objdump is one problem, not one a build.
        for problem, paths in problems.items():
            self.warn(f"can't read the loop of {', '.join(paths)} ({problem}): form and "
                      f"branch sites say {UNAVAILABLE}")

    def time_datasets(self, scratch: Path) -> None:
        a, exp = self.a, self.exp
        rng = random.Random(a.seed)
        self.timers = []
        runs_per_round = len(exp.builds) * len(ORDERS)
        self.progress.add(len(exp.datasets) * (1 + runs_per_round * (1 + a.pairs)))
        for d in exp.datasets:
            self.progress.tick(f"{d.name}: making the four orders")
            try:
                orders.make(exp.builds[0].path, d, scratch, a.seed + 1)
            except tool.ToolFailed as e:
                self.fail(f"{d.name}: {e}")
                for c in exp.cells:
                    if c.dataset is d:
                        c.failure = str(e)
                continue
            timer = Timer([c for c in exp.cells if c.dataset is d], rng, self.progress.tick,
                          self.fail)
            self.timers.append(timer)
            timer.warm_up()
            for _ in range(a.pairs):
                timer.round()
        if a.target_ci is None:
            return
        while True:
            wide = [t for t in self.timers if t.live() and t.rounds < a.max_pairs
                    and not t.within(a.target_ci)]
            if not wide:
                break
            for t in wide:
                self.progress.add(len(t.live()) * len(ORDERS))
                t.round()
        for t in self.timers:
            if t.live() and not t.within(a.target_ci):
                name = t.cells[0].dataset.name
                exp.stopped_short.append(name)
                self.warn(f"{name}: stopped at --max-pairs {a.max_pairs} with a ratio interval "
                          f"of ±{t.widest_pct():.1f}%, above --target-ci {a.target_ci:g}%")

    def probe(self, scratch: Path) -> list[Dataset]:
        """Times the probe for every build that has one; returns the
        datasets whose generated and sorted files its simulation needs."""
        a, exp = self.a, self.exp
        if not a.probe_size_list:
            return []
        lo, hi = a.count_range
        have = {(d.lo, d.hi, d.strings): d for d in exp.datasets}
        needed = []
        reported_hw = False
        missing = []
        for build in exp.builds:
            probe = memorisation.find(build.path, a.probe)
            key = str(build.path)
            if probe is None:
                exp.probe_problem[key] = "no bitcount-probe beside it"
                missing.append(key)
                continue
            self.progress.add(len(a.probe_size_list))
            points = []
            try:
                for k in a.probe_size_list:
                    self.progress.tick(f"memorisation probe, {build.label}: {k:,} strings")
                    points.append(memorisation.run_probe(probe, k, lo, hi, a.probe_pairs,
                                                         a.seed + 2))
            except memorisation.ProbeFailed as e:
                exp.probe_problem[key] = str(e)
                self.warn(f"the memorisation probe failed: {e}")
            except KeyboardInterrupt:
                # The sizes walked so far are kept.
                if points:
                    exp.probe[key] = points
                raise
            if points:
                exp.probe[key] = points
                if points[0].hardware != "available" and not reported_hw:
                    reported_hw = True
                    self.warn(f"hardware counters {points[0].hardware}; hw columns say "
                              f"{UNAVAILABLE}")
                for p in points:
                    d = have.get((lo, hi, p.k))
                    if d is None:
                        d = have[(lo, hi, p.k)] = Dataset(lo, hi, p.k)
                    needed.append(d)
        if missing:
            # One warning for every build without a probe.
            self.warn(f"no bitcount-probe beside {', '.join(missing)}: memorisation columns say "
                      f"{UNAVAILABLE} (build the bitcount_probe target)")
        ready = []
        for d in dict.fromkeys(needed):
            if not d.files:
                try:
                    orders.make(exp.builds[0].path, d, scratch, a.seed + 1)
                except tool.ToolFailed as e:
                    self.fail(f"{d.name}, for the probe's simulation: {e}")
                    continue
            ready.append(d)
        return ready

    def simulate(self, scratch: Path, probe_datasets: list[Dataset]) -> None:
        a, exp = self.a, self.exp
        why = "turned off (--no-cachegrind)" if a.no_cachegrind else simulation.available()
        if why:
            self.warn(f"simulation {why}: sim columns say {UNAVAILABLE}")
            self.sites_explained = True
            for c in exp.cells:
                for o in ORDERS:
                    c.simulation[o] = why
            for points in exp.probe.values():
                for p in points:
                    p.simulation = {o: why for o in ("generated", "sorted")}
            return
        jobs = [(c.build, c.dataset.files[o]) for c in exp.cells
                if c.failure is None and c.dataset.files for o in ORDERS]
        probe_files = {d.strings: d for d in probe_datasets}
        for build in exp.builds:
            for p in exp.probe.get(str(build.path), []):
                d = probe_files.get(p.k)
                if d is not None:
                    jobs += [(build, d.files["generated"]), (build, d.files["sorted"])]
        self.progress.add(len(dict.fromkeys((b.path, f) for b, f in jobs)))
        results: dict = {}
        try:
            simulation.simulate_all(jobs, scratch, a.jobs or machine.usable_cpus(),
                                    self.progress.tick, results)
        finally:
            # Interrupted, the simulations that finished still count.
            self._keep_simulations(results, probe_files)

    def _keep_simulations(self, results: dict, probe_files: dict[int, Dataset]) -> None:
        exp = self.exp
        for c in exp.cells:
            for o in ORDERS:
                r = results.get((c.build.path, c.dataset.files.get(o)))
                if r is not None:
                    c.simulation[o] = r
        for build in exp.builds:
            for p in exp.probe.get(str(build.path), []):
                d = probe_files.get(p.k)
                for o in ("generated", "sorted"):
                    if d is None:
                        p.simulation[o] = "its strings couldn't be made"
                    elif (build.path, d.files[o]) in results:
                        p.simulation[o] = results[(build.path, d.files[o])]
        # One warning per cause: a valgrind that can't run fails every build alike.
        failed: dict[str, list[str]] = {}
        for build in exp.builds:
            reasons = [r for (path, _), r in results.items()
                       if path == build.path and isinstance(r, str)]
            if reasons:
                failed.setdefault(reasons[0], []).append(str(build.path))
        for reason, paths in failed.items():
            self.sites_explained = True
            self.warn(f"simulation failed for {', '.join(paths)} ({reason}): their sim "
                      f"columns say {UNAVAILABLE}" if len(paths) > 1 else
                      f"simulation failed for {paths[0]} ({reason}): its sim columns say "
                      f"{UNAVAILABLE}")

    def flag_outliers(self) -> None:
        for cf in figures.all_of(self.exp):
            cell = cf.cell
            prefix = f"{cell.build.label}, " if len(self.exp.builds) > 1 else ""
            # One warning a row, naming each of its far samples.
            far = [f"{o.order} round {r.round}: {r.ms:.3f} ms against a median of "
                   f"{o.summary.median:.3f} ms" for o in cf.orders.values() for r in o.outliers]
            if far:
                self.warn(f"outlier{'s' if len(far) > 1 else ''} in {prefix}"
                          f"{cell.dataset.name}: {', '.join(far)}. A quieter machine or more "
                          "pairs (--pairs, --target-ci) would steady it")


def main(argv: list[str]) -> int:
    started = time.monotonic()
    try:
        a = options.parse(argv, PROG)
    except tool.UsageError as e:
        print(f"{PROG}: {e}", file=sys.stderr)
        return 2
    progress = Progress()
    run = Run(a, progress)
    try:
        run.prepare()
        # Made only once the builds are known good, so a typo leaves no folder.
        options.usable_out(a.out)
    except tool.UsageError as e:
        print(f"{PROG}: {e}", file=sys.stderr)
        return 2
    except (KeyboardInterrupt, tool.Interrupted):
        # Nothing has been measured yet, so there is nothing to write.
        print(f"{PROG}: interrupted before the first timing: nothing written", file=sys.stderr)
        return 130
    exp = run.exp
    cpus = os.cpu_count()
    exp.context["load_before"] = machine.load_average()
    if machine.busy(exp.context["load_before"]):
        run.warn(f"the machine was busy before the run (load {exp.context['load_before'][0]} "
                 f"on {cpus} CPUs): timings may be noisy")
    try:
        with tempfile.TemporaryDirectory(prefix="bitcount-experiment-") as scratch_name:
            scratch = Path(scratch_name)
            try:
                run.time_datasets(scratch)
                probe_datasets = run.probe(scratch)
                exp.context["load_after"] = machine.load_average()
                run.simulate(scratch, probe_datasets)
            except (KeyboardInterrupt, tool.Interrupted):
                exp.partial = True
    except KeyboardInterrupt:
        exp.partial = True
    exp.context.setdefault("load_after", machine.load_average())
    # The timing loop itself keeps about one process running.
    if machine.busy(exp.context["load_after"], own=1.0):
        run.warn(f"the machine was busy during the run (load {exp.context['load_after'][0]} "
                 f"on {cpus} CPUs): timings may be noisy")
    if exp.partial:
        progress.note(f"{PROG}: interrupted: writing the rounds completed so far")
    # What was measured is written whatever happens now: a second Ctrl-C
    # waits until the files are in place.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    run.flag_outliers()
    exp.context["wall_s"] = round(time.monotonic() - started, 1)
    progress.clear()
    sys.stdout.write(report.text(exp))
    try:
        # The folder may have gone during the run.
        a.out.mkdir(parents=True, exist_ok=True)
    except OSError:
        pass  # each file says why it can't be written
    pictures = plots.draw(exp, a.out, run.warn, run.sites_explained)
    written, unwritten = exports.write(exp, a.out, report.markdown(exp))
    print()
    names = ", ".join(p.name for p in written + pictures)
    print("\n".join(textwrap.wrap(f"wrote in {a.out}: {names or 'nothing'}", 100,
                                   subsequent_indent="    ", break_on_hyphens=False)))
    sys.stdout.flush()
    for problem in unwritten:
        print(f"{PROG}: {problem}", file=sys.stderr)
    if exp.partial:
        return 130
    return 1 if exp.failures or unwritten else 0
