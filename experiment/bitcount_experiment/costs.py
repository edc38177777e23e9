"""What each stage of a run is expected to take, worked out before its
first step from the settings and the datasets alone: a file's from its own
size, strings and longest line. The progress weighs each step by these
costs and paces each phase from them until its own first steps show its
pace, so they need to be right against each other, across phases too, and
the first estimate of the time left is made from them.

The constants were measured with the progress log
(BITCOUNT_EXPERIMENT_PROGRESS_LOG) on files of 1 KB to 50 MB with lines of
1 to 100,000 bytes, on 2 pinned CPUs of a busy machine, and the replay's,
the models' and the rounds a target adds fitted again alone on 2 pinned
CPUs of a quiet one (a full and a quick run, a 1 MB file of 5,000-byte
lines, a 51 MB one of 1-100 bytes): bench/README.md (time_left.py) says
how to measure them again, and how to check a change against those runs'
logs (--run)."""
from __future__ import annotations

import os
from pathlib import Path

from . import calibration, machine, memorisation, replays, model_stage, simulation
from .run_data import ORDERS, Dataset, Experiment

# A measure run: starting bitcount and reading its report, then a string
# and a counted byte (it reads the file as well as counting it). Fitted to
# every timing step of a full and a quick run's progress logs on 2 quiet
# pinned CPUs (3.0-3.3 ms, 32-33 ns, 17.4-17.5 ns): a busy machine's pace
# is the progress's to find, from the steps it has done.
MS_PER_RUN = 3.5
NS_PER_STRING = 33.0
NS_PER_BYTE = 17.5
# Making a set's four orders and facts (its generating or copying, bitcount
# sort, the reversed and shuffled files, the facts of three orders), at
# this much a string and a counted byte: bench/experiment_memory.py prints
# the times these round up.
PREPARE_NS_PER_STRING = 1500.0
PREPARE_NS_PER_BYTE = 40.0


def counted(d: Dataset) -> float:
    """The bytes the counting loop walks: a file's as read, else the
    generated lengths' mean."""
    return d.counted_bytes or d.strings * (d.lo + d.hi) / 2


def most_rounds(rounds: int, target_ci: float | None, max_rounds: int) -> int:
    """The most rounds a dataset may be timed: up to max_rounds with target_ci."""
    return max_rounds if target_ci is not None else rounds


# The rounds a target of 2% is planned to add to each set, within the
# share's room: fitted on 2 pinned CPUs of a quiet machine, where a full
# run's sets added 0 to 14 (a mean of 4), a 51 MB file of 1-100-byte lines
# 16 (a measure run near a second, the host's two speeds 7% apart), a 1 MB
# file of 5,000-byte lines none. An interval's half-width shrinks as one
# over the root of the rounds, so a target t asks (2 / t)^2 as many.
ADDED_ROUNDS = 8.0
ADDED_AT_PCT = 2.0


def likely_rounds(rounds: int, target_ci: float | None, most: int) -> int:
    """The rounds each set is planned at: `rounds`, and with a target the
    rounds it will likely add, no more than `most`."""
    if target_ci is None or target_ci <= 0:
        return rounds
    added = round(ADDED_ROUNDS * (ADDED_AT_PCT / target_ci) ** 2)
    return max(rounds, min(most, rounds + added))


def most_within(exp: Experiment, rounds: int, most: int, share: float) -> int:
    """The most rounds, at least `rounds`, that the estimates fit in the
    timings' share with the preparation: rounds added for a target stop
    there, so the progress plans no more."""
    per_round = estimate_timings(exp, 1) - estimate_timings(exp, 0)
    room = share - estimate_preparation(exp) - estimate_timings(exp, 0)
    fit = int(room // per_round) if per_round > 0 else most
    return max(rounds, min(most, fit))


def planned_rounds(exp: Experiment, rounds: int, target_ci: float | None, max_rounds: int,
                   share: float) -> tuple[int, int]:
    """The rounds the timings are planned at, the least (what the progress
    says they will likely take) and the most, within the timings' share."""
    most = most_within(exp, rounds, most_rounds(rounds, target_ci, max_rounds), share)
    return likely_rounds(rounds, target_ci, most), most


def estimate_timings(exp: Experiment, rounds: int) -> float:
    """Seconds the timings will take at `rounds`, before any is made."""
    runs = len(exp.builds) * 4 * (1 + rounds)
    return sum(runs * (MS_PER_RUN / 1000 + d.strings * NS_PER_STRING / 1e9
                       + counted(d) * NS_PER_BYTE / 1e9) for d in exp.datasets)


def estimate_preparation(exp: Experiment) -> float:
    """Seconds making every set's orders and facts will take."""
    return sum((d.strings * PREPARE_NS_PER_STRING + counted(d) * PREPARE_NS_PER_BYTE) / 1e9
               for d in exp.datasets)



# callgrind runs the counting some 100 times slower than a measure run, after
# about half a second of starting up.
CALLGRIND_SLOWDOWN = 100.0
CALLGRIND_START_S = 0.5


# What the simulation's steps take, in seconds as a default full run took
# them on 2 CPUs here (the timings' are reckoned above; the progress log
# gives each step's plan beside its time). The progress weighs each phase's
# steps by them, paces the phase from its first steps and the phases to
# come from the run's pace so far, so they need to be right against each
# other, across phases too, more than to the second.
CALIBRATE_S = 0.25  # a length's calibration: callgrind over a few strings
CHECK_S = 0.3  # a check: callgrind and the replay over its strings
REPLAY_S = 0.05
# The replay plays a string's branches, not its bytes: a counted byte's
# eight bit tests and its byte loop, and for each string its length check
# and the few around the function (3 for short strings to 17 at 1,023
# bytes, as calibrated).
BRANCHES_PER_BYTE = 9
BRANCHES_PER_STRING = 5
# A branch through valgrind's model; the others weigh model_stage.WEIGHTS
# more. Fitted on progress logs of 2 quiet pinned CPUs: 5.17 and 5.18 ns
# over files of 1-100 and 908-1,023-byte strings (a 51 MB and a 1 MB
# file), 4.9 over a full run's count sweep of 1-5, where the sorted
# orders, mispredicted less, play faster.
REPLAY_NS_PER_BRANCH = 5.1
# A branch of a model's walk, its strings played over and over, against
# valgrind's model: 4.5 ns fitted on a full and a quick run's walks over
# strings of 1-5 bytes (23 and 1.3 s on 2 quiet pinned CPUs).
WALK_NS_PER_BRANCH = 4.5
# A model's scan is planned from the capacity it will likely find, by the
# longest start of its name, as a full run's scans at W 64 found them over
# strings of 1-5 bytes; past it, it bisects in some two walks near it.
GUESSED_CAPACITY = {"valgrind": 20, "bimodal": 1, "gshare": 100, "perceptron": 500,
                    "tage": 2000, "tage-64k": 3400, "tage-sc-l": 4800,
                    "hashed-perceptron": 4800}
DEFAULT_CAPACITY = 64
BISECT_WALKS = 2
# The last steps: the plots, the results files, the report.
WRITING_S = {"drawing the plots": 0.2, "writing the report": 0.05,
             "writing the results files": 0.05}
PLOT_S_PER_CELL = 0.03


def step_costs(d: Dataset) -> tuple[float, float]:
    """Seconds expected to make a dataset's four orders, and for one
    measure run: the progress weighs each step by them."""
    return ((d.strings * PREPARE_NS_PER_STRING + counted(d) * PREPARE_NS_PER_BYTE) / 1e9,
            MS_PER_RUN / 1000 + (d.strings * NS_PER_STRING + counted(d) * NS_PER_BYTE) / 1e9)


def sim_strings(d: Dataset, lines: int) -> int:
    """The strings of the file a simulation is given: a user's file's
    first `lines`."""
    return min(d.strings, lines) if d.is_file else d.strings


def sim_bytes(d: Dataset, lines: int) -> float:
    """The bytes of the file a simulation is given: a user's file's own
    mean line, not the middle of its shortest and longest, which a few
    long lines would take far from it."""
    if d.is_file and d.strings:
        return sim_strings(d, lines) * (counted(d) / d.strings + 1)
    return d.strings * ((d.lo + d.hi) / 2 + 1)


def branches(size: float, strings: float) -> float:
    """The branches the replay plays over a file of `size` bytes holding
    `strings` lines, a newline each."""
    return (BRANCHES_PER_BYTE * max(0.0, size - strings)
            + BRANCHES_PER_STRING * strings)


def replay_s(size: float, strings: float, weight: float = 1.0) -> float:
    """Seconds of the replay over a file, by its branches, its models
    weighing `weight` in all."""
    return REPLAY_S + REPLAY_NS_PER_BRANCH * branches(size, strings) * weight / 1e9


def callgrind_s(size: float) -> float:
    return CALLGRIND_START_S + CALLGRIND_SLOWDOWN * NS_PER_BYTE * size / 1e9


# The bytes of a file read to count its lines: a larger one's are
# reckoned from their share in these.
LINES_SAMPLE = 8 << 20


def _size_and_lines(file: Path | None) -> tuple[int, float]:
    """A file's bytes and newlines, those past its first LINES_SAMPLE bytes
    at the same density; none for a file that can't be read (the step
    that needs it says why)."""
    if file is None:
        return 0, 0
    try:
        with open(file, "rb") as f:
            size = os.fstat(f.fileno()).st_size
            head = f.read(LINES_SAMPLE)
    except OSError:
        return 0, 0
    lines = head.count(b"\n")
    return size, lines * size / len(head) if len(head) < size else lines


def file_replay_s(file: Path | None, weight: float = 1.0) -> float:
    """replay_s of a file on disk, its strings counted by its lines."""
    return replay_s(*_size_and_lines(file), weight)


def file_callgrind_s(file: Path | None) -> float:
    """callgrind_s of a file on disk, by its size."""
    try:
        return callgrind_s(file.stat().st_size if file is not None else 0)
    except OSError:
        return callgrind_s(0)


def wall(seconds: list[float], jobs: int) -> float:
    """Steps run side by side, `jobs` at once, in their order, each going
    to the first worker free (as runner.each hands them out): when the
    last ends. Three like steps on two CPUs take two of them, not one and
    a half; more jobs than the CPUs this process may use (a machine of 2,
    or taskset) run no faster than as many as those."""
    free = [0.0] * max(1, min(jobs, machine.usable_cpus()))
    for s in seconds:
        first = min(range(len(free)), key=free.__getitem__)
        free[first] += s
    return max(free)


def models_weight(names: tuple[str, ...]) -> float:
    return sum(model_stage.weight(m) for m in names)


def scan_walked(capacity: float, most: int, largest: int) -> float:
    """The strings a model's scan plays, all its walks together
    (replays.scan): k from START_K, GROW times larger a walk, to the first
    it doesn't learn, then BISECT_WALKS near its capacity; where it learns
    every k it may walk (up to `most` at this W, `largest` at all), to
    that k and no further."""
    top = max(1, min(most, largest))
    k, walked = replays.START_K, 0.0
    while k < top and k <= capacity:
        walked += k
        k *= replays.GROW
    walked += min(k, top)
    return walked + (BISECT_WALKS * capacity if capacity < top else 0.0)


def guessed_capacity(name: str) -> float:
    """The capacity a model's scan is planned to find: GUESSED_CAPACITY's,
    by the longest start of its name that fits."""
    fits = [start for start in GUESSED_CAPACITY
            if name == start or name.startswith(start + "-")]
    return GUESSED_CAPACITY[max(fits, key=len)] if fits else DEFAULT_CAPACITY


def scans_s(names: tuple[str, ...], repeats: tuple[int, ...], lengths: tuple[int, int],
            largest: int) -> list[float]:
    """Each model's scan over the probe's walks of strings of `lengths`, up
    to `largest` strings, at each W, in seconds, in the order they run:
    each walk's strings in both orders W + 1 times, by their branches. A
    model's first scan also plays the walk it can't learn, the largest k
    once after one other."""
    string_s = WALK_NS_PER_BRANCH * branches(sum(lengths) / 2 + 1, 1) / 1e9
    found = []
    for m in names:
        capacity = guessed_capacity(m)
        for n, w in enumerate(repeats):
            most = replays.STRINGS_PER_WALK // (2 * (w + 1))
            played = model_stage.walk_work(m, 1, w) * scan_walked(capacity, most, largest)
            if n == 0:
                played += model_stage.walk_work(m, largest, 1)
            found.append(string_s * played)
    return found


def probed_builds(exp: Experiment, explicit: Path | None, sizes: tuple[int, ...],
                  repeats: tuple[int, ...]) -> list:
    """The builds whose probe will be walked: those with one, when the run
    walks any size at any W."""
    return [b for b in exp.builds if memorisation.find(b.path, explicit) is not None
            and sizes and repeats]


def calibrations(exp: Experiment, probed: int, probe_longest: int) -> list[int]:
    """The calibration's batches: each build's lengths, and those of the
    `probed` builds' probes, up to probe_longest."""
    longest = max(d.hi for d in exp.datasets)
    return ([len(calibration.lengths_to_measure(longest))] * len(exp.builds)
            + [len(calibration.lengths_to_measure(probe_longest))] * probed)


def checks(exp: Experiment) -> list[int]:
    ranges = {(d.lo, d.hi) for d in exp.datasets}
    return [len(exp.builds) * len(model_stage.CHECK_ORDERS) * len(ranges)]


def plan_timings(exp: Experiment, rounds: int, most: int) -> dict[str, dict]:
    """The preparation's and the timings' plans, as Progress.plan takes
    them: `rounds` rounds, or up to `most` where the ratios are still wide."""
    per_round = len(exp.builds) * len(ORDERS)
    made = sum(step_costs(d)[0] for d in exp.datasets)
    timed = sum(step_costs(d)[1] for d in exp.datasets) * per_round
    return {"preparation": dict(units=len(exp.datasets), seconds=made, cost=made),
            "timings": dict(units=len(exp.datasets) * per_round * (1 + rounds),
                            most=len(exp.datasets) * per_round * (1 + most),
                            seconds=timed * (1 + rounds), cost=timed * (1 + rounds),
                            cost_most=timed * (1 + most))}


def _replayed(how: str, names: tuple[str, ...]) -> bool:
    """Whether the simulations are planned through the replay."""
    return how == "replay" or (how == "auto" and bool(names))


def simulation_parts(exp: Experiment, probed: list, jobs: int, how: str,
                     names: tuple[str, ...], sizes: tuple[int, ...], repeats: tuple[int, ...],
                     lengths: tuple[int, int], lines: int) -> dict[str, tuple[int, float]]:
    """The simulation phase's parts, each run side by side as one batch, in
    the order they run, with their steps and wall-clock seconds: the
    calibration, the check, every cell's orders and the probe's sizes
    simulated, the models over the files and over the probe's walks."""
    parts = {}
    if how != "none" and not simulation.missing():
        if _replayed(how, names):
            def sim(size: float, strings: float) -> float:
                return replay_s(size, strings)
        else:
            def sim(size: float, strings: float) -> float:
                return callgrind_s(size)
        each = [sim(sim_bytes(c.dataset, lines), sim_strings(c.dataset, lines))
                for c in exp.cells for _ in ORDERS]
        each += [sim(k * (sum(lengths) / 2 + 1), k) for k in sizes
                 for _ in range(2 * len(probed))]
        # The calibration's runs, of the builds and their probes, and the check's.
        calibrated = calibrations(exp, len(probed), lengths[1])
        parts["calibration"] = (sum(calibrated), sum(wall([CALIBRATE_S] * n, jobs)
                                                     for n in calibrated))
        parts["check"] = (sum(checks(exp)), sum(wall([CHECK_S] * n, jobs)
                                               for n in checks(exp)))
        parts["simulations"] = (len(each), wall(each, jobs))
    if names:
        weight = models_weight(names)
        each = [replay_s(sim_bytes(c.dataset, lines), sim_strings(c.dataset, lines), weight)
                for c in exp.cells for _ in model_stage.modelled_orders(c.dataset)]
        parts["models"] = (len(each), wall(each, jobs))
        # A model's scan walks some ten k for each W.
        scans = scans_s(names, repeats, lengths, max(sizes, default=0))
        parts["walks"] = (len(probed) * len(names) * len(repeats) * 10,
                          len(probed) * wall(scans, jobs))
    return parts


def plan_simulation(exp: Experiment, probed: list, jobs: int, how: str,
                    names: tuple[str, ...], sizes: tuple[int, ...], repeats: tuple[int, ...],
                    lengths: tuple[int, int], lines: int) -> tuple[int, float]:
    """The simulation phase's steps and wall-clock seconds: its parts'."""
    parts = simulation_parts(exp, probed, jobs, how, names, sizes, repeats, lengths,
                             lines).values()
    return sum(n for n, _ in parts), sum(s for _, s in parts)



def writing_steps(exp: Experiment) -> dict[str, float]:
    """The last steps and their seconds: the plots grow with the cells."""
    plots = WRITING_S["drawing the plots"] + PLOT_S_PER_CELL * len(exp.cells)
    return dict(WRITING_S, **{"drawing the plots": plots})
