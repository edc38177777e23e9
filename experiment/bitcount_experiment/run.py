"""The stages of a run, in the order they happen: check the builds, time
the orders, walk the probe, simulate. The top of the run (prepare, plan,
measure_all) reads the run's settings; each stage below it takes the
fields it uses as plain values, and adds what it measured to the
experiment as it goes, so that an interrupt at any point leaves
everything finished so far in place."""
from __future__ import annotations

import os
import random
import time
from dataclasses import dataclass
from pathlib import Path

from . import (UNAVAILABLE, budget, callgrind, costs, durable, executable, facts, figures,
               machine, memorisation, orders, model_stage, runner, simulation, tool)
from . import rounds as rounds_mod
from .run_data import ORDERS, Cell, Dataset, Experiment, tell_apart
from .options import Settings, UsageError
from .progress import Progress
from .rounds import Timer

PROG = "bitcount-experiment"


@dataclass
class Log:
    """Where a stage says what went wrong: on the terminal at once, and in
    the experiment for the report."""
    exp: Experiment
    progress: Progress
    # Set once a warning has said why there are no branch-site figures.
    sites_explained: bool = False

    def warn(self, text: str) -> None:
        self.exp.warnings.append(text)
        self.progress.note(f"{PROG}: warning: {text}")

    def fail(self, text: str) -> None:
        self.exp.failures.append(text)
        self.progress.note(f"{PROG}: {text}")


def datasets(ranges, strings: int, counts, count_lengths: tuple[int, int]) -> list[Dataset]:
    """The files of both sweeps; one they share is made and timed once."""
    found: dict[tuple[int, int, int], Dataset] = {}
    for lo, hi, n, axis in ([(lo, hi, strings, "length") for lo, hi in ranges]
                            + [(*count_lengths, n, "count") for n in counts]):
        found.setdefault((lo, hi, n), Dataset(lo, hi, n)).axes.add(axis)
    # In order of lengths, then counts: each sweep reads in its own order
    # everywhere, the count sweep's shared file among its neighbours.
    return [found[key] for key in sorted(found)]


def prepare(settings: Settings, context: dict, reading=None) -> Experiment:
    """Checks every build (and an explicit probe) and reads their loops;
    UsageError when one can't be used."""
    problem = runner.open_files_problem()
    if problem:
        raise UsageError(problem)
    for path in settings.bitcount:
        tool.check(path)
    if settings.probe is not None:
        try:
            memorisation.check(settings.probe)
        except runner.ProgramFailed as e:
            raise UsageError(f"--probe: {e}") from None
    if settings.simulation == "callgrind" and simulation.missing():
        raise UsageError(f"--simulation callgrind: {simulation.missing()} (on Debian: "
                         "apt-get install valgrind), or use --simulation auto")
    builds = [executable.describe(p.resolve()) for p in settings.bitcount]
    for b, shown in zip(builds, settings.shown):
        b.shown = shown
    tell_apart(builds)
    sets = datasets(settings.ranges, settings.strings, settings.counts, settings.count_lengths)
    # reading(file, bytes read, size or None) is told as each file is read.
    sets += [orders.file_dataset(f, settings.file_limit,
                                 reading and (lambda n, size, f=f: reading(f, n, size)))
             for f in settings.files]
    cells = [Cell(b, d) for d in sets for b in builds]
    return Experiment(builds, sets, cells, settings, context)


def begin(exp: Experiment, progress: Progress) -> Log:
    """The run's log, its plan and what it warns of before its first step:
    loops it can't read, a machine already busy."""
    log = Log(exp, progress)
    plan(exp, progress)
    warn_unreadable(exp, log)
    exp.context["load_before"] = machine.load_average()
    warn_busy(exp, log, "before")
    return log


def warn_busy(exp: Experiment, log: Log, when: str, own: float = 0.0) -> None:
    """A warning where the machine was busy before or during the run, its
    own `own` processes left out."""
    load = exp.context[f"load_{when}"]
    if machine.busy(load, own):
        log.warn(f"the machine was busy {'before' if when == 'before' else 'during'} the run "
                 f"(load {load[0]} on {os.cpu_count()} CPUs): timings may be noisy")


def warn_unreadable(exp: Experiment, log: Log) -> None:
    # One warning per cause: a missing objdump is one problem, not one a build.
    problems: dict[str, list[str]] = {}
    for b in exp.builds:
        if b.problem:
            problems.setdefault(b.problem, []).append(b.shown)
    for problem, paths in problems.items():
        log.warn(f"can't read the loop of {', '.join(paths)} ({problem}): form and "
                 f"branch sites say {UNAVAILABLE}")


def _make(exp: Experiment, d: Dataset, scratch: Path, seed: int,
          lines: int | None) -> str | None:
    """The dataset's four files and their facts, worked out at once so that
    an interrupted run still explains what it timed; why not, when bitcount
    fails to make them or the scratch folder can't hold them. A user's file
    gets the simulator's shorter copy of `lines` strings, unless None."""
    try:
        if d.is_file:
            orders.make_file(d, exp.builds[0].path, scratch, seed, lines)
        else:
            orders.make(exp.builds[0].path, d, scratch, seed)
        d.facts = facts.of_files(d.files)
    except (runner.ProgramFailed, UsageError, OSError) as e:
        room = durable.out_of_room(scratch, e)
        if room:
            return f"{room} for its four orders"
        if isinstance(e, OSError):
            return f"the scratch folder can't hold its files: {e.strerror or e}"
        return str(e)
    return None


def _by_file(progress: Progress, seconds, files: list, jobs: int):
    """Starts a batch of steps run side by side over files, each costing
    what seconds(file) says, and returns its tick."""
    progress.batch(costs.wall([seconds(f) for f in files], jobs), len(files))
    return progress.finished


def _side_by_side(progress: Progress, seconds: float, batches: list[int], jobs: int):
    """Starts batches of like steps, one after the other (the calibration's
    lengths, the check's files), and returns their tick."""
    progress.batch(sum(costs.wall([seconds] * n, jobs) for n in batches))
    return progress.finished


def _walked(progress: Progress, seconds: float):
    """Starts the models' scans, and returns the tick of their walks."""
    progress.batch(seconds)
    return progress.finished


def warn_long(exp: Experiment, log: Log, rounds: int, quick: bool, files: bool) -> None:
    """Past the timings' share of the budget, at the most `rounds` they may
    take, says so and how to cut it (only where the user gave files)."""
    seconds = costs.estimate_timings(exp, rounds)
    making = costs.estimate_preparation(exp)
    share = budget.of(quick).timings
    if files and seconds + making > share:
        log.warn(f"the timings will take about {seconds:.0f} s, after about {making:.0f} s "
                 f"making the orders, past their {share:.0f} s share of the run: fewer rounds "
                 "(--rounds) or fewer or smaller files (--file) would cut it")


def prepare_datasets(exp: Experiment, log: Log, scratch: Path, seed: int,
                     lines: int | None) -> None:
    """Every dataset's orders and facts, before the first timing, so that
    the timings' pace is their own; a dataset that can't be made fails its
    cells, saying why."""
    log.progress.start("preparation")
    for d in exp.datasets:
        log.progress.tick(f"{d.name}: making the four orders", costs.step_costs(d)[0])
        why = _make(exp, d, scratch, seed, lines)
        if why is not None:
            log.fail(f"{d.name}: {why}")
            for c in exp.cells:
                if c.dataset is d:
                    c.failure = why


def time_datasets(exp: Experiment, log: Log, rounds: int, seed: int, target_ci: float | None,
                  max_rounds: int, share: float = float("inf"),
                  since: float | None = None) -> None:
    """A warm-up and `rounds` rounds per dataset; with target_ci, more rounds
    for the dataset whose answer ratios are widest, up to max_rounds, while
    the timings (counted from `since`, the monotonic clock's reading when
    their share began) keep within `share` seconds."""
    since = time.monotonic() if since is None else since
    rng = random.Random(seed)
    timers = []
    log.progress.start("timings")
    for d in exp.datasets:
        cells = [c for c in exp.cells if c.dataset is d]
        if not d.files or any(c.failure for c in cells):
            continue  # it couldn't be made
        timed = costs.step_costs(d)[1]
        timer = Timer(cells, rng, lambda step, timed=timed: log.progress.tick(step, timed),
                      log.fail)
        timers.append(timer)
        timer.warm_up()
        for _ in range(rounds):
            timer.round()
    short = {}
    if target_ci is not None:
        short = rounds_mod.narrow(timers, target_ci, max_rounds,
                                  lambda: share - (time.monotonic() - since))
    for i, t in enumerate(timers):
        rounds_mod.precision(t, target_ci, short.get(i))
    if target_ci is not None:
        _say_short(exp, log, timers, short, target_ci, max_rounds, share)


def _say_short(exp: Experiment, log: Log, timers: list[Timer], short: dict[int, str],
               target_ci: float, max_rounds: int, share: float) -> None:
    """One line for each dataset that stopped short of the target, and its
    name in the run's list of them."""
    for i in sorted(short):
        t = timers[i]
        name = t.cells[0].dataset.name
        exp.stopped_short.append(name)
        if short[i] == "max rounds":
            log.warn(f"{name}: stopped at --max-rounds {max_rounds} with a ratio interval "
                     f"of ±{t.widest_pct():.1f}%, above --target-ci {target_ci:g}%")
        else:
            log.warn(f"{name}: ran out of the timings' {share:.0f} s share of the run after "
                     f"{t.rounds} rounds, at ±{t.widest_pct():.1f}% against a target of "
                     f"±{target_ci:g}%")


def probe(exp: Experiment, log: Log, scratch: Path, explicit: Path | None,
          sizes: tuple[int, ...], repeats: tuple[int, ...], lengths: tuple[int, int],
          pairs: int, seed: int, extras: bool, simulating: bool,
          lines: int | None) -> list[Dataset]:
    """Walks the probe of every build that has one (simulating its points
    where `simulating`); returns the datasets whose generated and sorted
    files its simulation needs."""
    if not sizes or not repeats:
        return []
    log.progress.start("probe")
    missing = []
    for build in exp.builds:
        found = memorisation.find(build.path, explicit)
        if found is None:
            exp.probe_problem[str(build.path)] = "no bitcount-probe beside it"
            missing.append(build.shown)
            continue
        _walk(exp, log, build, found, sizes, repeats, lengths, pairs, seed, extras, simulating)
    if missing:
        # One warning for every build without a probe.
        log.warn(f"no bitcount-probe beside {', '.join(missing)}: memorisation columns say "
                 f"{UNAVAILABLE} (build the bitcount_probe target)")
    return _probe_files(exp, log, scratch, lengths, seed, lines)


def _walk(exp: Experiment, log: Log, build, found: Path, sizes, repeats, lengths, pairs: int,
          seed: int, extras: bool, simulating: bool) -> None:
    key = str(build.path)
    # Kept as each walk ends: an interrupt leaves the walks so far.
    probed = exp.probe[key] = memorisation.ProbeRun()
    try:
        memorisation.probe_build(probed, found, lengths, sizes, repeats, pairs,
                                 seed + 2, extras, log.progress.tick, simulate=simulating)
    except runner.ProgramFailed as e:
        exp.probe_problem[key] = str(e)
        log.warn(f"the memorisation probe failed: {e}")
    finally:
        if not probed.points:
            del exp.probe[key]
    for part, why in probed.problems.items():
        log.warn(f"the memorisation probe's {part}, {build.label}: {why}")
    iv = probed.miss_cost.interval if probed.miss_cost else None
    if iv is not None:
        exp.context.setdefault("miss_cost_ns", {})[build.shown] = {
            "median": iv.median, "low": iv.low, "high": iv.high, "n": iv.n,
            "confidence": iv.confidence}
    hardware = probed.hardware
    if hardware and hardware != "available" and not exp.warned_hardware:
        exp.warned_hardware = True
        log.warn(f"hardware counters {hardware}; hw columns say {UNAVAILABLE}")


def _probe_files(exp: Experiment, log: Log, scratch: Path, lengths, seed: int,
                 lines: int | None) -> list[Dataset]:
    # Generated strings alone: a user's file of as many is not the probe's.
    have = {(d.lo, d.hi, d.strings): d for d in exp.datasets if not d.is_file}
    needed = []
    for probed in exp.probe.values():
        for k in sorted(probed.simulated_ks()):
            needed.append(have.setdefault((*lengths, k), Dataset(*lengths, k)))
    ready = []
    for d in dict.fromkeys(needed):
        if not d.files:
            why = _make(exp, d, scratch, seed + 1, lines)
            if why is not None:
                log.fail(f"{d.name}, for the probe's simulation: {why}")
                continue
        ready.append(d)
    for probed in exp.probe.values():
        effect = probed.effect_point
        d = have.get((*lengths, effect.k)) if effect else None
        if d is not None and d.files:
            probed.floor = facts.miss_floor(facts.read_pieces(d.files["generated"].read_bytes()))
    return ready


def simulate(exp: Experiment, log: Log, scratch: Path, how: str, jobs: int | None,
             probe_datasets: list[Dataset], ready: list) -> None:
    """Every cell's and probe point's files under callgrind, or through the
    replay's model of its predictor where it stands in (choose_sources),
    after the timings, never beside one."""
    replayed = model_stage.choose_sources(exp, ready, how) if how != "none" else set()
    why = "turned off (--simulation none)" if how == "none" else simulation.missing()
    if why and not replayed:
        _no_simulation(exp, log, why)
        return
    work = [(c.build, _sim_file(c.dataset, o)) for c in exp.cells
            if c.failure is None and c.dataset.files for o in ORDERS]
    probe_files = {d.strings: d for d in probe_datasets}
    for build in exp.builds:
        for p in _points(exp, build):
            d = probe_files.get(p.k)
            if d is not None:
                work += [(build, d.files["generated"]), (build, d.files["sorted"])]
    # A size walked at several W is simulated once.
    work = list(dict.fromkeys(work))
    log.progress.start("simulation")
    results: dict = {}
    workers = jobs or machine.usable_cpus()
    try:
        model_stage.simulate(ready, [j for j in work if j[0].path in replayed], workers,
                            _by_file(log.progress, costs.file_replay_s, [f for b, f in work
                                                               if b.path in replayed], workers),
                            results)
        rest = [j for j in work if j[0].path not in replayed]
        if why:
            results.update({(b.path, f): why for b, f in rest})
        else:
            simulation.simulate_all(rest, scratch, workers, _by_file(
                log.progress, costs.file_callgrind_s, [f for _, f in rest], workers), results)
    finally:
        # Interrupted, the simulations that finished still count.
        _keep_simulations(exp, log, results, probe_files)


def prepare_replay(exp: Experiment, log: Log, scratch: Path, how: str, names: tuple[str, ...],
                   jobs: int | None, explicit: Path | None, walked: int,
                   lengths: tuple[int, int], seed: int) -> list:
    """The builds the replay can play, calibrated and checked against
    callgrind; none without --models and with --simulation callgrind.
    `walked` builds have a probe walked over strings of `lengths`."""
    if not names and how in ("callgrind", "none"):
        return []
    log.progress.start("simulation")
    workers = jobs or machine.usable_cpus()
    probes = {key: memorisation.find(Path(key), explicit) for key in exp.probe}
    ready = model_stage.prepare(exp, scratch, workers,
                               _side_by_side(log.progress, costs.CALIBRATE_S,
                                             costs.calibrations(exp, walked, lengths[1]), workers),
                               log.warn, {k: v for k, v in probes.items() if v is not None},
                               how, lengths[1], fail=log.fail)
    if how != "callgrind":
        model_stage.check(exp, ready, scratch, workers,
                          _side_by_side(log.progress, costs.CHECK_S, costs.checks(exp), workers),
                          how, seed)
    for r in ready:
        key = str(r.build.path)
        agreement = exp.agreement.get(key, {})
        calibrated = exp.calibration.get(key)
        whose = "the replay's, as --simulation replay asks" if how == "replay" \
            else "callgrind's"
        uncalibrated = (f"the replay of {r.build.shown} plays no branches around each "
                        f"string: calibrating them needs callgrind ({calibrated})")
        if isinstance(calibrated, str) and _no_room(calibrated):
            # The disk stopped the calibration, a failed step; a check of the
            # replay without it disagrees by that alone.
            log.fail(uncalibrated)
        elif agreement.get("passed") is False:
            log.warn(f"the replay's model of valgrind's predictor disagrees with callgrind on "
                     f"{r.build.shown} ({_first_disagreement(agreement)}): its sim columns "
                     f"are {whose}")
        elif _no_room(agreement.get("why", "")):
            # Nothing disagreed: the disk stopped the check, a failed step.
            log.fail(f"the replay's model of valgrind's predictor couldn't be checked against "
                     f"callgrind on {r.build.shown} ({agreement['why']}): its sim columns "
                     f"are {whose}")
        elif isinstance(calibrated, str) and (names or how == "replay"):
            log.warn(uncalibrated)
        elif agreement.get("passed") is None and how == "replay":
            log.warn(f"the replay's model of valgrind's predictor wasn't checked against "
                     f"callgrind on {r.build.shown} ({agreement.get('why', 'no reason')}): its "
                     "sim columns are the replay's, as --simulation replay asks")
        probed = exp.calibration.get(f"{key} probe")
        if isinstance(probed, str) and _no_room(probed):
            log.fail(f"the replay of the probe beside {r.build.shown} plays no branches around "
                     f"each string: calibrating them needs callgrind ({probed})")
    return ready


def _no_room(why: str) -> bool:
    """Whether a step failed for want of room for its scratch files: a full
    disk, or the file-size limit."""
    return simulation.NO_SPACE in why or callgrind.OVER_LIMIT in why


def _first_disagreement(agreement: dict) -> str:
    """The first file the check compared that failed, and how."""
    for f in agreement.get("files", []):
        said = f.get("problem") or "; ".join(f.get("disagreements", [])[:2])
        if said:
            return f"{f['file']}: {said}"
    return "no file failed"


def run_models(exp: Experiment, log: Log, scratch: Path, ready: list, names: tuple[str, ...],
               jobs: int | None, sizes: tuple[int, ...], repeats: tuple[int, ...],
               lengths: tuple[int, int]) -> None:
    """The models' figures for the cells' files, and their C(W) over the
    probe's walks at `sizes` and `repeats` of strings of `lengths`."""
    if not names or not ready:
        return
    workers = jobs or machine.usable_cpus()
    weight = costs.models_weight(names)
    files = [_sim_file(c.dataset, o) for c in exp.cells if c.failure is None
             and c.dataset.files for o in model_stage.modelled_orders(c.dataset)]
    model_stage.model_cells(exp, ready, names, workers, _by_file(
        log.progress, lambda f: costs.file_replay_s(f, weight), files, workers), _sim_file)
    probed = len([r for r in ready if r.probe_branches is not None])
    scans = costs.scans_s(names, repeats, lengths, max(sizes, default=0))
    model_stage.model_walks(exp, ready, names, sizes, repeats, lengths, scratch, workers,
                           _walked(log.progress, probed * costs.wall(scans, workers)))


def _points(exp: Experiment, build) -> list:
    probed = exp.probe.get(str(build.path))
    return probed.points if probed else []


def _sim_file(d: Dataset, order: str) -> Path | None:
    """The file the simulator gets: a shorter copy where the strings are
    more than it is given."""
    return d.simulated_files.get(order) or d.files.get(order)


def _no_simulation(exp: Experiment, log: Log, why: str) -> None:
    if why.startswith("turned off"):
        log.warn(f"the simulation is {why}: the sim columns say {UNAVAILABLE}")
    else:
        log.warn(f"{why}, so branch prediction wasn't simulated: the sim columns say "
                 f"{UNAVAILABLE} (on Debian: apt-get install valgrind)")
    log.sites_explained = True
    for c in exp.cells:
        for o in ORDERS:
            c.simulation[o] = why
    for probed in exp.probe.values():
        for p in probed.points:
            p.simulation = {o: why for o in ("generated", "sorted")}


def _keep_simulations(exp: Experiment, log: Log, results: dict,
                      probe_files: dict[int, Dataset]) -> None:
    for c in exp.cells:
        for o in ORDERS:
            r = results.get((c.build.path, _sim_file(c.dataset, o)))
            if r is not None:
                c.simulation[o] = r
    for build in exp.builds:
        for p in _points(exp, build):
            d = probe_files.get(p.k)
            for o in ("generated", "sorted"):
                if d is None:
                    p.simulation[o] = ("not simulated: one size a doubling is"
                                       if p.k not in exp.probe[str(build.path)].simulated_ks()
                                       else "its strings couldn't be made")
                elif (build.path, d.files[o]) in results:
                    p.simulation[o] = results[(build.path, d.files[o])]
    _warn_failed_simulations(exp, log, results)


def _warn_failed_simulations(exp: Experiment, log: Log, results: dict) -> None:
    # One warning per cause: a valgrind that can't run fails every build alike.
    failed: dict[str, list[str]] = {}
    for build in exp.builds:
        reasons = [r for (path, _), r in results.items()
                   if path == build.path and isinstance(r, str)]
        if reasons:
            failed.setdefault(reasons[0], []).append(build.shown)
    for reason, paths in failed.items():
        log.sites_explained = True
        # A full disk fails the step, where a figure it can't give doesn't.
        (log.fail if _no_room(reason) else log.warn)(
            f"simulation failed for {', '.join(paths)} ({reason}): their sim "
            f"columns say {UNAVAILABLE}" if len(paths) > 1 else
            f"simulation failed for {paths[0]} ({reason}): its sim columns say "
            f"{UNAVAILABLE}")


OUTLIERS_NAMED = 3  # far samples a warning names; the rest it counts


def flag_outliers(exp: Experiment, log: Log) -> None:
    for cf in figures.all_of(exp):
        if cf.too_small:
            # Its far samples are the clock's steps, which no quieter machine
            # or more rounds would steady; the report says it's too small.
            continue
        cell = cf.cell
        prefix = f"{cell.build.label}, " if len(exp.builds) > 1 else ""
        # One warning a row, naming its first far samples and counting the
        # rest (after hundreds of rounds there may be hundreds). A file's own
        # order is "given".
        far = [f"{cell.dataset.shown(o.order)} round {r.round}: {r.ms:.3f} ms against a "
               f"median of {o.summary.median:.3f} ms"
               for o in cf.orders.values() for r in o.outliers]
        if far:
            named = ", ".join(far[:OUTLIERS_NAMED]) + (
                f", and {len(far) - OUTLIERS_NAMED:,} more of its "
                f"{sum(o.summary.n for o in cf.orders.values()):,} samples"
                if len(far) > OUTLIERS_NAMED else "")
            log.warn(f"outlier{'s' if len(far) > 1 else ''} in {prefix}"
                     f"{cell.dataset.name}: {named}. A quieter machine or more "
                     "rounds (--rounds, --target-ci) would steady it")


def plan(exp: Experiment, progress: Progress) -> None:
    """Every phase's steps and what they are expected to cost, before the
    first step."""
    s = exp.settings
    # The least is what the line says ("about"): the rounds a target will
    # likely add are in it, as far as the share leaves room for them.
    least, most = costs.planned_rounds(exp, s.rounds, s.target_ci, s.max_rounds,
                                       budget.of(s.quick).timings)
    for phase, planned in costs.plan_timings(exp, least, most).items():
        progress.plan(phase, **planned, in_seconds=True)
    # Without the probe, neither its walks nor its calibration and the
    # models' walks over its strings.
    probed = costs.probed_builds(exp, s.probe, s.probe_sizes, s.probe_repeats)
    if probed:
        least, most = memorisation.planned_walks(s.probe_sizes, s.probe_repeats, s.probe_pairs,
                                                 not s.quick)
        walked, walked_most = memorisation.planned_seconds(
            s.probe_sizes, s.probe_repeats, s.probe_pairs, not s.quick,
            s.simulation != "none" and not simulation.missing())
        # Planned in seconds, the first estimate is the plan's, not the budget's share.
        progress.plan("probe", len(probed) * least, len(probed) * most,
                      seconds=len(probed) * walked, cost=len(probed) * walked, cost_most=len(probed) * walked_most,
                      in_seconds=True)
    jobs = s.jobs or machine.usable_cpus()
    units, seconds = costs.plan_simulation(exp, probed, jobs, s.simulation, s.models,
                                           s.probe_sizes, s.probe_repeats, s.count_lengths,
                                           s.simulate_lines)
    if units:
        progress.plan("simulation", units, seconds=seconds, cost=seconds, in_seconds=True)
    writing = costs.writing_steps(exp)
    progress.plan("writing", len(writing), seconds=sum(writing.values()),
                  cost=sum(writing.values()), in_seconds=True)


def writing(log: Log, step: str) -> None:
    """One of the last steps, shown as it begins."""
    log.progress.start("writing")
    log.progress.tick(step, costs.writing_steps(log.exp).get(step, 0.0))


def measure_all(exp: Experiment, log: Log, scratch: Path) -> None:
    """The timings, the probe and the simulations, each given the fields of
    the run's settings it uses."""
    s = exp.settings
    # Rounds added for a target stop within the share: the least are what may pass it.
    warn_long(exp, log, s.rounds, s.quick, bool(s.files))
    # The simulator's shorter copies only where something simulates them.
    lines = s.simulate_lines if s.simulation != "none" or s.models else None
    began = time.monotonic()  # the timings' share holds the preparation too
    prepare_datasets(exp, log, scratch, s.seed + 1, lines)
    time_datasets(exp, log, s.rounds, s.seed, s.target_ci, s.max_rounds,
                  budget.of(s.quick).timings, began)
    probe_sets = probe(exp, log, scratch, s.probe, s.probe_sizes, s.probe_repeats,
                       s.count_lengths, s.probe_pairs, s.seed, not s.quick,
                       s.simulation != "none" and not simulation.missing(), lines)
    exp.context["load_after"] = machine.load_average()
    walked = len(costs.probed_builds(exp, s.probe, s.probe_sizes, s.probe_repeats))
    ready = prepare_replay(exp, log, scratch, s.simulation, s.models, s.jobs, s.probe, walked,
                           s.count_lengths, s.seed)
    simulate(exp, log, scratch, s.simulation, s.jobs, probe_sets, ready)
    run_models(exp, log, scratch, ready, s.models, s.jobs, s.probe_sizes, s.probe_repeats,
               s.count_lengths)

