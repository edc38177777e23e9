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
from typing import Mapping

from . import stats
from .run_data import Interval

# A predictor model's C(W) is searched until its bounds are within this
# factor of each other (replays.scan).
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
# The walk the pair times beside its lists: strings of the same kind and
# size drawn for the pair and never walked before, nothing learned of them.
NEVER_SEEN = "never-seen"
REFERENCE = "branch-free"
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


# The stated start, the probe's defaults (--clean-strings, --clean-walks):
# before each walk of a size's generated and sorted lists, this many strings
# never walked before, walked this many times.
CLEAN_STRINGS = 20_000
CLEAN_WALKS = 3


def walked_per_round(ks, repeat: int, copies: int = 1, clean_strings: int = CLEAN_STRINGS,
                     clean_walks: int = CLEAN_WALKS) -> int:
    """The strings a round of the probe walks, the one count of its work that
    the budget, the probe's time limit and the plan read: each size's three
    lists (copies of its k strings) repeat + 1 times, its never-seen
    strings once (and counted once, branch-free), and the clean start
    before its generated and sorted lists."""
    return sum(3 * (repeat + 1) * k * copies + 2 * k + 2 * clean_strings * clean_walks
               for k in ks)


def rounds(sizes: list[int], repeat: int, pairs: int) -> tuple[list[int], int]:
    """The sizes that fit STRINGS_PER_W at W = repeat with at least
    MIN_PAIRS rounds (the largest left out first), and the rounds they get,
    at most pairs."""
    fits = sorted(sizes)
    while fits:
        n = min(pairs, int(STRINGS_PER_W // walked_per_round(fits, repeat)))
        if n >= min(pairs, MIN_PAIRS):
            return fits, n
        fits = fits[:-1]
    return [], 0


# --- the phases of the host ------------------------------------------------

@dataclass(frozen=True)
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

@dataclass(frozen=True)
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


# A size's verdicts are one list of bools, pair by pair; a phase's are the
# verdicts of its pairs alone, kept in a mapping from the phase.

def share_of(cell: list[bool]) -> float:
    """The share of learned pairs."""
    return sum(cell) / len(cell)


def _fitted(ks: list[int], learned: list[list[bool]]) -> tuple[list[int], list[float]]:
    used = [(k, v) for k, v in zip(ks, learned) if v]
    return [k for k, _ in used], monotone_shares([share_of(v) for _, v in used],
                                                 [len(v) for _, v in used])


def crossing_between(ks: list[int], learned: list[list[bool]]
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


def crossing_of(ks: list[int], learned: list[list[bool]]) -> float | None:
    found = crossing_between(ks, learned)
    return None if found is None else found[0]


def crossing(ks: list[int], learned: list[list[bool]], seed: int = 1) -> Crossing | None:
    """C(W) from each size's pairs, learned or not, with the 95% interval of
    BOOTSTRAP resamples of each size's pairs, widened to the two sizes it
    falls between: the pairs can't place it closer than its neighbours."""
    found = crossing_between(ks, learned)
    if found is None:
        return None
    value, before, after = found
    rng = random.Random(seed)
    again = sorted(crossing_of(ks, [[rng.choice(v) for _ in v] for v in learned])
                   for _ in range(BOOTSTRAP))
    tail = (1 - INTERVAL) / 2
    low, high = again[int(tail * BOOTSTRAP)], again[int((1 - tail) * BOOTSTRAP) - 1]
    low = min(low, before) if before is not None else low
    high = max(high, after) if after is not None else high
    pairs = sum(len(v) for v in learned)
    return Crossing(None if value in (0.0, math.inf) else value,
                    None if low == 0.0 else low, None if high == math.inf else high,
                    pairs, below=value == 0.0)


def unlearned_shares(point) -> list[float | None]:
    """Pair by pair, the generated walk's time above the same pair's
    branch-free walk as a share of the never-seen strings' time above it:
    0 where the walk costs what the branch-free loop does, 1 where it costs
    what strings nothing was learned of cost; None where the never-seen
    strings ran no slower than the branch-free walk, a pair with nothing to
    measure against."""
    out = []
    for g, r, u in zip(point.ns.get("generated", []), point.ns.get(REFERENCE, []),
                       point.ns.get(NEVER_SEEN, [])):
        out.append((g - r) / (u - r) if u > r else None)
    return out


@dataclass(frozen=True)
class Capacity:
    """C(W), judged from the walks of one W: where walks of k strings stop
    being learned after `repeat` repetitions, half the time, over the pairs
    as the host ran them; its bracket, the largest k whose fitted share of
    learned pairs is above one half below the smallest whose share is below
    it; and each phase's own. A pair is learned when its unlearned share
    (unlearned_shares) lies below the midpoint between the smallest walk's
    and the never-seen strings' own, 1. Made by judge; nothing here is
    written after."""
    repeat: int
    points: tuple = ()  # memorisation.ProbePoint, by k
    skipped: tuple[int, ...] = ()  # sizes left out for time
    effect: float | None = None  # generated/sorted at the largest walk, or given
    reference_share: float | None = None  # the smallest walk's median unlearned share
    # The smallest walk shows the order effect itself: nothing walked is
    # learned, and there is no learned walk to draw the line from.
    learns_none: bool = False
    pair_learned: tuple[tuple[bool, ...], ...] = ()  # by point, pair by pair
    pair_phases: tuple[tuple[str | None, ...], ...] = ()  # by point, each judged pair's phase
    verdicts: tuple[str, ...] = ()
    learned: int | None = None  # the bracket, from the fitted shares
    not_learned: int | None = None
    crossing: Crossing | None = None
    by_phase: Mapping[str, Crossing] = field(default_factory=dict)
    mix: Mapping[str, int] = field(default_factory=dict)  # phase -> pairs

    @property
    def line(self) -> float | None:
        """The unlearned share below which a pair is learned, the midpoint
        between the smallest walk's and 1; 0 where no walk is; None where
        nothing is judged."""
        if self.learns_none:
            return 0.0
        return None if self.reference_share is None else (self.reference_share + 1) / 2

    @property
    def settled(self) -> bool:
        """Whether C(W) has a value and an interval on both sides."""
        c = self.crossing
        return c is not None and c.value is not None and c.low is not None \
            and c.high is not None

    def _index(self, point) -> int | None:
        return next((i for i, p in enumerate(self.points) if p is point), None)

    def pair_verdicts(self, point) -> list[bool]:
        """The point's judged pairs, learned or not; the period control's,
        a walk of this W's judged by its line, likewise."""
        i = self._index(point)
        if i is not None:
            return list(self.pair_learned[i]) if i < len(self.pair_learned) else []
        return [v for v, _ in _verdicts(point, self.line, Phases())]

    def phases_of(self, point) -> list[str | None]:
        """The host's phase of each judged pair of the point."""
        i = self._index(point)
        return list(self.pair_phases[i]) if i is not None and i < len(self.pair_phases) else []

    def share(self, point) -> float | None:
        """A walk's share of learned pairs; None without verdicts."""
        v = self.pair_verdicts(point)
        return share_of(v) if v else None

    def all_verdicts(self) -> tuple[list[int], list[list[bool]]]:
        """The sizes walked and each one's verdicts, every pair as run."""
        return [p.k for p in self.points], [list(v) for v in self.pair_learned]

    def verdicts_by_phase(self) -> dict[str, tuple[list[int], list[list[bool]]]]:
        """Each phase the host ran in: the sizes and their verdicts, of that
        phase's pairs alone."""
        names = sorted({ph for phs in self.pair_phases for ph in phs if ph is not None})
        return {name: ([p.k for p in self.points],
                       [[v for v, ph in zip(vs, phs) if ph == name]
                        for vs, phs in zip(self.pair_learned, self.pair_phases)])
                for name in names}


def _verdicts(point, line: float | None, phases: Phases) -> list[tuple[bool, str | None]]:
    """The point's pairs that can be judged: learned or not by line, with
    the host's phase of each."""
    if line is None:
        return []
    return [(u < line, phases.of(r)) for u, r in
            zip(unlearned_shares(point), point.ns.get(REFERENCE, [])) if u is not None]


def judge(repeat: int, points, phases: Phases = Phases(), given_effect: float | None = None,
          skipped=()) -> Capacity:
    """C(W) from one W's walks, the phases found over every pair, and the
    first W's order effect where this is a later W: a new Capacity, the
    points left as they were."""
    points = tuple(sorted(points, key=lambda p: p.k))
    largest = points[-1] if points else None
    effect = given_effect if given_effect is not None else (
        largest.interval().median if largest and largest.interval() else None)
    shares = [u for u in unlearned_shares(points[0]) if u is not None] if points else []
    reference = statistics.median(shares) if shares else None
    learns_none = False
    if effect is None or effect < LEAST_EFFECT:
        reference = None
    elif reference is not None and reference >= 0.5:
        # The smallest walk nearer the never-seen strings than the
        # branch-free loop: it shows the order effect itself.
        learns_none = True
    line = 0.0 if learns_none else None if reference is None else (reference + 1) / 2
    judged = [_verdicts(p, line, phases) for p in points]
    learned = tuple(tuple(v for v, _ in j) for j in judged)
    phase_of = tuple(tuple(ph for _, ph in j) for j in judged)
    ks = [p.k for p in points]
    mix: dict[str, int] = {}
    by_phase: dict[str, Crossing] = {}
    if phases.threshold is not None and line is not None:
        for name in (FAST, SLOW):
            mine = [[v for v, ph in zip(vs, phs) if ph == name]
                    for vs, phs in zip(learned, phase_of)]
            mix[name] = sum(len(v) for v in mine)
            if placed(ks, mine) and (found := crossing(ks, mine)) is not None:
                by_phase[name] = found
    pooled = [list(v) for v in learned]
    low, high = bracket(ks, pooled)
    return Capacity(repeat, points, tuple(skipped), effect, reference, learns_none, learned,
                    phase_of, tuple(point_verdict(list(v)) for v in learned), low, high,
                    crossing(ks, pooled) if line is not None else None, by_phase, mix)


def placed(ks: list[int], learned: list[list[bool]], pairs: int = MIN_PHASE_PAIRS) -> bool:
    """Whether the sizes a crossing falls between (the one size it lies
    beyond, at an end) hold this many pairs each."""
    found = crossing_between(ks, learned)
    if found is None:
        return False
    count = dict(zip(ks, map(len, learned)))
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


def bracket(ks: list[int], learned: list[list[bool]]) -> tuple[int | None, int | None]:
    """The largest k whose fitted share of learned pairs is above one half
    and the smallest whose share is below it."""
    used, fit = _fitted(ks, learned)
    if not used:
        return None, None
    above = [k for k, f in zip(used, fit) if f > 0.5]
    below = [k for k, f in zip(used, fit) if f < 0.5]
    return (max(above) if above else None), (min(below) if below else None)


def falling(caps: list["Capacity"]) -> list[tuple["Capacity", "Capacity", str]]:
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
        """The fastest group's median: the level the curve learned down to,
        whether or not a cap stopped it or it slowed again after; None
        where it reached it only in its last group, still falling, unless
        the probe found it flat there."""
        groups = self.groups
        best = min(range(len(groups)), key=lambda i: groups[i][2])
        if best == len(groups) - 1 and self.stopped != "flat" and len(groups) > 1:
            return None
        return groups[best][2]

    def _within(self) -> list[bool]:
        plateau = self.plateau_ns
        return [abs(m - plateau) <= PLATEAU_SHARE * plateau for _, _, m in self.groups]

    @property
    def walks_to_plateau(self) -> int | None:
        """The first walk of the first group within PLATEAU_SHARE of the
        plateau; None when there is no plateau."""
        if self.plateau_ns is None:
            return None
        return next(g[0] for g, inside in zip(self.groups, self._within()) if inside)

    @property
    def slows_from(self) -> int | None:
        """The first walk of a later group beyond PLATEAU_SHARE of the
        plateau, after the curve came within it: slower again; None where
        it stays there."""
        if self.plateau_ns is None:
            return None
        inside = self._within()
        first = inside.index(True)
        return next((g[0] for g, i in zip(self.groups[first:], inside[first:]) if not i), None)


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
    # By the same density, the misses a string the hardware counted in the
    # random set beyond its constant twin, where it counted: the density
    # the set actually had.
    counted_density: dict[float, float] = field(default_factory=dict)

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
                    median_of("random", "misses"), counting_costs(data.get("counting", [])),
                    counted_densities(data.get("counting", []), int(data.get("strings", 0))))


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


def counted_densities(samples: list[dict], strings: int) -> dict[float, float]:
    """Per density, the median over repetitions of the random set's misses
    beyond its constant twin's, a string, where the hardware counted both."""
    by_rep: dict[tuple[str, int], dict[str, float]] = {}
    for s in samples:
        density, kind = str(s["set"]).split("-")
        if s.get("misses") is not None:
            by_rep.setdefault((density, int(s["repetition"])), {})[kind] = float(s["misses"])
    found: dict[float, list[float]] = {}
    for (density, _), r in by_rep.items():
        if "random" in r and "constant" in r and strings:
            found.setdefault(DENSITIES[density], []).append((r["random"] - r["constant"]) / strings)
    return {d: statistics.median(v) for d, v in found.items()}
