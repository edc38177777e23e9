"""Can the processor's predictor learn a walk? The probe walks the same k
strings again and again in each order inside one process, a fixed number W
of times before each timed walk; where the predictor learns the walk, the
order stops mattering. The simulator's predictor looks back only a few
branches and can't learn a walk, so its figures show where the model and
the processor part. Besides the walks: learning curves of walks never
seen, a pattern-period control, and the cost of one miss."""
from __future__ import annotations

import statistics
import tempfile
from dataclasses import dataclass, field
from pathlib import Path

from . import callgrind, capacity, runner, stats, tool
from .model import Interval, Simulation


class ProbeFailed(runner.ProgramFailed):
    """The probe failed or printed something unexpected."""


@dataclass
class ProbePoint:
    k: int
    repeat: int  # W: the untimed walks before each timed one
    hardware: str  # "available" or "unavailable: why"
    ns: dict[str, list[float]]  # order -> ns per string, pair by pair
    pairs_order: list[list[str]]  # which order ran first in each pair
    branches: dict[str, list[float]] = field(default_factory=dict)
    misses: dict[str, list[float]] = field(default_factory=dict)
    simulation: dict[str, Simulation | str] = field(default_factory=dict)
    copies: int = 1  # the walk is this many copies of the k strings in a row
    form: str = "unknown"  # the probe's loop form

    def ratios(self) -> list[float]:
        return [g / s for g, s in zip(self.ns["generated"], self.ns["sorted"]) if s > 0]

    def interval(self) -> Interval:
        return stats.median_interval(self.ratios())

    def median_ns(self, order: str) -> float:
        return statistics.median(self.ns[order])

    def simulated_misses_per_string(self, order: str) -> float | None:
        sim = self.simulation.get(order)
        return sim.mispredicted / self.k if isinstance(sim, Simulation) else None

    def merge(self, more: "ProbePoint") -> None:
        """More pairs of the same walk, as if it had run them all."""
        for order in self.ns:
            self.ns[order] = self.ns[order] + more.ns[order]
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


def _json(probe: Path, args: list, what: str) -> dict:
    return runner.run_json([probe, *args], f"{probe} {what}", ProbeFailed)


def _parsed(probe: Path, parser, data: dict):
    try:
        return parser(data)
    except (ValueError, KeyError, TypeError) as e:
        raise ProbeFailed(f"{probe} printed something unexpected ({e})") from None


def run_walk(probe: Path, k: int, lo: int, hi: int, pairs: int, seed: int, repeat: int,
             copies: int = 1) -> ProbePoint:
    """One k, walked in both orders, W = repeat untimed walks before each
    timed one; ProgramFailed (ProbeFailed among them) when the probe fails
    or prints something unexpected."""
    data = _json(probe, ["walk", "--repeat", repeat, "--copies", copies, k, lo, hi, pairs, seed],
                 f"walk {k} at W {repeat}")
    return _parsed(probe, parse, data)


def run_curve(probe: Path, k: int, lo: int, hi: int, seed: int) -> list[capacity.Curve]:
    """The learning curves of k strings never walked before, both orders."""
    data = _json(probe, ["curve", k, lo, hi, seed], f"curve {k}")
    return _parsed(probe, parse_curves, data)


def run_miss_cost(probe: Path) -> capacity.MissCost:
    return _parsed(probe, capacity.miss_cost, _json(probe, ["miss-cost"], "miss-cost"))


def parse_curves(data: dict) -> list[capacity.Curve]:
    k = int(data["k"])
    curves = [capacity.Curve(k, order, [float(x) for x in o["walk_ns_per_string"]],
                             str(o["stopped"])) for order, o in data["orders"].items()]
    if not curves or not all(c.walk_ns for c in curves):
        raise ValueError("a curve without walks")
    return curves


def parse(data: dict) -> ProbePoint:
    """A walk point from the probe's report; its warm-up is left out."""
    point = ProbePoint(k=int(data["k"]), repeat=int(data["repeat"]),
                       hardware=str(data["hardware_counters"]),
                       ns={"generated": [], "sorted": []}, pairs_order=[],
                       copies=int(data.get("copies", 1)), form=str(data.get("form", "unknown")))
    firsts: dict[int, list[str]] = {}
    for s in data["samples"]:
        order = s["order"]
        point.ns[order].append(float(s["ns_per_string"]))
        firsts.setdefault(int(s["pair"]), []).append(order)
        if s.get("branches_per_walk") is not None:
            point.branches.setdefault(order, []).append(float(s["branches_per_walk"]))
            point.misses.setdefault(order, []).append(float(s["misses_per_walk"]))
    point.pairs_order = [firsts[p] for p in sorted(firsts)]
    if len(point.ns["generated"]) != len(point.ns["sorted"]) or not point.ns["sorted"]:
        raise ValueError("the two orders have different numbers of samples")
    return point


def _ks(ks: list[int]) -> str:
    names = [f"{k:,}" for k in ks]
    return names[0] if len(names) == 1 else ", ".join(names[:-1]) + " and " + names[-1]


def verdict_sentence(cap: capacity.Capacity) -> str:
    """What the walks of one W show, walk by walk, by the one definition of
    learned: no claim that a row of the table contradicts."""
    points, effect, verdicts = cap.points, cap.effect, cap.verdicts
    if not points:
        return "no probe figures"
    largest = points[-1]
    if effect is None or effect <= 1.0:
        shown = "no ratio" if effect is None else f"generated/sorted {effect:.2f}"
        return (f"The largest walk shows no order effect to measure learning against ({shown} "
                f"at {largest.k:,} strings): a learned walk can't be told from a loop the "
                "order doesn't affect")
    line = cap.line
    by = {v: [p for p, w in zip(points, verdicts) if w == v]
          for v in (stats.LEARNED, stats.NOT_LEARNED, stats.UNDECIDED)}
    parts = [f"{name} at {_ks([p.k for p in by[v]])} strings" for v, name in
             ((stats.LEARNED, "learned"), (stats.NOT_LEARNED, "not learned"),
              (stats.UNDECIDED, "undecided")) if by[v]]
    source = (f"the largest walk's {effect:.2f} ({largest.k:,} strings)"
              if cap.given_effect is None else f"the order effect's {effect:.2f}")
    head = (f"A walk counts as learned when its generated/sorted interval lies wholly below "
            f"{line:.3f}, a quarter of the way to {source}, and it runs within "
            f"{capacity.PLATEAU_FACTOR:g} times the fastest walk's ns a string: ")
    tail = ""
    yes, no = by[stats.LEARNED], by[stats.NOT_LEARNED]
    if yes and no and max(p.k for p in yes) < min(p.k for p in no):
        tail = (f"; where this processor stops learning lies between "
                f"{max(p.k for p in yes):,} and {min(p.k for p in no):,} strings")
    if by[stats.UNDECIDED]:
        tail += "; more pairs (--probe-pairs) would settle the undecided ones"
    return head + "; ".join(parts) + tail


@dataclass
class ProbeRun:
    """Everything the probe measured for one build."""
    capacities: list[capacity.Capacity] = field(default_factory=list)
    baseline: list[ProbePoint] = field(default_factory=list)  # the branch-free twin's
    curves: list[capacity.Curve] = field(default_factory=list)
    period: ProbePoint | None = None  # copies of a learned walk in a row
    period_of: ProbePoint | None = None  # the learned walk it is held against
    miss_cost: capacity.MissCost | None = None
    # Conditional branches per string of a walk, as callgrind counts one: the
    # counting function's own, and all of them, the caller's loop and
    # strlen's with them.
    branches_counting: float | None = None
    branches_all: float | None = None
    problems: dict[str, str] = field(default_factory=dict)  # part -> why it is missing

    @property
    def points(self) -> list[ProbePoint]:
        return [p for c in self.capacities for p in c.points]

    @property
    def hardware(self) -> str | None:
        return self.points[0].hardware if self.points else None


# Learning curves for k at these multiples of the capacity at the largest W.
CURVE_MULTIPLES = (0.5, 1.0, 2.0)
PERIOD_COPIES = 3


def planned_walks(sizes, repeats, pairs: int, extras: bool) -> tuple[int, int]:
    """The probe's units of work, least and most: each W's affordable
    sizes and its refinement, the baseline, and with extras the curves,
    the period control and the miss cost."""
    grid = sum(len(capacity.affordable(list(sizes), w, pairs)) for w in repeats)
    base = len(capacity.affordable(list(sizes), repeats[0], pairs)) if repeats else 0
    # The miss cost and the simulated walk, and with extras the curves and
    # the period control.
    more = (len(CURVE_MULTIPLES) + 3) if extras else 2
    least = grid + base + more
    return least, least + capacity.MAX_STEPS * len(repeats)


def probe_build(run: ProbeRun, probe: Path, twin: Path | None, lengths: tuple[int, int],
                sizes, repeats, pairs: int, seed: int, extras: bool, tick,
                simulate: bool = False) -> None:
    """Fills run as it goes: C(W) for each W, the first W's effect drawing the
    line for all; the branch-free twin's walks as the baseline; and with
    extras, the learning curves, the period control and the miss cost."""
    lo, hi = lengths

    def walker(repeat: int, exe: Path = probe, copies: int = 1):
        def walk(k: int) -> ProbePoint:
            tick(f"memorisation probe: {k:,} strings at W {repeat:,}"
                 + (f", {copies} copies" if copies > 1 else ""))
            return run_walk(exe, k, lo, hi, pairs, seed, repeat, copies)
        return walk

    for n, repeat in enumerate(repeats):
        effect = run.capacities[0].effect if run.capacities else None
        cap = capacity.Capacity(repeat, given_effect=effect)
        run.capacities.append(cap)
        fits = capacity.affordable(list(sizes), repeat, pairs)
        cap.skipped = [k for k in sizes if k not in fits]
        capacity.search(walker(repeat), fits, cap, refine=extras or n == 0)
    _baseline(run, twin, walker, sizes, repeats, pairs)
    _miss_cost(run, probe, tick)
    if simulate:
        _walk_branches(run, probe, lengths, seed, tick)
    if extras:
        _curves(run, probe, lengths, seed, tick)
        _period(run, walker)


def _part(run: ProbeRun, name: str, work) -> None:
    """One part of the probe's figures; a failure costs that part alone."""
    try:
        work()
    except runner.ProgramFailed as e:
        run.problems[name] = str(e)


def _baseline(run: ProbeRun, twin: Path | None, walker, sizes, repeats, pairs: int) -> None:
    if twin is None:
        run.problems["baseline"] = "no bitcount-probe-branchless beside the probe"
        return
    first = repeats[0]
    _part(run, "baseline", lambda: run.baseline.extend(
        walker(first, twin)(k) for k in capacity.affordable(list(sizes), first, pairs)))


def _walk_branches(run: ProbeRun, probe: Path, lengths, seed: int, tick) -> None:
    """The probe's walks of the last capacity's strings, none untimed, under
    callgrind, collecting list_bit_count and all it calls: the conditional
    branches a walk runs per string, the counting function's and all."""
    last = run.capacities[-1] if run.capacities else None
    k = (last.learned or last.points[-1].k) if last and last.points else None
    if k is None:
        return

    def work():
        tick(f"memorisation probe: the branches of a walk of {k:,} strings, simulated")
        with tempfile.TemporaryDirectory(prefix="bitcount-walk-") as scratch:
            out = Path(scratch) / "walk.out"
            try:
                callgrind.simulate([str(probe), "walk", "--repeat", "0", str(k), *map(str, lengths),
                                    "1", str(seed)], out, collect_only="list_bit_count")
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
        tick("memorisation probe: the cost of a miss")
        run.miss_cost = run_miss_cost(probe)
    _part(run, "miss cost", work)


def _curves(run: ProbeRun, probe: Path, lengths, seed: int, tick) -> None:
    last = run.capacities[-1] if run.capacities else None
    if last is None or last.learned is None:
        run.problems["curves"] = "no walk was learned, so there is no capacity to curve around"
        return
    for m in CURVE_MULTIPLES:
        k = max(1, round(last.learned * m))

        def work(k=k):
            tick(f"memorisation probe: learning curve of {k:,} strings")
            run.curves.extend(run_curve(probe, k, *lengths, seed))
        _part(run, "curves", work)


def _period(run: ProbeRun, walker) -> None:
    last = run.capacities[-1] if run.capacities else None
    if last is None or last.learned is None:
        run.problems["period"] = "no walk was learned to repeat"
        return
    learned = next(p for p in last.points if p.k == last.learned)

    def work():
        run.period = walker(last.repeat, copies=PERIOD_COPIES)(last.learned)
        run.period_of = learned
    _part(run, "period", work)


@dataclass
class PointFigures:
    """A walk's figures as the report and the files show them."""
    point: ProbePoint
    verdict: str  # learned, not learned or undecided at its W
    implied: dict[str, float | None]  # order -> estimated hardware misses per string
    baseline: str | None  # what the estimate is reckoned from


BRANCH_FREE = "the branch-free probe's walk"
PLATEAU = "the smallest learned walk (memory costs included at large k)"


def _baseline_for(run: ProbeRun, cap: capacity.Capacity, p: ProbePoint,
                  order: str) -> tuple[float | None, str | None]:
    """One baseline for every row of a run: the branch-free probe's walk of
    the same strings where the run has the twin (no figure for a k it
    didn't walk), else the smallest learned walk. A branch-free build is its
    own baseline: no estimate."""
    if p.form == "branch-free":
        return None, None
    if run.baseline:
        twin = [b for b in run.baseline if b.k == p.k]
        if not twin:
            return None, None
        same = [b for b in twin if b.repeat == p.repeat] or twin
        return same[0].median_ns(order), BRANCH_FREE + f" at W {same[0].repeat:,}"
    learned = [q for q, v in zip(cap.points, cap.verdicts) if v == stats.LEARNED]
    if learned:
        return learned[0].median_ns(order), PLATEAU
    return None, None


def point_figures(run: ProbeRun) -> list[PointFigures]:
    out = []
    for cap in run.capacities:
        verdicts = cap.verdicts or [stats.UNDECIDED] * len(cap.points)
        for p, verdict in zip(cap.points, verdicts):
            implied, kind = {}, None
            for order in ("generated", "sorted"):
                base, kind = _baseline_for(run, cap, p, order)
                implied[order] = (None if base is None or run.miss_cost is None else
                                  capacity.implied_misses(p.median_ns(order), base,
                                                          run.miss_cost))
            out.append(PointFigures(p, verdict, implied, kind))
    return out


def branches_per_string(run: ProbeRun) -> float | None:
    """The counting function's conditional branches per string: of a
    simulated walk, else from the simulated counts of the walks' strings."""
    if run.branches_counting is not None:
        return run.branches_counting
    per = [p.simulation["generated"].branches / p.k for p in run.points
           if isinstance(p.simulation.get("generated"), Simulation)]
    return statistics.median(per) if per else None


def capacity_sentence(cap: capacity.Capacity, lengths: tuple[int, int],
                      per_string: float | None, all_per_string: float | None = None) -> str | None:
    """C(W) as its walks show it, W named; no claim past the rows."""
    if not cap.points:
        return None
    w = f"After {cap.repeat:,} repetitions"
    if cap.effect is None or cap.effect <= 1.0:
        return (f"{w}, no walk shows an order effect to measure learning against, so a "
                "learned walk can't be told from a loop the order doesn't affect")
    strings = f"strings of {lengths[0]}-{lengths[1]} bytes"
    if cap.learned is None:
        first = cap.not_learned or cap.points[0].k
        return (f"{w}, this processor learned none of the walks tried: not learned from "
                f"{first:,} {strings} (generated/sorted line {cap.line:.3f})")
    branches = (f" (about {cap.learned * per_string:,.0f} conditional branches of the "
                "counting function, from the simulated count per string"
                + (f"; {cap.learned * all_per_string:,.0f} with the caller's loop and strlen's"
                   if all_per_string else "") + ")" if per_string else "")
    if cap.not_learned is None:
        left = (f" ({_ks(cap.skipped)} strings were left out at this W, for time)"
                if cap.skipped else "")
        return (f"{w}, this processor learns walks of at least {cap.learned:,} {strings}"
                f"{branches}; no larger walk tried was not learned{left}")
    at = next(p for p in cap.points if p.k == cap.not_learned).interval()
    text = (f"{w}, this processor learns a walk of up to about {cap.learned:,} {strings}"
            f"{branches}; from {cap.not_learned:,} strings the order effect returns "
            f"(generated/sorted {at.median:.2f}, 95% CI {at.low:.2f}-{at.high:.2f})")
    if not cap.settled:
        text += (f"; C({cap.repeat:,}) lies between {cap.learned:,} and {cap.not_learned:,}, "
                 "not settled within 20%")
    return text


def curve_sentence(c: capacity.Curve) -> str:
    head = f"{c.k:,} strings never walked before, {c.order}: the first walk {c.first_ns:.1f} ns a string"
    if c.plateau_ns is None:
        return f"{head}, not flat within {len(c.walk_ns):,} walks ({c.stopped.replace('_', ' ')})"
    return (f"{head}, the plateau {c.plateau_ns:.1f} ns, within 10% of it from walk "
            f"{c.walks_to_plateau:,}")


def period_sentence(run: ProbeRun, cap: capacity.Capacity) -> str | None:
    p, of = run.period, run.period_of
    if p is None or of is None or cap.line is None:
        return None
    iv = p.interval()
    k = of.k
    head = (f"{p.copies} copies of the learned {k:,} strings in a row ({p.copies * k:,} "
            f"strings whose pattern repeats every {k:,}) at W {p.repeat:,}: generated/sorted "
            f"{iv.median:.2f} ({iv.low:.2f}-{iv.high:.2f})")
    if iv.confidence >= stats.CONFIDENCE and iv.high < cap.line:
        return head + ", learned like the walk itself: memory size is not what limits learning here"
    if iv.confidence >= stats.CONFIDENCE and iv.low > cap.line:
        return head + ", not learned: with more strings in memory less was learned"
    return head + ", undecided against the line"


def miss_cost_sentence(cost: capacity.MissCost | None) -> str | None:
    iv = cost.interval if cost else None
    if iv is None:
        return None
    text = (f"One mispredicted branch costs {iv.median:.2f} ns here ({iv.ci_name} "
            f"{iv.low:.2f}-{iv.high:.2f}, {iv.n} repetitions): a loop of one branch per byte "
            f"over {cost.bytes:,} random bytes ran {cost.random_ns_per_byte:.2f} ns a byte, "
            f"against {cost.zeros_ns_per_byte:.2f} over zero bytes and "
            f"{cost.ones_ns_per_byte:.2f} over all-one bytes, with half the bytes missed")
    if cost.measured_misses is not None:
        text += (f"; the hardware counted {cost.measured_misses:,.0f} misses against "
                 f"{cost.expected_misses:,.0f} expected")
    return text
