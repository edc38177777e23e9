"""Can the processor's predictor learn a walk? The probe walks the same k
strings again and again in each order inside one process; where the
predictor learns the whole generated walk, the order effect disappears.
The simulator's predictor looks back only a few branches and can't learn a
walk, so its figures show where the model and the processor part."""
from __future__ import annotations

import json
import os
import statistics
from dataclasses import dataclass, field
from pathlib import Path

from . import runner, stats
from .model import Interval, Simulation


class ProbeFailed(runner.ProgramFailed):
    """The probe failed or printed something unexpected."""


@dataclass
class ProbePoint:
    k: int
    walks_per_sample: int
    hardware: str  # "available" or "unavailable: why"
    ns: dict[str, list[float]]  # order -> ns per string, pair by pair
    pairs_order: list[list[str]]  # which order ran first in each pair
    branches: dict[str, list[float]] = field(default_factory=dict)
    misses: dict[str, list[float]] = field(default_factory=dict)
    simulation: dict[str, Simulation | str] = field(default_factory=dict)

    def ratios(self) -> list[float]:
        return [g / s for g, s in zip(self.ns["generated"], self.ns["sorted"]) if s > 0]

    def interval(self) -> Interval:
        return stats.median_interval(self.ratios())

    def median_ns(self, order: str) -> float:
        return statistics.median(self.ns[order])

    def simulated_misses_per_string(self, order: str) -> float | None:
        sim = self.simulation.get(order)
        return sim.mispredicted / self.k if isinstance(sim, Simulation) else None

    def hardware_median(self, what: str, order: str) -> float | None:
        values = (self.branches if what == "branches" else self.misses).get(order)
        return statistics.median(values) if values else None


def find(bitcount: Path, explicit: Path | None) -> Path | None:
    """The probe beside the bitcount, or else where an install puts it from
    the bitcount's folder: BITCOUNT_EXPERIMENT_PROBE, which the installed
    entry sets for its own install, or ../libexec/bitcount/bitcount-probe."""
    if explicit is not None:
        return explicit
    here = bitcount.resolve().parent
    installed = os.environ.get("BITCOUNT_EXPERIMENT_PROBE", "../libexec/bitcount/bitcount-probe")
    for candidate in (here / "bitcount-probe", here / installed):
        if candidate.is_file():
            return candidate
    return None


def check(probe: Path) -> None:
    """Raises ProbeFailed unless probe answers misuse like bitcount-probe."""
    try:
        r = runner.run([probe], timeout=30, ok=None)
    except runner.ProgramFailed as e:
        raise ProbeFailed(str(e)) from None
    if r.status != 1 or b"<k> <min> <max> <pairs> <seed>" not in r.out:
        raise ProbeFailed(f"{probe} doesn't answer like bitcount-probe")


def run_probe(probe: Path, k: int, lo: int, hi: int, pairs: int, seed: int) -> ProbePoint:
    """One k, walked in both orders; ProgramFailed (ProbeFailed among them)
    when the probe fails or prints something unexpected."""
    try:
        r = runner.run([probe, k, lo, hi, pairs, seed], what=f"{probe} {k}")
    except runner.ProgramFailed as e:
        raise ProbeFailed(str(e), e.status, e.stderr) from None
    try:
        return parse(json.loads(r.out))
    except (ValueError, KeyError, TypeError) as e:
        raise ProbeFailed(f"{probe} printed something unexpected ({e})") from None


def parse(data: dict) -> ProbePoint:
    point = ProbePoint(k=int(data["k"]), walks_per_sample=int(data["walks_per_sample"]),
                       hardware=str(data["hardware_counters"]),
                       ns={"generated": [], "sorted": []}, pairs_order=[])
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


def _ks(points: list[ProbePoint]) -> str:
    names = [f"{p.k:,}" for p in points]
    return names[0] if len(names) == 1 else ", ".join(names[:-1]) + " and " + names[-1]


def effect_appears(points: list[ProbePoint]) -> str:
    """What the walks show, walk by walk, by the one definition of learned:
    no claim that a row of the table contradicts."""
    if not points:
        return "no probe figures"
    effect, verdicts = stats.learned([p.interval() for p in points])
    largest = points[-1]
    if effect is None or effect <= 1.0:
        shown = "no ratio" if effect is None else f"generated/sorted {effect:.2f}"
        return (f"The largest walk shows no order effect to measure learning against ({shown} "
                f"at {largest.k:,} strings): a learned walk can't be told from a loop the "
                "order doesn't affect")
    line = stats.learned_line(effect)
    by = {v: [p for p, w in zip(points, verdicts) if w == v]
          for v in (stats.LEARNED, stats.NOT_LEARNED, stats.UNDECIDED)}
    parts = [f"{name} at {_ks(by[v])} strings" for v, name in
             ((stats.LEARNED, "learned"), (stats.NOT_LEARNED, "not learned"),
              (stats.UNDECIDED, "undecided")) if by[v]]
    head = (f"A walk counts as learned when its generated/sorted interval lies wholly below "
            f"{line:.3f}, a quarter of the way to the largest walk's {effect:.2f} "
            f"({largest.k:,} strings): ")
    tail = ""
    yes, no = by[stats.LEARNED], by[stats.NOT_LEARNED]
    if yes and no and max(p.k for p in yes) < min(p.k for p in no):
        tail = (f"; where this processor stops learning lies between "
                f"{max(p.k for p in yes):,} and {min(p.k for p in no):,} strings")
    if by[stats.UNDECIDED]:
        tail += "; more pairs (--probe-pairs) would settle the undecided ones"
    return head + "; ".join(parts) + tail
