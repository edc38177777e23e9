"""Statistics of the timings: summaries, intervals for paired ratios,
outliers, and the shift between two runs' ratios. Everything here is a
pure function of its samples, for any number of them."""
from __future__ import annotations

import math
import statistics
from dataclasses import dataclass
from fractions import Fraction

from .run_data import Interval, Summary

CONFIDENCE = 0.95
# A sample whose robust z-score (median absolute deviation, scaled to the
# normal's deviation) passes this is an outlier; 3.5 is the usual cut. With
# few, tightly grouped samples the deviation is tiny, so a sample must also
# lie this far from the median, as a share of it, to be worth a warning.
OUTLIER_Z = 3.5
OUTLIER_SHARE = 0.10
MAD_SCALE = 1.4826


def summarise(samples: list[float]) -> Summary:
    n = len(samples)
    mean = statistics.fmean(samples)
    sd = statistics.stdev(samples) if n > 1 else 0.0
    cv = 100.0 * sd / mean if mean else 0.0
    return Summary(statistics.median(samples), mean, sd, cv, n)


def _at_most(count: int, total: int, share: float) -> bool:
    """count / total <= share, exactly: total may be far past a float's
    range (2^n for n past 1,023)."""
    num, den = Fraction(share).as_integer_ratio()
    return count * den <= num * total


def order_statistic_ranks(n: int, confidence: float = CONFIDENCE) -> tuple[int, int] | None:
    """1-based ranks (lo, hi) of the sorted samples that bound the median
    with at least the given coverage, whatever the distribution; None when
    n samples are too few for it (n < 6 at 95%)."""
    alpha = (1.0 - confidence) / 2.0
    # P(B < k) for B ~ Binomial(n, 1/2), the chance that fewer than k
    # samples fall below the true median, counted in whole orderings of 2^n.
    total, below, term, k = 1 << n, 0, 1, 0  # term: C(n, k)
    while _at_most(below + term, total, alpha):
        below += term
        term = term * (n - k) // (k + 1)
        k += 1
    if k == 0:
        return None
    return k, n - k + 1


def median_interval(samples: list[float]) -> Interval | None:
    """The median with an interval that holds the true median whatever the
    distribution: order statistics at 95% from six samples on; below six,
    the min-max, whose coverage is 1 - 2^(1-n) (94% at five) and says so;
    None when there are no samples."""
    n = len(samples)
    if n == 0:
        return None
    ordered = sorted(samples)
    median = statistics.median(ordered)
    ranks = order_statistic_ranks(n)
    if ranks is not None:
        return Interval(median, ordered[ranks[0] - 1], ordered[ranks[1] - 1],
                        "order statistic", n, CONFIDENCE)
    return Interval(median, ordered[0], ordered[-1], "min-max", n, 1.0 - 2.0 ** (1 - n))


def outliers(samples: list[float]) -> list[int]:
    """Indices of samples far from the rest by the median-absolute-deviation
    rule; none when the samples are too few or all but equal."""
    if len(samples) < 3:
        return []
    med = statistics.median(samples)
    mad = statistics.median(abs(x - med) for x in samples)
    if med == 0:
        return []
    return [i for i, x in enumerate(samples)
            if abs(x - med) > OUTLIER_SHARE * abs(med)
            and (mad == 0 or abs(x - med) / (MAD_SCALE * mad) > OUTLIER_Z)]


def within_target(interval: Interval | None, target_pct: float) -> bool:
    """The interval has the full 95% coverage and is within target_pct of
    its median: a narrow range of two rounds covers only half the time."""
    return (interval is not None and interval.confidence >= CONFIDENCE
            and interval.half_width_pct < target_pct)


LEARNED, NOT_LEARNED, UNDECIDED = "learned", "not learned", "undecided"


# --- two samples: how far one lies from the other ---------------------------

# The exact rank bounds count the orderings of both samples; past this many
# on each side the normal approximation, with its continuity correction,
# lands on the exact rank or the one beside it.
EXACT_UP_TO = 20


@dataclass(frozen=True)
class Shift:
    """How many times the first sample's ratio the other's is."""
    estimate: float | None  # None where either sample is empty
    low: float | None  # None where the samples are too few for an interval
    high: float | None
    method: str  # "exact", "normal approximation", "too few rounds" or "no rounds"
    confidence: float | None
    rounds: tuple[int, int]


def mann_whitney_counts(m: int, n: int) -> list[int]:
    """How many of the C(m+n, m) equally likely orderings of two samples,
    m and n long, give each Mann-Whitney U from 0 to mn: the coefficients
    of the Gaussian binomial [m+n, m], built one factor at a time."""
    c = [1] + [0] * (m * n)
    for i in range(1, m + 1):
        for d in range(m * n, n + i - 1, -1):  # times 1 - q^(n+i)
            c[d] -= c[d - n - i]
        for d in range(i, m * n + 1):  # over 1 - q^i
            c[d] += c[d - i]
    return c


def rank_bound(m: int, n: int, confidence: float = CONFIDENCE):
    """(k, coverage, method): the k-th smallest and the k-th largest of the
    m*n pairwise differences bound the shift with that coverage; None
    where even the smallest and largest fall short of the confidence."""
    alpha = (1.0 - confidence) / 2.0
    if min(m, n) <= EXACT_UP_TO:
        counts, total = mann_whitney_counts(m, n), math.comb(m + n, m)
        below = k = 0  # below: orderings with U < k
        while _at_most(below + counts[k], total, alpha):
            below += counts[k]
            k += 1
        return (k, float(1 - Fraction(2 * below, total)), "exact") if k else None
    # Ties between the samples are rare enough to ignore here.
    sd = math.sqrt(m * n * (m + n + 1) / 12.0)
    z = statistics.NormalDist().inv_cdf(1.0 - alpha)
    k = math.floor(m * n / 2.0 + 0.5 - z * sd)
    return (k, confidence, "normal approximation") if k >= 1 else None


def hodges_lehmann(first: tuple[float, ...], other: tuple[float, ...]) -> Shift:
    """The Hodges-Lehmann shift between two samples of ratios, taken as
    logarithms: the median of every difference other - first, with the
    distribution-free interval of the Mann-Whitney rank bounds; both
    exponentiated, so a ratio of the two ratios."""
    xs, ys = [math.log(r) for r in first], [math.log(r) for r in other]
    m, n = len(xs), len(ys)
    if not m or not n:
        return Shift(None, None, None, "no rounds", None, (m, n))
    diffs = sorted(y - x for y in ys for x in xs)
    estimate = math.exp(statistics.median(diffs))
    bound = rank_bound(m, n)
    if bound is None:
        return Shift(estimate, None, None, "too few rounds", None, (m, n))
    k, coverage, method = bound
    return Shift(estimate, math.exp(diffs[k - 1]), math.exp(diffs[m * n - k]), method,
                 coverage, (m, n))
