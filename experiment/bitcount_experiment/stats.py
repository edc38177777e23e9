"""Statistics of the timings: summaries, intervals for paired ratios, and
outliers. Everything here is a pure function of its samples."""
from __future__ import annotations

import math
import statistics

from .model import Interval, Summary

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


def order_statistic_ranks(n: int, confidence: float = CONFIDENCE) -> tuple[int, int] | None:
    """1-based ranks (lo, hi) of the sorted samples that bound the median
    with at least the given coverage, whatever the distribution; None when
    n samples are too few for it (n < 6 at 95%)."""
    alpha = (1.0 - confidence) / 2.0
    cumulative = 0.0
    k = 0
    # P(B < k) for B ~ Binomial(n, 1/2): the chance that fewer than k
    # samples fall below the true median.
    while True:
        p_next = math.comb(n, k) / 2.0 ** n
        if cumulative + p_next > alpha:
            break
        cumulative += p_next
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


def learned_line(effect: float) -> float:
    """The ratio below which a walk counts as learned: a quarter of the way
    from 1 to the effect E seen at the largest walk."""
    return 1.0 + (effect - 1.0) / 4.0


def learned(intervals: list[Interval | None],
            effect: float | None = None) -> tuple[float | None, list[str]]:
    """Walks in growing size, each a generated/sorted interval: the effect E
    (by default the largest walk's median), and for each walk whether it is
    learned (its 95% interval wholly below the line), not learned (wholly
    above) or undecided. With no effect (E <= 1) or no 95% interval, nothing
    can be told apart: all undecided."""
    if effect is None:
        if not intervals or intervals[-1] is None:
            return None, [UNDECIDED] * len(intervals)
        effect = intervals[-1].median
    if effect <= 1.0:
        return effect, [UNDECIDED] * len(intervals)
    line = learned_line(effect)
    verdicts = []
    for iv in intervals:
        if iv is None or iv.confidence < CONFIDENCE:
            verdicts.append(UNDECIDED)
        elif iv.high < line:
            verdicts.append(LEARNED)
        elif iv.low > line:
            verdicts.append(NOT_LEARNED)
        else:
            verdicts.append(UNDECIDED)
    return effect, verdicts
