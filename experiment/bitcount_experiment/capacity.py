"""What the probe's walks say about the processor's predictor: how many
strings it learns after W repetitions of a walk (its capacity C(W)), how
fast it learns a walk it hasn't seen, and what one miss costs. Everything
here works on the probe's parsed outputs, so that a recorded run can stand
in for a live one."""
from __future__ import annotations

import math
import random
import statistics
from dataclasses import dataclass, field

from . import stats
from .model import Interval

# A predictor model's C(W) is searched until its bounds are within this
# factor of each other (models.scan).
TOLERANCE = 1.2
# The sizes walked: POINTS_PER_DOUBLING a doubling, 1,000 * 2^(i/4), between
# the least and the most asked for, so that C(W) falls between close points.
POINTS_PER_DOUBLING = 4
GRID_BASE = 1000
# The order effect E and the floor check are taken at this many strings,
# which fit in the second-level cache, so that memory doesn't add to them.
EFFECT_K = 10_000
# Strings a W's walks may walk in all, its rounds of every size's three
# samples: some 20 s where the walks not learned take 100 ns a string.
# Fewer rounds fit at a large W, and then fewer sizes.
STRINGS_PER_W = 6e8
# Fewer pairs a size than this and one pair swings a share by too much.
MIN_PAIRS = 9
# A pair is learned when its generated walk runs within this factor of its
# own branch-free walk, relative to the smallest walk's ratio of the two.
PAIR_FACTOR = 1.5
# Below this order effect at the largest walk, a learned walk can't be told
# from one the order doesn't affect.
LEAST_EFFECT = 1.05
# Bootstrap resamples of the pairs for C(W)'s interval.
BOOTSTRAP = 400
INTERVAL = 0.95
# Two phases of the host's speed where the branch-free walks' times split
# into two clusters this far apart (the ratio of their medians), the
# smaller at least MIN_PHASE_SHARE of the pairs (and 3).
PHASE_SPLIT = 1.2
MIN_PHASE_SHARE = 0.02
# A phase's own C(W) needs this many of its pairs at each of the two sizes
# its crossing falls between.
MIN_PHASE_PAIRS = 4
FAST, SLOW = "fast", "slow"


def grid(sizes: list[int]) -> list[int]:
    """The sizes walked: 1,000 * 2^(i/4) from the least to the most of sizes
    (both kept), rounded."""
    if not sizes:
        return []
    lo, hi = min(sizes), max(sizes)
    first = math.ceil(POINTS_PER_DOUBLING * math.log2(lo / GRID_BASE) - 1e-9)
    last = math.floor(POINTS_PER_DOUBLING * math.log2(hi / GRID_BASE) + 1e-9)
    ks = {round(GRID_BASE * 2 ** (i / POINTS_PER_DOUBLING)) for i in range(first, last + 1)}
    return sorted(ks | {lo, hi})


def rounds(sizes: list[int], repeat: int, pairs: int) -> tuple[list[int], int]:
    """The sizes that fit STRINGS_PER_W at W = repeat with at least
    MIN_PAIRS rounds (the largest left out first), and the rounds they get,
    at most pairs: a round walks each size's three lists repeat + 1 times."""
    fits = sorted(sizes)
    while fits:
        per_round = 3 * (repeat + 1) * sum(fits)
        n = min(pairs, int(STRINGS_PER_W // per_round))
        if n >= min(pairs, MIN_PAIRS):
            return fits, n
        fits = fits[:-1]
    return [], 0


# --- the phases of the host ------------------------------------------------

@dataclass
class Phases:
    """The host's speed phases, from the branch-free walks' ns a string:
    None threshold where there is one phase."""
    threshold: float | None = None  # ns a string; slower is the slow phase
    medians: dict[str, float] = field(default_factory=dict)  # phase -> branch-free ns

    def of(self, ns: float) -> str | None:
        if self.threshold is None:
            return None
        return SLOW if ns > self.threshold else FAST


def find_phases(reference_ns: list[float]) -> Phases:
    """Two clusters of the branch-free walks' times where there are two: the
    split of their logs that leaves the least spread within each (Otsu's),
    kept where the clusters' medians lie PHASE_SPLIT apart and the smaller
    holds enough pairs; else one phase."""
    values = sorted(v for v in reference_ns if v > 0)
    n = len(values)
    if n < 6:
        return Phases()
    logs = [math.log(v) for v in values]
    total = sum(logs)
    best, cut, left = -1.0, 0, 0.0
    for i in range(1, n):
        left += logs[i - 1]
        m1, m2 = left / i, (total - left) / (n - i)
        score = i * (n - i) * (m1 - m2) ** 2
        if score > best:
            best, cut = score, i
    low, high = values[:cut], values[cut:]
    smaller = min(len(low), len(high))
    fast, slow = statistics.median(low), statistics.median(high)
    if slow / fast < PHASE_SPLIT or smaller < max(3, MIN_PHASE_SHARE * n):
        return Phases(medians={"": statistics.median(values)})
    return Phases(math.sqrt(low[-1] * high[0]), {FAST: fast, SLOW: slow})


# --- C(W) ------------------------------------------------------------------

@dataclass
class Crossing:
    """Where the share of learned pairs crosses one half, in strings, with
    its bootstrap interval; value None when it doesn't cross within the
    sizes walked (then below says on which side it lies)."""
    value: float | None
    low: float | None  # None: below the sizes walked
    high: float | None  # None: above them
    pairs: int
    below: bool = False  # learned in few pairs at the smallest size already

    def overlaps(self, other: "Crossing") -> bool:
        lo1, hi1 = self.low or 0.0, self.high or math.inf
        lo2, hi2 = other.low or 0.0, other.high or math.inf
        return lo1 <= hi2 and lo2 <= hi1


def monotone_shares(shares: list[float], weights: list[int]) -> list[float]:
    """The shares, in growing k, fitted as never rising (pooled adjacent
    violators, weighted by pairs): one pair out of line moves the fit by
    its weight alone."""
    blocks: list[list[float]] = []  # [mean, weight, count]
    for s, w in zip(shares, weights):
        blocks.append([s, float(w), 1])
        while len(blocks) > 1 and blocks[-2][0] < blocks[-1][0]:
            m2, w2, c2 = blocks.pop()
            m1, w1, c1 = blocks.pop()
            w = w1 + w2
            blocks.append([(m1 * w1 + m2 * w2) / w if w else 0.0, w, c1 + c2])
    return [b[0] for b in blocks for _ in range(int(b[2]))]


# A size's verdicts, pair by pair: one list, or a list for each phase of
# the host, whose shares then count alike whatever the mix.

def _groups(cell: list) -> list[list[bool]]:
    return cell if cell and isinstance(cell[0], list) else [cell]


def _count(cell: list) -> int:
    return sum(len(g) for g in _groups(cell))


def share_of(cell: list) -> float:
    """The share of learned pairs; of phases, the mean of their shares."""
    groups = [g for g in _groups(cell) if g]
    return sum(sum(g) / len(g) for g in groups) / len(groups)


def _fitted(ks: list[int], learned: list[list]) -> tuple[list[int], list[float]]:
    used = [(k, v) for k, v in zip(ks, learned) if _count(v)]
    return [k for k, _ in used], monotone_shares([share_of(v) for _, v in used],
                                                 [_count(v) for _, v in used])


def crossing_between(ks: list[int], learned: list[list]
                     ) -> tuple[float, int | None, int | None] | None:
    """Where the fitted share of learned pairs crosses one half, in log k
    (0 when it lies below the smallest k, inf above the largest), and the
    two sizes it falls between; None without pairs."""
    used, fit = _fitted(ks, learned)
    if not used:
        return None
    if fit[0] < 0.5:
        return 0.0, None, used[0]
    for i in range(1, len(used)):
        if fit[i] < 0.5:
            a, b = math.log(used[i - 1]), math.log(used[i])
            t = (fit[i - 1] - 0.5) / (fit[i - 1] - fit[i])
            return math.exp(a + t * (b - a)), used[i - 1], used[i]
    return math.inf, used[-1], None


def crossing_of(ks: list[int], learned: list[list]) -> float | None:
    found = crossing_between(ks, learned)
    return None if found is None else found[0]


def _resample(rng: random.Random, cell: list) -> list:
    groups = [[rng.choice(g) for _ in g] for g in _groups(cell)]
    return groups if cell and isinstance(cell[0], list) else groups[0]


def crossing(ks: list[int], learned: list[list], seed: int = 1) -> Crossing | None:
    """C(W) from each size's pairs (learned or not; or each phase's), with
    the 95% interval of BOOTSTRAP resamples of each size's pairs (each
    phase's apart), widened to the two sizes it falls between: the pairs
    can't place it closer than its neighbours."""
    found = crossing_between(ks, learned)
    if found is None:
        return None
    value, before, after = found
    rng = random.Random(seed)
    again = sorted(crossing_of(ks, [_resample(rng, v) for v in learned])
                   for _ in range(BOOTSTRAP))
    tail = (1 - INTERVAL) / 2
    low, high = again[int(tail * BOOTSTRAP)], again[int((1 - tail) * BOOTSTRAP) - 1]
    low = min(low, before) if before is not None else low
    high = max(high, after) if after is not None else high
    pairs = sum(_count(v) for v in learned)
    return Crossing(None if value in (0.0, math.inf) else value,
                    None if low == 0.0 else low, None if high == math.inf else high,
                    pairs, below=value == 0.0)


@dataclass
class Capacity:
    """C(W): where walks of k strings stop being learned after `repeat`
    repetitions, half the time; its bracket, the largest k whose fitted
    share of learned pairs is above one half below the smallest whose share
    is below it; and the same for each phase."""
    repeat: int
    given_effect: float | None = None  # the order effect at the first W's largest walk
    points: list = field(default_factory=list)  # memorisation.ProbePoint, by k
    effect: float | None = None  # generated/sorted at the largest walk, or given
    reference_ratio: float | None = None  # generated/branch-free at the smallest walk
    verdicts: list[str] = field(default_factory=list)
    learned: int | None = None  # the bracket, from the fitted shares
    not_learned: int | None = None
    crossing: Crossing | None = None
    by_phase: dict[str, Crossing] = field(default_factory=dict)
    mix: dict[str, int] = field(default_factory=dict)  # phase -> pairs
    skipped: list[int] = field(default_factory=list)  # sizes left out for time
    # The smallest walk shows the order effect itself: nothing walked is
    # learned, and there is no learned walk to draw the line from.
    learns_none: bool = False

    @property
    def line(self) -> float | None:
        """The generated/branch-free ratio below which a pair is learned;
        0 where no walk is."""
        if self.learns_none:
            return 0.0
        return None if self.reference_ratio is None else PAIR_FACTOR * self.reference_ratio

    @property
    def settled(self) -> bool:
        """Whether C(W) has a value and an interval on both sides."""
        c = self.crossing
        return c is not None and c.value is not None and c.low is not None \
            and c.high is not None

    def pair_verdicts(self, point) -> list[bool]:
        line = self.line
        return [] if line is None else [r <= line for r in point.pair_ratios()]

    def judge(self, phases: Phases | None = None) -> None:
        """Verdicts, bracket and crossings from the points walked."""
        points = [p for p in self.points if p.copies == 1]
        self.points = sorted(self.points, key=lambda p: p.k)
        largest = max(points, key=lambda p: p.k, default=None)
        self.effect = self.given_effect if self.given_effect is not None else (
            largest.interval().median if largest and largest.interval() else None)
        smallest = min(points, key=lambda p: p.k, default=None)
        ratios = smallest.pair_ratios() if smallest else []
        self.reference_ratio = statistics.median(ratios) if ratios else None
        self.learns_none = False
        if self.effect is None or self.effect < LEAST_EFFECT:
            self.reference_ratio = None
        elif smallest.interval() and smallest.interval().median >= stats.learned_line(self.effect):
            self.learns_none = True
        phases = phases or Phases()
        for p in self.points:
            p.phase = [phases.of(ns) for ns in p.ns.get("branch-free", [])]
        self.verdicts = [point_verdict(self.pair_verdicts(p)) for p in self.points]
        self._crossings(phases)

    def phase_verdicts(self, phase: str | None) -> tuple[list[int], list[list[bool]]]:
        """The sizes walked once a walk and each one's verdicts, pair by
        pair, of the pairs in phase (None: every pair)."""
        points = [p for p in self.points if p.copies == 1]
        if phase is None:
            return [p.k for p in points], [self.pair_verdicts(p) for p in points]
        return [p.k for p in points], [
            [v for v, ph in zip(self.pair_verdicts(p), p.phase) if ph == phase] for p in points]

    @property
    def weighed(self) -> bool:
        """Whether the C(W) of both phases weighs their shares alike: where
        each has its own, so that the host's mix of phases, an accident of
        the moment, doesn't move it. A phase too rare for its own would
        swing the mean by a pair or two; pair by pair it barely counts."""
        return len(self.by_phase) == 2

    def share(self, point) -> float | None:
        """A walk's share of learned pairs as C(W) is fitted from it: the
        mean of each phase's share where weighed; None without verdicts."""
        v = self.pair_verdicts(point)
        if not v:
            return None
        if self.weighed:
            v = [[x for x, ph in zip(v, point.phase) if ph == name] for name in (FAST, SLOW)]
        return share_of(v)

    def pooled_verdicts(self) -> tuple[list[int], list[list]]:
        """The verdicts the C(W) of both phases is fitted from: every pair's,
        or each phase's apart where they are weighed alike."""
        ks, learned = self.phase_verdicts(None)
        if self.weighed:
            learned = [list(v) for v in zip(self.phase_verdicts(FAST)[1],
                                            self.phase_verdicts(SLOW)[1])]
        return ks, learned

    def _crossings(self, phases: Phases) -> None:
        self.mix, self.by_phase = {}, {}
        if phases.threshold is not None:
            for name in (FAST, SLOW):
                ks, mine = self.phase_verdicts(name)
                self.mix[name] = sum(len(v) for v in mine)
                found = crossing(ks, mine) \
                    if self.line is not None and placed(ks, mine) else None
                if found is not None:
                    self.by_phase[name] = found
        ks, learned = self.pooled_verdicts()
        self.crossing = crossing(ks, learned) if self.line is not None else None
        self.learned, self.not_learned = bracket(ks, learned)


def placed(ks: list[int], learned: list[list[bool]], pairs: int = MIN_PHASE_PAIRS) -> bool:
    """Whether the sizes a crossing falls between (the one size it lies
    beyond, at an end) hold this many pairs each."""
    found = crossing_between(ks, learned)
    if found is None:
        return False
    count = dict(zip(ks, map(_count, learned)))
    return all(count[k] >= pairs for k in found[1:] if k is not None)


def point_verdict(learned: list[bool]) -> str:
    """Learned when most pairs are, and would still be without any one of
    them; not learned likewise; else undecided."""
    n, yes = len(learned), sum(learned)
    if n == 0:
        return stats.UNDECIDED
    if 2 * yes > n + 1:
        return stats.LEARNED
    if 2 * yes < n - 1:
        return stats.NOT_LEARNED
    return stats.UNDECIDED


def bracket(ks: list[int], learned: list[list]) -> tuple[int | None, int | None]:
    """The largest k whose fitted share of learned pairs is above one half
    and the smallest whose share is below it."""
    used, fit = _fitted(ks, learned)
    if not used:
        return None, None
    above = [k for k, f in zip(used, fit) if f > 0.5]
    below = [k for k, f in zip(used, fit) if f < 0.5]
    return (max(above) if above else None), (min(below) if below else None)


def falling(caps: list[Capacity]) -> list[tuple[Capacity, Capacity, str]]:
    """Pairs of W, smaller first, whose C(W) at the larger W lies below the
    smaller's beyond both intervals, pooled or in one phase: (smaller,
    larger, phase or "" pooled)."""
    found = []
    walked = sorted((c for c in caps if c.crossing), key=lambda c: c.repeat)
    for a, b in zip(walked, walked[1:]):
        pairs = [("", a.crossing, b.crossing)] + [
            (ph, a.by_phase[ph], b.by_phase[ph]) for ph in (FAST, SLOW)
            if ph in a.by_phase and ph in b.by_phase]
        for phase, x, y in pairs:
            if y.high is not None and x.low is not None and y.high < x.low:
                found.append((a, b, phase))
    return found


# --- learning curves -------------------------------------------------------

# A learning curve has reached its plateau from the first group within
# this share of the plateau.
PLATEAU_SHARE = 0.10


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
    # The counting loop's own, by the misses a string of its random set
    # (0.5, 8): ns per miss, per repetition.
    counting: dict[float, list[float]] = field(default_factory=dict)

    @property
    def interval(self) -> Interval | None:
        return stats.median_interval(self.per_repetition)

    def counting_interval(self, density: float) -> Interval | None:
        return stats.median_interval(self.counting.get(density, []))

    def at(self, misses: float) -> tuple[float, float | None]:
        """The cost of a miss for a walk that misses about `misses` a string:
        the counting loop's at the density nearest it (in log), with that
        density, else the byte loop's with None."""
        found = [(d, iv.median) for d in self.counting
                 if (iv := self.counting_interval(d)) is not None and iv.median > 0]
        if found:
            d, cost = min(found, key=lambda f: abs(math.log(max(misses, 0.05) / f[0])))
            return cost, d
        iv = self.interval
        return (iv.median if iv else 0.0), None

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
                    median_of("random", "misses"), counting_costs(data.get("counting", [])))


# The counting sets: their random set's misses a string, for the sets of
# each density.
DENSITIES = {"sparse": 0.5, "dense": 8.0}


def counting_costs(samples: list[dict]) -> dict[float, list[float]]:
    """ns per miss of the counting loop, per density and repetition: the
    random set's ns a string above its constant twin's, over the misses a
    string no predictor avoids in it."""
    by_rep: dict[tuple[str, int], dict[str, float]] = {}
    for s in samples:
        density, kind = str(s["set"]).split("-")
        by_rep.setdefault((density, int(s["repetition"])), {})[kind] = float(s["ns_per_string"])
    out: dict[float, list[float]] = {}
    for (density, _), r in sorted(by_rep.items()):
        if "random" in r and "constant" in r:
            misses = DENSITIES[density]
            out.setdefault(misses, []).append((r["random"] - r["constant"]) / misses)
    return out
