"""What the probe's walks say about the processor's predictor: how many
strings it learns after W repetitions of a walk (its capacity C(W)), how
fast it learns a walk it hasn't seen, and what one miss costs. Everything
here works on the probe's parsed outputs, so that a recorded run can stand
in for a live one."""
from __future__ import annotations

import math
import statistics
from collections.abc import Callable
from dataclasses import dataclass, field

from . import stats
from .model import Interval

# Strings a walk point may walk in all, its warm-up and pairs together:
# about 10 s at 50 ns a string. Larger k at a large W are left out.
STRINGS_PER_POINT = 2e8
# C(W) is refined until the last learned and the first not-learned k are
# within this factor of each other.
TOLERANCE = 1.2
MAX_STEPS = 6
# An undecided middle is walked again at most this many times, its pairs
# added to the ones it has.
MORE_PAIRS = 2
# A walk whose orders time alike is learned only when it also runs near the
# fastest walk of its W: both orders mispredicting alike is no learning.
PLATEAU_FACTOR = 1.5
# A learning curve has reached its plateau from the first group within
# this share of the plateau.
PLATEAU_SHARE = 0.10


def affordable(sizes: list[int], repeat: int, pairs: int) -> list[int]:
    """The sizes whose points fit STRINGS_PER_POINT at W = repeat: each
    sample walks the k strings repeat + 1 times, and a point has a warm-up
    and `pairs` pairs of two samples."""
    samples = 2 * pairs + 2
    return [k for k in sizes if (repeat + 1) * k * samples <= STRINGS_PER_POINT]


@dataclass
class Capacity:
    """C(W): the largest k learned after `repeat` repetitions, found between
    the largest learned k and the smallest not-learned one above it."""
    repeat: int
    given_effect: float | None = None  # the ratio of a walk that can't be learned
    points: list = field(default_factory=list)  # memorisation.ProbePoint, by k
    effect: float | None = None  # the one the learned line is drawn from
    line: float | None = None
    verdicts: list[str] = field(default_factory=list)
    learned: int | None = None  # the largest learned k below the first not learned
    not_learned: int | None = None  # the smallest not-learned k above it
    steps: int = 0  # refinement walks
    walked: list[int] = field(default_factory=list)  # the refinement's k, in turn
    skipped: list[int] = field(default_factory=list)  # sizes left out for time

    @property
    def settled(self) -> bool:
        return (self.learned is not None and self.not_learned is not None
                and self.not_learned <= self.learned * TOLERANCE)

    def add(self, point) -> None:
        """A walk, or more pairs of a k already walked."""
        same = next((p for p in self.points if p.k == point.k), None)
        if same is None:
            self.points = sorted(self.points + [point], key=lambda p: p.k)
        else:
            same.merge(point)
        self.judge()

    def judge(self) -> None:
        """Verdicts and bounds from the points walked so far."""
        self.effect, self.verdicts = stats.learned([p.interval() for p in self.points],
                                                   self.given_effect)
        fastest = min((p.median_ns("generated") for p in self.points), default=0.0)
        self.verdicts = [stats.UNDECIDED if v == stats.LEARNED
                         and p.median_ns("generated") > PLATEAU_FACTOR * fastest else v
                         for p, v in zip(self.points, self.verdicts)]
        self.line = None if self.effect is None or self.effect <= 1 else \
            stats.learned_line(self.effect)
        self.learned, self.not_learned = _bounds(self.points, self.verdicts)


def _bounds(points, verdicts) -> tuple[int | None, int | None]:
    """The largest learned k below the first not-learned one, and that one."""
    first_no = next((p.k for p, v in zip(points, verdicts) if v == stats.NOT_LEARNED), None)
    below = [p.k for p, v in zip(points, verdicts)
             if v == stats.LEARNED and (first_no is None or p.k < first_no)]
    return (max(below) if below else None), first_no


def search(walk: Callable[[int], object], sizes: list[int], cap: Capacity,
           refine: bool = True) -> Capacity:
    """Walks every size at the capacity's W, then, between the last learned
    and the first not-learned k, the geometric middle, until they are
    within TOLERANCE or MAX_STEPS walks are spent. Each point is kept as it
    is walked, so an interrupt leaves those walked so far."""
    for k in sizes:
        cap.add(walk(k))
    while refine and cap.steps < MAX_STEPS and cap.learned and cap.not_learned \
            and not cap.settled:
        middle = round(math.sqrt(cap.learned * cap.not_learned))
        if middle in (cap.learned, cap.not_learned):
            break
        # A middle walked already, and undecided, gets more pairs, a few times.
        again = sum(1 for k in cap.walked if k == middle)
        if again > MORE_PAIRS:
            break
        cap.add(walk(middle))
        cap.walked.append(middle)
        cap.steps += 1
    return cap


# --- learning curves -------------------------------------------------------

def groups(walk_ns: list[float]) -> list[tuple[int, int, float]]:
    """Walks grouped geometrically, 1-based: (1, 1), (2, 3), (4, 7), ...,
    each with its median ns per string; the last group may be short."""
    out = []
    first = 1
    while first <= len(walk_ns):
        last = min(2 * first - 1, len(walk_ns))
        out.append((first, last, statistics.median(walk_ns[first - 1:last])))
        first *= 2
    return out


@dataclass
class Curve:
    k: int
    order: str
    walk_ns: list[float] = field(repr=False)
    stopped: str  # "flat", "max_walks" or "max_strings"

    @property
    def groups(self) -> list[tuple[int, int, float]]:
        return groups(self.walk_ns)

    @property
    def first_ns(self) -> float:
        return self.walk_ns[0]

    @property
    def plateau_ns(self) -> float | None:
        """The last group's median, where the curve went flat; None when a
        cap stopped it first."""
        return self.groups[-1][2] if self.stopped == "flat" else None

    @property
    def walks_to_plateau(self) -> int | None:
        """The first walk of the first group within PLATEAU_SHARE of the
        plateau; None when there is no plateau."""
        plateau = self.plateau_ns
        if plateau is None:
            return None
        return next(first for first, _, median in self.groups
                    if abs(median - plateau) <= PLATEAU_SHARE * plateau)


# --- the cost of a miss ----------------------------------------------------

@dataclass
class MissCost:
    """ns per mispredicted branch, from a loop of one branch per byte over
    unpredictable bits against the same loop over predictable bytes."""
    bytes: int
    per_repetition: list[float]  # ns per miss
    zeros_ns_per_byte: float
    ones_ns_per_byte: float
    random_ns_per_byte: float
    measured_misses: float | None  # per random buffer, where counted

    @property
    def interval(self) -> Interval | None:
        return stats.median_interval(self.per_repetition)

    @property
    def expected_misses(self) -> float:
        return self.bytes / 2


def miss_cost(data: dict) -> MissCost:
    """From the probe's miss-cost report."""
    size = int(data["bytes"])
    by_rep: dict[int, dict[str, dict]] = {}
    for s in data["samples"]:
        by_rep.setdefault(int(s["repetition"]), {})[s["buffer"]] = s
    per_rep = []
    for rep in sorted(by_rep):
        r = by_rep[rep]
        predictable = (float(r["zeros"]["ns"]) + float(r["ones"]["ns"])) / 2
        per_rep.append((float(r["random"]["ns"]) - predictable) / (size / 2))

    def median_of(buffer: str, key: str) -> float | None:
        values = [float(r[buffer][key]) for r in by_rep.values()
                  if r[buffer].get(key) is not None]
        return statistics.median(values) if values else None
    return MissCost(size, per_rep, median_of("zeros", "ns_per_byte"),
                    median_of("ones", "ns_per_byte"), median_of("random", "ns_per_byte"),
                    median_of("random", "misses"))


def implied_misses(ns_per_string: float, baseline_ns: float, cost: MissCost) -> float | None:
    """Estimated hardware misses per string: the time above the baseline
    walk's, over the cost of one miss."""
    iv = cost.interval
    if iv is None or iv.median <= 0:
        return None
    return (ns_per_string - baseline_ns) / iv.median
