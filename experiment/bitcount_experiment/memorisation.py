"""Can the processor's predictor learn a walk? The probe walks the same k
strings again and again in each order inside one process, a fixed number W
of times before each timed walk; where the predictor learns the walk, the
order stops mattering. The simulator's predictor looks back only a few
branches and can't learn a walk, so its figures show where the model and
the processor part. Besides the walks: learning curves of walks never
seen, a pattern-period control, and the cost of one miss."""
from __future__ import annotations

import math
import statistics
import tempfile
from dataclasses import dataclass, field
from pathlib import Path

from . import callgrind, capacity, disassembly, facts, layout, runner, sites, stats, tool
from .run_data import Interval, Simulation


class ProbeFailed(runner.ProgramFailed):
    """The probe failed or printed something unexpected."""


ORDERS = ("generated", "sorted")
REFERENCE = capacity.REFERENCE  # the same pair's walk of the generated list, branch-free
NEVER_SEEN = capacity.NEVER_SEEN  # the pair's strings of the same kind, walked once


@dataclass
class ProbePoint:
    k: int
    repeat: int  # W: the untimed walks before each timed one
    hardware: str  # "available" or "unavailable: why"
    ns: dict[str, list[float]]  # order (and branch-free) -> ns per string, pair by pair
    pairs_order: list[list[str]]  # the orders of each pair, in the order timed
    branches: dict[str, list[float]] = field(default_factory=dict)
    misses: dict[str, list[float]] = field(default_factory=dict)
    simulation: dict[str, Simulation | str] = field(default_factory=dict)
    copies: int = 1  # the walk is this many copies of the k strings in a row
    form: str = "unknown"  # the probe's loop form

    def ratios(self) -> list[float]:
        return [g / s for g, s in zip(self.ns["generated"], self.ns["sorted"]) if s > 0]

    def pair_ratios(self) -> list[float]:
        """Generated over the same pair's branch-free walk, pair by pair."""
        return [g / r for g, r in zip(self.ns["generated"], self.ns.get(REFERENCE, []))
                if r > 0]

    def interval(self) -> Interval:
        return stats.median_interval(self.ratios())

    def median_ns(self, order: str) -> float:
        return statistics.median(self.ns[order])

    def above_reference(self, order: str) -> float | None:
        """The median over pairs of the order's ns a string above the same
        pair's branch-free walk."""
        base = self.ns.get(REFERENCE)
        if not base:
            return None
        return statistics.median(t - r for t, r in zip(self.ns[order], base))

    def implied(self, order: str, cost: float) -> float | None:
        """Estimated misses a string: the time above the same pair's
        branch-free walk over one miss's cost."""
        above = self.above_reference(order)
        return None if above is None or cost <= 0 else above / cost

    def simulated_misses_per_string(self, order: str) -> float | None:
        sim = self.simulation.get(order)
        return sim.mispredicted / self.k if isinstance(sim, Simulation) else None

    def merge(self, more: "ProbePoint") -> None:
        """More pairs of the same walk, as if it had run them all."""
        for order, values in more.ns.items():
            self.ns[order] = self.ns.get(order, []) + values
        self.pairs_order = self.pairs_order + more.pairs_order
        for mine, theirs in ((self.branches, more.branches), (self.misses, more.misses)):
            for order, values in theirs.items():
                mine[order] = mine.get(order, []) + values

    def hardware_median(self, what: str, order: str) -> float | None:
        values = (self.branches if what == "branches" else self.misses).get(order)
        return statistics.median(values) if values else None


def find(bitcount: Path, explicit: Path | None, name: str = "bitcount-probe") -> Path | None:
    """The probe beside the bitcount, or else where an install puts it from
    the bitcount's folder: BITCOUNT_EXPERIMENT_PROBE, which the installed
    entry sets for its own install, or ../libexec/bitcount/bitcount-probe.
    With name bitcount-probe-branchless, its branch-free twin beside it."""
    if explicit is not None:
        twin = explicit.with_name(explicit.name + "-branchless")
        return explicit if name == "bitcount-probe" else (twin if twin.is_file() else None)
    return tool.companion(bitcount, name, "BITCOUNT_EXPERIMENT_PROBE",
                          "../libexec/bitcount/bitcount-probe")


USAGE_MARKS = (b"walk", b"curve", b"miss-cost")


def check(probe: Path) -> None:
    """Raises ProbeFailed unless probe answers misuse like bitcount-probe."""
    try:
        r = runner.run([probe], timeout=30, ok=None)
    except runner.ProgramFailed as e:
        raise ProbeFailed(str(e)) from None
    if r.status != 1 or not all(m in r.out for m in USAGE_MARKS):
        raise ProbeFailed(f"{probe} doesn't answer like bitcount-probe")


# The probe walks a few ns a byte: at a microsecond a byte of its work,
# after half a minute to start, a probe still going is stuck.
SECONDS_PER_BYTE = 1e-6
MISS_COST_BYTES = 3 * 7 * 16 << 20  # its three buffers, seven times over
CURVE_STRINGS = 50_000_000  # the most a curve walks (the probe's --max-strings)


def _json(probe: Path, args: list, what: str, work_bytes: float) -> dict:
    return runner.run_json([probe, *args], f"{probe} {what}",
                           runner.limit(work_bytes, SECONDS_PER_BYTE), ProbeFailed)


def _parsed(probe: Path, parser, data: dict):
    try:
        return parser(data)
    except (ValueError, KeyError, TypeError) as e:
        raise ProbeFailed(f"{probe} printed something unexpected ({e})") from None


def run_walks(probe: Path, ks: list[int], lo: int, hi: int, pairs: int, seed: int,
              repeat: int, copies: int = 1) -> list[ProbePoint]:
    """The sizes ks, pair after pair round them, each pair walking both
    orders, the branch-free reference and never-seen strings, W = repeat
    untimed walks before each timed one, from the stated start;
    ProgramFailed (ProbeFailed among them) when the probe fails or prints
    something unexpected."""
    sizes = ",".join(str(k) for k in ks)
    # A warm-up and each pair walk a round.
    data = _json(probe, ["walk", "--repeat", repeat, "--copies", copies,
                         "--clean-strings", capacity.CLEAN_STRINGS,
                         "--clean-walks", capacity.CLEAN_WALKS, sizes, lo, hi, pairs, seed],
                 f"walk {sizes} at W {repeat}",
                 capacity.walked_per_round(ks, repeat, copies) * (pairs + 1) * (hi + 1))
    return _parsed(probe, parse, data)


def run_curve(probe: Path, k: int, lo: int, hi: int, seed: int) -> list[capacity.Curve]:
    """The learning curves of k strings never walked before, both orders."""
    data = _json(probe, ["curve", k, lo, hi, seed], f"curve {k}", CURVE_STRINGS * (hi + 1))
    return _parsed(probe, parse_curves, data)


def run_miss_cost(probe: Path) -> capacity.MissCost:
    return _parsed(probe, capacity.miss_cost, _json(probe, ["miss-cost"], "miss-cost",
                                                            MISS_COST_BYTES))


def parse_curves(data: dict) -> list[capacity.Curve]:
    k = int(data["k"])
    curves = [capacity.Curve(k, order, [float(x) for x in o["walk_ns_per_string"]],
                             str(o["stopped"])) for order, o in data["orders"].items()]
    if not curves or not all(c.walk_ns for c in curves):
        raise ValueError("a curve without walks")
    return curves


def parse(data: dict) -> list[ProbePoint]:
    """A point for each size of the probe's walk report, its warm-up left
    out, by k."""
    points: dict[int, ProbePoint] = {}
    pairs: dict[tuple[int, int], list[str]] = {}
    for k in data["ks"]:
        points[int(k)] = ProbePoint(k=int(k), repeat=int(data["repeat"]),
                                    hardware=str(data["hardware_counters"]),
                                    ns={"generated": [], "sorted": [], REFERENCE: []},
                                    pairs_order=[], copies=int(data.get("copies", 1)),
                                    form=str(data.get("form", "unknown")))
    for s in data["samples"]:
        point, order = points[int(s["k"])], str(s["order"])
        if order == NEVER_SEEN:
            point.ns.setdefault(order, [])
        point.ns[order].append(float(s["ns_per_string"]))
        pairs.setdefault((point.k, int(s["pair"])), []).append(order)
        if s.get("branches_per_walk") is not None:
            point.branches.setdefault(order, []).append(float(s["branches_per_walk"]))
            point.misses.setdefault(order, []).append(float(s["misses_per_walk"]))
    for (k, _), orders in sorted(pairs.items()):
        points[k].pairs_order.append(orders)
    for p in points.values():
        counts = {len(v) for v in p.ns.values()}
        if len(counts) != 1 or not p.ns["sorted"]:
            raise ValueError(f"the orders of {p.k:,} strings have different numbers of samples")
    return [points[k] for k in sorted(points)]


def _ks(ks: list[int]) -> str:
    names = [f"{k:,}" for k in ks]
    return names[0] if len(names) == 1 else ", ".join(names[:-1]) + " and " + names[-1]


def _share(cap: capacity.Capacity, p: ProbePoint) -> str:
    v = cap.pair_verdicts(p)
    return f"{sum(v)} of {len(v)}"


def verdict_sentence(cap: capacity.Capacity) -> str:
    """What the walks of one W show, walk by walk, by the one definition of
    learned: no claim that a row of the table contradicts."""
    points, effect = cap.points, cap.effect
    if not points:
        return "no probe figures"
    if cap.line is None:
        largest = points[-1]
        shown = "no ratio" if effect is None else f"generated/sorted {effect:.2f}"
        return (f"The largest walk shows no order effect to measure learning against ({shown} "
                f"at {largest.k:,} strings): a learned walk can't be told from a loop the "
                "order doesn't affect")
    if cap.learns_none:
        first = points[0]
        return (f"The smallest walk, {first.k:,} strings, already costs as much as strings "
                f"never walked before (its time above the branch-free walk "
                f"{cap.reference_share:.0%} of theirs, the median of its pairs): no walk is "
                "learned, and none gives a learned walk to judge pairs by")
    by = {v: [p for p, w in zip(points, cap.verdicts) if w == v]
          for v in (stats.LEARNED, stats.NOT_LEARNED, stats.UNDECIDED)}
    parts = [f"{name} at {_ks([p.k for p in by[v]])} strings" for v, name in
             ((stats.LEARNED, "learned"), (stats.NOT_LEARNED, "not learned"),
              (stats.UNDECIDED, "undecided")) if by[v]]
    head = (f"The midpoint rule: {RULE} (the smallest walk's "
            f"{cap.reference_share:.0%} of the never-seen strings' time above it, so a pair "
            f"is learned below {cap.line:.0%}); a walk is learned, or not, when most of its "
            f"pairs are, or are not, by more than one pair: ")
    tail = ""
    if by[stats.UNDECIDED]:
        few = [p for p in by[stats.UNDECIDED] if len(cap.pair_verdicts(p)) < capacity.MIN_PAIRS]
        settle = _ks([p.k for p in few]) if few else ""
        tail = ("; more pairs (--probe-pairs) would settle " + settle + " strings" if few else
                f"; the undecided ones ({', '.join(_share(cap, p) for p in by[stats.UNDECIDED])} "
                "pairs learned) are learned about half the time: learning is partial there, "
                "pair by pair, and more pairs would not settle it")
    return head + "; ".join(parts) + tail


@dataclass
class Walks:
    """The record of one W's walks: every pair the probe timed, by size."""
    repeat: int
    points: list[ProbePoint] = field(default_factory=list)
    skipped: list[int] = field(default_factory=list)  # sizes left out for time

    def add(self, points: list[ProbePoint]) -> None:
        """More pairs: a size already walked takes them as its own."""
        for p in points:
            same = next((q for q in self.points if q.k == p.k), None)
            if same is None:
                self.points = sorted(self.points + [p], key=lambda q: q.k)
            else:
                same.merge(p)


def judged(walks: list[Walks]) -> tuple[capacity.Phases, list[capacity.Capacity]]:
    """The phases from every pair's branch-free walk, then each W's C(W),
    the first W's order effect drawing the line for the others: new
    results, the walks left as they were."""
    phases = capacity.find_phases([ns for w in walks for p in w.points
                                   for ns in p.ns.get(REFERENCE, [])])
    caps: list[capacity.Capacity] = []
    for w in walks:
        caps.append(capacity.judge(w.repeat, w.points, phases,
                                   caps[0].effect if caps else None, w.skipped))
    return phases, caps


# The start each walk of the lists begins from, as the report names it.
START = (f"each walk starting after {capacity.CLEAN_WALKS} walks of "
         f"{capacity.CLEAN_STRINGS:,} strings of the same kind never walked before, so that "
         "no walk starts from another order's walk of the same strings")
RULE = ("a pair counts as learned when its generated walk's time above the same pair's "
        "branch-free walk lies below the midpoint between the smallest walk's and that of "
        "never-seen strings timed in the same pair")


@dataclass
class ProbeRun:
    """Everything the probe measured for one build: the record of its walks,
    and what was judged of it (judged), set each time a W's walks are done."""
    walks: list[Walks] = field(default_factory=list)
    capacities: list[capacity.Capacity] = field(default_factory=list)
    phases: capacity.Phases = field(default_factory=capacity.Phases)
    # The stated start: strings never walked before, walked this many times
    # before every walk of the lists.
    start: dict = field(default_factory=lambda: {"clean_strings": capacity.CLEAN_STRINGS,
                                                 "clean_walks": capacity.CLEAN_WALKS})
    walk_calls: int = 0  # the probe's walk calls so far, each with a seed of its own
    seeds: list[int] = field(default_factory=list)  # each walk call's seed, in the order run
    curves: list[capacity.Curve] = field(default_factory=list)
    period: ProbePoint | None = None  # copies of a shorter walk, longer than C(W)
    period_of: float | None = None  # the C(W) it is held against
    miss_cost: capacity.MissCost | None = None
    floor: facts.MissFloor | None = None  # of the effect walk's strings
    # Conditional branches per string of a walk, as callgrind counts one: the
    # counting function's own, and all of them, the caller's loop and
    # strlen's with them.
    branches_counting: float | None = None
    branches_all: float | None = None
    # The counting function's conditional branches as its machine code
    # runs them: (once a string, once a byte), read from the probe's loop.
    loop_branches: tuple[float, float] | None = None
    mean_length: float | None = None  # bytes a string of the lengths walked
    problems: dict[str, str] = field(default_factory=dict)  # part -> why it is missing

    @property
    def points(self) -> list[ProbePoint]:
        """The walks as judged."""
        return [p for c in self.capacities for p in c.points]

    def judge(self) -> None:
        self.phases, self.capacities = judged(self.walks)

    def next_seed(self, seed: int) -> int:
        """A seed of its own for the next call of the probe's walks."""
        self.walk_calls += 1
        self.seeds.append(seed + self.walk_calls - 1)
        return self.seeds[-1]

    @property
    def hardware(self) -> str | None:
        return self.points[0].hardware if self.points else None

    @property
    def effect_point(self) -> ProbePoint | None:
        """The first W's walk of capacity.EFFECT_K strings, where walked."""
        first = self.capacities[0].points if self.capacities else []
        return next((p for p in first if p.k == capacity.EFFECT_K), None)

    def simulated_ks(self) -> set[int]:
        """The sizes whose strings are simulated: the effect walk's and one
        a doubling of the grid (1,000 * 2^i)."""
        ks = {p.k for p in self.points}
        whole = {k for k in ks if k == capacity.EFFECT_K
                 or math.log2(k / capacity.GRID_BASE).is_integer()}
        return whole or ks


# Learning curves for k at these multiples of C(W): well below, near and
# well above it.
CURVE_MULTIPLES = (0.25, 1.0, 4.0)
# The period control: PERIOD_COPIES copies of a walk of C(W) / PERIOD_COPIES *
# PERIOD_SHARE strings: a walk of 2 C(W) whose pattern repeats every C(W) / 2.
PERIOD_COPIES = 4
PERIOD_SHARE = 0.5
PERIOD_PAIRS = 12
# A later W walks the sizes within this factor of the C(W) before it.
DECIDING = 2.0
# Pairs a probe process walks round the sizes, so that progress shows and an
# interrupt keeps the pairs so far.
PAIRS_PER_CALL = 4
# Near C(W) at the first W, more rounds of the sizes that place it: until
# each phase has REFINE_PAIRS pairs on both sides of its own crossing (a
# share of learned pairs then within about 0.08), at most REFINE_ROUNDS,
# which with the clean start before every walk keep the probe within its
# 90 s of a default full run on 2 CPUs (planned_seconds).
REFINE_PAIRS = 40
REFINE_ROUNDS = 240
REFINE_PER_CALL = 16
# The sizes the plan expects them at: C(W) near PLANNED_CAPACITY, the
# smallest and a size either side of it in each phase.
PLANNED_REFINED = 6


def _sizes_of(sizes, n: int, before: capacity.Capacity | None = None) -> list[int]:
    """The grid, and at the first W the effect walk above it; at a later W,
    the sizes that decide its capacity, from half to twice the C(W) before
    it, with the smallest, whose ratio draws the line."""
    ks = capacity.grid(list(sizes))
    c = before.crossing.value if before and before.crossing else None
    if n and c and ks:
        return [ks[0]] + [k for k in ks[1:] if c / DECIDING <= k <= c * DECIDING]
    return ks + [capacity.EFFECT_K] if n == 0 and ks and capacity.EFFECT_K > ks[-1] else ks


# What the probe's steps take, in seconds as a default full run took them on
# 2 quiet pinned CPUs here (0.3 s and 45 ns had planned its walks 1.5 times
# long): a call of the probe starting and walking its strings, and the
# steps after the walks. The progress weighs the steps by them and paces the
# phase from its first, so they need to be right against each other and
# against the other phases' costs, not to the second.
CALL_S = 0.4
NS_PER_WALKED = 28.0
STEP_S = {"miss cost": 0.7, "walk's branches": 0.4, "period": 2.5}
# A learning curve's seconds a string of its walk, and the capacity the plan
# sizes the curves from before one is measured.
CURVE_S_PER_K = 6e-5
PLANNED_CAPACITY = 2000


def call_seconds(ks, repeat: int, count: int) -> float:
    """A call walking count pairs round the sizes ks at W = repeat."""
    return CALL_S + count * capacity.walked_per_round(ks, repeat) * NS_PER_WALKED / 1e9


def _refined_seconds(sizes, repeats, rounds: int) -> float:
    """The first W's rounds near C(W), as the plan expects its sizes."""
    ks = capacity.grid(list(sizes))
    if not ks or not repeats or not rounds:
        return 0.0
    near = sorted(ks, key=lambda k: abs(math.log(k / PLANNED_CAPACITY)))[:PLANNED_REFINED - 1]
    return sum(call_seconds([ks[0], *near], repeats[0], min(REFINE_PER_CALL, rounds - done))
               for done in range(0, rounds, REFINE_PER_CALL))


def planned_seconds(sizes, repeats, pairs: int, extras: bool,
                    simulate: bool) -> tuple[float, float]:
    """The probe's seconds expected, least and most, from the planned walks
    (the grid at every W: a later W walks at most that many strings); with
    extras, the rounds near C(W) at the first W (a quarter of the most,
    where the phases are even, to the most, where one is rare), the
    curves and the period control."""
    total = STEP_S["miss cost"] + (STEP_S["walk's branches"] if simulate else 0.0)
    for n, w in enumerate(repeats):
        ks, rounds = capacity.rounds(_sizes_of(sizes, n), w, pairs)
        total += sum(call_seconds(ks, w, min(PAIRS_PER_CALL, rounds - done))
                     for done in range(0, rounds, PAIRS_PER_CALL))
    if not extras:
        return total, total
    total += sum(CURVE_MULTIPLES) * PLANNED_CAPACITY * CURVE_S_PER_K + STEP_S["period"]
    return (total + _refined_seconds(sizes, repeats, REFINE_ROUNDS // 4),
            total + _refined_seconds(sizes, repeats, REFINE_ROUNDS))


def planned_walks(sizes, repeats, pairs: int, extras: bool) -> tuple[int, int]:
    """The probe's units of work, least and most: each W's calls of the
    probe, and the miss cost, the simulated walk and with extras the
    calls near C(W) (none where it is placed already), the curves and the
    period control."""
    calls = sum(math.ceil(capacity.rounds(_sizes_of(sizes, n), w, pairs)[1] / PAIRS_PER_CALL)
                for n, w in enumerate(repeats))
    more = (len(CURVE_MULTIPLES) + 3) if extras else 2
    refining = math.ceil(REFINE_ROUNDS / REFINE_PER_CALL) if extras and repeats else 0
    return calls + more, calls + more + refining


def probe_build(run: ProbeRun, probe: Path, lengths: tuple[int, int], sizes, repeats,
                pairs: int, seed: int, extras: bool, tick, simulate: bool = False) -> None:
    """Fills run as it goes: for each W the grid of sizes walked round-robin,
    the first W with the effect walk, each call of the probe with a seed of
    its own; C(W) judged when each W's walks are done, against the phases
    of the host found over all of them; the miss cost, and with extras the
    learning curves and the period control."""
    lo, hi = lengths
    run.mean_length = (lo + hi) / 2
    _count_branches(run, probe)
    for n, repeat in enumerate(repeats):
        walks = Walks(repeat)
        wanted = _sizes_of(sizes, n, run.capacities[n - 1] if n else None)
        run.walks.append(walks)
        ks, rounds = capacity.rounds(wanted, repeat, pairs)
        walks.skipped = [k for k in wanted if k not in ks]
        for done in range(0, rounds, PAIRS_PER_CALL):
            count = min(PAIRS_PER_CALL, rounds - done)
            tick(f"memorisation probe: pairs {done + 1}-{done + count} of {rounds} of "
                 f"{len(ks)} sizes at W {repeat:,}", call_seconds(ks, repeat, count))
            walks.add(run_walks(probe, ks, lo, hi, count, run.next_seed(seed), repeat))
        run.judge()
        if n == 0 and extras:
            _refine(run, walks, probe, lengths, seed, tick)
            run.judge()
    _miss_cost(run, probe, tick)
    if simulate:
        _walk_branches(run, probe, lengths, seed, tick)
    if extras:
        _curves(run, probe, lengths, seed, tick)
        _period(run, probe, lengths, seed, tick)


def _phases_of(cap: capacity.Capacity) -> list[str | None]:
    """Each phase with pairs, else the one (None)."""
    return [ph for ph in (capacity.FAST, capacity.SLOW) if cap.mix.get(ph)] or [None]


def refining_sizes(cap: capacity.Capacity) -> list[int]:
    """The sizes walked again to place C(W): the smallest (whose share draws
    the line) and, for the crossing pooled and in each phase, the sizes it
    falls between and its interval, with one more on either side."""
    if cap.line is None:
        return []
    chosen: set[int] = set()
    by_phase = cap.verdicts_by_phase()
    for phase in [None, *(p for p in _phases_of(cap) if p)]:
        ks, learned = cap.all_verdicts() if phase is None else by_phase[phase]
        found = capacity.crossing_between(ks, learned)
        if found is None or found[1] is None or found[2] is None:
            continue  # learned at every size, or at none
        c = cap.by_phase.get(phase) if phase else cap.crossing
        lo = min(found[1], c.low or found[1]) if c else found[1]
        hi = max(found[2], c.high or found[2]) if c else found[2]
        inside = [i for i, k in enumerate(ks) if lo <= k <= hi]
        chosen.update(ks[max(0, inside[0] - 1):inside[-1] + 2])
    return sorted(chosen | {ks[0]}) if chosen else []


def refined_enough(cap: capacity.Capacity) -> bool:
    """Whether each phase's crossing has REFINE_PAIRS pairs of that phase at
    both sizes it falls between (pooled, where there is one phase)."""
    by_phase = cap.verdicts_by_phase()
    for phase in _phases_of(cap):
        verdicts = cap.all_verdicts() if phase is None else by_phase[phase]
        found = capacity.crossing_between(*verdicts)
        if found is not None and None not in found[1:] and \
                not capacity.placed(*verdicts, REFINE_PAIRS):
            return False
    return True


def _refine(run: ProbeRun, walks: Walks, probe: Path, lengths, seed: int, tick) -> None:
    """More pairs round the sizes that place C(W), until each phase has
    REFINE_PAIRS pairs on both sides of its crossing or REFINE_ROUNDS
    rounds are walked: near the crossing learning is partial, pair by pair,
    and a rarer phase needs more rounds for the same pairs."""
    # The first W, judged alone over the phases found so far: the later
    # Ws are walked after it.
    def judge() -> capacity.Capacity:
        return capacity.judge(walks.repeat, walks.points, judged([walks])[0], None,
                              walks.skipped)
    cap = judge()
    ks = refining_sizes(cap)
    done = 0
    while ks and done < REFINE_ROUNDS and not refined_enough(cap):
        count = min(REFINE_PER_CALL, REFINE_ROUNDS - done)
        tick(f"memorisation probe: pairs {done + 1}-{done + count} more of {len(ks)} sizes "
             f"near C({walks.repeat:,})", call_seconds(ks, walks.repeat, count))
        walks.add(run_walks(probe, ks, *lengths, count, run.next_seed(seed), walks.repeat))
        cap = judge()
        done += count


def _part(run: ProbeRun, name: str, work) -> None:
    """One part of the probe's figures; a failure costs that part alone."""
    try:
        work()
    except runner.ProgramFailed as e:
        run.problems[name] = str(e)


def _walk_branches(run: ProbeRun, probe: Path, lengths, seed: int, tick) -> None:
    """The probe's walks of the last capacity's strings, none untimed, under
    callgrind, collecting list_bit_count and all it calls: the conditional
    branches a walk runs per string, the counting function's and all."""
    last = run.capacities[-1] if run.capacities else None
    k = (last.learned or last.points[-1].k) if last and last.points else None
    if k is None:
        return

    def work():
        tick(f"memorisation probe: the branches of a walk of {k:,} strings, simulated",
             STEP_S["walk's branches"])
        with tempfile.TemporaryDirectory(prefix="bitcount-walk-") as scratch:
            out = Path(scratch) / "walk.out"
            try:
                callgrind.simulate([str(probe), "walk", "--repeat", "0", str(k), *map(str, lengths),
                                    "1", str(seed)], out, collect_only="list_bit_count",
                                   work_bytes=6 * k * (lengths[1] + 1))
                every, calls = callgrind.all_branches(out)
                own = callgrind.total(callgrind.read_branch_costs(out))
            except callgrind.SimulationUnavailable as e:
                run.problems["walk's branches"] = str(e)
                return
        if calls:
            run.branches_all, run.branches_counting = every.branches / calls, own.branches / calls
    _part(run, "walk's branches", work)


def _miss_cost(run: ProbeRun, probe: Path, tick) -> None:
    def work():
        tick("memorisation probe: the cost of a miss", STEP_S["miss cost"])
        run.miss_cost = run_miss_cost(probe)
    _part(run, "miss cost", work)


def capacity_for_curves(run: ProbeRun) -> tuple[capacity.Capacity, float] | None:
    """The C(W) the curves and the period control are sized from: the
    crossing of the largest W that has one, else its learned bound."""
    for cap in reversed(run.capacities):
        if cap.crossing and cap.crossing.value:
            return cap, cap.crossing.value
    for cap in reversed(run.capacities):
        if cap.learned:
            return cap, float(cap.learned)
    return None


def _curves(run: ProbeRun, probe: Path, lengths, seed: int, tick) -> None:
    found = capacity_for_curves(run)
    if found is None:
        run.problems["curves"] = "no walk was learned, so there is no capacity to curve around"
        return
    for m in CURVE_MULTIPLES:
        k = max(1, round(found[1] * m))

        def work(k=k):
            tick(f"memorisation probe: learning curve of {k:,} strings", CURVE_S_PER_K * k)
            run.curves.extend(run_curve(probe, k, *lengths, seed))
        _part(run, "curves", work)


def _period(run: ProbeRun, probe: Path, lengths, seed: int, tick) -> None:
    found = capacity_for_curves(run)
    if found is None:
        run.problems["period"] = "no walk was learned to repeat"
        return
    cap, size = found
    k = max(1, round(size * PERIOD_SHARE))

    def work():
        tick(f"memorisation probe: {PERIOD_COPIES} copies of {k:,} strings", STEP_S["period"])
        run.period = run_walks(probe, [k], *lengths, PERIOD_PAIRS, run.next_seed(seed),
                               cap.repeat, PERIOD_COPIES)[0]
        run.period_of = size
    _part(run, "period", work)


@dataclass
class PointFigures:
    """A walk's figures as the report and the files show them."""
    point: ProbePoint
    verdict: str  # learned, not learned or undecided at its W
    learned_pairs: tuple[int, int]  # pairs learned, of pairs
    implied: dict[str, float | None]  # order -> estimated hardware misses per string
    baseline: str | None  # what the estimate is reckoned from
    share: float | None = None  # the share C(W) is fitted from (capacity.Capacity.share)


BRANCH_FREE = "each pair's own branch-free walk"


def estimate(cost: capacity.MissCost | None, p: ProbePoint,
             order: str) -> tuple[float | None, float | None]:
    """The walk's estimated misses a string and the density whose counting
    cost gave them (None: the byte loop's): first from the byte loop's
    cost, then from the counting loop's at the density nearest that."""
    above = p.above_reference(order)
    first = cost.interval.median if cost and cost.interval else None
    if above is None or not first or first <= 0:
        return None, None
    per_miss, density = cost.at(above / first)
    return (above / per_miss if per_miss > 0 else None), density


def _own_reference(p: ProbePoint) -> bool:
    """Whether the walk's pairs timed a branch-free walk of its own strings
    (a branch-free build is its own baseline, with no estimate)."""
    return p.form != "branch-free" and bool(p.ns.get(REFERENCE))


def point_figures(run: ProbeRun) -> list[PointFigures]:
    """Every walk of every W, the estimates reckoned from each pair's own
    branch-free walk of the same strings; a branch-free build is its own
    baseline, with no estimate."""
    out = []
    for cap in run.capacities:
        verdicts = cap.verdicts or [stats.UNDECIDED] * len(cap.points)
        for p, verdict in zip(cap.points, verdicts):
            own = _own_reference(p)
            implied = {o: estimate(run.miss_cost, p, o)[0] if own else None for o in ORDERS}
            v = cap.pair_verdicts(p)
            out.append(PointFigures(p, verdict, (sum(v), len(v)), implied,
                                    BRANCH_FREE if own else None, cap.share(p)))
    return out


def loop_branches(instructions) -> tuple[float, float] | None:
    """The counting function's conditional branches once a string (the
    length check, and the byte loop's test before the first byte where the
    loop is tested at its top) and once a byte (each bit's test, whichever
    copy runs, and the byte loop's); None where a branch is of no site, as
    in a rolled bit loop, whose count the form doesn't give."""
    branches = sites.read_branches(instructions)
    if not branches or any(b.site == "other" for b in branches):
        return None
    present = {b.site for b in branches}
    per_byte = len(present & set(sites.BIT_SITES)) + ("byte loop" in present)
    per_string = ("length check" in present) + layout.loop_tested_first(instructions, branches)
    return float(per_string), float(per_byte)


def _count_branches(run: ProbeRun, probe: Path) -> None:
    try:
        run.loop_branches = loop_branches(disassembly.function_instructions(probe))
    except runner.ProgramFailed as e:
        run.problems["branches counted"] = str(e)


def branches_per_string(run: ProbeRun) -> float | None:
    """The counting function's conditional branches per string: counted from
    its loop's form and the strings' length (the effect walk's strings where
    their facts were read), else of a simulated walk, else from the
    simulated counts of the walks' strings."""
    length = run.floor.bytes / run.floor.strings if run.floor and run.floor.strings \
        else run.mean_length
    if run.loop_branches is not None and length is not None:
        return run.loop_branches[0] + run.loop_branches[1] * length
    if run.branches_counting is not None:
        return run.branches_counting
    per = [p.simulation["generated"].branches / p.k for p in run.points
           if isinstance(p.simulation.get("generated"), Simulation)]
    return statistics.median(per) if per else None


def crossing_text(c: capacity.Crossing | None, lowest: int | None = None,
                  highest: int | None = None) -> str:
    """C(W) as a figure with its interval: "about 1,990 (95% interval
    1,850-2,140)"; a side without a bound says so."""
    if c is None:
        return "not found"
    if c.value is None:
        return (f"below {lowest:,}" if c.below and lowest else
                f"at least {highest:,}" if highest else "outside the sizes walked")
    low = f"{c.low:,.0f}" if c.low is not None else "below the smallest walk"
    high = f"{c.high:,.0f}" if c.high is not None else "above the largest"
    return f"about {c.value:,.0f} ({capacity.INTERVAL:.0%} interval {low}-{high})"


def bound_text(x: float | None) -> str:
    """An end of C(W)'s interval in a table: "?" where it is unbounded."""
    return "?" if x is None else f"{x:,.0f}"


def _grid_ends(cap: capacity.Capacity) -> tuple[int | None, int | None]:
    ks = [p.k for p in cap.points]
    return (min(ks), max(ks)) if ks else (None, None)


def capacity_sentence(cap: capacity.Capacity, lengths: tuple[int, int],
                      per_string: float | None, all_per_string: float | None = None) -> str | None:
    """C(W) as its walks show it, W named: the crossing with its interval,
    and the bracket; no claim past the rows."""
    if not cap.points:
        return None
    w = f"After {cap.repeat:,} repetitions"
    if cap.line is None:
        return (f"{w}, no walk shows an order effect to measure learning against, so a "
                "learned walk can't be told from a loop the order doesn't affect")
    strings = f"strings of {lengths[0]}-{lengths[1]} bytes"
    lowest, highest = _grid_ends(cap)
    c = cap.crossing
    if c is not None and c.value is None and c.below:
        return (f"{w}, this processor learned none of the walks tried: fewer than half the "
                f"pairs were learned from {lowest:,} {strings}, the smallest walk")
    size = c.value if c and c.value else cap.learned
    branches = (f" (about {size * per_string:,.0f} conditional branches of the counting "
                "function, counted from its loop and the strings"
                + (f"; {size * all_per_string:,.0f} with the caller's loop and strlen's"
                   if all_per_string else "") + ")" if per_string and size else "")
    if c is not None and c.value is None:
        left = (f" ({_ks(cap.skipped)} strings were left out at this W, for time)"
                if cap.skipped else "")
        return (f"{w}, this processor learns walks of at least {highest:,} {strings} in most "
                f"pairs{branches}: no walk tried stopped being learned{left}")
    bracket = (f"; its share above one half up to {cap.learned:,} strings and below from "
               f"{cap.not_learned:,}" if cap.learned and cap.not_learned else "")
    return (f"{w}, {START}, this processor stops learning a walk half the time at "
            f"{crossing_text(c, lowest, highest)} {strings}{branches}, where the share of "
            f"learned pairs, over the pairs as the host ran them, crosses one half by the "
            f"midpoint rule{bracket}")


def phase_sentence(run: ProbeRun) -> str | None:
    """The host's phases, their mix and C(W) in each, where there were two."""
    ph = run.phases
    if ph.threshold is None:
        return None
    fast, slow = ph.medians[capacity.FAST], ph.medians[capacity.SLOW]
    n = {name: sum(c.mix.get(name, 0) for c in run.capacities)
         for name in (capacity.FAST, capacity.SLOW)}
    total = sum(n.values()) or 1
    text = (f"The host ran in two phases, spells in which the same branch-free walk took "
            f"clearly different times: it took about {fast:.1f} ns a "
            f"string in {n[capacity.FAST]:,} pairs ({n[capacity.FAST] / total:.0%}, fast) and "
            f"{slow:.1f} in {n[capacity.SLOW]:,} ({n[capacity.SLOW] / total:.0%}, slow), split "
            f"at {ph.threshold:.2f}")
    for cap in run.capacities:
        lowest, highest = _grid_ends(cap)
        got = [f"{name} {crossing_text(cap.by_phase[name], lowest, highest)}"
               for name in (capacity.FAST, capacity.SLOW) if name in cap.by_phase]
        short = [name for name in (capacity.FAST, capacity.SLOW) if name not in cap.by_phase]
        if got or short:
            text += (f"; C({cap.repeat:,}) " + (", ".join(got) if got else "")
                     + (("; " if got else "") + " and ".join(short) + " with too few pairs "
                        "for its own" if short else ""))
    return text + ("; each C(W) of both is over the pairs as the host ran them, in this mix")


# Said once in the answer, after its first W.
START_CLAUSE = ", starting from a predictor that has seen none of them"


def answer_clause(cap: capacity.Capacity) -> str:
    """What the answer says beside C(W): the start, and where the host ran in
    two phases, their mix and each phase's own C(W) where it has one."""
    return START_CLAUSE + phases_clause(cap)


def phases_clause(cap: capacity.Capacity) -> str:
    """Where the host ran in two phases (spells in which the same
    branch-free walk took clearly different times), their mix and each
    phase's own C(W) where it has one; else nothing."""
    if not cap.mix or cap.crossing is None or cap.crossing.value is None:
        return ""
    total = sum(cap.mix.values()) or 1
    if not all(cap.mix.get(name) for name in (capacity.FAST, capacity.SLOW)):
        return ""
    fast, slow = (cap.mix.get(name, 0) / total for name in (capacity.FAST, capacity.SLOW))
    own = [f"{cap.by_phase[name].value:,.0f} {name}" for name in (capacity.FAST, capacity.SLOW)
           if name in cap.by_phase and cap.by_phase[name].value is not None]
    return (" (over the pairs as they ran: the host ran in two phases, spells in which the "
            f"same branch-free walk took clearly different times, with {fast:.0%} of the pairs "
            f"in the fast one and {slow:.0%} in the slow"
            + (f"; each phase's own: {', '.join(own)}" if len(own) == 2 else "") + ")")


def falling_sentences(run: ProbeRun) -> list[str]:
    """A C(W) at a larger W below a smaller W's, beyond both intervals: a
    finding, with its numbers."""
    out = []
    for a, b, phase in capacity.falling(run.capacities):
        x = a.by_phase[phase] if phase else a.crossing
        y = b.by_phase[phase] if phase else b.crossing
        where = f" in the {phase} phase" if phase else ""
        out.append(f"More repetitions learned less{where}: C({b.repeat:,}) is "
                   f"{crossing_text(y)} strings, below C({a.repeat:,}), {crossing_text(x)}, "
                   "beyond both intervals")
    return out


def unlearned_share(p: ProbePoint, order: str) -> float | None:
    """The median over pairs of the order's time above the same pair's
    branch-free walk as a share of the pair's never-seen strings' time above
    it; None without never-seen strings slower than the branch-free walk."""
    shares = [(t - r) / (u - r) for t, r, u in zip(p.ns.get(order, []), p.ns.get(REFERENCE, []),
                                                   p.ns.get(NEVER_SEEN, [])) if u > r]
    return statistics.median(shares) if shares else None


def unlearned_misses(run: ProbeRun, p: ProbePoint,
                     order: str) -> tuple[float, float, float | None] | None:
    """A walk's misses a string as a share of what can't be learned: its
    unlearned share times what never-seen strings miss, at least the data's
    floor with the loop exit and at most what the simulated predictor,
    which learns no walk, misses on the same strings (None where nothing
    simulated them): (share, least, most)."""
    share = unlearned_share(p, order) if _own_reference(p) else None
    if share is None or run.floor is None:
        return None
    floor = run.floor.bits + run.floor.exit
    sim = p.simulated_misses_per_string("generated")
    return share, share * floor, None if sim is None else share * max(sim, floor)


def effect_sentence(run: ProbeRun) -> str | None:
    """The order effect at the effect walk, its misses as a share of what
    can't be learned, the data's floor under never-seen strings, and the
    cost-of-a-miss estimate the table shows beside them as a cross-check."""
    p = run.effect_point
    if p is None or p.interval() is None:
        return None
    iv = p.interval()
    text = (f"At {p.k:,} strings, which fit in the second-level cache, generated/sorted is "
            f"{iv.median:.2f} ({iv.low:.2f}-{iv.high:.2f}): the order effect, how much "
            "slower the generated walk runs than the sorted one of the same strings")
    floor, found = run.floor, unlearned_misses(run, p, "generated")
    if floor is not None:
        text += (f"; the data's floor, the fewest misses any predictor could make on strings "
                 f"of this kind it never walked before, is {floor.bits:.2f} a string on the bit "
                 f"tests ({floor.per_byte:.3f} a byte) and {floor.bits + floor.exit:.2f} with the "
                 "loop exit")
    if found is not None:
        share, least, most = found
        upper = (f"at most {most:.2f}, that share of what the simulated predictor, which "
                 "learns no walk, misses on these strings" if most is not None else
                 "nothing simulated them for an upper bound")
        text += (f"; its generated walk's time above the same pair's branch-free walk is "
                 f"{share:.0%} of that of never-seen strings timed in the same pair, so it misses "
                 f"at least {least:.2f} a string, that share of the floor with the exit, and "
                 f"{upper}")
    got, density = estimate(run.miss_cost, p, "generated") if _own_reference(p) else (None, None)
    if got is None:
        return text
    counted = run.miss_cost.counted_density.get(density) if density is not None else None
    per = ("the counting loop's own cost of a miss over strings of a designed density of "
           f"{density:g} misses a string"
           + (f" (the counters counted {counted:.2f})" if counted is not None else
              " (no counter measured what they had)")
           + f", {run.miss_cost.at(density)[0]:.2f} ns"
           if density is not None else "the byte loop's cost of a miss")
    text += f"; the table's estimate, at {per}, is {got:.2f} a string"
    if found is not None and got < found[1]:
        text += (", below the share's least: a miss costs less in this walk than over the "
                 "strings its cost was measured on, so that estimate runs low")
    return text


def curve_sentence(c: capacity.Curve) -> str:
    """The curve by the walk from which it stays within its plateau, and
    whether it slows again after; not flat only where it never got there."""
    head = f"{c.k:,} strings never walked before, {c.order}: the first walk {c.first_ns:.1f} ns a string"
    if c.plateau_ns is None:
        return f"{head}, not flat within {len(c.walk_ns):,} walks ({c.stopped.replace('_', ' ')})"
    text = (f"{head}, the plateau {c.plateau_ns:.1f} ns, within 10% of it from walk "
            f"{c.walks_to_plateau:,}")
    slow = c.slows_from
    if slow is None:
        return text + f" to the last, walk {len(c.walk_ns):,}"
    later = max(m for first, _, m in c.groups if first >= slow)
    return text + (f", slower again from walk {slow:,} (up to {later:.1f} ns a string, a group's "
                   f"median, by walk {len(c.walk_ns):,})")


def period_sentence(run: ProbeRun, cap: capacity.Capacity) -> str | None:
    p, size = run.period, run.period_of
    # Judged at its own W, whichever capacity is given.
    cap = next((c for c in run.capacities if p and c.repeat == p.repeat), cap)
    if p is None or size is None or cap.line is None:
        return None
    v = cap.pair_verdicts(p)
    head = (f"{p.copies} copies of {p.k:,} strings in a row ({p.copies * p.k:,} strings, more "
            f"than C({p.repeat:,}) of about {size:,.0f}, whose pattern repeats every {p.k:,}) at "
            f"W {p.repeat:,}: {sum(v)} of {len(v)} pairs learned")
    verdict = capacity.point_verdict(v)
    if verdict == stats.LEARNED:
        return head + (", learned like the shorter walk: what limits learning is the length "
                       "of the pattern, not how many strings there are in memory")
    if verdict == stats.NOT_LEARNED:
        return head + ", not learned: with more strings in memory less was learned"
    return head + ", learned about half the time"


def miss_cost_sentence(cost: capacity.MissCost | None) -> str | None:
    iv = cost.interval if cost else None
    if iv is None:
        return None
    text = (f"One mispredicted branch costs {iv.median:.2f} ns here ({iv.ci_name} "
            f"{iv.low:.2f}-{iv.high:.2f}, {iv.n} repetitions): a loop of one branch per byte "
            f"over {cost.bytes:,} random bytes ran {cost.random_ns_per_byte:.2f} ns a byte, "
            f"against {cost.zeros_ns_per_byte:.2f} over zero bytes and "
            f"{cost.ones_ns_per_byte:.2f} over all-one bytes")
    if cost.measured_misses is not None:
        text += (f", the hardware counting {cost.measured_misses:,.0f} misses over the random "
                 f"bytes against the half of them, {cost.expected_misses:,.0f}, that no "
                 "predictor foresees")
    else:
        text += (", taking a miss for half the random bytes, which no predictor foresees (no "
                 "counter measured it)")
    counting = [(d, iv) for d in sorted(cost.counting)
                if (iv := cost.counting_interval(d)) is not None]
    if counting:
        text += ("; in the counting loop itself, against strings of constant bits, "
                 + " and ".join(f"{iv.median:.2f} ns ({iv.low:.2f}-{iv.high:.2f}) at {d:g} "
                                "misses a string" for d, iv in counting)
                 + "; the estimates take the one nearest their own density")
    return text
