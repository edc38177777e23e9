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

# An order effect counts as present when the generated walk's interval lies
# wholly above this ratio to the sorted walk.
EFFECT_RATIO = 1.10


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

    def implied_ns_per_miss(self) -> float | None:
        """Time the generated walk loses per extra simulated miss."""
        g = self.simulated_misses_per_string("generated")
        s = self.simulated_misses_per_string("sorted")
        if g is None or s is None or g - s <= 0:
            return None
        return (self.median_ns("generated") - self.median_ns("sorted")) / (g - s)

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


def effect_appears(points: list[ProbePoint]) -> str:
    """One sentence naming the k from which the order effect shows."""
    present = [p.interval().low > EFFECT_RATIO for p in points]
    if not points:
        return "no probe figures"
    if all(present):
        return (f"the order effect shows at every k tried, from {points[0].k:,} strings: "
                "the predictor learned none of these walks")
    if not any(present):
        return (f"no order effect up to {points[-1].k:,} strings: the predictor learned "
                "every walk tried, or the loop has no data-dependent branches")
    # The first k from which the effect holds for every larger k.
    first = max(i for i, p in enumerate(present) if not p) + 1
    if first >= len(points):
        return (f"the order effect comes and goes with k (last k {points[-1].k:,} shows none); "
                "more pairs would settle it")
    before, at = points[first - 1], points[first]
    earlier = [p for p, here in zip(points[:first - 1], present) if here]
    if earlier:
        # A smaller k showed the effect too: the predictor can't have learned
        # every walk up to `before`, so only the holding part is stated.
        ks = ", ".join(f"{p.k:,}" for p in earlier)
        return (f"the order effect holds from {at.k:,} strings on (generated/sorted "
                f"{at.interval().median:.2f}) and showed at {ks} strings too, but not at "
                f"{before.k:,} ({before.interval().median:.2f}): more pairs would settle where "
                "this machine's predictor stops learning the whole generated walk")
    return (f"the order effect appears between {before.k:,} strings (generated/sorted "
            f"{before.interval().median:.2f}) and {at.k:,} strings "
            f"({at.interval().median:.2f}): up to about {before.k:,} strings this "
            "machine's predictor learns the whole generated walk")
